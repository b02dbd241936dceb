#pragma once
// The named-constant table: identifiers that arrive at run time (a name turned
// into an asset index or value, key names of the options file, the global
// object's members) mapped to values. Entries are only ever appended; lookups
// search from the last entry, so a later entry hides an earlier one.
#include <cstdint>

#include "vm/not_found_number.h"
#include "vm/value.h"

struct ConstantTableRecord {
    int32_t count = 0;
    char** names = nullptr;   // owned copies
    Value* values = nullptr;  // owned copies (references taken)
};
extern ConstantTableRecord ConstantTable;

// The asset tables that resolveIdentifier consults, in its search order. Each
// lookup answers the index of the first asset of that name or -1; a table that
// does not exist yet leaves its entry null.
enum AssetNameKind : int32_t {
    AssetNameSprite,
    AssetNameLegacySound,
    AssetNameObject,
    AssetNameSound,
    AssetNameBackground,
    AssetNamePath,
    AssetNameFont,
    AssetNameTimeline,
    AssetNameScript,
    AssetNameRoom,
    AssetNameShader,
    AssetNameKindCount
};
extern int32_t (*assetNameLookups[AssetNameKindCount])(const char* name);

// Constant names the game declares (the options chunk's list), set by the
// options-chunk reader for declareListedConstants.
struct ListedConstantNamesRecord {
    const char* const* names = nullptr;
    int32_t count = 0;
};
extern ListedConstantNamesRecord ListedConstantNames;

// Adds the platform's own constants after the built-in ones; set by the
// platform built-ins' module before registerBuiltinConstants runs.
extern void (*platformConstantRegistrar)();

// A non-empty text of ASCII letters, digits and underscores not starting with a digit.
bool isIdentifier(const char* text);
void addConstant(const char* name, const Value& value);
void addRealConstant(const char* name, double value);
void addStringConstant(const char* name, const char* text);
// The value of the last entry of exactly that name, or null.
Value* findConstant(const char* name);
// Asset indices first (in AssetNameKind order), then constants. out is
// released and becomes NotFoundNumber (false) or what was found (true).
bool resolveIdentifier(const char* name, Value& out);
// Trims blanks (bytes up to 32) and adds the name with Real 0; a text that is
// not then an identifier is shown in an error box and refused.
bool declareConstantName(const char* text);
// Declares every listed name in order; stops with false at the first refusal.
bool declareListedConstants();
// The built-in constants (without the external-call ones while those calls are
// disabled), then the platform registrar's.
void registerBuiltinConstants();
void freeConstants();
