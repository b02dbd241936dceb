/*
 * Runs HTTP requests on a bounded pool of worker threads and hands their results back through the
 * asynchronous operation list. A start function creates an operation in that list, then gives it a
 * thread or, when the pool is full, a waiting status. The worker splits the URL, performs the
 * transfer and lets a sink write status, headers and body into the operation. Its exit code,
 * stored last, lets the reaping pass join the thread, fill the result map, mark the operation Done
 * and start the oldest waiting request.
 */
#include "net/http_client.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <new>
#include <system_error>
#include <thread>

#include "base/allocation_count.h"
#include "base/debug_output.h"
#include "base/main_thread.h"
#include "io/container_builders.h"

#ifndef PLAYFORM_VERSION
#define PLAYFORM_VERSION "0"
#endif

namespace {

// The two parts are joined as adjacent string literals, so the version macro must itself be a
// quoted string. With the fallback the agent text ends in "/0".
constexpr const char* kUserAgent = "playform/" PLAYFORM_VERSION;
constexpr const char* kAcceptAnyLine = "Accept: */*";
constexpr const char* kPostContentTypeLine = "Content-Type: application/x-www-form-urlencoded";

// The operation is not owned here. It must outlive the thread, which writes into it until the exit
// code is stored.
struct HttpWorker {
    std::thread thread;
    HttpRequest* operation;
};

// The list has no lock, so it belongs to the main thread. It is never destroyed, because
// destroying a joinable std::thread ends the process. Reserving the full pool size means adding a
// worker does not allocate after its thread has started.
std::vector<HttpWorker>& httpWorkers() {
    static auto* workers = [] {
        auto* list = new std::vector<HttpWorker>();
        list->reserve(kMaxHttpWorkers);
        return list;
    }();
    return *workers;
}

bool httpSessionOpen = false;
// Atomic because setHttpBodyLimit may change it while worker threads read it for new transfers.
std::atomic<int32_t> httpBodyLimit{kHttpDefaultBodyLimit};

// Returns a NUL-terminated copy that the caller must free with delete[]. A length of 0 gives an
// empty string, not null.
char* copyText(const char* text, size_t length) {
    char* copy = new char[length + 1];
    std::memcpy(copy, text, length);
    copy[length] = '\0';
    return copy;
}
char* copyText(const std::string& text) { return copyText(text.data(), text.size()); }

// The text needs no terminating NUL, since the length is checked before the bytes are compared.
bool startsWith(const char* text, size_t length, const char* prefix) {
    const size_t n = std::strlen(prefix);
    return length >= n && std::memcmp(text, prefix, n) == 0;
}

bool startsWithNoCase(const std::string& text, const char* prefix) {
    const size_t n = std::strlen(prefix);
    if (text.size() < n) return false;
    // The casts matter: passing a negative char to std::tolower is undefined, and header bytes
    // above 127 can be negative.
    for (size_t i = 0; i < n; ++i)
        if (std::tolower(static_cast<unsigned char>(text[i])) != std::tolower(static_cast<unsigned char>(prefix[i])))
            return false;
    return true;
}

// Header lines of a text: split at CR and LF, empty lines dropped.
std::vector<std::string> splitLines(const char* text) {
    std::vector<std::string> lines;
    if (!text) return lines;
    const char* start = text;
    for (const char* p = text;; ++p) {
        if (*p == '\r' || *p == '\n' || *p == '\0') {
            // CR LF gives one line, not two. In "A: 1\r\nB: 2" the CR at index 4 ends "A: 1" and
            // moves start to 5; the LF at 5 finds p equal to start and adds nothing; the NUL at 10
            // ends "B: 2".
            if (p > start) lines.emplace_back(start, p);
            if (*p == '\0') break;
            start = p + 1;
        }
    }
    return lines;
}

// Receives the response into the operation on the worker thread.
class ResponseSink : public platform::HttpTransferEvents {
public:
    // Why the sink refused more bytes. After Limit the bytes that fit are kept as the result;
    // after Memory the whole body is discarded.
    enum class Stop { None, Limit, Memory };

