/*
 * Keeps the list of asynchronous operations and turns those that finish or report progress into
 * events for scripts, on the main thread. init links an operation at the head or the tail, and its
 * status then decides what the phase does: Progress raises an event and leaves the node, while
 * Done unlinks it, runs its completion, performs the event, then cleans up and deletes it. The map
 * that a completion hands over sits in currentAsyncMapId during the event and is destroyed
 * straight after. The posting functions create operations that are Done from the start, so the
 * phase delivers them without waiting for a worker.
 */
#include "io/async_operations.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include "base/allocation_count.h"
#include "base/main_thread.h"
#include "io/buffer_table.h"
#include "io/container_builders.h"
#include "io/container_tables.h"

AsyncOperation* asyncOperations = nullptr;
int32_t nextAsyncId = 0;
int32_t currentAsyncMapId = -1;
AsyncPhaseHooks asyncPhaseHooks;

const ExtensionCallbackTable extensionCallbackTable = {
    postAsyncEvent,
    createMapFromPairs,
    mapPutReal,
    mapPutText,
};

namespace {

constexpr int32_t FirstEventSubtype = 60;

// Leaves a line for the main thread about a call refused on another thread.
void refuseOffMainThread(const char* what, int32_t mapId, int32_t kind) {
    char line[160];
    std::snprintf(line, sizeof line, "%s called from a thread other than the main thread: refused (map %d, kind %d)",
                  what, int(mapId), int(kind));
    leaveLogLineForMainThread(line);
}

AsyncOperation* lastOperation() {
    AsyncOperation* node = asyncOperations;
    while (node && node->next) node = node->next;
    return node;
}

// Destroys the map left in currentAsyncMapId by a completion, if any.
void destroyEventMap() {
    if (currentAsyncMapId >= 0) destroyValueMap(currentAsyncMapId);
    currentAsyncMapId = -1;
}

// Runs the completion of a node and performs the event it asks for; the map goes after it.
void performNodeEvent(AsyncOperation* node, AsyncCompletion completion) {
    // Cleared first, so a completion that stores no map leaves nothing for destroyEventMap to
    // destroy.
    currentAsyncMapId = -1;
    if (completion) {
        int32_t subtype = completion(node, node->context, &currentAsyncMapId);
        if (subtype >= FirstEventSubtype) performAsyncEvent(subtype);
    }
    destroyEventMap();
}

// Posted events go after every node already in the list.
AsyncOperation* post(int32_t mapId, int32_t kind, int32_t bufferId, const char* what) {
    if (!isMainThread()) {
        refuseOffMainThread(what, mapId, kind);
        return nullptr;
    }
    // The record lives on the heap because the event runs after this call has returned;
    // postedEventCleanup frees it.
    PostedEvent* posted = new PostedEvent{mapId, kind, bufferId};
    AsyncOperation* operation = new AsyncOperation();
    operation->init(nullptr, 0, postedEventCompleted, postedEventCleanup, posted, true);
    // init leaves the status at Queued, so Done has to be stored after it; the other way round the
    // phase would keep passing the node over.
    operation->storeStatus(AsyncStatus::Done);
    return operation;
}

}  // namespace

void AsyncDataBlock::reset() {
    countedFree(bytes);
    bytes = nullptr;
}

bool AsyncDataBlock::allocate(size_t size) {
    reset();
    // A request for 0 bytes still asks for 1, so a null result means only that memory ran out.
    bytes = static_cast<uint8_t*>(countedMalloc(size > 0 ? size : 1));
    return bytes != nullptr;
}

bool AsyncDataBlock::resize(size_t size) {
    // The result goes into its own pointer first: on failure the old block is still held in bytes
    // and keeps its contents.
    void* grown = countedRealloc(bytes, size > 0 ? size : 1);
    if (!grown) return false;
    bytes = static_cast<uint8_t*>(grown);
    return true;
}

AsyncOperation::~AsyncOperation() {
    data.reset();
    name.reset();
    if (resultMapId != -1) destroyValueMap(resultMapId);
    resultMapId = -1;
}

AsyncOperation* AsyncOperation::init(const char* newName, int32_t capacity, AsyncCompletion newCompletion,
                                     AsyncCleanup newCleanup, void* newContext, bool append) {
    if (!isMainThread()) {
        refuseOffMainThread("AsyncOperation::init", -1, -1);
        return nullptr;
    }
    data.reset();
    dataCapacity = 0;
    if (capacity > 0) {
        // A failed allocation does not fail init: the operation is linked all the same, with
        // dataCapacity left at 0.
        if (data.allocate(size_t(capacity))) {
            std::memset(data.get(), 0xFF, size_t(capacity));
            dataCapacity = capacity;
        }
    }
    producerWord = 0;
    dataLength.store(0, std::memory_order_relaxed);
    expectedLength.store(-1, std::memory_order_relaxed);
    storeStatus(AsyncStatus::Queued);
    active = 1;
    AsyncOperation* last = append ? lastOperation() : nullptr;
    if (last) {
        next = nullptr;
        last->next = this;
    } else {
        next = asyncOperations;
        asyncOperations = this;
    }
    completion = newCompletion;
    cleanup = newCleanup;
    context = newContext;
    // A per-step callback has to be assigned after init, which clears it here.
    perStep = nullptr;
    name.reset();
    if (newName) {
        size_t length = std::strlen(newName);
        name.reset(new char[length + 1]);
        std::memcpy(name.get(), newName, length + 1);
    }
    id = nextAsyncId++;
    resultNumber.store(200, std::memory_order_relaxed);
    resultMapId = createValueMap();
    return this;
}

