// The HTTP rows of the file family against a local Python peer
// (tests/net/http_peer.py), with real transfers and the asynchronous phase run
// step by step: the URL check, request ids, the three result maps, bodies with
// a zero byte into a text, a buffer and a file, request headers and bodies as
// Python received them, header lines that would inject, a buffer deleted
// before its event, and file names confined to the save area.
#include "net/http_builtins.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "base/debug_output.h"
#include "base/path_layer.h"
#include "io/buffer.h"
#include "io/buffer_table.h"
#include "io/container_builders.h"
#include "io/container_tables.h"
#include "io/file_builtins.h"
#include "net/http_client.h"
#include "tests/host/builtin_call.h"
#include "tests/net/python_peer.h"
#include "tests/support/run_process.h"

namespace fs = std::filesystem;
using builtin_call::num;
using builtin_call::real;
using builtin_call::str;

namespace {

// An event as scripts see it: the keys in order, and each value as text.
struct Event {
    // Holds the map's own iteration order, which follows its buckets, so tests sort a copy before
    // comparing.
    std::vector<std::string> keys;
    std::map<std::string, std::string> text;
    // Takes every value that is not a string, read as a real. Indexing a missing key with [] adds
    // a 0, so a test that needs the key to be present uses at().
    std::map<std::string, double> number;
    std::map<std::string, std::string> headers;  // the response map
};
// Filled by recordEvent in order of delivery, which need not be the order of the requests. SetUp
// empties it, so counts start from zero in each test.
std::vector<Event> events;

// SetUp installs this as the performOnInstances hook, and dispatchAsyncEvents then drives it. It
// finds the event's map through currentAsyncMapId and copies everything into standard types, so a
// test can look at the event later without relying on the map still being there.
void recordEvent(int32_t subtype) {
    EXPECT_EQ(subtype, int32_t(AsyncEventKind::Http));
    Event event;
    ValueMapIterator it;
    ValueMap* map = getMap(currentAsyncMapId);
    ASSERT_NE(map, nullptr);
    for (ValueMapEntry* e = it.init(*map); e; e = it.next()) {
        const std::string key = e->key.stringText();
        event.keys.push_back(key);
        if (e->value.is(ValueKind::String))
            event.text[key] = e->value.stringText();
        else
            event.number[key] = e->value.real;
    }
    // Progress events carry status 1 and are not the answer.
    if (event.number["status"] == 1) return;
    // The response map is reached through its id, stored as a real in the event map. If getMap
    // finds no such map, headers stays empty; a header value that is not a string is recorded as
    // empty text.
    if (ValueMap* headers = getMap(int32_t(event.number["response_map"])))
        for (ValueMapEntry* e = it.init(*headers); e; e = it.next())
            event.headers[e->key.stringText()] = e->value.is(ValueKind::String) ? e->value.stringText() : "";
    events.push_back(std::move(event));
}

// Gives each test its own peer, temporary save area and builtin registry. The state it changes is
// global (hooks, registry, environment, containers), so whatever SetUp changes TearDown has to put
// back.
class HttpBuiltins : public testing::Test {
protected:
    void SetUp() override {
        consoleEchoOff = true;
        events.clear();
        freeBuiltinRegistry();
        registerFileBuiltins();
        installHttpFileBuiltins();
        installHttpClient();
        asyncPhaseHooks.performOnInstances = recordEvent;
        // mkdtemp overwrites the six X characters in place, which is why it is handed the string's
        // own writable data.
        root_ = testing::TempDir() + "playform-http-builtins-XXXXXX";
        ASSERT_NE(mkdtemp(root_.data()), nullptr);
        // Symbolic links in the temporary path are resolved here because later checks compare
        // paths as plain text prefixes.
        root_ = fs::canonical(root_).string();
        // Points the save area into the temporary directory. With the game name "web" it becomes
        // root_/playform/web/, the path spelled out in save_.
        setenv("XDG_DATA_HOME", root_.c_str(), 1);
        setSaveAreaGameName("web");
        save_ = root_ + "/playform/web/";
        fs::create_directories(save_);
        ASSERT_GT(peer_.port, 0);
    }
    // Unfinished transfers are dropped first, while the containers they were started with still
    // exist. The directory is removed near the end, once no operation is left to write into it.
    void TearDown() override {
        deleteAllAsyncOperations();
        asyncPhaseHooks.performOnInstances = nullptr;
        destroyAllContainers();
        freeBuiltinRegistry();
        unsetenv("XDG_DATA_HOME");
        setSaveAreaGameName("game");
        fs::remove_all(root_);
        consoleEchoOff = false;
    }
    // Runs the asynchronous phase until count answers arrived (giving up only on a hang).
    void waitForEvents(size_t count) {
        // The count is the total since SetUp, not the number of new events: a test that has seen
        // one event waits for two to get the next. The final equality also fails if one dispatch
        // delivers more than expected.
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(300);
        while (events.size() < count && std::chrono::steady_clock::now() < end) {
            dispatchAsyncEvents();
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        ASSERT_EQ(events.size(), count);
    }
    // Binary mode keeps zero bytes and line ends as they are. A file that cannot be opened reads
    // as an empty string.
    static std::string fileBytes(const std::string& path) {
        std::ifstream in(path, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }

    PythonPeer peer_;
    // save_ ends in a slash, so a file name can be appended directly and a prefix test cannot
    // match a sibling directory such as "web2".
    std::string root_, save_;
};

TEST_F(HttpBuiltins, OnlyWebUrlsStartRequests) {
    // A refused call must return -1 and also leave the id counter alone, so the counter is
    // compared before and after. The rows cover other schemes, a number in place of the URL, a
    // single slash after "http:" and text with no scheme.
    const int32_t before = nextAsyncId;
    EXPECT_EQ(real("file_http_get", {str("ftp://x")}), -1);
    EXPECT_EQ(real("file_http_get", {num(5)}), -1);
    EXPECT_EQ(real("file_http_get", {str("http:/x")}), -1);
    EXPECT_EQ(real("file_http_post", {str("file:///etc/passwd"), str("b")}), -1);
    EXPECT_EQ(real("file_http_get_file", {str("gopher://x"), str("f")}), -1);
    EXPECT_EQ(real("file_http_request", {str("x"), str("GET"), num(-1), str("")}), -1);
    EXPECT_EQ(nextAsyncId, before);
    // A request started by mistake would need phases to surface, so several are run before events
    // is checked.
    for (int i = 0; i < 5; ++i) dispatchAsyncEvents();
    EXPECT_TRUE(events.empty());
}

TEST_F(HttpBuiltins, RequestsInARowTakeConsecutiveIds) {
    const double first = real("file_http_get", {str(peer_.url("/status?code=200&body=one"))});
    const double second = real("file_http_get", {str(peer_.url("/status?code=200&body=two"))});
    // Scripts can rely on the id: each accepted request takes exactly the next number.
    EXPECT_EQ(second, first + 1);
    waitForEvents(2);
    // Two workers may finish in either order, so the bodies are looked up by id rather than by
    // position.
    std::map<double, std::string> bodies;
    for (const Event& e : events) bodies[e.number.at("id")] = e.text.at("result");
    EXPECT_EQ(bodies[first], "one");
    EXPECT_EQ(bodies[second], "two");
    // Maps iterate by bucket, so the keys are compared as a set.
    std::vector<std::string> keys = {"id", "url", "result", "http_status", "response_map", "status"};
    std::vector<std::string> got = events[0].keys;
    std::sort(keys.begin(), keys.end());
    std::sort(got.begin(), got.end());
    EXPECT_EQ(got, keys);
}

TEST_F(HttpBuiltins, AZeroByteEndsTheTextButNotTheBufferOrTheFile) {
    // The peer decodes %00, so the body is the five bytes a, b, zero, c, d. A text result ends at
    // the zero and gives "ab", though the transfer counts as a success with status 0.
    const std::string url = peer_.url("/status?code=200&body=ab%00cd");
    real("file_http_get", {str(url)});
    waitForEvents(1);
    EXPECT_EQ(events[0].text["result"], "ab");
    EXPECT_EQ(events[0].number["status"], 0);
    EXPECT_EQ(events[0].number["http_status"], 200);
    EXPECT_EQ(events[0].text["url"], url);

    // Five bytes have to fit into a buffer created with size 2, so this also covers growth during
    // delivery.
    const int32_t buffer = createBuffer(2, 1, 1);  // grows
    // A number as the last argument names a buffer, while text there is the request body. The -1
    // before it means no header map.
    real("file_http_request", {str(url), str("GET"), num(-1), num(buffer)});
    waitForEvents(2);
    // A request with a buffer reports total_size and received_size on top of the six keys of a
    // plain get.
    std::vector<std::string> keys = {"id",           "url",        "result",        "http_status",
                                     "response_map", "total_size", "received_size", "status"};
    std::vector<std::string> got = events[1].keys;
    std::sort(keys.begin(), keys.end());
    std::sort(got.begin(), got.end());
    EXPECT_EQ(got, keys);
    // Here result is a number, equal to the bytes received, and the buffer's position ends up just
    // past them.
    EXPECT_EQ(events[1].number["result"], 5);
    EXPECT_EQ(events[1].number["received_size"], 5);
    EXPECT_EQ(events[1].number["status"], 0);
    ASSERT_NE(getBuffer(buffer), nullptr);
    EXPECT_EQ(getBuffer(buffer)->position, 5);
    // Both strings are built with an explicit length of 5, since a constructor that stops at the
    // zero would compare only "ab".
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(getBuffer(buffer)->data()), 5), std::string("ab\0cd", 5));

