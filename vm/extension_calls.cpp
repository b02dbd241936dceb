/*
 * Forwards extension calls through a replaceable hook, unless the off switch answers each with
 * real 0 as a success.
 */
#include "vm/extension_calls.h"

ExtensionCallHooks extensionCallHooks;
bool extensionCallsSwitchedOff = false;

bool callExtensionFunction(int32_t index, int32_t argumentCount, Value* arguments, Value* result) {
    if (extensionCallsSwitchedOff) {
        result->release();
        *result = Value::makeReal(0);
        return true;
    }
    // False here leaves result untouched.
    if (!extensionCallHooks.callFunction || index < 0) return false;
    return extensionCallHooks.callFunction(index, argumentCount, arguments, *result);
}
