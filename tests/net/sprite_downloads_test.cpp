// Sprites from web addresses, served by python3's http.server from a temporary
// directory of Pillow-made files: the index comes back at once, the frames
// arrive with the image-load event; a 404 and a body that is no image leave the
// sprite empty with one log line; a sprite deleted meanwhile is not decoded.
#include <gtest/gtest.h>

#include <unistd.h>

#include <mutex>
#include <string>
#include <vector>

#include "base/debug_output.h"
#include "data/sprite_table.h"
#include "graphics/images/pixel_image.h"
#include "graphics/images/sprite_making.h"
#include "io/async_operations.h"
#include "io/container_builders.h"
#include "io/container_tables.h"
#include "net/http_client.h"
#include "net/sprite_downloads.h"
#include "tests/net/python_peer.h"
#include "tests/support/run_process.h"

namespace {

// Fetches images over real HTTP from a local python server and checks the sprites filled from
// them. addSpriteFromFile hands back an index while the transfer runs; waitForEvents then pumps
// dispatchAsyncEvents until the hook set in SetUp has copied an event's map into events. The tests
// compare those copies, the sprite behind the index and the captured log lines. logLines is shared
// with the worker thread and guarded by logLock, while events has no lock and relies on its hook
// running on the test's own thread.
struct Event {
    int32_t subtype;
    // Kept in entryOf's text form, so one comparison with "r:200" checks both the kind and the
    // value.
    std::string source, id, httpStatus, status;
};
std::vector<Event> events;
// Log lines may come from the transfer's worker thread as well.
std::mutex logLock;
std::vector<std::string> logLines;

// Renders a map entry as text: "s:" for a string, "r:" for a number, "-" for an absent key. A
// missing map gives "no map", so a failed check shows which of these happened.
std::string entryOf(int32_t mapId, const char* key) {
    ValueMap* map = getMap(mapId);
    if (!map) return "no map";
    Value k = Value::makeReal(0);
    k.initString(key);
    ValueMapEntry* e = map->find(k);
    // The key serves the lookup alone; e points into the map, so it is still good after the
    // release.
    k.release();
    if (!e) return "-";
    if (e->value.kind() == ValueKind::String) return std::string("s:") + e->value.stringText();
    // The cast drops any fraction: 200.0 becomes "r:200".
    return "r:" + std::to_string(int64_t(e->value.real));
}

// python3 -m http.server on a free loopback port, serving one directory.
class FileServer {
public:
    // Blocks until the server has printed its first line, so a request made after construction
    // finds it listening. On failure port stays 0, which the tests assert on first.
    explicit FileServer(const std::string& directory) {
        int input = -1, output = -1;
        // Port 0 lets the system pick a free one. Without -u python would buffer its output to a
        // pipe, and the read below could wait for a line that is never flushed.
        pid = spawnPythonPeer("-u", {"-m", "http.server", "0", "--bind", "127.0.0.1", "--directory", directory},
                              input, output);
        if (input >= 0) close(input);
        if (output < 0) return;
        // "Serving HTTP on 127.0.0.1 port N (...) ..." once it listens.
        std::string line;
        // Read byte by byte up to the newline; a server that dies early closes the pipe, which
        // ends the loop too.
        char c;
        while (read(output, &c, 1) == 1 && c != '\n') line += c;
        close(output);
        // " port " is six characters, so at + 6 is the first digit, and atoi stops at the space
        // after the number.
        const size_t at = line.find(" port ");
        if (at != std::string::npos) port = std::atoi(line.c_str() + at + 6);
    }
    ~FileServer() {
        // The guard matters: kill with pid -1 would signal every process this user may signal.
        // waitpid then reaps the child, so no zombie stays behind.
        if (pid > 0) {
            kill(pid, SIGTERM);
            waitpid(pid, nullptr, 0);
        }
    }
    std::string url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(port) + "/" + path; }

    pid_t pid = -1;
    int port = 0;
};

class SpriteDownloads : public ::testing::Test {
protected:
    // The hook tables are global, so they are saved here and put back in TearDown for the tests
    // that follow.
    SpriteGraphicsHooks savedGraphics;
    SpriteDownloadHooks savedDownloads;
    std::string dir;

