// The HTTP client against real local peers (tests/net/http_peer.py): bodies
// checked by Python's hashlib, header maps, redirects, failures, request
// methods and bodies as Python received them, the eight-worker limit and its
// waiting queue, TLS with a CA made by openssl, a forward proxy, body limits
// and shutdown while transfers stall. URL splitting and header parsing by table.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include "base/debug_output.h"
#include "io/async_operations.h"
#include "io/container_builders.h"
#include "io/container_tables.h"
#include "net/http_client.h"
#include "tests/net/python_peer.h"
#include "tests/support/run_process.h"

extern char** environ;

namespace {

// A loopback port with nothing listening on it.
int closedPort() {
    // Binding to port 0 lets the system pick a free port, and getsockname tells which one it was.
    // The socket never listens and is closed before returning, so a connection to that port is
    // refused.
    int s = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(s, reinterpret_cast<sockaddr*>(&address), sizeof address);
    socklen_t length = sizeof address;
    getsockname(s, reinterpret_cast<sockaddr*>(&address), &length);
    close(s);
    return ntohs(address.sin_port);
}

// A value that is not a string becomes "?", which keeps it apart from a header whose text is
// really empty.
std::string textOf(const Value& v) { return v.kind() == ValueKind::String ? v.stringText() : "?"; }

// Returns -99 when the map, the key or a real value is missing, so one comparison covers all three
// cases.
double realEntry(int32_t mapId, const char* key) {
    ValueMap* map = getMap(mapId);
    if (!map) return -99;
    Value k = Value::makeReal(0);
    k.initString(key);
    ValueMapEntry* e = map->find(k);
    // The lookup key owns its string and must be released by hand. The entry belongs to the map,
    // so it can still be read afterwards.
    k.release();
    return e && e->value.kind() == ValueKind::Real ? e->value.real : -99;
}

// What a request's completion saw.
struct Outcome {
    bool done = false;
    int32_t id = -1;
    int32_t http = 0;
    std::string body;
    std::string error;
    std::map<std::string, std::string> headers;
    // The size of the operation's data block, which shows how the client allocated and not just
    // what it received.
    int32_t capacity = 0;
    int progressEvents = 0;
    std::vector<double> totals;  // total_size of each progress event
    // Must end at exactly 1 for a request started with countCleanup, whether it completed or was
    // shut down.
    int cleanups = 0;
};
// Lets the progress hook find an outcome from the id in the event map. Only get() adds entries, so
// requests started in other ways record no progress.
std::map<int32_t, Outcome*> outcomesById;

// The completion callback for these tests. It copies what it needs out of the operation, then
// creates the map for the final event. That map has a "final" key and no "status", so the hook in
// SetUp reads -99 and does not count it as progress.
int32_t recordOutcome(AsyncOperation* operation, void* context, int32_t* mapId) {
    auto* outcome = static_cast<Outcome*>(context);
    outcome->done = true;
    outcome->id = operation->id;
    outcome->http = operation->resultNumber.load();
    const int32_t length = operation->dataLength.load();
    // The length is passed explicitly so zero bytes survive, and with no bytes received the data
    // pointer is not touched.
    if (length > 0) outcome->body.assign(reinterpret_cast<const char*>(operation->data.get()), size_t(length));
    outcome->capacity = operation->dataCapacity;
    // errorText belongs to HttpRequest, not to the base operation, hence the cast. A null text
    // leaves the outcome's error empty, which the tests read as success.
    if (auto* request = dynamic_cast<HttpRequest*>(operation); request && request->errorText)
        outcome->error = request->errorText.get();
    if (ValueMap* map = getMap(operation->resultMapId)) {
        ValueMapIterator it;
        for (ValueMapEntry* e = it.init(*map); e; e = it.next()) outcome->headers[textOf(e->key)] = textOf(e->value);
    }
    *mapId = createMapFromPairs(1, "final", double(operation->id), static_cast<const char*>(nullptr));
    return int32_t(AsyncEventKind::Http);
}

// The context is the same Outcome that recordOutcome receives, so it must outlive the operation.
void countCleanup(AsyncOperation* operation) { ++static_cast<Outcome*>(operation->context)->cleanups; }

std::string capturedErrors;

// Runs the client without the builtins on top of it. The tests drive the asynchronous phase
// themselves, and TearDown checks after each one that no worker is left running.
class HttpClient : public ::testing::Test {
protected:
    void SetUp() override {
        // A proxy set on the machine would take over the loopback requests, so every spelling of
        // the variables is removed first.
        for (const char* name : {"http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY",
                                 "no_proxy", "NO_PROXY"})
            unsetenv(name);
        // The hooks are cleared before installHttpClient, because clearing them afterwards would
        // remove whatever it installed.
        asyncPhaseHooks = {};
        installHttpClient();
        // Progress maps carry status 1; the completions' maps carry "final".
        asyncPhaseHooks.performOnInstances = [](int32_t subtype) {
            if (subtype != int32_t(AsyncEventKind::Http)) return;
            if (realEntry(currentAsyncMapId, "status") != 1) return;
            auto found = outcomesById.find(int32_t(realEntry(currentAsyncMapId, "id")));
            // Ignores ids no test registered, and progress for a request that has already
            // completed.
            if (found == outcomesById.end() || found->second->done) return;
            ++found->second->progressEvents;
            found->second->totals.push_back(realEntry(currentAsyncMapId, "total_size"));
        };
        capturedErrors.clear();
        debuggerCaptureOn = true;
        appendDebuggerCapture = [](const char* text) { capturedErrors += text; };
    }
    void TearDown() override {
        // This can still call countCleanup, which writes into the outcomes. They are a fixture
        // member and are destroyed only after TearDown, so those pointers hold.
        deleteAllAsyncOperations();
        EXPECT_EQ(runningHttpWorkers(), 0u);
        debuggerCaptureOn = false;
        appendDebuggerCapture = nullptr;
        asyncPhaseHooks = {};
        // The trusted CA and the body limit are global settings that single tests change, so they
        // are reset here even when a test stops early.
        setHttpTrustedCaFile(nullptr);
        setHttpBodyLimit(kHttpDefaultBodyLimit);
        outcomesById.clear();
        destroyAllContainers();
    }

