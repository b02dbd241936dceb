#pragma once
// The table of built-in functions, the numbering of every callable
// (FunctionId), name resolution and the native call of a built-in.
#include <cstddef>
#include <cstdint>
#include <type_traits>

#include "vm/argument_readers.h"
#include "vm/value.h"

struct ScriptObject;

// Entry point of a built-in: arguments stay the caller's (a built-in copies
// what it keeps); the result arrives preset (Real 0 from the interpreter,
// Undefined from callBuiltinByIndex).
using BuiltinFunction = void (*)(Value* result, ScriptObject* self, ScriptObject* other,
                                 int32_t argumentCount, Value* arguments);

constexpr int32_t BuiltinNameCapacity = 64;  // names are at most 63 bytes

struct BuiltinEntry {
    char name[BuiltinNameCapacity];
    BuiltinFunction function;
    int32_t argumentCount;  // -1: any number
    uint8_t flag;           // stored and handed back, never acted on
    int32_t reserved;       // -1
    const char* argumentNames;  // "x1, y1, x2, y2, outline" from the row (static text), or null
    int32_t leastArgumentCount;  // the fewest a call may give: the count, or fewer (more) where the body reads fewer (more)
    int32_t mostArgumentCount;   // the most a call may give (-1: any number): the count, or what the body reads
    bool refusesMore;            // the body refuses a call giving more than the most (others ignore the extra)
};

struct BuiltinRegistry {
    BuiltinEntry* entries = nullptr;  // one tracked block
    int32_t count = 0;
    int32_t capacity = 0;
    // The built-in being called, or the one called last; argument errors name it.
    static BuiltinEntry* currentEntry;

    static constexpr int32_t GrowthStep = 500;
};
extern BuiltinRegistry builtinRegistry;

// FunctionId: the number compiled code uses for every callable.
using FunctionId = int32_t;
constexpr FunctionId FunctionIdUnresolved = -1;
constexpr FunctionId FunctionIdScriptBase = 100000;     // + script index
constexpr FunctionId FunctionIdScriptByIndex = 499999;  // the run-a-script-by-index built-in
constexpr FunctionId FunctionIdExtensionBase = 500000;  // + extension function index

// The registered name of the built-in that runs a script given by index.
extern const char* const ScriptByIndexBuiltinName;
// Set by builds that run compiled native script bodies: that built-in is then
// resolved like any other.
extern bool runsNativeScriptBodies;

// The other function tables consulted by name resolution. Each is null until
// the module that owns the table installs it.
struct FunctionNameSources {
    // Script index of a name (searching from the last script backwards), -1 when none.
    int32_t (*findScript)(const char* name) = nullptr;
    // Extension function index of a name, -1 when none.
    int32_t (*findExtensionFunction)(const char* name) = nullptr;
    // Declared argument count of an extension function, -100 when no extension has it.
    int32_t (*extensionArgumentCount)(int32_t index) = nullptr;
};
extern FunctionNameSources functionNameSources;

// The most count a row gives when it names none: its count, or its least
// count where that is more (a row of any number stays open).
constexpr int32_t MostArgumentsAsCounted = -2;
// The most count of a row whose body reads any number of arguments.
constexpr int32_t AnyNumberOfArguments = -1;

// One row of a family's registration table; families register in table order.
struct BuiltinTableRow {
    const char* name;
    BuiltinFunction function;
    int32_t argumentCount;
    uint8_t flag = 0;
    const char* argumentNames = nullptr;
    int32_t leastArgumentCount = -1;  // -1: the argument count
    int32_t mostArgumentCount = MostArgumentsAsCounted;
    bool refusesMore = false;
};
void registerBuiltinTable(const BuiltinTableRow* rows, size_t count);
template <size_t N>
void registerBuiltinTable(const BuiltinTableRow (&rows)[N]) {
    registerBuiltinTable(rows, N);
}

// The call record a row-style body receives. Object is the type the family
// reads self and other as: ScriptObject, or a narrower type the family names.
template <typename Object>
struct BasicCall {
    Value* result;
    Object* self;   // null when the caller has none, or none of that type
    Object* other;  // likewise
    Value* args;
};
using Call = BasicCall<ScriptObject>;

// How self and other reach a body reading them as Object. A family that reads
// a narrower type specialises this beside its rows (inline, no indirect call).
template <typename Object>
Object* callObjectAs(ScriptObject* object);
template <>
inline ScriptObject* callObjectAs<ScriptObject>(ScriptObject* object) {
    return object;
}

namespace builtin_rows {
template <typename Object>
Object* objectTypeOf(void (*)(BasicCall<Object>&));
}

// The native entry of a row-style body: the body runs only with the N
// arguments it reads (a short call raises the argument error, result Real 0).
template <int32_t N, auto Body>
void entry(Value* result, ScriptObject* self, ScriptObject* other, int32_t argumentCount, Value* args) {
    using Object = std::remove_pointer_t<decltype(builtin_rows::objectTypeOf(Body))>;
    if (!haveArguments(result, argumentCount, N)) return;
    BasicCall<Object> call{result, callObjectAs<Object>(self), callObjectAs<Object>(other), args};
    Body(call);
}

