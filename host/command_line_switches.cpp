/*
 * Holds the one switches record that the whole program shares.
 */
#include "host/command_line_switches.h"

CommandLineSwitches commandLineSwitches;
