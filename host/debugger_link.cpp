/*
 * Links the running game to a remote debugger over TCP: the server's poll delivers requests,
 * dispatchDebuggerCommand turns each into a change of the hold, step or breakpoint state or into a
 * tagged reply, and sendReply passes replies to the active client. Between frames and from the
 * interpreter, pollDebugger drives this; once game code is held, runDebuggerPauseLoop polls in its
 * place until a resume, a step, a close or a lost connection. Both follow gameGlobals.debuggerHold
 * and DebuggerStepState, which the commands write. Opening creates the server, listens, then
 * starts the heartbeat and the start-up wait; closing must stop the poll thread before the server
 * it polls is deleted. installDebuggerLink connects all of it to the hooks through which the rest
 * of the program calls in.
 */
#include "host/debugger_link.h"

#include <algorithm>
#include <cstring>

#include "base/command_line_switches.h"
#include "base/debug_output.h"
#include "base/error_context.h"
#include "base/interrupt.h"
#include "base/timing.h"
#include "base/worker_thread.h"
#include "data/game_data.h"
#include "data/game_options.h"
#include "host/debugger_records.h"
#include "host/debug_overlay.h"
#include "host/debugger_replies.h"
#include "host/debugger_request_reader.h"
#include "host/display_mapping.h"
#include "host/input_state.h"
#include "host/main_window.h"
#include "host/profiler.h"
#include "host/startup.h"
#include "io/buffer.h"
#include "net/network_builtins.h"
#include "net/sockets.h"
#include "platform/message_pump.h"
#include "platform/sockets.h"
#include "vm/code_table.h"
#include "vm/debugger_breakpoints.h"
#include "vm/debugger_handles.h"
#include "vm/debugger_protocol.h"
#include "vm/loaded_code.h"
#include "vm/loop/interpreter.h"
#include "vm/loop/stack_handlers.h"
#include "vm/runtime_error.h"
#include "vm/builtin_registry.h"
#include "vm/name_services.h"
#include "vm/opcodes.h"
#include "vm/value.h"
#include "vm/variable_names.h"
#include "vm/variables.h"
#include "world/instances/instance.h"
#include "world/loop/frame_tick.h"
#include "world/loop/loop_hooks.h"
#include "world/rooms/game_control.h"
#include "world/rooms/room.h"
#include "world/rooms/room_transitions.h"

// Null means no link; the polling functions test it first, so whoever destroys the link must also
// set this back to null.
DebuggerLink* debuggerLink = nullptr;
// True from a successful opening until pollDebugger finds the hold released and enters the first
// room.
bool debuggerStartWait = false;
std::string pendingDebuggerErrorText;
// The instance hit by the last press made while the game was held, or -1 when that press hit
// nothing.
int32_t pickedInstanceId = -1;
// Strings of the one expression being evaluated; the table is refilled for each expression and
// emptied once its value is written.
std::vector<std::string> debuggerStringTable;
// When set, takes each reply in place of the client's socket, so replies can be read without a
// connection.
void (*debuggerReplySink)(const uint8_t* bytes, size_t count) = nullptr;

