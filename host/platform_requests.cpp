/*
 * Keeps a linked queue of service requests that is mirrored in a save file, and a list of script
 * calls waiting to run. A queued request is appended and the whole queue saved;
 * stepPlatformRequests then works through it as a small state machine, handing out the head,
 * waiting for a reported result, and removing the request or moving it to the tail. Posted script
 * calls are copied under their own lock and run later in a batch. The request queue, the deferred
 * calls and the message list each have a separate mutex.
 */
#include "host/platform_requests.h"

#include <cstring>
#include <deque>

#include "base/debug_output.h"
#include "base/path_layer.h"
#include "host/system_info.h"
#include "vm/runtime_error.h"
#include "vm/script_table.h"

PlatformRequestQueue platformRequests;
std::mutex platformRequestLock;
std::mutex deferredCallLock;

bool focusNoticePending = false;
bool focusNoticeActive = false;

namespace {

void writeLe32(std::vector<uint8_t>& out, uint32_t v) {
    for (int i = 0; i < 4; ++i) out.push_back(uint8_t(v >> (8 * i)));
}

// The top byte is widened to unsigned before its shift, since a value of 128 or more shifted by 24
// would reach the sign bit of an int.
uint32_t readLe32(const uint8_t* p) { return p[0] | p[1] << 8 | p[2] << 16 | uint32_t(p[3]) << 24; }

// When the queue is empty, the tail is null and the request becomes the head as well. The request
// must not be linked already, because both of its links are overwritten.
void linkAtTail(PlatformRequest* request) {
    PlatformRequestQueue& q = platformRequests;
    request->next = nullptr;
    request->previous = q.tail;
    (q.tail ? q.tail->next : q.head) = request;
    q.tail = request;
    ++q.count;
    q.changed = true;
}

// Takes the request out without freeing it, so the caller must either delete it or link it again,
// as the retry in stepPlatformRequests does.
void unlink(PlatformRequest* request) {
    PlatformRequestQueue& q = platformRequests;
    (request->previous ? request->previous->next : q.head) = request->next;
    (request->next ? request->next->previous : q.tail) = request->previous;
    request->next = request->previous = nullptr;
    --q.count;
    q.changed = true;
}

// Appends without saving; false when past the limit.
bool appendRequest(int32_t type, const char* text, uint32_t value) {
    // The test is made before the append, so a queue of 2048 still takes one more and 2049 is the
    // most it holds.
    if (platformRequests.count > kPlatformRequestLimit) return false;
    auto* request = new PlatformRequest;
    request->requestType = type;
    request->requestText = text ? text : "";
    request->requestValue = value;
    linkAtTail(request);
    return true;
}

// One deferred call: the script and its arguments, strings kept as texts.
struct DeferredArgument {
    bool isText = false;
    double real = 0;
    std::string text;
};
struct DeferredCall {
    int32_t script = 0;
    std::vector<DeferredArgument> arguments;
};
// Guarded by deferredCallLock; calls run in the order they were posted.
std::deque<DeferredCall> deferredCalls;

std::mutex platformMessageLock;
// Guarded by platformMessageLock, with the newest message at the head.
PlatformMessage* platformMessages = nullptr;

}  // namespace

std::string platformRequestFileName() { return std::string("platform_requests_") + platformServiceUserId() + ".dat"; }

// Each record is the type, the text with its ending zero, and the value, with both numbers in
// little-endian order. Type 1, text "ab" and value 7 give 4 + 2 + 1 + 4 = 11 bytes.
// queuePlatformRequestsFromBytes reads this same layout, so the two must change together.
std::vector<uint8_t> platformRequestFileImage() {
    std::vector<uint8_t> image;
    for (PlatformRequest* r = platformRequests.head; r; r = r->next) {
        writeLe32(image, uint32_t(r->requestType));
        image.insert(image.end(), r->requestText.begin(), r->requestText.end());
        image.push_back(0);
        writeLe32(image, r->requestValue);
    }
    return image;
}

void savePlatformRequests() {
    const std::vector<uint8_t> image = platformRequestFileImage();
    // An emptied queue removes the file, so taken requests are not loaded again next run.
    if (image.empty())
        deleteSaveFile(platformRequestFileName());
    else
        writeSaveFile(platformRequestFileName(), image.data(), image.size());
    platformRequests.changed = false;
}

// The four bytes are copied as they are, so a float keeps its bit pattern: 1.0f is stored as
// 0x3F800000. A null value is stored as 0.
void queuePlatformRequest(int32_t type, const char* text, const void* value) {
    uint32_t bits = 0;
    if (value) std::memcpy(&bits, value, sizeof bits);
    if (appendRequest(type, text, bits)) savePlatformRequests();
}

