/*
 * Stands in for a store by answering the runtime's purchase calls from a JSON file named by an
 * environment variable. The backend functions only queue jobs; one worker thread, started by the
 * first job, takes them in order, waits the configured delay and posts each answer. Activation
 * reads the settings again and loads the owned purchases from the save area, and purchases and
 * consumes write them back. The mutex guards the queue and the stop flag, while settings and
 * purchases belong to the worker until stop has joined it.
 */
#include "net/local_store.h"

#include <json-c/json.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <ctime>
#include <deque>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "base/main_thread.h"
#include "base/path_layer.h"
#include "io/base64.h"
#include "net/purchases.h"

namespace {

// One mebibyte, the limit passed when reading the store file, the key and the state file.
constexpr uint64_t kMaximumStoreFileSize = 1 << 20;
constexpr int32_t kDeclinedStatus = 1;

enum class JobKind { Activate, Purchase, Consume, Details, Restore };

struct Job {
    JobKind kind;
    std::string productId;
    std::string payload;
    // The runtime's index for a purchase; -1 means none and keeps purchase_index out of the
    // answer.
    int32_t purchaseIndex = -1;
};

struct StoreProduct {
    std::string id, title, description, price, type;
};

struct StoreSettings {
    std::vector<StoreProduct> products;
    std::vector<std::string> declined;
    std::string signingKeyPem;
    std::string stateFile;
    int64_t delayMs = 0;
    bool failActivation = false;
};

using JsonPointer = std::unique_ptr<json_object, decltype(&json_object_put)>;

// The pointer owns the whole tree, and is null when the text is not valid JSON. Members fetched
// from it are borrowed and must not be released.
JsonPointer parseJson(const std::string& text) { return JsonPointer(json_tokener_parse(text.c_str()), json_object_put); }

// Gives a member as text: a string as it is, a number in its JSON form, so a price of 5 becomes
// "5". A missing member or another type gives an empty text.
std::string member(json_object* object, const char* name) {
    json_object* m = nullptr;
    if (!json_object_object_get_ex(object, name, &m)) return {};
    if (json_object_is_type(m, json_type_string)) return json_object_get_string(m);
    if (json_object_is_type(m, json_type_double) || json_object_is_type(m, json_type_int))
        return json_object_to_json_string_ext(m, JSON_C_TO_STRING_PLAIN);
    return {};
}

// Jobs run on the worker, so their log lines are left for the main thread to print.
void note(const std::string& line) { leaveLogLineForMainThread(("Local store: " + line).c_str()); }

// An unreadable file and an empty one both give an empty text.
std::string readText(const std::string& path) {
    auto bytes = readWholeFile(path, kMaximumStoreFileSize);
    return bytes ? std::string(bytes->begin(), bytes->end()) : std::string();
}

// Reads the store file; false (with a line) when it cannot be used.
bool loadSettings(StoreSettings& settings) {
    const char* path = std::getenv(kStoreFileVariable);
    if (!path || !*path) return false;
    std::string text = readText(path);
    JsonPointer root = parseJson(text);
    if (!root || !json_object_is_type(root.get(), json_type_object)) {
        note("the store file " + std::string(path) + " is not a JSON object");
        return false;
    }
    // Replaced only once the file has parsed, so nothing from an earlier load is mixed in and a
    // failed load leaves the old values.
    settings = StoreSettings{};
    json_object* list = nullptr;
    if (json_object_object_get_ex(root.get(), "products", &list) && json_object_is_type(list, json_type_array)) {
        for (size_t k = 0; k < json_object_array_length(list); ++k) {
            json_object* p = json_object_array_get_idx(list, k);
            if (!json_object_is_type(p, json_type_object)) continue;
            // Missing members become empty texts; the product is still listed.
            settings.products.push_back({member(p, "store_product_id"), member(p, "title"), member(p, "description"),
                                         member(p, "price"), member(p, "type")});
        }
    }
    if (json_object_object_get_ex(root.get(), "decline", &list) && json_object_is_type(list, json_type_array)) {
        for (size_t k = 0; k < json_object_array_length(list); ++k) {
            json_object* d = json_object_array_get_idx(list, k);
            if (json_object_is_type(d, json_type_string)) settings.declined.push_back(json_object_get_string(d));
        }
    }
    std::string keyPath = member(root.get(), "signing_key");
    if (!keyPath.empty()) {
        std::filesystem::path key(keyPath);
        // A relative key path starts from the store file's directory, not from the working
        // directory.
        if (key.is_relative()) key = std::filesystem::path(path).parent_path() / key;
        settings.signingKeyPem = readText(key.string());
        // Not fatal: the store still works, but its receipts carry an empty signature.
        if (settings.signingKeyPem.empty()) note("the signing key " + key.string() + " cannot be read");
    }
    settings.stateFile = member(root.get(), "state_file");
    json_object* m = nullptr;
    if (json_object_object_get_ex(root.get(), "delay_ms", &m)) settings.delayMs = json_object_get_int64(m);
    // A negative delay counts as none.
    if (settings.delayMs < 0) settings.delayMs = 0;
    if (json_object_object_get_ex(root.get(), "fail_activation", &m))
        settings.failActivation = json_object_get_boolean(m);
    return true;
}

// The Ed25519 signature of the bytes in base64; empty without a usable key.
std::string sign(const std::string& keyPem, const std::string& bytes) {
    // The BIO reads the key text in place, so keyPem has to outlive it.
    std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new_mem_buf(keyPem.data(), int(keyPem.size())), BIO_free);
    if (!bio) return {};
    std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(
        PEM_read_bio_PrivateKey(bio.get(), nullptr, nullptr, nullptr), EVP_PKEY_free);
    // Other key types are refused because the signing below passes no digest, as Ed25519 requires.
    if (!key || EVP_PKEY_id(key.get()) != EVP_PKEY_ED25519) return {};
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(EVP_MD_CTX_new(), EVP_MD_CTX_free);
    unsigned char signature[64];
    size_t length = sizeof signature;
    // Ed25519 signs the whole message in one call and yields 64 bytes.
    if (!context || EVP_DigestSignInit(context.get(), nullptr, nullptr, nullptr, key.get()) != 1 ||
        EVP_DigestSign(context.get(), signature, &length, reinterpret_cast<const unsigned char*>(bytes.data()),
                       bytes.size()) != 1)
        return {};
    return encodeBase64(std::string_view(reinterpret_cast<const char*>(signature), length));
}