namespace {

constexpr uint32_t kLoopbackAddress = 0x7F000001u;

// Set once the handshake is done, not when a connection is merely accepted.
bool connected = false;
// The client that replies go to; it is borrowed, never deleted here, and forgotten when it
// disconnects.
NetSocket* activeClient = nullptr;
// True only while the link listens on an address outside 127.x.x.x; debuggerPeerAllowed then also
// admits peers from other machines.
bool remotePeersAllowed = false;
bool frameLimitOn = true;
uint64_t lastServiceTime = 0;
// Sum and count of the rates of frames that were not held since the last status reply; writeStatus
// sends their mean and starts both again.
float frameRateSum = 0;
int32_t frameRateCount = 0;
// Allocated at the first captured text and kept null-terminated; captureUsed counts its characters
// without the terminator.
char* captureBlock = nullptr;
int32_t captureUsed = 0;
bool pointerWasHeld = false;

// A slot of -1 means no socket. The slot is an index into the shared socket table, not a pointer,
// so it must be checked again before each use.
struct Heartbeat {
    int32_t slot = -1;
    bool enabled = false;
    uint64_t lastSend = 0;
};
Heartbeat heartbeat;

WorkerThread* pollThread = nullptr;
Instance* dummyInstance = nullptr;

// Where the link listens, for the log; when the start-up wait began (0: not yet).
std::string listeningText;
uint64_t startWaitBegan = 0;

uint64_t now() { return uint64_t(getMicroseconds()); }

// Reads the low byte first whatever the host's byte order or the address's alignment: 0A 01 00 00
// gives 10 + 256 = 266.
uint32_t wordAt(const uint8_t* bytes) {
    return uint32_t(bytes[0]) | uint32_t(bytes[1]) << 8 | uint32_t(bytes[2]) << 16 | uint32_t(bytes[3]) << 24;
}
void putWord(uint8_t* bytes, uint32_t word) {
    for (int k = 0; k < 4; ++k) bytes[k] = uint8_t(word >> (8 * k));
}

// With neither a sink nor a client the reply is dropped silently, so callers need not check for a
// connection.
void sendReply(const uint8_t* bytes, size_t count) {
    if (debuggerReplySink) {
        debuggerReplySink(bytes, count);
    } else if (activeClient) {
        activeClient->sendRaw(bytes, count);
    }
}

void clearStepOrigin() {
    DebuggerStepState.code = nullptr;
    DebuggerStepState.line = -1;
}

// Above 0 while this thread serves the debugger's requests: code an evaluation
// runs is not where a pause the debugger asked for holds.
thread_local int32_t servingRequests = 0;

// Uses a count and not a flag, because code run by an evaluation can poll again; the inner poll's
// end must not clear the outer one's mark.
void pollServer() {
    if (!debuggerLink || !debuggerLink->server) return;
    ++servingRequests;
    debuggerLink->server->poll();
    --servingRequests;
}

// Sums the receive block, the client's side buffer and the capture block. The capture block counts
// at its full size however little text it holds, and a negative buffer size counts as 0 so that it
// cannot wrap to a huge unsigned number.
size_t linkBytes() {
    size_t bytes = 0;
    if (debuggerLink && debuggerLink->server) bytes += debuggerLink->server->receiveBlock.size();
    if (activeClient && activeClient->sideBuffer) bytes += size_t(std::max(activeClient->sideBuffer->size, 0));
    if (captureBlock) bytes += size_t(kDebuggerCaptureSize);
    return bytes;
}

// ---------------------------------------------------------------- commands

void writeStatus(Buffer& reply, Buffer& request) {
    // The request carries an echo word, sent back unchanged, and a word of switches. Bit 0 turns
    // the profiler on and bit 1 lifts the frame-rate limit, so 3 means profiling at full speed and
    // 0 means neither.
    DebuggerRequestReader in(request);
    BufferDebuggerWriter out(reply);
    uint32_t echo = 0;
    int32_t switches = 0;
    in.u32(echo);
    in.i32(switches);
    out.u32(isDebuggerPaused() ? 1 : 0);
    out.u32(echo);
    // The mean rate, cut to a whole number: rates of 60, 59 and 60 sum to 179 and give 59. The
    // test avoids dividing by zero when no frame was counted, as during a long hold.
    out.i32(frameRateCount > 0 ? int32_t(frameRateSum / float(frameRateCount)) : 0);
    frameRateSum = 0;
    frameRateCount = 0;
    out.u32(debuggerMemoryInUse());
    out.u64(0);
    // Sending the text also empties the capture, so each status reply carries only what was
    // printed since the one before.
    writeCapturedOutput(reply);
    profiler.setEnabled((switches & 1) != 0);
    setFrameRateLimit((switches & 2) == 0);
    profiler.writeToBuffer(reply);
}

void setBreakpoints(Buffer& request) {
    // Each entry is 12 bytes, an 8-byte code handle and a 4-byte flag: non-zero adds a breakpoint,
    // 0 removes it. If the request ends early, the entries already read stay applied.
    DebuggerRequestReader in(request);
    uint32_t n = 0;
    if (!in.count(n, 12)) return;
    for (uint32_t i = 0; i < n; ++i) {
        uint64_t handle = 0;
        uint32_t flag = 0;
        if (!in.u64(handle) || !in.u32(flag)) return;
        // Only addresses the runtime handed out resolve; anything else is ignored.
        uint8_t* address = resolveCodeHandle(handle);
        if (!address) continue;
        if (flag != 0) addBreakpoint(address);
        else removeBreakpoint(address);
    }
}

// Writes only a command's own data; replyDebuggerCommand has written the header or, in a batch,
// the sub-command's number. An unknown command adds nothing to the reply.
void writeCommandData(uint32_t command, Buffer& reply, Buffer& request) {
    switch (DebuggerCommand(command)) {
        case DebuggerCommand::ProfilerData: writeStatus(reply, request); break;
        case DebuggerCommand::InstanceList: writeDebuggerInstances(reply, request); break;
        case DebuggerCommand::ObjectContents: writeDebuggerObjects(reply, request); break;
        case DebuggerCommand::Evaluate: evaluateDebuggerExpressions(reply, request); break;
        case DebuggerCommand::MemoryState: writeDebuggerCallState(reply, request); break;
        case DebuggerCommand::ArrayContents: writeDebuggerArrays(reply, request); break;
        case DebuggerCommand::DataStructureContents: writeDebuggerStructures(reply, request); break;
        case DebuggerCommand::BufferContents: writeDebuggerBuffers(reply, request); break;
        case DebuggerCommand::SetStructureEntry: setDebuggerStructureEntry(reply, request); break;
        case DebuggerCommand::TextureImages: writeDebuggerImages(reply, request); break;
        default: debugOutputStream.print("Debugger command %u has no data here\n", unsigned(command)); break;
    }
}

// Builds a reply as tag, total size, command and data. The size is known only at the end, so a 0
// holds its place and is overwritten: three header words and 8 bytes of data give 20. A batch puts
// a count after the header and then, for each sub-command, its number and data.
void replyDebuggerCommand(uint32_t command, Buffer& reply, const uint8_t* bytes, size_t length) {
    Buffer request;
    // Lays a Buffer over the received bytes and starts it past the header, so the command's reader
    // begins at its own arguments.
    request.initOverMemory(const_cast<uint8_t*>(bytes), int32_t(length), BufferKind::Fixed, 1, false);
    request.position = DebuggerRequestHeaderSize;
    reply.seek(BufferSeekBase::Start, 0);
    BufferDebuggerWriter out(reply);
    const int64_t start = out.position();
    out.u32(DebuggerReplyTag);
    out.u32(0);  // the total size, written last
    out.u32(command);
    if (command == uint32_t(DebuggerCommand::Batch)) {
        DebuggerRequestReader in(request);
        uint32_t n = 0;
        in.signedCount(n, 4);
        // The count is filled in after the loop with the number really answered, so a batch that
        // breaks off early still announces what it holds.
        const int64_t countAt = out.reserveCount();
        uint32_t answered = 0;
        for (; answered < n; ++answered) {
            int32_t sub = 0;
            // Sub-commands share one request buffer: each must read exactly its own arguments, or
            // the next number is read from the wrong place.
            if (!in.i32(sub)) break;
            out.u32(uint32_t(sub));
            writeCommandData(uint32_t(sub), reply, request);
        }
        out.patchCount(countAt, answered);
    } else {
        writeCommandData(command, reply, request);
    }
    const int64_t end = out.position();
    // The size word follows the 4-byte tag. Afterwards the position goes back to the end, so the
    // buffer is left standing behind the whole reply.
    out.seekTo(start + 4);
    out.u32(uint32_t(end - start));
    out.seekTo(end);
    if (reply.data()) sendReply(reply.data() + start, size_t(end - start));
}

// The size needs no patching here: it is the three header words plus the 4-byte id, which is -1
// when nothing was picked.
void replyPickedInstance(Buffer& reply) {
    reply.seek(BufferSeekBase::Start, 0);
    BufferDebuggerWriter out(reply);
    out.u32(DebuggerReplyTag);
    out.u32(DebuggerReplyHeaderSize + 4);
    out.u32(DebuggerPickedInstanceReplyCode);
    out.i32(pickedInstanceId);
    if (reply.data()) sendReply(reply.data(), size_t(DebuggerReplyHeaderSize + 4));
}

// ---------------------------------------------------------------- evaluation

// One expression's bytecode block and whether every patch fitted it.
struct Expression {
    // Sent back in front of the result, so the debugger can match the answer to its expression.
    uint32_t id = 0;
    std::string name;
    std::vector<uint8_t> code;
    bool patchesFit = true;
};

// Reads the offsets of one patch and applies it; false when the request ended.
// An offset outside the block, or a patch that cannot apply there, leaves the
// expression unrun.
template <typename Apply>
bool readPatchOffsets(DebuggerRequestReader& in, Expression& e, int64_t low, int64_t high, Apply apply) {
    // A bad offset only marks the expression; reading goes on, because stopping would leave the
    // request's position in the middle of this expression and garble those after it.
    uint32_t offsets = 0;
    if (!in.count(offsets, 4)) return false;
    for (uint32_t k = 0; k < offsets; ++k) {
        uint32_t o = 0;
        if (!in.u32(o)) return false;
        // The range is tested before apply runs, so apply never writes outside the block. For a
        // 16-byte block and a high of L - 8, offsets 0 to 8 pass; for a 4-byte block high is -4
        // and every offset fails.
        if (int64_t(o) < low || int64_t(o) > high || !apply(e.code.data(), int64_t(o))) e.patchesFit = false;
    }
    return true;
}

// The id the loader would give a variable name at the reference whose
// instruction word is given. In the newer layout: the name's slot in the table
// of the reference's scope (globals, the running code's locals, else instance
// variables), else a built-in variable's index; in the older layout a built-in
// variable's index, else its id in the shared list. -1 when the game has no
// such variable: no name is ever added.
int32_t variableIdAtReference(const std::string& name, uint32_t word, uint32_t operand) {
    const int32_t builtin =
        CodeNameServices.findBuiltinVariable ? CodeNameServices.findBuiltinVariable(name.c_str()) : -1;
    if (!LoadedCode.newFormat) return builtin >= 0 ? builtin : findVariableIdIfPresent(name.c_str());
    // The scope stands in the instruction word only when the operand says so; otherwise the name
    // is looked up among the instance variables.
    const int32_t scope = (operand & VariableRef::ScopeInWord) ? int32_t(immediate16(word)) : ScopeSelf;
    int32_t slot = -1;
    if (scope == ScopeGlobal) {
        slot = findGlobalVariableSlot(name.c_str());
    } else if (scope == ScopeLocal) {
        // Local names belong to the code that is running. With no context the slot stays -1 and
        // only a built-in variable can match.
        const VMContext* context = currentVMContext;
        if (context && context->codeName) slot = findLocalVariableSlot(context->codeName, name.c_str());
    } else {
        slot = findInstanceVariableSlot(name.c_str());
    }
    // A slot found in the scope's table wins over a built-in variable of the same name, and
    // ScriptVariableBase is added to it; a built-in's index is returned as it is.
    return slot >= 0 ? ScriptVariableBase + slot : builtin;
}

// Reads one expression and patches its code; false when the request ends early.
bool readExpression(DebuggerRequestReader& in, Expression& e) {
    // In order, the request holds the id, name, code length and code, the variable patches, the
    // function patches, the strings and the offsets that push them. The length is checked against
    // the bytes left before the resize, so a wrong one cannot ask for a huge block.
    uint32_t length = 0;
    if (!in.u32(e.id) || !in.rawText(e.name) || !in.u32(length) || int64_t(length) > in.left()) return false;
    e.code.resize(length);
    if (length > 0 && !in.bytes(e.code.data(), length)) return false;
    // Signed, so that L - 8 goes below zero for a short block instead of wrapping round to a huge
    // bound.
    const int64_t L = int64_t(length);

    uint32_t patches = 0;
    if (!in.u32(patches)) return false;
    for (uint32_t p = 0; p < patches; ++p) {
        std::string name;
        if (!in.rawText(name)) return false;
        // The word at o + 4 must lie inside the block: o + 8 <= L. It gets the
        // id the loader gives the name there, as data-file references have it.
        if (!readPatchOffsets(in, e, 0, L - 8, [&name](uint8_t* code, int64_t o) {
                const uint32_t operand = wordAt(code + o + 4);
                const int32_t id = variableIdAtReference(name, wordAt(code + o), operand);
                if (id < 0) return false;
                // Keeps the operand's top four bits and replaces the id below them; the scope flag
                // was already read from the old operand above.
                putWord(code + o + 4, (operand & 0xF0000000u) | (uint32_t(id) & VariableRef::IdMask));
                return true;
            }))
            return false;
    }
    if (!in.u32(patches)) return false;
    for (uint32_t p = 0; p < patches; ++p) {
        std::string name;
        if (!in.rawText(name)) return false;
        FunctionId function = 0;
        // An unknown function name does not mark the expression: the all-ones word is written and
        // the block still goes through the verifier before it may run.
        const uint32_t id = findFunctionIndex(name.c_str(), &function) ? uint32_t(function) : 0xFFFFFFFFu;
        if (!readPatchOffsets(in, e, 0, L - 8, [id](uint8_t* code, int64_t o) {
                putWord(code + o + 4, id);
                return true;
            }))
            return false;
    }
    uint32_t strings = 0;
    if (!in.count(strings, 4)) return false;
    // String indexes count from 0 within each expression, so the table must start empty here.
    debuggerStringTable.clear();
    for (uint32_t s = 0; s < strings; ++s) {
        std::string text;
        if (!in.rawText(text)) return false;
        debuggerStringTable.push_back(std::move(text));
    }
    // A push of a debugger string: the word at o - 4, so 4 <= o <= L.
    return readPatchOffsets(in, e, 4, L, [](uint8_t* code, int64_t o) {
        // Only the four bytes before o are written, which is why o may equal L; the word at o
        // itself is left alone.
        putWord(code + o - 4, 0xC0070000u);
        return true;
    });
}

const char* debuggerStringText(int32_t index) {
    // Returns null for an index outside the table. The pointer lasts only until the table is
    // cleared, at the latest when the expression's value has been written.
    if (index < 0 || size_t(index) >= debuggerStringTable.size()) return nullptr;
    return debuggerStringTable[size_t(index)].c_str();
}

}  // namespace

