#include "base/command_line_switches.h"

CommandLineSwitches commandLineSwitches;
