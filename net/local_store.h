#pragma once
// A local test store, so that the whole purchase flow can run without a
// platform store. It is used only when the environment variable
// PLAYFORM_STORE_FILE names its file when purchases are installed; otherwise
// the platform's empty store answers "unavailable".
//
// The store file is JSON:
//   {
//     "products": [ {"store_product_id": "coins", "title": "...", "description": "...",
//                    "price": "0.99", "type": "consumable"}, ... ],
//     "signing_key": "store_key.pem",   // PEM Ed25519 private key; relative to the store file
//     "state_file": "store_state.json", // a name in the save area: the owned purchases
//     "delay_ms": 50,                   // how long each answer takes
//     "fail_activation": false,         // activation answers -1
//     "decline": ["gems"]               // products whose purchase fails
//   }
// The file is read at each activation. Answers come from a worker thread of
// the store's own, one request at a time, through the posting operations of
// net/purchases.h, each after delay_ms:
// - activation: one product answer per product, then the status (0, or -1);
// - purchase: a purchase answer with a new order id and token, the receipt in
//   purchase_text (a JSON text naming order, product, token, payload and
//   status) and store_signature (base64 of the Ed25519 signature of exactly the
//   receipt's bytes); a declined or unknown product gets status 1, unowned;
// - consume: the first owned purchase of the product is consumed (answer with
//   its token and consumed "true"), or "false" when none is owned;
// - details: one product answer;
// - restore: a purchase answer for every owned purchase, then restore finished (0).
// Owned purchases persist in the state file: {"next_order": n, "purchases":
// [{the purchase answer's members}, ...]}.
#include "net/store_backend.h"

constexpr const char* kStoreFileVariable = "PLAYFORM_STORE_FILE";

// Whether the environment names a store file.
bool localStoreConfigured();
// The backend whose operations hand requests to the store's worker.
const StoreBackend& localStoreBackend();
// Drops requests not yet answered and ends the worker (tests, shutdown).
void stopLocalStore();