// ---------------------------------------------------------------- evaluation

void runDebuggerCode(const char* name, CodeObject* code, Value& result) {
    if (!dummyInstance) dummyInstance = newScriptStandIn();
    result.release();
    result = Value::make(ValueKind::Unset);
    const bool wasQuiet = quietEvaluation;
    const uint8_t wasPending = ScriptErrorState.pending;
    quietEvaluation = true;
    ScriptErrorState.pending = 0;

    ScriptObject* self = currentVMContext ? currentVMContext->self : dummyInstance;
    ScriptObject* other = currentVMContext ? currentVMContext->other : dummyInstance;
    CodeEntry entry;
    entry.notLinked = 1;
    entry.codeObject = code;
    entry.name = name;
    // The run ends at its budget; an evaluation served inside another keeps the earlier deadline.
    const RunDeadline outer = interpreterRunDeadline;
    // Milliseconds become microseconds: a budget of 200 adds 200000 to the clock. An outer
    // deadline of 0 means there is none; otherwise the earlier one counts, so nesting cannot
    // lengthen a run.
    const int64_t budget = debuggerEvaluationBudgetMilliseconds();
    const uint64_t deadline = now() + uint64_t(budget) * 1000;
    interpreterRunDeadline.at = outer.at != 0 ? std::min(outer.at, deadline) : deadline;
    interpreterRunDeadline.passed = false;
    executeCode(&entry, self, other, &result, nullptr, 0, nullptr, nullptr);
    // Must be read before the outer deadline is restored, since that assignment overwrites passed
    // as well.
    const bool stopped = interpreterRunDeadline.passed;
    interpreterRunDeadline = outer;

    // Tested before the pending error, so a run stopped by its budget says so even if it also left
    // an error behind.
    if (stopped) {
        debugOutputStream.print("The debugger's expression %s was stopped after its budget of %lld ms\n",
                                name ? name : "", static_cast<long long>(budget));
        result.release();
        result.initString(debuggerBudgetErrorText(budget).c_str());
    } else if (ScriptErrorState.pending) {
        result.release();
        result.initString(kDebuggerEvaluationErrorText);
    }
    // Puts back what the game had pending before the run, so evaluating in the middle of an error
    // does not lose it.
    ScriptErrorState.pending = wasPending;
    quietEvaluation = wasQuiet;
}

