// Purchases through the registry: the platform's empty store, and the local
// test store (tests/fixtures/store/store.json with keys made here by openssl)
// answering on its own thread: activation, queued requests, buys whose
// receipts are checked, consume, restore, declines, the records' map forms,
// and answers posted from several threads at once.
#include "net/purchase_builtins.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

#include "base/path_layer.h"
#include "io/async_operations.h"
#include "io/container_builders.h"
#include "io/container_tables.h"
#include "io/value_containers.h"
#include "net/local_store.h"
#include "net/purchases.h"
#include "net/store_backend.h"
#include "tests/host/builtin_call.h"
#include "tests/support/played_game.h"
#include "tests/support/run_process.h"
#include "tests/vm/error_capture.h"
#include "world/builtins/instance_variables.h"

using builtin_call::num;
using builtin_call::str;

namespace {

namespace fs = std::filesystem;

// What one purchase event carried: the map's entries as text and the store
// state while it ran.
struct Event {
    std::map<std::string, std::string> entries;
    int32_t state = 0;
    // Reading goes through find, so a lookup never adds an entry. A missing key gives "-", while a
    // key held with empty text gives "", and tests rely on the difference: json_object is expected
    // as "-" and the product_id of an answer without an id as "".
    std::string operator[](const std::string& key) const {
        auto it = entries.find(key);
        return it == entries.end() ? "-" : it->second;
    }
};
// Shared by recordEvent and the tests, because the hook receives nothing but a subtype. It
// outlives each fixture, so SetUp clears it. Pushing may move the elements, so a reference into it
// holds only until the next dispatch.
std::vector<Event> events;

// A null string reads as "". Other kinds are printed from their real field with %g, so whole
// numbers come out bare: -1 as "-1", 3199 as "3199". That form keeps six significant digits, so a
// longer number has to arrive as a string to be compared in full.
std::string entryText(const Value& v) {
    if (v.is(ValueKind::String)) return v.stringText() ? v.stringText() : "";
    if (v.is(ValueKind::Pointer)) return "pointer";
    char text[32];
    std::snprintf(text, sizeof text, "%g", v.real);
    return text;
}

// Takes the place of running the event on instances. The map's contents are copied here because
// the map is destroyed once the event is over, and storeState is copied because later answers
// change it.
void recordEvent(int32_t subtype) {
    EXPECT_EQ(subtype, 66);
    Event e;
    e.state = storeState;
    // A map id that names no map still records an event, with no entries, so the counts the tests
    // wait for stay right.
    if (ValueMap* map = getMap(currentPurchaseMapId)) {
        ValueMapIterator it;
        for (ValueMapEntry* entry = it.init(*map); entry; entry = it.next())
            e.entries[entryText(entry->key)] = entryText(entry->value);
    }
    events.push_back(e);
}

// A result that is not a real becomes NaN, which equals nothing, so an EXPECT_EQ on it fails
// instead of passing on a stray number. The number is read out before the value is released.
double real(const std::string& name, std::vector<Value> arguments = {}) {
    Value r = builtin_call::call(name, std::move(arguments));
    double d = r.is(ValueKind::Real) ? r.real : std::nan("");
    r.release();
    return d;
}

// Tells three cases apart: "no map" for a dead id, "-" for a missing key, otherwise the entry's
// text. The key string made for the search is released as soon as find returns, since the entry
// found belongs to the map.
std::string mapText(int32_t mapId, const char* key) {
    ValueMap* map = getMap(mapId);
    if (!map) return "no map";
    Value k = Value::makeReal(0);
    k.initString(key);
    ValueMapEntry* e = map->find(k);
    k.release();
    return e ? entryText(e->value) : "-";
}

int32_t mapOf(std::initializer_list<std::pair<const char*, const char*>> texts) {
    int32_t id = createMap();
    for (auto& [key, text] : texts) mapPutText(id, key, text);
    return id;
}

// Runs with no store backend, so answers come from the empty store or are posted by the test
// itself. Nothing reaches events until a test calls dispatchAsyncEvents.
class PurchasesTest : public testing::Test {
protected:
    void SetUp() override {
        echoWas = consoleEchoOff;
        consoleEchoOff = true;
        builtin_call::registerQuietly();
        installPurchases();
        // Set after installPurchases, so the recorder is what stays whatever that call installs.
        // LocalStoreTest installs a second time and sets it again for the same reason.
        purchaseHooks.performOnInstances = recordEvent;
        setStoreBackend(nullptr);
        resetPurchases();
        events.clear();
    }
    void TearDown() override {
        // The store answers on its own thread, so it is stopped before the records and containers
        // it feeds are cleared.
        stopLocalStore();
        resetPurchases();
        setStoreBackend(nullptr);
        // Tests leave their maps and lists behind. Clearing them here lets the next test count
        // live maps exactly and get map id 0 from its first createMap.
        destroyAllContainers();
        consoleEchoOff = echoWas;
    }
    bool echoWas = false;
    ErrorCapture errors;
};

TEST_F(PurchasesTest, WithoutAStoreActivationFailsAtOnceAndLaterRequestsAreDropped) {
    EXPECT_EQ(real("purchase_state"), -2);
    int32_t list = createList();
    builtin_call::run("purchase_activate", {num(list)});
    // The answer is already queued, but the state changes only when the dispatch below performs
    // it. Here that takes the state from -2, never activated, to -1, unavailable.
    EXPECT_EQ(queuedStoreAnswers(), 1u) << "the empty store answers during the call";
    dispatchAsyncEvents();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0]["type"], "0");
    EXPECT_EQ(events[0]["status"], "-1");
    EXPECT_EQ(real("purchase_state"), -1);
    EXPECT_EQ(real("purchase_store_state"), -1);

    // A store in state -1 accepts another activation, unlike one in state 1, which drops it. The
    // JSON also leaves a "coins" product in the table, and the calls below need it even though the
    // store never becomes ready.
    builtin_call::run("purchase_activate", {str(R"({"coins": {"title": "Coins"}})")});
    dispatchAsyncEvents();
    EXPECT_EQ(real("purchase_state"), -1) << "the second activation ran and failed again";
    events.clear();
    // The result is the index of the purchase slot, so 0 is the first slot and a success; the
    // failure value is -1.
    EXPECT_EQ(real("purchase_buy", {str("coins"), str("p")}), 0) << "a slot is taken even so";
    builtin_call::run("purchase_consume", {str("coins")});
    builtin_call::run("purchase_restore");
    int32_t map = createMap();
    // Copying the record works without a store. What is dropped is the request for details, so the
    // map shows the title the game supplied and "reported" as 0.
    EXPECT_EQ(real("purchase_product_to_map", {num(0), num(map)}), 1);
    EXPECT_EQ(pendingStoreRequests(), 0u);
    EXPECT_EQ(queuedStoreAnswers(), 0u);
    dispatchAsyncEvents();
    EXPECT_TRUE(events.empty());
    EXPECT_EQ(real("purchase_is_owned", {str("coins")}), 0);
    EXPECT_EQ(mapText(map, "title"), "Coins");
    EXPECT_EQ(mapText(map, "reported"), "0");
}