    // Each Outcome has its own allocation, so the references handed out stay valid while the
    // vector grows.
    Outcome& outcome() {
        outcomes.push_back(std::make_unique<Outcome>());
        return *outcomes.back();
    }
    // Starts a GET; the outcome records its progress events too.
    Outcome& get(const std::string& url) {
        Outcome& o = outcome();
        // Starting the request advances nextAsyncId, so the id must be read and registered before
        // the call.
        outcomesById[nextAsyncId] = &o;
        startHttpGet(url.c_str(), recordOutcome, countCleanup, &o);
        return o;
    }
    // Walks the list of live operations. The result is null once the operation has completed and
    // left the list.
    AsyncOperation* operationById(int32_t id) {
        for (AsyncOperation* node = asyncOperations; node; node = node->next)
            if (node->id == id) return node;
        return nullptr;
    }
    // Runs asynchronous phases until the condition holds (false only after a
    // wait no busy machine needs: a hang).
    static bool phasesUntil(const std::function<bool()>& condition) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(300);
        // The condition is tested before each phase, so one that already holds runs no phase at
        // all. The short sleep gives the workers time between phases.
        while (!condition()) {
            if (std::chrono::steady_clock::now() > end) return false;
            dispatchAsyncEvents();
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return true;
    }
    static bool finish(const Outcome& o) {
        return phasesUntil([&] { return o.done; });
    }