    // The limit is read once, so a later change does not affect a transfer already under way.
    explicit ResponseSink(HttpRequest* request) : operation(request), limit(httpBodyLimit.load()) {}

    // Lines are gathered raw and parsed in finalResponse, so the headers of intermediate redirects
    // do not reach the operation.
    void headerLine(const char* line, size_t length) override {
        // Each response of a redirect chain starts with its status line.
        if (startsWith(line, length, "HTTP/")) block.clear();
        block.append(line, length);
    }

    // Stores what is known before the body arrives. The Progress status comes last, so it is not
    // announced before the status number and expected length are in place.
    void finalResponse(long status, int64_t contentLength) override {
        finalIn = true;
        operation->headerPairs.clear();
        parseHttpHeaders(operation, block.c_str());
        operation->resultNumber.store(int32_t(status), std::memory_order_release);
        int32_t expected = -1;
        // The published length is 32 bits wide: an announced 3000000000 becomes 2147483647, and an
        // unknown length stays -1.
        if (contentLength >= 0) expected = contentLength > INT32_MAX ? INT32_MAX : int32_t(contentLength);
        operation->expectedLength.store(expected, std::memory_order_release);
        // A body announced larger than what is left of the memory ceiling is refused before any of it comes.
        const int64_t kept = operation->dataLength.load(std::memory_order_relaxed);
        // Only the part that could be kept is tested. With nothing kept yet, a limit of 4000 and
        // an announced 5000, the ceiling is asked for 4000 bytes. The stop takes effect at the
        // first bodyBytes call.
        if (contentLength > kept && !fitsInMemoryCeiling(size_t(std::min(contentLength, limit) - kept)))
            stop = Stop::Memory;
        if (contentLength >= 0) {
            // The peer's number is trusted only so far ahead of the bytes.
            announced = contentLength < limit ? contentLength + 1 : limit;
            const int64_t lead = int64_t(operation->dataLength.load(std::memory_order_relaxed)) + kHttpLengthLead;
            // This early growth is an optimisation and its result is not checked. If it fails,
            // ensure tries again when bytes need the room.
            grow(announced < lead ? announced : lead);
        }
        operation->storeStatus(AsyncStatus::Progress);
    }

    // Returning false refuses further data. The reason stays in stop, where readHttpResponse looks
    // for it.
    bool bodyBytes(const uint8_t* bytes, size_t count) override {
        if (stop != Stop::None) return false;
        const int64_t length = operation->dataLength.load(std::memory_order_relaxed);
        int64_t keep = int64_t(count);
        // The sum is 64-bit, so it cannot overflow near the 32-bit maximum. With a limit of 1000,
        // 900 bytes held and 200 arriving, 100 are kept and the transfer stops. A body of exactly
        // 1000 bytes is not over.
        const bool over = length + keep > limit;
        if (over) keep = limit - length;
        if (keep > 0) {
            if (!ensure(length + keep)) {
                stop = Stop::Memory;
                return false;
            }
            std::memcpy(operation->data.get() + length, bytes, size_t(keep));
            // The length is published with release order after the copy, so a reader that acquires
            // it also sees the bytes it covers.
            operation->dataLength.store(int32_t(length + keep), std::memory_order_release);
        }
        if (over) {
            stop = Stop::Limit;
            return false;
        }
        return true;
    }

    HttpRequest* operation;
    const int64_t limit;
    // Header text of the latest response in a redirect chain, status line included.
    std::string block;
    int64_t announced = -1;  // the announced length plus 1, within the limit
    // Separates a failure before the final response from one while its body was being read.
    bool finalIn = false;
    Stop stop = Stop::None;

private:
    // Never shrinks the block. Only the increase is tested against the ceiling: going from 1000 to
    // 1500 asks for 500.
    bool grow(int64_t capacity) {
        if (capacity <= operation->dataCapacity) return true;
        // The body is held against the memory ceiling as it arrives: past it the transfer fails.
        if (!fitsInMemoryCeiling(size_t(capacity - operation->dataCapacity))) return false;
        // realloc keeps the bytes and, for large blocks, remaps rather than copies them.
        if (!operation->data.resize(size_t(capacity))) return false;
        operation->dataCapacity = int32_t(capacity);
        return true;
    }