    void SetUp() override {
        savedGraphics = spriteGraphicsHooks;
        savedDownloads = spriteDownloadHooks;
        // Starts from an empty table and fills three hooks, so sizes and pixels come straight from
        // the PixelImage in memory.
        spriteGraphicsHooks = SpriteGraphicsHooks{};
        spriteGraphicsHooks.deleteImage = [](PixelImage* image) { delete image; };
        spriteGraphicsHooks.imageSize = [](const PixelImage* image, int32_t* w, int32_t* h) {
            if (!image->valid()) return false;
            *w = image->width();
            *h = image->height();
            return true;
        };
        spriteGraphicsHooks.imagePixels = [](const PixelImage* image) -> const uint32_t* {
            return image->valid() ? image->pixels() : nullptr;
        };
        installSpriteDownloads();
        events.clear();
        {
            std::lock_guard<std::mutex> hold(logLock);
            logLines.clear();
        }
        asyncPhaseHooks = {};
        installHttpClient();
        // Only image-load events: a real transfer also reports its progress as HTTP events.
        asyncPhaseHooks.performOnInstances = [](int32_t subtype) {
            if (subtype != 60) return;
            // The values are copied out as text while the event's map is the current one; the
            // checks run later.
            events.push_back({subtype, entryOf(currentAsyncMapId, "source"), entryOf(currentAsyncMapId, "id"),
                              entryOf(currentAsyncMapId, "http_status"), entryOf(currentAsyncMapId, "status")});
        };
        consoleEchoOff = true;
        debuggerCaptureOn = true;
        appendDebuggerCapture = [](const char* text) {
            std::lock_guard<std::mutex> hold(logLock);
            logLines.emplace_back(text);
        };
        resetSprites();
        const char* tmp = std::getenv("TMPDIR");
        // The process id keeps test processes running side by side out of each other's directory.
        dir = std::string(tmp ? tmp : "/tmp") + "/playform_sprite_downloads_" + std::to_string(getpid());
        std::string output;
        // Each of the 6 x 2 pixels differs, so a swapped column, row or channel shows: (4, 1) is
        // (160, 90, 7, 251). pair.rgba holds the same pixels as raw R, G, B, A bytes for
        // comparison.
        ASSERT_EQ(runProcess("/usr/bin/python3 -c \"import os, sys\nfrom PIL import Image\n"
                             "d = sys.argv[1]; os.makedirs(d, exist_ok=True)\n"
                             "im = Image.new('RGBA', (6, 2))\n"
                             "im.putdata([(x * 40, y * 90, 7, 255 - x) for y in range(2) for x in range(6)])\n"
                             "im.save(d + '/pair.png')\n"
                             "open(d + '/pair.rgba', 'wb').write(Image.open(d + '/pair.png').convert('RGBA').tobytes())\n"
                             "open(d + '/text.png', 'w').write('no image here')\" '" +
                                 dir + "'",
                             output),
                  0)
            << output;
    }
    // Sprites are reset before the saved graphics hooks return, so an image freed here goes
    // through this test's deleteImage.
    void TearDown() override {
        deleteAllAsyncOperations();
        resetSprites();
        asyncPhaseHooks = {};
        destroyAllContainers();
        debuggerCaptureOn = false;
        appendDebuggerCapture = nullptr;
        consoleEchoOff = false;
        spriteGraphicsHooks = savedGraphics;
        spriteDownloadHooks = savedDownloads;
        std::string output;
        runProcess("rm -rf '" + dir + "'", output);
    }

    // Dispatches completions until count events have come, giving up only on a hang.
    static void waitForEvents(size_t count) {
        // At 1 ms a round the limit is about five minutes. Running out is silent, so callers
        // assert the number of events themselves.
        for (int i = 0; i < 300000 && events.size() < count; ++i) {
            dispatchAsyncEvents();
            if (events.size() < count) usleep(1000);
        }
    }
    // The space after the address keeps one that is merely the start of a longer one from
    // matching.
    static size_t linesNaming(const std::string& url) {
        size_t n = 0;
        std::lock_guard<std::mutex> hold(logLock);
        for (const std::string& line : logLines)
            if (line.find("Sprite image " + url + " ") != std::string::npos) ++n;
        return n;
    }
};

