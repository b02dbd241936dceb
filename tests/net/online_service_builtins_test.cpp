// The online_service built-ins: their defaults while the service is not
// ready, and with the stand-in library what each row passes on and returns.
// Each case runs in a child process of its own.
#include "net/online_service_builtins.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "base/path_layer.h"
#include "io/async_operations.h"
#include "io/buffer_table.h"
#include "io/container_builders.h"
#include "io/container_tables.h"
#include "io/value_containers.h"
#include "net/online_service_results.h"
#include "tests/net/online_service_child.h"
#include "tests/net/online_service_events.h"
#include "tests/vm/error_capture.h"

namespace fs = std::filesystem;

namespace {

using namespace online_service_child;
using namespace online_service_events;
using builtin_call::num;
using builtin_call::str;
using Fake = FakeSteering;

// The family takes up this many consecutive entries of the registry, beginning with
// online_service_overlay_open, so the loop below can walk it by index.
constexpr int32_t kRows = 83;

Value int64Value(int64_t n) { return Value::makeInt64(n); }

// A one-row array of the values.
Value arrayOf(std::vector<Value> values) {
    // Starts as undefined and becomes an array through the cell writes. The values are released
    // once written, so the caller hands them over and must not use them again.
    Value a = Value::make(ValueKind::Undefined);
    for (size_t k = 0; k < values.size(); ++k) writeValueCell(a, values[k], int32_t(k));
    for (Value& v : values) v.release();
    return a;
}

// Checks the kind as well as the number, since a real holding the same number would be a different
// answer for scripts. On a wrong kind it returns -12345, so the caller's comparison fails too, and
// the result is released either way.
int64_t int64Result(const std::string& name, std::vector<Value> arguments = {}) {
    Value r = builtin_call::call(name, std::move(arguments));
    EXPECT_TRUE(r.is(ValueKind::Int64)) << name << " gave kind " << unsigned(r.kind());
    const int64_t n = r.is(ValueKind::Int64) ? r.i64 : -12345;
    r.release();
    return n;
}
// Declared here, this name hides the function of the same name that reads a key of an event. That
// is why the cases below spell the other one out as online_service_events::real.
double real(const std::string& name, std::vector<Value> arguments = {}) {
    return builtin_call::real(name, std::move(arguments));
}

// ---- not ready ----

TEST(OnlineServiceBuiltins, NotReadyEveryRowAnswersItsDefaultWithoutACall) {
    // The sets name the rows whose default is not the real -1. A row added to the family falls
    // into the last branch of the loop, so it must answer -1 while not ready or be entered in one
    // of the sets.
    const std::set<std::string> int64Rows = {"online_service_user_id", "online_service_query_user_items",
                                             "online_service_query_user_items_for", "online_service_query_all_items",
                                             "online_service_query_all_items_for"};
    const std::set<std::string> textRows = {"online_service_user_name", "online_service_cloud_file_read",
                                            "online_service_language", "online_service_languages"};
    // These rows leave their result as it was set up before the call, which is undefined.
    const std::set<std::string> presetRows = {"online_service_stats_reset", "online_service_stats_reset_all",
                                              "online_service_item_update_start"};
    // With the library missing, and with the library present but its start
    // failing.
    for (bool failInit : {false, true}) {
        SCOPED_TRACE(failInit ? "start fails" : "no library");
        if (failInit) setenv("FAKE_ONLINE_SDK_FAIL_INIT", "1", 1);
        // The negative id keeps an id file from being written beside the executable.
        inChild(-480, failInit ? kFake : nullptr, [&] {
            ASSERT_FALSE(onlineServiceReady);
            // When the start fails, init itself has already been recorded. The number of calls is
            // therefore compared with its value before the loop and not with zero.
            const size_t callsBefore = fakeCalls().size();
            capturedLog.clear();
            const int32_t first = builtin_call::indexOf("online_service_overlay_open");
            ASSERT_GE(first, 0);
            // Makes sure that the loop stays within the filled part of the registry.
            ASSERT_GE(builtinRegistry.count, first + kRows);
            for (int32_t k = 0; k < kRows; ++k) {
                const BuiltinEntry& entry = builtinRegistry.entries[first + k];
                const std::string name = entry.name;
                SCOPED_TRACE(name);
                // The right number of arguments, but real zeros throughout, even for rows that
                // take a text or an Int64. The defaults and the empty log show that the not-ready
                // answer does not depend on the kinds of the arguments.
                std::vector<Value> arguments(size_t(entry.argumentCount), Value::makeReal(0));
                Value r = builtin_call::call(name, std::move(arguments));
                if (name == "online_service_ready") {
                    EXPECT_TRUE(r.is(ValueKind::Real) && r.real == 0);
                } else if (int64Rows.count(name)) {
                    EXPECT_TRUE(r.is(ValueKind::Int64) && r.i64 == -1);
                } else if (textRows.count(name)) {
                    // An empty text may be stored as a null pointer or as a pointer to a zero
                    // byte. Both count as empty.
                    EXPECT_TRUE(r.is(ValueKind::String) && (!r.stringText() || !*r.stringText()));
                } else if (presetRows.count(name)) {
                    EXPECT_TRUE(r.is(ValueKind::Undefined)) << unsigned(r.kind());
                } else {
                    EXPECT_TRUE(r.is(ValueKind::Real) && r.real == -1) << unsigned(r.kind()) << " " << r.real;
                }
                r.release();
            }
            EXPECT_EQ(fakeCalls().size(), callsBefore);
            EXPECT_EQ(capturedLog, "");
        });
        unsetenv("FAKE_ONLINE_SDK_FAIL_INIT");
    }
}

// ---- overlay, user, applications ----

TEST(OnlineServiceBuiltins, OverlayOpensOneOfSixDialogsByIndex) {
    withService([](Fake&) {
        const char* const names[] = {"friends", "community", "players", "settings", "group", "stats"};
        for (int index = 0; index < 6; ++index) {
            EXPECT_EQ(real("online_service_overlay_open", {num(index)}), 1);
            EXPECT_TRUE(called(std::string("social.openOverlay ") + names[index])) << index;
        }
        // The third index is 2^32 + 2. Cut to 32 bits it would be 2 and open the players dialog,
        // so the range has to be checked before the number is narrowed.
        for (double index : {6.0, -1.0, 4294967296.0 + 2})
            EXPECT_EQ(real("online_service_overlay_open", {num(index)}), 0);
        // Counts the calls of the whole case: six from the valid indices and none from the three
        // invalid ones.
        EXPECT_EQ(callsStartingWith("social.openOverlay ").size(), 6u);
    });
}

TEST(OnlineServiceBuiltins, UserIdIsAnInt64AndTheAccountItsLowWordUnsigned) {
    withService([](Fake& f) {
        // The number is 0x7FFFFFFFFFFFFFFB. A real cannot hold it exactly, which is why the id has
        // to be an Int64. Its low word is 0xFFFFFFFB, 4294967291 when read unsigned and -5 when
        // read signed.
        const int64_t id = INT64_MAX - 4;  // 2^63 - 5
        f.answer("user.userId", id);
        EXPECT_EQ(int64Result("online_service_user_id"), id);
        EXPECT_EQ(real("online_service_user_account_id"), 4294967291.0);
        EXPECT_EQ(real("online_service_app_id"), 480);
        // The application id is unsigned as well: 0xFFFFFFF0 must come out as 4294967280 and not
        // as -16.
        f.answer("utilities.appId", 0xFFFFFFF0);
        EXPECT_EQ(real("online_service_app_id"), 4294967280.0);
    });
}

TEST(OnlineServiceBuiltins, ForwardingRowsPassTheirArgumentsAndConvertTheAnswers) {
    withService([](Fake& f) {
        f.answer("utilities.overlayEnabled", 2);  // true, but not exactly 1
        EXPECT_EQ(real("online_service_overlay_enabled"), 0);
        f.answer("utilities.overlayEnabled", 1);
        EXPECT_EQ(real("online_service_overlay_enabled"), 1);
        f.answerText("social.userName", "Ada");
        EXPECT_EQ(builtin_call::text("online_service_user_name"), "Ada");
        f.answerText("applications.currentLanguage", "english");
        f.answerText("applications.availableLanguages", "english,german");
        EXPECT_EQ(builtin_call::text("online_service_language", {num(0)}), "english");
        EXPECT_EQ(builtin_call::text("online_service_languages", {num(0)}), "english,german");
        f.answer("applications.appInstalled", 1);
        EXPECT_EQ(real("online_service_app_installed", {num(730)}), 1);
        EXPECT_TRUE(called("applications.appInstalled 730"));
        EXPECT_EQ(real("online_service_overlay_open_web_page", {str("https://example.org/")}), 1);
        EXPECT_TRUE(called("social.openOverlayWebPage https://example.org/"));
        // The user id lies above 2^53, where reals can no longer represent each whole number. It
        // is passed as an Int64 so that the digits in the recorded call match exactly.
        EXPECT_EQ(real("online_service_overlay_open_user", {str("chat"), int64Value(76561197960287930)}), 1);
        EXPECT_TRUE(called("social.openOverlayForUser chat 76561197960287930"));
        // Scripts give one argument; the row adds the 0 that follows the application id in the
        // call.
        EXPECT_EQ(real("online_service_overlay_open_store", {num(440)}), 1);
        EXPECT_TRUE(called("social.openOverlayStore 440 0"));
        // A quota is reported as an unsigned 32-bit number, so -2 becomes 4294967296 - 2 =
        // 4294967294. The file size further down keeps its sign, and -7 stays -7.
        f.answer("cloudFiles.quota.total", -2);
        f.answer("cloudFiles.quota.available", 1000);
        EXPECT_EQ(real("online_service_cloud_quota_total"), 4294967294.0);
        EXPECT_EQ(real("online_service_cloud_quota_free"), 1000);
        f.answer("cloudFiles.size", -7);
        EXPECT_EQ(real("online_service_cloud_file_size", {str("a")}), -7);
        f.answer("user.loggedOn", 1);
        EXPECT_EQ(real("online_service_user_logged_on"), 1);
        screenshotRequested = true;
        EXPECT_EQ(real("online_service_screenshot_requested"), 1);
        // Reading the flag clears it, so one request is reported to the script once.
        EXPECT_EQ(real("online_service_screenshot_requested"), 0);
    });
}

// ---- statistics ----

TEST(OnlineServiceBuiltins, StatisticsWaitUntilReceivedThenSettersMarkAStore) {
    withService([](Fake& f) {
        ASSERT_FALSE(statsReceived);
        // The library would accept the achievement. The 0 that follows therefore comes from the
        // row itself, which makes no call before the statistics have been received.
        f.answer("statistics.setAchievement", 1);
        EXPECT_EQ(real("online_service_achievement_set", {str("WIN")}), 0);
        EXPECT_FALSE(statsStorePending);
        EXPECT_EQ(real("online_service_stats_ready"), 0);
        EXPECT_TRUE(callsStartingWith("statistics.setAchievement").empty());

        statsReceived = true;
        EXPECT_EQ(real("online_service_stats_ready"), 1);
        // A setter changes the value and marks a store as pending, but does not store. The store
        // is left to the pump, so several changes within one step can share it.
        EXPECT_EQ(real("online_service_achievement_set", {str("WIN")}), 1);
        EXPECT_TRUE(statsStorePending);
        f.answer("statistics.storeStats", 1);
        serviceOnlineCallbacks();
        EXPECT_TRUE(called("statistics.storeStats"));
        EXPECT_FALSE(statsStorePending);

        // A refused setter marks nothing.
        f.answer("statistics.setStatInt", 0);
        EXPECT_EQ(real("online_service_stat_set_int", {str("kills"), num(3)}), 0);
        EXPECT_FALSE(statsStorePending);

        f.answer("statistics.setStatReal", 1);
        EXPECT_EQ(real("online_service_stat_set_real", {str("speed"), num(2.75)}), 1);
        // The recorded call carries 2 for the 2.75 given, while the rate row below passes on 2.5
        // and 0.125 with their fractions.
        EXPECT_TRUE(called("statistics.setStatReal speed 2"));
        f.answer("statistics.updateRateStat", 1);
        EXPECT_EQ(real("online_service_stat_update_rate", {str("rate"), num(2.5), num(0.125)}), 1);
        EXPECT_TRUE(called("statistics.updateRateStat rate 2.5 0.125"));

        f.answer("statistics.getStatReal", 1);
        f.answer("statistics.getStatReal.value", 1500);
        EXPECT_EQ(real("online_service_stat_get_real", {str("speed")}), 1.5);
        EXPECT_EQ(real("online_service_stat_get_rate", {str("speed")}), 1.5);
        EXPECT_EQ(callsStartingWith("statistics.getStatReal").size(), 2u);
        f.answer("statistics.getStatInt", 0);
        // The library refuses but still fills in 9. The row must answer 0 and not pass on a value
        // that came with a refusal.
        f.answer("statistics.getStatInt.value", 9);
        EXPECT_EQ(real("online_service_stat_get_int", {str("kills")}), 0);
        f.answer("statistics.getAchievement", 1);
        f.answer("statistics.getAchievement.achieved", 1);
        EXPECT_EQ(real("online_service_achievement_get", {str("WIN")}), 1);

        // Cleared by hand because the setters above left it set. Otherwise the check at the end
        // could not tell whether the reset had marked a store.
        statsStorePending = false;
        Value r = builtin_call::call("online_service_stats_reset_all");
        // A reset that went through still gives no value; the effect shows in the call and in the
        // pending store.
        EXPECT_TRUE(r.is(ValueKind::Undefined));
        EXPECT_TRUE(called("statistics.resetAllStats 1"));
        EXPECT_TRUE(statsStorePending);
    });
}

// ---- cloud files ----

TEST(OnlineServiceBuiltins, CloudFilesWriteAndReadBack) {
    withService([](Fake& f) {
        f.answer("cloudFiles.write", 1);
        // A zero-length file reads as the empty text, quietly.
        EXPECT_EQ(real("online_service_cloud_file_write", {str("empty.txt"), str("abc"), num(0)}), 1);
        // The order matters to the reader of this list: the old file is forgotten, the new one
        // written, and the platforms are set last. The length of 0 wins over the three characters
        // given, so no bytes follow in the write.
        EXPECT_EQ(callsStartingWith("cloudFiles."),
                  (std::vector<std::string>{"cloudFiles.forget empty.txt", "cloudFiles.write empty.txt 0 ",
                                            "cloudFiles.syncPlatforms empty.txt -1"}));
        // Cleared so that the empty log below proves that reading a zero-length file writes no
        // line, unlike reading a missing one.
        capturedLog.clear();
        EXPECT_EQ(builtin_call::text("online_service_cloud_file_read", {str("empty.txt")}), "");
        EXPECT_EQ(capturedLog, "");
        // A missing file: the empty text and a line.
        EXPECT_EQ(builtin_call::text("online_service_cloud_file_read", {str("missing.txt")}), "");
        EXPECT_TRUE(logHas("no cloud file missing.txt"));

        // 100 KiB of random bytes (none zero: the text ends at a zero) come back
        // whole.
        std::mt19937 random(7);
        std::string data(100 * 1024, ' ');
        // The remainder lies between 0 and 254, so adding 1 gives 1 to 255.
        for (char& c : data) c = char(1 + random() % 255);
        EXPECT_EQ(real("online_service_cloud_file_write", {str("big.bin"), str(data), num(double(data.size()))}), 1);
        EXPECT_EQ(builtin_call::text("online_service_cloud_file_read", {str("big.bin")}), data);

        // A length past the text sends the text only; a refused write is 0 and not
        // synced.
        EXPECT_EQ(real("online_service_cloud_file_write", {str("short.txt"), str("abc"), num(100)}), 1);
        EXPECT_TRUE(called("cloudFiles.write short.txt 3 abc"));
        f.answer("cloudFiles.write", 0);
        EXPECT_EQ(real("online_service_cloud_file_write", {str("no.txt"), str("abc"), num(3)}), 0);
        EXPECT_FALSE(called("cloudFiles.syncPlatforms no.txt -1"));

        // A reported size the read does not deliver, or beyond the limit, gives the
        // empty text.
        f.answer("cloudFiles.exists", 1);
        // The size says 10 bytes and the read delivers the 4 of "four". A partial text is not
        // handed out; the answer is empty.
        f.answer("cloudFiles.size", 10);
        f.answerText("cloudFiles.read", "four");
        EXPECT_EQ(builtin_call::text("online_service_cloud_file_read", {str("liar.txt")}), "");
        f.answer("cloudFiles.size", 0x7FFFFFFF);
        EXPECT_EQ(builtin_call::text("online_service_cloud_file_read", {str("huge.txt")}), "");
        // The size is checked before the read, so no buffer of 2147483647 bytes is asked for and
        // the library sees no read call.
        EXPECT_FALSE(called("cloudFiles.read huge.txt 2147483647"));
    });
}

// Hashing in a separate process keeps the check independent of the code under test. The path
// stands between single quotes in the command, so it must not contain one. The result keeps the
// line end that print adds, which does no harm because two results of this function are compared.
std::string sha256OfFile(const std::string& path) {
    std::string out;
    EXPECT_EQ(runProcess("python3 -c 'import hashlib,sys; "
                         "print(hashlib.sha256(open(sys.argv[1],\"rb\").read())"
                         ".hexdigest())' '" +
                             path + "'",
                         out),
              0);
    return out;
}

TEST(OnlineServiceBuiltins, ALocalFileGoesToTheCloudFromTheSaveAreaOrTheBundle) {
    const fs::path root = fs::temp_directory_path() / ("online_local." + std::to_string(getpid()));
    fs::create_directories(root / "bundle");
    fs::create_directories(root / "home");
    std::mt19937 random(11);
    std::string bundleBytes(5000, '\0');
    // Unlike the text case above, these bytes may include zeros, because a file is sent by its
    // length and not up to its first zero byte.
    for (char& c : bundleBytes) c = char(random());
    std::ofstream(root / "bundle" / "level.dat", std::ios::binary) << bundleBytes;
    // This file lies beside the bundle directory, so ../outside does lead to something that
    // exists. The refusal at the end thus comes from the path and not from a missing file.
    std::ofstream(root / "outside", std::ios::binary) << "secret";
    // Set before the child starts, so that the save area is below the temporary directory from the
    // beginning and no real one is touched.
    setenv("XDG_DATA_HOME", (root / "home").c_str(), 1);
    withService([&](Fake& f) {
        f.answer("cloudFiles.write", 1);
        setSaveAreaGameName("cloudgame");
        ASSERT_TRUE(setDataFileDirectory((root / "bundle").string()));
        // The length is given because the data contains a zero byte: 5 + 1 + 5 = 11. Measured as a
        // C string, it would end after "saved".
        ASSERT_TRUE(writeSaveFile("save.dat", "saved\0bytes", 11));
        const struct {
            const char* name;
            // The first name exists in the save area alone and the second in the bundle alone, so
            // the two cases cover both places the row looks in.
            std::string file;
        } cases[] = {{"save.dat", resolveSavePath("save.dat")},
                     {"level.dat", (root / "bundle" / "level.dat").string()}};
        for (const auto& c : cases) {
            SCOPED_TRACE(c.name);
            const std::string cloudName = std::string("cloud_") + c.name;
            EXPECT_EQ(real("online_service_cloud_file_write_local", {str(cloudName), str(c.name)}), 1);
            int32_t size = 0;
            auto file = fake<const void* (*)(const char*, int32_t*)>("fake_cloud_file");
            const void* bytes = file(cloudName.c_str(), &size);
            ASSERT_NE(bytes, nullptr);
            const std::string sent = (root / "sent").string();
            // Written back to a file so that both sides go through the same hash function. The
            // stream is a temporary, so it is flushed and closed before the hash is taken.
            std::ofstream(sent, std::ios::binary).write(static_cast<const char*>(bytes), size);
            EXPECT_EQ(sha256OfFile(sent), sha256OfFile(c.file));
        }
        EXPECT_EQ(real("online_service_cloud_file_write_local", {str("stolen"), str("../outside")}), 0);
        EXPECT_TRUE(logHas("no local file ../outside"));
        EXPECT_TRUE(callsStartingWith("cloudFiles.write stolen").empty());
    });
    unsetenv("XDG_DATA_HOME");
    fs::remove_all(root);
}

TEST(OnlineServiceBuiltins, AScreenshotIsAddedByItsResolvedPath) {
    const fs::path root = fs::temp_directory_path() / ("online_shot." + std::to_string(getpid()));
    fs::create_directories(root / "home");
    setenv("XDG_DATA_HOME", (root / "home").c_str(), 1);
    withService([&](Fake& f) {
        setSaveAreaGameName("shotgame");
        ASSERT_TRUE(writeSaveFile("shot.png", "png", 3));
        // The handle is unsigned: 0xFFFFFFFE must come back as 4294967294. Read as signed it would
        // be -2, too close to the -1 that stands for a missing file.
        f.answer("screenshots.addToLibrary", 0xFFFFFFFE);
        EXPECT_EQ(real("online_service_screenshot_add", {str("shot.png"), num(640), num(480)}), 4294967294.0);
        // The library gets the full path in the save area and not the name the script gave,
        // because it does not know the game's directories.
        EXPECT_TRUE(called("screenshots.addToLibrary " + resolveSavePath("shot.png") + " (none) 640 480"));
        EXPECT_EQ(real("online_service_screenshot_add", {str("none.png"), num(1), num(1)}), -1);
        // Still one call, the one for shot.png: a file that cannot be found is refused before the
        // library is reached.
        EXPECT_EQ(callsStartingWith("screenshots.addToLibrary").size(), 1u);
    });
    unsetenv("XDG_DATA_HOME");
    fs::remove_all(root);
}

// ---- leaderboards ----

TEST(OnlineServiceBuiltins, LeaderboardRowsWhileNotSignedInLogAndRefuse) {
    withService([](Fake& f) {
        f.answer("user.loggedOn", 0);
        // The arguments here follow the board name, which is the same for all rows and is put in
        // front in the loop. Creating a board answers 0 when refused, while the uploads and
        // downloads answer -1 in place of a request id.
        const struct {
            const char* name;
            std::vector<double> arguments;
            double expect;
        } cases[] = {
            {"online_service_score_upload", {10}, -1},
            {"online_service_scores_download_around_user", {0, 5}, -1},
            {"online_service_scores_download", {1, 10}, -1},
            {"online_service_scores_download_friends", {}, -1},
            {"online_service_score_upload_with_buffer", {10, 0}, -1},
            {"online_service_score_upload_forced", {10, 1}, -1},
            {"online_service_score_upload_with_buffer_forced", {10, 0, 1}, -1},
            {"online_service_leaderboard_create", {1, 1}, 0},
        };
        for (const auto& c : cases) {
            SCOPED_TRACE(c.name);
            // Cleared for each row, so that a line from the row before cannot satisfy the check.
            capturedLog.clear();
            std::vector<Value> arguments{str("board")};
            for (double a : c.arguments) arguments.push_back(num(a));
            EXPECT_EQ(real(c.name, std::move(arguments)), c.expect);
            EXPECT_TRUE(logHas("not signed in")) << capturedLog;
        }
        // Finding a board is included in the list: an upload or download that is refused must not
        // even start looking for its board.
        for (const char* op : {"statistics.uploadScore", "statistics.downloadScores", "statistics.findLeaderboard",
                               "statistics.findOrCreateLeaderboard"})
            EXPECT_TRUE(callsStartingWith(op).empty()) << op;
    });
}

TEST(OnlineServiceBuiltins, LeaderboardRowsSignedInReachTheLibrary) {
    withService([](Fake& f) {
        f.answer("user.loggedOn", 1);
        // A call handle of 0 from the library does not change the answer of this row, which is 1
        // once the call has been made.
        f.answer("statistics.findOrCreateLeaderboard", 0);
        EXPECT_EQ(real("online_service_leaderboard_create", {str("time"), num(1), num(2)}), 1);
        EXPECT_TRUE(called("statistics.findOrCreateLeaderboard time 1 2"));

        // Once the board is known, each upload row sends its method and details.
        f.answer("statistics.findLeaderboard", 700);
        f.answer("statistics.uploadScore", 701);
        // The board is not known yet, so this upload first starts the search with call handle 700
        // and waits. It already returns its request id, 0, before any score is sent.
        EXPECT_EQ(real("online_service_score_upload", {str("Weekly"), num(5)}), 0);
        // The answer to handle 700 names board 55. The pump delivers it, and the waiting upload
        // goes out; the recorded call with score 5 is checked after the loop.
        f.result(PFOS_RESULT_LEADERBOARD_FOUND, record(R"({"kind":"board_found","found":1,"board":55})"), 700);
        serviceOnlineCallbacks();
        const int32_t details = createBuffer(4, 1, 1);
        // Four bytes make one 32-bit detail. With the low byte first, 01 02 03 04 is the number
        // 04030201, which is how the expected calls show it after the count of 1.
        std::memcpy(getBuffer(details)->data(), "\x01\x02\x03\x04", 4);
        // The number after the board is the method. The plain row with a buffer sends 1, and the
        // forced rows send 2 when their last argument is 1 and 1 when it is 0. The number after
        // the score counts the details, so it is 0 without a buffer.
        const struct {
            const char* name;
            std::vector<double> arguments;
            const char* call;
        } uploads[] = {
            {"online_service_score_upload_with_buffer",
             {6, double(details)},
             "statistics.uploadScore 55 1 6 1 04030201"},
            {"online_service_score_upload_forced", {7, 1}, "statistics.uploadScore 55 2 7 0"},
            {"online_service_score_upload_forced", {8, 0}, "statistics.uploadScore 55 1 8 0"},
            {"online_service_score_upload_with_buffer_forced",
             {9, double(details), 1},
             "statistics.uploadScore 55 2 9 1 04030201"},
        };
        double id = 0;
        for (const auto& u : uploads) {
            SCOPED_TRACE(u.call);
            std::vector<Value> arguments{str("Weekly")};
            for (double a : u.arguments) arguments.push_back(num(a));
            // Ids are handed out one after another. The waiting upload took 0, so the four rows
            // here must return 1, 2, 3 and 4.
            EXPECT_EQ(real(u.name, std::move(arguments)), ++id);
            EXPECT_TRUE(called(u.call));
        }
        EXPECT_TRUE(called("statistics.uploadScore 55 1 5 0"));
        f.answer("statistics.downloadScores", 702);
        // Read before the requests, because each of them takes the next id. The three downloads
        // then get next, next + 1 and next + 2.
        const int32_t next = nextAsyncId;
        EXPECT_EQ(real("online_service_scores_download_around_user", {str("Weekly"), num(-2), num(2)}), next);
        EXPECT_EQ(real("online_service_scores_download", {str("Weekly"), num(1), num(10)}), next + 1);
        EXPECT_EQ(real("online_service_scores_download_friends", {str("Weekly")}), next + 2);
        // The number after the board tells the three rows apart: 1 around the user, 0 for the
        // plain download, 2 for friends. The range follows, negative offsets included, and the
        // friends row has none and sends 0 0.
        EXPECT_EQ(
            callsStartingWith("statistics.downloadScores"),
            (std::vector<std::string>{"statistics.downloadScores 55 1 -2 2", "statistics.downloadScores 55 0 1 10",
                                      "statistics.downloadScores 55 2 0 0"}));
        deleteBuffer(details);
    });
}

// ---- user-generated content ----

TEST(OnlineServiceBuiltins, ItemTagsSendTheTextsOfTheFirstRow) {
    withService([](Fake& f) {
        // The library would accept, so the two zeros below come from the row: an array without a
        // text and a value that is no array give nothing to send.
        f.answer("content.setItemTags", 1);
        EXPECT_EQ(real("online_service_item_set_tags", {int64Value(9), arrayOf({num(1), num(2)})}), 0);
        EXPECT_EQ(real("online_service_item_set_tags", {int64Value(9), num(3)}), 0);
        EXPECT_TRUE(callsStartingWith("content.setItemTags").empty());
        EXPECT_EQ(real("online_service_item_set_tags",
                       {int64Value(9), arrayOf({str("castle"), num(1), str("night"), num(2)})}),
                  1);
        // The count of 2 is that of the texts kept and not of the four cells. The numbers are
        // dropped and the order of the texts stays.
        EXPECT_EQ(callsStartingWith("content.setItemTags"),
                  (std::vector<std::string>{"content.setItemTags 9 2 castle night"}));
    });
}

TEST(OnlineServiceBuiltins, UpdateProgressFillsTheMapWithTheStatus) {
    withService([](Fake& f) {
        // With -1 there is no map to fill, yet the library is still asked and the row answers 1.
        EXPECT_EQ(real("online_service_item_update_progress", {int64Value(5), num(-1)}), 1);
        EXPECT_TRUE(called("content.itemUpdateProgress 5"));

        // 2^40 is 1099511627776, more than 32 bits can hold, so a count that was narrowed on the
        // way would show up as 0.
        f.answer("content.itemUpdateProgress.processed", int64_t(1) << 40);
        f.answer("content.itemUpdateProgress.total",
                 -1);  // the largest unsigned count
        const int32_t map = createMap();
        // The row has to empty the map before filling it. The exact list of keys below would fail
        // if this entry were still there.
        mapAddText(map, "stale", "x");
        // The codes 7 and -1 have no name. They get the text unknown, but update_status still
        // carries the number as the library gave it.
        const struct {
            int64_t code;
            const char* name;
        } cases[] = {{0, "invalid"},           {1, "preparing_config"},  {2, "preparing_content"},
                     {3, "uploading_content"}, {4, "uploading_preview"}, {5, "committing_changes"},
                     {7, "unknown"},           {-1, "unknown"}};
        for (const auto& c : cases) {
            SCOPED_TRACE(c.code);
            f.answer("content.itemUpdateProgress", c.code);
            EXPECT_EQ(real("online_service_item_update_progress", {int64Value(5), num(map)}), 1);
            const Event e = snapshotMap(map);
            EXPECT_EQ(keysAndKinds(e), (std::vector<std::string>{"bytes_processed:real", "bytes_total:real",
                                                                 "update_status:real", "update_status_text:text"}));
            EXPECT_EQ(online_service_events::real(e, "update_status"), double(c.code));
            EXPECT_EQ(online_service_events::text(e, "update_status_text"), c.name);
            EXPECT_EQ(online_service_events::real(e, "bytes_processed"), 1099511627776.0);
            // As a real, 2^64 - 1 rounds to 2^64, and the literal here rounds in the same way, so
            // the two are equal. A count read as signed would give -1.
            EXPECT_EQ(online_service_events::real(e, "bytes_total"), 18446744073709551615.0);
        }
    });
}

TEST(OnlineServiceBuiltins, SubscribedItemsFillAListOfInt64Ids) {
    withService([](Fake& f) {
        f.answer("content.subscribedItemCount", 3);
        f.answer("content.subscribedItems.first", int64_t(1) << 40);
        EXPECT_EQ(real("online_service_subscribed_item_count"), 3);
        // Without a list there is nowhere to put the ids, so the row answers 0 and does not ask
        // the library for them.
        EXPECT_EQ(real("online_service_subscribed_item_list", {num(-1)}), 0);
        EXPECT_TRUE(callsStartingWith("content.subscribedItems ").empty());
        const int32_t list = createList();
        // The length of exactly 3 below shows that the old entry was removed and not added to.
        listAddText(list, "stale");
        EXPECT_EQ(real("online_service_subscribed_item_list", {num(list)}), 3);
        const ValueList* items = getList(list);
        ASSERT_NE(items, nullptr);
        ASSERT_EQ(items->length, 3);
        for (int32_t k = 0; k < 3; ++k) {
            EXPECT_TRUE(items->items[k].is(ValueKind::Int64));
            EXPECT_EQ(items->items[k].i64, (int64_t(1) << 40) + k);
        }
    });
}

TEST(OnlineServiceBuiltins, InstallInformationOfALegacyItemMakesItsDirectoryReadable) {
    const fs::path root = fs::temp_directory_path() / ("online_install." + std::to_string(getpid()));
    fs::create_directories(root / "legacy");
    // The item lies outside both the save area and the bundle, as installed content does, so it is
    // not readable until the row has allowed its directory.
    std::ofstream(root / "legacy" / "old.bin") << "old";
    withService([&](Fake& f) {
        const std::string file = (root / "legacy" / "old.bin").string();
        // The bit 2 of the state is what the map reports under legacy, as the value 2 and not as
        // 1. For such an item the reported folder is the path of a single file.
        f.answer("content.itemState", 4 | 2);
        f.answer("content.itemInstallInfo", 1);
        // 3 * 2^32 = 12884901888, which would come out as 0 if it were cut to 32 bits.
        f.answer("content.itemInstallInfo.size", int64_t(3) << 32);
        f.answerText("content.itemInstallInfo", file.c_str());
        // Checked before the call as well, so that the same check afterwards proves that the row
        // made the difference.
        EXPECT_FALSE(bundleFileExists(file));
        const int32_t map = createMap();
        EXPECT_EQ(real("online_service_item_install_info", {int64Value(43), num(map)}), 1);
        EXPECT_TRUE(called("content.itemInstallInfo 43 512"));
        const Event e = snapshotMap(map);
        EXPECT_EQ(keysAndKinds(e), (std::vector<std::string>{"folder:text", "legacy:real", "size_on_disk:real"}));
        EXPECT_EQ(online_service_events::text(e, "folder"), file);
        EXPECT_EQ(online_service_events::real(e, "legacy"), 2);
        EXPECT_EQ(online_service_events::real(e, "size_on_disk"), 12884901888.0);
        EXPECT_TRUE(bundleFileExists(file));
        // The directory is opened for reading alone: writing a new file beside the item is still
        // refused.
        EXPECT_FALSE(writeSaveFile((root / "legacy" / "new.bin").string(), "x", 1));

        // A false answer clears the map and adds nothing.
        f.answer("content.itemInstallInfo", 0);
        EXPECT_EQ(real("online_service_item_install_info", {int64Value(44), num(map)}), 0);
        EXPECT_TRUE(snapshotMap(map).empty());
    });
    fs::remove_all(root);
}

TEST(OnlineServiceBuiltins, DownloadInformationCarriesTheStateBits) {
    withService([](Fake& f) {
        f.answer("content.itemDownloadInfo", 1);
        f.answer("content.itemDownloadInfo.downloaded", 100);
        f.answer("content.itemDownloadInfo.total", -1);
        // The sum is 62, with five bits set. Each key reports its own bit with the bit's value, so
        // downloading is 16 and installed is 4; scripts have to compare with zero and not with 1.
        f.answer("content.itemState", 2 | 4 | 8 | 16 | 32);
        const int32_t map = createMap();
        EXPECT_EQ(real("online_service_item_download_info", {int64Value(8), num(map)}), 1);
        // The state is asked for last, after the download counts, and for the same item.
        EXPECT_EQ(fakeCalls().back(), "content.itemState 8");
        const Event e = snapshotMap(map);
        const struct {
            const char* key;
            double value;
        } keys[] = {{"needs_update", 8},       {"downloading", 16},
                    {"bytes_downloaded", 100}, {"bytes_total", 18446744073709551615.0},
                    {"legacy_item", 2},        {"download_pending", 32},
                    {"installed", 4}};
        // The loop checks the keys it knows; comparing the size rules out further ones, including
        // leftovers.
        EXPECT_EQ(e.size(), std::size(keys));
        for (const auto& k : keys) EXPECT_EQ(online_service_events::real(e, k.key), k.value) << k.key;
    });
}

TEST(OnlineServiceBuiltins, QueriesPassAccountAndApplications) {
    withService([](Fake& f) {
        // The low word of this user id is 7. That is the account number the short query row has to
        // fill in by itself.
        f.answer("user.userId", int64_t(0x0110000100000007));
        f.answer("content.queryUserItems", int64_t(1) << 50);
        f.answer("content.queryAllItems", 77);
        EXPECT_EQ(int64Result("online_service_query_user_items", {num(1), num(2), num(3), num(4)}), int64_t(1) << 50);
        // The four arguments are followed by what the row adds: the account 7, a 0 and the game's
        // own application id 480. The longer row below takes these three from the script instead,
        // as 99, 10 and 20.
        EXPECT_TRUE(called("content.queryUserItems 1 2 3 4 7 0 480"));
        EXPECT_EQ(int64Result("online_service_query_user_items_for",
                              {num(1), num(2), num(3), num(4), num(99), num(10), num(20)}),
                  int64_t(1) << 50);
        EXPECT_TRUE(called("content.queryUserItems 1 2 3 4 99 10 20"));
        EXPECT_EQ(int64Result("online_service_query_all_items", {num(5), num(6), num(7)}), 77);
        // The same pattern without an account: the short row adds 0 and 480, and the longer one
        // passes on 8 and 9.
        EXPECT_TRUE(called("content.queryAllItems 5 6 7 0 480"));
        EXPECT_EQ(int64Result("online_service_query_all_items_for", {num(5), num(6), num(7), num(8), num(9)}), 77);
        EXPECT_TRUE(called("content.queryAllItems 5 6 7 8 9"));

        // Each line pairs an argument with the call it must lead to. The flag rows reduce their
        // number to 0 or 1, so the 5 given for match any tag arrives as 1. The three item rows at
        // the end take the handle of an update in the same place.
        const struct {
            const char* name;
            Value argument;
            const char* call;
        } setters[] = {
            {"online_service_query_set_file_name_filter", str("*.lvl"), "content.setFileNameFilter 77 *.lvl"},
            {"online_service_query_set_match_any_tag", num(5), "content.setMatchAnyTag 77 1"},
            {"online_service_query_set_search_text", str("castle"), "content.setSearchText 77 castle"},
            {"online_service_query_set_trend_days", num(7), "content.setTrendDays 77 7"},
            {"online_service_query_add_required_tag", str("a"), "content.addRequiredTag 77 a"},
            {"online_service_query_add_excluded_tag", str("b"), "content.addExcludedTag 77 b"},
            {"online_service_query_set_long_description", num(0), "content.setLongDescription 77 0"},
            {"online_service_query_set_total_only", num(1), "content.setTotalOnly 77 1"},
            {"online_service_query_set_cache_age", num(60), "content.setCacheAge 77 60"},
            {"online_service_item_set_title", str("T"), "content.setItemTitle 77 T"},
            {"online_service_item_set_description", str("D"), "content.setItemDescription 77 D"},
            {"online_service_item_set_visibility", num(2), "content.setItemVisibility 77 2"},
        };
        for (const auto& s : setters) {
            SCOPED_TRACE(s.name);
            // The operation is the first word of the expected call. It is told to answer 1, so the
            // row's own answer of 1 shows that the library's answer was passed back.
            const std::string op = std::string(s.call).substr(0, std::string(s.call).find(' '));
            f.answer(op.c_str(), 1);
            EXPECT_EQ(real(s.name, {int64Value(77), s.argument}), 1);
            EXPECT_TRUE(called(s.call));
        }
        // A handle is 64 bits without a meaning for scripts. One with the top bit set must survive
        // as the same Int64, here -2.
        f.answer("content.startItemUpdate", int64_t(-2));
        EXPECT_EQ(int64Result("online_service_item_update_start", {num(480), int64Value(12)}), -2);
        EXPECT_TRUE(called("content.startItemUpdate 480 12"));
    });
}

TEST(OnlineServiceBuiltins, RequestRowsReturnTheIdTheirEventCarries) {
    withService([](Fake& f) {
        f.answer("content.subscribeItem", 901);
        // Read before the request, which takes this id and moves the counter on.
        const int32_t expected = nextAsyncId;
        const double id = real("online_service_item_subscribe", {int64Value(5)});
        EXPECT_EQ(id, expected);
        // The result is tied to the request by call handle 901, and the event to the script by the
        // id returned above. The two numbers are unrelated, so the bridge has to remember which
        // belongs to which.
        f.result(PFOS_RESULT_SUBSCRIBED, record(R"({"kind":"subscribe_result","result":1,"item_id":5})"), 901);
        serviceOnlineCallbacks();
        // The pump turns the library's result into an asynchronous event, and the event is run
        // here. Asking for the events before the pump would give none for this request.
        const std::vector<Event> events = performEvents();
        ASSERT_EQ(events.size(), 1u);
        EXPECT_EQ(online_service_events::real(events[0], "id"), id);

        f.answer("content.sendQuery", 902);
        f.answer("content.requestItemDetails", 903);
        f.answer("content.createItem", 904);
        const double sent = real("online_service_query_send", {int64Value(77)});
        // The three requests are answered by different operations but draw their ids from one
        // counter, so they follow each other without a gap.
        EXPECT_EQ(real("online_service_item_details_request", {int64Value(6), num(60)}), sent + 1);
        EXPECT_EQ(real("online_service_item_create", {num(480), num(2)}), sent + 2);
        EXPECT_TRUE(called("content.sendQuery 77"));
        EXPECT_TRUE(called("content.requestItemDetails 6 60"));
        EXPECT_TRUE(called("content.createItem 480 2"));
    });
}

TEST(OnlineServiceBuiltins, ContentFolderAndPreviewComeFromTheSaveAreaOrTheBundle) {
    const fs::path root = fs::temp_directory_path() / ("online_content." + std::to_string(getpid()));
    // The bundle holds a folder and the save area will hold another under a different name, so
    // each look-up can succeed in one place only. The picture doubles as a name that exists but is
    // no folder.
    fs::create_directories(root / "bundle" / "levels");
    fs::create_directories(root / "home");
    std::ofstream(root / "bundle" / "preview.png") << "png";
    setenv("XDG_DATA_HOME", (root / "home").c_str(), 1);
    withService([&](Fake& f) {
        setSaveAreaGameName("contentgame");
        ASSERT_TRUE(setDataFileDirectory((root / "bundle").string()));
        // Writing the file also creates the folder mine in the save area, which is what the
        // content row needs.
        ASSERT_TRUE(writeSaveFile("mine/level.txt", "x", 1));
        f.answer("content.setItemContent", 1);
        f.answer("content.setItemPreview", 1);
        // A save-area folder first, then the bundle's; a file is no folder.
        EXPECT_EQ(real("online_service_item_set_content", {int64Value(3), str("mine")}), 1);
        EXPECT_TRUE(called("content.setItemContent 3 " + resolveSavePath("mine")));
        EXPECT_EQ(real("online_service_item_set_content", {int64Value(3), str("levels")}), 1);
        EXPECT_TRUE(called("content.setItemContent 3 " + (root / "bundle" / "levels").string()));
        EXPECT_TRUE(logHas("item content accepted"));
        EXPECT_EQ(real("online_service_item_set_content", {int64Value(3), str("preview.png")}), 0);
        // An absolute path to a directory outside both places is refused like a missing one.
        EXPECT_EQ(real("online_service_item_set_content", {int64Value(3), str("/etc")}), 0);
        // The two refused folders did not reach the library, which would otherwise have accepted
        // them, since it is told to answer 1.
        EXPECT_EQ(callsStartingWith("content.setItemContent").size(), 2u);

        EXPECT_EQ(real("online_service_item_set_preview", {int64Value(3), str("preview.png")}), 1);
        // The preview is looked up as a file, so the name refused as a content folder is accepted
        // here, again with its full path.
        EXPECT_TRUE(called("content.setItemPreview 3 " + (root / "bundle" / "preview.png").string()));
        EXPECT_EQ(real("online_service_item_set_preview", {int64Value(3), str("none.png")}), 0);
        EXPECT_TRUE(logHas("no preview file none.png"));
        EXPECT_EQ(callsStartingWith("content.setItemPreview").size(), 1u);
    });
    unsetenv("XDG_DATA_HOME");
    fs::remove_all(root);
}

// ---- the family's helpers ----

TEST(OnlineServiceBuiltins, TheArgumentCheckReportsACountOrAKindError) {
    ErrorCapture capture(true);
    const ValueKind kinds[] = {ValueKind::String, ValueKind::Real};
    Value args[] = {str("name"), num(2)};
    EXPECT_TRUE(checkOnlineServiceArguments(2, args, 2, kinds));
    EXPECT_EQ(ErrorCapture::lastReport(), "");

    // The array still holds two values, but the count says one. The count is checked first, and
    // the second value must not be looked at.
    EXPECT_FALSE(checkOnlineServiceArguments(1, args, 2, kinds));
    EXPECT_NE(ErrorCapture::lastReport().find("2 arguments expected, 1 given"), std::string::npos)
        << ErrorCapture::lastReport();
    // Clears the first error, so that the next check reports into a fresh state.
    resetRuntimeErrorState();
    const ValueKind swapped[] = {ValueKind::Real, ValueKind::String};
    // Both kinds are swapped, and the report names argument 1.
    EXPECT_FALSE(checkOnlineServiceArguments(2, args, 2, swapped));
    EXPECT_NE(ErrorCapture::lastReport().find("argument 1 is of the wrong kind"), std::string::npos)
        << ErrorCapture::lastReport();
    // A wrong call is reported, but it must not end the program.
    EXPECT_TRUE(ErrorCapture::exitCodes().empty());
    for (Value& v : args) v.release();
}

TEST(OnlineServiceBuiltins, Int64FromTwoWords) {
    Value v = Value::makeReal(0);
    // The low word comes first: 0xFFFFFFFB below 0x7FFFFFFF gives 0x7FFFFFFFFFFFFFFB, which is
    // INT64_MAX - 4. The value was a real before, so its kind has to change too.
    setInt64FromWords(&v, 0xFFFFFFFBu, 0x7FFFFFFFu);
    EXPECT_TRUE(v.is(ValueKind::Int64));
    EXPECT_EQ(v.i64, INT64_MAX - 4);
    // A real is cut towards zero, so -3.9 becomes -3 and not -4. An Int64 is taken as it is, down
    // to the smallest one.
    Value args[] = {Value::makeReal(-3.9), Value::makeInt64(INT64_MIN)};
    EXPECT_EQ(onlineServiceArgInt64(args, 0), -3);
    EXPECT_EQ(onlineServiceArgInt64(args, 1), INT64_MIN);
}

}  // namespace
