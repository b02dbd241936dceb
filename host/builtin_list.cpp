/*
 * Writes the Markdown list of built-ins from the live registries. The function families are
 * registered twice, once for each room mode, and each result is copied into a ModeTable because
 * both runs fill the same registry. The two copies are then merged family by family, marking rows
 * found in one mode only, and the variables and constants follow. Registration works on global
 * state, so the echo flag, log path and layer mode are saved first and put back before the text is
 * written.
 */
#include "host/builtin_list.h"

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "base/debug_output.h"
#include "data/game_data.h"
#include "host/startup.h"
#include "vm/builtin_registry.h"
#include "vm/builtins/constants.h"
#include "vm/conversions.h"
#include "vm/value.h"
#include "vm/value_kind_text.h"
#include "vm/variables.h"

namespace {

// Only 1 takes the singular, so zero reads "0 arguments".
std::string countText(int32_t count) { return std::to_string(count) + (count == 1 ? " argument" : " arguments"); }

// The counts a call may give; where the body needs fewer or more than the
// registered count, that count follows.
std::string argumentText(const BuiltinEntry& entry) {
    std::string text = argumentCountText(entry);
    // A row registered with 4 that accepts 2 to 4 reads "2 to 4 arguments (registered with 4)". A
    // negative registered count already means any number, so nothing is added for it.
    if (entry.argumentCount >= 0 && entry.leastArgumentCount != entry.argumentCount)
        text += " (registered with " + std::to_string(entry.argumentCount) + ")";
    if (entry.argumentNames && *entry.argumentNames) text += std::string(": ") + entry.argumentNames;
    return text;
}

// The first and end of a group are indexes into entries, so the two vectors must come from the
// same run.
struct ModeTable {
    std::vector<BuiltinGroup> groups;
    std::vector<BuiltinEntry> entries;
};

ModeTable registeredForMode(bool layerMode) {
    ModeTable table;
    table.groups = registerBuiltinGroupsForMode(layerMode);
    // Copied out at once, as the next registration run reuses the registry.
    table.entries.assign(builtinRegistry.entries, builtinRegistry.entries + builtinRegistry.count);
    return table;
}

// Strings are quoted, with null text shown as an empty pair of quotes; a value that is neither
// string nor real shows its kind in parentheses.
std::string constantText(const Value& value) {
    if (value.is(ValueKind::String)) return std::string("\"") + (value.stringText() ? value.stringText() : "") + "\"";
    if (value.is(ValueKind::Real)) {
        // numberText writes the text into the buffer and returns where it ends.
        char buffer[NumberTextCapacity];
        numberText(buffer, value.real);
        return buffer;
    }
    return std::string("(") + valueKindText(value.kind()) + ")";
}

}  // namespace

std::string argumentCountText(const BuiltinEntry& entry) {
    const int32_t least = entry.leastArgumentCount, most = entry.mostArgumentCount;
    // The registered count is tested first: when negative it overrides both limits. A negative
    // most alone means there is no upper limit, so least 2 and most -1 gives "2 or more
    // arguments".
    if (entry.argumentCount < 0) return "any number of arguments";
    if (most < 0) return std::to_string(least) + " or more arguments";
    if (most == least) return countText(least);
    return std::to_string(least) + " to " + std::to_string(most) + " arguments";
}

// Marks follow the argument text, so a row with two named arguments can read "2 arguments: x, y,
// *layer mode only*". A null or empty modeOnly adds no mark.
std::string builtinListLine(const BuiltinEntry& entry, const char* modeOnly) {
    std::string line = std::string("- `") + entry.name + "` " + argumentText(entry);
    if (isUnavailableBuiltin(entry.function)) line += ", *not available*";
    if (modeOnly && *modeOnly) line += std::string(", *") + modeOnly + "*";
    return line;
}

