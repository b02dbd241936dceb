/*
 * Runs purchases against a store that works on one request at a time. submitStoreRequest runs,
 * queues or drops a request map by storeState, and processStoreRequest frees it, sets the busy
 * state and calls the store. Replies come back through the posting functions, which append answer
 * maps to resultQueue under purchaseLock. dispatchPurchaseResults takes that queue on the main
 * thread, gives the maps ids, lets handleStoreResult update the records and storeState, then
 * performs the event. A purchase answer changes a record after its receipt verifies, and the
 * answer that ends a request starts the next one waiting.
 */
#include "net/purchases.h"

#include <json-c/json.h>

#include <charconv>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "base/main_thread.h"
#include "io/async_operations.h"
#include "io/container_tables.h"
#include "io/value_containers.h"
#include "net/local_store.h"
#include "net/receipt_check.h"
#include "net/store_backend.h"
#include "vm/value.h"
#include "world/builtins/instance_variables.h"
#include "world/loop/event_dispatch.h"

std::vector<std::unique_ptr<ProductRecord>> products;
std::vector<std::unique_ptr<PurchaseRecord>> purchases;
int32_t storeState = -2;
int32_t currentPurchaseMapId = -1;
std::mutex purchaseLock;
PurchaseHooks purchaseHooks;

bool isNumber(const Value& v) {
    return v.is(ValueKind::Real) || v.is(ValueKind::Int32) || v.is(ValueKind::Int64) || v.is(ValueKind::Bool);
}

// Call it after isNumber said yes: a kind not tested here is read as a 64-bit integer. Booleans
// keep their value in the real field.
double numberOf(const Value& v) {
    if (v.is(ValueKind::Real) || v.is(ValueKind::Bool)) return v.real;
    if (v.is(ValueKind::Int32)) return v.i32;
    return double(v.i64);
}

// The string is built from the stored length, so a zero byte inside does not cut it. An absent
// member or a number gives an empty optional, which differs from a present but empty text.
std::optional<std::string> jsonText(json_object* object, const char* member) {
    json_object* m = nullptr;
    if (!json_object_object_get_ex(object, member, &m) || !json_object_is_type(m, json_type_string)) return {};
    return std::string(json_object_get_string(m), size_t(json_object_get_string_len(m)));
}