// Requests queued behind an activation that fails are taken as if made then:
// a details request is dropped, a second activation starts and fails in turn;
// none is left in the queue.
TEST_F(PurchasesTest, RequestsQueuedBehindAFailedActivationAreDroppedOrStarted) {
    builtin_call::run("purchase_activate", {str(R"({"coins": {"title": "Coins"}})")});
    const int32_t map = createMap();
    // Returns 1 at once with what the table holds, while the details request waits behind the
    // activation whose answer has not been performed yet.
    EXPECT_EQ(real("purchase_product_to_map", {num(0), num(map)}), 1);
    builtin_call::run("purchase_activate", {str("{}")});
    EXPECT_EQ(pendingStoreRequests(), 2u) << "the details request and the second activation wait";
    // One dispatch does several things in turn: it performs the first status, which sets -1, then
    // empties the request queue. The details request is dropped and the second activation starts.
    // Its answer is posted during this dispatch and stays queued for the next one, hence one
    // queued answer below.
    dispatchAsyncEvents();
    EXPECT_EQ(pendingStoreRequests(), 0u);
    EXPECT_EQ(queuedStoreAnswers(), 1u) << "the second activation answered";
    dispatchAsyncEvents();
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[1]["status"], "-1");
    EXPECT_EQ(storeState, -1);
    EXPECT_EQ(pendingStoreRequests(), 0u);
}

// A game that activates the store and asks for a product's details in the same
// step, played by the sanitizer build: it exits 0 with nothing leaked.
TEST(PurchaseGame, ActivationAndDetailsInOneStepExitCleanly) {
    // Arguments are pushed last to first: the map is created before the product index is pushed,
    // so the call reads as purchase_product_to_map(index, map). Both calls follow the activation
    // in one create event, with no step between them, so their requests have to queue.
    const std::string text = R"(general
    version 15
    name "purchases"
    room_order 0
end
code starter_create
    push.s "{\"coins\": {\"title\": \"Coins\"}, \"gems\": {\"title\": \"Gems\"}}"
    conv.s.v
    call.i purchase_activate(1)
    popz.v
    call.i data_structure_map_create(0)
    push.d 0
    conv.d.v
    call.i purchase_product_to_map(2)
    popz.v
    call.i data_structure_map_create(0)
    push.d 1
    conv.d.v
    call.i purchase_product_to_map(2)
    popz.v
    exit.i
end
object starter
    event 0 0 starter_create
end
room only
    instance 0 0 0 100001 - 1 1 0xFFFFFFFF 0
end
)";
    PlayedGameFolder folder("playform-purchase-game");
    std::string errors;
    // The captured error output is attached to each check, so a failure shows what the played game
    // printed. The text is searched as well as the exit code.
    EXPECT_EQ(folder.play(text, 3, errors), 0) << errors;
    EXPECT_EQ(errors.find("LeakSanitizer"), std::string::npos) << errors;
    EXPECT_EQ(errors.find("ERROR"), std::string::npos) << errors;
}

