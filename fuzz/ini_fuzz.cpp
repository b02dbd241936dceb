// libFuzzer target over the INI reader (the options file beside the data file).
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "base/debug_output.h"
#include "io/ini_file.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    consoleEchoOff = true;
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    IniFile ini;
    ini.openFromText(std::string_view(reinterpret_cast<const char*>(data), size));
    for (const IniSection& section : ini.sections())
        for (const IniEntry& entry : section.entries) ini.readInt(section.name, entry.key, 0);
    ini.findEntry("Runtime", "DebugMode");
    return 0;
}