namespace {

constexpr int32_t PurchaseEventSubtype = int32_t(AsyncEventKind::Purchase);
constexpr const char* JsonMember = "json_object";

// Requests waiting for the store (main thread) and answers waiting for the
// phase (under purchaseLock); neither is a script-visible container.
std::deque<ValueMap*> pendingRequests;
std::deque<ValueMap*> resultQueue;

// Holds a text Value for one map operation and releases it on scope exit. Copying is deleted
// because two copies would release the same text twice.
class TextKey {
public:
    explicit TextKey(const char* text) : value(Value::makeReal(0)) { value.initString(text); }
    ~TextKey() { value.release(); }
    TextKey(const TextKey&) = delete;
    TextKey& operator=(const TextKey&) = delete;
    Value value;
};

const Value* entryOf(const ValueMap& map, const char* key) {
    TextKey k(key);
    ValueMapEntry* e = map.find(k.value);
    return e ? &e->value : nullptr;
}

int32_t intEntry(const ValueMap& map, const char* key, int32_t fallback) {
    const Value* v = entryOf(map, key);
    return v && isNumber(*v) ? int32_t(numberOf(*v)) : fallback;
}

// The text still belongs to the map's entry, so callers copy it before they change or delete the
// map.
const char* textEntry(const ValueMap& map, const char* key) {
    const Value* v = entryOf(map, key);
    return v && v->is(ValueKind::String) ? v->stringText() : nullptr;
}

void putReal(ValueMap& map, const char* key, double number) {
    TextKey k(key);
    Value v = Value::makeReal(number);
    map.set(k.value, v);
}

void putText(ValueMap& map, const char* key, const char* text) {
    TextKey k(key);
    Value v = Value::makeReal(0);
    v.initString(text ? text : "");
    map.set(k.value, v);
    v.release();
}

// A map to write a record into: a dead id raises the data-structure error.
ValueMap* targetMap(int32_t mapId, const char* what) {
    ValueMap* map = getMap(mapId);
    if (!map) raiseContainerError("%s: data structure with index %d does not exist", what, int(mapId));
    return map;
}

std::string shortestText(double number) {
    char text[32];
    auto end = std::to_chars(text, text + sizeof text, number).ptr;
    return std::string(text, end);
}

// On false *out is untouched, so the caller's default stands, such as the status -2 of a new
// PurchaseRecord. A double member is accepted and truncated, 1.9 to 1.
bool jsonInt(json_object* object, const char* member, int32_t* out) {
    json_object* m = nullptr;
    if (!json_object_object_get_ex(object, member, &m)) return false;
    if (!json_object_is_type(m, json_type_int) && !json_object_is_type(m, json_type_double)) return false;
    *out = json_object_get_int(m);
    return true;
}

// A new answer map of that kind; it is registered only when handled.
ValueMap* newAnswer(StoreAnswer kind) {
    ValueMap* map = new ValueMap(8);
    map->addTextKeyed("type", double(int32_t(kind)), nullptr);
    return map;
}

void appendAnswer(ValueMap* map) {
    std::lock_guard<std::mutex> lock(purchaseLock);
    resultQueue.push_back(map);
}

const char* answerName(StoreAnswer kind) {
    switch (kind) {
        case StoreAnswer::Product: return "product";
        case StoreAnswer::Purchase: return "purchase";
        case StoreAnswer::Consume: return "consume";
        default: return "store";
    }
}

// Parses an answer's JSON; the map holds the parsed value until it is handled.
void postJsonAnswer(StoreAnswer kind, const char* jsonText) {
    size_t length = jsonText ? std::strlen(jsonText) : 0;
    json_tokener* tokener = json_tokener_new();
    json_object* parsed = tokener && jsonText ? json_tokener_parse_ex(tokener, jsonText, int(length)) : nullptr;
    // Success alone is not enough: the tokener stops after the first complete value, so {}x parses
    // with its end at 2 while the length is 3. Both results must be read before the tokener is
    // freed; the parsed value outlives it.
    bool complete = tokener && json_tokener_get_error(tokener) == json_tokener_success &&
                    size_t(json_tokener_get_parse_end(tokener)) == length;
    if (tokener) json_tokener_free(tokener);
    if (!parsed || !complete || !json_object_is_type(parsed, json_type_object)) {
        // The text may hold tokens and receipts: only its kind and length are logged.
        purchaseLog("A %s answer from the store is not a JSON object (%zu bytes); it is dropped", answerName(kind),
                length);
        if (parsed) json_object_put(parsed);
        return;
    }
    ValueMap* map = newAnswer(kind);
    {
        // The key's text is shared with the map: released before the map leaves this thread.
        TextKey k(JsonMember);
        map->add(k.value, Value::makePointer(parsed));
    }
    appendAnswer(map);
}

// Moves the JSON value out of the map: the entry is removed as the pointer is returned, so a
// second call gives null and nothing is freed twice. The caller must release it with
// json_object_put.
json_object* takeJson(ValueMap& map) {
    const Value* v = entryOf(map, JsonMember);
    json_object* json = v && v->is(ValueKind::Pointer) ? static_cast<json_object*>(v->ptr) : nullptr;
    TextKey k(JsonMember);
    map.remove(k.value);
    return json;
}

// Destroys an answer map that was never registered, with its JSON value.
void discardAnswer(ValueMap* map) {
    if (json_object* json = takeJson(*map)) json_object_put(json);
    delete map;
}

// Two unset texts do not match, unlike in a plain comparison of optionals. Otherwise an answer
// without an order id would match the first purchase that has none either.
bool sameText(const std::optional<std::string>& a, const std::optional<std::string>& b) { return a && b && *a == *b; }

}  // namespace

// Fills a gap before growing, so other purchases keep their ids: with slots 0 and 2 filled and 1
// empty, the new id is 1. An id can therefore be reused.
int32_t newPurchaseSlot() {
    for (size_t k = 0; k < purchases.size(); ++k) {
        if (!purchases[k]) {
            purchases[k] = std::make_unique<PurchaseRecord>();
            return int32_t(k);
        }
    }
    purchases.push_back(std::make_unique<PurchaseRecord>());
    return int32_t(purchases.size() - 1);
}