// A negative setting counts as 0, and a large one is held to kLongestDebuggerBudget.
int64_t debuggerEvaluationBudgetMilliseconds() {
    return std::clamp<int64_t>(optionsFileSettings.debuggerLink.evaluationMilliseconds, 0, kLongestDebuggerBudget);
}

std::string debuggerBudgetErrorText(int64_t milliseconds) {
    return "<the expression was stopped after its budget of " + std::to_string(milliseconds) + " ms>";
}

// Answers each expression with its id and a value. One that cannot be patched, is empty or is
// refused still gets an answer, the error text, so a bad expression does not cost the others
// theirs; only a request that ends early stops the loop.
void evaluateDebuggerExpressions(Buffer& reply, Buffer& request) {
    DebuggerRequestReader in(request);
    BufferDebuggerWriter out(reply);
    // Remembered because a run may leave another context behind: each expression starts from this
    // one, and it is put back at the end.
    VMContext* const startContext = currentVMContext;
    uint32_t n = 0;
    in.count(n, 4);
    const int64_t countAt = out.reserveCount();
    uint32_t answered = 0;
    for (; answered < n; ++answered) {
        Expression e;
        if (!readExpression(in, e)) break;
        Value result = Value::make(ValueKind::Unset);
        bool ran = false;
        if (e.patchesFit && !e.code.empty()) {
            CodeObject code;
            code.size = int32_t(e.code.size());
            // The code object borrows this memory from e, so e must stay alive and unresized until
            // the run is over.
            code.data = e.code.data();
            // Checked like data-file code: code the verifier refuses never runs.
            predecodeCodeObject(&code, e.name.c_str(), 0);
            if (code.handlerArray) {
                currentVMContext = startContext;
                runDebuggerCode(e.name.c_str(), &code, result);
                ran = true;
            } else {
                debugOutputStream.print("Debugger expression %u refused: %s\n", unsigned(e.id), predecodeFailureText());
            }
        }
        if (!ran) result.initString(kDebuggerEvaluationErrorText);
        out.u32(e.id);
        writeValueForDebugger(result, out);
        result.release();
        // Cleared only after the value is written, since until then the result may still refer to
        // these strings.
        debuggerStringTable.clear();
    }
    out.patchCount(countAt, answered);
    currentVMContext = startContext;
}

// ---------------------------------------------------------------- dispatch

