#pragma once
// The check of a store receipt: the purchase text must carry an Ed25519
// signature by the store's key and name the same order, product, token and
// status as the answer around it. The store's public key is a PEM file that
// the options file names ([purchases] public_key_file), read from the bundle;
// no key is built into the program.
#include <string>
#include <string_view>

struct PurchaseRecord;

enum class ReceiptCheck { Verified, NoKey, NoSignature, BadSignature, Mismatch };

// Checks the record's purchase text against the base64 signature.
ReceiptCheck checkStoreReceipt(const PurchaseRecord& record, const std::string& signatureBase64);
// A few words for a log line ("verified", "has no signature", ...).
const char* receiptCheckText(ReceiptCheck check);

// The bundle file named by the options file for the store's public key; empty when none.
std::string storePublicKeyFileName();
// True when signature is a valid Ed25519 signature of data by the PEM public key.
bool verifyEd25519(std::string_view publicKeyPem, std::string_view data, std::string_view signature);

constexpr const char* kPurchasesSection = "purchases";
constexpr const char* kPublicKeyFileKey = "public_key_file";