namespace {

bool livePurchase(int32_t index) {
    return index >= 0 && size_t(index) < purchases.size() && purchases[size_t(index)] != nullptr;
}

// Called when an answer has ended the running request. The state goes to ready first and stays so
// if nothing waits; otherwise processStoreRequest sets it again. That call frees the request, so
// its type is logged before.
void nextRequestStep() {
    storeState = 1;
    if (pendingRequests.empty()) return;
    ValueMap* request = pendingRequests.front();
    pendingRequests.pop_front();
    purchaseLog("Store: starting the queued request of type %d", int(intEntry(*request, "type", -1)));
    processStoreRequest(request);
}

// An answer without a product id changes no record and reports index -1. Otherwise the record with
// that id is replaced as a whole, so a text the answer leaves out becomes unset even if it was set
// before.
void handleProductData(ValueMap& map) {
    json_object* json = takeJson(map);
    ProductRecord record;
    if (json) {
        record.productId = jsonText(json, "store_product_id");
        record.title = jsonText(json, "title");
        record.description = jsonText(json, "description");
        record.price = jsonText(json, "price");
        record.productType = jsonText(json, "type");
        json_object_put(json);
    }
    int32_t index = -1;
    if (record.productId) {
        for (size_t k = 0; k < products.size(); ++k)
            if (sameText(products[k]->productId, record.productId)) {
                index = int32_t(k);
                break;
            }
        if (index < 0) {
            products.push_back(std::make_unique<ProductRecord>());
            index = int32_t(products.size() - 1);
        }
        record.reported = true;
        *products[size_t(index)] = record;
    }
    putText(map, "product_id", record.productId ? record.productId->c_str() : "");
    putReal(map, "index", index);
    // The state must stay 0 until the status answer arrives; stepping on here would start a queued
    // request during activation.
    if (storeState == 0) return;  // activation sends one such answer per product
    nextRequestStep();
}

// The purchase an answer belongs to: its own index when that holds the same
// product, else the purchase with its order id, else an owned purchase of the
// product, else a new slot. -1 when the answer names neither.
int32_t purchaseTarget(const PurchaseRecord& record, int32_t target) {
    bool valid = livePurchase(target);
    if (!record.productId) return valid ? target : -1;
    // The product has to match too, because the slot may have been emptied and reused since the
    // request was made. If it does not, the searches below decide.
    if (valid && sameText(purchases[size_t(target)]->productId, record.productId)) return target;
    // Several purchases can share a product, so the order id is tried first. A repeated answer for
    // a known order updates its slot.
    for (size_t k = 0; k < purchases.size(); ++k)
        if (purchases[k] && sameText(purchases[k]->orderId, record.orderId)) return int32_t(k);
    for (size_t k = 0; k < purchases.size(); ++k)
        if (purchases[k] && purchases[k]->status == 0 && sameText(purchases[k]->productId, record.productId))
            return int32_t(k);
    return newPurchaseSlot();
}

// The answer is read into a fresh record, and purchases is touched only if the receipt verifies.
// After a failed check the event still gets the index of the purchase the answer points to, with
// verified 0, while that record keeps its contents.
void handlePurchaseData(ValueMap& map) {
    json_object* json = takeJson(map);
    PurchaseRecord record;
    int32_t target = -1;
    bool verified = false;
    if (json) {
        record.orderId = jsonText(json, "store_order_id");
        record.productId = jsonText(json, "store_product_id");
        record.purchaseText = jsonText(json, "purchase_text");
        record.purchaseToken = jsonText(json, "store_token");
        record.payload = jsonText(json, "store_payload");
        jsonInt(json, "purchase_state", &record.purchaseState);
        jsonInt(json, "store_number", &record.purchaseNumber);
        jsonInt(json, "store_status", &record.status);
        jsonInt(json, "purchase_index", &target);
        std::optional<std::string> signature = jsonText(json, "store_signature");
        // A missing signature goes in as an empty string and comes back as NoSignature. The record
        // must be filled by now, since the receipt is compared with its ids, token and status.
        ReceiptCheck check = checkStoreReceipt(record, signature ? *signature : std::string());
        verified = check == ReceiptCheck::Verified;
        if (!verified)
            purchaseLog("Store: the receipt of a purchase answer for product %s %s; no purchase was changed",
                    record.productId ? record.productId->c_str() : "(none)", receiptCheckText(check));
        json_object_put(json);
    }
    int32_t index = -1;
    if (verified) {
        index = purchaseTarget(record, target);
        if (index >= 0) *purchases[size_t(index)] = record;
    } else if (livePurchase(target)) {
        index = target;
    }
    putReal(map, "index", index);
    putReal(map, "purchase_state", record.purchaseState);
    putReal(map, "verified", verified ? 1 : 0);
    if (storeState == 0 || storeState == 3) return;  // activation and restore send one per purchase
    nextRequestStep();
}

// The purchase counts as consumed when the member holds the text "true"; a JSON boolean is no text
// for jsonText and gives 0. The event reports the outcome either way.
void handleConsumeResult(ValueMap& map) {
    json_object* json = takeJson(map);
    std::optional<std::string> productId, token;
    bool consumed = false;
    if (json) {
        productId = jsonText(json, "store_product_id");
        token = jsonText(json, "purchase_token");
        std::optional<std::string> word = jsonText(json, "consumed");
        consumed = word && *word == StoreAffirmativeWord;
        json_object_put(json);
    }
    // Resetting a purchase leaves its slot in the vector, so the others keep their ids and
    // newPurchaseSlot can fill the gap later. The loop does not stop at the first match.
    if (consumed && productId) {
        purchaseLog("Store: consumed product %s", productId->c_str());
        // A purchase goes only when its token matches too: one without a token stays.
        for (auto& p : purchases)
            if (p && sameText(p->productId, productId) && sameText(p->purchaseToken, token)) p.reset();
    }
    putText(map, "product_id", productId ? productId->c_str() : "");
    putReal(map, "consumed", consumed ? 1 : 0);
    nextRequestStep();
}

}  // namespace