// Sixteen random bytes as 32 hexadecimal digits, so 0xa7 gives "a7"; empty when the generator
// fails.
std::string randomToken() {
    unsigned char bytes[16];
    if (RAND_bytes(bytes, sizeof bytes) != 1) return {};
    static const char digits[] = "0123456789abcdef";
    std::string token;
    for (unsigned char b : bytes) {
        token += digits[b >> 4];
        token += digits[b & 15];
    }
    return token;
}

void addText(json_object* object, const char* name, const std::string& text) {
    // The object takes ownership of the new string. Passing the length keeps zero bytes inside the
    // text.
    json_object_object_add(object, name, json_object_new_string_len(text.data(), int(text.size())));
}

// The library's text belongs to the object, so it is copied into the returned string.
std::string plainText(json_object* object) { return json_object_to_json_string_ext(object, JSON_C_TO_STRING_PLAIN); }

class LocalStore {
public:
    // Destroying a thread that is still joinable ends the program, so the worker is joined first.
    ~LocalStore() { stop(); }

    void submit(Job job) {
        std::lock_guard<std::mutex> lock(mutex_);
        // The worker starts with the first job, and again with the first job after a stop.
        if (!worker_.joinable()) {
            stopping_ = false;
            worker_ = std::thread([this] { run(); });
        }
        jobs_.push_back(std::move(job));
        wake_.notify_all();
    }

    void stop() {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            stopping_ = true;
            // Jobs still waiting are dropped without an answer.
            jobs_.clear();
            wake_.notify_all();
        }
        // Joined without the mutex, because the worker needs it to wake and see the flag.
        if (worker_.joinable()) worker_.join();
        std::lock_guard<std::mutex> lock(mutex_);
        stopping_ = false;
        // Makes the next worker read the store file again, whatever its first job is.
        haveSettings_ = false;
    }

