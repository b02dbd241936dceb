// What the online-service library reports back, over the stand-in library:
// the per-request results and their maps, item details field by field against
// records written by Python, content queries, the own-application filters,
// user names, publishing, installed items' folders and calls that will never
// be answered. Each case runs in a child process of its own.
#include "net/online_service_results.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "base/path_layer.h"
#include "io/async_operations.h"
#include "tests/net/online_service_child.h"
#include "tests/net/online_service_events.h"

namespace fs = std::filesystem;

namespace {

using namespace online_service_child;
using namespace online_service_events;

using Fake = FakeSteering;

// Lets expected keys be written in any order. keysAndKinds follows the map's key order, and ':'
// sorts before '_' and letters, so "tags:text" precedes "tags_truncated:real" in both orders.
std::vector<std::string> sorted(std::vector<std::string> v) {
    std::sort(v.begin(), v.end());
    return v;
}

// The entries that item details add to a map. The list must stay sorted, because the query test
// compares it directly with keysAndKinds.
const std::vector<std::string> kDetailKeys = {"accepted:real",
                                              "banned:real",
                                              "child_count:real",
                                              "consumer_app_id:real",
                                              "creator_app_id:real",
                                              "description:text",
                                              "file_handle:int64",
                                              "file_size:real",
                                              "file_type:real",
                                              "item_id:int64",
                                              "owner_account_id:real",
                                              "owner_id:int64",
                                              "preview_file_handle:int64",
                                              "preview_file_size:real",
                                              "result:real",
                                              "score:real",
                                              "source:text",
                                              "tags:text",
                                              "tags_truncated:real",
                                              "time_added:real",
                                              "time_created:real",
                                              "time_updated:real",
                                              "title:text",
                                              "url:text",
                                              "visibility:real",
                                              "votes_down:real",
                                              "votes_up:real"};

// Merges a request's own entries with those of the details. Both hold "result:real", and unique
// drops the repeat only because the sort has put equal strings side by side.
std::vector<std::string> withDetailKeys(std::vector<std::string> keys) {
    keys.insert(keys.end(), kDetailKeys.begin(), kDetailKeys.end());
    std::sort(keys.begin(), keys.end());
    keys.erase(std::unique(keys.begin(), keys.end()), keys.end());
    return keys;
}

// ---- per-request results ----

struct RequestCase {
    // One row of the request table. The request is kept as a function so that the test can set the
    // library's answer before making it.
    const char* name;
    const char* call;  // the library call whose handle the request binds
    int32_t type;
    std::function<int32_t()> start;
    const char* record;  // with result 1
    // Expected "key:kind" entries, in any order: the test sorts them before comparing.
    std::vector<std::string> keys;
};

// Makes each request twice, first with a normal result and then with the I/O failure flag. Either
// way the request takes one id, stays in flight until the callbacks are serviced, and posts one
// map.
TEST(OnlineServiceResults, EachRequestPostsOneMapWithItsKeysAndKinds) {
    withService([](Fake& f) {
        // The library is given the resolved path and not the script's name, so the expected
        // argument is worked out with the same function.
        const std::string local = resolveSavePath("shared/level.dat");
        const std::vector<RequestCase> cases = {
            {"shared file",
             "cloudFiles.downloadShared",
             PFOS_RESULT_SHARED_FILE_DOWNLOADED,
             [] { return downloadSharedFile(77, "shared/level.dat"); },
             R"({"kind":"file_downloaded","result":1,"handle":77,"file_name":"level.dat"})",
             {"event_type:text", "file_name:text", "handle:int64", "id:real", "local_name:text", "result:real"}},
            {"created",
             "content.createItem",
             PFOS_RESULT_ITEM_CREATED,
             [] { return createItem(kOwnApp, 0); },
             R"({"kind":"item_created","result":1,"item_id":1099511627783,"legal":1})",
             {"event_type:text", "id:real", "item_id:int64", "needs_legal_agreement:real", "result:real"}},
            {"submitted",
             "content.submitItemUpdate",
             PFOS_RESULT_ITEM_SUBMITTED,
             [] { return submitItemUpdate(99, "first release"); },
             R"({"kind":"item_submitted","result":1,"legal":1})",
             {"event_type:text", "id:real", "needs_legal_agreement:real", "result:real"}},
            {"subscribed",
             "content.subscribeItem",
             PFOS_RESULT_SUBSCRIBED,
             [] { return subscribeItem(5); },
             R"({"kind":"subscribe_result","result":1,"item_id":5})",
             {"event_type:text", "id:real", "item_id:int64", "result:real"}},
            {"unsubscribed",
             "content.unsubscribeItem",
             PFOS_RESULT_UNSUBSCRIBED,
             [] { return unsubscribeItem(6); },
             R"({"kind":"subscribe_result","result":1,"item_id":6})",
             {"event_type:text", "id:real", "item_id:int64", "result:real"}},
            {"details", "content.requestItemDetails", PFOS_RESULT_ITEM_DETAILS,
             [] { return requestItemDetails(5, 60); },
             R"({"kind":"item_details","result":1,"item_id":5,"title":"Castle","cached":1})",
             withDetailKeys({"cached_data:real", "event_type:text", "id:real", "result:real"})},
        };
        uint64_t handle = 500;
        for (bool ioFailure : {false, true}) {
            for (const RequestCase& c : cases) {
                SCOPED_TRACE(std::string(c.name) + (ioFailure ? " with I/O failure" : ""));
                // The handle has to be set before the request is made, since the request binds
                // whatever the library returns. Six cases over two rounds use 501 to 512, so a
                // request left over from an earlier case cannot match a later result.
                f.answer(c.call, int64_t(++handle));
                // The id is the counter's value before the call, and the counter then moves on by
                // exactly one.
                const int32_t expectedId = nextAsyncId;
                const int32_t id = c.start();
                EXPECT_EQ(id, expectedId);
                EXPECT_EQ(nextAsyncId, expectedId + 1);
                EXPECT_EQ(serviceRequestsInFlight(), 1u);
                // Queued only: nothing reaches the request until serviceOnlineCallbacks pumps it.
                // That is why the request is counted as in flight above and gone below.
                f.result(c.type, record(c.record), handle, ioFailure);
                serviceOnlineCallbacks();
                EXPECT_EQ(serviceRequestsInFlight(), 0u);
                const std::vector<Event> events = performEvents();
                ASSERT_EQ(events.size(), 1u);
                const Event& e = events[0];
                EXPECT_EQ(real(e, "id"), id);
                // The failure flag overrides the record, which still says result 1: the script
                // sees 0.
                EXPECT_EQ(real(e, "result"), ioFailure ? 0 : 1);
                // Details come only with a result of 1.
                EXPECT_EQ(keysAndKinds(e),
                          ioFailure && c.type == PFOS_RESULT_ITEM_DETAILS
                              ? sorted({"cached_data:real", "event_type:text", "id:real", "result:real"})
                              : sorted(c.keys));
            }
        }
        // The recorded lines show that the scripts' arguments reach the library unchanged, apart
        // from the save name, which arrives resolved.
        EXPECT_TRUE(called("cloudFiles.downloadShared 77 " + local + " 0"));
        EXPECT_TRUE(called("content.submitItemUpdate 99 first release"));
        EXPECT_TRUE(called("content.requestItemDetails 5 60"));
    });
}

// Two requests of different types are in flight together, and their values are checked one by one.
// The numbers are chosen so that a narrowed or wrongly signed read would show.
TEST(OnlineServiceResults, EventValuesComeFromTheRecords) {
    withService([](Fake& f) {
        f.answer("cloudFiles.downloadShared", 11);
        f.answer("content.createItem", 12);
        // The handle needs more than 32 bits: 0x123456789 is the 4886718345 of the record below,
        // and a cut to the low word would give 0x23456789.
        const int32_t download = downloadSharedFile(0x123456789, "saves/from friend.sav");
        const int32_t created = createItem(kOwnApp, 2);
        // The file name fills its whole field: it is read to the field's end and no further.
        const std::string longName(272, 'n');
        f.result(PFOS_RESULT_SHARED_FILE_DOWNLOADED,
                 record(R"({"kind":"file_downloaded","result":1,"handle":4886718345,"file_name":")" + longName + "\"}"),
                 11);
        // A result other than 1 with an item id of all one bits, and no "legal" in the spec, which
        // the event must show as 0.
        f.result(PFOS_RESULT_ITEM_CREATED,
                 record(R"({"kind":"item_created","result":25,"item_id":18446744073709551615})"), 12);
        // One pump delivers both results, and the events come out in the order in which the
        // results were queued.
        serviceOnlineCallbacks();
        const std::vector<Event> events = performEvents();
        ASSERT_EQ(events.size(), 2u);
        EXPECT_EQ(real(events[0], "id"), download);
        EXPECT_EQ(text(events[0], "event_type"), "shared_file_downloaded");
        EXPECT_EQ(text(events[0], "file_name"), longName);
        // The script gets back the name it passed in, not the resolved path.
        EXPECT_EQ(text(events[0], "local_name"), "saves/from friend.sav");
        EXPECT_EQ(int64(events[0], "handle"), 0x123456789);
        EXPECT_EQ(real(events[1], "id"), created);
        EXPECT_EQ(text(events[1], "event_type"), "item_created");
        // The library's result code is passed through as it is, not reduced to success or failure.
        EXPECT_EQ(real(events[1], "result"), 25);
        EXPECT_EQ(real(events[1], "needs_legal_agreement"), 0);
        // Scripts hold ids as signed 64-bit values, so 18446744073709551615, which is 2^64 - 1,
        // reads as -1 with its bits unchanged.
        EXPECT_EQ(int64(events[1], "item_id"), -1);
    });
}