void dispatchDebuggerCommand(NetSocket* socket, Buffer* reply, const uint8_t* request, size_t length) {
    // Requests shorter than the header are dropped, and so are those whose length would not fit
    // the int32_t size of a Buffer.
    if (!request || length < size_t(DebuggerRequestHeaderSize) || length > size_t(INT32_MAX)) return;
    if (socket) activeClient = socket;
    Buffer own;
    // A caller may pass no reply buffer; this local one then serves and is gone at the return, so
    // the reply has to be sent before that.
    if (!reply) {
        own.initAllocated(4096, BufferKind::Grow, 1);
        reply = &own;
    }
    // The command is the last word of the 16-byte header; arguments start at byte 16.
    const uint32_t command = wordAt(request + 12);
    switch (command) {
        case uint32_t(DebuggerCommand::StateDump):
            reply->seek(BufferSeekBase::Start, 0);
            writeDebuggerState(*reply);
            break;
        case uint32_t(DebuggerCommand::Pause):
            profiler.setPaused(true);
            clearStepOrigin();
            gameGlobals.debuggerHold = true;
            // Game code running now (an endless loop) holds at its next safe point; between frames the frame loop holds.
            requestInterrupt(interrupt_reason::Debugger);
            break;
        case uint32_t(DebuggerCommand::Resume):
            profiler.setPaused(false);
            gameGlobals.debuggerHold = false;
            // Withdraws a pause that the game's code has not yet reached at a safe point.
            clearInterrupt(interrupt_reason::Debugger);
            clearStepOrigin();
            bringWindowToFront();
            break;
        case uint32_t(DebuggerCommand::Step):
            // A step without its 4-byte kind is ignored and the game stays held.
            if (length >= size_t(DebuggerRequestHeaderSize + 4)) stepDebugger(int32_t(wordAt(request + 16)));
            break;
        case uint32_t(DebuggerCommand::SetBreakpoints): {
            Buffer in;
            in.initOverMemory(const_cast<uint8_t*>(request), int32_t(length), BufferKind::Fixed, 1, false);
            in.position = DebuggerRequestHeaderSize;
            setBreakpoints(in);
            break;
        }
        case uint32_t(DebuggerCommand::RestartGame):
            pendingRoomCode = PendingRoomCode::RestartGame;
            break;
        case uint32_t(DebuggerCommand::PickedInstance):
            replyPickedInstance(*reply);
            break;
        // These commands share one path, where replyDebuggerCommand writes the common header and
        // writeCommandData the part that differs.
        case 1: case 7: case 8: case 10: case 11: case 12: case 13: case 16: case 17: case 18: case 19:
            replyDebuggerCommand(command, *reply, request, length);
            break;
        default:
            debugErrorStream.print("The debugger sent command %u, which is not handled\n", unsigned(command));
            break;
    }
}

// ---------------------------------------------------------------- state

bool isDebuggerConnected() { return connected; }
bool isDebuggerPaused() { return gameGlobals.debuggerHold; }
uint64_t debuggerLastServiceTime() { return lastServiceTime; }

// Changes the hold without touching the profiler or the window. Releasing also withdraws a pending
// pause interrupt; holding does not raise one, so code already running is not stopped by this
// call.
void setDebuggerPausedQuiet(bool on) {
    gameGlobals.debuggerHold = on;
    if (!on) clearInterrupt(interrupt_reason::Debugger);
    clearStepOrigin();
}

// The full form used when a debugger leaves: the profiler follows the hold, and releasing brings
// the game's window forward.
void setDebuggerPaused(bool on) {
    profiler.setPaused(on);
    setDebuggerPausedQuiet(on);
    if (!on) bringWindowToFront();
}

void setFrameRateLimit(bool on) { frameLimitOn = on; }
bool frameRateLimitOn() { return frameLimitOn; }

void stepDebugger(int32_t kind) {
    // Records where the step starts, as code, line and call depth, before the game is let go. The
    // line is -1 when the code has no source or no line entry for the current position; between
    // frames there is no code at all and the depth is 0.
    if (VMContext* context = currentVMContext) {
        const LineTablePair* pair = findLineTableEntry(context->lineTable, context->pc);
        DebuggerStepState.line =
            context->debugSource && pair ? sourceLineNumber(pair, context->debugSource) : -1;
        DebuggerStepState.code = context->debugSource;
        DebuggerStepState.depth = context->callDepth;
    } else {
        DebuggerStepState.code = nullptr;
        DebuggerStepState.depth = 0;
        DebuggerStepState.line = -1;
    }
    gameGlobals.debuggerHold = false;
    clearInterrupt(interrupt_reason::Debugger);
    // The pause loop tests the kind before the hold, so although the hold is released here too,
    // the loop returns 1 for a step and not 0 for a resume.
    DebuggerStepState.kind = kind;
}

void pickInstanceUnderPointer() {
    // Acts only on the change from up to down, so a button kept pressed over many polls picks
    // once. The held state is stored before the early return, or a release would go unnoticed and
    // the next press would be missed.
    const bool held = inputState.frame.buttonDown[0][1] != 0;
    const bool pressed = held && !pointerWasHeld;
    pointerWasHeld = held;
    if (!pressed) return;
    // Forgets the earlier pick first, so a press on an empty spot reports -1.
    pickedInstanceId = -1;
    Room* room = currentRoom;
    if (!room) return;
    int32_t x = 0, y = 0;
    windowToRoomPosition(inputState.message.rawMouseX, inputState.message.rawMouseY, x, y);
    // The first match in the room's list wins; depth is not compared, so among overlapping
    // instances it need not be the one drawn on top.
    for (Instance* instance = room->activeInstances.head; instance; instance = instance->nextInRoom) {
        if (instance->destroyed || instance->deactivated) continue;
        if (instance->containsPoint(double(x), double(y), true)) {
            pickedInstanceId = instance->id;
            return;
        }
    }
}