TEST_F(SpriteDownloads, FramesArriveWithTheImageLoadEvent) {
    FileServer server(dir);
    ASSERT_GT(server.port, 0);
    const std::string url = server.url("pair.png");
    // Two frames of 3 x 2, origin (1, 1).
    const int32_t index = addSpriteFromFile(url.c_str(), 2, false, false, false, false, 1, 1);
    ASSERT_GE(index, 0);
    ASSERT_NE(getSprite(index), nullptr);
    EXPECT_EQ(getSprite(index)->frameCount, 0);  // nothing yet: the transfer runs on
    waitForEvents(1);
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].subtype, 60);
    EXPECT_EQ(events[0].source, "s:" + url);
    EXPECT_EQ(events[0].id, "r:" + std::to_string(index));
    EXPECT_EQ(events[0].httpStatus, "r:200");
    EXPECT_EQ(events[0].status, "r:0");
    const Sprite& s = *getSprite(index);
    ASSERT_EQ(s.frameCount, 2);
    EXPECT_EQ(s.width, 3);
    EXPECT_EQ(s.xOrigin, 1);
    const std::string raw = readAll(dir + "/pair.rgba");
    for (int32_t f = 0; f < 2; ++f)
        for (int32_t y = 0; y < 2; ++y)
            for (int32_t x = 0; x < 3; ++x) {
                // Source rows are 6 pixels wide and frame f starts at column 3f. For f = 1, x = 2,
                // y = 1 the offset is (6 + 5) * 4 = 44, the last pixel.
                const uint8_t* p = reinterpret_cast<const uint8_t*>(raw.data()) + (size_t(y) * 6 + size_t(f * 3 + x)) * 4;
                // Packs the bytes as 0xAARRGGBB; that last pixel, (200, 90, 7, 250), gives
                // 0xFAC85A07.
                const uint32_t want = uint32_t(p[3]) << 24 | uint32_t(p[0]) << 16 | uint32_t(p[1]) << 8 | p[2];
                ASSERT_EQ(s.frameImages[f]->pixels()[y * 3 + x], want) << f << " " << x << " " << y;
            }
    EXPECT_EQ(linesNaming(url), 0u);
}

TEST_F(SpriteDownloads, MissingAndUndecodableBodiesLeaveTheSpriteEmpty) {
    FileServer server(dir);
    ASSERT_GT(server.port, 0);
    struct Case {
        const char* file;
        const char* http;
    } cases[] = {{"absent.png", "r:404"}, {"text.png", "r:200"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        // Emptied for each case so the wait is for this case's event. The log is not emptied, but
        // the addresses differ, so linesNaming still counts each case apart.
        events.clear();
        const std::string url = server.url(c.file);
        const int32_t index = addSpriteFromFile(url.c_str(), 1, false, false, false, false, 0, 0);
        waitForEvents(1);
        ASSERT_EQ(events.size(), 1u);
        EXPECT_EQ(events[0].id, "r:" + std::to_string(index));
        // The second case is a successful transfer, so the failure to decode shows only in the
        // empty sprite and the log line.
        EXPECT_EQ(events[0].httpStatus, c.http);
        ASSERT_NE(getSprite(index), nullptr);
        EXPECT_EQ(getSprite(index)->frameCount, 0);
        EXPECT_EQ(getSprite(index)->frameImageCount, 0);
        EXPECT_EQ(linesNaming(url), 1u);
    }
}

TEST_F(SpriteDownloads, ASpriteDeletedMeanwhileIsNotDecoded) {
    FileServer server(dir);
    ASSERT_GT(server.port, 0);
    const std::string url = server.url("pair.png");
    const int32_t index = addSpriteFromFile(url.c_str(), 1, false, false, false, false, 0, 0);
    // Nothing has been dispatched yet, so the event is handled after the sprite is gone.
    ASSERT_TRUE(deleteSprite(index));
    waitForEvents(1);
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].httpStatus, "r:200");
    EXPECT_EQ(events[0].status, "r:0");
    EXPECT_EQ(getSprite(index), nullptr);
    // The deleted slot still counts, so the index is not handed back by shrinking the table.
    EXPECT_EQ(spriteCount(), index + 1);
    EXPECT_EQ(linesNaming(url), 0u);
}

}  // namespace
