#pragma once
// Asynchronous operations: work that finishes outside a script's flow (HTTP
// transfers, dialogs, group loads, gamepad changes, extension events) waits in
// one list until the asynchronous phase of the game step hands its result map
// to scripts as an asynchronous event.
//
// Threads: the list, its links and every event belong to the main thread. A
// worker thread touches only its own operation's status, data block and
// counters; those are atomics, written with release and read with acquire, so a
// status seen by the main thread publishes the bytes written before it.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>

// The state of an operation; the phase acts on Progress and Done only.
enum class AsyncStatus : int32_t {
    Queued = 1,
    ReadyToRead = 2,
    Progress = 3,
    Ending = 4,
    Running = 5,
    Uploading = 6,
    Done = 7,
    WaitingPost = 8,
    WaitingGet = 9,
    WaitingRequest = 10,
};

// The subtype of the asynchronous (other) event that a completion asks for.
enum class AsyncEventKind : int32_t {
    ImageLoad = 60,
    Unused61 = 61,
    Http = 62,
    Dialog = 63,
    Unused64 = 64,
    Unused65 = 65,
    Purchase = 66,
    PlatformRequest = 67,
    Network = 68,
    OnlineService = 69,
    Unused70 = 70,
    Unused71 = 71,
    GroupLoad = 72,
    AudioRecording = 73,
    AudioPlayQueue = 74,
    System = 75,
};

// The data block of an operation: malloc'd (and counted against the memory
// ceiling), so that growing it reallocates in place (large blocks are remapped
// rather than copied). It is filled only
// through allocate and resize, never from a block of new[].
class AsyncDataBlock {
public:
    AsyncDataBlock() = default;
    AsyncDataBlock(const AsyncDataBlock&) = delete;
    AsyncDataBlock& operator=(const AsyncDataBlock&) = delete;
    ~AsyncDataBlock() { reset(); }

    uint8_t* get() const { return bytes; }
    explicit operator bool() const { return bytes != nullptr; }
    uint8_t& operator[](size_t i) const { return bytes[i]; }
    bool operator==(std::nullptr_t) const { return bytes == nullptr; }
    void reset();
    // A new block of size bytes in place of the old (contents unset); false
    // (and no block) when out of memory.
    bool allocate(size_t size);
    // Grows or shrinks the block keeping its bytes; false (block unchanged)
    // when out of memory.
    bool resize(size_t size);

private:
    uint8_t* bytes = nullptr;
};

class AsyncOperation;
// Builds the result map, stores its id through mapId and returns the subtype to
// perform (below 60: none).
using AsyncCompletion = int32_t (*)(AsyncOperation* operation, void* context, int32_t* mapId);
using AsyncCleanup = void (*)(AsyncOperation* operation);
using AsyncPerStep = void (*)(AsyncOperation* operation);

class AsyncOperation {
public:
    AsyncOperation() = default;
    AsyncOperation(const AsyncOperation&) = delete;
    AsyncOperation& operator=(const AsyncOperation&) = delete;
    // Frees the data block and the name and destroys the result map.
    virtual ~AsyncOperation();

    // Sets every field (a data block of capacity bytes of 0xFF when capacity is
    // above 0, an id from nextAsyncId, a new empty result map) and links the
    // operation: after the last node when append is set and the list is not
    // empty, else at the head. Main thread only: elsewhere the call is refused,
    // a line is left for the main thread and the result is null (the caller
    // still owns the unlinked operation).
    AsyncOperation* init(const char* name, int32_t capacity, AsyncCompletion completion, AsyncCleanup cleanup,
                         void* context, bool append);

    AsyncStatus loadStatus() const { return AsyncStatus(status.load(std::memory_order_acquire)); }
    void storeStatus(AsyncStatus value) { status.store(int32_t(value), std::memory_order_release); }

    AsyncOperation* next = nullptr;
    uint8_t active = 0;
    std::atomic<int32_t> status{0};
    AsyncCompletion completion = nullptr;
    AsyncCleanup cleanup = nullptr;
    AsyncPerStep perStep = nullptr;
    void* context = nullptr;
    std::unique_ptr<char[]> name;
    int32_t id = -1;
    std::atomic<int32_t> resultNumber{0};
    int32_t resultMapId = -1;
    int32_t producerWord = 0;
    AsyncDataBlock data;
    int32_t dataCapacity = 0;
    std::atomic<int32_t> dataLength{0};
    std::atomic<int32_t> expectedLength{-1};
};

// What a posted event carries: its map, its subtype and a buffer deleted after
// the event (-1 for none).
struct PostedEvent {
    int32_t mapId;
    int32_t kind;
    int32_t bufferId;
};

// The list head (main thread only).
extern AsyncOperation* asyncOperations;
// Numbers every asynchronous request; a built-in that starts one returns the
// value it read before starting it. Never reset while the process runs.
extern int32_t nextAsyncId;
// The map of the asynchronous event being performed; -1 outside one.
extern int32_t currentAsyncMapId;

extern "C" {
// Queues a finished event with a registered map, after every node already in
// the list; the new operation. From another thread: refused (null), the list
// unchanged, a line left for the main thread. First entry of the table handed
// to extension libraries.
AsyncOperation* postAsyncEvent(int32_t mapId, int32_t kind);
}
// The same, deleting the buffer after the event.
void postAsyncEventWithBuffer(int32_t mapId, int32_t bufferId, int32_t kind);
// A finished operation with that completion and context, at the head; the new
// operation (null when refused off the main thread).
AsyncOperation* postAsyncCompletion(AsyncCompletion completion, void* context);
// The completion and cleanup of posted events.
int32_t postedEventCompleted(AsyncOperation* operation, void* context, int32_t* mapId);
void postedEventCleanup(AsyncOperation* operation);

// The progress map of an HTTP transfer (id, status 1, url, total_size,
// received_size); stores its id and returns 62.
int32_t buildHttpProgressMap(AsyncOperation* operation, void* context, int32_t* mapId);
// Performs the asynchronous event of that subtype on instances, for the
// subtypes the phase accepts (60-64, 67, 69-75); others do nothing.
void performAsyncEvent(int32_t subtype);
// The asynchronous phase of the game step.
void dispatchAsyncEvents();
// Shutdown, once producers have stopped: every node left is cleaned up and
// deleted, so no map, block or buffer outlives the game.
void deleteAllAsyncOperations();

// Steps of the phase that belong to higher subsystems; null steps are skipped.
struct AsyncPhaseHooks {
    void (*dispatchPurchaseResults)() = nullptr;
    void (*platformMessageHook)() = nullptr;
    void (*runDeferredScriptCalls)() = nullptr;
    void (*reapHttpWorkers)() = nullptr;
    // Stops every worker thread that writes into operations (shutdown).
    void (*stopWorkers)() = nullptr;
    // The pass over instances of an accepted subtype.
    void (*performOnInstances)(int32_t subtype) = nullptr;
};
extern AsyncPhaseHooks asyncPhaseHooks;

// The native entry points handed to an extension library, in this order.
struct ExtensionCallbackTable {
    AsyncOperation* (*postAsyncEvent)(int32_t mapId, int32_t kind);
    int32_t (*createMapFromPairs)(int32_t count, ...);
    bool (*mapPutReal)(int32_t mapId, const char* key, double value);
    bool (*mapPutText)(int32_t mapId, const char* key, const char* text);
};
extern const ExtensionCallbackTable extensionCallbackTable;