extern "C" AsyncOperation* postAsyncEvent(int32_t mapId, int32_t kind) {
    return post(mapId, kind, -1, "postAsyncEvent");
}

void postAsyncEventWithBuffer(int32_t mapId, int32_t bufferId, int32_t kind) {
    post(mapId, kind, bufferId, "postAsyncEventWithBuffer");
}

AsyncOperation* postAsyncCompletion(AsyncCompletion completion, void* context) {
    if (!isMainThread()) {
        refuseOffMainThread("postAsyncCompletion", -1, -1);
        return nullptr;
    }
    AsyncOperation* operation = new AsyncOperation();
    // No cleanup is given, so freeing the context is not done here. Linking at the head means that
    // of two completions posted in a row the later one is handled first.
    operation->init(nullptr, 0, completion, nullptr, context, false);
    operation->storeStatus(AsyncStatus::Done);
    return operation;
}

int32_t postedEventCompleted(AsyncOperation*, void* context, int32_t* mapId) {
    const PostedEvent* posted = static_cast<const PostedEvent*>(context);
    if (!posted) return 0;
    *mapId = posted->mapId;
    return posted->kind;
}

// Runs after the event, or at shutdown without one; in that second case the completion never
// handed the posted map to the phase, and it is destroyed here. Clearing the context makes a
// repeated call do nothing.
void postedEventCleanup(AsyncOperation* operation) {
    PostedEvent* posted = static_cast<PostedEvent*>(operation->context);
    if (!posted) return;
    // The phase has destroyed the map already; an empty slot is passed over.
    if (posted->mapId >= 0) destroyValueMap(posted->mapId);
    if (posted->bufferId >= 0) deleteBuffer(posted->bufferId);
    delete posted;
    operation->context = nullptr;
}

// Each entry is a key, a number and a text, with a null text where the number is the value. The
// arguments are variadic, so the casts matter: an int or a bare null would not be converted to the
// type the callee reads.
int32_t buildHttpProgressMap(AsyncOperation* operation, void*, int32_t* mapId) {
    *mapId = createMapFromPairs(5,                                                           //
                                "id", double(operation->id), static_cast<const char*>(nullptr),  //
                                "status", 1.0, static_cast<const char*>(nullptr),                //
                                "url", 0.0, operation->name ? operation->name.get() : "",        //
                                "total_size", double(operation->expectedLength.load(std::memory_order_acquire)),
                                static_cast<const char*>(nullptr),  //
                                "received_size", double(operation->dataLength.load(std::memory_order_acquire)),
                                static_cast<const char*>(nullptr));
    return int32_t(AsyncEventKind::Http);
}

void performAsyncEvent(int32_t subtype) {
    bool accepted = (subtype >= 60 && subtype <= 64) || subtype == 67 || (subtype >= 69 && subtype <= 75);
    if (!accepted) return;
    if (asyncPhaseHooks.performOnInstances) asyncPhaseHooks.performOnInstances(subtype);
}

void dispatchAsyncEvents() {
    printLeftLogLines();
    if (asyncPhaseHooks.dispatchPurchaseResults) asyncPhaseHooks.dispatchPurchaseResults();
    if (asyncPhaseHooks.platformMessageHook) asyncPhaseHooks.platformMessageHook();
    if (asyncPhaseHooks.runDeferredScriptCalls) asyncPhaseHooks.runDeferredScriptCalls();
    if (asyncPhaseHooks.reapHttpWorkers) asyncPhaseHooks.reapHttpWorkers();

    AsyncOperation* previous = nullptr;
    AsyncOperation* current = asyncOperations;
    while (current) {
        AsyncOperation* following = current->next;
        if (!current->active) {
            previous = current;
            current = following;
            continue;
        }
        // Runs before the status is loaded, so a status it stores is acted on in this same pass.
        if (current->perStep) current->perStep(current);
        AsyncStatus status = current->loadStatus();
        // The status is left as it is, so a node still in Progress at the next phase raises its
        // event again.
        if (status == AsyncStatus::Progress) {
            // Only the presence of a completion is tested: the progress map is the phase's own.
            performNodeEvent(current, current->completion ? buildHttpProgressMap : nullptr);
            previous = current;
            current = following;
            continue;
        }
        if (status == AsyncStatus::Done) {
            // Unlinked before its event runs, so scripts that start new operations work on a list
            // without the finished node.
            if (previous) {
                previous->next = following;
            } else {
                asyncOperations = following;
            }
            current->next = nullptr;
            performNodeEvent(current, current->completion);
            if (current->cleanup) current->cleanup(current);
            delete current;
            // Nodes before the finished one are visited again in this phase.
            previous = nullptr;
            current = asyncOperations;
            continue;
        }
        previous = current;
        current = following;
    }
}

void deleteAllAsyncOperations() {
    // No worker may write into an operation freed below.
    if (asyncPhaseHooks.stopWorkers) asyncPhaseHooks.stopWorkers();
    printLeftLogLines();
    // The head is moved on before cleanup, so the list does not hold the node being deleted.
    // Completions are not run, so no event reaches scripts here.
    while (AsyncOperation* node = asyncOperations) {
        asyncOperations = node->next;
        node->next = nullptr;
        if (node->cleanup) node->cleanup(node);
        delete node;
    }
    currentAsyncMapId = -1;
}
