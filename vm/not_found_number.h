#pragma once
// The one real that name resolution and the text built-ins give for "nothing
// found": below every asset index and every character code.
constexpr double NotFoundNumber = -1.0;
