#pragma once
// HTTP GET requests that end in an asynchronous event. The transfer itself is
// not built yet: a request is queued as finished with no data and HTTP status
// 0, so its completion runs in the next asynchronous phase and reports the
// failure to the game as a real failed transfer would.
#include "net/async_operations.h"

// Queues the request as an operation named after the URL (at the head of the
// list); true when it was queued, false when it was refused (off the main thread).
bool startHttpGet(const char* url, AsyncCompletion completion, AsyncCleanup cleanup, void* context);