TEST_F(PurchasesTest, ProductsComeFromMapsWithTheirKindsAndFromJsonNestedObjectsOnly) {
    createMap();  // a list item below the truth threshold (map 0) is passed over
    // With no "type" key, "product_kind" supplies the type. The second map has both keys, and
    // there "type" wins: "durable" is kept and "ignored" is not.
    int32_t first = mapOf({{"id", "coins"}, {"title", "Coins"}, {"product_kind", "consumable"}});
    int32_t second = createMap();
    mapPutText(second, "id", "sword");
    // The sum is not exactly 0.3 as a double. The %g in entryText would shorten it to "0.3", so
    // the long text expected below also shows that the price is kept as a string.
    mapPutReal(second, "price", 0.1 + 0.2);
    mapPutText(second, "type", "durable");
    mapPutText(second, "product_kind", "ignored");
    mapPutReal(second, "title", 7);  // not a text: left unset
    int32_t list = createList();
    listAddReal(list, 0);
    listAddReal(list, first);
    listAddReal(list, 999);  // names no map: skipped
    listAddReal(list, second);
    builtin_call::run("purchase_activate", {num(list)});
    // Four list items give two products: map 0 and the dead id 999 are passed over, and the other
    // two keep their list order as indices 0 and 1.
    ASSERT_EQ(products.size(), 2u);
    int32_t out = createMap();
    EXPECT_EQ(real("purchase_product_to_map", {str("coins"), num(out)}), 1);
    EXPECT_EQ(mapText(out, "id"), "coins");
    EXPECT_EQ(mapText(out, "title"), "Coins");
    EXPECT_EQ(mapText(out, "type"), "consumable");
    EXPECT_EQ(mapText(out, "price"), "-");
    EXPECT_EQ(real("purchase_product_to_map", {num(1), num(out)}), 1);
    EXPECT_EQ(mapText(out, "price"), "0.30000000000000004") << "a real price in shortest round-trip form";
    EXPECT_EQ(mapText(out, "type"), "durable");
    EXPECT_EQ(mapText(out, "title"), "-") << "the map is cleared before writing";
    EXPECT_EQ(real("purchase_product_to_map", {num(2), num(out)}), 0);
    EXPECT_EQ(real("purchase_product_to_map", {str("Coins"), num(out)}), 0) << "ids match exactly";

    resetPurchases();
    // Each top-level key becomes a product id, whatever its value. Only a nested object supplies
    // details, so "b" and "c" are products with an id and no title.
    builtin_call::run("purchase_activate", {str(R"({"a": {"title": "A", "price": 2}, "b": 5, "c": "text"})")});
    ASSERT_EQ(products.size(), 3u);
    // Products are told apart by id here, so the test does not depend on the order in which the
    // decoded map is walked.
    for (const auto& p : products) {
        ASSERT_TRUE(p->productId);
        if (*p->productId == "a") {
            EXPECT_EQ(p->title.value_or("-"), "A");
            EXPECT_EQ(p->price.value_or("-"), "2");
        } else {
            EXPECT_FALSE(p->title) << *p->productId << ": a plain value is no details map";
        }
    }
    int32_t live = 0;
    getMapTable().forEachLive([&](int32_t, ValueMap*) { ++live; });
    // The four are those this test made: the unused map 0, first, second and out. A map left over
    // from decoding the JSON would raise the count.
    EXPECT_EQ(live, 4) << "the decoded map and its children are gone";
}

TEST_F(PurchasesTest, ListProductsAppendsIdsAndADeadListIsANonFatalError) {
    builtin_call::run("purchase_activate", {str(R"({"a": {}})")});
    int32_t list = createList();
    listAddText(list, "first");
    builtin_call::run("purchase_list_products", {num(list)});
    // The text already in the list keeps position 0 and the product id follows at 1, so the call
    // appends and does not clear. This differs from purchase_product_to_map, which clears its map
    // first.
    ASSERT_EQ(getList(list)->size(), 2);
    EXPECT_EQ(entryText(*getList(list)->itemAt(1)), "a");

    errorSeenFlag = 0;
    // Forty past the one list created, so the id names no list.
    builtin_call::run("purchase_list_products", {num(list + 40)});
    EXPECT_EQ(errorSeenFlag, 1);
    EXPECT_NE(ErrorCapture::lastReport().find("does not exist"), std::string::npos) << ErrorCapture::lastReport();
    EXPECT_TRUE(ErrorCapture::exitCodes().empty()) << "not fatal";
}

TEST_F(PurchasesTest, TheFiveUnsupportedRowsRaiseAFatalError) {
    const std::vector<std::pair<std::string, int>> rows = {{"purchase_unsupported_1", 0},
                                                           {"purchase_unsupported_2", 1},
                                                           {"purchase_unsupported_3", 1},
                                                           {"purchase_unsupported_4", 2},
                                                           {"purchase_unsupported_5", 0}};
    for (const auto& [name, count] : rows) {
        // Both resets are needed for each row: the exit codes pile up and are compared with a list
        // of exactly one, and an error state left by the row before would carry into this one.
        ErrorCapture::exitCodes().clear();
        resetRuntimeErrorState();
        int32_t index = builtin_call::indexOf(name);
        ASSERT_GE(index, 0) << name;
        EXPECT_EQ(builtinRegistry.entries[index].argumentCount, count) << name;
        std::vector<Value> arguments(size_t(count), num(0));
        builtin_call::run(name, arguments);
        EXPECT_EQ(ErrorCapture::exitCodes(), std::vector<int>{BuiltinErrorExitCode}) << name;
        EXPECT_NE(ErrorCapture::lastReport().find("not available on this platform"), std::string::npos);
    }
    // The family keeps the order its ids depend on.
    EXPECT_EQ(builtin_call::indexOf("purchase_state") - builtin_call::indexOf("purchase_activate"), 1);
    // The first and last functions of the family are 14 places apart, so a function added or
    // removed between them shows up here.
    EXPECT_EQ(builtin_call::indexOf("purchase_unsupported_5") - builtin_call::indexOf("purchase_activate"), 14);
}

