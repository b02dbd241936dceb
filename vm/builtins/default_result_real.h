#pragma once
// The one real that built-ins of services this platform does not have answer
// with; the legacy joystick's point of view also gives it for "no direction".
constexpr double DefaultResultReal = -1.0;
