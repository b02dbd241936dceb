/*
 * Forwards store requests to the backend that currentBackend points at, which is the built-in
 * default until setStoreBackend changes it. The pointer is never null, so the operations test only
 * the single function they are about to call.
 */
#include "net/store_backend.h"

#include "net/purchases.h"

namespace {

const StoreBackend kDefaultBackend = {
    [] { postStoreStatus(-1); },
    [](const char*, const char*, int32_t) {},
    [](const char*) {},
    [](const char*) {},
    [] {},
};

const StoreBackend* currentBackend = &kDefaultBackend;

}  // namespace

const StoreBackend& defaultStoreBackend() { return kDefaultBackend; }

// Only the pointer is kept, so the backend must outlive its use as the store.
void setStoreBackend(const StoreBackend* backend) { currentBackend = backend ? backend : &kDefaultBackend; }

void storeActivate() {
    if (currentBackend->activate) currentBackend->activate();
}

void storePurchase(const char* productId, const char* payload, int32_t purchaseIndex) {
    if (currentBackend->purchase) currentBackend->purchase(productId, payload, purchaseIndex);
}

void storeConsume(const char* productId) {
    if (currentBackend->consume) currentBackend->consume(productId);
}

void storeRequestDetails(const char* productId) {
    if (currentBackend->requestDetails) currentBackend->requestDetails(productId);
}

void storeRestore() {
    if (currentBackend->restore) currentBackend->restore();
}