    // Room for needed bytes: by half of the block, or to the announced length when that is nearer.
    bool ensure(int64_t needed) {
        const int64_t capacity = operation->dataCapacity;
        if (needed <= capacity) return true;
        // Growing by half keeps the number of reallocations low. With capacity 1000 and 1100
        // needed, next is 1500; if announced is 1201, that is used instead. The final test covers
        // an empty block or a chunk larger than half the capacity. It cannot pass the limit,
        // because bodyBytes has already cut needed down to it.
        int64_t next = capacity + capacity / 2;
        if (announced >= needed && announced < next) next = announced;
        if (next > limit) next = limit;
        if (next < needed) next = needed;
        return grow(next);
    }
};

// The release store must be the last use of the operation, since the main thread may join and
// finish it from then on. A body must not return kHttpWorkerRunning, or the worker would never be
// reaped.
void runWorkerThread(HttpRequest* operation, HttpWorkerBody body) {
    const int32_t code = body(operation);
    operation->workerExitCode.store(code, std::memory_order_release);
}

// The setup every body shares; false (with the error stored) when the URL does not split.
bool prepareSetup(HttpRequest* operation, platform::HttpTransferSetup& setup) {
    UrlParts parts;
    parts.init();
    std::string reason;
    // The reason is copied into the operation's error text, because the local string ends with
    // this function.
    const bool split = splitUrl(operation->name.get(), parts, &reason);
    if (split) {
        // Port 443 or the https scheme makes the transfer secure.
        const bool secure = parts.portNumber == 443 || parts.scheme == kUrlSchemeHttps;
        // An http URL that names port 443 is rewritten to its secure form; an https URL is passed
        // on unchanged.
        setup.url = secure && parts.scheme == kUrlSchemeHttp ? platform::secureHttpUrl(operation->name.get())
                                                               : std::string(operation->name.get());
    } else {
        storeHttpErrorText(0, "URL", operation, reason.c_str());
    }
    parts.release();
    setup.userAgent = kUserAgent;
    setup.connectTimeoutSeconds = kHttpConnectTimeoutSeconds;
    setup.idleTimeoutSeconds = kHttpIdleTimeoutSeconds;
    setup.maxRedirects = kHttpMaxRedirects;
    setup.receiveChunk = kHttpReceiveChunk;
    return split;
}

// The cleanup expects an operation, but none exists yet. A temporary one carrying just the context
// lets it release what the caller handed over.
void dropRequest(AsyncCleanup cleanup, void* context) {
    if (!cleanup) return;
    AsyncOperation standIn;
    standIn.context = context;
    cleanup(&standIn);
}

// A failed opening leaves the flag false, so the next request tries again.
bool openSession() {
    if (httpSessionOpen) return true;
    std::string text;
    // The library's blocks are counted with the rest of the process's memory.
    static const platform::HttpAllocator counted{countedMalloc, countedFree, countedRealloc, countedCalloc};
    if (platform::openHttpSession(counted, text)) {
        httpSessionOpen = true;
        return true;
    }
    debugErrorStream.print("HTTP session could not open: %s\n", text.c_str());
    return false;
}

// Common start of the three requests: the session, then the operation at the
// head of the list. Null when the request was dropped (its cleanup has run).
template <typename Request>
Request* createRequest(const char* url, AsyncCompletion completion, AsyncCleanup cleanup, void* context) {
    // This test comes first because the session flag, the operation list and the worker list are
    // used without locks. The message is left for the main thread instead of being printed here.
    if (!isMainThread()) {
        leaveLogLineForMainThread("HTTP request started off the main thread: refused");
        dropRequest(cleanup, context);
        return nullptr;
    }
    if (!openSession()) {
        dropRequest(cleanup, context);
        return nullptr;
    }
    auto* operation = new Request();
    operation->init(url, kHttpBlockCapacity, completion, cleanup, context, false);
    return operation;
}

// Copies the body to the start of the block, which grows to exactly its length when needed.
bool storeBody(HttpRequest* operation, const uint8_t* body, size_t length) {
    // Bounding the length here also makes the later narrowing to int32_t lossless. This bound is
    // the default limit, not the adjustable one used for responses.
    if (length > size_t(kHttpDefaultBodyLimit)) return false;
    if (int64_t(length) > operation->dataCapacity) {
        operation->dataCapacity = operation->data.allocate(length) ? int32_t(length) : 0;
        if (!operation->data) return false;
    }
    if (length > 0) std::memcpy(operation->data.get(), body, length);
    // The request body's length is kept apart from dataLength, which counts response bytes in the
    // same block.
    operation->bodyLength = int32_t(length);
    return true;
}

// The waiting status is written only when no start was attempted. After a true result the
// operation may already be deleted.
void waitOrStart(HttpRequest* operation, HttpWorkerBody body, AsyncStatus waiting) {
    if (!startHttpWorker(operation, body)) operation->storeStatus(waiting);
}

}  // namespace