// A name that does not resolve within the save area never reaches the library. The caller still
// gets an id and the counter still moves, but no request is kept and no event follows.
TEST(OnlineServiceResults, ADownloadGoesOnlyWhereTheSaveAreaPutsTheName) {
    withService([](Fake& f) {
        // A usable handle is set on purpose: had the call gone through, a request would be in
        // flight, so the zero count below means that it was not made.
        f.answer("cloudFiles.downloadShared", 21);
        const int32_t expected = nextAsyncId;
        EXPECT_EQ(downloadSharedFile(3, "/etc/cron.d/job"), expected);
        EXPECT_EQ(nextAsyncId, expected + 1);
        EXPECT_TRUE(callsStartingWith("cloudFiles.downloadShared").empty());
        EXPECT_TRUE(logHas("shared file not downloaded"));
        EXPECT_EQ(serviceRequestsInFlight(), 0u);
        serviceOnlineCallbacks();
        EXPECT_TRUE(performEvents().empty());
    });
}

// Sends one record with a distinct or extreme value in nearly every field, so that a wrong offset,
// width or sign shows up in the entry concerned.
TEST(OnlineServiceResults, ItemDetailsAreAddedFieldByFieldInTheirKinds) {
    withService([](Fake& f) {
        f.answer("content.requestItemDetails", 31);
        requestItemDetails(12, 0);
        // The title fills its 129 bytes with no zero: it must stop before the description.
        const std::string title(129, 'T');
        f.result(PFOS_RESULT_ITEM_DETAILS,
                 record(R"({"kind":"item_details","item_id":12,"result":1,"file_type":3,)"
                        R"("creator_app_id":4000000000,"consumer_app_id":4294967295,"title":")" +
                        title +
                        R"(","description":"A \"quoted\" tale","owner_id":9223372041149743109,)"
                        R"("time_created":3000000000,"time_updated":7,"time_added":8,"visibility":-2,)"
                        R"("banned":1,"accepted":5,"tags_truncated":0,"tags":"Maps,Hard",)"
                        R"("file_handle":18446744073709551614,"preview_file_handle":44,"source":"castle.zip",)"
                        R"("file_size":-1,"preview_file_size":2048,"url":"https://example.org/c",)"
                        R"("votes_up":4294967294,"votes_down":3,"score":0.75,"child_count":2,"cached":1})"),
                 31);
        serviceOnlineCallbacks();
        const std::vector<Event> events = performEvents();
        ASSERT_EQ(events.size(), 1u);
        const Event& e = events[0];
        EXPECT_EQ(real(e, "cached_data"), 1);
        EXPECT_EQ(int64(e, "item_id"), 12);
        EXPECT_EQ(real(e, "result"), 1);
        EXPECT_EQ(real(e, "file_type"), 3);
        // Unsigned 32-bit fields become reals without passing through a signed type: 4000000000
        // read as signed would give -294967296. The creation time and the votes rely on the same
        // rule.
        EXPECT_EQ(real(e, "creator_app_id"), 4000000000.0);
        EXPECT_EQ(real(e, "consumer_app_id"), 4294967295.0);
        EXPECT_EQ(text(e, "title"), title);
        EXPECT_EQ(text(e, "description"), "A \"quoted\" tale");
        // The owner id is 0x8000000100000005. Its top bit is set, so the signed entry is negative,
        // and its low word is the 5 expected as owner_account_id at the end.
        EXPECT_EQ(int64(e, "owner_id"), int64_t(9223372041149743109ull));
        EXPECT_EQ(real(e, "time_created"), 3000000000.0);
        EXPECT_EQ(real(e, "time_updated"), 7);
        EXPECT_EQ(real(e, "time_added"), 8);
        // Visibility, like file_size below, is read as signed: -2 must not turn into 4294967294.
        EXPECT_EQ(real(e, "visibility"), -2);
        EXPECT_EQ(real(e, "banned"), 1);
        // The record holds 5, but the entry is a yes or no value, so any nonzero byte becomes 1.
        EXPECT_EQ(real(e, "accepted"), 1);
        EXPECT_EQ(real(e, "tags_truncated"), 0);
        EXPECT_EQ(text(e, "tags"), "Maps,Hard");
        // The record's 18446744073709551614 is 2^64 - 2, hence -2 as a signed 64-bit entry.
        EXPECT_EQ(int64(e, "file_handle"), -2);
        EXPECT_EQ(int64(e, "preview_file_handle"), 44);
        EXPECT_EQ(text(e, "source"), "castle.zip");
        EXPECT_EQ(real(e, "file_size"), -1);
        EXPECT_EQ(real(e, "preview_file_size"), 2048);
        EXPECT_EQ(text(e, "url"), "https://example.org/c");
        EXPECT_EQ(real(e, "votes_up"), 4294967294.0);
        EXPECT_EQ(real(e, "votes_down"), 3);
        // 0.75 has an exact binary form, so plain equality holds whether the score is kept in
        // single or double precision.
        EXPECT_EQ(real(e, "score"), 0.75);
        EXPECT_EQ(real(e, "child_count"), 2);
        EXPECT_EQ(real(e, "owner_account_id"), 5);  // the owner id's low word
    });
}