    real("file_http_get_file", {str(url), str("zero.bin")});
    waitForEvents(3);
    EXPECT_EQ(events[2].number["status"], 0);
    // For a file request, result is the full path inside the save area, not the name the script
    // passed.
    EXPECT_EQ(events[2].text["result"], save_ + "zero.bin");
    EXPECT_EQ(fileBytes(save_ + "zero.bin"), std::string("ab\0cd", 5));
}

TEST_F(HttpBuiltins, AnEmptyBodyIsAFailureWhateverTheStatus) {
    real("file_http_get", {str(peer_.url("/status?code=200"))});
    real("file_http_get", {str(peer_.url("/status?code=404&body=missing"))});
    waitForEvents(2);
    // The pointers refer to elements of events, which stays unchanged for the rest of the test.
    std::map<double, const Event*> byStatus;
    for (const Event& e : events) byStatus[e.number.at("http_status")] = &e;
    // Stops the test before the lookups below, because indexing an absent status would insert a
    // null pointer and then follow it.
    ASSERT_EQ(byStatus.size(), 2u);
    EXPECT_EQ(byStatus[200]->number.at("status"), -1);
    EXPECT_EQ(byStatus[404]->number.at("status"), 0);  // an error status with a body still counts
    EXPECT_EQ(byStatus[404]->text.at("result"), "missing");
}

TEST_F(HttpBuiltins, PythonSeesTheHeadersAndBodiesSent) {
    // The map mixes a text value, a real that must arrive as "42.5", a value with a line break and
    // a name with a line break. The last two must be dropped whole, not cut at the break.
    const int32_t headers = createValueMap();
    mapPutText(headers, "X-Test", "value one");
    mapPutReal(headers, "X-Number", 42.5);
    mapPutText(headers, "X-Evil", "v\r\nX-Injected: yes");
    mapPutText(headers, "X-Bad\nName", "v");
    real("file_http_request", {str(peer_.url("/echo")), str("PUT"), num(headers), str("hello body")});
    waitForEvents(1);
    const std::string echo = events[0].text["result"];
    // Searching backwards from position 0 is a prefix test: the echo starts with the method on its
    // own line, then the headers, a blank line and the body.
    EXPECT_EQ(echo.rfind("PUT\n", 0), 0u) << echo;
    EXPECT_NE(echo.find("X-Test: value one\n"), std::string::npos) << echo;
    EXPECT_NE(echo.find("X-Number: 42.5\n"), std::string::npos) << echo;
    EXPECT_EQ(echo.find("X-Injected"), std::string::npos) << echo;
    EXPECT_EQ(echo.find("X-Evil"), std::string::npos) << echo;
    EXPECT_EQ(echo.find("X-Bad"), std::string::npos) << echo;
    EXPECT_NE(echo.find("\n\nhello body"), std::string::npos) << echo;

    // A buffer with its position moved is the body: never past its size.
    const int32_t body = createBuffer(10, 0, 1);
    Buffer* buffer = getBuffer(body);
    buffer->writeBytes("0123456789", 1, 10);
    real("file_http_request", {str(peer_.url("/echo")), str("POST"), num(-1), num(body)});
    // A Content-Length header in the map chooses how much of the buffer is sent, capped at its
    // size. Asking for 1000000 of 10 bytes sends all ten, and asking for 4 sends "0123".
    const int32_t lying = createValueMap();
    mapPutText(lying, "Content-Length", "1000000");
    real("file_http_request", {str(peer_.url("/echo")), str("POST"), num(lying), num(body)});
    const int32_t shorter = createValueMap();
    mapPutReal(shorter, "Content-Length", 4);
    real("file_http_request", {str(peer_.url("/echo")), str("POST"), num(shorter), num(body)});
    waitForEvents(4);
    std::vector<std::string> bodies;
    // Starts at 1 to skip the PUT answer from above. The three POST answers can arrive in any
    // order, so their bodies are sorted, which puts "0123" first.
    for (size_t i = 1; i < events.size(); ++i) {
        const std::string& e = events[i].text["result"];
        bodies.push_back(e.substr(e.find("\n\n") + 2));
    }
    std::sort(bodies.begin(), bodies.end());
    EXPECT_EQ(bodies, (std::vector<std::string>{"0123", "0123456789", "0123456789"}));
}

TEST_F(HttpBuiltins, BadHeaderMapsAndBuffersStartNothing) {
    // Three inputs are refused before an id is taken: a header map id that does not exist, a
    // buffer id that does not exist, and a method holding a line break that would add a header
    // line.
    const int32_t before = nextAsyncId;
    EXPECT_EQ(real("file_http_request", {str(peer_.url("/echo")), str("GET"), num(12345), str("")}), -1);
    EXPECT_EQ(real("file_http_request", {str(peer_.url("/echo")), str("GET"), num(-1), num(777)}), -1);
    EXPECT_EQ(real("file_http_request", {str(peer_.url("/echo")), str("GET\r\nX: y"), num(-1), str("")}), -1);
    EXPECT_EQ(nextAsyncId, before);
}

TEST_F(HttpBuiltins, ABufferDeletedBeforeItsEventGetsNothing) {
    const int32_t buffer = createBuffer(4, 1, 1);
    // The peer holds this answer until its name is released, so the buffer is certain to be gone
    // before the body arrives.
    real("file_http_request", {str(peer_.url("/hold?name=late")), str("GET"), num(-1), num(buffer)});
    deleteBuffer(buffer);
    // Another buffer may take the id; it must not receive the bytes either way.
    peer_.release("late");
    waitForEvents(1);
    // The download itself worked, as received_size shows, but with nowhere to put the bytes the
    // event reports failure.
    EXPECT_EQ(events[0].number["status"], -1);
    EXPECT_EQ(events[0].number["received_size"], 13);  // "released late"
}

TEST_F(HttpBuiltins, FilesLandInsideTheSaveAreaWithTheirDirectories) {
    real("file_http_get_file", {str(peer_.url("/random?size=200000&seed=3")), str("sub/dir/f.bin")});
    const double outside = real("file_http_get_file", {str(peer_.url("/random?size=10&seed=4")), str("../../x")});
    // A negative return means the climbing name was refused and will produce no event, so only the
    // first download is awaited; otherwise both are.
    waitForEvents(outside < 0 ? 1 : 2);
    const std::string path = save_ + "sub/dir/f.bin";
    ASSERT_TRUE(fs::is_regular_file(path));
    std::string digest;
    ASSERT_EQ(runProcess("python3 -c \"import hashlib,sys;print(hashlib.sha256(open(sys.argv[1],'rb').read()).hexdigest())\" " +
                             path,
                         digest),
              0);
    // Python's print ends the digest with a newline, so one is added to the header value before
    // comparing.
    EXPECT_EQ(digest, events[0].headers["X-Sha256"] + "\n");
    // The climbing name is refused or lands inside the save area; nothing is written beside it.
    EXPECT_FALSE(fs::exists(root_ + "/x"));
    EXPECT_FALSE(fs::exists(root_ + "/playform/x"));
    // Walks the whole temporary tree, so a file written anywhere under root_ but outside save_ is
    // caught, whatever its name.
    for (const auto& entry : fs::recursive_directory_iterator(root_))
        if (entry.is_regular_file()) {
            EXPECT_EQ(entry.path().string().rfind(save_, 0), 0u) << entry.path();
        }
}

TEST(HeaderLines, FormatInMapOrderAndReportTheLength) {
    const int32_t map = createValueMap();
    mapPutText(map, "A", "1");
    // The length header is matched in lower case too. It is left out of the lines and handed back
    // as a number through the third argument.
    mapPutText(map, "content-length", "17");
    std::string lines;
    int32_t length = 0;
    ASSERT_TRUE(formatHeaderLines(map, lines, length));
    EXPECT_EQ(lines, "A: 1\r\n");
    EXPECT_EQ(length, 17);
    // Map id -1 stands for no headers and still succeeds: the earlier text is cleared and the
    // length becomes -1, meaning none was given. An id with no map behind it, as below, fails
    // instead.
    ASSERT_TRUE(formatHeaderLines(-1, lines, length));
    EXPECT_EQ(lines, "");
    EXPECT_EQ(length, -1);
    EXPECT_FALSE(formatHeaderLines(map + 50, lines, length));
    // There is no fixture here, so the test frees its own map.
    destroyAllContainers();
}

}  // namespace