// ---------------------------------------------------------------- poll

namespace {

// The start-up wait lasts until a debugger lets the game run, or, with no
// debugger connected, until the options' bound has passed.
void boundStartWait() {
    // Held between 0 and one day, which also keeps the product with 1000000 below far from
    // overflow.
    const int64_t seconds = std::clamp<int64_t>(optionsFileSettings.debuggerLink.startWaitSeconds, 0, 86400);
    const uint64_t time = now();
    // The wait is measured from the first poll and not from the opening of the link, so slow
    // loading in between does not use it up.
    if (startWaitBegan == 0) {
        startWaitBegan = time;
        debugErrorStream.print("The remote debugger link waits on %s for a debugger, at most %lld s, "
                               "before the first room\n",
                               listeningText.c_str(), static_cast<long long>(seconds));
        return;
    }
    // The bound counts only while nobody is connected: a setting of 30 ends the wait after
    // 30000000 microseconds, but a connected debugger may hold the start for as long as it likes.
    if (connected || time - startWaitBegan < uint64_t(seconds) * 1000000) return;
    debugErrorStream.print("No debugger came within %lld s: the game starts without one\n",
                           static_cast<long long>(seconds));
    // pollDebugger tests the hold right after this call, so releasing it is what lets the first
    // room be entered.
    gameGlobals.debuggerHold = false;
}

}  // namespace


// One round of service for the frame loop and the interpreter: requests, start-up wait, heartbeat,
// then either picking or the rate count.
void pollDebugger() {
    if (!debuggerLink) return;
    lastServiceTime = now();
    // Requests served here see the code without break words.
    restoreBreakpointWords();
    pollServer();
    // Writes the break words again from the current set, so breakpoints added or removed by the
    // requests just served take effect here.
    patchBreakpointWords();
    // Tested again because code run inside the poll may have closed the link.
    if (!debuggerLink) return;
    if (debuggerStartWait) boundStartWait();
    if (debuggerStartWait && !isDebuggerPaused()) {
        // Cleared before the room is entered: code run on entry can poll again through the
        // interpreter's hook and must not enter the room a second time.
        debuggerStartWait = false;
        enterFirstRoom();
        gameGlobals.debuggerHold = false;
    }
    if (heartbeat.enabled) sendDebuggerHeartbeat();
    if (isDebuggerPaused()) {
        pickInstanceUnderPointer();
        // Held frames leave here uncounted, so a pause does not pull down the rate that
        // writeStatus reports.
        if (isDebuggerPaused()) return;
    }
    // The overlay's per-frame rate when it measures one, else the tick's count.
    frameRateSum += overlayFrameRate > 0 ? overlayFrameRate : float(frameTickState.framesPerSecond);
    ++frameRateCount;
}

// Holds the game inside its own code and returns 1 when a step was asked for, 0 otherwise. Window
// messages are pumped in each round, so the window stays responsive and the close request can
// arrive. The loop does not take the break words out of the code; callers that need that do it
// around the call.
int32_t runDebuggerPauseLoop() {
    debuggerBreakRequested = false;
    clearInterrupt(interrupt_reason::Debugger);  // this pause answers one asked for
    gameGlobals.debuggerHold = true;
    for (;;) {
        pickInstanceUnderPointer();
        lastServiceTime = now();
        platform::runMessagePumpStep();
        pollServer();
        if (DebuggerStepState.kind >= 0) return 1;
        if (!isDebuggerPaused()) return 0;
        // A signal or the window's close ends a held game too.
        if (interruptWord.load(std::memory_order_relaxed) & (interrupt_reason::Close | interrupt_reason::Memory)) {
            gameGlobals.debuggerHold = false;
            return 0;
        }
        // With the debugger gone nobody could resume the game, so the hold is dropped.
        if (!debuggerLink || !connected) {
            gameGlobals.debuggerHold = false;
            return 0;
        }
        // Gives up the processor between rounds; a request waits about a millisecond at most for
        // the next poll.
        sleepMilliseconds(1);
    }
}

// ---------------------------------------------------------------- keep-alive thread

namespace {

int32_t debuggerPollThreadMain(WorkerThread* holder, void*) {
    for (;;) {
        // Polls before looking at the stop request, so stopping takes up to one poll and one
        // sleep. servingRequests is kept per thread, so polls made here do not raise the main
        // thread's count.
        pollServer();
        if (holder->stopRequested()) return 0;
        sleepMilliseconds(kDebuggerPollThreadMilliseconds);
    }
}

}  // namespace

// Pauses the profiler even if no thread is started; stopDebuggerPollThread likewise resumes it in
// either case, so the two calls stay paired.
void startDebuggerPollThread() {
    profiler.setPaused(true);
    if (pollThread || !debuggerLink) return;
    debuggerBreakRequested = false;
    pollThread = new WorkerThread();
    pollThread->init();
    // After a failed start the holder is removed, so a non-null pollThread means a thread that
    // really runs.
    if (!pollThread->start(debuggerPollThreadMain, nullptr)) {
        delete pollThread;
        pollThread = nullptr;
    }
}

void stopDebuggerPollThread() {
    profiler.setPaused(false);
    if (!pollThread) return;
    // The order matters: the thread still reads its holder to see the stop request, so the holder
    // may be deleted only after wait returns.
    pollThread->requestStop();
    pollThread->wait();
    delete pollThread;
    pollThread = nullptr;
}

bool debuggerPollThreadRunning() { return pollThread != nullptr; }

// ---------------------------------------------------------------- heartbeat

void startDebuggerHeartbeat() {
    // Without a configured host there is nobody to announce to, and the heartbeat stays off.
    const DebuggerLinkSettings& target = optionsFileSettings.debuggerLink;
    if (target.host.empty()) return;
    debugErrorStream.print("Announcing the game to a debugger at %s:%d\n", target.host.c_str(), int(target.port));
    heartbeat.slot = builtinCreateSocket(kUdpSocket);
    heartbeat.enabled = heartbeat.slot >= 0;
    heartbeat.lastSend = 0;
}

