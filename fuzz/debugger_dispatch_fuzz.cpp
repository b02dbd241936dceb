// libFuzzer target over the debugger link's dispatch: the input's first word is
// the command, the rest its data, sent as one complete request in an exactly
// sized block, so any read past the request is caught. Every reply must carry
// its own length in its size word; evaluated code runs only once verified.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "base/debug_output.h"
#include "data/game_options.h"
#include "host/debugger_link.h"
#include "io/buffer.h"
#include "vm/debugger_protocol.h"
#include "vm/loop/interpreter.h"
#include "vm/runtime_error.h"
#include "vm/variables.h"

namespace {

void checkReply(const uint8_t* bytes, size_t count) {
    if (count < size_t(DebuggerReplyHeaderSize)) std::abort();
    uint32_t tag, size;
    std::memcpy(&tag, bytes, 4);
    std::memcpy(&size, bytes + 4, 4);
    if (tag != DebuggerReplyTag || size != count) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    consoleEchoOff = true;
    installInterpreter();
    installDebuggerLink();
    debuggerReplySink = checkReply;
    createGlobalObject(8, 8);
    // An endless expression costs a short budget, not the run's time limit.
    optionsFileSettings.debuggerLink.evaluationMilliseconds = 20;
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 4 || size > (1u << 20)) return 0;
    // The header, then the input's data after its command word, in a block of exactly the request's size.
    const size_t length = size_t(DebuggerRequestHeaderSize) + size - 4;
    auto* request = static_cast<uint8_t*>(std::malloc(length));
    const uint32_t header[3] = {DebuggerTag, DebuggerRequestVersion, uint32_t(length)};
    std::memcpy(request, header, 12);
    std::memcpy(request + 12, data, 4);
    std::memcpy(request + 16, data + 4, size - 4);
    Buffer reply;
    reply.initAllocated(4096, BufferKind::Grow, 1);
    dispatchDebuggerCommand(nullptr, &reply, request, length);
    std::free(request);
    if (quietEvaluation || currentVMContext) std::abort();
    return 0;
}