// Lines go to the error stream; off the main thread they wait for it.
void purchaseLog(const char* format, ...) {
    char line[512];
    va_list args;
    va_start(args, format);
    std::vsnprintf(line, sizeof line, format, args);
    va_end(args);
    leaveLogLineForMainThread(line);
    printLeftLogLines();
}

void ProductRecord::writeToMap(int32_t mapId) const {
    ValueMap* map = targetMap(mapId, "writing a product");
    if (!map) return;
    map->clear();
    putText(*map, "id", productId ? productId->c_str() : "");
    if (title) putText(*map, "title", title->c_str());
    if (description) putText(*map, "description", description->c_str());
    if (price) putText(*map, "price", price->c_str());
    if (productType) putText(*map, "type", productType->c_str());
    putReal(*map, "reported", reported ? 1 : 0);
}

// Fields are taken one by one, so a map with just a price changes the price and keeps the rest.
// reported is not read here; handleProductData sets it.
void ProductRecord::readFromMap(int32_t mapId) {
    ValueMap* map = getMap(mapId);
    if (!map) return;
    if (const char* t = textEntry(*map, "id")) productId = t;
    if (const char* t = textEntry(*map, "title")) title = t;
    if (const char* t = textEntry(*map, "description")) description = t;
    if (const Value* v = entryOf(*map, "price")) {
        if (v->is(ValueKind::String)) {
            price = v->stringText() ? v->stringText() : "";
        } else if (isNumber(*v)) {
            price = shortestText(numberOf(*v));
        }
    }
    if (const char* t = textEntry(*map, "type")) {
        productType = t;
    } else if (const char* kind = textEntry(*map, "product_kind")) {
        productType = kind;
    }
}

void PurchaseRecord::writeToMap(int32_t mapId) const {
    ValueMap* map = targetMap(mapId, "writing a purchase");
    if (!map) return;
    map->clear();
    putText(*map, "product_id", productId ? productId->c_str() : "");
    putText(*map, "order_id", orderId ? orderId->c_str() : "");
    putText(*map, "purchase_text", purchaseText ? purchaseText->c_str() : "");
    putText(*map, "payload", payload ? payload->c_str() : "");
    putText(*map, "purchase_token", purchaseToken ? purchaseToken->c_str() : "");
    putReal(*map, "status", status);
    putReal(*map, "purchase_number", purchaseNumber);
    putReal(*map, "purchase_state", purchaseState);
}

