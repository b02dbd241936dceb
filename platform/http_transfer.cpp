/*
 * Runs blocking HTTP and HTTPS transfers through a libcurl opened at run time, and takes URLs
 * apart with the same library. openHttpSession belongs before createHttpTransfer, because libcurl
 * otherwise initialises itself with its own allocator. performHttpTransfer sets the options and
 * drives the multi handle on the calling thread; libcurl calls back into HttpTransfer, which sorts
 * out interim and redirect responses and hands the rest to the caller's events. Another thread may
 * call stopHttpTransfer meanwhile, which sets an atomic flag that the loop and both callbacks
 * check.
 */
#include "platform/http_transfer.h"

#include <curl/curl.h>

#include <atomic>
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "platform/dynamic_library.h"

namespace platform {

namespace {

// libcurl is opened on first use, so programs that never transfer do not load
// it and the libraries it brings.
struct CurlApi {
#define PLAYFORM_CURL_FUNCTIONS(X)                                                                                  \
    X(curl_easy_cleanup) X(curl_easy_getinfo) X(curl_easy_init) X(curl_easy_reset) X(curl_easy_setopt)              \
    X(curl_easy_strerror) X(curl_free) X(curl_global_init_mem) X(curl_multi_add_handle) X(curl_multi_cleanup)           \
    X(curl_multi_info_read) X(curl_multi_init) X(curl_multi_perform) X(curl_multi_poll) X(curl_multi_remove_handle) \
    X(curl_multi_strerror) X(curl_multi_wakeup) X(curl_slist_append) X(curl_slist_free_all) X(curl_url)           \
    X(curl_url_cleanup) X(curl_url_get) X(curl_url_set) X(curl_url_strerror)
// The leading :: is needed because the member has the same name as the libcurl function. decltype
// takes only the type, so no link-time reference to libcurl arises.
#define PLAYFORM_CURL_FIELD(name) decltype(&::name) name = nullptr;
    PLAYFORM_CURL_FUNCTIONS(PLAYFORM_CURL_FIELD)
#undef PLAYFORM_CURL_FIELD
    bool loaded = false;
    // Set when loaded is false; openHttpSession, parseHttpUrl and httpErrorMessage pass it on.
    std::string failure;
};

// The static is initialised once, even with several threads calling, so a failed load is
// remembered and not tried again. The function pointers may be null unless loaded is true, so
// entry points check that first.
const CurlApi& curl() {
    static const CurlApi api = [] {
        CurlApi loading;
        void* library = openLibrary("libcurl.so.4", loading.failure);
        if (!library) return loading;
        bool all = true;
// The name serves both as the member and, as a string, as the symbol to look up. One missing
// symbol leaves all false for good, though the remaining lookups still run.
#define PLAYFORM_CURL_LOAD(name)                                                   \
    loading.name = reinterpret_cast<decltype(&::name)>(findLibrarySymbol(library, #name)); \
    all = all && loading.name;
        PLAYFORM_CURL_FUNCTIONS(PLAYFORM_CURL_LOAD)
#undef PLAYFORM_CURL_LOAD
        loading.loaded = all;
        if (!all) loading.failure = "libcurl lacks an entry point this program needs";
        return loading;
    }();
    return api;
}

// The mutex and the path below are allocated and never deleted, so they stay usable while other
// statics are destroyed at exit.
std::mutex& caFileLock() {
    static std::mutex* lock = new std::mutex();
    return *lock;
}
std::string& trustedCaFile() {
    static std::string* path = new std::string();
    return *path;
}

// Only the text is lowered, so the prefix must be given in lower case: "Location: /a" matches
// "location:". The length is checked first, as header lines from libcurl need not end in a null.
bool startsWithNoCase(const char* text, size_t length, const char* prefix) {
    const size_t n = std::strlen(prefix);
    if (length < n) return false;
    for (size_t i = 0; i < n; ++i)
        if (std::tolower(static_cast<unsigned char>(text[i])) != prefix[i]) return false;
    return true;
}

// The value of a "Name: value" line without blanks and the line end.
std::string headerValue(const char* line, size_t length) {
    // The first colon splits the line, so colons inside the value survive: "Location:  http:x
    // \r\n" gives "http:x". A value of blanks only gives an empty string.
    const char* colon = static_cast<const char*>(std::memchr(line, ':', length));
    if (!colon) return {};
    const char* begin = colon + 1;
    const char* end = line + length;
    while (begin < end && (*begin == ' ' || *begin == '\t')) ++begin;
    while (end > begin && (end[-1] == '\r' || end[-1] == '\n' || end[-1] == ' ' || end[-1] == '\t')) --end;
    return std::string(begin, end);
}

// A Content-Length value: digits only, else unknown (-1).
int64_t parseLength(const std::string& text) {
    if (text.empty()) return -1;
    int64_t value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return -1;
        // Saturates before the multiplication could overflow; the 9 leaves room for the largest
        // next digit. "120" goes through 1 and 12 to 120, while a number of twenty nines ends here
        // as INT64_MAX.
        if (value > (INT64_MAX - 9) / 10) return INT64_MAX;
        value = value * 10 + (c - '0');
    }
    return value;
}

}  // namespace

// The handles, the callbacks and the state of one transfer. Apart from stopped, the fields have no
// synchronisation, so one thread at a time may perform.
class HttpTransfer {
public:
    CURL* easy = nullptr;
    CURLM* multi = nullptr;
    // Nothing sets this back to false: once stopped, a transfer refuses later performs too.
    std::atomic<bool> stopped{false};
    // Copied at creation, so a later setHttpTrustedCaFile does not affect this transfer.
    std::string caFile;

