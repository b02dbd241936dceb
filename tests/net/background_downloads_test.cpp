// Backgrounds from web addresses: requests completed by hand (a PNG with
// status 200, a 404, no data, the background deleted meanwhile) give the
// image-load event's four entries and leave the slot as the transfer decides;
// a real transfer that cannot connect completes with no data.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "data/background.h"
#include "data/sprite_table.h"
#include "graphics/images/pixel_image.h"
#include "graphics/textures/background_graphics_hooks.h"
#include "io/async_operations.h"
#include "io/container_builders.h"
#include "io/container_tables.h"
#include "net/background_downloads.h"
#include "net/http_client.h"
#include "tests/support/run_process.h"

namespace {

// One dispatched event, with its map entries already turned to text by entryOf, so it can be
// compared after the dispatch is over.
struct Event {
    int32_t subtype;
    std::string source, id, httpStatus, status;
};
// Filled by the performOnInstances hook during dispatchAsyncEvents and emptied in SetUp, so each
// test counts only its own events.
std::vector<Event> events;

// Reads one entry of the event map as text: "s:" plus a string, "r:" plus a number, "-" for a
// missing key. A missing map or entry thus shows up as a failed comparison in the test.
std::string entryOf(int32_t mapId, const char* key) {
    ValueMap* map = getMap(mapId);
    if (!map) return "no map";
    Value k = Value::makeReal(0);
    k.initString(key);
    ValueMapEntry* e = map->find(k);
    // The temporary key is released as soon as the lookup is done, before the early return for a
    // missing entry, so both paths free it.
    k.release();
    if (!e) return "-";
    if (e->value.kind() == ValueKind::String) return std::string("s:") + e->value.stringText();
    // Whatever is not a string is read as a real and cut to an integer, so 404.0 becomes "r:404".
    return "r:" + std::to_string(int64_t(e->value.real));
}

// A 3 x 2 PNG from Pillow; its pixels as 0xAARRGGBB.
std::vector<uint8_t> pillowPng(std::vector<uint32_t>& pixels) {
    std::string output;
    EXPECT_EQ(runProcess("/usr/bin/python3 -c \"import io,sys\nfrom PIL import Image\n"
                         "im = Image.new('RGBA', (3, 2))\n"
                         "im.putdata([(255,0,0,255),(0,255,0,128),(0,0,255,0),(10,20,30,255),(40,50,60,70),(1,2,3,4)])\n"
                         "b = io.BytesIO(); im.save(b, 'PNG'); sys.stdout.buffer.write(b.getvalue())\"",
                         output),
              0);
    // Pillow lists red, green, blue, alpha; here alpha comes first, so (0,255,0,128) is
    // 0x8000FF00. The third pixel has alpha 0 but keeps its blue, 0x000000FF, so the comparison
    // also covers colour under full transparency.
    pixels = {0xFFFF0000, 0x8000FF00, 0x000000FF, 0xFF0A141E, 0x4628323C, 0x04010203};
    return std::vector<uint8_t>(output.begin(), output.end());
}

class BackgroundDownloads : public ::testing::Test {
protected:
    BackgroundImageHooks savedImages;
    SpriteGraphicsHooks savedGraphics;
    BackgroundDownloadHooks savedDownloads;