// Follows a query from its sending to its release, once with a result in the middle that cannot be
// read and once with an I/O failure. The query handle must be released exactly once on both paths.
TEST(OnlineServiceResults, AQueryListsTheResultsItCouldReadAndIsReleased) {
    withService([](Fake& f) {
        f.answer("content.sendQuery", 41);
        const std::vector<std::string> found =
            records(R"([{"kind":"details","item_id":100,"result":1,"title":"first"},)"
                    R"({"kind":"details","item_id":102,"result":1,"title":"third"}])");
        // Fatal, because both records are indexed below and a failed writer would return fewer.
        ASSERT_EQ(found.size(), 2u);
        // Bytes are set for indexes 0 and 2 only; index 1 is the result that will fail to read.
        f.answerBytes("content.queryResult", 0, found[0].data(), int32_t(found[0].size()));
        f.answerBytes("content.queryResult", 2, found[1].data(), int32_t(found[1].size()));
        // Answers are used up in the order given: the read of index 0 succeeds, that of 1 fails
        // and that of 2 succeeds.
        for (int64_t answer : {1, 0, 1}) f.answer("content.queryResult", answer);
        const int32_t id = sendItemQuery(900);
        // "returned" is 3, so three indexes are asked for. "total" is independent of it and lies
        // above the signed 32-bit range.
        f.result(
            PFOS_RESULT_QUERY_COMPLETED,
            record(R"({"kind":"query_completed","query":900,"result":1,"returned":3,"total":4000000000,"cached":1})"),
            41);
        serviceOnlineCallbacks();
        const std::vector<Event> events = performEvents();
        ASSERT_EQ(events.size(), 1u);
        const Event& e = events[0];
        EXPECT_EQ(keysAndKinds(e),
                  sorted({"cached_data:real", "event_type:text", "id:real", "query_handle:int64", "result:real",
                          "results:list", "results_returned:real", "total_results:real"}));
        EXPECT_EQ(real(e, "id"), id);
        EXPECT_EQ(text(e, "event_type"), "query_completed");
        // This stays at the library's count of 3 even though the list holds two maps, so scripts
        // must take the number of entries from the list itself.
        EXPECT_EQ(real(e, "results_returned"), 3);
        EXPECT_EQ(real(e, "total_results"), 4000000000.0);
        EXPECT_EQ(int64(e, "query_handle"), 900);
        const std::vector<Event>& results = e.at("results").maps;
        ASSERT_EQ(results.size(), 2u);
        // The unreadable result leaves no gap: index 2 of the query becomes entry 1 of the list.
        EXPECT_EQ(text(results[0], "title"), "first");
        EXPECT_EQ(int64(results[0], "item_id"), 100);
        EXPECT_EQ(text(results[1], "title"), "third");
        // The nested maps hold the detail entries and nothing else; event_type, id and cached_data
        // belong to the outer map.
        EXPECT_EQ(keysAndKinds(results[1]), kDetailKeys);
        // The failure at index 1 does not end the loop: index 2 is still asked for.
        EXPECT_EQ(callsStartingWith("content.queryResult"),
                  (std::vector<std::string>{"content.queryResult 900 0", "content.queryResult 900 1",
                                            "content.queryResult 900 2"}));
        EXPECT_EQ(countCalls("content.releaseQuery 900"), 1u);

        // A failed query lists nothing and is released too.
        f.answer("content.sendQuery", 42);
        sendItemQuery(901);
        // The last argument sets the I/O failure flag. The record's result of 1 and its three
        // results must then be disregarded.
        f.result(PFOS_RESULT_QUERY_COMPLETED,
                 record(R"({"kind":"query_completed","query":901,"result":1,"returned":3})"), 42, true);
        serviceOnlineCallbacks();
        const std::vector<Event> failed = performEvents();
        ASSERT_EQ(failed.size(), 1u);
        EXPECT_EQ(real(failed[0], "result"), 0);
        // The key is absent altogether, not present with an empty list.
        EXPECT_EQ(failed[0].count("results"), 0u);
        EXPECT_EQ(countCalls("content.releaseQuery 901"), 1u);
    });
}

