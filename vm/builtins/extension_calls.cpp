#include "vm/builtins/extension_calls.h"

#include "base/debug_output.h"
#include "vm/builtin_registry.h"

ExtensionCallHooks extensionCallHooks;
bool extensionCallsSwitchedOff = false;

bool callExtensionFunction(int32_t index, int32_t argumentCount, Value* arguments, Value* result) {
    if (extensionCallsSwitchedOff) {
        result->release();
        *result = Value::makeReal(0);
        return true;
    }
    if (extensionCallHooks.callFunction && index >= 0 &&
        extensionCallHooks.callFunction(index, argumentCount, arguments, *result))
        return true;
    // The call goes on with the caller's result; one line says that nothing ran.
    debugErrorStream.print("No extension function has the id %d (function %d): the call was not made\n", index,
                           FunctionIdExtensionBase + index);
    return false;
}