// A store posting by hand: answers arrive in posting order and their maps
// carry what the handlers added; a bad text is dropped; the JSON value is gone
// before the event.
TEST_F(PurchasesTest, AnswersUpdateRecordsAndTheirMapsBeforeTheEvent) {
    // No request was made through the builtins, so the state is set by hand to 2, the value the
    // store has while a request runs.
    storeState = 2;
    postProductData(R"({"store_product_id": "coins", "title": "Coins", "price": "1.50"})");
    postProductData("{not json");
    postProductData(R"({"title": "no id"})");
    postConsumeResult(R"({"store_product_id": "coins", "purchase_token": "t", "consumed": "yes"})");
    postRestoreFinished(7);
    postStoreStatus(3);
    // Six posts leave five answers: the text that does not parse is dropped when posted. The JSON
    // without an id does parse, so it is queued and gets an event with index -1.
    EXPECT_EQ(queuedStoreAnswers(), 5u);
    dispatchAsyncEvents();
    ASSERT_EQ(events.size(), 5u);
    EXPECT_EQ(events[0]["type"], "1");
    EXPECT_EQ(events[0]["product_id"], "coins");
    EXPECT_EQ(events[0]["index"], "0");
    EXPECT_EQ(events[0]["json_object"], "-");
    EXPECT_EQ(events[1]["index"], "-1");
    EXPECT_EQ(events[1]["product_id"], "");
    // The word "yes" gives 0 here, while the consume test posts "true" and gets 1.
    EXPECT_EQ(events[2]["type"], "3");
    EXPECT_EQ(events[2]["consumed"], "0") << "only the affirmative word counts";
    EXPECT_EQ(events[3]["result"], "7");
    EXPECT_EQ(events[4]["status"], "3");
    EXPECT_EQ(storeState, -1) << "a status other than 0 leaves the store unavailable";
    // One product from two product answers: the one with an id added a record, the one without an
    // id added none.
    ASSERT_EQ(products.size(), 1u);
    EXPECT_TRUE(products[0]->reported);
    EXPECT_EQ(products[0]->price.value_or("-"), "1.50");
    int32_t live = 0;
    getMapTable().forEachLive([&](int32_t, ValueMap*) { ++live; });
    EXPECT_EQ(live, 0) << "every answer map is destroyed after its event";
    EXPECT_GE(currentPurchaseMapId, 0) << "the last map id stays";
    ASSERT_NE(instanceVariableHooks.purchaseMapId, nullptr);
    EXPECT_EQ(instanceVariableHooks.purchaseMapId(), currentPurchaseMapId) << "what purchase_map reads";
}

TEST_F(PurchasesTest, APurchaseAnswerWithoutAValidReceiptChangesNoRecord) {
    storeState = 2;
    int32_t slot = newPurchaseSlot();
    // The slot holds the same product as the answers below, so index 0 is a match and the event
    // reports it. The record still stays at -2, because the receipt does not verify.
    purchases[size_t(slot)]->productId = "coins";
    postPurchaseData(R"({"store_order_id": "o1", "store_product_id": "coins", "purchase_text": "{}",
                         "store_token": "t", "store_status": 0, "purchase_index": 0, "store_signature": "AAAA"})");
    postPurchaseData(R"({"store_order_id": "o2", "store_product_id": "coins", "store_status": 0,
                         "purchase_index": 55})");
    dispatchAsyncEvents();
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0]["verified"], "0");
    EXPECT_EQ(events[0]["index"], "0");
    EXPECT_EQ(events[1]["verified"], "0");
    EXPECT_EQ(events[1]["index"], "-1") << "an index outside the table names no purchase";
    // An index outside the table does not make the table grow to reach it: one slot was made and
    // one remains.
    ASSERT_EQ(purchases.size(), 1u);
    EXPECT_EQ(purchases[0]->status, -2);
    EXPECT_FALSE(purchases[0]->orderId);
    EXPECT_EQ(real("purchase_is_owned", {str("coins")}), 0);
}