private:
    void run() {
        for (;;) {
            Job job;
            {
                std::unique_lock<std::mutex> lock(mutex_);
                // Checking the condition inside the wait covers a job queued before the worker
                // began waiting, as well as wakeups without cause.
                wake_.wait(lock, [this] { return stopping_ || !jobs_.empty(); });
                if (stopping_) return;
                job = jobs_.front();
                jobs_.pop_front();
            }
            // Activation rereads the file, so edits take effect then; other jobs read it only when
            // no settings are loaded.
            if (job.kind == JobKind::Activate || !haveSettings_) haveSettings_ = loadSettings(settings_);
            // The answer takes its time; a stop cuts the wait short and drops it.
            {
                std::unique_lock<std::mutex> lock(mutex_);
                // Runs outside the queue's critical section of the job itself, and waiting
                // releases the mutex, so submit is not held up. Jobs wait one after another: three
                // jobs at 100 ms take about 300 ms.
                if (wake_.wait_for(lock, std::chrono::milliseconds(settings_.delayMs), [this] { return stopping_; }))
                    return;
            }
            answer(job);
        }
    }

    void answer(const Job& job) {
        if (!haveSettings_) {
            // Without settings only an activation gets an answer, status -1.
            if (job.kind == JobKind::Activate) postStoreStatus(-1);
            return;
        }
        switch (job.kind) {
            case JobKind::Activate: activate(); break;
            case JobKind::Purchase: purchase(job); break;
            case JobKind::Consume: consume(job.productId); break;
            case JobKind::Details: postProductData(productText(job.productId).c_str()); break;
            case JobKind::Restore: restore(); break;
        }
    }

    const StoreProduct* product(const std::string& id) const {
        for (const StoreProduct& p : settings_.products)
            if (p.id == id) return &p;
        return nullptr;
    }

    // For an id not in the store file the answer holds just store_product_id.
    std::string productText(const std::string& id) const {
        JsonPointer object(json_object_new_object(), json_object_put);
        addText(object.get(), "store_product_id", id);
        if (const StoreProduct* p = product(id)) {
            addText(object.get(), "title", p->title);
            addText(object.get(), "description", p->description);
            addText(object.get(), "price", p->price);
            addText(object.get(), "type", p->type);
        }
        return plainText(object.get());
    }

    void activate() {
        if (settings_.failActivation) {
            postStoreStatus(-1);
            return;
        }
        loadState();
        // Product data goes out before the success status, so the details are already posted when
        // the store reports ready.
        for (const StoreProduct& p : settings_.products) postProductData(productText(p.id).c_str());
        postStoreStatus(0);
    }

    // The owned purchases and the order counter from the save area.
    void loadState() {
        owned_.clear();
        // Defaults for a first run, or for a state file that is missing or unusable.
        nextOrder_ = 1;
        if (settings_.stateFile.empty()) return;
        auto bytes = readSaveFile(settings_.stateFile, kMaximumStoreFileSize);
        if (!bytes) return;
        JsonPointer root = parseJson(std::string(bytes->begin(), bytes->end()));
        if (!root || !json_object_is_type(root.get(), json_type_object)) {
            note("the state file is not a JSON object; starting with no purchases");
            return;
        }
        json_object* m = nullptr;
        if (json_object_object_get_ex(root.get(), "next_order", &m)) nextOrder_ = json_object_get_int64(m);
        if (json_object_object_get_ex(root.get(), "purchases", &m) && json_object_is_type(m, json_type_array))
            for (size_t k = 0; k < json_object_array_length(m); ++k) {
                json_object* p = json_object_array_get_idx(m, k);
                // Each purchase is kept as one line of JSON text, the form in which restore posts
                // it.
                if (json_object_is_type(p, json_type_object)) owned_.push_back(plainText(p));
            }
    }

    void saveState() {
        if (settings_.stateFile.empty()) return;
        JsonPointer root(json_object_new_object(), json_object_put);
        json_object_object_add(root.get(), "next_order", json_object_new_int64(nextOrder_));
        json_object* list = json_object_new_array();
        // Each text is parsed back so the file holds real objects rather than quoted strings; the
        // array takes ownership of them.
        for (const std::string& text : owned_) json_object_array_add(list, json_tokener_parse(text.c_str()));
        json_object_object_add(root.get(), "purchases", list);
        std::string text = json_object_to_json_string_ext(root.get(), JSON_C_TO_STRING_PRETTY);
        if (!writeSaveFile(settings_.stateFile, text.data(), text.size())) note("the state file cannot be written");
    }

    // A purchase answer: the receipt holds the members the runtime checks, signed.
    std::string purchaseAnswer(const std::string& orderId, const std::string& productId, const std::string& token,
                               const std::string& payload, int32_t status, int64_t number, int32_t purchaseIndex) {
        JsonPointer receipt(json_object_new_object(), json_object_put);
        addText(receipt.get(), "store_order_id", orderId);
        addText(receipt.get(), "store_product_id", productId);
        addText(receipt.get(), "store_token", token);
        addText(receipt.get(), "store_payload", payload);
        json_object_object_add(receipt.get(), "store_status", json_object_new_int(status));
        json_object_object_add(receipt.get(), "purchase_time", json_object_new_int64(int64_t(std::time(nullptr))));
        // The exact text that is signed also goes into the answer as purchase_text. Serializing
        // the receipt again could give other bytes and break the signature.
        std::string receiptText = plainText(receipt.get());

        JsonPointer answer(json_object_new_object(), json_object_put);
        addText(answer.get(), "store_order_id", orderId);
        addText(answer.get(), "store_product_id", productId);
        addText(answer.get(), "purchase_text", receiptText);
        addText(answer.get(), "store_token", token);
        addText(answer.get(), "store_payload", payload);
        // Stays 0 for a declined purchase too; store_status tells the two apart.
        json_object_object_add(answer.get(), "purchase_state", json_object_new_int(0));
        json_object_object_add(answer.get(), "store_number", json_object_new_int64(number));
        json_object_object_add(answer.get(), "store_status", json_object_new_int(status));
        if (purchaseIndex >= 0)
            json_object_object_add(answer.get(), "purchase_index", json_object_new_int(purchaseIndex));
        std::string signature = sign(settings_.signingKeyPem, receiptText);
        if (signature.empty()) note("no signing key: the receipt goes unsigned");
        addText(answer.get(), "store_signature", signature);
        return plainText(answer.get());
    }

    void purchase(const Job& job) {
        // Declined purchases use up a number as well: if the first is declined, it is local-1 and
        // the next is local-2.
        const int64_t number = nextOrder_++;
        const std::string orderId = "local-" + std::to_string(number);
        // A product not in the store file is declined, just like one in the decline list.
        bool declined = !product(job.productId);
        for (const std::string& d : settings_.declined) declined = declined || d == job.productId;
        const std::string token = declined ? std::string() : randomToken();
        std::string text = purchaseAnswer(orderId, job.productId, token, job.payload, declined ? kDeclinedStatus : 0,
                                          number, job.purchaseIndex);
        if (!declined) {
            // Kept without the runtime's index: a restore in a later run has none.
            JsonPointer kept = parseJson(text);
            // The signature stays valid, since it covers only purchase_text and not the members
            // around it.
            json_object_object_del(kept.get(), "purchase_index");
            owned_.push_back(plainText(kept.get()));
        }
        // Saved before the answer is posted, and for declined purchases too, so the order counter
        // carries on in the next run.
        saveState();
        postPurchaseData(text.c_str());
    }

    // Removes the first owned purchase of the product, so one owned twice needs two calls. When
    // none is owned, the answer says "false" and nothing is saved.
    void consume(const std::string& productId) {
        JsonPointer answer(json_object_new_object(), json_object_put);
        addText(answer.get(), "store_product_id", productId);
        std::string consumed = "false";
        for (auto it = owned_.begin(); it != owned_.end(); ++it) {
            JsonPointer p = parseJson(*it);
            if (!p || member(p.get(), "store_product_id") != productId) continue;
            addText(answer.get(), "purchase_token", member(p.get(), "store_token"));
            consumed = "true";
            // Erasing invalidates the iterator, so the loop must end here; the token was copied
            // into the answer beforehand.
            owned_.erase(it);
            saveState();
            break;
        }
        addText(answer.get(), "consumed", consumed);
        postConsumeResult(plainText(answer.get()).c_str());
    }

    void restore() {
        // Posts the stored answers with the order ids, tokens and signatures made at purchase
        // time, then reports the end.
        for (const std::string& text : owned_) postPurchaseData(text.c_str());
        postRestoreFinished(0);
    }

    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<Job> jobs_;
    bool stopping_ = false;
    std::thread worker_;
    // The worker's own.
    StoreSettings settings_;
    bool haveSettings_ = false;
    std::vector<std::string> owned_;
    int64_t nextOrder_ = 1;
};

// Created on first use, so a stop without any earlier job finds no thread to join.
LocalStore& localStore() {
    static LocalStore store;
    return store;
}

const StoreBackend kLocalBackend = {
    [] { localStore().submit({JobKind::Activate, {}, {}, -1}); },
    [](const char* productId, const char* payload, int32_t index) {
        // A null pointer becomes an empty text, because std::string cannot be built from null.
        localStore().submit({JobKind::Purchase, productId ? productId : "", payload ? payload : "", index});
    },
    [](const char* productId) { localStore().submit({JobKind::Consume, productId ? productId : "", {}, -1}); },
    [](const char* productId) { localStore().submit({JobKind::Details, productId ? productId : "", {}, -1}); },
    [] { localStore().submit({JobKind::Restore, {}, {}, -1}); },
};

}  // namespace

// Tells only that the variable is set and not empty; whether the file is usable shows at
// activation.
bool localStoreConfigured() {
    const char* path = std::getenv(kStoreFileVariable);
    return path && *path;
}

const StoreBackend& localStoreBackend() { return kLocalBackend; }

void stopLocalStore() { localStore().stop(); }