    // The global hooks are saved before anything is installed over them, so TearDown can put them
    // back for other tests.
    void SetUp() override {
        savedImages = backgroundImageHooks;
        savedGraphics = spriteGraphicsHooks;
        savedDownloads = backgroundDownloadHooks;
        installBackgroundGraphicsHooks();
        spriteGraphicsHooks = SpriteGraphicsHooks{};
        // The table of graphics hooks was just reset, so image deletion is given back as a plain
        // delete; shutdownBackgrounds in TearDown runs while it is still in place.
        spriteGraphicsHooks.deleteImage = [](PixelImage* image) { delete image; };
        backgroundImageHooks.maxTextureSize = [] { return 4096; };
        installBackgroundDownloads();
        // Requests completed by hand are queued without a transfer of their own.
        if (!realTransfers) backgroundDownloadHooks.start = queueWithoutTransfer;
        events.clear();
        asyncPhaseHooks = {};
        installHttpClient();
        // The entries are copied while the event is being dispatched, since currentAsyncMapId
        // names the map of the event in progress.
        asyncPhaseHooks.performOnInstances = [](int32_t subtype) {
            events.push_back({subtype, entryOf(currentAsyncMapId, "source"), entryOf(currentAsyncMapId, "id"),
                              entryOf(currentAsyncMapId, "http_status"), entryOf(currentAsyncMapId, "status")});
        };
        resetBackgroundTable();
    }
    // Operations and backgrounds are torn down before the saved hooks return, so their cleanup
    // still runs with the hooks the test was using.
    void TearDown() override {
        deleteAllAsyncOperations();
        shutdownBackgrounds();
        asyncPhaseHooks = {};
        destroyAllContainers();
        backgroundImageHooks = savedImages;
        spriteGraphicsHooks = savedGraphics;
        backgroundDownloadHooks = savedDownloads;
    }

    // Stands in for the start hook: it queues an operation with the real completion and release
    // callbacks but no network traffic, leaving the test to finish it through complete.
    static void queueWithoutTransfer(const char* url, int32_t index, int32_t flags) {
        auto* operation = new AsyncOperation();
        operation->init(url, 0, onBackgroundDownloaded, releaseBackgroundDownload, new BackgroundDownload{index, flags},
                        false);
    }

    // Read once in SetUp, so a derived fixture must set it before calling the base SetUp.
    bool realTransfers = false;

    // The request just started (the head of the list), completed as given.
    static void complete(int32_t httpStatus, const std::vector<uint8_t>& bytes) {
        // Takes the list head, so it must be called right after the request it is meant for; a
        // later request would take its place.
        AsyncOperation* operation = asyncOperations;
        ASSERT_NE(operation, nullptr);
        operation->resultNumber.store(httpStatus);
        // With no bytes, the buffer stays unallocated and only a length of 0 is stored.
        if (!bytes.empty()) {
            operation->data.allocate(bytes.size());
            std::memcpy(operation->data.get(), bytes.data(), bytes.size());
            operation->dataCapacity = int32_t(bytes.size());
        }
        operation->dataLength.store(int32_t(bytes.size()));
        // Done is stored last, after the number, the bytes and the length, so an operation marked
        // finished already has its whole result.
        operation->storeStatus(AsyncStatus::Done);
    }
};

TEST_F(BackgroundDownloads, CompletionsByHandGiveTheEventAndTheSlotsState) {
    std::vector<uint32_t> expected;
    const std::vector<uint8_t> png = pillowPng(expected);
    ASSERT_GT(png.size(), 8u);

    const int32_t ok = addBackgroundFromFile("http://example.invalid/ok.png", false, true, true);
    complete(200, png);
    const int32_t missing = addBackgroundFromFile("https://example.invalid/missing.png", false, false, true);
    // The body is a valid PNG, so the slot staying empty can only come from the 404.
    complete(404, png);
    const int32_t empty = addBackgroundFromFile("http://example.invalid/empty.png", false, false, true);
    complete(200, {});
    const int32_t gone = addBackgroundFromFile("http://example.invalid/gone.png", false, false, true);
    complete(200, png);
    // Deleted after completion but before dispatch, so the callback runs for an index that no
    // longer exists; the event is still expected.
    ASSERT_TRUE(deleteBackground(gone));
    const int32_t garbage = addBackgroundFromFile("http://example.invalid/garbage.png", false, false, true);
    // Starts like a PNG but is far too short to decode, which tests a failed decode after a
    // successful transfer.
    complete(200, {0x89, 'P', 'N', 'G', 1, 2, 3});
    dispatchAsyncEvents();

    // The list is walked from its head: the newest request first.
    ASSERT_EQ(events.size(), 5u);
    // Looks events up by address, so the checks don't depend on dispatch order. No match gives an
    // empty Event, whose subtype 0 fails the check for 60.
    auto find = [](const std::string& source) {
        for (const Event& e : events)
            if (e.source == "s:" + source) return e;
        return Event{};
    };
    // The status entry tells whether data arrived, not whether an image came of it: the 404 and
    // the undecodable bytes both give 0, and only the empty body gives -1.
    struct Row {
        const char* url;
        int32_t index, http, status;
    } rows[] = {
        {"http://example.invalid/ok.png", ok, 200, 0},
        {"https://example.invalid/missing.png", missing, 404, 0},
        {"http://example.invalid/empty.png", empty, 200, -1},
        {"http://example.invalid/gone.png", gone, 200, 0},
        {"http://example.invalid/garbage.png", garbage, 200, 0},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.url);
        Event e = find(r.url);
        EXPECT_EQ(e.subtype, 60);
        EXPECT_EQ(e.id, "r:" + std::to_string(r.index));
        EXPECT_EQ(e.httpStatus, "r:" + std::to_string(r.http));
        EXPECT_EQ(e.status, "r:" + std::to_string(r.status));
    }