// The caller owns the map until submitStoreRequest takes it. A null last argument makes a number
// entry, a text makes a string entry, and processStoreRequest reads them back that way.
ValueMap* makeStoreRequest(StoreRequest kind, const char* productId, const char* payload, int32_t purchaseIndex) {
    ValueMap* map = new ValueMap(8);
    map->addTextKeyed("type", double(int32_t(kind)), nullptr);
    if (kind == StoreRequest::Buy || kind == StoreRequest::Consume || kind == StoreRequest::Details)
        map->addTextKeyed("product_id", 0, productId ? productId : "");
    if (kind == StoreRequest::Buy) {
        map->addTextKeyed("payload", 0, payload ? payload : "");
        map->addTextKeyed("purchase_index", purchaseIndex, nullptr);
    }
    return map;
}

// The caller must not use the request afterwards: it is queued, freed by processStoreRequest, or
// freed at the end here. A buy waits at state 0 or 2, runs at 1, and is dropped at -2, -1 and 3.
void submitStoreRequest(ValueMap* request) {
    const bool activate = intEntry(*request, "type", -1) == int32_t(StoreRequest::Activate);
    switch (storeState) {
        case 0:
        case 2:
            purchaseLog("Store: busy; request of type %d queued", int(intEntry(*request, "type", -1)));
            pendingRequests.push_back(request);
            return;
        case 1:
            if (!activate) {
                processStoreRequest(request);
                return;
            }
            purchaseLog("Store: already active; activation dropped");
            break;
        case -2:
        case -1:
            if (activate) {
                processStoreRequest(request);
                return;
            }
            purchaseLog("Store: unavailable; request of type %d dropped", int(intEntry(*request, "type", -1)));
            break;
        default:
            break;  // a restore runs: dropped without a line
    }
    delete request;
}

// Everything needed is copied out first, because text points into the map, which is deleted before
// the store is called.
void processStoreRequest(ValueMap* request) {
    const int32_t type = intEntry(*request, "type", -1);
    const char* text = textEntry(*request, "product_id");
    std::string productId = text ? text : "";
    text = textEntry(*request, "payload");
    std::string payload = text ? text : "";
    const int32_t index = intEntry(*request, "purchase_index", -1);
    delete request;
    // The busy state is set before the store call, so code reached from inside it already sees a
    // request running. The strings end with this function; a store that works on later needs its
    // own copies.
    switch (StoreRequest(type)) {
        case StoreRequest::Activate:
            storeState = 0;
            storeActivate();
            break;
        case StoreRequest::Buy:
            storeState = 2;
            storePurchase(productId.c_str(), payload.c_str(), index);
            break;
        case StoreRequest::Consume:
            storeState = 2;
            storeConsume(productId.c_str());
            break;
        case StoreRequest::Details:
            storeState = 2;
            storeRequestDetails(productId.c_str());
            break;
        case StoreRequest::Restore:
            storeState = 3;
            storeRestore();
            break;
        // No store call is made, so no answer will come to end the request; the state has to be
        // ready at once.
        default:
            storeState = 1;
            break;
    }
}

size_t pendingStoreRequests() { return pendingRequests.size(); }

void postStoreStatus(int32_t status) {
    ValueMap* map = newAnswer(StoreAnswer::Status);
    map->addTextKeyed("status", status, nullptr);
    appendAnswer(map);
}

void postProductData(const char* jsonText) { postJsonAnswer(StoreAnswer::Product, jsonText); }
void postPurchaseData(const char* jsonText) { postJsonAnswer(StoreAnswer::Purchase, jsonText); }
void postConsumeResult(const char* jsonText) { postJsonAnswer(StoreAnswer::Consume, jsonText); }

void postRestoreFinished(int32_t result) {
    ValueMap* map = newAnswer(StoreAnswer::RestoreFinished);
    map->addTextKeyed("result", result, nullptr);
    appendAnswer(map);
}

size_t queuedStoreAnswers() {
    std::lock_guard<std::mutex> lock(purchaseLock);
    return resultQueue.size();
}

