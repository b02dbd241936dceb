#pragma once
// The argument variables (argument0 to argument15, argument_count) for the
// command-line runner and tests, registered only when the runtime has not
// registered them itself: they read the running script's arguments.
void registerArgumentVariablesIfMissing();