void loadOrQueuePlatformRequest(int32_t type, const char* text, const void* value) {
    // Loading comes first because saving rewrites the whole file: a new request queued onto an
    // empty queue would otherwise replace the requests saved earlier. It also keeps the older ones
    // in front.
    loadPlatformRequests();
    queuePlatformRequest(type, text, value);
}

int32_t queuePlatformRequestsFromBytes(const uint8_t* data, size_t size) {
    int32_t read = 0;
    size_t at = 0;
    // The subtraction cannot wrap, because a record that would end past the size breaks the loop
    // before at moves.
    while (size - at >= 4) {
        const uint32_t type = readLe32(data + at);
        const uint8_t* text = data + at + 4;
        const void* end = std::memchr(text, 0, size - at - 4);
        if (!end) break;
        const size_t textLength = static_cast<const uint8_t*>(end) - text;
        // For the 11-byte record of type 1, "ab" and 7, textLength is 2 and next is 11, so the
        // value is read from offset 7.
        const size_t next = at + 4 + textLength + 1 + 4;
        if (next > size) break;  // a cut last record
        appendRequest(int32_t(type), reinterpret_cast<const char*>(text), readLe32(data + next - 4));
        ++read;
        at = next;
    }
    return read;
}

bool loadPlatformRequests() {
    // A queue that already holds requests is left alone, so the saved records are not added a
    // second time.
    if (platformRequests.count != 0) return false;
    auto bytes = readSaveFile(platformRequestFileName());
    if (bytes && queuePlatformRequestsFromBytes(bytes->data(), bytes->size()) > 0) savePlatformRequests();
    return false;
}

void removePlatformRequest(PlatformRequest* request) {
    if (!request) return;
    unlink(request);
    // The current pointer is cleared before the delete, so a later step cannot follow it to freed
    // memory.
    if (platformRequests.current == request) platformRequests.current = nullptr;
    delete request;
    savePlatformRequests();
}

void clearPlatformRequests() {
    std::lock_guard<std::mutex> lock(platformRequestLock);
    PlatformRequestQueue& q = platformRequests;
    while (PlatformRequest* r = q.head) {
        q.head = r->next;
        delete r;
    }
    // Assigning a fresh queue also resets the state, the retry delay and the service-ready flag,
    // so the service has to be announced again afterwards.
    q = PlatformRequestQueue{};
}

void setPlatformServiceReady(bool ready) { platformRequests.serviceReady = ready; }
bool isPlatformServiceReady() { return platformRequests.serviceReady; }

void setPlatformRequestState(int32_t state) {
    std::lock_guard<std::mutex> lock(platformRequestLock);
    platformRequests.state = state;
}

bool submitPlatformRequestInt(int32_t, const char*, int32_t) { return false; }
bool submitPlatformRequestReal(int32_t, const char*, float) { return false; }

// States: 0 hands out the head, 1 waits, 2 removes the finished request, 3 puts a failed one back,
// 4 counts down the delay. Nothing moves, the delay included, while the service is not ready or
// the queue is empty.
void stepPlatformRequests() {
    PlatformRequestQueue& q = platformRequests;
    if (!q.serviceReady || q.count == 0) return;
    // Held through the submission as well. The mutex is not recursive, so a submit function must
    // not call setPlatformRequestState on the same thread.
    std::lock_guard<std::mutex> lock(platformRequestLock);
    switch (q.state) {
        case 0: {
            PlatformRequest* r = q.head;
            q.current = r;
            // State 1 has no case below, so the queue rests here until setPlatformRequestState
            // reports 2 or 3. It is set before the submission, whose return value is not used.
            q.state = 1;
            if (r->requestType == 1) {
                submitPlatformRequestInt(r->requestType, r->requestText.c_str(), int32_t(r->requestValue));
            } else if (r->requestType == 2 || r->requestType == 3) {
                float value;
                std::memcpy(&value, &r->requestValue, sizeof value);
                submitPlatformRequestReal(r->requestType, r->requestText.c_str(), value);
            } else {
                // This frees r and clears the current pointer, so neither may be used after it.
                removePlatformRequest(r);
                q.delay = kPlatformRequestRetryDelay;
                q.state = 4;
            }
            break;
        }
        case 2:
            removePlatformRequest(q.current);
            q.state = 0;
            break;
        case 3:
            q.delay = kPlatformRequestRetryDelay;
            q.state = 4;
            // A failed request goes behind the others so that it does not hold them up, and the
            // save keeps the file in the same order.
            if (q.current) {
                unlink(q.current);
                linkAtTail(q.current);
                savePlatformRequests();
            }
            q.current = nullptr;
            break;
        case 4:
            // With a delay of 600, the next 600 steps count it down to 0, the one after that
            // returns to state 0, and the following step submits again.
            if (q.delay > 0)
                --q.delay;
            else
                q.state = 0;
            break;
        default: break;
    }
}

