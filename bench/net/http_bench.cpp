// Requests through startHttpGet and the asynchronous phase, as a game makes
// them: many small GETs (the client runs eight at a time and queues the rest)
// and one large GET. Prints NAME MS per case; bench/http sets Python beside it.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include "io/async_operations.h"
#include "net/http_client.h"

namespace {

int finished = 0;
long long receivedBytes = 0;

int32_t countDone(AsyncOperation* operation, void*, int32_t*) {
    ++finished;
    receivedBytes += operation->dataLength.load();
    return 0;
}

double runCase(const std::string& url, int count) {
    finished = 0;
    receivedBytes = 0;
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < count; ++i) startHttpGet(url.c_str(), countDone, nullptr, nullptr);
    while (finished < count) {
        dispatchAsyncEvents();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s BASE_URL [RUNS]\n", argv[0]);
        return 2;
    }
    const std::string base = argv[1];
    const int runs = argc > 2 ? std::atoi(argv[2]) : 3;
    installHttpClient();
    struct Case {
        const char* name;
        std::string url;
        int count;
        long long bytes;
    } cases[] = {
        {"get-4k-x500", base + "/blob?size=4096", 500, 500LL * 4096},
        {"get-64m", base + "/blob?size=67108864", 1, 67108864LL},
    };
    for (const Case& c : cases) {
        double best = 1e300;
        for (int r = 0; r < runs; ++r) {
            const double ms = runCase(c.url, c.count);
            if (receivedBytes != c.bytes) {
                std::fprintf(stderr, "%s: %lld bytes received, %lld expected\n", c.name, receivedBytes, c.bytes);
                return 1;
            }
            if (ms < best) best = ms;
        }
        std::printf("%s %.1f\n", c.name, best);
    }
    deleteAllAsyncOperations();
    return 0;
}
