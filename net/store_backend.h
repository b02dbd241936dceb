#pragma once
// The store that purchase requests go to. Every store operation goes through
// one backend; the default one answers an activation at once with -1 (no store
// on this platform) and does nothing for the other requests. A store answers,
// from any thread, through the posting operations of net/purchases.h.
#include <cstdint>

struct StoreBackend {
    void (*activate)() = nullptr;
    void (*purchase)(const char* productId, const char* payload, int32_t purchaseIndex) = nullptr;
    void (*consume)(const char* productId) = nullptr;
    void (*requestDetails)(const char* productId) = nullptr;
    void (*restore)() = nullptr;
};

// The backend of this platform.
const StoreBackend& defaultStoreBackend();
// Makes that backend the store (the default one for null). Main thread only.
void setStoreBackend(const StoreBackend* backend);

// The store operations (main thread).
void storeActivate();
void storePurchase(const char* productId, const char* payload, int32_t purchaseIndex);
void storeConsume(const char* productId);
void storeRequestDetails(const char* productId);
void storeRestore();
