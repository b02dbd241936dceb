#include "host/builtin_list.h"

#include <cstdint>
#include <string>
#include <vector>

#include "base/debug_output.h"
#include "host/startup.h"
#include "vm/builtin_registry.h"
#include "vm/builtins/constants.h"
#include "vm/conversions.h"
#include "vm/value.h"
#include "vm/variables.h"

namespace {

std::string argumentText(const BuiltinEntry& entry) {
    std::string text = entry.argumentCount < 0 ? "any number of arguments"
                                               : std::to_string(entry.argumentCount) +
                                                     (entry.argumentCount == 1 ? " argument" : " arguments");
    if (entry.argumentNames && *entry.argumentNames) text += std::string(": ") + entry.argumentNames;
    return text;
}

std::string constantText(const Value& value) {
    if (value.is(ValueKind::String)) return std::string("\"") + (value.stringText() ? value.stringText() : "") + "\"";
    if (value.is(ValueKind::Real)) {
        // numberText writes the text into the buffer and returns where it ends.
        char buffer[NumberTextCapacity];
        numberText(buffer, value.real);
        return buffer;
    }
    return "(a value of kind " + std::to_string(uint32_t(value.kind())) + ")";
}

}  // namespace

void writeBuiltinList(std::FILE* out) {
    // The start-up steps the registrars announce are not part of the list.
    const bool savedEcho = consoleEchoOff;
    const char* savedLog = outputLogPath;
    consoleEchoOff = true;
    outputLogPath = nullptr;
    const std::vector<BuiltinGroup> groups = registerBuiltinGroups();
    initBuiltinVariableTable();
    freeConstants();
    registerBuiltinConstants();
    consoleEchoOff = savedEcho;
    outputLogPath = savedLog;

    std::fprintf(out,
                 "# Built-in functions, variables and constants\n\n"
                 "Written by `playform --list-builtins` from the runtime's own tables; a test keeps this file equal\n"
                 "to it (`scripts/list-builtins` rewrites it). A function marked *not available* keeps its name\n"
                 "and number but reports an error when called. Argument names, in call order, follow the count\n"
                 "where the function's row gives them.\n\n"
                 "%d functions, %d variables, %d constants.\n",
                 builtinRegistry.count, BuiltinVariableTable.count, ConstantTable.count);
    for (const BuiltinGroup& group : groups) {
        if (group.first >= group.end) continue;
        std::fprintf(out, "\n## Functions: %s\n\n", group.name.c_str());
        for (int32_t k = group.first; k < group.end; ++k) {
            const BuiltinEntry& entry = builtinRegistry.entries[k];
            std::fprintf(out, "- `%s` %s%s\n", entry.name, argumentText(entry).c_str(),
                         isUnavailableBuiltin(entry.function) ? ", *not available*" : "");
        }
    }
    std::fprintf(out, "\n## Built-in variables\n\n");
    for (int32_t k = 0; k < BuiltinVariableTable.count; ++k) {
        const BuiltinVariableEntry& entry = BuiltinVariableTable.entries[k];
        std::fprintf(out, "- `%s`%s\n", entry.name ? entry.name : "", entry.setter ? "" : " (read only)");
    }
    std::fprintf(out, "\n## Named constants\n\n");
    for (int32_t k = 0; k < ConstantTable.count; ++k)
        std::fprintf(out, "- `%s` = %s\n", ConstantTable.names[k], constantText(ConstantTable.values[k]).c_str());
    std::fflush(out);
}
