#pragma once
// HTTP requests that end in an asynchronous event. Each request is an
// HttpRequest in the asynchronous list; its transfer runs on a worker thread (at
// most eight at once, later ones wait in the list). The worker touches only its
// own operation; the main thread's reaper joins it, hands the response headers to
// the operation's map and marks it Done, and the phase then runs its completion.
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "io/async_operations.h"
#include "platform/http_transfer.h"

// The first data block of a request; bodies and responses grow it.
constexpr int32_t kHttpBlockCapacity = 0x20000;
constexpr int32_t kHttpReceiveChunk = 32768;
constexpr size_t kMaxHttpWorkers = 8;
constexpr long kHttpMaxRedirects = 10;
constexpr long kHttpConnectTimeoutSeconds = 30;
// A transfer that receives nothing for this long ends with an error.
constexpr long kHttpIdleTimeoutSeconds = 60;
// The largest body kept by default (the counters are 32-bit).
constexpr int32_t kHttpDefaultBodyLimit = 512 * 1024 * 1024;
// A peer's announced length grows the block at most this far ahead of the bytes.
constexpr int32_t kHttpLengthLead = 16 * 1024 * 1024;
constexpr size_t kHttpErrorTextSize = 512;
// The worker's exit code while it runs.
constexpr int32_t kHttpWorkerRunning = 259;

class HttpRequest : public AsyncOperation {
public:
    ~HttpRequest() override;

    int32_t asyncBytesRead = 0;
    platform::HttpTransfer* requestHandle = nullptr;  // the transfer, made when the worker starts
    void* connectionHandle = nullptr;                 // the library keeps connections itself
    int32_t bytesReported = 0;
    int32_t bodyLength = 0;  // request body bytes at the start of data
    std::unique_ptr<char[]> errorText;  // kHttpErrorTextSize bytes once an error happened

    // Written by the worker, read by the main thread after the join.
    std::atomic<int32_t> workerExitCode{kHttpWorkerRunning};
    std::vector<std::pair<std::string, std::string>> headerPairs;  // the final response's, first value kept
};

class HttpCustomRequest : public HttpRequest {
public:
    std::unique_ptr<char[]> method;
    std::unique_ptr<char[]> headers;  // header lines as given
};

// The parts of a URL, on a worker's stack.
struct UrlParts {
    char* host;
    char* schemeText;  // never filled
    char* path;        // the path followed by the query
    char* userName;
    char* userPassword;
    uint16_t portNumber;
    int32_t scheme;  // 3 http, 4 https

    void init();
    void release();
};
constexpr int32_t kUrlSchemeHttp = 3;
constexpr int32_t kUrlSchemeHttps = 4;

// The worker bodies; each returns the thread's exit code (0, or -1 when the
// request could not be sent).
using HttpWorkerBody = int32_t (*)(HttpRequest* operation);
int32_t httpGetWorker(HttpRequest* operation);
int32_t httpPostWorker(HttpRequest* operation);
int32_t httpRequestWorker(HttpRequest* operation);

// Main thread. True when a worker started (or the request was dropped), false
// when the request waits for a free worker.
bool startHttpGet(const char* url, AsyncCompletion completion, AsyncCleanup cleanup, void* context);
bool startHttpPost(const char* url, const char* body, AsyncCompletion completion, AsyncCleanup cleanup,
                   void* context);
// A body length below 0 takes the body as a zero-terminated text.
void startHttpRequest(const char* url, const char* method, const char* headers, const uint8_t* body,
                      AsyncCompletion completion, AsyncCleanup cleanup, void* context, int32_t bodyLength);

// False when every worker is busy; otherwise the worker runs (or could not
// start, and the request is gone with its cleanup run) and true.
bool startHttpWorker(HttpRequest* operation, HttpWorkerBody body);
// Unlinks and deletes an operation whose worker could not start, after its cleanup.
void failHttpStart(HttpRequest* operation);
// Step of the asynchronous phase: joins ended workers, logs their error texts,
// fills their header maps, marks them Done and starts waiting requests.
void reapHttpWorkers();
// Starts the oldest waiting request.
void startWaitingHttpRequest();
// Shutdown: stops every transfer and joins every worker (the operations stay listed).
void stopHttpWorkers();
// Fills asyncPhaseHooks.reapHttpWorkers and stopWorkers.
void installHttpClient();
// Workers running now.
size_t runningHttpWorkers();

// Worker side.
bool splitUrl(const char* url, UrlParts& parts, std::string* reason = nullptr);
// Runs the transfer described by setup and reads the response into the operation.
int32_t readHttpResponse(HttpRequest* operation, const platform::HttpTransferSetup& setup);
// Adds each "Name: value" line of the text to the operation's header pairs
// (status lines skipped, the first value of a name kept).
void parseHttpHeaders(HttpRequest* operation, const char* headerText);
// The library's message for the code with the context, to the error stream (main thread).
void internetErrorText(int32_t code, const char* context);
// The same text into the operation's errorText (detail, when given, in place of the message).
void storeHttpErrorText(int32_t code, const char* context, HttpRequest* operation, const char* detail = nullptr);

// Native only: a CA certificate file trusted beside the system store.
void setHttpTrustedCaFile(const char* path);
// Native only: the largest body a transfer keeps (below 2^31).
void setHttpBodyLimit(int32_t bytes);
