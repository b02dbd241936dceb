// JSON.parse over arbitrary text, then JSON.stringify of what it gave: every
// input ends in a value or a SyntaxError, never a crash, an over-read or a
// native stack overflow. The objects each input makes are released after it.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "base/process_control.h"
#include "script_objects/json_object.h"
#include "script_objects/object_properties.h"
#include "script_objects/standard_objects.h"
#include "vm/object_hooks.h"
#include "vm/runtime_error.h"
#include "vm/script_object.h"
#include "vm/variables.h"

namespace {

bool setUp() {
    // An uncaught SyntaxError reports and would end the process: record it instead.
    exitProcessHandler = [](int) {};
    errorDialogsOff = true;
    ObjectModelMode = 1;
    createGlobalObject(0, 2);
    registerStandardObjects();
    return true;
}

void forgetException() {
    clearException();
    ExceptionState.exceptionUnwinding = false;
    ExceptionState.handlerContext = nullptr;
    resetRuntimeErrorState();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static bool ready = setUp();
    (void)ready;
    const size_t before = ScriptObjectTable.capacity();
    std::vector<bool> live(before);
    for (size_t i = 0; i < before; ++i) live[i] = ScriptObjectTable.objects[i] != nullptr;

    Value text = Value::make(ValueKind::Undefined);
    text.initString(std::string(reinterpret_cast<const char*>(data), size).c_str());
    Value parsed = Value::make(ValueKind::Undefined);
    jsonParse(&parsed, nullptr, nullptr, 1, &text);
    text.release();
    forgetException();
    Value written = Value::make(ValueKind::Undefined);
    jsonStringify(&written, nullptr, nullptr, 1, &parsed);
    forgetException();
    written.release();
    parsed.release();

    for (size_t i = 0; i < ScriptObjectTable.capacity(); ++i) {
        ScriptObject* o = ScriptObjectTable.objects[i];
        if (o && !(i < before && live[i])) ScriptObject::release(o);
    }
    return 0;
}