void setFocusLostFlag() { focusNoticePending = true; }

void setFocusNotice(bool flag) {
    if (flag) {
        focusNoticePending = true;
    } else {
        focusNoticePending = false;
        focusNoticeActive = false;
    }
}

void stepFocusNotice() {
    // A pending notice is tested first, so one that arrives while another is active keeps the
    // notice active for a further step instead of ending it.
    if (focusNoticePending) {
        debugOutputStream.print("Focus notice started\n");
        focusNoticeActive = true;
        focusNoticePending = false;
    } else if (focusNoticeActive) {
        debugOutputStream.print("Focus notice ended\n");
        focusNoticeActive = false;
    }
}

void updatePlatformRequests() {
    stepPlatformRequests();
    stepFocusNotice();
}

// Texts are copied into the call, so the caller's values need not live until it runs. Null
// arguments give a call with none, whatever the count says, and kinds without a case arrive as the
// real 0.
void postScriptCall(int32_t script, int32_t argumentCount, const Value* arguments) {
    DeferredCall call;
    call.script = script;
    for (int32_t i = 0; i < argumentCount && arguments; ++i) {
        const Value& v = arguments[i];
        DeferredArgument a;
        switch (v.kind()) {
            case ValueKind::String:
                a.isText = true;
                a.text = v.str && v.str->text ? v.str->text : "";
                break;
            case ValueKind::Real:
            case ValueKind::Bool: a.real = v.real; break;
            case ValueKind::Int32: a.real = v.i32; break;
            // A double holds whole numbers exactly only up to 2^53, so larger 64-bit integers are
            // rounded.
            case ValueKind::Int64: a.real = double(v.i64); break;
            default: break;
        }
        call.arguments.push_back(std::move(a));
    }
    std::lock_guard<std::mutex> lock(deferredCallLock);
    deferredCalls.push_back(std::move(call));
}

size_t pendingDeferredScriptCalls() {
    std::lock_guard<std::mutex> lock(deferredCallLock);
    return deferredCalls.size();
}

void runDeferredScriptCalls() {
    // The calls are taken out under the lock and run without it, so a script
    // that posts a call (or a thread that posts meanwhile) waits for the next step.
    std::deque<DeferredCall> calls;
    {
        std::lock_guard<std::mutex> lock(deferredCallLock);
        calls.swap(deferredCalls);
    }
    for (DeferredCall& call : calls) {
        if (call.script < kLowestDeferredScript) continue;
        const int32_t n = int32_t(call.arguments.size());
        std::vector<Value> values(size_t(n), Value::make(ValueKind::Undefined));
        for (int32_t i = 0; i < n; ++i) {
            const DeferredArgument& a = call.arguments[size_t(i)];
            if (a.isText) {
                values[size_t(i)] = Value::makeReal(0);
                values[size_t(i)].initString(a.text.c_str());
            } else {
                values[size_t(i)] = Value::makeReal(a.real);
            }
        }
        // The row only points at the values, so they are released after the script has returned.
        ScriptArgumentRow row{n, values.data()};
        Value result = Value::make(ValueKind::Undefined);
        // Cleared before the call, so an error found pending afterwards comes from this script and
        // not from earlier code.
        ScriptErrorState.pending = 0;
        callScript(call.script, nullptr, nullptr, n, &result, &row);
        for (Value& v : values) v.release();
        result.release();
        if (ScriptErrorState.pending && ScriptErrorState.text && ScriptErrorState.text->text) {
            ScriptErrorState.pending = 0;
            raiseRuntimeError(ScriptErrorState.text->text, false);
        }
    }
}

void postPlatformMessage(bool flag, int32_t value, const char* text) {
    debugOutputStream.print("Platform message %d\n", value);
    auto* message = new PlatformMessage;
    message->flag = flag;
    message->value = value;
    message->text = text ? text : "";
    std::lock_guard<std::mutex> lock(platformMessageLock);
    message->next = platformMessages;
    platformMessages = message;
}

void processPlatformMessagesStub() {}