// A handle of 0 means that no result will come. Such a request still takes an id, but nothing is
// registered with the library and nothing stays in flight, since no later pump could ever clear
// it.
TEST(OnlineServiceResults, ACallThatWillNeverBeAnsweredKeepsNothing) {
    withService([](Fake&) {
        // The fake answers every call with handle 0 unless told otherwise.
        const int32_t first = nextAsyncId;
        // The three ids are consecutive, so a failed call uses up exactly one, like a successful
        // one.
        EXPECT_EQ(createItem(kOwnApp, 0), first);
        EXPECT_EQ(subscribeItem(3), first + 1);
        EXPECT_EQ(sendItemQuery(4), first + 2);
        EXPECT_EQ(serviceRequestsInFlight(), 0u);
        EXPECT_TRUE(callsStartingWith("register_call_result").empty());
        serviceOnlineCallbacks();
        EXPECT_TRUE(performEvents().empty());
    });
}

// ---- notifications ----

TEST(OnlineServiceResults, NotificationsForAnotherApplicationAreIgnoredSilently) {
    // Sends the same kinds of notice first with foreign application ids and then with our own 480.
    // The first batch must leave no event, flag, log line or library call; the second shows that
    // the filter lets ours through.
    withService([](Fake& f) {
        // Start-up has already written to the log, so it is emptied here; otherwise the check for
        // "Online service" below could match those older lines.
        capturedLog.clear();
        // 481 and 479 are the neighbours of our id and 0 is no id at all, so a filter that
        // compared loosely would let one of them by.
        f.notify(PFOS_RESULT_ITEM_SUBSCRIBED, record(R"({"kind":"item_notice","item_id":7,"app_id":481})"));
        f.notify(PFOS_RESULT_ITEM_UNSUBSCRIBED, record(R"({"kind":"item_notice","item_id":7,"app_id":0})"));
        f.notify(PFOS_RESULT_ITEM_INSTALLED, record(R"({"kind":"item_installed","item_id":7,"app_id":479})"));
        // Statistics notices carry a 64-bit game id, which must match as a whole. The 4294967776
        // sent next is 2^32 + 480, so a comparison of low words alone would accept it.
        f.notify(PFOS_RESULT_STATS_RECEIVED, record(R"({"kind":"stats_received","game_id":481,"result":1})"));
        // Our id in the low word, something in the high word: another game.
        f.notify(PFOS_RESULT_STATS_RECEIVED, record(R"({"kind":"stats_received","game_id":4294967776,"result":1})"));
        f.notify(PFOS_RESULT_STATS_STORED, record(R"({"kind":"stats_stored","game_id":481,"result":1})"));
        f.notify(PFOS_RESULT_ACHIEVEMENT_STORED, record(R"({"kind":"achievement_stored","game_id":481})"));
        serviceOnlineCallbacks();
        EXPECT_TRUE(performEvents().empty());
        EXPECT_FALSE(statsReceived);
        EXPECT_FALSE(logHas("Online service")) << capturedLog;
        // The filter comes before any work on the item: its state is not even asked for.
        EXPECT_TRUE(callsStartingWith("content.itemState").empty());

        // The same for our own application.
        f.notify(PFOS_RESULT_ITEM_SUBSCRIBED, record(R"({"kind":"item_notice","item_id":7,"app_id":480})"));
        f.notify(PFOS_RESULT_ITEM_UNSUBSCRIBED, record(R"({"kind":"item_notice","item_id":8,"app_id":480})"));
        f.notify(PFOS_RESULT_STATS_RECEIVED, record(R"({"kind":"stats_received","game_id":480,"result":1})"));
        serviceOnlineCallbacks();
        const std::vector<Event> events = performEvents();
        // Three notices but two events: received statistics set a flag and post nothing to
        // scripts.
        ASSERT_EQ(events.size(), 2u);
        // There is no "id" entry, because no request of the script started these.
        EXPECT_EQ(keysAndKinds(events[0]), sorted({"event_type:text", "item_id:int64"}));
        EXPECT_EQ(text(events[0], "event_type"), "item_subscribed");
        EXPECT_EQ(int64(events[0], "item_id"), 7);
        EXPECT_EQ(text(events[1], "event_type"), "item_unsubscribed");
        EXPECT_EQ(int64(events[1], "item_id"), 8);
        EXPECT_TRUE(statsReceived);
    });
}

