// Response header text from a peer into an operation's header pairs: any bytes
// give pairs of the lines holding ": " (status lines skipped, first value kept),
// never a crash or an over-read.
#include <cstddef>
#include <cstdint>
#include <string>

#include "net/http_client.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    HttpRequest request;
    parseHttpHeaders(&request, text.c_str());
    for (size_t i = 0; i < request.headerPairs.size(); ++i)
        for (size_t j = 0; j < i; ++j)
            if (request.headerPairs[i].first == request.headerPairs[j].first) __builtin_trap();
    return 0;
}