void writeBuiltinList(std::FILE* out) {
    // The start-up steps the registrars announce are not part of the list.
    const bool savedEcho = consoleEchoOff;
    const char* savedLog = outputLogPath;
    const bool savedMode = gameData.layerMode;
    consoleEchoOff = true;
    outputLogPath = nullptr;
    // The families register a few rows in one room mode only: both tables are listed.
    const ModeTable plain = registeredForMode(false);
    const ModeTable layer = registeredForMode(true);
    initBuiltinVariableTable();
    // Emptied before being filled again, so constants registered earlier are not listed twice.
    freeConstants();
    registerBuiltinConstants();
    gameData.layerMode = savedMode;
    consoleEchoOff = savedEcho;
    outputLogPath = savedLog;

    // The sizes are cast to int32_t because %d expects an int, not a size_t.
    std::fprintf(out,
                 "# Built-in functions, variables and constants\n\n"
                 "Written by `playform --list-builtins` from the runtime's own tables; a test keeps this file equal\n"
                 "to it (`scripts/list-builtins` rewrites it). A function marked *not available* keeps its name\n"
                 "and number but reports an error when called. The count is the fewest arguments a call may give\n"
                 "and, after \"to\", the most it reads (where the fewest differs from the count the function is\n"
                 "registered with, \"registered with N\" follows); argument names, in call order, follow it where\n"
                 "the function's row gives them. `playform-build` refuses a call giving fewer, and one giving more\n"
                 "where the runtime refuses it too; a call giving more that the runtime answers builds with a\n"
                 "warning (see \"Calls with more arguments\" in `docs/facts.md`). The numbers that stand for a\n"
                 "choice (kinds, modes, actions, flags) and the units of the others are in `docs/facts.md`.\n\n"
                 "A game in layer mode (`mode 2` or more in its general block, the builder's default) has the\n"
                 "functions of the layer-mode table, one in plain mode (`mode` 0 or 1) those of the plain-mode\n"
                 "table; a function of one table only is marked *layer mode only* or *plain mode only*, and a call\n"
                 "to it from a game of the other mode is refused at build time.\n\n"
                 "%d functions in layer mode, %d in plain mode; %d variables, %d constants.\n",
                 int32_t(layer.entries.size()), int32_t(plain.entries.size()), BuiltinVariableTable.count,
                 ConstantTable.count);
    // Groups are paired by index, which relies on both modes registering the families in the same
    // order.
    for (size_t g = 0; g < layer.groups.size() && g < plain.groups.size(); ++g) {
        const BuiltinGroup& lg = layer.groups[g];
        const BuiltinGroup& pg = plain.groups[g];
        // A family with no rows in either mode gets no heading.
        if (lg.first >= lg.end && pg.first >= pg.end) continue;
        std::fprintf(out, "\n## Functions: %s\n\n", lg.name.c_str());
        // Each mode's rows are the family's table with some rows left out: walk both in order.
        int32_t p = pg.first, l = lg.first;
        while (p < pg.end || l < lg.end) {
            const bool same = p < pg.end && l < lg.end && std::strcmp(plain.entries[size_t(p)].name, layer.entries[size_t(l)].name) == 0;
            bool plainOnly = false;
            // When the names differ, the plain row is plain-only if no remaining layer row of the
            // family has its name; otherwise the layer row goes first. With plain A, C and layer
            // A, B, C, the A rows match, C is found further on so B is written as layer-only, and
            // then the C rows match.
            if (!same && p < pg.end) {
                plainOnly = true;
                for (int32_t k = l; k < lg.end && plainOnly; ++k)
                    plainOnly = std::strcmp(plain.entries[size_t(p)].name, layer.entries[size_t(k)].name) != 0;
            }
            // A row present in both modes is described from the plain table's entry.
            const BuiltinEntry& entry = same || plainOnly ? plain.entries[size_t(p)] : layer.entries[size_t(l)];
            std::fprintf(out, "%s\n", builtinListLine(entry, same ? "" : plainOnly ? "plain mode only" : "layer mode only").c_str());
            // Each turn moves at least one index, and both for a shared row, so the walk ends with
            // every row written once.
            if (same || plainOnly) ++p;
            if (same || !plainOnly) ++l;
        }
    }
    std::fprintf(out, "\n## Built-in variables\n\n");
    for (int32_t k = 0; k < BuiltinVariableTable.count; ++k) {
        const BuiltinVariableEntry& entry = BuiltinVariableTable.entries[k];
        // A variable without a setter cannot be assigned and is marked read only; a null name
        // prints as empty text.
        std::fprintf(out, "- `%s`%s\n", entry.name ? entry.name : "", entry.setter ? "" : " (read only)");
    }
    std::fprintf(out, "\n## Named constants\n\n");
    for (int32_t k = 0; k < ConstantTable.count; ++k)
        std::fprintf(out, "- `%s` = %s\n", ConstantTable.names[k], constantText(ConstantTable.values[k]).c_str());
    // The stream stays open for the caller, so buffered text is pushed out here.
    std::fflush(out);
}