// These two notifications only change flags that the program reads later; scripts get no event
// from them.
TEST(OnlineServiceResults, OverlayAndScreenshotNotificationsSetTheirFlags) {
    withService([](Fake& f) {
        // Both calls were made while the service started, before this body ran.
        EXPECT_TRUE(called("screenshots.hookScreenshots 1"));
        EXPECT_TRUE(called("statistics.requestCurrentStats"));
        EXPECT_FALSE(overlayActive);
        EXPECT_FALSE(screenshotRequested);
        // Any nonzero value counts as active: 2 turns the flag on and the 0 sent later turns it
        // off.
        f.notify(PFOS_RESULT_OVERLAY_ACTIVATED, record(R"({"kind":"overlay","active":2})"));
        // This notification has no contents, so an empty record is queued.
        f.notify(PFOS_RESULT_SCREENSHOT_REQUESTED, "");
        serviceOnlineCallbacks();
        EXPECT_TRUE(overlayActive);
        EXPECT_TRUE(screenshotRequested);
        f.notify(PFOS_RESULT_OVERLAY_ACTIVATED, record(R"({"kind":"overlay","active":0})"));
        serviceOnlineCallbacks();
        EXPECT_FALSE(overlayActive);
        EXPECT_TRUE(performEvents().empty());
    });
}

