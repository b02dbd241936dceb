#pragma once
// The runtime's side of the remote debugger link: the TCP server the debugger
// connects to, the dispatch of its requests, the link state (paused, stepping,
// waiting before the first room), the per-frame poll, the pause loop, the
// keep-alive thread around modal dialogs, the heartbeat datagram and the
// capture of debug output. The link listens only when asked for, on 127.0.0.1
// unless the options name an address, and only serves the user running the game.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

class Buffer;
class CodeObject;
class NetServer;
class NetSocket;
struct Value;

// The request commands.
enum class DebuggerCommand : uint32_t {
    ProfilerData = 1,
    StateDump = 2,
    Pause = 3,
    Resume = 4,
    Step = 6,
    InstanceList = 7,
    ObjectContents = 8,
    SetBreakpoints = 9,
    Evaluate = 10,
    MemoryState = 11,
    ArrayContents = 12,
    DataStructureContents = 13,
    RestartGame = 14,
    PickedInstance = 15,
    BufferContents = 16,
    SetStructureEntry = 17,
    TextureImages = 18,
    Batch = 19,
};

// The port used when the data file names none (files older than format 14).
constexpr int32_t kDefaultDebuggerPort = 6502;
// The capture block of debug output kept for the debugger.
constexpr int32_t kDebuggerCaptureSize = 32768;
// The stack an evaluation runs on.
constexpr int32_t kDebuggerEvaluationStack = 16384;
// The heartbeat's period, the keep-alive thread's poll period.
constexpr uint64_t kDebuggerHeartbeatInterval = 500000;
constexpr int32_t kDebuggerPollThreadMilliseconds = 16;
// The value an evaluation answers when its code is refused or raises an error.
constexpr const char* kDebuggerEvaluationErrorText = "<the expression could not be evaluated>";
// The datagram text that announces the game to a waiting debugger.
constexpr const char* kDebuggerHeartbeatText = "playform-debuggee";

struct DebuggerLink {
    NetServer* server = nullptr;
    bool active = false;
};
extern DebuggerLink* debuggerLink;

// Link globals (main thread unless said otherwise).
extern bool debuggerStartWait;
extern std::string pendingDebuggerErrorText;
extern int32_t pickedInstanceId;
extern std::vector<std::string> debuggerStringTable;

// Opening and closing. listenForDebugger binds the address the options name,
// else 127.0.0.1; a non-loopback address writes a warning line.
bool createDebuggerLink();
bool listenForDebugger();
void destroyDebuggerLink();
// Start-up: creates the link and listens; on success the capture, the
// heartbeat and the start-up wait begin. False (nothing kept) on failure.
bool openDebuggerLink();
// Shutdown and game replacement: the link, its thread and its heartbeat go.
void closeDebuggerLink();

// Whether an accepted client may stay: a peer that is not this user is closed
// unread; a peer from another machine only when the options named a non-loopback address.
bool debuggerPeerAllowed(NetSocket* client);
// The same decision from its parts (tests): the peer's owner uid (-1: no local socket).
bool debuggerPeerOwnerAllowed(int64_t ownerUid, int64_t userId, bool remotePeersAllowed);

void onDebuggerConnectionChanged(bool connected);
// A complete request (header included); reply is the client's reply buffer, rewound.
void dispatchDebuggerCommand(NetSocket* socket, Buffer* reply, const uint8_t* request, size_t length);
// Where replies go instead of a socket (tests and the fuzzer); null: the connected client.
extern void (*debuggerReplySink)(const uint8_t* bytes, size_t count);

void pollDebugger();
// 1 when a step was requested, 0 when resumed.
int32_t runDebuggerPauseLoop();

bool isDebuggerConnected();
bool isDebuggerPaused();
void setDebuggerPaused(bool on);
void setDebuggerPausedQuiet(bool on);
void setFrameRateLimit(bool on);
bool frameRateLimitOn();
void stepDebugger(int32_t kind);
void pickInstanceUnderPointer();
uint64_t debuggerLastServiceTime();

void startDebuggerPollThread();
void stopDebuggerPollThread();
bool debuggerPollThreadRunning();

void startDebuggerHeartbeat();
void sendDebuggerHeartbeat();
void stopDebuggerHeartbeat();
bool debuggerHeartbeatEnabled();

// Fills debug output's appendDebuggerCapture hook.
void appendDebuggerCaptureText(const char* text);
void writeCapturedOutput(Buffer& buffer);
int32_t debuggerCaptureUsed();

// Command 10 from the request buffer's position into the reply.
void evaluateDebuggerExpressions(Buffer& reply, Buffer& request);
// Quiet evaluation of verified debugger bytecode; the result is overwritten.
// The run is stopped past the evaluation budget (the options file's setting),
// and then answers the budget's error text.
void runDebuggerCode(const char* name, CodeObject* code, Value& result);
int64_t debuggerEvaluationBudgetMilliseconds();
std::string debuggerBudgetErrorText(int64_t milliseconds);
// The longest budget honoured (a day), so the deadline cannot overflow.
constexpr int64_t kLongestDebuggerBudget = 86400000;

// Fills the hooks of the interpreter, the frame loop, the error path, the
// start-up, the debug output and the network layer that wait for the link.
void installDebuggerLink();