// The transfer handle lives as long as the request, so stopHttpWorkers can still reach it while
// the worker runs.
HttpRequest::~HttpRequest() { platform::destroyHttpTransfer(requestHandle); }

// Must run before the first splitUrl or release on a new object, since both free whatever the
// pointers hold. It frees nothing itself, so calling it on filled parts loses their strings.
void UrlParts::init() {
    host = schemeText = path = userName = userPassword = nullptr;
    portNumber = 0;
    scheme = kUrlSchemeHttp;
}

void UrlParts::release() {
    for (char** text : {&host, &schemeText, &path, &userName, &userPassword}) {
        delete[] *text;
        *text = nullptr;
    }
}

// On failure the parts are left as they were. On success the old strings are freed and the caller
// must release the new ones.
bool splitUrl(const char* url, UrlParts& parts, std::string* reason) {
    platform::HttpUrlPieces pieces;
    std::string why;
    if (!platform::parseHttpUrl(url, pieces, why)) {
        if (reason) *reason = why;
        return false;
    }
    int32_t scheme;
    if (pieces.scheme == "http") {
        scheme = kUrlSchemeHttp;
    } else if (pieces.scheme == "https") {
        scheme = kUrlSchemeHttps;
    } else {
        if (reason) *reason = "scheme " + pieces.scheme + " is not http or https";
        return false;
    }
    parts.release();
    parts.host = copyText(pieces.host);
    parts.userName = copyText(pieces.user);
    parts.userPassword = copyText(pieces.password);
    // The query is folded into the path: "/a" with query "x=1" becomes "/a?x=1".
    parts.path = copyText(pieces.query.empty() ? pieces.path : pieces.path + "?" + pieces.query);
    parts.portNumber = pieces.port;
    parts.scheme = scheme;
    return true;
}

// Pairs wait in the operation until the worker is joined, so the result map is not touched from
// the worker thread.
void parseHttpHeaders(HttpRequest* operation, const char* headerText) {
    for (const std::string& line : splitLines(headerText)) {
        const size_t separator = line.find(": ");
        // Drops lines that are not header pairs, such as the status line "HTTP/1.1 200 OK".
        if (separator == std::string::npos) continue;
        std::string name = line.substr(0, separator);
        bool known = false;
        // The first value of a repeated name wins, and names are compared with case. Pairs already
        // in the operation count too, which is why finalResponse clears them first.
        for (const auto& pair : operation->headerPairs) known = known || pair.first == name;
        if (!known) operation->headerPairs.emplace_back(std::move(name), line.substr(separator + 2));
    }
}

void internetErrorText(int32_t code, const char* context) {
    debugErrorStream.print("HTTP %s: %s (error %d)\n", context, platform::httpErrorMessage(code), int(code));
}

// A non-empty detail replaces the library's message, and code 0 leaves out the number. Context
// "URL" with detail "scheme ftp is not http or https" gives "URL: scheme ftp is not http or
// https". Text longer than the buffer is cut, and a later call overwrites the earlier text.
void storeHttpErrorText(int32_t code, const char* context, HttpRequest* operation, const char* detail) {
    if (!operation->errorText) operation->errorText.reset(new char[kHttpErrorTextSize]);
    const char* message = detail && *detail ? detail : platform::httpErrorMessage(code);
    if (code != 0)
        std::snprintf(operation->errorText.get(), kHttpErrorTextSize, "%s: %s (error %d)", context, message, int(code));
    else
        std::snprintf(operation->errorText.get(), kHttpErrorTextSize, "%s: %s", context, message);
}