    // Per perform: the response being read.
    HttpTransferEvents* events = nullptr;
    // Counts down in step with libcurl's own redirect limit, so that header() can tell a redirect
    // that will be followed from one that is the answer.
    long redirectsLeft = 0;
    // Set once the headers of the answer are complete; until then onBody discards what arrives.
    bool finalSeen = false;
    bool sawLocation = false;
    bool downgradeRefused = false;
    // -1 means unknown.
    int64_t contentLength = -1;
    bool chunked = false;

    // libcurl takes any return value other than the byte count as an error and ends the transfer,
    // so 0 from header() aborts.
    static size_t onHeader(char* line, size_t size, size_t count, void* self) {
        return static_cast<HttpTransfer*>(self)->header(line, size * count);
    }
    static size_t onBody(char* bytes, size_t size, size_t count, void* self) {
        auto* transfer = static_cast<HttpTransfer*>(self);
        const size_t n = size * count;
        if (transfer->stopped.load(std::memory_order_acquire)) return 0;
        // Bodies of followed redirects are not the answer.
        if (!transfer->finalSeen) return n;
        // A false from the caller's events becomes 0, which ends the transfer with libcurl's write
        // error.
        return transfer->events->bodyBytes(reinterpret_cast<const uint8_t*>(bytes), n) ? n : 0;
    }