void handleStoreResult(int32_t mapId) {
    ValueMap* map = getMap(mapId);
    if (!map) return;
    switch (StoreAnswer(intEntry(*map, "type", -1))) {
        case StoreAnswer::Status:
            // A missing status reads as -1 and so counts as a failure.
            if (intEntry(*map, "status", -1) != 0) {
                storeState = -1;
                // The queued requests are taken as if made now: an activation
                // starts again, the others are logged and dropped.
                std::deque<ValueMap*> queued;
                // The queue is emptied first because submitStoreRequest may add to it during the
                // loop. With a buy, an activation and a consume waiting, the buy is dropped at
                // state -1, the activation sets state 0, and the consume is queued again.
                queued.swap(pendingRequests);
                for (ValueMap* request : queued) submitStoreRequest(request);
                return;
            }
            nextRequestStep();
            return;
        case StoreAnswer::Product: handleProductData(*map); return;
        case StoreAnswer::Purchase: handlePurchaseData(*map); return;
        case StoreAnswer::Consume: handleConsumeResult(*map); return;
        case StoreAnswer::RestoreFinished: nextRequestStep(); return;
        default: return;
    }
}

// The queue is swapped out under the lock and worked through without it, so stores can post
// meanwhile and an event that leads to a new post does not deadlock. Such an answer waits for the
// next call.
void dispatchPurchaseResults() {
    std::deque<ValueMap*> answers;
    {
        std::lock_guard<std::mutex> lock(purchaseLock);
        answers.swap(resultQueue);
    }
    while (!answers.empty()) {
        ValueMap* map = answers.front();
        answers.pop_front();
        int32_t mapId = adoptValueMap(map);
        if (mapId < 0) continue;  // adoption destroyed it
        // The JSON value is released while the answer is handled, before the event.
        handleStoreResult(mapId);
        if (ValueMap* live = getMap(mapId))
            if (json_object* json = takeJson(*live)) json_object_put(json);
        // Set before the event so that its handlers can find the map. The map is destroyed right
        // after, while the id keeps its value, so it is of use during the event.
        currentPurchaseMapId = mapId;
        if (purchaseHooks.performOnInstances) purchaseHooks.performOnInstances(PurchaseEventSubtype);
        destroyValueMap(mapId);
    }
}

// A number is truncated, 1.7 to product 1, and NaN fails the comparisons and gives -1. The range
// is tested on the double, since casting a value that does not fit is undefined.
int32_t findProductIndex(const Value& product) {
    if (isNumber(product)) {
        double n = numberOf(product);
        if (n >= 0 && n < double(products.size())) return int32_t(n);
        return -1;
    }
    if (product.is(ValueKind::String) && product.stringText()) {
        for (size_t k = 0; k < products.size(); ++k)
            if (products[k]->productId && *products[k]->productId == product.stringText()) return int32_t(k);
    }
    return -1;
}

// An id whose slot has been emptied gives -1 too, so a consumed purchase is not found.
int32_t findPurchaseIndex(const Value& purchase) {
    if (isNumber(purchase)) {
        double n = numberOf(purchase);
        if (n >= 0 && n < double(purchases.size()) && purchases[size_t(n)]) return int32_t(n);
        return -1;
    }
    if (purchase.is(ValueKind::String) && purchase.stringText()) {
        for (size_t k = 0; k < purchases.size(); ++k)
            if (purchases[k] && purchases[k]->orderId && *purchases[k]->orderId == purchase.stringText())
                return int32_t(k);
    }
    return -1;
}

// Until performOnInstances is set, answers still update the records but no event is performed.
void installPurchases() {
    asyncPhaseHooks.dispatchPurchaseResults = dispatchPurchaseResults;
    instanceVariableHooks.purchaseMapId = [] { return currentPurchaseMapId; };
    purchaseHooks.performOnInstances = performOtherEventPass;
    setStoreBackend(localStoreConfigured() ? &localStoreBackend() : nullptr);
}

void shutdownPurchases() {
    stopLocalStore();  // nothing answers once the queues are emptied
    resetPurchases();
}

void resetPurchases() {
    std::deque<ValueMap*> answers;
    {
        std::lock_guard<std::mutex> lock(purchaseLock);
        answers.swap(resultQueue);
    }
    // Answers can hold a JSON value that has to be freed on its own. Requests hold numbers and
    // texts, so deleting the map is enough.
    for (ValueMap* map : answers) discardAnswer(map);
    for (ValueMap* map : pendingRequests) delete map;
    pendingRequests.clear();
    products.clear();
    purchases.clear();
    storeState = -2;
    currentPurchaseMapId = -1;
}
