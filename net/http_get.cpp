/*
 * Turns a GET request into an operation already finished when it enters the list, so no transfer
 * starts here.
 */
#include "net/http_get.h"

bool startHttpGet(const char* url, AsyncCompletion completion, AsyncCleanup cleanup, void* context) {
    auto* operation = new AsyncOperation();
    if (!operation->init(url, 0, completion, cleanup, context, false)) {
        // The caller's record is released as a discarded request's would be.
        operation->context = context;
        // Cleanup receives the operation itself, so it must run before the delete.
        if (cleanup) cleanup(operation);
        delete operation;
        return false;
    }
    operation->resultNumber.store(0, std::memory_order_relaxed);
    operation->dataLength.store(0, std::memory_order_relaxed);
    operation->storeStatus(AsyncStatus::Done);
    return true;
}