// The library's answer to requestUserInformation decides the path: 0 means the name is at hand and
// the event is posted during the request itself, 1 means it must be fetched first and nothing is
// posted yet.
TEST(OnlineServiceResults, AUserNameKnownAtOncePostsItsRequestIdOneToFetchPostsNothing) {
    withService([](Fake& f) {
        // Used in order: the first request below gets 0, the second gets 1.
        f.answer("social.requestUserInformation", 0);
        f.answer("social.requestUserInformation", 1);
        f.answerText("social.otherUserName", "Ada");
        const int32_t expected = nextAsyncId;
        const int32_t known = requestUserName(76561197960287930ull);
        EXPECT_EQ(known, expected);
        requestUserName(42);
        EXPECT_TRUE(called("social.requestUserInformation 76561197960287930 1"));
        // No callbacks are serviced before this, so the one event can only have been posted by
        // requestUserName directly.
        const std::vector<Event> events = performEvents();
        ASSERT_EQ(events.size(), 1u);
        EXPECT_EQ(keysAndKinds(events[0]), sorted({"event_type:text", "id:real", "user_id:int64", "user_name:text"}));
        EXPECT_EQ(real(events[0], "id"), known);
        EXPECT_EQ(text(events[0], "event_type"), "user_info");
        EXPECT_EQ(text(events[0], "user_name"), "Ada");
        // The id has to be an int64 entry. As a real it would be rounded, since doubles of this
        // size are 16 apart: 76561197960287930 would become 76561197960287936.
        EXPECT_EQ(int64(events[0], "user_id"), 76561197960287930ll);
    });
}

// ---- sharing and publishing ----