// The local store with its keys and the game's bundle (options file and
// public key) in a fresh directory, the save area beside them.
class LocalStoreTest : public PurchasesTest {
protected:
    void SetUp() override {
        PurchasesTest::SetUp();
        // The process id and test name keep tests that run side by side from sharing keys or a
        // state file.
        root = fs::temp_directory_path() / ("playform_store_" + std::to_string(getpid()) + "_" +
                                            testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(root);
        fs::create_directories(root / "bundle");
        fs::create_directories(root / "store");
        std::string out;
        // Three commands joined by &&: the store's private key, its public half placed in the
        // bundle, and an unrelated key that one test uses to forge a signature. Each sends its
        // messages to standard output, so a failing step can be read in out.
        ASSERT_EQ(runProcess("openssl genpkey -algorithm ed25519 -out " + (root / "store/store_key.pem").string() +
                                 " 2>&1 && openssl pkey -in " + (root / "store/store_key.pem").string() +
                                 " -pubout -out " + (root / "bundle/store_public.pem").string() +
                                 " 2>&1 && openssl genpkey -algorithm ed25519 -out " +
                                 (root / "store/other_key.pem").string() + " 2>&1",
                             out),
                  0)
            << out;
        fs::copy_file(fs::path(PLAYFORM_SOURCE_DIR) / "tests/fixtures/store/store.json", root / "store/store.json");
        writeOptions("[purchases]\npublic_key_file=store_public.pem\n");
        ASSERT_TRUE(setDataFileDirectory((root / "bundle").string()));
        setenv("XDG_DATA_HOME", (root / "data").c_str(), 1);
        setSaveAreaGameName("store_game");
        // The environment and the bundle directory are in place before installPurchases runs
        // again. The call in the base SetUp was made without the store file variable.
        setenv(kStoreFileVariable, (root / "store/store.json").c_str(), 1);
        installPurchases();
        purchaseHooks.performOnInstances = recordEvent;
    }
    void TearDown() override {
        // The base class stops the store's thread first. Only then are the variables unset and the
        // directory removed, so the store is not writing its state file into a folder being
        // deleted.
        PurchasesTest::TearDown();
        unsetenv(kStoreFileVariable);
        unsetenv("XDG_DATA_HOME");
        setDataFileDirectory("");
        fs::remove_all(root);
    }

    // The temporary stream truncates the file and closes at the end of the statement, so the new
    // options are fully on disk before the next line runs.
    void writeOptions(const std::string& text) { std::ofstream(root / "bundle/options.ini") << text; }

    // Runs steps until count events have been performed (and no more arrive
    // within that step); the store answers on its own thread.
    void stepUntilEvents(size_t count) {
        // The count is the total of recorded events, not how many more to wait for, so callers
        // pass events.size() plus a number. The final check also fails when one dispatch performs
        // more than expected. A failed ASSERT leaves this helper only; the calling test goes on.
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(300);  // only a hang reaches it
        while (events.size() < count && std::chrono::steady_clock::now() < deadline) {
            dispatchAsyncEvents();
            if (events.size() < count) std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        ASSERT_EQ(events.size(), count);
    }

    void activate() {
        builtin_call::run("purchase_activate", {str("{}")});
        stepUntilEvents(events.size() + 4);  // three products, then the status
        ASSERT_EQ(storeState, 1);
    }

    // Buys and waits for the answer; the purchase id.
    int32_t buy(const char* product, const char* payload = "payload") {
        int32_t id = int32_t(real("purchase_buy", {str(product), str(payload)}));
        stepUntilEvents(events.size() + 1);
        return id;
    }

    std::string stateFile() { return (root / "data/playform/store_game/store/state.json").string(); }

    fs::path root;
};

TEST_F(LocalStoreTest, ActivationAddsTheStoresProductsInOrderThenReportsReady) {
    // Uses up map id 0, since an activation passes over a list item of 0 and the "sword" map must
    // not be that one.
    createMap();
    int32_t mine = mapOf({{"id", "sword"}, {"title", "Old title"}});
    int32_t list = createList();
    listAddReal(list, mine);
    builtin_call::run("purchase_activate", {num(list)});
    EXPECT_EQ(storeState, 0);
    stepUntilEvents(4);
    // The store reports coins, gems, sword. The game's own sword already has index 0, so coins and
    // gems are appended as 1 and 2, and the sword answer updates record 0 in place, replacing "Old
    // title" with "Sword".
    const char* ids[] = {"coins", "gems", "sword"};
    const char* indices[] = {"1", "2", "0"};
    for (int k = 0; k < 3; ++k) {
        EXPECT_EQ(events[size_t(k)]["type"], "1");
        EXPECT_EQ(events[size_t(k)]["product_id"], ids[k]);
        EXPECT_EQ(events[size_t(k)]["index"], indices[k]) << "the game's own product keeps its place";
        EXPECT_EQ(events[size_t(k)].state, 0) << "product answers do not end the activation";
    }
    EXPECT_EQ(events[3]["type"], "0");
    EXPECT_EQ(events[3]["status"], "0");
    EXPECT_EQ(storeState, 1);
    ASSERT_EQ(products.size(), 3u);
    EXPECT_EQ(products[0]->title.value_or("-"), "Sword");
    EXPECT_EQ(products[0]->price.value_or("-"), "4.5");
    EXPECT_TRUE(products[2]->reported);
    int32_t out = createMap();
    EXPECT_EQ(real("purchase_product_to_map", {str("coins"), num(out)}), 1);
    EXPECT_EQ(mapText(out, "reported"), "1");
    EXPECT_EQ(mapText(out, "description"), "A hundred coins");
    EXPECT_EQ(pendingStoreRequests(), 0u) << "a reported product asks for no details";
}

TEST_F(LocalStoreTest, AProductTheStoreHasNotReportedIsAskedForOnce) {
    builtin_call::run("purchase_activate", {str(R"({"extra": {"title": "Extra"}})")});
    stepUntilEvents(4);
    int32_t out = createMap();
    EXPECT_EQ(real("purchase_product_to_map", {str("extra"), num(out)}), 1);
    EXPECT_EQ(mapText(out, "reported"), "0");
    EXPECT_EQ(mapText(out, "title"), "Extra");
    // "extra" is not among the three products the activation reported, so copying its record also
    // starts a request, and the state goes from 1 to 2.
    EXPECT_EQ(storeState, 2) << "a details request runs";
    stepUntilEvents(5);
    EXPECT_EQ(events[4]["type"], "1");
    EXPECT_EQ(events[4]["product_id"], "extra");
    EXPECT_EQ(events[4]["index"], "0");
    EXPECT_EQ(storeState, 1);
    // The answer marks the product as reported even though it carries no title. That mark is what
    // keeps the later call from asking again.
    EXPECT_TRUE(products[0]->reported);
    EXPECT_FALSE(products[0]->title) << "the store's answer replaces the product's texts";
    EXPECT_EQ(real("purchase_product_to_map", {str("extra"), num(out)}), 1);
    EXPECT_EQ(storeState, 1) << "no second request";
}

TEST_F(LocalStoreTest, ASecondActivationWaitsForTheFirstAnswer) {
    builtin_call::run("purchase_activate", {str(R"({"coins": {}})")});
    builtin_call::run("purchase_activate", {str("{}")});
    EXPECT_EQ(pendingStoreRequests(), 1u);
    // Two activations of four events each: three products, then the status. The status at index 3
    // ends the first, and the state is already back at 0 when event 4 runs.
    stepUntilEvents(8);
    EXPECT_EQ(events[3]["type"], "0");
    EXPECT_EQ(events[4]["type"], "1") << "the queued activation starts after the first status";
    EXPECT_EQ(events[4].state, 0);
    EXPECT_EQ(events[7]["type"], "0");
    EXPECT_EQ(storeState, 1);
    // "coins" came from the game, and the first round added gems and sword. The second round finds
    // all three by id and adds none.
    EXPECT_EQ(products.size(), 3u) << "answers for known ids update their products";

    builtin_call::run("purchase_activate", {str("{}")});
    EXPECT_EQ(pendingStoreRequests(), 0u) << "an active store drops another activation";
    EXPECT_EQ(storeState, 1);
}

TEST_F(LocalStoreTest, ABuyOwnsTheProductOnceTheVerifiedAnswerArrives) {
    activate();
    int32_t id = int32_t(real("purchase_buy", {str("coins"), str("level 3")}));
    EXPECT_EQ(id, 0);
    EXPECT_EQ(storeState, 2);
    EXPECT_EQ(real("purchase_is_owned", {str("coins")}), 0) << "status -2 until the answer";
    int32_t out = createMap();
    EXPECT_EQ(real("purchase_record_to_map", {num(id), num(out)}), 1);
    EXPECT_EQ(mapText(out, "status"), "-2");
    // A purchase without an order id still has the key, with empty text. Product maps differ:
    // there an unset title is left out and reads as "-".
    EXPECT_EQ(mapText(out, "order_id"), "");
    stepUntilEvents(5);
    // The reference stays good because no dispatch runs between here and its last use; a new event
    // could move the vector's elements.
    const Event& answer = events[4];
    EXPECT_EQ(answer["type"], "2");
    EXPECT_EQ(answer["verified"], "1");
    EXPECT_EQ(answer["index"], "0");
    EXPECT_EQ(answer["purchase_state"], "0");
    EXPECT_EQ(storeState, 1);
    EXPECT_EQ(real("purchase_is_owned", {str("coins")}), 1);
    EXPECT_EQ(real("purchase_is_owned", {str("sword")}), 0);
    EXPECT_EQ(real("purchase_record_to_map", {num(id), num(out)}), 1);
    EXPECT_EQ(mapText(out, "status"), "0");
    EXPECT_EQ(mapText(out, "payload"), "level 3");
    EXPECT_EQ(mapText(out, "product_id"), "coins");
    EXPECT_EQ(mapText(out, "purchase_token").size(), 32u);
    const std::string order = mapText(out, "order_id");
    EXPECT_EQ(order, "local-1");
    EXPECT_NE(mapText(out, "purchase_text").find("\"store_order_id\":\"local-1\""), std::string::npos);
    int32_t byOrder = createMap();
    // A purchase can be named by its slot number or by its order id text; both lead to the same
    // record and so the same token.
    EXPECT_EQ(real("purchase_record_to_map", {str(order), num(byOrder)}), 1);
    EXPECT_EQ(mapText(byOrder, "purchase_token"), mapText(out, "purchase_token"));
    EXPECT_EQ(real("purchase_record_to_map", {str("nothing"), num(byOrder)}), 0);
    // An id not in the product table is refused before a request starts, so the state stays at 1
    // and there is no answer to wait for.
    EXPECT_EQ(real("purchase_buy", {str("unknown"), str("p")}), -1) << "the failure value";
    EXPECT_EQ(storeState, 1);
}

TEST_F(LocalStoreTest, ADeclinedProductAnswersWithAFailedStatusAndIsNotOwned) {
    activate();
    int32_t id = buy("gems");
    // Verified and owned are separate answers. The signature of a declined purchase checks out,
    // but its status is 1, and the ownership test passes for a status of 0.
    EXPECT_EQ(events.back()["verified"], "1");
    EXPECT_EQ(purchases[size_t(id)]->status, 1);
    EXPECT_EQ(real("purchase_is_owned", {str("gems")}), 0);
}

// Answers rebuilt from a real one the store kept: a changed receipt, a
// signature by another key and a bundle without the public key.
TEST_F(LocalStoreTest, TamperedOrUncheckableReceiptsLeaveEveryRecordAlone) {
    activate();
    buy("coins");
    std::string state = readAll(stateFile());
    ASSERT_NE(state.find("local-1"), std::string::npos);
    // The kept answer, as the store wrote it.
    std::string out;
    ASSERT_EQ(runProcessWithInput("python3 -c \"import json,sys; print(json.dumps(json.load(sys.stdin)['purchases'][0]))\"",
                                  state, (root / "state_in").string(), out),
              0);
    // Strips the newline that print adds. Should the output be nothing but newlines, npos + 1
    // wraps to 0 and the result is empty.
    std::string kept = out.substr(0, out.find_last_not_of('\n') + 1);

    // Runs one Python statement on the kept answer and points the result at slot 1; "pass" changes
    // nothing else. The index lies outside the signed text, so moving it does not break the
    // signature, as the last check shows. The script sits in double quotes for the shell, so the
    // statement uses single quotes.
    auto answerWith = [&](const std::string& python) {
        std::string changed;
        EXPECT_EQ(runProcessWithInput("python3 -c \"import json,sys; a=json.load(sys.stdin); " + python +
                                          "; a['purchase_index']=1; print(json.dumps(a))\"",
                                      kept, (root / "answer_in").string(), changed),
                  0);
        return changed;
    };
    // One byte of the receipt changed (its payload), the signature as it was.
    const std::string changedByte = answerWith("a['purchase_text']=a['purchase_text'].replace('payload','paYload')");
    // The same receipt signed by another key.
    ASSERT_EQ(runProcessWithInput("python3 -c \"import json,sys; sys.stdout.write(json.load(sys.stdin)['purchase_text'])\"",
                                  kept, (root / "r_in").string(), out),
              0);
    // The receipt has to reach openssl byte for byte. It comes from stdout.write, which adds no
    // newline, and is written in binary mode, so the wrong key is the one thing that can make this
    // signature fail.
    std::ofstream(root / "receipt", std::ios::binary) << out;
    std::string signature;
    // With -rawin openssl signs the message itself rather than a digest made beforehand. The raw
    // bytes are then turned into base64 so they can be put into the JSON answer.
    ASSERT_EQ(runProcess("openssl pkeyutl -sign -rawin -inkey " + (root / "store/other_key.pem").string() + " -in " +
                             (root / "receipt").string() + " | python3 -c \"import base64,sys; "
                                                           "print(base64.b64encode(sys.stdin.buffer.read()).decode())\"",
                         signature),
              0);
    signature.erase(signature.find_last_not_of('\n') + 1);
    const std::string otherKey = answerWith("a['store_signature']='" + signature + "'");

    // A second slot for the same product, still at status -2. Any record change made by a rejected
    // answer would show here, or in record 0, which holds the order the answers were copied from.
    int32_t slot = newPurchaseSlot();
    purchases[size_t(slot)]->productId = "coins";
    ASSERT_EQ(slot, 1);
    const std::string before = purchases[0]->purchaseToken.value_or("");
    storeState = 2;
    for (const std::string& text : {changedByte, otherKey}) {
        postPurchaseData(text.c_str());
        storeState = 2;
    }
    stepUntilEvents(events.size() + 2);
    // Drops the key's name from the options while the key file itself stays in the bundle. The
    // answer after this fails, and the one after the options are put back verifies, so the options
    // in force are those at the time of the answer.
    writeOptions("[purchases]\n");
    storeState = 2;
    postPurchaseData(answerWith("pass").c_str());
    stepUntilEvents(events.size() + 1);
    // The last three events are, in order, the changed receipt, the one signed by the other key
    // and the one with no key to check against. Each still reports index 1, though none of them
    // verified.
    for (size_t k = events.size() - 3; k < events.size(); ++k) {
        EXPECT_EQ(events[k]["verified"], "0") << k;
        EXPECT_EQ(events[k]["index"], "1") << k;
    }
    EXPECT_EQ(purchases[1]->status, -2);
    EXPECT_FALSE(purchases[1]->orderId);
    EXPECT_EQ(purchases[0]->purchaseToken.value_or(""), before);
    // Still the payload of the real purchase, not the "paYload" of the altered receipt.
    EXPECT_EQ(purchases[0]->payload.value_or(""), "payload");

    writeOptions("[purchases]\npublic_key_file=store_public.pem\n");
    storeState = 2;
    postPurchaseData(answerWith("pass").c_str());
    stepUntilEvents(events.size() + 1);
    EXPECT_EQ(events.back()["verified"], "1") << "the untouched answer verifies";
    EXPECT_EQ(events.back()["index"], "1") << "its index holds the same product";
    EXPECT_EQ(purchases[1]->status, 0);
}

TEST_F(LocalStoreTest, ConsumeRemovesOnlyTheMatchingPurchaseAndTheSlotIsReused) {
    activate();
    int32_t first = buy("coins");
    int32_t second = buy("sword");
    const std::string token = purchases[size_t(first)]->purchaseToken.value_or("");
    // Another token for the same product: kept.
    storeState = 2;
    // The answer says "true", so the event reports consumed as 1, yet the record stays: removal
    // needs the product and the token to match.
    postConsumeResult(R"({"store_product_id": "coins", "purchase_token": "another", "consumed": "true"})");
    stepUntilEvents(events.size() + 1);
    EXPECT_EQ(events.back()["consumed"], "1");
    ASSERT_TRUE(purchases[size_t(first)]);

    builtin_call::run("purchase_consume", {str("coins")});
    stepUntilEvents(events.size() + 1);
    EXPECT_EQ(events.back()["type"], "3");
    EXPECT_EQ(events.back()["product_id"], "coins");
    EXPECT_EQ(events.back()["consumed"], "1");
    // The slot is emptied, not erased, so the sword purchase keeps its index and ids the game
    // already holds stay valid. An empty slot must be tested before it is used.
    EXPECT_FALSE(purchases[size_t(first)]);
    EXPECT_TRUE(purchases[size_t(second)]);
    int32_t out = createMap();
    EXPECT_EQ(real("purchase_record_to_map", {num(first), num(out)}), 0);
    EXPECT_EQ(real("purchase_is_owned", {str("coins")}), 0);
    EXPECT_EQ(readAll(stateFile()).find(token), std::string::npos) << "the store forgot it too";

    builtin_call::run("purchase_consume", {str("coins")});
    stepUntilEvents(events.size() + 1);
    EXPECT_EQ(events.back()["consumed"], "0") << "nothing left to consume";
    EXPECT_EQ(buy("coins"), first) << "the empty slot is taken first";
}

TEST_F(LocalStoreTest, RestoreUpdatesPurchasesAndTheQueuedBuyStartsAfterIt) {
    activate();
    buy("coins");
    buy("coins");
    const size_t start = events.size();
    // The sword buy starts at once. The restore and the coins buy after it wait, which makes two
    // pending requests, though the waiting buy already has its slot, 3.
    EXPECT_EQ(real("purchase_buy", {str("sword"), str("s")}), 2);
    builtin_call::run("purchase_restore");
    EXPECT_EQ(real("purchase_buy", {str("coins"), str("c")}), 3);
    EXPECT_EQ(pendingStoreRequests(), 2u);
    // Six events: the sword answer, three restored purchases, the end of the restore, then the
    // queued coins buy. The restore brings back three purchases, not four, because that last buy
    // has not started yet.
    stepUntilEvents(start + 6);
    EXPECT_EQ(events[start]["type"], "2");
    EXPECT_EQ(events[start]["index"], "2");
    for (size_t k = 1; k <= 3; ++k) {
        EXPECT_EQ(events[start + k]["type"], "2");
        EXPECT_EQ(events[start + k]["verified"], "1");
        EXPECT_EQ(events[start + k].state, 3) << "purchase answers do not end the restore";
        EXPECT_EQ(events[start + k]["index"], std::to_string(k - 1)) << "matched by order id";
    }
    EXPECT_EQ(events[start + 4]["type"], "4");
    EXPECT_EQ(events[start + 5]["type"], "2");
    EXPECT_EQ(events[start + 5]["index"], "3");
    EXPECT_EQ(purchases.size(), 4u);
    EXPECT_EQ(storeState, 1);

    // A new run: the store's state file brings the purchases back.
    stopLocalStore();
    resetPurchases();
    events.clear();
    activate();
    builtin_call::run("purchase_restore");
    stepUntilEvents(events.size() + 5);
    EXPECT_EQ(events.back()["type"], "4");
    // Without an index or a known order id an answer lands on an owned purchase
    // of its product: the three coins share one record.
    ASSERT_EQ(purchases.size(), 2u);
    for (const auto& p : purchases) EXPECT_EQ(p->status, 0);
    EXPECT_EQ(purchases[0]->orderId.value_or(""), "local-4");
    EXPECT_EQ(purchases[1]->orderId.value_or(""), "local-3");
    EXPECT_EQ(real("purchase_is_owned", {str("sword")}), 1);
    EXPECT_EQ(real("purchase_is_owned", {str("coins")}), 1);
}

// The store's state file read by Python, and every kept signature checked by openssl.
TEST_F(LocalStoreTest, KeptReceiptsAndSignaturesCheckOutIndependently) {
    activate();
    buy("coins");
    buy("sword");
    buy("gems");
    std::string out;
    ASSERT_EQ(runProcess("python3 " + std::string(PLAYFORM_SOURCE_DIR) + "/tests/net/store_receipts.py " +
                             stateFile() + " " + (root / "bundle/store_public.pem").string(),
                         out),
              0)
        << out;
    // The declined gems purchase uses up order number 3 but is not kept, so two receipts remain
    // and the next order is 4.
    EXPECT_EQ(out,
              "local-1 coins 64 verified\n"
              "local-2 sword 64 verified\n"
              "receipts 2 next_order 4\n");
}

TEST_F(LocalStoreTest, AFailingActivationLeavesTheStoreUnavailable) {
    std::string text = readAll((root / "store/store.json").string());
    // The 24 is the length of the text searched for, quotes included. If the fixture file no
    // longer contained it, find would return npos and replace would throw, so the test cannot go
    // on with an unchanged file.
    text.replace(text.find("\"fail_activation\": false"), 24, "\"fail_activation\": true");
    std::ofstream(root / "store/store.json") << text;
    builtin_call::run("purchase_activate", {str("{}")});
    // A failing activation sends its status alone, with no product answers before it.
    stepUntilEvents(1);
    EXPECT_EQ(events[0]["status"], "-1");
    EXPECT_EQ(storeState, -1);
}

// Four threads post at once while the main thread runs steps: every answer
// is performed once, each thread's in its posting order.
TEST_F(PurchasesTest, AnswersPostedFromFourThreadsArriveOnceInOrder) {
    // Each answer carries thread * 1000 + k. With k below 200 the two parts never overlap: 3150 is
    // thread 3, answer 150.
    constexpr int kThreads = 4, kEach = 200;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([t] {
            for (int k = 0; k < kEach; ++k) {
                // Odd and even answers are of two kinds, so the order check also covers answers of
                // different kinds posted by one thread.
                if (k % 2) {
                    postRestoreFinished(t * 1000 + k);
                } else {
                    std::string text = R"({"store_product_id": ")" + std::to_string(t * 1000 + k) +
                                       R"(", "consumed": "false"})";
                    postConsumeResult(text.c_str());
                }
            }
        });
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(300);  // only a hang reaches it
    while (events.size() < size_t(kThreads * kEach) && std::chrono::steady_clock::now() < deadline) {
        dispatchAsyncEvents();
        std::this_thread::yield();
    }
    // Joined before the first ASSERT, which may leave the test early: destroying a thread that is
    // still joinable ends the whole process. The dispatch after it picks up anything left over, so
    // a surplus answer would show in the count.
    for (std::thread& t : threads) t.join();
    dispatchAsyncEvents();
    ASSERT_EQ(events.size(), size_t(kThreads * kEach));
    std::vector<int> last(kThreads, -1);
    for (const Event& e : events) {
        // Type 4 marks the end of a restore and carries the code in "result"; the consume answers
        // carry it as the product id.
        int code = std::stoi(e["type"] == "4" ? e["result"] : e["product_id"]);
        int t = code / 1000, k = code % 1000;
        ASSERT_LT(t, kThreads);
        // Starting from -1, each thread's k must be exactly one more than its last. A lost,
        // repeated or swapped answer breaks the chain at that point.
        EXPECT_EQ(k, last[size_t(t)] + 1) << "thread " << t;
        last[size_t(t)] = k;
    }
}

}  // namespace