// A row whose body also runs with fewer arguments than its count, down to
// Least (a later argument is optional, or the row's count reads more than the
// body uses): the registry's count stays as it is, calls may give Least.
template <int32_t Least>
constexpr BuiltinTableRow takingAtLeast(BuiltinTableRow row) {
    static_assert(Least >= 0);
    row.leastArgumentCount = Least;
    return row;
}

// A row whose body reads at most Most arguments where that differs from its
// count: more (later arguments are optional), fewer (it refuses the ones its
// count declares), or AnyNumberOfArguments. The builder refuses a call giving more.
template <int32_t Most>
constexpr BuiltinTableRow takingAtMost(BuiltinTableRow row) {
    static_assert(Most >= AnyNumberOfArguments);
    row.mostArgumentCount = Most;
    return row;
}

// A row whose body checks its own count and refuses a call giving more than
// its most. Every other row answers such a call, reading only the arguments it
// takes; the builder refuses the one and builds the other with a warning.
constexpr BuiltinTableRow refusingMore(BuiltinTableRow row) {
    row.refusesMore = true;
    return row;
}

// The names of a row's arguments as the game's author reads them, separated by
// ", ": builtinRow<5, drawRectangle, "x1, y1, x2, y2, outline">("draw_rectangle").
// "" gives none.
template <size_t L>
struct ArgumentNames {
    char text[L];
    consteval ArgumentNames(const char (&names)[L]) {
        for (size_t i = 0; i < L; ++i) text[i] = names[i];
    }
    consteval int32_t count() const {
        if (L <= 1) return 0;
        int32_t n = 1;
        for (size_t i = 0; i + 1 < L; ++i) n += text[i] == ',';
        return n;
    }
    // A row of N arguments names none of them, or each once (any number: its leading ones).
    consteval bool fits(int32_t n) const { return n < 0 || count() == 0 || count() == n; }
    // The text the row keeps: null when no names are given.
    consteval const char* rowText() const { return L <= 1 ? nullptr : text; }
};

// A row whose argument count is written once: the registry's count and the
// count entry checks are the same N; the names, when given, name each argument.
template <int32_t N, auto Body, ArgumentNames Names = "">
constexpr BuiltinTableRow builtinRow(const char* name, uint8_t flag = 0) {
    static_assert(Names.fits(N), "a row names each of its arguments once");
    return {name, entry<N, Body>, N, flag, Names.rowText()};
}

// The body of a built-in whose service is not part of this build: a non-fatal
// error naming it; the result keeps its preset. Its row keeps the place, so
// function ids never move.
void reportUnavailable(Call&);
// The one native entry of every unavailable row, whatever its argument count.
void unavailableBuiltin(Value* result, ScriptObject* self, ScriptObject* other, int32_t argumentCount, Value* args);
template <int32_t N>
constexpr BuiltinTableRow unavailableRow(const char* name, uint8_t flag = 0) {
    return {name, unavailableBuiltin, N, flag};
}
inline bool isUnavailableBuiltin(BuiltinFunction function) { return function == unavailableBuiltin; }

// Appends an entry; returns the new entry count (the entry's index + 1).
// A least count below 0 is the argument count; the most count as the row's.
int32_t registerBuiltin(const char* name, BuiltinFunction function, int32_t argumentCount, uint8_t flag,
                        const char* argumentNames = nullptr, int32_t leastArgumentCount = -1,
                        int32_t mostArgumentCount = MostArgumentsAsCounted, bool refusesMore = false);
// Replaces the function of the first entry of that exact name; returns that
// entry's index + 1, or 0 when no entry has the name.
int32_t rebindBuiltin(const char* name, BuiltinFunction function);
// Fills the outputs for a valid index; leaves them untouched otherwise.
void getBuiltinEntry(int32_t index, BuiltinEntry** entry, BuiltinFunction* function, int32_t* argumentCount,
                     uint8_t* flag);
// Declared argument count of a function id: -1 for scripts, -100 for unknown ids.
int32_t functionArgumentCount(FunctionId id);
// Resolves a name: a script, then an extension function, then the script-by-index
// built-in, then the first built-in of that name. False (id -1) when none.
bool findFunctionIndex(const char* name, FunctionId* id);
void freeBuiltinRegistry();

// Calls a built-in from native code holding its arguments as separate values.
// The arguments are copied bitwise (no references) and stay the caller's.
Value* callBuiltinByIndex(ScriptObject* self, ScriptObject* other, Value* result, int32_t argumentCount,
                          int32_t index, Value** arguments);

// A real counts as true when it is greater than this.
constexpr double truthThreshold = 0.5;

// Fixed hash of a zero-terminated text (0 for null), for maps keyed by string.
uint32_t textHash(const char* text);
// Integer key of a value for id-keyed maps.
int32_t valueKeyHash(const Value& value);