TEST(OnlineServiceResults, APublishSharesBothFilesThenPublishesTheRememberedTexts) {
    // Walks a publish through its stages: both files are shared, the publish call waits until the
    // last share has succeeded, and the running state ends with the publish result. State is kept
    // in globals between pumps, so only one publish can run at a time.
    withService([](Fake& f) {
        f.answer("user.loggedOn", 1);
        f.answer("cloudFiles.exists", 1);
        // Handles go out in call order: 601 for the level file and 602 for the preview.
        for (int64_t handle : {601, 602}) f.answer("cloudFiles.share", handle);
        f.answer("cloudFiles.publish", 603);
        // The return value is 1 for started or 0 for refused, not an asynchronous id; progress is
        // seen through publishInProgress.
        EXPECT_EQ(publishCloudFile("level.dat", "shot.png", "My level", "Hard one"), 1);
        EXPECT_TRUE(publishInProgress);
        EXPECT_EQ(pendingShares, 2);
        // A second publish while the first runs changes nothing.
        EXPECT_EQ(publishCloudFile("other.dat", "", "Other", "x"), 0);
        EXPECT_TRUE(logHas("a publish is already running"));
        // The refused second publish added no share of other.dat.
        EXPECT_EQ(callsStartingWith("cloudFiles.share"),
                  (std::vector<std::string>{"cloudFiles.share level.dat", "cloudFiles.share shot.png"}));
        const std::string ok = record(R"({"kind":"file_shared","result":1})");
        f.result(PFOS_RESULT_FILE_SHARED, ok, 601);
        serviceOnlineCallbacks();
        // One share of two is done, so the publish must still be waiting.
        EXPECT_TRUE(callsStartingWith("cloudFiles.publish").empty());
        f.result(PFOS_RESULT_FILE_SHARED, ok, 602);
        serviceOnlineCallbacks();
        // The names and texts are those of the first publish, not "Other" and "x", which shows
        // that the refused call left the remembered values alone. 480 is our own application id.
        EXPECT_EQ(callsStartingWith("cloudFiles.publish"),
                  std::vector<std::string>{"cloudFiles.publish level.dat shot.png 480 My level Hard one 0 (nil) 0"});
        // The publish call has been made but not answered, so the state stays on until the result
        // for handle 603 arrives.
        EXPECT_TRUE(publishInProgress);
        f.result(PFOS_RESULT_FILE_PUBLISHED, record(R"({"kind":"file_published","result":1})"), 603);
        serviceOnlineCallbacks();
        EXPECT_FALSE(publishInProgress);
        EXPECT_EQ(serviceRequestsInFlight(), 0u);
        // The whole sequence is silent towards scripts: neither the shares nor the publish post an
        // event.
        EXPECT_TRUE(performEvents().empty());
    });
}

// One failed share of the two is enough to give up the publish, even when the other succeeded.
TEST(OnlineServiceResults, AFailedShareStopsThePublish) {
    withService([](Fake& f) {
        f.answer("user.loggedOn", 1);
        f.answer("cloudFiles.exists", 1);
        for (int64_t handle : {611, 612}) f.answer("cloudFiles.share", handle);
        // A usable publish handle is ready, so it is the failed share alone that keeps the publish
        // from being called.
        f.answer("cloudFiles.publish", 613);
        ASSERT_EQ(publishCloudFile("level.dat", "shot.png", "t", "d"), 1);
        f.result(PFOS_RESULT_FILE_SHARED, record(R"({"kind":"file_shared","result":1})"), 611);
        // Result 2 is a failure, as anything but 1 would be treated for a request's success; it
        // arrives in the same pump as the good share.
        f.result(PFOS_RESULT_FILE_SHARED, record(R"({"kind":"file_shared","result":2})"), 612);
        serviceOnlineCallbacks();
        EXPECT_FALSE(publishInProgress);
        EXPECT_TRUE(publishFailed);
        EXPECT_TRUE(callsStartingWith("cloudFiles.publish").empty());

        // A share the library will never answer fails the publish at once.
        f.answer("cloudFiles.share", 0);
        // The return is 1 although the publish has already failed, so a caller must look at
        // publishInProgress for the outcome. That the call is accepted at all shows that the
        // earlier failure ended the running state.
        EXPECT_EQ(publishCloudFile("level.dat", "", "t", "d"), 1);
        EXPECT_FALSE(publishInProgress);
        EXPECT_EQ(serviceRequestsInFlight(), 0u);
    });
}

// Checks the two preconditions one at a time: first logged on with the file absent, then the file
// present with nobody logged on. Either one alone refuses both functions before any share is made.
TEST(OnlineServiceResults, SharingAndPublishingAreRefusedWhenTheirFilesAreMissing) {
    withService([](Fake& f) {
        f.answer("user.loggedOn", 1);
        f.answer("cloudFiles.exists", 0);
        EXPECT_EQ(shareCloudFile("absent.dat"), 0);
        EXPECT_EQ(publishCloudFile("absent.dat", "", "t", "d"), 0);
        f.answer("cloudFiles.exists", 1);
        f.answer("user.loggedOn", 0);
        EXPECT_EQ(shareCloudFile("there.dat"), 0);
        EXPECT_EQ(publishCloudFile("there.dat", "", "t", "d"), 0);
        EXPECT_TRUE(callsStartingWith("cloudFiles.share").empty());
        EXPECT_FALSE(publishInProgress);
    });
}

// ---- installed items ----

