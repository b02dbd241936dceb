/*
 * Defines the shared switches object and replaces its overlay flags whole.
 */
#include "base/command_line_switches.h"

CommandLineSwitches commandLineSwitches;

void setDebugOverlayFlags(int32_t flags) { commandLineSwitches.debugOverlayFlags = flags; }