void sendDebuggerHeartbeat() {
    const uint64_t time = now();
    if (time - heartbeat.lastSend <= kDebuggerHeartbeatInterval) return;
    // Stored before the checks below, so a missing socket or a failed send is also tried again
    // only after a full interval.
    heartbeat.lastSend = time;
    const DebuggerLinkSettings& target = optionsFileSettings.debuggerLink;
    debugErrorStream.print("Debugger heartbeat to %s:%d\n", target.host.c_str(), int(target.port));
    // The slot is in the shared table and may have been closed since it was made, so it is checked
    // at each send.
    if (heartbeat.slot < 0 || heartbeat.slot >= kSocketSlotCount || !socketSlots[heartbeat.slot].inUse) return;
    NetSocket* socket = socketOfSlot(heartbeat.slot);
    if (!socket) return;
    const long sent = socket->sendPacket(target.host.c_str(), target.port,
                                         reinterpret_cast<const uint8_t*>(kDebuggerHeartbeatText),
                                         std::strlen(kDebuggerHeartbeatText), true);
    debugOutputStream.print("Debugger heartbeat sent: %ld\n", sent);
}

void stopDebuggerHeartbeat() {
    // Slot -1 makes a second call harmless: the handshake stops the heartbeat, and closing the
    // link calls this again.
    if (heartbeat.slot >= 0) {
        debugOutputStream.print("Closing the debugger heartbeat socket %d\n", int(heartbeat.slot));
        closeSocketSlot(heartbeat.slot);
    }
    heartbeat.slot = -1;
    heartbeat.enabled = false;
}

bool debuggerHeartbeatEnabled() { return heartbeat.enabled; }

// ---------------------------------------------------------------- capture

void appendDebuggerCaptureText(const char* text) {
    if (!text) return;
    if (!captureBlock) {
        captureBlock = new char[kDebuggerCaptureSize];
        captureBlock[0] = 0;
        captureUsed = 0;
    }
    const size_t length = std::strlen(text);
    // A text that does not fit whole is dropped, never cut.
    if (size_t(captureUsed) + length >= size_t(kDebuggerCaptureSize - 1)) return;
    // The extra byte copies the terminator, so the block can be read as a C string after each
    // append.
    std::memcpy(captureBlock + captureUsed, text, length + 1);
    captureUsed += int32_t(length);
}

void writeCapturedOutput(Buffer& buffer) {
    BufferDebuggerWriter out(buffer);
    // An empty field is still written when nothing was ever captured, so what follows it in the
    // status reply keeps its place.
    if (!captureBlock) {
        out.text(nullptr);
        return;
    }
    out.text(captureBlock, size_t(captureUsed));
    // Only the contents are dropped; the block stays allocated for the next text.
    captureUsed = 0;
    captureBlock[0] = 0;
}

int32_t debuggerCaptureUsed() { return captureUsed; }

// ---------------------------------------------------------------- opening

bool debuggerPeerOwnerAllowed(int64_t ownerUid, int64_t userId, bool remoteAllowed) {
    // A local owner must be the user running the game, whatever remoteAllowed says: with user
    // 1000, owner 1000 passes and 1001 does not. An owner of -1 passes only if remote peers are
    // allowed.
    if (ownerUid < 0) return remoteAllowed;  // no local socket: another machine
    return ownerUid == userId;
}

bool debuggerPeerAllowed(NetSocket* client) {
    platform::Ipv4Endpoint peer;
    // A peer whose address cannot be read is refused, since its owner could not be looked up.
    if (!client || client->handle < 0 || !platform::peerEndpoint(client->handle, &peer)) {
        debugErrorStream.print("The debugger's peer address could not be read: closing the connection\n");
        return false;
    }
    const int64_t owner = platform::localTcpSocketOwner(peer);
    if (debuggerPeerOwnerAllowed(owner, platform::currentUserId(), remotePeersAllowed)) return true;
    if (owner < 0)
        debugErrorStream.print("A debugger from %s was refused: the link serves this machine only\n",
                               platform::dottedText(peer.address).c_str());
    else
        debugErrorStream.print("A debugger run by another user (uid %lld) was refused\n", static_cast<long long>(owner));
    return false;
}

bool createDebuggerLink() {
    // An existing link is kept, so calling this twice does not leak a server.
    if (debuggerLink) return true;
    debuggerLink = new DebuggerLink();
    debuggerLink->server = new NetServer();
    debuggerLink->server->init(false);  // the network layer's handshake, then debugger requests
    return true;
}

bool listenForDebugger() {
    if (!debuggerLink || !debuggerLink->server) return false;
    // A port of 0 or below in the game's data selects the default.
    const int32_t port = gameData.general.debuggerPort > 0 ? gameData.general.debuggerPort : kDefaultDebuggerPort;
    const std::string& named = optionsFileSettings.debuggerLink.address;
    uint32_t address = kLoopbackAddress;
    // Reset on each attempt, so a network address used earlier does not leave remote peers allowed
    // on a later loopback link.
    remotePeersAllowed = false;
    if (!named.empty()) {
        if (!resolveHostAddress(named.c_str(), &address)) {
            debugErrorStream.print("The debugger address \"%s\" is not an address\n", named.c_str());
            return false;
        }
        if ((address >> 24) != 127) {
            remotePeersAllowed = true;
            debugErrorStream.print("Warning: the remote debugger link listens on %s and is reachable from the "
                                   "network; an SSH tunnel to the loopback port is the safer way\n",
                                   named.c_str());
        }
    }
    listeningText = platform::dottedText(address) + " port " + std::to_string(port);
    debugErrorStream.print("The remote debugger link listens on %s\n", listeningText.c_str());
    // Must be set before open, which binds the socket.
    debuggerLink->server->bindAddress = address;
    if (debuggerLink->server->open(kTcpSocket, port, 1, true) != 0) return false;
    debuggerLink->active = true;
    return true;
}