    // Called by libcurl once per header line, including the status line and the blank line that
    // ends a header block.
    size_t header(const char* line, size_t length) {
        if (stopped.load(std::memory_order_acquire)) return 0;
        // A status line starts a new response, so what the previous one announced is forgotten.
        // Otherwise the Content-Length of a redirect could be reported for the page it leads to.
        if (startsWithNoCase(line, length, "http/")) {
            sawLocation = false;
            contentLength = -1;
            chunked = false;
        } else if (startsWithNoCase(line, length, "location:")) {
            sawLocation = true;
            // Leaving https for plain http is refused, as a browser would.
            const std::string target = headerValue(line, length);
            // The effective URL is that of the request being answered, so each hop of a redirect
            // chain is checked. A relative target has no "http:" prefix and passes, as it keeps
            // the scheme.
            char* current = nullptr;
            curl().curl_easy_getinfo(easy, CURLINFO_EFFECTIVE_URL, &current);
            if (current && startsWithNoCase(current, std::strlen(current), "https:") &&
                startsWithNoCase(target.c_str(), target.size(), "http:")) {
                // The flag lets performHttpTransfer replace the plain write error that returning 0
                // causes.
                downgradeRefused = true;
                return 0;
            }
        } else if (startsWithNoCase(line, length, "content-length:")) {
            contentLength = parseLength(headerValue(line, length));
        } else if (startsWithNoCase(line, length, "transfer-encoding:")) {
            chunked = true;
        }
        // The caller sees the header lines of interim and redirect responses as well, not just
        // those of the answer.
        events->headerLine(line, length);
        const bool blank = (length == 2 && line[0] == '\r') || (length == 1 && line[0] == '\n');
        if (!blank) return length;
        long status = 0;
        curl().curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &status);
        // A 1xx response is interim; the real one follows on the same request.
        if (status >= 100 && status < 200) return length;
        // With maxRedirects 1, a first 302 with a Location lowers the counter to 0 and is passed
        // over, and a second one is reported as the final response. A 304 or a 3xx without
        // Location is an answer at once.
        if (status >= 300 && status < 400 && status != 304 && sawLocation && redirectsLeft > 0) {
            --redirectsLeft;
            return length;
        }
        // Trailers after a chunked body also come through this callback, so the guard keeps
        // finalResponse to one call per perform.
        if (!finalSeen) {
            finalSeen = true;
            // With a transfer encoding, Content-Length does not give the body's size, so the
            // length is reported as unknown.
            events->finalResponse(status, chunked ? -1 : contentLength);
        }
        return length;
    }
};

namespace {

// Kept here because libcurl's string-copy callback receives only the text and has no way to be
// handed an allocator.
HttpAllocator sessionAllocator{};

// Stands in for strdup, so that libcurl's copies come from the same allocator that later releases
// them. Returns null when the allocation fails.
char* copyText(const char* text) {
    const size_t size = std::strlen(text) + 1;
    auto* copy = static_cast<char*>(sessionAllocator.allocate(size));
    if (copy) std::memcpy(copy, text, size);
    return copy;
}

}  // namespace

// Succeeds at once when already open, keeping the first allocator. After a failure the next call
// tries again.
bool openHttpSession(const HttpAllocator& allocator, std::string& errorText) {
    static bool open = false;
    if (open) return true;
    if (!curl().loaded) {
        errorText = curl().failure;
        return false;
    }
    // Must come before the initialisation, since libcurl may call copyText from then on.
    sessionAllocator = allocator;
    const CURLcode code = curl().curl_global_init_mem(CURL_GLOBAL_DEFAULT, allocator.allocate, allocator.release,
                                                      allocator.reallocate, copyText, allocator.allocateCleared);
    if (code != CURLE_OK) {
        errorText = curl().curl_easy_strerror(code);
        return false;
    }
    open = true;
    return true;
}

// Applies to transfers created afterwards; null or an empty path goes back to libcurl's default
// bundle.
void setHttpTrustedCaFile(const char* path) {
    std::lock_guard<std::mutex> hold(caFileLock());
    trustedCaFile() = path ? path : "";
}

// The pieces are cleared first, so a failed call leaves them at their defaults with the cause in
// reason.
bool parseHttpUrl(const char* url, HttpUrlPieces& pieces, std::string& reason) {
    pieces = HttpUrlPieces{};
    if (!url) {
        reason = "no URL";
        return false;
    }
    if (!curl().loaded) {
        reason = curl().failure;
        return false;
    }
    CURLU* handle = curl().curl_url();
    if (!handle) {
        reason = "out of memory";
        return false;
    }
    CURLUcode code = curl().curl_url_set(handle, CURLUPART_URL, url, 0);
    if (code != CURLUE_OK) {
        reason = curl().curl_url_strerror(code);
        curl().curl_url_cleanup(handle);
        return false;
    }
    // A part the URL lacks makes curl_url_get fail and leaves the field empty, which is no error
    // here. The text belongs to libcurl and is freed with curl_free after copying.
    auto take = [&](CURLUPart part, std::string& out, unsigned flags) {
        char* text = nullptr;
        if (curl().curl_url_get(handle, part, &text, flags) == CURLUE_OK && text) out = text;
        curl().curl_free(text);
    };
    take(CURLUPART_SCHEME, pieces.scheme, 0);
    take(CURLUPART_HOST, pieces.host, 0);
    take(CURLUPART_PATH, pieces.path, 0);
    take(CURLUPART_QUERY, pieces.query, 0);
    take(CURLUPART_USER, pieces.user, 0);
    take(CURLUPART_PASSWORD, pieces.password, 0);
    std::string port;
    // With this flag a URL without a port yields its scheme's default, such as 443 for https.
    take(CURLUPART_PORT, port, CURLU_DEFAULT_PORT);
    curl().curl_url_cleanup(handle);
    if (!port.empty()) pieces.port = uint16_t(std::strtoul(port.c_str(), nullptr, 10));
    if (pieces.path.empty()) pieces.path = "/";
    return true;
}

// Parses the whole URL first and then replaces only the scheme, so an explicit port 8080 stays
// 8080. Any failure gives an empty string.
std::string secureHttpUrl(const char* url) {
    std::string result;
    if (!curl().loaded) return result;
    CURLU* handle = curl().curl_url();
    if (!handle) return result;
    char* text = nullptr;
    if (curl().curl_url_set(handle, CURLUPART_URL, url, 0) == CURLUE_OK &&
        curl().curl_url_set(handle, CURLUPART_SCHEME, "https", 0) == CURLUE_OK &&
        curl().curl_url_get(handle, CURLUPART_URL, &text, 0) == CURLUE_OK && text)
        result = text;
    curl().curl_free(text);
    curl().curl_url_cleanup(handle);
    return result;
}

HttpTransfer* createHttpTransfer() {
    if (!curl().loaded) return nullptr;
    auto* transfer = new HttpTransfer();
    transfer->easy = curl().curl_easy_init();
    transfer->multi = curl().curl_multi_init();
    // destroyHttpTransfer accepts a half-built transfer, so whichever handle did get created is
    // released.
    if (!transfer->easy || !transfer->multi) {
        destroyHttpTransfer(transfer);
        return nullptr;
    }
    std::lock_guard<std::mutex> hold(caFileLock());
    transfer->caFile = trustedCaFile();
    return transfer;
}

// Must not run during a perform or alongside stopHttpTransfer, as both use the transfer's handles.
void destroyHttpTransfer(HttpTransfer* transfer) {
    if (!transfer) return;
    if (transfer->multi) curl().curl_multi_cleanup(transfer->multi);
    if (transfer->easy) curl().curl_easy_cleanup(transfer->easy);
    delete transfer;
}

void stopHttpTransfer(HttpTransfer* transfer) {
    if (!transfer) return;
    // The flag is stored before the wake-up, so the woken loop finds it set.
    transfer->stopped.store(true, std::memory_order_release);
    // Wakes a perform waiting for the peer; the wake stays pending if none waits yet.
    curl().curl_multi_wakeup(transfer->multi);
}

// Blocks until the transfer ends and returns a CURLcode as int. The events object is used only
// during the call.
int performHttpTransfer(HttpTransfer* transfer, const HttpTransferSetup& setup, HttpTransferEvents& events,
                        std::string& errorText) {
    errorText.clear();
    if (!transfer) {
        errorText = "no transfer";
        return CURLE_FAILED_INIT;
    }
    CURL* easy = transfer->easy;
    transfer->events = &events;
    transfer->redirectsLeft = setup.maxRedirects;
    transfer->finalSeen = false;
    transfer->sawLocation = false;
    transfer->downgradeRefused = false;
    transfer->contentLength = -1;
    transfer->chunked = false;

    char detail[CURL_ERROR_SIZE] = {};
    // Drops the options of the previous perform but keeps open connections for reuse, so every
    // option must be set again below.
    curl().curl_easy_reset(easy);
    curl().curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, detail);
    curl().curl_easy_setopt(easy, CURLOPT_URL, setup.url.c_str());
    curl().curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https");
    curl().curl_easy_setopt(easy, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    curl().curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 1L);
    curl().curl_easy_setopt(easy, CURLOPT_MAXREDIRS, setup.maxRedirects);
    curl().curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
    // Otherwise the blank line ending a proxy's CONNECT reply would pass for the end of the
    // answer's headers.
    curl().curl_easy_setopt(easy, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
    curl().curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT, setup.connectTimeoutSeconds);
    // Together with the next option this is an idle limit: the transfer fails after staying below
    // one byte per second for idleTimeoutSeconds, however long it takes in total.
    curl().curl_easy_setopt(easy, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl().curl_easy_setopt(easy, CURLOPT_LOW_SPEED_TIME, setup.idleTimeoutSeconds);
    curl().curl_easy_setopt(easy, CURLOPT_BUFFERSIZE, setup.receiveChunk);
    curl().curl_easy_setopt(easy, CURLOPT_SSL_VERIFYPEER, 1L);
    curl().curl_easy_setopt(easy, CURLOPT_SSL_VERIFYHOST, 2L);
    // A file named here replaces the default bundle; the system directory stays.
    if (!transfer->caFile.empty()) curl().curl_easy_setopt(easy, CURLOPT_CAINFO, transfer->caFile.c_str());
    if (!setup.userAgent.empty()) curl().curl_easy_setopt(easy, CURLOPT_USERAGENT, setup.userAgent.c_str());
    curl().curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, &HttpTransfer::onHeader);
    curl().curl_easy_setopt(easy, CURLOPT_HEADERDATA, transfer);
    curl().curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &HttpTransfer::onBody);
    curl().curl_easy_setopt(easy, CURLOPT_WRITEDATA, transfer);

    // For a posted body libcurl adds a form content type by itself; a header line with a name and
    // no value, as appended below, removes it.
    bool hasContentType = false;
    curl_slist* headers = nullptr;
    for (const std::string& line : setup.headerLines) {
        if (startsWithNoCase(line.c_str(), line.size(), "content-type:")) hasContentType = true;
        headers = curl().curl_slist_append(headers, line.c_str());
    }
    // No waiting for a "100 Continue" the peer may never send.
    headers = curl().curl_slist_append(headers, "Expect:");

    const bool withBody = setup.method == HttpTransferSetup::Method::Post || setup.sendBody;
    if (withBody) {
        // The size must be set before COPYPOSTFIELDS, which copies that many bytes at once;
        // without it libcurl would measure the body as a string and cut it at the first zero byte.
        curl().curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE, curl_off_t(setup.bodyLength));
        curl().curl_easy_setopt(easy, CURLOPT_COPYPOSTFIELDS, setup.body ? reinterpret_cast<const char*>(setup.body) : "");
        // A body goes without a type unless the caller names one.
        if (setup.method == HttpTransferSetup::Method::Custom && !hasContentType)
            headers = curl().curl_slist_append(headers, "Content-Type:");
    } else {
        curl().curl_easy_setopt(easy, CURLOPT_HTTPGET, 1L);
    }
    // Comes after the body options, which select POST or GET, so that the custom verb replaces
    // theirs. HEAD needs NOBODY, since with only the verb changed libcurl would wait for a body
    // that never comes.
    if (setup.method == HttpTransferSetup::Method::Custom) {
        if (setup.customMethod == "HEAD")
            curl().curl_easy_setopt(easy, CURLOPT_NOBODY, 1L);
        else
            curl().curl_easy_setopt(easy, CURLOPT_CUSTOMREQUEST, setup.customMethod.c_str());
    }
    curl().curl_easy_setopt(easy, CURLOPT_HTTPHEADER, headers);

    CURLcode result = CURLE_OK;
    curl().curl_multi_add_handle(transfer->multi, easy);
    int running = 1;
    while (!transfer->stopped.load(std::memory_order_acquire)) {
        CURLMcode multiCode = curl().curl_multi_perform(transfer->multi, &running);
        if (multiCode != CURLM_OK) {
            result = CURLE_FAILED_INIT;
            std::snprintf(detail, sizeof detail, "%s", curl().curl_multi_strerror(multiCode));
            break;
        }
        if (!running) break;
        // Waits for socket activity, a wake-up or at most a second, and then the flag is checked
        // again.
        curl().curl_multi_poll(transfer->multi, nullptr, 0, 1000, nullptr);
    }
    const bool stopped = transfer->stopped.load(std::memory_order_acquire);
    if (!stopped && result == CURLE_OK) {
        int left = 0;
        // The messages must be read before the handle is removed, which discards them.
        while (CURLMsg* message = curl().curl_multi_info_read(transfer->multi, &left))
            if (message->msg == CURLMSG_DONE && message->easy_handle == easy) result = message->data.result;
    }
    curl().curl_multi_remove_handle(transfer->multi, easy);
    // libcurl does not copy the header list, so it is freed only after the handle has left the
    // multi.
    curl().curl_slist_free_all(headers);
    transfer->events = nullptr;

    // Stop and refusal are checked first because both can surface in libcurl as a mere write
    // error. A stop that arrives just as the transfer completes still counts as stopped.
    if (stopped) {
        errorText = "transfer stopped";
        return CURLE_ABORTED_BY_CALLBACK;
    }
    if (transfer->downgradeRefused) {
        errorText = "redirect from https to http refused";
        return CURLE_UNSUPPORTED_PROTOCOL;
    }
    if (result != CURLE_OK) errorText = detail[0] ? detail : curl().curl_easy_strerror(result);
    return int(result);
}

// When libcurl did not load, the pointer refers to the static load failure text and stays valid.
const char* httpErrorMessage(int code) {
    return curl().loaded ? curl().curl_easy_strerror(CURLcode(code)) : curl().failure.c_str();
}

// Also true for a refused https-to-http redirect, which is reported as an unsupported protocol,
// and for an idle timeout in the middle of a body, which shares its code with the connect timeout.
bool isHttpConnectError(int code) {
    switch (CURLcode(code)) {
    case CURLE_COULDNT_RESOLVE_PROXY:
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_CONNECT:
    case CURLE_OPERATION_TIMEDOUT:
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_UNSUPPORTED_PROTOCOL:
    case CURLE_URL_MALFORMAT:
        return true;
    default:
        return false;
    }
}

}  // namespace platform