// Returns -1 only when the transfer failed before a final response arrived. Once there is one, the
// result is 0 even if the body broke off, and the error text tells the difference.
int32_t readHttpResponse(HttpRequest* operation, const platform::HttpTransferSetup& setup) {
    ResponseSink sink(operation);
    std::string detail;
    const int code = platform::performHttpTransfer(operation->requestHandle, setup, sink, detail);
    // The sink's own stops are examined before the transfer code, so the error names the real
    // cause and not the aborted transfer that follows from it.
    if (sink.stop == ResponseSink::Stop::Limit) {
        char text[96];
        std::snprintf(text, sizeof text, "the body passes the limit of %lld bytes", (long long)sink.limit);
        storeHttpErrorText(0, "read", operation, text);
        return 0;
    }
    if (sink.stop == ResponseSink::Stop::Memory) {
        // What came of a body past the ceiling is given back, not made the answer.
        operation->data.reset();
        operation->dataCapacity = 0;
        operation->dataLength.store(0, std::memory_order_release);
        storeHttpErrorText(0, "read", operation, "out of memory for the body");
        return 0;
    }
    if (code == 0) return 0;
    if (!sink.finalIn) {
        storeHttpErrorText(code, platform::isHttpConnectError(code) ? "connect" : "send", operation, detail.c_str());
        return -1;
    }
    storeHttpErrorText(code, "read", operation, detail.c_str());
    return 0;
}

// A URL that does not split ends the worker with -1 before the status becomes Running.
int32_t httpGetWorker(HttpRequest* operation) {
    platform::HttpTransferSetup setup;
    if (!prepareSetup(operation, setup)) return -1;
    setup.method = platform::HttpTransferSetup::Method::Get;
    operation->storeStatus(AsyncStatus::Running);
    return readHttpResponse(operation, setup);
}

int32_t httpPostWorker(HttpRequest* operation) {
    platform::HttpTransferSetup setup;
    if (!prepareSetup(operation, setup)) return -1;
    setup.method = platform::HttpTransferSetup::Method::Post;
    setup.headerLines = {kAcceptAnyLine, kPostContentTypeLine};
    // The transfer is given the operation's own block, not a copy, together with the separately
    // stored body length.
    setup.body = operation->data.get();
    setup.bodyLength = size_t(operation->bodyLength);
    operation->storeStatus(AsyncStatus::Running);
    return readHttpResponse(operation, setup);
}

int32_t httpRequestWorker(HttpRequest* operation) {
    // This cast is unchecked: the operation must have been created as an HttpCustomRequest, as
    // startHttpRequest does.
    auto* request = static_cast<HttpCustomRequest*>(operation);
    platform::HttpTransferSetup setup;
    if (!prepareSetup(operation, setup)) return -1;
    const std::string method = request->method ? request->method.get() : "";
    if (method == "POST")
        operation->storeStatus(AsyncStatus::Uploading);
    else if (method == "GET")
        operation->storeStatus(AsyncStatus::Running);
    setup.method = platform::HttpTransferSetup::Method::Custom;
    setup.customMethod = method;
    const std::vector<std::string> lines = splitLines(request->headers.get());
    bool namesAccept = false;
    for (const std::string& line : lines) namesAccept = namesAccept || startsWithNoCase(line, "accept:");
    // A GET has just been set to Running, so it gets no default Accept line. A POST gets one
    // unless the caller's headers name Accept in any letter case.
    if (operation->loadStatus() != AsyncStatus::Running && !namesAccept) setup.headerLines.push_back(kAcceptAnyLine);
    setup.headerLines.insert(setup.headerLines.end(), lines.begin(), lines.end());
    // A body supplied with GET or HEAD is not sent. Method names are compared exactly as written.
    setup.sendBody = method != "GET" && method != "HEAD";
    setup.body = operation->data.get();
    setup.bodyLength = size_t(operation->bodyLength);
    return readHttpResponse(operation, setup);
}

