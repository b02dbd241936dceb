// libFuzzer target over the debugger's data commands: the first byte chooses
// the command, the rest is its request in an exactly sized buffer, so any read
// past the request is caught. Structures, a buffer, an array and an object
// exist for the requests to name; the reply must stay within what was written.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "base/debug_output.h"
#include "host/debugger_replies.h"
#include "io/buffer.h"
#include "io/buffer_table.h"
#include "io/container_tables.h"
#include "io/value_containers.h"
#include "vm/debugger_handles.h"
#include "vm/script_object.h"
#include "vm/value.h"

namespace {

Value array = Value::make(ValueKind::Undefined);

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    consoleEchoOff = true;
    const int32_t list = createValueList();
    getList(list)->add(Value::makeReal(1));
    const int32_t map = createValueMap();
    getMap(map)->add(Value::makeReal(1), Value::makeReal(2));
    getStack(createValueStack())->push(Value::makeReal(3));
    getQueue(createValueQueue())->enqueue(Value::makeReal(4));
    getPriorityQueue(createValuePriorityQueue())->add(Value::makeReal(5), Value::makeReal(6));
    createValueGrid(3, 2);
    createBuffer(2500, int32_t(BufferKind::Fixed), 1);
    createBuffer(10, int32_t(BufferKind::Wrap), 4);
    array.arr = newRefArray(&array);
    array.kindWord = uint32_t(ValueKind::Array);
    handleForArray(array.arr);
    handleForObject(newScriptObject(1, ValueKind::Unset, true));
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    static void (*const commands[])(Buffer&, Buffer&) = {
        writeDebuggerInstances, writeDebuggerObjects, writeDebuggerCallState, writeDebuggerArrays,
        writeDebuggerStructures, writeDebuggerBuffers, setDebuggerStructureEntry, writeDebuggerImages,
    };
    const size_t choice = data[0] % (sizeof commands / sizeof commands[0]);
    // A private, exactly sized copy of the request.
    uint8_t* bytes = size > 1 ? static_cast<uint8_t*>(std::malloc(size - 1)) : nullptr;
    if (bytes) std::memcpy(bytes, data + 1, size - 1);
    Buffer request;
    request.initOverMemory(bytes, int32_t(size - 1), BufferKind::Fixed, 1, false);
    Buffer reply;
    reply.initEmpty();
    commands[choice](reply, request);
    if (request.position < 0 || request.position > request.size) std::abort();
    if (reply.position > reply.size) std::abort();
    std::free(bytes);
    return 0;
}
