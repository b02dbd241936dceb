#pragma once
// The physics assertion hook: what the physics library would assert is
// checked before each call into it (physics/physics_checks.h); a failed check
// skips the call and is reported here, never as an abort.
#include <cstdint>

// Installed in development mode: failed checks become non-fatal errors
// carrying the expression and the context text. Empties the context.
void installPhysicsAssertHook();
void uninstallPhysicsAssertHook();
bool physicsAssertHookInstalled();
// Keeps at most 511 characters, and only while the hook is installed.
void setPhysicsAssertContext(const char* text);
// With ok false: a non-fatal runtime error from the expression and the context.
void physicsAssertHook(bool ok, const char* expression);

// Reports a failed check through the hook when installed, else as the
// operation's non-fatal runtime error; returns ok.
bool physicsCheck(bool ok, const char* expression, const char* operation);
