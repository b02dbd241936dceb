// Leaderboards over the stand-in library: finds and their retry, requests
// waiting for their board, uploads with details from a buffer, downloads
// capped at 100 entries and 64 detail words, and the downloaded-entries text
// read back by Python's json module. Each case runs in a child process of its own.
#include "net/leaderboards.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "io/async_operations.h"
#include "io/buffer_table.h"
#include "net/online_service_results.h"
#include "tests/net/online_service_child.h"
#include "tests/net/online_service_events.h"
#include "tests/support/hex_text.h"

namespace {

using namespace online_service_child;
using namespace online_service_events;

using Fake = FakeSteering;

// A board found under that handle, answering the find of the given call handle.
void boardFound(Fake& f, uint64_t call, uint64_t board) {
    // The answer goes to whichever find returned the handle in call, so a case must have set that
    // handle with f.answer first. The callers run serviceOnlineCallbacks afterwards and look at
    // the effects only then.
    f.result(PFOS_RESULT_LEADERBOARD_FOUND,
             record(R"({"kind":"board_found","found":1,"board":)" + std::to_string(board) + "}"), call);
}

// A signed-in user.
void withSignedIn(const std::function<void(Fake&)>& body) {
    // The signed-in answer is set before the body runs. Without it uploadScore and downloadScores
    // return -1 and ask nothing, as the case without a sign-in shows.
    withService([&](Fake& f) {
        f.answer("user.loggedOn", 1);
        body(f);
    });
}

// Requests for a board whose handle is not known yet wait in one list and go out when the find is
// answered, the latest request first. The second upload (score 20, id 1) therefore takes call
// handle 701 and the first (score 10, id 0) takes 702. Every later expectation in this case
// depends on that pairing.
TEST(Leaderboards, UploadsWaitingForTheirBoardAreSentNewestFirstWithTheirOwnMethods) {
    withSignedIn([](Fake& f) {
        f.answer("statistics.findLeaderboard", 700);
        // Call handles are given out in the order of the upload calls, not in the order of the
        // uploadScore calls that caused them.
        for (int64_t handle : {701, 702}) f.answer("statistics.uploadScore", handle);
        f.answerText("statistics.leaderboardName", "Weekly");
        // Six bytes are not a whole number of 32-bit words, so this also covers the last word:
        // bytes 05 06 must go out as 00000605, filled up with zeros.
        const int32_t details = createBuffer(6, 1, 1);
        std::memcpy(getBuffer(details)->data(), "\x01\x02\x03\x04\x05\x06", 6);
        // The last argument picks the upload method: true is sent as 2 and false as 1. The return
        // value is the upload's own id, counted from 0, which comes back later as post_id.
        EXPECT_EQ(uploadScore("Weekly", 10, details, true), 0);
        EXPECT_EQ(uploadScore("Weekly", 20, -1, false), 1);
        EXPECT_EQ(nextScoreUploadId, 2);
        // Both uploads name the same board, so the second one joins the find already under way
        // instead of starting another.
        EXPECT_EQ(callsStartingWith("statistics.findLeaderboard"),
                  std::vector<std::string>{"statistics.findLeaderboard Weekly"});
        EXPECT_TRUE(callsStartingWith("statistics.uploadScore").empty());
        // The board has its table entry while the find is still unanswered; that entry is how the
        // second upload recognised the name.
        ASSERT_EQ(leaderboardCount, 1);
        EXPECT_EQ(leaderboardCapacity, 64);

        boardFound(f, 700, 55);
        serviceOnlineCallbacks();
        // The logged call reads board, method, score, number of detail words, then the words. Each
        // waiting upload must keep its own method and details: score 20 goes with method 1 and no
        // words, score 10 with method 2 and two words.
        EXPECT_EQ(callsStartingWith("statistics.uploadScore"),
                  (std::vector<std::string>{"statistics.uploadScore 55 1 20 0",
                                            "statistics.uploadScore 55 2 10 2 04030201 00000605"}));
        EXPECT_EQ(pendingLeaderboardRequests, nullptr);
        EXPECT_EQ(leaderboardFindsInFlight(), 0u);

        // A third upload goes at once.
        f.answer("statistics.uploadScore", 703);
        // The board's handle is known by now, so this upload does not enter the waiting list and
        // needs no serviceOnlineCallbacks before it is sent.
        EXPECT_EQ(uploadScore("Weekly", 30, -1, false), 2);
        EXPECT_TRUE(called("statistics.uploadScore 55 1 30 0"));

        f.result(PFOS_RESULT_SCORE_UPLOADED,
                 record(R"({"kind":"score_uploaded","success":1,"board":55,"score":20,"changed":1})"), 701);
        // This record has no changed field, and the event must then say updated 0 although the
        // upload succeeded.
        f.result(PFOS_RESULT_SCORE_UPLOADED, record(R"({"kind":"score_uploaded","success":1,"board":55,"score":10})"),
                 702);
        // The final true marks an IO failure. An upload that ends this way is still reported, with
        // success 0, and is not sent again as a failed find would be.
        f.result(PFOS_RESULT_SCORE_UPLOADED, record(R"({"kind":"score_uploaded","board":55,"score":30})"), 703, true);
        serviceOnlineCallbacks();
        const std::vector<Event> events = performEvents();
        ASSERT_EQ(events.size(), 3u);
        // Comparing the full list of keys and kinds also catches a key that was added or changed
        // its kind, which the separate value checks below would miss.
        EXPECT_EQ(keysAndKinds(events[0]),
                  (std::vector<std::string>{"event_type:text", "leaderboard_name:text", "post_id:real", "score:real",
                                            "success:real", "updated:real"}));
        // Rows follow the order in which the results were given: handle 701 is upload 1, 702 is
        // upload 0 and 703 is upload 2. A mix-up between handle and upload id shows here as
        // swapped post_id values.
        const struct {
            double postId, score, success, updated;
        } expected[] = {{1, 20, 1, 1}, {0, 10, 1, 0}, {2, 30, 0, 0}};
        for (size_t k = 0; k < 3; ++k) {
            SCOPED_TRACE(k);
            EXPECT_EQ(text(events[k], "event_type"), "score_uploaded");
            EXPECT_EQ(text(events[k], "leaderboard_name"), "Weekly");
            EXPECT_EQ(real(events[k], "post_id"), expected[k].postId);
            EXPECT_EQ(real(events[k], "score"), expected[k].score);
            EXPECT_EQ(real(events[k], "success"), expected[k].success);
            EXPECT_EQ(real(events[k], "updated"), expected[k].updated);
        }
        EXPECT_EQ(serviceRequestsInFlight(), 0u);
        deleteBuffer(details);
    });
}

// The limit of 256 bytes equals 64 words of four bytes. Neither a buffer that is too long nor one
// that does not exist stops the score itself from being sent.
TEST(Leaderboards, DetailsAreCutAt256BytesAndAMissingBufferSendsNone) {
    withSignedIn([](Fake& f) {
        f.answer("statistics.findOrCreateLeaderboard", 710);
        // The two numbers are passed on to the library unchanged and in this order, as the
        // expected call text shows.
        findOrCreateLeaderboard("Daily", 2, 1);
        findOrCreateLeaderboard("Daily", 2, 1);  // asked once only
        EXPECT_EQ(callsStartingWith("statistics.findOrCreateLeaderboard"),
                  std::vector<std::string>{"statistics.findOrCreateLeaderboard Daily 2 1"});
        boardFound(f, 710, 56);
        serviceOnlineCallbacks();
        const int32_t big = createBuffer(300, 1, 1);
        // Values wrap after 255, so bytes 256 to 299 repeat 0 to 43. The number of words, not
        // their content, is what shows that the tail was cut.
        for (int k = 0; k < 300; ++k) getBuffer(big)->data()[k] = uint8_t(k);
        uploadScore("Daily", 1, big, false);
        EXPECT_TRUE(logHas("the first 256 are sent"));
        // Buffer 77 was never created. Unlike -1, which asks for no details, a missing id is
        // logged, and the upload then goes out with 0 words.
        uploadScore("Daily", 2, 77, false);
        EXPECT_TRUE(logHas("no buffer 77"));
        const std::vector<std::string> uploads = callsStartingWith("statistics.uploadScore");
        ASSERT_EQ(uploads.size(), 2u);
        std::string words;
        // The call log prints each word as a number, highest byte first, while the buffer holds
        // the lowest byte first. The four bytes are therefore put in reverse: bytes 0, 1, 2, 3
        // become 03020100.
        for (int k = 0; k < 256; k += 4)
            words += " " + hexText(std::string{char(k + 3), char(k + 2), char(k + 1), char(k)});
        EXPECT_EQ(uploads[0], "statistics.uploadScore 56 1 1 64" + words);
        EXPECT_EQ(uploads[1], "statistics.uploadScore 56 1 2 0");
        // Handle 0: nothing kept, nothing posted.
        EXPECT_EQ(serviceRequestsInFlight(), 0u);
        // No answer was set for the upload calls, so there is no result to wait for; servicing the
        // callbacks must not produce an event for them either.
        serviceOnlineCallbacks();
        EXPECT_TRUE(performEvents().empty());
        deleteBuffer(big);
    });
}

TEST(Leaderboards, ADownloadForABoardThatDoesNotExistReportsFailure) {
    withSignedIn([](Fake& f) {
        f.answer("statistics.findLeaderboard", 720);
        f.answer("statistics.uploadScore", 721);
        // The id is read before the call to show that a download takes the next number of the
        // shared async counter, not one from the upload ids.
        const int32_t expected = nextAsyncId;
        const int32_t id = downloadScores("Nowhere", 0, 1, 10);
        EXPECT_EQ(id, expected);
        // This upload waits on the same find as the download. When the board turns out not to
        // exist it is dropped without an event, which is why just one event is expected below.
        uploadScore("Nowhere", 5, -1, false);
        f.result(PFOS_RESULT_LEADERBOARD_FOUND, record(R"({"kind":"board_found","found":0})"), 720);
        serviceOnlineCallbacks();
        // The entry made for the find is taken out again, so the name does not stay in the table
        // without a board behind it.
        EXPECT_EQ(leaderboardCount, 0);
        EXPECT_EQ(pendingLeaderboardRequests, nullptr);
        EXPECT_TRUE(callsStartingWith("statistics.uploadScore").empty());
        EXPECT_TRUE(callsStartingWith("statistics.downloadScores").empty());
        const std::vector<Event> events = performEvents();
        ASSERT_EQ(events.size(), 1u);
        // In a failed download, entries and leaderboard_name are the number 0, whereas a
        // successful one gives them as text. A reader of the event has to look at status before
        // treating them as strings.
        EXPECT_EQ(keysAndKinds(events[0]),
                  (std::vector<std::string>{"entries:real", "entry_count:real", "event_type:text", "id:real",
                                            "leaderboard_name:real", "status:real"}));
        EXPECT_EQ(text(events[0], "event_type"), "scores_downloaded");
        EXPECT_EQ(real(events[0], "id"), id);
        EXPECT_EQ(real(events[0], "status"), -1);
        EXPECT_EQ(real(events[0], "entry_count"), 0);
        EXPECT_EQ(real(events[0], "entries"), 0);
        EXPECT_EQ(real(events[0], "leaderboard_name"), 0);
    });
}

TEST(Leaderboards, ADownloadTheLibraryWillNeverAnswerReportsFailure) {
    withSignedIn([](Fake& f) {
        // The find itself cannot be made (handle 0): the download fails, the upload is dropped.
        const int32_t lost = downloadScores("Lost", 0, 1, 10);
        // The upload still gets an id, 0, although nothing will be sent and no event will follow.
        // Only the download reports the failed find.
        EXPECT_EQ(uploadScore("Lost", 3, -1, false), 0);
        EXPECT_EQ(leaderboardCount, 0);
        EXPECT_EQ(pendingLeaderboardRequests, nullptr);
        EXPECT_EQ(leaderboardFindsInFlight(), 0u);
        // The board is found but the download call cannot be made.
        f.answer("statistics.findLeaderboard", 760);
        // This time the find succeeds and the failure comes one step later: no answer is set for
        // statistics.downloadScores, so the request cannot be tracked and must be reported as
        // failed at once.
        const int32_t unanswered = downloadScores("Found", 0, 1, 10);
        boardFound(f, 760, 58);
        serviceOnlineCallbacks();
        EXPECT_TRUE(called("statistics.downloadScores 58 0 1 10"));
        EXPECT_EQ(serviceRequestsInFlight(), 0u);
        const std::vector<Event> events = performEvents();
        ASSERT_EQ(events.size(), 2u);
        // The later download's event comes first here, so the two are told apart by id and not by
        // the order of the requests.
        EXPECT_EQ(real(events[0], "id"), unanswered);
        EXPECT_EQ(real(events[1], "id"), lost);
        for (const Event& e : events) {
            EXPECT_EQ(real(e, "status"), -1);
            EXPECT_EQ(real(e, "entry_count"), 0);
        }
    });
}

// An IO failure says nothing about whether the board exists. The waiting download is therefore
// kept and the find repeated, unlike a find answered with found 0, which fails its requests.
TEST(Leaderboards, AFindAnsweredWithAnIOFailureIsMadeAgain) {
    withSignedIn([](Fake& f) {
        for (int64_t handle : {730, 731}) f.answer("statistics.findLeaderboard", handle);
        f.answer("statistics.downloadScores", 732);
        downloadScores("Retry", 1, -5, 5);
        // The record claims that board 9 was found, but the IO failure flag overrides it. Using
        // the record anyway would show up as a download call too early.
        f.result(PFOS_RESULT_LEADERBOARD_FOUND, record(R"({"kind":"board_found","found":1,"board":9})"), 730, true);
        serviceOnlineCallbacks();
        EXPECT_EQ(countCalls("statistics.findLeaderboard Retry"), 2u);
        // The failed find is no longer counted and the new one is, so the count stays at 1 rather
        // than rising to 2.
        EXPECT_EQ(leaderboardFindsInFlight(), 1u);
        // The repeated find must be registered under its own handle, 731; an answer to 731 would
        // otherwise have nobody waiting for it.
        EXPECT_TRUE(called("register_call_result 731 (object says 1104)"));
        EXPECT_TRUE(callsStartingWith("statistics.downloadScores").empty());
        boardFound(f, 731, 9);
        serviceOnlineCallbacks();
        EXPECT_EQ(leaderboardFindsInFlight(), 0u);
        // The download goes out with the arguments it was first given, including the negative
        // start of the range.
        EXPECT_TRUE(called("statistics.downloadScores 9 1 -5 5"));
        // What remains in flight is the download under handle 732, which this case leaves
        // unanswered.
        EXPECT_EQ(serviceRequestsInFlight(), 1u);
    });
}

TEST(Leaderboards, NothingIsAskedWhileTheUserIsNotSignedIn) {
    withService([](Fake&) {
        // The counter is compared afterwards to show that a refused request does not use up an id.
        const int32_t ids = nextAsyncId;
        EXPECT_EQ(uploadScore("Weekly", 1, -1, false), -1);
        EXPECT_EQ(downloadScores("Weekly", 0, 1, 10), -1);
        EXPECT_TRUE(logHas("no score upload: the user is not signed in"));
        EXPECT_TRUE(logHas("no score download: the user is not signed in"));
        EXPECT_EQ(nextAsyncId, ids);
        EXPECT_EQ(nextScoreUploadId, 0);
        // The prefix covers both findLeaderboard and findOrCreateLeaderboard, so neither kind of
        // find may have been made.
        EXPECT_TRUE(callsStartingWith("statistics.find").empty());
    });
}

// Downloads `count` entries from a found board; the entries' records are set by the case.
std::vector<Event> download(Fake& f, int32_t count, int32_t* id) {
    // The steps depend on each other: the board must be found before the download call is made,
    // and only then does handle 741 exist for the result to answer. Hence the two rounds of
    // serviceOnlineCallbacks.
    f.answer("statistics.findLeaderboard", 740);
    f.answer("statistics.downloadScores", 741);
    f.answer("statistics.downloadedEntry", 1);
    f.answerText("statistics.leaderboardName", "All time");
    *id = downloadScores("All time", 0, 1, 200);
    boardFound(f, 740, 57);
    serviceOnlineCallbacks();
    EXPECT_TRUE(called("statistics.downloadScores 57 0 1 200"));
    // The count is the case's own and may exceed the reported limit. The number 999 is the entries
    // handle, which must come back in each request for a single entry.
    f.result(PFOS_RESULT_SCORES_DOWNLOADED,
             record(R"({"kind":"scores_downloaded","board":57,"entries":999,"count":)" + std::to_string(count) + "}"),
             741);
    serviceOnlineCallbacks();
    return performEvents();
}

// Python's reading of the entries text: the count, then per entry its name,
// score, rank and detail words (decoded from base64 as little-endian int32s).
std::string pythonReading(const std::string& entries) {
    std::string out;
    // A separate JSON reader keeps a mistake in the writer from being hidden by a matching mistake
    // in the test. Python's json rejects raw control characters inside strings, so a missing
    // escape ends the script with a non-zero status, and the text is printed. An entry without
    // details has no data key and reads as an empty list.
    EXPECT_EQ(runProcessWithInput("python3 -c \"import sys, json, base64, struct\n"
                                  "entries = json.loads(sys.stdin.read())\n"
                                  "print(len(entries))\n"
                                  "for e in entries:\n"
                                  "    data = base64.b64decode(e['data']) if 'data' in e else b''\n"
                                  "    words = struct.unpack('<%di' % (len(data) // 4), data)\n"
                                  "    print(json.dumps([e['name'], e['score'], e['rank'], list(words)]))\"",
                                  entries, "/tmp/leaderboard_entries", out),
              0)
        << entries;
    return out;
}

TEST(Leaderboards, ADownloadReportsAtMost100EntriesAnd64DetailWords) {
    withSignedIn([](Fake& f) {
        f.answerText("social.otherUserName", "Pat");
        // Index -1 sets the record for the entries that have none of their own; index 3 gets its
        // own just below, so one entry differs from the other 99.
        f.bytes("statistics.downloadedEntry", -1, record(R"({"kind":"entry","user":8,"rank":2,"score":-40})"));
        f.bytes("statistics.downloadedEntry", 3,
                record(R"({"kind":"entry","user":9,"rank":4,"score":70,"detail_count":80})"));
        std::string words = R"({"kind":"words","values":[)";
        // The words run -7, 993, 1993 and so on. They start below zero to show that they are read
        // as signed, and they all differ, so a shifted or repeated word is noticed.
        for (int k = 0; k < 80; ++k) words += (k ? "," : "") + std::to_string(k * 1000 - 7);
        f.bytes("statistics.downloadedEntry.details", 3, record(words + "]}"));
        int32_t id = -1;
        const std::vector<Event> events = download(f, 150, &id);
        ASSERT_EQ(events.size(), 1u);
        const Event& e = events[0];
        EXPECT_EQ(keysAndKinds(e), (std::vector<std::string>{"entries:text", "entry_count:real", "event_type:text",
                                                             "id:real", "leaderboard_name:text", "status:real"}));
        EXPECT_EQ(real(e, "id"), id);
        EXPECT_EQ(real(e, "status"), 0);
        EXPECT_EQ(real(e, "entry_count"), 100);
        EXPECT_EQ(text(e, "leaderboard_name"), "All time");
        const std::vector<std::string> asked = callsStartingWith("statistics.downloadedEntry");
        // The limit applies to the requests too: of 150 entries, indexes 0 to 99 are asked for.
        // The 64 in the last call is the detail space offered, smaller than the 80 words entry 3
        // claims.
        ASSERT_EQ(asked.size(), 100u);
        EXPECT_EQ(asked[99], "statistics.downloadedEntry 999 99 64");
        const std::string entries = text(e, "entries");
        EXPECT_EQ(entries.rfind("[\n", 0), 0u);
        std::string expected = "100\n";
        std::string detailWords;
        // The list stops at 62993, which is 63 * 1000 - 7. Reading on to the claimed 80 words
        // would add 63993 and fail the comparison.
        for (int k = 0; k < 64; ++k) detailWords += (k ? ", " : "") + std::to_string(k * 1000 - 7);
        for (int k = 0; k < 100; ++k)
            expected += k == 3 ? "[\"Pat\", 70, 4, [" + detailWords + "]]\n" : "[\"Pat\", -40, 2, []]\n";
        EXPECT_EQ(pythonReading(entries), expected);
    });
}

TEST(Leaderboards, NamesAreEscapedSoThatJsonReadsThemBack) {
    withSignedIn([](Fake& f) {
        // One name holds a quote, a backslash, a newline, a tab and the control character 1, each
        // of which JSON does not allow unescaped in a string.
        f.answerText("social.otherUserName", "Jo \"the\" \\ best\nsecond line\t\x01");
        f.bytes("statistics.downloadedEntry", -1,
                record(R"({"kind":"entry","user":8,"rank":1,"score":5,"detail_count":2})"));
        // 16909060 is 0x01020304, four different bytes, so a wrong byte order would read back as
        // another number. The value -1 checks the sign.
        f.bytes("statistics.downloadedEntry.details", -1, record(R"({"kind":"words","values":[-1,16909060]})"));
        int32_t id = -1;
        const std::vector<Event> events = download(f, 2, &id);
        ASSERT_EQ(events.size(), 1u);
        const std::string entries = text(events[0], "entries");
        // These two checks pin the layout, which the JSON reader would not notice: a newline after
        // each entry, a comma between entries and none after the last.
        EXPECT_EQ(entries.substr(entries.size() - 4), "}\n]\n");
        EXPECT_NE(entries.find("},\n{"), std::string::npos);
        // The escapes in the expected text are those of Python's json.dumps, applied after
        // reading. They show that the name survived, not which escape the writer chose.
        EXPECT_EQ(pythonReading(entries),
                  "2\n"
                  "[\"Jo \\\"the\\\" \\\\ best\\nsecond line\\t\\u0001\", 5, 1, [-1, 16909060]]\n"
                  "[\"Jo \\\"the\\\" \\\\ best\\nsecond line\\t\\u0001\", 5, 1, [-1, 16909060]]\n");
    });
}

// The table grows when the 64th entry fills it, without waiting for a 65th: one entry gave a
// capacity of 64 in the first case, and 64 entries give 128 here.
TEST(Leaderboards, TheTableGrowsBy64Entries) {
    withSignedIn([](Fake& f) {
        // The finds need a handle other than 0; a find that cannot be made takes its entry out of
        // the table again, and the count would not reach 64.
        f.answer("statistics.findOrCreateLeaderboard", 750);
        for (int k = 0; k < 64; ++k) findOrCreateLeaderboard(("Board " + std::to_string(k)).c_str(), 1, 0);
        EXPECT_EQ(leaderboardCount, 64);
        EXPECT_EQ(leaderboardCapacity, 128);
        // The first and the last name are read after the growth to show that the entries were
        // carried over intact.
        EXPECT_EQ(std::string(leaderboards[0].name), "Board 0");
        EXPECT_EQ(std::string(leaderboards[63].name), "Board 63");
    });
}

}  // namespace
