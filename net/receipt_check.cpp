/*
 * Decides whether a purchase answer is backed by a signed receipt. checkStoreReceipt finds the
 * public key file through the options file in the bundle, verifies the decoded signature over the
 * purchase text with OpenSSL, and then compares the receipt's members with the answer. A step that
 * fails ends the check with a result of its own, which receiptCheckText turns into words for the
 * log.
 */
#include "net/receipt_check.h"

#include <json-c/json.h>
#include <openssl/evp.h>
#include <openssl/pem.h>

#include <memory>
#include <optional>

#include "base/path_layer.h"
#include "data/game_data.h"
#include "io/base64.h"
#include "io/ini_file.h"
#include "net/purchases.h"

namespace {

constexpr uint64_t kMaximumKeyFileSize = 64 * 1024;
constexpr size_t kEd25519SignatureSize = 64;

// The signed receipt names the same purchase as the answer that carries it.
bool receiptMatches(const PurchaseRecord& record) {
    if (!record.purchaseText) return false;
    json_object* receipt = json_tokener_parse(record.purchaseText->c_str());
    if (!receipt) return false;
    // Optionals are compared directly, so a member missing from the receipt matches a field
    // missing from the answer, while missing and empty differ. The status has to be present as an
    // integer.
    bool same = json_object_is_type(receipt, json_type_object) &&
                jsonText(receipt, "store_order_id") == record.orderId &&
                jsonText(receipt, "store_product_id") == record.productId &&
                jsonText(receipt, "store_token") == record.purchaseToken;
    json_object* status = nullptr;
    same = same && json_object_object_get_ex(receipt, "store_status", &status) &&
           json_object_is_type(status, json_type_int) && json_object_get_int(status) == record.status;
    json_object_put(receipt);
    return same;
}

}  // namespace

// The options file is read on each call. A file that is missing or cannot be parsed gives the same
// empty name as a missing entry.
std::string storePublicKeyFileName() {
    auto bytes = readBundleFile(kOptionsFileName, 1 << 20);
    if (!bytes) return {};
    IniFile ini = IniFile::initEmpty();
    if (!ini.openFromText(std::string_view(reinterpret_cast<const char*>(bytes->data()), bytes->size()))) return {};
    return ini.readString(kPurchasesSection, kPublicKeyFileKey, "");
}

bool verifyEd25519(std::string_view publicKeyPem, std::string_view data, std::string_view signature) {
    if (signature.size() != kEd25519SignatureSize) return false;
    std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new_mem_buf(publicKeyPem.data(), int(publicKeyPem.size())),
                                                  BIO_free);
    if (!bio) return false;
    std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(PEM_read_bio_PUBKEY(bio.get(), nullptr, nullptr, nullptr),
                                                            EVP_PKEY_free);
    // A PEM file can hold other kinds of key, which are refused here.
    if (!key || EVP_PKEY_id(key.get()) != EVP_PKEY_ED25519) return false;
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(EVP_MD_CTX_new(), EVP_MD_CTX_free);
    // The digest is null because Ed25519 hashes the message itself; it needs the one-shot
    // EVP_DigestVerify instead of piecewise updates.
    if (!context || EVP_DigestVerifyInit(context.get(), nullptr, nullptr, nullptr, key.get()) != 1) return false;
    // A wrong signature gives 0 and other errors can be negative, so the result is compared with
    // 1.
    return EVP_DigestVerify(context.get(), reinterpret_cast<const unsigned char*>(signature.data()), signature.size(),
                            reinterpret_cast<const unsigned char*>(data.data()), data.size()) == 1;
}

ReceiptCheck checkStoreReceipt(const PurchaseRecord& record, const std::string& signatureBase64) {
    if (!record.purchaseText || signatureBase64.empty()) return ReceiptCheck::NoSignature;
    std::string keyFile = storePublicKeyFileName();
    if (keyFile.empty()) return ReceiptCheck::NoKey;
    auto pem = readBundleFile(keyFile, kMaximumKeyFileSize);
    if (!pem) return ReceiptCheck::NoKey;
    std::string signature = decodeBase64(signatureBase64);
    std::string_view pemText(reinterpret_cast<const char*>(pem->data()), pem->size());
    // The signature covers the raw text, so it is verified before receiptMatches parses that text.
    if (!verifyEd25519(pemText, *record.purchaseText, signature)) return ReceiptCheck::BadSignature;
    return receiptMatches(record) ? ReceiptCheck::Verified : ReceiptCheck::Mismatch;
}

const char* receiptCheckText(ReceiptCheck check) {
    switch (check) {
        case ReceiptCheck::Verified: return "verified";
        case ReceiptCheck::NoKey: return "could not be checked: no store public key";
        case ReceiptCheck::NoSignature: return "has no signature";
        case ReceiptCheck::BadSignature: return "has a signature that does not verify";
        case ReceiptCheck::Mismatch: return "names another purchase than its answer";
    }
    return "";
}
