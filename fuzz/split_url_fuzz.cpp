// URL text as a game passes it: splitting gives http or https parts with a
// path, or a refusal with a reason, never a crash; the secure form of a URL
// that splits splits again as https.
#include <cstddef>
#include <cstdint>
#include <string>

#include "net/http_client.h"
#include "platform/http_transfer.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string url(reinterpret_cast<const char*>(data), size);
    UrlParts parts;
    parts.init();
    std::string reason;
    if (splitUrl(url.c_str(), parts, &reason)) {
        if (!parts.host || !parts.path || parts.path[0] != '/') __builtin_trap();
        if (parts.scheme != kUrlSchemeHttp && parts.scheme != kUrlSchemeHttps) __builtin_trap();
        const std::string secure = platform::secureHttpUrl(url.c_str());
        UrlParts again;
        again.init();
        if (!secure.empty() && splitUrl(secure.c_str(), again) && again.scheme != kUrlSchemeHttps) __builtin_trap();
        again.release();
    } else if (reason.empty()) {
        __builtin_trap();
    }
    parts.release();
    return 0;
}
