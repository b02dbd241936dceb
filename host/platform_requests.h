#pragma once
// Three small queues between the runtime and the outside: requests for a
// platform service, kept in the save area until the service takes them;
// script calls posted from other threads, run in the asynchronous phase; and
// messages for a platform layer. Also the one-step focus notice.
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "vm/value.h"

struct PlatformRequest {
    PlatformRequest* next = nullptr;
    PlatformRequest* previous = nullptr;
    int32_t requestType = 0;  // 1: int32 value; 2 and 3: single-precision value; others are dropped
    std::string requestText;
    uint32_t requestValue = 0;  // the 32 bits as stored
};

constexpr int32_t kPlatformRequestLimit = 2048;
constexpr int32_t kPlatformRequestRetryDelay = 600;  // game steps

struct PlatformRequestQueue {
    PlatformRequest* head = nullptr;
    PlatformRequest* tail = nullptr;
    int32_t count = 0;
    bool changed = false;
    bool serviceReady = false;
    bool serviceStatus = false;  // the service-status flag; nothing sets it here
    int32_t state = 0;
    PlatformRequest* current = nullptr;
    int32_t delay = 0;
};
extern PlatformRequestQueue platformRequests;
extern std::mutex platformRequestLock;
extern std::mutex deferredCallLock;

// The save-area name of the request file.
std::string platformRequestFileName();

// Appends a request (value: 4 bytes) and saves, unless more than the limit are queued.
void queuePlatformRequest(int32_t type, const char* text, const void* value);
void loadOrQueuePlatformRequest(int32_t type, const char* text, const void* value);
// With an empty queue, queues every request of the saved file. Always false.
bool loadPlatformRequests();
// Queues the requests of a request file's bytes without saving; a cut last
// record is dropped. The number of requests read.
int32_t queuePlatformRequestsFromBytes(const uint8_t* data, size_t size);
// The file image of the queue.
std::vector<uint8_t> platformRequestFileImage();
void savePlatformRequests();
void removePlatformRequest(PlatformRequest* request);
// Empties the queue without saving (start-up, tests).
void clearPlatformRequests();

void setPlatformServiceReady(bool ready);
bool isPlatformServiceReady();
// How the service reports on the current request: 2 done, 3 failed.
void setPlatformRequestState(int32_t state);
void stepPlatformRequests();
// Once per game step, after the input update.
void updatePlatformRequests();

// The service's submit operations: nothing takes requests on this platform.
bool submitPlatformRequestInt(int32_t type, const char* text, int32_t value);
bool submitPlatformRequestReal(int32_t type, const char* text, float value);

// The focus notice: set by the window procedure when the game lost the focus
// to another program; active for exactly one game step after that.
extern bool focusNoticePending;
extern bool focusNoticeActive;
void setFocusLostFlag();
void setFocusNotice(bool flag);
void stepFocusNotice();

// Script calls from any thread, run on the main thread in the asynchronous
// phase. Strings arrive as strings, every other argument as a real.
constexpr int32_t kLowestDeferredScript = 0;
void postScriptCall(int32_t script, int32_t argumentCount, const Value* arguments);
void runDeferredScriptCalls();
// Calls posted and not yet run.
size_t pendingDeferredScriptCalls();

struct PlatformMessage {
    PlatformMessage* next = nullptr;
    bool flag = false;
    int32_t value = 0;
    std::string text;
};
void postPlatformMessage(bool flag, int32_t value, const char* text);
void processPlatformMessagesStub();