// False means just one thing: the pool is full and the operation is untouched. True covers a
// started worker and also a failed start, where the operation has been deleted, so callers must
// not use it afterwards.
bool startHttpWorker(HttpRequest* operation, HttpWorkerBody body) {
    std::vector<HttpWorker>& workers = httpWorkers();
    if (workers.size() >= kMaxHttpWorkers) return false;
    if (!operation->requestHandle) operation->requestHandle = platform::createHttpTransfer();
    if (!operation->requestHandle) {
        debugErrorStream.print("HTTP request %d: the transfer could not be made\n", int(operation->id));
        failHttpStart(operation);
        return true;
    }
    // Set before the thread exists; set later, it could overwrite the exit code of a worker that
    // finished quickly.
    operation->workerExitCode.store(kHttpWorkerRunning, std::memory_order_relaxed);
    try {
        std::thread thread(runWorkerThread, operation, body);
        workers.push_back({std::move(thread), operation});
    } catch (const std::system_error& error) {
        debugErrorStream.print("HTTP worker thread could not start: %s\n", error.what());
        failHttpStart(operation);
    }
    return true;
}

// Unlinks the request before running its cleanup and deleting it, so the list never points at
// freed memory. The pointer is invalid afterwards. An operation that is not in the list is left
// alone.
void failHttpStart(HttpRequest* operation) {
    AsyncOperation* previous = nullptr;
    for (AsyncOperation* node = asyncOperations; node; previous = node, node = node->next) {
        if (node != operation) continue;
        if (previous)
            previous->next = node->next;
        else
            asyncOperations = node->next;
        node->next = nullptr;
        // The starter's context goes with the request.
        if (operation->cleanup) operation->cleanup(operation);
        delete operation;
        return;
    }
}

// Acquiring the exit code makes the worker's plain fields, such as the error text and header
// pairs, readable here. Done is stored after the map is filled, so a finished request already has
// its headers.
void reapHttpWorkers() {
    std::vector<HttpWorker>& workers = httpWorkers();
    for (size_t i = 0; i < workers.size(); ++i) {
        HttpRequest* operation = workers[i].operation;
        if (operation->workerExitCode.load(std::memory_order_acquire) == kHttpWorkerRunning) continue;
        workers[i].thread.join();
        if (operation->errorText && operation->errorText[0])
            debugErrorStream.print("HTTP request %d: %s\n", int(operation->id), operation->errorText.get());
        for (const auto& pair : operation->headerPairs)
            mapPutText(operation->resultMapId, pair.first.c_str(), pair.second.c_str());
        operation->headerPairs.clear();
        operation->storeStatus(AsyncStatus::Done);
        // The last entry fills the gap, and the entry moved to this slot is next examined on a
        // later call. The join must come first, because assigning over a joinable std::thread ends
        // the process.
        if (i + 1 < workers.size()) workers[i] = std::move(workers.back());
        workers.pop_back();
        // One below the maximum means the pool was full until this removal, which is when requests
        // may be waiting.
        if (workers.size() >= kMaxHttpWorkers - 1) startWaitingHttpRequest();
    }
}

// Needs a free slot: the chosen request loses its waiting status before the start, and the start's
// result is not examined.
void startWaitingHttpRequest() {
    HttpRequest* oldest = nullptr;
    for (AsyncOperation* node = asyncOperations; node; node = node->next) {
        const AsyncStatus status = node->loadStatus();
        // New operations go to the head of the list, so the last match found is the oldest. The
        // walk therefore runs to the end.
        if (node->active && (status == AsyncStatus::WaitingPost || status == AsyncStatus::WaitingGet ||
                             status == AsyncStatus::WaitingRequest))
            if (auto* request = dynamic_cast<HttpRequest*>(node)) oldest = request;
    }
    if (!oldest) return;
    // Read before it is overwritten, because the waiting status is the sole record of which worker
    // body the request needs.
    const AsyncStatus former = oldest->loadStatus();
    oldest->storeStatus(AsyncStatus::Queued);
    HttpWorkerBody body = former == AsyncStatus::WaitingPost      ? httpPostWorker
                          : former == AsyncStatus::WaitingRequest ? httpRequestWorker
                                                                  : httpGetWorker;
    startHttpWorker(oldest, body);
}

