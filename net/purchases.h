#pragma once
// Purchases: the product and purchase records, the one-request-at-a-time
// store state machine, and the answers a store posts back.
//
// Built-ins turn each request into a request map handed to the store state
// machine; the store answers from any thread through the posting operations,
// which only append a map to the result queue under purchaseLock. Once per
// game step the asynchronous phase drains that queue (dispatchPurchaseResults),
// updates the records from each answer and performs asynchronous event 66 with
// the answer's map. Everything but the result queue is main-thread only, and
// both queues are private to this module.
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

class ValueMap;
struct Value;
struct json_object;

struct ProductRecord {
    std::optional<std::string> productId;
    std::optional<std::string> title;
    std::optional<std::string> description;
    std::optional<std::string> price;
    std::optional<std::string> productType;
    bool reported = false;  // the store has sent details for this product

    // Clears the map, then writes id, the texts that are set and reported.
    void writeToMap(int32_t mapId) const;
    // id, title, description, price (a real in shortest round-trip form),
    // type or else product_kind; absent keys or other kinds change nothing.
    void readFromMap(int32_t mapId);
};

struct PurchaseRecord {
    std::optional<std::string> orderId;
    std::optional<std::string> productId;
    std::optional<std::string> purchaseText;
    std::optional<std::string> purchaseToken;
    std::optional<std::string> payload;
    int32_t purchaseState = 0;
    int32_t purchaseNumber = 0;
    int32_t status = -2;  // 0: owned

    // Clears the map, then writes the texts (unset ones empty) and the numbers.
    void writeToMap(int32_t mapId) const;
};

// The records (main thread). Products are appended and never removed; a
// purchase id indexes purchases, whose removed entries leave empty slots.
extern std::vector<std::unique_ptr<ProductRecord>> products;
extern std::vector<std::unique_ptr<PurchaseRecord>> purchases;

// -2 not activated, -1 unavailable, 0 activating, 1 ready, 2 a purchase,
// consume or details request running, 3 a restore running.
extern int32_t storeState;
// The map of the purchase event being performed; it keeps its last value.
extern int32_t currentPurchaseMapId;
// Guards the result queue; held only while maps move in or out of it.
extern std::mutex purchaseLock;

// Request and answer kinds (the maps' type key).
enum class StoreRequest : int32_t { Activate = 0, Buy = 1, Consume = 2, Details = 3, Restore = 4 };
enum class StoreAnswer : int32_t { Status = 0, Product = 1, Purchase = 2, Consume = 3, RestoreFinished = 4 };

// The store's word for yes in a consume answer.
constexpr const char* StoreAffirmativeWord = "true";

// A new request map (not registered) of that kind, with a product id and,
// for a buy, the payload and purchase index.
ValueMap* makeStoreRequest(StoreRequest kind, const char* productId = nullptr, const char* payload = nullptr,
                           int32_t purchaseIndex = -1);
// Queues, processes or drops the request by the store state; takes the map.
void submitStoreRequest(ValueMap* request);
// Sets the state, calls the store operation of the request and destroys it.
void processStoreRequest(ValueMap* request);
// The requests waiting for the store (main thread).
size_t pendingStoreRequests();

// The first empty purchase slot, or a new one at the end, holding a new record.
int32_t newPurchaseSlot();
// A number argument: real, integer or boolean; its value as a real.
bool isNumber(const Value& v);
double numberOf(const Value& v);
// A JSON member's text: only a string member has one.
std::optional<std::string> jsonText(json_object* object, const char* member);
// A line on the error stream (from any thread).
void purchaseLog(const char* format, ...) __attribute__((format(printf, 1, 2)));

// The posting operations: any thread. A JSON text that does not parse is
// logged by kind and length only (never its contents) and posts nothing.
void postStoreStatus(int32_t status);
void postProductData(const char* jsonText);
void postPurchaseData(const char* jsonText);
void postConsumeResult(const char* jsonText);
void postRestoreFinished(int32_t result);
// Answers waiting for the next asynchronous phase.
size_t queuedStoreAnswers();

// First step of the asynchronous phase: every queued answer in order is
// registered, handled and performed as event 66, then destroyed.
void dispatchPurchaseResults();
// Updates the records and the state from a registered answer map.
void handleStoreResult(int32_t mapId);

// The product a script names by index (real) or id (text), and the purchase
// it names by id (real) or order id (text); -1 when none.
int32_t findProductIndex(const Value& product);
int32_t findPurchaseIndex(const Value& purchase);

// The pass that performs the purchase event on instances (world's pass over
// the instances with a handler; tests record the events instead).
struct PurchaseHooks {
    void (*performOnInstances)(int32_t subtype) = nullptr;
};
extern PurchaseHooks purchaseHooks;

// Hooks the phase and the purchase-map variable, and picks the store: the
// local test store when PLAYFORM_STORE_FILE names its file, else this
// platform's empty one.
void installPurchases();
// Empties the records and both queues and puts the state back to -2 (tests,
// a new game).
void resetPurchases();
// At shutdown: stops the local store, then frees the queued requests and
// answers with every record.
void shutdownPurchases();