// Leaves debuggerLink pointing at freed memory; each caller must set it to null straight after.
void destroyDebuggerLink() {
    if (!debuggerLink) return;
    delete debuggerLink->server;
    debuggerLink->server = nullptr;
    delete debuggerLink;
}

bool openDebuggerLink() {
    createDebuggerLink();
    if (!listenForDebugger()) {
        debugErrorStream.print("The remote debugger link could not be opened\n");
        destroyDebuggerLink();
        debuggerLink = nullptr;
        return false;
    }
    // Output is captured only once the link listens; a failed opening leaves the capture as it
    // was.
    debuggerCaptureOn = true;
    startDebuggerHeartbeat();
    // Makes the next poll take a new starting time, so a reopened link gets its whole wait.
    startWaitBegan = 0;
    // A counted run waits for a debugger only when its own command line asked for the link.
    if (commandLineSwitches.frameLimit > 0 && !commandLineSwitches.debuggerLink)
        debugErrorStream.print("A -frames run does not wait for a debugger unless its command line asks for the link\n");
    else
        debuggerStartWait = true;
    return true;
}

void closeDebuggerLink() {
    // Comes first because the thread polls the server that destroyDebuggerLink deletes below.
    stopDebuggerPollThread();
    stopDebuggerHeartbeat();
    activeClient = nullptr;
    connected = false;
    destroyDebuggerLink();
    debuggerLink = nullptr;
    debuggerStartWait = false;
    debuggerCaptureOn = false;
    delete[] captureBlock;
    captureBlock = nullptr;
    captureUsed = 0;
}

void onDebuggerConnectionChanged(bool on) {
    connected = on;
    if (on) {
        debugErrorStream.print("The remote debugger connected\n");
        return;
    }
    debugErrorStream.print("The remote debugger disconnected\n");
    activeClient = nullptr;
    // Undoes what the status requests may have switched, so the game does not go on unlimited or
    // profiling after the debugger has left.
    setFrameRateLimit(true);
    profiler.setEnabled(false);
}

// ---------------------------------------------------------------- hooks

void installDebuggerLink() {
    hostHooks.openDebuggerLink = openDebuggerLink;
    hostHooks.debuggerLinkExists = [] { return debuggerLink != nullptr; };
    frameLoopHooks.pollDebugger = pollDebugger;
    frameLoopHooks.frameRateLimitOn = frameRateLimitOn;
    gameRunHooks.debuggerStartWait = [] { return debuggerStartWait; };
    interpreterHooks.debuggerConnected = isDebuggerConnected;
    interpreterHooks.pollDebugger = pollDebugger;
    interpreterHooks.debuggerLastServiceTime = debuggerLastServiceTime;
    // A clock that is already installed is kept.
    if (!interpreterHooks.microseconds) interpreterHooks.microseconds = [] { return now(); };
    stackHandlerHooks.runDebuggerPauseLoop = [] { runDebuggerPauseLoop(); };
    stackHandlerHooks.pauseAtSafePoint = [] {
        if (servingRequests > 0) return;  // the pause waits for the game's own code
        clearInterrupt(interrupt_reason::Debugger);
        // The pause may have been withdrawn, or the debugger lost, between the request and this
        // point; holding then would serve no one.
        if (!connected || !isDebuggerPaused()) return;
        profiler.setPaused(true);
        // The break words are taken out while the loop serves requests, as in pollDebugger, and
        // put back before the game's code goes on.
        restoreBreakpointWords();
        runDebuggerPauseLoop();
        patchBreakpointWords();
    };
    stackHandlerHooks.debuggerStringText = debuggerStringText;
    runtimeErrorHooks.debuggerTakesError = [](const char* text) {
        // False leaves the error to the runtime's own handling when no debugger can show it.
        if (!connected) return false;
        // The error waits for the debugger to show it; the game holds until it resumes.
        pendingDebuggerErrorText = text ? text : "";
        runDebuggerPauseLoop();
        return true;
    };
    appendDebuggerCapture = appendDebuggerCaptureText;
    // Gives an empty string and not null before anything was captured; the pointer is to the live
    // block, whose text changes with later output.
    debuggerLinkTexts.capturedOutput = [] { return captureBlock ? static_cast<const char*>(captureBlock) : ""; };
    debuggerLinkTexts.pendingError = [] { return pendingDebuggerErrorText.c_str(); };
    debuggerReplyHooks.send = sendReply;
    debuggerReplyHooks.paused = isDebuggerPaused;
    debuggerReplyHooks.linkBytes = linkBytes;
    networkDebuggerHooks.accepted = debuggerPeerAllowed;
    networkDebuggerHooks.handshakeDone = [](NetSocket* client) {
        // The client is set first so that replies have a target; the heartbeat then ends, as a
        // debugger has found the game.
        activeClient = client;
        stopDebuggerHeartbeat();
        onDebuggerConnectionChanged(true);
    };
    networkDebuggerHooks.disconnected = [](NetSocket* client) {
        // Another socket's end must not break the active session. With no active client the
        // cleanup runs whichever socket closed.
        if (client != activeClient && activeClient) return;
        // Breakpoints go before the hold is released, so the resumed game does not stop at one
        // with nobody there to resume it. Releasing the hold also ends a pause loop that is
        // waiting.
        clearAllBreakpoints();
        clearDebuggerHandles();
        setDebuggerPaused(false);
        onDebuggerConnectionChanged(false);
    };
    networkDebuggerHooks.packet = [](NetSocket* client, Buffer* reply, const uint8_t* bytes, size_t length) {
        dispatchDebuggerCommand(client, reply, bytes, length);
    };
}