    std::vector<std::unique_ptr<Outcome>> outcomes;
};

std::string pythonSha256(const std::string& bytes) {
    std::string output;
    // The bytes go in through standard input, so Python's hash is independent of the client's own
    // handling. The newline added by print is stripped below to leave the bare digest.
    runProcessWithInput("/usr/bin/python3 -c \"import hashlib,sys; print(hashlib.sha256(sys.stdin.buffer.read()).hexdigest())\"",
                        bytes, "/tmp/playform-http-sha", output);
    while (!output.empty() && output.back() == '\n') output.pop_back();
    return output;
}

TEST_F(HttpClient, LargeBodyArrivesWholeWithProgressFirst) {
    PythonPeer peer;
    ASSERT_GT(peer.port, 0);
    const int32_t id = nextAsyncId;
    // The peer stops partway through the body until "half" is released. Without that pause a fast
    // loopback transfer could finish before any phase saw progress.
    Outcome& o = get(peer.url("/random?size=5242880&seed=7&hold=half"));
    ASSERT_TRUE(phasesUntil([&] { return o.progressEvents >= 1; }));
    peer.release("half");
    ASSERT_TRUE(finish(o));
    EXPECT_EQ(o.id, id);
    EXPECT_EQ(o.http, 200);
    EXPECT_EQ(o.error, "");
    // Asserted before hashing, so a short body fails here with its size instead of as a digest
    // mismatch.
    ASSERT_EQ(o.body.size(), 5242880u);
    EXPECT_EQ(pythonSha256(o.body), o.headers["X-Sha256"]);
    EXPECT_GE(o.progressEvents, 1);
    for (double total : o.totals) EXPECT_EQ(total, 5242880);
    // The announced length sized the block once: length plus 1.
    EXPECT_EQ(o.capacity, 5242881);
    EXPECT_EQ(o.cleanups, 1);
    // A completed operation leaves the list, which is empty again after the only request.
    EXPECT_EQ(asyncOperations, nullptr);
}

TEST_F(HttpClient, ChunkedBodyShowsNoTotal) {
    PythonPeer peer;
    Outcome& o = get(peer.url("/chunked?hold=first"));
    ASSERT_TRUE(phasesUntil([&] { return o.progressEvents >= 1; }));
    peer.release("first");
    ASSERT_TRUE(finish(o));
    EXPECT_EQ(o.body, "piece 0;piece 1;piece 2;piece 3;");
    ASSERT_GE(o.progressEvents, 1);
    // A chunked response announces no length, so each progress event must carry -1 rather than a
    // guess or the bytes so far.
    for (double total : o.totals) EXPECT_EQ(total, -1);
}

TEST_F(HttpClient, HeaderMapKeepsFirstValueAndNoStatusLine) {
    PythonPeer peer;
    Outcome& o = get(peer.url("/headers"));
    ASSERT_TRUE(finish(o));
    EXPECT_EQ(o.headers["X-A"], "first");
    // Only the first colon separates name from value; later ones stay in the value.
    EXPECT_EQ(o.headers["X-B"], "b: with colon");
    EXPECT_EQ(o.headers["Content-Length"], "1");
    for (const auto& [name, value] : o.headers) EXPECT_EQ(name.find("HTTP/"), std::string::npos) << name;
    EXPECT_EQ(o.headers.count("Server"), 1u);
}

TEST_F(HttpClient, RedirectsFollowedWithinHttpAndRefusedElsewhere) {
    PythonPeer peer;
    struct Row {
        std::string path;
        std::string body;
        bool failed;
    } rows[] = {
        {"/r302", "final body", false},
        {"/loop?n=10", "end of loop", false},
        {"/loop?n=11", "", true},
        {"/to?url=ftp://127.0.0.1:1/file", "", true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.path);
        Outcome& o = get(peer.url(row.path));
        ASSERT_TRUE(finish(o));
        EXPECT_EQ(o.body, row.body);
        EXPECT_EQ(!o.error.empty(), row.failed) << o.error;
        if (!row.failed) {
            // Only the final response's headers.
            EXPECT_EQ(o.headers.count("X-Hop"), 0u);
            EXPECT_EQ(o.http, 200);
        }
    }
    // get() appends to outcomes, so index 0 is the request of the first row, /r302.
    EXPECT_EQ(outcomes[0]->headers["X-Final"], "yes");
}

TEST_F(HttpClient, ErrorStatusesKeepTheirBodies) {
    PythonPeer peer;
    Outcome& missing = get(peer.url("/status?code=404&body=not%20here"));
    Outcome& empty = get(peer.url("/status?code=200"));
    ASSERT_TRUE(finish(missing));
    ASSERT_TRUE(finish(empty));
    // At this level a 404 is a normal answer, and an empty 200 carries no error. It is the
    // builtins above that turn an empty body into a failure.
    EXPECT_EQ(missing.http, 404);
    EXPECT_EQ(missing.body, "not here");
    EXPECT_EQ(empty.http, 200);
    EXPECT_EQ(empty.body, "");
    EXPECT_EQ(empty.error, "");
}

TEST_F(HttpClient, RefusedConnectionEndsWithNoBytesAndStatus200) {
    const int32_t id = nextAsyncId;
    Outcome& o = get("http://127.0.0.1:" + std::to_string(closedPort()) + "/x");
    ASSERT_TRUE(finish(o));
    // The result number is 200 even though no response came, so it cannot show that a connection
    // failed. The error text and the empty body do.
    EXPECT_EQ(o.http, 200);
    EXPECT_EQ(o.body, "");
    EXPECT_EQ(o.progressEvents, 0);
    EXPECT_EQ(o.error.rfind("connect: ", 0), 0u) << o.error;
    // The same failure also goes to the debugger output, tagged with the request's id.
    EXPECT_NE(capturedErrors.find("HTTP request " + std::to_string(id) + ": connect: "), std::string::npos)
        << capturedErrors;
}

TEST_F(HttpClient, PostAndGeneralRequestsReachPythonExactly) {
    PythonPeer peer;
    Outcome& post = outcome();
    // The body is passed as ordinary text, and the client supplies the form content type checked
    // below. A null cleanup is accepted when nothing has to be freed.
    startHttpPost(peer.url("/echo").c_str(), "a=1&b=two words", recordOutcome, nullptr, &post);
    Outcome& put = outcome();
    // Eight bytes: "bin", a zero, "ary" and 0xff. The explicit size keeps the part after the zero,
    // and the same size goes to startHttpRequest.
    const std::string bytes("bin\0ary\xff", 8);
    // The header text ends with extra line breaks. They must not close the header block early,
    // which would push later headers into the body.
    startHttpRequest(peer.url("/echo").c_str(), "PUT", "X-Custom: one\r\nX-Other: two\n\n",
                     reinterpret_cast<const uint8_t*>(bytes.data()), recordOutcome, nullptr, &put, int32_t(bytes.size()));
    Outcome& patch = outcome();
    // These headers have no line end at all, and the client has to add it. The size of -1 means
    // the body is text whose length is found from its terminating zero.
    startHttpRequest(peer.url("/echo").c_str(), "PATCH", "Content-Type: text/plain",
                     reinterpret_cast<const uint8_t*>("text body"), recordOutcome, nullptr, &patch, -1);
    ASSERT_TRUE(phasesUntil([&] { return post.done && put.done && patch.done; }));

    // Matches a whole line only, either after a line break or at the very start, where the echo
    // puts the method.
    auto has = [](const std::string& echo, const std::string& line) {
        return echo.find("\n" + line + "\n") != std::string::npos || echo.rfind(line + "\n", 0) == 0;
    };
    auto bodyOf = [](const std::string& echo) { return echo.substr(echo.find("\n\n") + 2); };
    EXPECT_TRUE(has(post.body, "POST")) << post.body;
    EXPECT_TRUE(has(post.body, "Content-Type: application/x-www-form-urlencoded")) << post.body;
    EXPECT_TRUE(has(post.body, "Accept: */*")) << post.body;
    EXPECT_NE(post.body.find("\nUser-Agent: playform/"), std::string::npos) << post.body;
    EXPECT_EQ(bodyOf(post.body), "a=1&b=two words");

    EXPECT_TRUE(has(put.body, "PUT")) << put.body;
    EXPECT_TRUE(has(put.body, "X-Custom: one")) << put.body;
    EXPECT_TRUE(has(put.body, "X-Other: two")) << put.body;
    EXPECT_TRUE(has(put.body, "Accept: */*")) << put.body;
    // Unlike startHttpPost, a general request gets no content type unless the caller gives one.
    // Expect must be absent too, so the body is not held back for an interim answer.
    EXPECT_EQ(put.body.find("Content-Type"), std::string::npos) << put.body;
    EXPECT_EQ(put.body.find("Expect"), std::string::npos) << put.body;
    EXPECT_EQ(bodyOf(put.body), bytes);

    EXPECT_TRUE(has(patch.body, "PATCH")) << patch.body;
    EXPECT_TRUE(has(patch.body, "Content-Type: text/plain")) << patch.body;
    EXPECT_EQ(bodyOf(patch.body), "text body");
}

TEST_F(HttpClient, StatusesFollowTheMethod) {
    PythonPeer peer;
    struct Row {
        const char* method;
        AsyncStatus whileHeld;
    } rows[] = {{"GET", AsyncStatus::Running}, {"POST", AsyncStatus::Uploading}, {"PUT", AsyncStatus::Queued}};
    std::vector<Outcome*> started;
    for (const Row& row : rows) {
        Outcome& o = outcome();
        started.push_back(&o);
        startHttpRequest(peer.url(std::string("/hold?name=") + row.method).c_str(), row.method, "", nullptr,
                         recordOutcome, nullptr, &o, 0);
    }
    std::vector<AsyncOperation*> operations;
    // New operations are put at the head of the list, so inserting each at the front restores the
    // starting order and lines the indexes up with the rows.
    for (AsyncOperation* node = asyncOperations; node; node = node->next) operations.insert(operations.begin(), node);
    ASSERT_EQ(operations.size(), 3u);
    // The held answers keep each request at the status its method gives.
    ASSERT_TRUE(phasesUntil([&] {
        return operations[0]->loadStatus() == AsyncStatus::Running &&
               operations[1]->loadStatus() == AsyncStatus::Uploading;
    }));
    EXPECT_EQ(operations[2]->loadStatus(), AsyncStatus::Queued);
    for (const Row& row : rows) peer.release(row.method);
    ASSERT_TRUE(phasesUntil([&] { return started[0]->done && started[1]->done && started[2]->done; }));
    EXPECT_EQ(started[2]->body, "released PUT");
}

TEST_F(HttpClient, NinthRequestWaitsAndTheOldestWaitingStartsFirst) {
    PythonPeer peer;
    std::vector<Outcome*> held;
    // Eight held answers occupy all the workers for as long as the test wants, so whatever starts
    // next has to queue.
    for (int i = 0; i < 8; ++i) held.push_back(&get(peer.url("/hold?name=h" + std::to_string(i))));
    EXPECT_EQ(runningHttpWorkers(), 8u);
    const int32_t getId = nextAsyncId;
    Outcome& waitingGet = get(peer.url("/hold?name=w0"));
    const int32_t postId = nextAsyncId;
    Outcome& waitingPost = outcome();
    // The false return tells the caller that the request was queued instead of started. It is not
    // a failure, as the request completes later.
    EXPECT_FALSE(startHttpPost(peer.url("/hold?name=w1").c_str(), "x", recordOutcome, nullptr, &waitingPost));
    const int32_t requestId = nextAsyncId;
    Outcome& waitingRequest = outcome();
    startHttpRequest(peer.url("/hold?name=w2").c_str(), "DELETE", "", nullptr, recordOutcome, nullptr,
                     &waitingRequest, 0);
    // Each kind of request has its own waiting status, which records how it must be started once a
    // worker is free.
    EXPECT_EQ(operationById(getId)->loadStatus(), AsyncStatus::WaitingGet);
    EXPECT_EQ(operationById(postId)->loadStatus(), AsyncStatus::WaitingPost);
    EXPECT_EQ(operationById(requestId)->loadStatus(), AsyncStatus::WaitingRequest);

    // Follows a pointer from operationById, so it may only be asked about requests still in the
    // list. The peer holds w0 to w2 until the end, which ensures that.
    auto waiting = [&](int32_t id) {
        const AsyncStatus s = operationById(id)->loadStatus();
        return s == AsyncStatus::WaitingGet || s == AsyncStatus::WaitingPost || s == AsyncStatus::WaitingRequest;
    };
    peer.release("h0");
    ASSERT_TRUE(finish(*held[0]));
    // One freed worker starts exactly one waiting request. When h0 is done the GET has taken its
    // place, so eight are running again while the POST and DELETE still wait.
    EXPECT_FALSE(waiting(getId));
    EXPECT_TRUE(waiting(postId));
    EXPECT_TRUE(waiting(requestId));
    EXPECT_EQ(runningHttpWorkers(), 8u);
    peer.release("h1");
    ASSERT_TRUE(finish(*held[1]));
    EXPECT_FALSE(waiting(postId));
    EXPECT_TRUE(waiting(requestId));

    // The remaining names can be released together, because from here on only the final results
    // matter and not the order.
    for (int i = 2; i < 8; ++i) peer.release("h" + std::to_string(i));
    for (const char* name : {"w0", "w1", "w2"}) peer.release(name);
    ASSERT_TRUE(phasesUntil([&] {
        bool all = waitingGet.done && waitingPost.done && waitingRequest.done;
        for (Outcome* o : held) all = all && o->done;
        return all;
    }));
    EXPECT_EQ(waitingGet.body, "released w0");
    EXPECT_EQ(waitingPost.body, "released w1");
    EXPECT_EQ(waitingRequest.body, "released w2");
    for (Outcome* o : held) EXPECT_EQ(o->body.rfind("released h", 0), 0u);
    EXPECT_EQ(runningHttpWorkers(), 0u);
}

// A CA and a certificate for 127.0.0.1 signed by it, made by openssl in a fresh directory.
struct TestCertificates {
    std::string dir, ca, cert, key;
    // Set only when the directory exists and the whole command chain succeeded, so a test can stop
    // early if openssl is unavailable.
    bool made = false;
    TestCertificates() {
        char pattern[] = "/tmp/playform-tls-XXXXXX";
        if (!mkdtemp(pattern)) return;
        dir = pattern;
        ca = dir + "/ca.pem";
        cert = dir + "/server.pem";
        key = dir + "/server.key";
        const std::string commands =
            "cd " + dir + " && " +
            "openssl req -x509 -newkey rsa:2048 -nodes -keyout ca.key -out ca.pem -days 2 -subj /CN=playform-test-ca "
            "2>/dev/null && "
            "openssl req -newkey rsa:2048 -nodes -keyout server.key -out server.csr -subj /CN=127.0.0.1 2>/dev/null && "
            "printf 'subjectAltName=IP:127.0.0.1\\n' > san.ext && "
            "openssl x509 -req -in server.csr -CA ca.pem -CAkey ca.key -CAcreateserial -out server.pem -days 2 "
            "-extfile san.ext 2>/dev/null";
        std::string output;
        made = runProcess(commands, output) == 0;
    }
    ~TestCertificates() {
        std::string output;
        // dir stays empty if mkdtemp failed, and then there is nothing to remove.
        if (!dir.empty()) runProcess("rm -rf " + dir, output);
    }
};

TEST_F(HttpClient, HttpsVerifiesAgainstTheTrustedCa) {
    TestCertificates tls;
    ASSERT_TRUE(tls.made);
    PythonPeer secure({"--tls", tls.cert, tls.key});
    PythonPeer plain;
    ASSERT_GT(secure.port, 0);

    // Runs before the CA is installed, so the same server and certificate are first refused and
    // then accepted below. The trust setting is the only difference.
    Outcome& untrusted = get(secure.url("/final", "https"));
    ASSERT_TRUE(finish(untrusted));
    EXPECT_EQ(untrusted.body, "");
    EXPECT_NE(untrusted.error.find("certificate"), std::string::npos) << untrusted.error;

    setHttpTrustedCaFile(tls.ca.c_str());
    Outcome& trusted = get(secure.url("/final", "https"));
    // The target exists and would answer over plain HTTP, so an empty body here comes from the
    // client refusing to step down from https.
    Outcome& downgrade = get(secure.url("/to?url=" + plain.url("/final"), "https"));
    ASSERT_TRUE(phasesUntil([&] { return trusted.done && downgrade.done; }));
    EXPECT_EQ(trusted.body, "final body");
    EXPECT_EQ(trusted.error, "");
    EXPECT_EQ(downgrade.body, "");
    EXPECT_NE(downgrade.error.find("https to http"), std::string::npos) << downgrade.error;
}

TEST_F(HttpClient, ProxyFromTheEnvironmentCarriesTheRequest) {
    PythonPeer proxy({"--proxy"});
    ASSERT_GT(proxy.port, 0);
    setenv("http_proxy", ("http://127.0.0.1:" + std::to_string(proxy.port)).c_str(), 1);
    // The .invalid domain is reserved and never resolves, so an answer can come only through the
    // proxy. The proxy echoes the full URL it was asked for.
    Outcome& o = get("http://playform-proxy-check.invalid/path?q=1");
    const bool finished = finish(o);
    // Removed before the assertion, so a failed wait does not leave the proxy set for later tests.
    unsetenv("http_proxy");
    ASSERT_TRUE(finished);
    EXPECT_EQ(o.body, "proxied http://playform-proxy-check.invalid/path?q=1");
}

TEST_F(HttpClient, BodyLimitAndLyingLengthKeepWhatArrived) {
    PythonPeer peer;
    setHttpBodyLimit(100000);
    Outcome& limited = get(peer.url("/random?size=300000&seed=3"));
    ASSERT_TRUE(finish(limited));
    std::string expected;
    // Python repeats the peer's generator with the same seed and keeps the first 100000 of 300000
    // bytes. The limit must keep exactly that prefix and report an error as well, not discard the
    // body.
    ASSERT_EQ(runProcess("/usr/bin/python3 -c \"import random,sys; "
                         "sys.stdout.buffer.write(random.Random(3).randbytes(300000)[:100000])\"",
                         expected),
              0);
    EXPECT_EQ(limited.body, expected);
    EXPECT_NE(limited.error.find("limit"), std::string::npos) << limited.error;

    setHttpBodyLimit(kHttpDefaultBodyLimit);
    // This peer announces 2147483647 bytes but sends 1000. The bytes that came are kept and the
    // early end is an error.
    Outcome& liar = get(peer.url("/liar"));
    ASSERT_TRUE(finish(liar));
    EXPECT_EQ(liar.body, std::string(1000, 'L'));
    EXPECT_FALSE(liar.error.empty());
    // The block grew no further than the lead past the bytes.
    EXPECT_LE(liar.capacity, kHttpLengthLead + 1000);
    // Progress repeats the length the server announced, even though the block was never allocated
    // to that size.
    for (double total : liar.totals) EXPECT_EQ(total, 2147483647.0);
}

TEST_F(HttpClient, ShutdownStopsStalledTransfersAtOnce) {
    PythonPeer peer;
    std::vector<Outcome*> stalled;
    for (int i = 0; i < 3; ++i) stalled.push_back(&get(peer.url("/stall")));
    ASSERT_TRUE(phasesUntil([&] {
        int receiving = 0;
        // Adds 1 for each operation that is in progress with at least ten bytes received, so
        // shutdown is tested in the middle of bodies and not during connecting.
        for (AsyncOperation* node = asyncOperations; node; node = node->next)
            receiving += node->loadStatus() == AsyncStatus::Progress && node->dataLength.load() >= 10;
        return receiving == 3;
    }));
    // The peer never ends these transfers nor lets them go idle: a shutdown
    // that waited for them would never return.
    deleteAllAsyncOperations();
    EXPECT_EQ(asyncOperations, nullptr);
    EXPECT_EQ(runningHttpWorkers(), 0u);
    for (Outcome* o : stalled) {
        // Shutdown skips the completion callback, yet each request's cleanup still runs once, so
        // context memory is freed but no script event appears.
        EXPECT_FALSE(o->done);
        EXPECT_EQ(o->cleanups, 1);
    }
}

// Each row gives a URL and the parts expected from it. A missing path becomes "/", the port
// defaults to 80 or 443 by scheme, a fragment is dropped, and the host keeps its letter case and
// its IPv6 brackets. Port 99999 is refused because it is above 65535.
TEST(HttpUrl, SplitTable) {
    struct Row {
        const char* url;
        bool ok;
        const char* host;
        const char* path;
        const char* user;
        const char* password;
        int port;
        int32_t scheme;
        bool secure;
    } rows[] = {
        {"http://example.com/a/b?x=1&y=2", true, "example.com", "/a/b?x=1&y=2", "", "", 80, 3, false},
        {"https://example.com", true, "example.com", "/", "", "", 443, 4, true},
        {"http://h:443/", true, "h", "/", "", "", 443, 3, true},
        {"https://h:8443/p", true, "h", "/p", "", "", 8443, 4, true},
        {"http://user:secret@h:8080/p?q", true, "h", "/p?q", "user", "secret", 8080, 3, false},
        {"HTTP://Example.COM/Path", true, "Example.COM", "/Path", "", "", 80, 3, false},
        {"http://[::1]:9000/v6", true, "[::1]", "/v6", "", "", 9000, 3, false},
        {"http://h/frag#part", true, "h", "/frag", "", "", 80, 3, false},
        {"ftp://h/file", false, nullptr, nullptr, nullptr, nullptr, 0, 3, false},
        {"not a url", false, nullptr, nullptr, nullptr, nullptr, 0, 3, false},
        {"", false, nullptr, nullptr, nullptr, nullptr, 0, 3, false},
        {"http://h:99999/", false, nullptr, nullptr, nullptr, nullptr, 0, 3, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.url);
        UrlParts parts;
        // The parts must be initialised before splitUrl and released after it, on failure as well
        // as on success.
        parts.init();
        std::string reason;
        ASSERT_EQ(splitUrl(row.url, parts, &reason), row.ok) << reason;
        if (row.ok) {
            EXPECT_STREQ(parts.host, row.host);
            EXPECT_STREQ(parts.path, row.path);
            EXPECT_STREQ(parts.userName, row.user);
            EXPECT_STREQ(parts.userPassword, row.password);
            EXPECT_EQ(parts.portNumber, row.port);
            EXPECT_EQ(parts.scheme, row.scheme);
            EXPECT_EQ(parts.portNumber == 443 || parts.scheme == kUrlSchemeHttps, row.secure);
            EXPECT_EQ(parts.schemeText, nullptr);
        } else {
            // A failed split gives a reason and leaves host null, so no half-filled result can be
            // taken for a usable one.
            EXPECT_FALSE(reason.empty());
            EXPECT_EQ(parts.host, nullptr);
        }
        parts.release();
        EXPECT_EQ(parts.host, nullptr);
    }
}

TEST(HttpUrl, HeaderTextParsing) {
    HttpRequest request;
    parseHttpHeaders(&request,
                     "HTTP/1.1 200 OK\r\nX-A: one\r\n\r\n\r\nx-a: lower\r\nX-A: two\r\nNoBlank:value\r\n"
                     "X-Empty: \r\nX-Colon: a: b\nTrailing: end");
    const std::vector<std::pair<std::string, std::string>> expected = {
        {"X-A", "one"}, {"x-a", "lower"}, {"X-Empty", ""}, {"X-Colon", "a: b"}, {"Trailing", "end"}};
    // Pairs keep the order in which the headers appeared, so the whole list is compared directly.
    EXPECT_EQ(request.headerPairs, expected);
}

}  // namespace
