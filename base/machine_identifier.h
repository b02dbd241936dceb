#pragma once
// The identifier of this machine: the text the system keeps in
// /etc/machine-id, else in /var/lib/dbus/machine-id, else a fixed fallback.
#include <string>
#include <vector>

// The text that stands in when no identifier file can be read.
constexpr const char* MachineIdentifierFallback = "playform-machine-without-identifier";

// The first line of the first identifier file that holds one, blanks trimmed;
// the fallback text when none does.
std::string readMachineIdentifier();

// Tests: the files read in place of the system's, in order (empty: the system's).
void setMachineIdentifierFiles(std::vector<std::string> paths);