    // Only the successful transfer fills its background, with Pillow's pixels.
    const Background* loaded = getBackground(ok);
    ASSERT_NE(loaded, nullptr);
    EXPECT_EQ(loaded->width, 3);
    EXPECT_EQ(loaded->height, 2);
    EXPECT_TRUE(loaded->smooth);
    EXPECT_TRUE(loaded->preload);
    ASSERT_NE(loaded->image, nullptr);
    EXPECT_EQ(std::vector<uint32_t>(loaded->image->pixels(), loaded->image->pixels() + 6), expected);
    // A failed load leaves the slot in existence with zero width and no image, unlike the deleted
    // one below.
    for (int32_t index : {missing, empty, garbage}) {
        ASSERT_TRUE(backgroundExists(index));
        EXPECT_EQ(getBackground(index)->width, 0);
        EXPECT_EQ(getBackground(index)->image, nullptr);
    }
    EXPECT_FALSE(backgroundExists(gone));
    EXPECT_EQ(asyncOperations, nullptr);  // every record released with its operation
}

class RealBackgroundDownloads : public BackgroundDownloads {
protected:
    void SetUp() override {
        // Set before the base SetUp, which would otherwise replace the start hook with
        // queueWithoutTransfer.
        realTransfers = true;
        BackgroundDownloads::SetUp();
    }
};

// A real transfer to a loopback port with nothing listening: no data, the
// status the request layer keeps for a failed connect, and an empty slot.
TEST_F(RealBackgroundDownloads, RefusedTransferCompletesWithNoData) {
    int s = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // The port is still 0 here, so the system picks a free one, and getsockname reads it back for
    // the address.
    ASSERT_EQ(bind(s, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    socklen_t length = sizeof address;
    getsockname(s, reinterpret_cast<sockaddr*>(&address), &length);
    // The socket never listened and is now closed, so a connection to its port is refused.
    close(s);
    const std::string url = "http://127.0.0.1:" + std::to_string(ntohs(address.sin_port)) + "/sky.jpg";
    const int32_t index = addBackgroundFromFile(url.c_str(), true, false, false);
    // The transfer finishes in its own time, so events are polled about every millisecond. The
    // loop ends at the first event, or after 300000 rounds, at least 300 seconds, when the size
    // check below fails.
    for (int i = 0; i < 300000 && events.empty(); ++i) {
        dispatchAsyncEvents();
        usleep(1000);
    }
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].id, "r:" + std::to_string(index));
    // No server answered, so the 200 says nothing about success; the -1 status is what marks the
    // failure.
    EXPECT_EQ(events[0].httpStatus, "r:200");
    EXPECT_EQ(events[0].status, "r:-1");
    EXPECT_EQ(getBackground(index)->image, nullptr);
}

}  // namespace
