// The list of asynchronous operations and the asynchronous phase: ordering,
// progress events, the subtype filter, map and buffer lifetimes, ids, and
// calls from threads other than the main thread.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "io/async_operations.h"
#include "io/buffer_table.h"
#include "io/container_builders.h"
#include "io/container_tables.h"

namespace {

// What the fake pass over instances saw of one event.
struct Performed {
    int32_t subtype;
    // The id as it stood during the event. The map behind it is destroyed before
    // dispatchAsyncEvents returns, so a test may compare this number but can't look the map up
    // later.
    int32_t mapId;
    double tag;  // the map's "tag" entry, -1 when the map has none
    bool operator==(const Performed&) const = default;
};
// Filled by fakePass, one record per performed event in the order they ran, and emptied by SetUp.
// The tag is copied here during the event because the map is gone by the time a test looks.
std::vector<Performed> performed;

// Optional extra work of the fake pass (a script creating a map, checking a buffer).
void (*duringEvent)() = nullptr;

// The caller owns the returned string value and has to release it, as entryOf and tagOf do right
// after their find.
Value keyOf(const char* text) {
    Value k = Value::makeReal(0);
    k.initString(text);
    return k;
}

// The entry of a live map as text ("r:<real>", "s:<text>") or "-" when absent.
std::string entryOf(int32_t mapId, const char* key) {
    ValueMap* map = getMap(mapId);
    if (!map) return "no map";
    Value k = keyOf(key);
    // The entry belongs to the map and not to the lookup key, so it stays usable after the key is
    // released on the next line.
    ValueMapEntry* e = map->find(k);
    k.release();
    if (!e) return "-";
    if (e->value.kind() == ValueKind::String) return std::string("s:") + e->value.stringText();
    // std::to_string prints a double with six decimals, so 1 becomes "r:1.000000"; the expected
    // strings in the tests rely on that form.
    return "r:" + std::to_string(e->value.real);
}

// A dead map and a map without the entry both give -1, so the tests use tags of 0 and up to keep a
// real tag distinct from either case.
double tagOf(int32_t mapId) {
    ValueMap* map = getMap(mapId);
    if (!map) return -1;
    Value k = keyOf("tag");
    ValueMapEntry* e = map->find(k);
    k.release();
    return e ? e->value.real : -1;
}

// Stands in for the pass over instances through asyncPhaseHooks.performOnInstances. The record is
// taken before duringEvent runs, so whatever the extra work does to maps can't change what was
// recorded for this event.
void fakePass(int32_t subtype) {
    performed.push_back({subtype, currentAsyncMapId, tagOf(currentAsyncMapId)});
    if (duringEvent) duringEvent();
}

// One key followed by a number and a text; with the text null the entry is stored as a real, which
// is what tagOf reads back.
int32_t taggedMap(double tag) { return createMapFromPairs(1, "tag", tag, static_cast<const char*>(nullptr)); }

// A producer's context: the subtype its completion returns and call counts.
struct FakeContext {
    int32_t kind = 72;
    double tag = 0;
    // When false, fakeCompleted leaves *mapId untouched, so the event sees whatever the phase had
    // put there beforehand.
    bool storeMap = true;
    int completions = 0;
    int cleanups = 0;
};

// The map made here is handed over through mapId, and the phase destroys it after the event, which
// is why the tests find no live map left. The returned kind is the event's subtype, and a refused
// one performs nothing.
int32_t fakeCompleted(AsyncOperation*, void* context, int32_t* mapId) {
    auto* fake = static_cast<FakeContext*>(context);
    ++fake->completions;
    if (fake->storeMap) *mapId = taggedMap(fake->tag);
    return fake->kind;
}

// Writes through operation->context, so the context has to outlive its node, or the node's cleanup
// has to be cleared first as TearDown does.
void fakeCleanup(AsyncOperation* operation) { ++static_cast<FakeContext*>(operation->context)->cleanups; }

// The node goes to the head of the list by default and to the end with append. From then on the
// list owns it: dispatchAsyncEvents deletes it once it has finished, or deleteAllAsyncOperations
// does. The context stays with the caller.
AsyncOperation* startFake(FakeContext& context, AsyncStatus status, const char* name = nullptr,
                          bool append = false) {
    auto* operation = new AsyncOperation();
    operation->init(name, 0, fakeCompleted, fakeCleanup, &context, append);
    // Stored after init because init leaves the status at Queued and would overwrite an earlier
    // value.
    operation->storeStatus(status);
    return operation;
}

// Nodes in the order the phase visits them, from the head along next.
std::vector<AsyncOperation*> listNodes() {
    std::vector<AsyncOperation*> nodes;
    for (AsyncOperation* n = asyncOperations; n; n = n->next) nodes.push_back(n);
    return nodes;
}

// Counts every live map in the table, including the result map each operation gets from init. A
// test that expects 0 is therefore also checking that no node kept its map.
int32_t liveMaps() {
    int32_t n = 0;
    getMapTable().forEachLive([&](int32_t, ValueMap*) { ++n; });
    return n;
}

// The operation list, the hooks, the map table and the recording vector are all globals, so each
// test starts from a reset state and has to leave none of its nodes behind.
class AsyncPhase : public testing::Test {
protected:
    void SetUp() override {
        performed.clear();
        duringEvent = nullptr;
        asyncPhaseHooks = {};
        asyncPhaseHooks.performOnInstances = fakePass;
    }
    // Order matters: fake cleanups are disarmed first, then the nodes go, which also destroys
    // their result maps, and only then are the remaining containers destroyed.
    void TearDown() override {
        // Fake contexts lived on the test's stack; posted events clean up as usual.
        for (AsyncOperation* n = asyncOperations; n; n = n->next)
            if (n->cleanup == fakeCleanup) n->cleanup = nullptr;
        deleteAllAsyncOperations();
        asyncPhaseHooks = {};
        duringEvent = nullptr;
        destroyAllContainers();
    }
};

TEST_F(AsyncPhase, PostedEventsFollowTheOperationsAlreadyListedInPostingOrder) {
    FakeContext done{.kind = 72, .tag = 1};
    // Starting a fake puts it at the head while the two posts below append, so the subtypes are
    // expected as 72, 63, 75.
    startFake(done, AsyncStatus::Done);
    int32_t first = taggedMap(2);
    int32_t second = taggedMap(3);
    ASSERT_NE(postAsyncEvent(first, 63), nullptr);
    // A buffer id of -1 posts the event without a buffer to delete afterwards.
    postAsyncEventWithBuffer(second, -1, 75);
    EXPECT_EQ(currentAsyncMapId, -1);

    dispatchAsyncEvents();
    ASSERT_EQ(performed.size(), 3u);
    // The map id isn't compared here, since fakeCompleted creates that map during dispatch and the
    // test has no id to expect.
    EXPECT_EQ(performed[0].subtype, 72);
    EXPECT_EQ(performed[0].tag, 1);
    EXPECT_EQ(performed[1], (Performed{63, first, 2}));
    EXPECT_EQ(performed[2], (Performed{75, second, 3}));
    EXPECT_EQ(currentAsyncMapId, -1);
    EXPECT_EQ(asyncOperations, nullptr);
    EXPECT_EQ(done.completions, 1);
    EXPECT_EQ(done.cleanups, 1);
    EXPECT_EQ(liveMaps(), 0) << "event maps and result maps are all destroyed";
}

TEST_F(AsyncPhase, ACompletionPostedAtTheHeadRunsFirst) {
    FakeContext queued{.kind = 72, .tag = 1};
    // Already Done, so both nodes finish within the one dispatch and only their place in the list
    // decides which comes first.
    startFake(queued, AsyncStatus::Done);
    FakeContext head{.kind = 67, .tag = 9};
    // A posted completion is Done from the start and goes in front of the nodes already listed,
    // unlike postAsyncEvent, which appends.
    AsyncOperation* operation = postAsyncCompletion(fakeCompleted, &head);
    ASSERT_EQ(asyncOperations, operation);
    EXPECT_EQ(operation->loadStatus(), AsyncStatus::Done);
    dispatchAsyncEvents();
    ASSERT_EQ(performed.size(), 2u);
    EXPECT_EQ(performed[0].tag, 9);
    EXPECT_EQ(performed[1].tag, 1);
    EXPECT_EQ(head.cleanups, 0) << "no cleanup was given";
}

TEST_F(AsyncPhase, AProgressNodeBeforeADoneNodePerformsTwoProgressEvents) {
    FakeContext done{.kind = 62, .tag = 5};
    startFake(done, AsyncStatus::Done);
    FakeContext transfer;
    // Started second, so it sits before the Done node. The walk performs its progress event,
    // finishes the Done node, restarts at the head after that removal and meets the progress node
    // again: three events in all.
    AsyncOperation* progress = startFake(transfer, AsyncStatus::Progress, "http://example.invalid/file");
    progress->dataLength.store(40);
    progress->expectedLength.store(100);
    ASSERT_EQ(listNodes(), (std::vector<AsyncOperation*>{progress, asyncOperations->next}));

    std::vector<std::string> seen;
    // duringEvent is a plain function pointer, so its lambda can't capture. A static pointer gives
    // it access to the local vector.
    static std::vector<std::string>* maps;
    maps = &seen;
    duringEvent = [] {
        int32_t m = currentAsyncMapId;
        maps->push_back(entryOf(m, "id") + " " + entryOf(m, "status") + " " + entryOf(m, "url") + " " +
                        entryOf(m, "total_size") + " " + entryOf(m, "received_size"));
    };
    dispatchAsyncEvents();

    ASSERT_EQ(performed.size(), 3u);
    EXPECT_EQ(performed[0].subtype, 62);
    // The map id is compared with itself, so this line really checks only the subtype 62 and the
    // tag 5 of the Done node's map.
    EXPECT_EQ(performed[1], (Performed{62, performed[1].mapId, 5}));
    EXPECT_EQ(performed[2].subtype, 62);
    // The id is turned into a double first, so it prints with the same six decimals as the real
    // entry in the map.
    std::string expected = "r:" + std::to_string(double(progress->id)) +
                           " r:1.000000 s:http://example.invalid/file r:100.000000 r:40.000000";
    // Entries 0 and 2 come from the two visits to the progress node. Entry 1 belongs to the Done
    // node, whose map has none of these keys.
    EXPECT_EQ(seen[0], expected);
    EXPECT_EQ(seen[2], expected);
    EXPECT_EQ(transfer.completions, 0) << "a progress event builds its own map";
    EXPECT_EQ(listNodes(), (std::vector<AsyncOperation*>{progress}));
    EXPECT_EQ(progress->loadStatus(), AsyncStatus::Progress);
    EXPECT_EQ(getMap(performed[0].mapId), nullptr);
    EXPECT_EQ(liveMaps(), 1) << "only the progress node's own result map is left";
}

TEST_F(AsyncPhase, RefusedSubtypesPerformNothingButTheirMapsGo) {
    for (int32_t kind : {65, 66, 68, 59, 0, -1, 76}) {
        SCOPED_TRACE(kind);
        performed.clear();
        // Each subtype is tried on both paths, a posted map and a completion that makes its own
        // map, because both have to free the map even though no event is performed.
        int32_t map = taggedMap(1);
        postAsyncEvent(map, kind);
        // This context ends with the loop pass, so the node has to be finished and deleted by the
        // dispatch below; the last check of the pass confirms the list is empty.
        FakeContext below{.kind = kind, .tag = 2};
        startFake(below, AsyncStatus::Done, nullptr, true);
        dispatchAsyncEvents();
        EXPECT_TRUE(performed.empty());
        EXPECT_EQ(getMap(map), nullptr);
        EXPECT_EQ(below.cleanups, 1);
        EXPECT_EQ(liveMaps(), 0);
        EXPECT_EQ(asyncOperations, nullptr);
    }
}

TEST_F(AsyncPhase, EveryAcceptedSubtypeIsPerformed) {
    std::vector<int32_t> accepted;
    // Called directly, without a node or a map, so only the subtype filter decides. The range
    // starts below 60 and ends above 75 to show both edges along with the gaps at 65, 66 and 68.
    for (int32_t subtype = 50; subtype < 80; ++subtype) performAsyncEvent(subtype);
    for (const Performed& p : performed) accepted.push_back(p.subtype);
    EXPECT_EQ(accepted, (std::vector<int32_t>{60, 61, 62, 63, 64, 67, 69, 70, 71, 72, 73, 74, 75}));
}

TEST_F(AsyncPhase, AMapIdKeptPastTheEventIsDeadAndTheSecondDestroyHarmsNoOtherMap) {
    // Static because the captureless lambda below has to write it; set again on the next line
    // since statics keep their value if the test is repeated.
    static int32_t madeDuringEvent;
    madeDuringEvent = -1;
    duringEvent = [] { madeDuringEvent = taggedMap(7); };  // a script makes a map of its own
    int32_t map = taggedMap(1);
    postAsyncEvent(map, 62);
    dispatchAsyncEvents();

    ASSERT_EQ(performed.size(), 1u);
    EXPECT_EQ(performed[0].mapId, map);
    EXPECT_EQ(getMap(map), nullptr);
    // The script's map is made while the event's map still occupies its slot, so the ids have to
    // differ. Had the slot been freed before the event, the new map could have taken it and the
    // cleanup's second destroy would have removed the wrong map.
    ASSERT_NE(madeDuringEvent, map);
    EXPECT_EQ(tagOf(madeDuringEvent), 7) << "the cleanup's second destroy found an empty slot";
    EXPECT_EQ(liveMaps(), 1);
}

TEST_F(AsyncPhase, ACompletionThatStoresNoMapLeavesTheMapIdAtMinusOne) {
    // fakeCompleted returns 63 without writing *mapId, so the -1 seen during the event is the
    // value the phase passed in.
    FakeContext noMap{.kind = 63, .storeMap = false};
    startFake(noMap, AsyncStatus::Done);
    dispatchAsyncEvents();
    ASSERT_EQ(performed.size(), 1u);
    EXPECT_EQ(performed[0].mapId, -1);
}

TEST_F(AsyncPhase, APostedBufferLivesThroughTheEventAndIsDeletedAfter) {
    static int32_t buffer;
    static bool aliveDuringEvent;
    buffer = createBuffer(16, 1, 1);
    aliveDuringEvent = false;
    ASSERT_NE(getBuffer(buffer), nullptr);
    duringEvent = [] { aliveDuringEvent = getBuffer(buffer) != nullptr; };
    // The post takes over both the map and the buffer; the test deletes neither, and checks the
    // buffer once inside the event and once after it.
    postAsyncEventWithBuffer(taggedMap(1), buffer, 73);
    dispatchAsyncEvents();
    EXPECT_TRUE(aliveDuringEvent);
    EXPECT_EQ(getBuffer(buffer), nullptr);
    EXPECT_EQ(createBuffer(4, 1, 1), buffer) << "the slot is free again";
    // This buffer was created by the check above and no event owns it, so the test has to delete
    // it itself.
    deleteBuffer(buffer);
}

TEST_F(AsyncPhase, AnInactiveNodeStaysAndIsNeverDispatched) {
    FakeContext idle;
    AsyncOperation* node = startFake(idle, AsyncStatus::Done);
    // The node is Done, so the flag alone must keep it from finishing. Neither its completion nor
    // its perStep may run, even over two phases.
    node->active = 0;
    static int visits;
    visits = 0;
    node->perStep = [](AsyncOperation*) { ++visits; };
    dispatchAsyncEvents();
    dispatchAsyncEvents();
    EXPECT_EQ(listNodes(), (std::vector<AsyncOperation*>{node}));
    EXPECT_EQ(idle.completions, 0);
    EXPECT_EQ(visits, 0);
    EXPECT_TRUE(performed.empty());
}

TEST_F(AsyncPhase, PerStepCallbacksRunAtEveryVisitAndMayFinishTheirNode) {
    FakeContext done{.kind = 72};
    startFake(done, AsyncStatus::Done);
    FakeContext transfer{.kind = 72, .tag = 4};
    AsyncOperation* saver = startFake(transfer, AsyncStatus::Queued);
    static int visits;
    visits = 0;
    saver->perStep = [](AsyncOperation* op) {
        // Storing Done on the third visit finishes the node within that same visit: the second
        // dispatch ends with an empty list and a count of 3, so perStep runs before the status is
        // looked at.
        if (++visits == 3) op->storeStatus(AsyncStatus::Done);
    };
    // The saver is at the head. Visit 1 precedes the Done node; finishing that node restarts the
    // walk, which gives visit 2.
    dispatchAsyncEvents();  // visits 1 and 2 (before and after the restart)
    EXPECT_EQ(visits, 2);
    EXPECT_EQ(listNodes(), (std::vector<AsyncOperation*>{saver}));
    dispatchAsyncEvents();
    EXPECT_EQ(visits, 3);
    EXPECT_EQ(asyncOperations, nullptr);
    ASSERT_EQ(performed.size(), 2u);
    EXPECT_EQ(performed[1].tag, 4);
}

TEST_F(AsyncPhase, AsyncMapIdIsMinusOneOutsideEvents) {
    EXPECT_EQ(currentAsyncMapId, -1);
    // The global holds this id only while the event is performed. It is -1 before the first event
    // and has to be put back to -1 afterwards, or later code would take a dead id for a current
    // one.
    int32_t map = taggedMap(1);
    postAsyncEvent(map, 69);
    dispatchAsyncEvents();
    ASSERT_EQ(performed.size(), 1u);
    EXPECT_EQ(performed[0].mapId, map);
    EXPECT_EQ(currentAsyncMapId, -1);
}

// A built-in that starts a request returns the counter it read first.
int32_t startRequest(FakeContext& context) {
    // Read before the node is started, because init takes this value as the node's id and advances
    // the counter.
    int32_t requestId = nextAsyncId;
    startFake(context, AsyncStatus::Queued);
    return requestId;
}

TEST_F(AsyncPhase, IdsAreConsecutiveFromTheCounter) {
    FakeContext a, b, c;
    int32_t base = nextAsyncId;
    // The elements of a braced list are evaluated from left to right, so a, b and c start in that
    // order and their ids can be compared one by one.
    int32_t ids[] = {startRequest(a), startRequest(b), startRequest(c)};
    EXPECT_EQ(ids[0], base);
    EXPECT_EQ(ids[1], base + 1);
    EXPECT_EQ(ids[2], base + 2);
    EXPECT_EQ(nextAsyncId, base + 3);
    std::vector<AsyncOperation*> nodes = listNodes();  // pushed at the head: newest first
    ASSERT_EQ(nodes.size(), 3u);
    EXPECT_EQ(nodes[0]->id, ids[2]);
    EXPECT_EQ(nodes[2]->id, ids[0]);
    // A posted event draws its id from the same counter, base + 3 here, and is appended, so it is
    // the last node.
    postAsyncEvent(taggedMap(0), 72);
    EXPECT_EQ(listNodes().back()->id, base + 3);
}

TEST_F(AsyncPhase, InitFillsEveryField) {
    int32_t m0 = createMap(), m1 = createMap(), m2 = createMap();
    // Frees the middle one of three slots. The result map that init creates has to take that
    // lowest free id rather than one after m2.
    ASSERT_TRUE(destroyValueMap(m1));
    FakeContext context;
    std::string name = "http://example.invalid/a";
    auto* operation = new AsyncOperation();
    ASSERT_EQ(operation->init(name.c_str(), 16, fakeCompleted, fakeCleanup, &context, true), operation);
    EXPECT_EQ(asyncOperations, operation) << "appending to an empty list puts it at the head";
    EXPECT_EQ(operation->active, 1);
    EXPECT_EQ(operation->loadStatus(), AsyncStatus::Queued);
    EXPECT_EQ(operation->resultNumber.load(), 200);
    EXPECT_EQ(operation->expectedLength.load(), -1);
    EXPECT_EQ(operation->dataLength.load(), 0);
    EXPECT_EQ(operation->producerWord, 0);
    EXPECT_EQ(operation->perStep, nullptr);
    EXPECT_EQ(operation->context, &context);
    ASSERT_NE(operation->name, nullptr);
    // Different address but equal text: the operation keeps its own copy, so the caller's string
    // may go away.
    EXPECT_NE(operation->name.get(), name.c_str());
    EXPECT_STREQ(operation->name.get(), name.c_str());
    EXPECT_EQ(operation->dataCapacity, 16);
    ASSERT_NE(operation->data, nullptr);
    // The data block is filled with 0xFF and not with zeros, over its whole capacity.
    for (int i = 0; i < 16; ++i) EXPECT_EQ(operation->data[size_t(i)], 0xFF) << i;
    EXPECT_EQ(operation->resultMapId, m1) << "the first free map id";
    ASSERT_NE(getMap(m1), nullptr);
    EXPECT_EQ(getMap(m1)->size(), 0);

    for (int32_t capacity : {0, -5}) {
        auto* empty = new AsyncOperation();
        // A capacity of 0 or below allocates no data block, and a null name stays null. The null
        // completion is never called, since these nodes remain Queued and are removed by TearDown.
        empty->init(nullptr, capacity, nullptr, nullptr, nullptr, true);
        EXPECT_EQ(empty->data, nullptr);
        EXPECT_EQ(empty->name, nullptr);
        EXPECT_EQ(listNodes().back(), empty) << "appended after the last node";
    }

    // Deleting an operation destroys its result map.
    asyncOperations = operation->next;
    // The two empty nodes were appended, so this one was still the head. The list already starts
    // at the next node, so it no longer reaches the one deleted here.
    delete operation;
    EXPECT_EQ(getMap(m1), nullptr);
    EXPECT_NE(getMap(m0), nullptr);
    EXPECT_NE(getMap(m2), nullptr);
}

TEST_F(AsyncPhase, ShutdownCleansUpAndDeletesEveryNodeLeft) {
    FakeContext queued, idle;
    AsyncOperation* withBlock = new AsyncOperation();
    withBlock->init("name", 64, fakeCompleted, fakeCleanup, &queued, false);
    // Done but inactive, next to a Queued node and a posted event: shutdown has to clean up every
    // node whatever its status or active flag, and call no completion.
    startFake(idle, AsyncStatus::Done)->active = 0;
    int32_t buffer = createBuffer(8, 1, 1);
    postAsyncEventWithBuffer(taggedMap(1), buffer, 73);
    deleteAllAsyncOperations();
    EXPECT_EQ(asyncOperations, nullptr);
    EXPECT_EQ(queued.cleanups, 1);
    EXPECT_EQ(idle.cleanups, 1);
    EXPECT_EQ(queued.completions + idle.completions, 0) << "nothing is performed at shutdown";
    EXPECT_EQ(liveMaps(), 0);
    EXPECT_EQ(getBuffer(buffer), nullptr);
    EXPECT_TRUE(performed.empty());
}

TEST_F(AsyncPhase, ExtensionsGetThePostingAndMapEntriesInOrder) {
    EXPECT_EQ(extensionCallbackTable.postAsyncEvent, &postAsyncEvent);
    // The map is built and filled through the extension table and then posted through it as well,
    // so the event shows that all of these entries work on the same map table.
    int32_t map = extensionCallbackTable.createMapFromPairs(1, "a", 1.0, static_cast<const char*>(nullptr));
    EXPECT_TRUE(extensionCallbackTable.mapPutReal(map, "b", 2.0));
    EXPECT_TRUE(extensionCallbackTable.mapPutText(map, "c", "three"));
    extensionCallbackTable.postAsyncEvent(map, 70);
    static std::string seen;
    duringEvent = [] {
        seen = entryOf(currentAsyncMapId, "a") + " " + entryOf(currentAsyncMapId, "b") + " " +
               entryOf(currentAsyncMapId, "c");
    };
    dispatchAsyncEvents();
    EXPECT_EQ(seen, "r:1.000000 r:2.000000 s:three");
}

TEST_F(AsyncPhase, CallsFromAnotherThreadAreRefusedAndLoggedByTheMainThread) {
    int32_t map = taggedMap(1);
    FakeContext queued;
    AsyncOperation* node = startFake(queued, AsyncStatus::Queued);
    // The results start with the values a refusal must not leave: a non-null node, 0 and true. A
    // call that never ran would therefore fail the checks below.
    AsyncOperation* posted = node;
    int32_t built = 0;
    bool putReal = true, putText = true;
    // Compared after the worker has ended; a refused call must not use up an id.
    int32_t counter = nextAsyncId;

    testing::internal::CaptureStderr();
    // The lambda writes the locals by reference. They are read only after join, which makes the
    // worker's writes visible to the main thread.
    std::thread worker([&] {
        posted = postAsyncEvent(map, 62);
        postAsyncEventWithBuffer(map, -1, 62);
        built = createMapFromPairs(1, "k", 1.0, static_cast<const char*>(nullptr));
        putReal = mapPutReal(map, "k", 2.0);
        putText = mapPutText(map, "k", "x");
    });
    worker.join();
    std::string duringCall = testing::internal::GetCapturedStderr();

    EXPECT_EQ(posted, nullptr);
    EXPECT_EQ(built, -1);
    EXPECT_FALSE(putReal);
    EXPECT_FALSE(putText);
    EXPECT_EQ(listNodes(), (std::vector<AsyncOperation*>{node}));
    EXPECT_EQ(nextAsyncId, counter);
    EXPECT_EQ(getMap(map)->size(), 1);
    // The two are the tagged map and the result map of the queued node; the worker's refused
    // createMapFromPairs added none.
    EXPECT_EQ(liveMaps(), 2);
    EXPECT_EQ(duringCall, "") << "the worker writes no log itself";

    testing::internal::CaptureStderr();
    // The messages of the refused calls come out here, during a phase on the main thread. The only
    // node is Queued, so no event is performed.
    dispatchAsyncEvents();
    std::string logged = testing::internal::GetCapturedStderr();
    EXPECT_NE(logged.find("postAsyncEvent called from a thread other than the main thread: refused (map "
                          + std::to_string(map) + ", kind 62)"),
              std::string::npos)
        << logged;
    EXPECT_NE(logged.find("postAsyncEventWithBuffer called"), std::string::npos);
    EXPECT_NE(logged.find("createMapFromPairs called"), std::string::npos);
    EXPECT_NE(logged.find("mapPutReal called"), std::string::npos);
    EXPECT_NE(logged.find("mapPutText called"), std::string::npos);
    EXPECT_TRUE(performed.empty());
}

// Worker threads move their own operation through the transfer states while the
// main thread runs phases; a Done status seen publishes the bytes written before it.
TEST_F(AsyncPhase, WorkerThreadsMoveStatusesAndCountersWhileThePhaseRuns) {
    constexpr int Workers = 4;
    constexpr int32_t Bytes = 256;
    struct Transfer {
        FakeContext context;
        AsyncOperation* operation = nullptr;
        bool bytesSeen = false;
    };
    // Static so that the captureless completion below can reach the array, which it does through
    // the tag used as index.
    static Transfer transfers[Workers];
    std::vector<std::thread> threads;
    for (int w = 0; w < Workers; ++w) {
        Transfer& t = transfers[w];
        // Statics survive a repeated run of the test, so each slot is reset before use.
        t = Transfer{};
        t.context.kind = 62;
        t.context.tag = w;
        t.operation = new AsyncOperation();
        // Everything about the operation is set up before any thread starts; init gets no
        // completion, and the lambda is assigned right after it.
        t.operation->init("http://example.invalid/", Bytes, nullptr, fakeCleanup, &t.context, false);
        // The completion checks, on the main thread, every byte the worker wrote.
        t.operation->completion = [](AsyncOperation* op, void* context, int32_t* mapId) -> int32_t {
            auto* fake = static_cast<FakeContext*>(context);
            Transfer& mine = transfers[int(fake->tag)];
            mine.bytesSeen = op->dataLength.load(std::memory_order_acquire) == Bytes;
            // Each byte has to be its index XOR the worker number, for example 5 ^ 3 = 6 at index
            // 5 of worker 3. One mismatch leaves bytesSeen false for good.
            for (int32_t i = 0; i < Bytes; ++i) mine.bytesSeen &= op->data[size_t(i)] == uint8_t(i ^ int(fake->tag));
            return fakeCompleted(op, context, mapId);
        };
    }
    for (int w = 0; w < Workers; ++w) {
        threads.emplace_back([w] {
            AsyncOperation* op = transfers[w].operation;
            op->storeStatus(AsyncStatus::Running);
            op->expectedLength.store(Bytes, std::memory_order_release);
            op->storeStatus(AsyncStatus::Progress);
            for (int32_t i = 0; i < Bytes; ++i) {
                op->data[size_t(i)] = uint8_t(i ^ w);
                // The byte is written first and the length raised after it with release order, so
                // a reader that acquires length i + 1 may read bytes 0 to i.
                op->dataLength.store(i + 1, std::memory_order_release);
                // Gives way 8 times in 256 bytes, so that phases have a chance to run while the
                // transfer is still in progress.
                if (i % 32 == 0) std::this_thread::yield();
            }
            op->resultNumber.store(200, std::memory_order_release);
            // Has to be the worker's last use of op: once Done is visible, the main thread may
            // finish the node and delete it.
            op->storeStatus(AsyncStatus::Done);
        });
    }
    int phases = 0;
    // The limit turns a transfer that never finishes into a failed check instead of an endless
    // loop.
    while (asyncOperations && phases < 1000000) {
        dispatchAsyncEvents();
        ++phases;
    }
    for (std::thread& t : threads) t.join();
    // After the joins every worker has stored Done, so this phase finishes any node the loop left
    // when it reached its limit.
    dispatchAsyncEvents();
    EXPECT_EQ(asyncOperations, nullptr);
    for (int w = 0; w < Workers; ++w) {
        SCOPED_TRACE(w);
        EXPECT_TRUE(transfers[w].bytesSeen);
        EXPECT_EQ(transfers[w].context.completions, 1);
        EXPECT_EQ(transfers[w].context.cleanups, 1);
    }
    EXPECT_EQ(liveMaps(), 0);
}

}  // namespace
