#pragma once
// The online-service family: the service starts when it registers, and its
// built-ins forward to the service while it is ready.
void registerOnlineServiceBuiltins();
