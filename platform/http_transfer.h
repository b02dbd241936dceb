#pragma once
// HTTP and HTTPS transfers over libcurl. One transfer runs synchronously on the
// thread that calls performHttpTransfer, reporting header lines, the final
// response and the body through callbacks; any thread may stop it meanwhile.
// Certificates are always verified (peer and host name) against the system store.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace platform {

// The allocator the library takes every block from (malloc-style functions).
struct HttpAllocator {
    void* (*allocate)(size_t size);
    void (*release)(void* block);
    void* (*reallocate)(void* block, size_t size);
    void* (*allocateCleared)(size_t count, size_t size);
};

// Opens the library once for the process (main thread, before the first
// transfer), its blocks taken from the allocator. False, with the library's
// text, when it cannot.
bool openHttpSession(const HttpAllocator& allocator, std::string& errorText);

// A CA certificate file trusted beside the system store by transfers created
// after the call; null or empty: the system store alone.
void setHttpTrustedCaFile(const char* path);

// The parts of an absolute URL as the library reads it.
struct HttpUrlPieces {
    std::string scheme;  // lower case
    std::string host;    // an IPv6 literal keeps its brackets
    std::string path;    // "/" at least
    std::string query;   // without the '?'; empty when there is none
    std::string user;
    std::string password;
    uint16_t port = 0;  // the scheme's default when the URL names none
};
// False, with a reason, when the text is not an absolute URL of a scheme the library knows.
bool parseHttpUrl(const char* url, HttpUrlPieces& pieces, std::string& reason);
// The URL with its scheme made https (an explicit port is kept); empty when it does not parse.
std::string secureHttpUrl(const char* url);

// What to send.
struct HttpTransferSetup {
    enum class Method { Get, Post, Custom };
    std::string url;
    Method method = Method::Get;
    std::string customMethod;              // the method text of a Custom request
    std::vector<std::string> headerLines;  // "Name: value", sent as given
    const uint8_t* body = nullptr;         // copied when the transfer starts
    size_t bodyLength = 0;
    bool sendBody = false;  // a Custom request carries the body (possibly empty)
    std::string userAgent;
    long connectTimeoutSeconds = 30;
    long idleTimeoutSeconds = 60;  // receiving nothing this long ends the transfer
    long maxRedirects = 10;
    long receiveChunk = 32768;
};

// Called on the transferring thread.
class HttpTransferEvents {
public:
    virtual ~HttpTransferEvents() = default;
    // Every header line of every response, with its line end; a status line starts a response.
    virtual void headerLine(const char* line, size_t length) = 0;
    // Once, when the headers of the final response (not a redirect that is
    // followed, not an interim answer) are in; contentLength -1 when unknown.
    virtual void finalResponse(long status, int64_t contentLength) = 0;
    // Body bytes of the final response; false ends the transfer.
    virtual bool bodyBytes(const uint8_t* bytes, size_t count) = 0;
};

class HttpTransfer;

// Main thread: a transfer handle (null when the library cannot make one), and
// its end once no thread performs it.
HttpTransfer* createHttpTransfer();
void destroyHttpTransfer(HttpTransfer* transfer);
// Any thread: ends a running transfer at once and any later perform of it.
void stopHttpTransfer(HttpTransfer* transfer);
// Runs the whole transfer. 0 on success; otherwise the library's error code
// with its detailed text in errorText.
int performHttpTransfer(HttpTransfer* transfer, const HttpTransferSetup& setup, HttpTransferEvents& events,
                        std::string& errorText);
// The library's message for an error code.
const char* httpErrorMessage(int code);
// Error codes a caller tells apart.
bool isHttpConnectError(int code);

}  // namespace platform
