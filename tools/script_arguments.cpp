/*
 * Exposes the running script's arguments as built-in variables, through callbacks that look at the
 * interpreter's current argument array and count on each access.
 */
#include "tools/script_arguments.h"

#include <cstdio>
#include <utility>

#include "vm/interpreter.h"
#include "vm/value.h"
#include "vm/variables.h"

namespace {

// A position past the passed count reads as undefined and still succeeds: with 2 arguments, N = 2
// takes that path.
template <int N>
bool readArgument(ScriptObject*, int32_t index, Value& out) {
    out.release();
    if (currentArguments && currentArgumentCount > N) return readValueCell(out, currentArguments[N], index);
    out.setRaw(ValueKind::Undefined);
    return true;
}

// Unlike a read, a write past the passed count returns false and stores nothing, so a script
// cannot add arguments this way.
template <int N>
bool writeArgument(ScriptObject*, int32_t index, Value& value) {
    if (!currentArguments || currentArgumentCount <= N) return false;
    writeValueCell(currentArguments[N], value, index);
    return true;
}

bool readArgumentCount(ScriptObject*, int32_t, Value& out) {
    out.release();
    out = Value::makeReal(currentArgumentCount);
    return true;
}

template <int... N>
void registerArguments(std::integer_sequence<int, N...>) {
    char name[16];
    // Each reads argument N as it stands, so the fast loop may read it in place.
    (..., (std::snprintf(name, sizeof name, "argument%d", N), registerBuiltinVariable(name, readArgument<N>, writeArgument<N>),
           markArgumentVariable(findBuiltinVariable(name), N)));
}

}  // namespace

void registerArgumentVariablesIfMissing() {
    // Finding argument0 is taken as proof that all sixteen exist.
    if (findBuiltinVariable("argument0") < 0) registerArguments(std::make_integer_sequence<int, 16>{});
    if (findBuiltinVariable("argument_count") < 0) registerBuiltinVariable("argument_count", readArgumentCount, nullptr);
}