// All transfers are told to stop before any thread is joined, so they wind down together instead
// of one after another. Clearing comes last, when no thread is joinable.
void stopHttpWorkers() {
    std::vector<HttpWorker>& workers = httpWorkers();
    for (HttpWorker& worker : workers) platform::stopHttpTransfer(worker.operation->requestHandle);
    for (HttpWorker& worker : workers) worker.thread.join();
    workers.clear();
}

// The asynchronous phase reaches the pool through these hooks. Without the first, it would not
// join finished workers or mark their requests Done.
void installHttpClient() {
    asyncPhaseHooks.reapHttpWorkers = reapHttpWorkers;
    asyncPhaseHooks.stopWorkers = stopHttpWorkers;
}

size_t runningHttpWorkers() { return httpWorkers().size(); }

// False means the request is waiting for a slot. True does not promise a running transfer: the
// request may have been dropped or have failed to start, with its cleanup already run.
bool startHttpGet(const char* url, AsyncCompletion completion, AsyncCleanup cleanup, void* context) {
    auto* operation = createRequest<HttpRequest>(url, completion, cleanup, context);
    if (!operation) return true;
    if (!startHttpWorker(operation, httpGetWorker)) {
        operation->storeStatus(AsyncStatus::WaitingGet);
        return false;
    }
    return true;
}

bool startHttpPost(const char* url, const char* body, AsyncCompletion completion, AsyncCleanup cleanup,
                   void* context) {
    auto* operation = createRequest<HttpRequest>(url, completion, cleanup, context);
    if (!operation) return true;
    // The text is copied before any worker starts, so the caller's buffer is not needed
    // afterwards. Its length ends at the first NUL, and a null body is sent as empty.
    if (!storeBody(operation, reinterpret_cast<const uint8_t*>(body ? body : ""), body ? std::strlen(body) : 0)) {
        debugErrorStream.print("HTTP request %d: no room for the body\n", int(operation->id));
        failHttpStart(operation);
        return true;
    }
    if (!startHttpWorker(operation, httpPostWorker)) {
        operation->storeStatus(AsyncStatus::WaitingPost);
        return false;
    }
    return true;
}

void startHttpRequest(const char* url, const char* method, const char* headers, const uint8_t* body,
                      AsyncCompletion completion, AsyncCleanup cleanup, void* context, int32_t bodyLength) {
    auto* operation = createRequest<HttpCustomRequest>(url, completion, cleanup, context);
    if (!operation) return;
    size_t length = bodyLength >= 0 ? size_t(bodyLength) : 0;
    // A negative length means NUL-terminated text. The bytes "ab\0c" with length 4 give four
    // bytes, but with -1 they give two. A null body counts as empty whatever length was passed.
    if (bodyLength < 0 && body) length = std::strlen(reinterpret_cast<const char*>(body));
    if (!body) length = 0;
    const char* methodText = method ? method : "";
    // Method and headers must be in the operation before waitOrStart, since the worker reads them
    // without a lock.
    operation->method.reset(copyText(methodText, std::strlen(methodText)));
    const char* headerText = headers ? headers : "";
    operation->headers.reset(copyText(headerText, std::strlen(headerText)));
    if (!storeBody(operation, body, length)) {
        debugErrorStream.print("HTTP request %d: no room for the body\n", int(operation->id));
        failHttpStart(operation);
        return;
    }
    waitOrStart(operation, httpRequestWorker, AsyncStatus::WaitingRequest);
}

void setHttpTrustedCaFile(const char* path) { platform::setHttpTrustedCaFile(path); }

// Zero or a negative number restores the default. The new limit applies to transfers whose sink is
// created after this call.
void setHttpBodyLimit(int32_t bytes) { httpBodyLimit.store(bytes > 0 ? bytes : kHttpDefaultBodyLimit); }
