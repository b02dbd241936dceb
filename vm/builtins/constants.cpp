/*
 * Maps names to values at run time in two parallel arrays that share one count and grow by one
 * entry at a time. Built-in definitions, platform constants and the names a game declares all
 * enter through addConstant. Each addition moves the values to a new block, so a pointer from
 * findConstant holds only until the next one.
 */
#include "vm/builtins/constants.h"

#include <cstdio>
#include <cstring>

#include "base/debug_output.h"
#include "base/process_control.h"
#include "base/tracking_allocator.h"
#include "vm/builtins/builtin_constants.h"

ConstantTableRecord ConstantTable;
int32_t (*assetNameLookups[AssetNameKindCount])(const char* name) = {};
ListedConstantNamesRecord ListedConstantNames;
void (*platformConstantRegistrar)() = nullptr;

namespace {

bool isAsciiLetter(unsigned char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
bool isAsciiDigit(unsigned char c) { return c >= '0' && c <= '9'; }

}  // namespace

bool isIdentifier(const char* text) {
    if (!text || !*text) return false;
    auto* p = reinterpret_cast<const unsigned char*>(text);
    if (!isAsciiLetter(*p) && *p != '_') return false;
    for (++p; *p; ++p) {
        if (!isAsciiLetter(*p) && !isAsciiDigit(*p) && *p != '_') return false;
    }
    return true;
}

void addConstant(const char* name, const Value& value) {
    ConstantTableRecord& t = ConstantTable;
    char* copy = duplicateString(name ? name : "");
    const bool named = growTracked(t.names, size_t(t.count) + 1);
    // Values move to a new block through relocateValues, so arrays keep their owner cells.
    auto* values = static_cast<Value*>(allocateTracked(size_t(t.count + 1) * sizeof(Value)));
    // The count has not changed yet, so after a failure the table still reads as before, even if
    // the names block has already grown.
    if (!copy || !named || !values) {
        freeTracked(copy);
        freeTracked(values);
        return;
    }
    relocateValues(values, t.values, size_t(t.count));
    // The old block is freed without releasing its values, because their references now belong to
    // the new cells.
    freeTracked(t.values);
    t.values = values;
    t.names[t.count] = copy;
    copyValue(t.values[t.count], value);
    ++t.count;
}

void addRealConstant(const char* name, double value) {
    addConstant(name, Value::makeReal(value));
}

void addStringConstant(const char* name, const char* text) {
    Value v;
    v.setRaw(ValueKind::Undefined);
    v.initString(text ? text : "");
    addConstant(name, v);
    // The table holds its own reference by now, so the local one is dropped.
    v.release();
}

Value* findConstant(const char* name) {
    if (!name) return nullptr;
    for (int32_t k = ConstantTable.count - 1; k >= 0; --k) {
        if (std::strcmp(ConstantTable.names[k], name) == 0) return &ConstantTable.values[k];
    }
    return nullptr;
}

bool resolveIdentifier(const char* name, Value& out) {
    // out must hold a valid value on entry, and name must not point into its text, which may be
    // freed here.
    out.release();
    out = Value::makeReal(NotFoundNumber);
    if (!name) return false;
    for (auto* lookup : assetNameLookups) {
        if (!lookup) continue;
        int32_t index = lookup(name);
        // Index 0 is a real asset, so only negative answers mean none.
        if (index >= 0) {
            out = Value::makeReal(double(index));
            return true;
        }
    }
    if (Value* found = findConstant(name)) {
        assignValue(out, *found);
        return true;
    }
    return false;
}

bool declareConstantName(const char* text) {
    char* trimmed = nullptr;
    copyTrimmed(&trimmed, text ? text : "");
    if (!trimmed) return false;

    // " lives " is accepted as "lives"; "1up" is refused for its leading digit.
    bool accepted = isIdentifier(trimmed);
    if (accepted) {
        addRealConstant(trimmed, 0.0);
    } else {
        char message[1024];
        std::snprintf(message, sizeof message, "The constant name \"%s\" is not a valid identifier.", trimmed);
        showErrorBox(message);
    }
    freeTracked(trimmed);
    return accepted;
}

bool declareListedConstants() {
    for (int32_t k = 0; k < ListedConstantNames.count; ++k) {
        // Names declared before a refusal stay in the table.
        if (!declareConstantName(ListedConstantNames.names[k])) return false;
    }
    return true;
}

void registerBuiltinConstants() {
    for (int32_t k = 0; k < BuiltinConstantDefinitionCount; ++k) {
        const BuiltinConstantDefinition& d = BuiltinConstantDefinitions[k];
        if (d.externalCalls && externalCallsDisabled) continue;
        addRealConstant(d.name, d.value);
    }
    if (platformConstantRegistrar) platformConstantRegistrar();
}

void freeConstants() {
    ConstantTableRecord& t = ConstantTable;
    for (int32_t k = 0; k < t.count; ++k) {
        freeTracked(t.names[k]);
        // Each value is released before its block goes, since freeing the block alone would drop
        // no references.
        t.values[k].release();
    }
    freeTracked(t.names);
    freeTracked(t.values);
    // Back to the empty state, so the table can be filled again.
    t = ConstantTableRecord{};
}