TEST(OnlineServiceResults, AnInstalledItemsFolderBecomesReadableNotWritable) {
    // Made in the parent before the child is forked, so the child finds the folders ready and the
    // parent can remove them. The process id in the name keeps test programs running side by side
    // apart.
    const fs::path root = fs::temp_directory_path() / ("online_items." + std::to_string(getpid()));
    fs::create_directories(root / "item42");
    fs::create_directories(root / "legacy43");
    std::ofstream(root / "item42" / "level.txt") << "castle";
    std::ofstream(root / "legacy43" / "old.bin") << "old";
    withService([&](Fake& f) {
        f.answer("content.itemInstallInfo", 1);
        // One state for each item registered below, in the order 42, 43, 44. The added 2 marks
        // item 43 as a legacy item, whose install information names a file instead of a folder.
        for (int64_t state : {4, 4 | 2, 4}) f.answer("content.itemState", state);
        const std::string level = (root / "item42" / "level.txt").string();
        // Checked first, so that the later success can only come from registering the folder.
        EXPECT_FALSE(bundleFileExists(level));

        f.answerText("content.itemInstallInfo", (root / "item42").c_str());
        // The notification has to carry our own application id, 480, or it would be filtered out
        // and the folder never added.
        f.notify(PFOS_RESULT_ITEM_INSTALLED, record(R"({"kind":"item_installed","item_id":42,"app_id":480})"));
        serviceOnlineCallbacks();
        const std::vector<Event> events = performEvents();
        ASSERT_EQ(events.size(), 1u);
        EXPECT_EQ(keysAndKinds(events[0]), sorted({"event_type:text", "item_id:int64"}));
        EXPECT_EQ(text(events[0], "event_type"), "item_installed");
        EXPECT_EQ(int64(events[0], "item_id"), 42);
        EXPECT_TRUE(called("content.itemInstallInfo 42 1024"));
        EXPECT_TRUE(bundleFileExists(level));
        // An empty string is how resolveSavePath refuses a path: the folder was opened for reading
        // and did not join the save area.
        EXPECT_EQ(resolveSavePath((root / "item42" / "new.txt").string()), "");
        EXPECT_FALSE(writeSaveFile((root / "item42" / "new.txt").string(), "x", 1));

        // A legacy item names its file: its directory is what becomes readable.
        f.answerText("content.itemInstallInfo", (root / "legacy43" / "old.bin").c_str());
        // Called directly, without a notification; it asks the library for the item's state and
        // folder itself.
        registerItemFolder(43);
        EXPECT_TRUE(bundleFileExists((root / "legacy43" / "old.bin").string()));
        // Writing stays refused for the directory of a legacy item too.
        EXPECT_EQ(resolveSavePath((root / "legacy43" / "new.bin").string()), "");

        // A folder that is not there is not added.
        f.answerText("content.itemInstallInfo", (root / "gone44").c_str());
        // The library reports success and a path, yet nothing exists there, so the item is logged
        // and passed over.
        registerItemFolder(44);
        EXPECT_TRUE(logHas("item 44 has no folder to read"));
    });
    // Runs in the parent once the child has been waited for. The child leaves through _exit and
    // never gets here, so the folder is removed once.
    fs::remove_all(root);
}

TEST(OnlineServiceResults, TheScanRegistersTheSubscribedItemsFolders) {
    // Checks that items already subscribed when the service starts become readable without any
    // installed notification.
    const fs::path root = fs::temp_directory_path() / ("online_subscribed." + std::to_string(getpid()));
    fs::create_directories(root);
    std::ofstream(root / "map.txt") << "m";
    withService([&](Fake& f) {
        f.answer("user.loggedOn", 1);
        f.answer("user.userId", 99);
        f.answer("content.subscribedItemCount", 2);
        f.answer("content.subscribedItems.first", 50);
        f.answer("content.itemInstallInfo", 1);
        // Both items are given the same folder, so the scan also registers one folder twice.
        f.answerText("content.itemInstallInfo", root.c_str());
        // The scan runs when the content callbacks are made.
        destroyContentCallbacks();
        // Start-up made these callbacks before the body could set any answers. Destroying and
        // making them again repeats the scan, this time with a logged-on user and two items.
        createContentCallbacks();
        EXPECT_TRUE(logHas("user 99"));
        EXPECT_TRUE(logHas("2 subscribed items"));
        // The count is asked for first and then passed on as the number of ids to fetch.
        EXPECT_TRUE(called("content.subscribedItems 2"));
        // Each subscribed item is looked up once, in the order in which the library lists them.
        EXPECT_EQ(callsStartingWith("content.itemInstallInfo"),
                  (std::vector<std::string>{"content.itemInstallInfo 50 1024", "content.itemInstallInfo 51 1024"}));
        EXPECT_TRUE(bundleFileExists((root / "map.txt").string()));
    });
    fs::remove_all(root);
}

}  // namespace
