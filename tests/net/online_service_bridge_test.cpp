// The online-service bridge over the stand-in library of
// tests/net/fake_online_sdk/: start-up as the family's registration runs it
// (id file, library choice, entry points, initialisation, the twenty
// interfaces), the warning hook, the callback objects and the pump, the
// statistics store retried, and shutdown. Every case runs in a child process
// of its own, so no loaded library or bridge state reaches the next.
#include "net/online_service_bridge.h"

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "base/debug_output.h"
#include "base/path_layer.h"
#include "data/game_data.h"
#include "platform/dynamic_library.h"
#include "tests/host/builtin_call.h"
#include "tests/net/online_service_child.h"
#include "tests/support/run_process.h"

namespace fs = std::filesystem;

namespace {

using namespace online_service_child;

// Whether a library file is mapped into this process.
bool mapped(const std::string& library) {
    // The kernel lists mapped files by their resolved path, so symbolic links are resolved before
    // the text is searched. canonical() throws for a path that does not exist, so the library file
    // has to be on disk even where the answer is expected to be false.
    const std::string real = fs::canonical(library).string();
    return readAll("/proc/self/maps").find(real) != std::string::npos;
}

// Asks through the script-visible built-in instead of reading onlineServiceReady, so registration
// and result kind are exercised too. A result that is not a real becomes -99, which matches
// neither the 0 nor the 1 the cases expect.
double readyBuiltin() {
    Value r = builtin_call::call("online_service_ready");
    const double value = r.is(ValueKind::Real) ? r.real : -99;
    r.release();
    return value;
}

// ---- start-up ----

TEST(OnlineServiceStart, ApplicationIdZeroLeavesEverythingAlone) {
    // An id of 0 must not count as a failed start. onlineServiceAttempted stays false here, and
    // that is what leaves room for a later explicit id to start the service; after a real failure
    // a second start is refused.
    inChild(0, kFake, [] {
        EXPECT_EQ(readyBuiltin(), 0);
        EXPECT_EQ(serviceLibrary, nullptr);
        EXPECT_FALSE(mapped(kFake));
        EXPECT_TRUE(fakeCalls().empty());
        EXPECT_FALSE(logHas("Online service"));
        EXPECT_FALSE(onlineServiceAttempted);
    });
}

TEST(OnlineServiceStart, PositiveIdWritesTheIdFileAndFailsWithoutALibrary) {
    inChild(480, nullptr, [] {
        const std::string idFile = executableDirectory() + kOnlineServiceAppIdFileName;
        std::string text;
        // The file is read as binary and printed through repr, so a trailing newline, a zero byte
        // or a byte order mark would show up in the text. A file holding 480 and a newline, for
        // example, would give b'480\n' and fail.
        EXPECT_EQ(runProcess("python3 -c \"import sys; sys.stdout.write(repr(open(sys.argv[1], 'rb').read()))\" '" +
                                 idFile + "'",
                             text),
                  0);
        EXPECT_EQ(text, "b'480'");
        // The file lies beside the executable, not in a directory of this process, so it would
        // outlive the child if it were left there.
        std::remove(idFile.c_str());
        EXPECT_TRUE(logHas(std::string(kOnlineServiceLibraryVariable) + " names no library"));
        EXPECT_TRUE(logHas(kServiceLibraryMissing));
        EXPECT_TRUE(onlineServiceAttempted);
        EXPECT_EQ(readyBuiltin(), 0);

        // A second start only logs: the library named now is not loaded.
        setenv(kOnlineServiceLibraryVariable, kFake, 1);
        // Drops the lines of the first start, so that the checks below speak of the second one
        // alone.
        capturedLog.clear();
        initOnlineService();
        EXPECT_TRUE(logHas("an earlier start failed"));
        EXPECT_FALSE(logHas("loading the library"));
        EXPECT_EQ(serviceLibrary, nullptr);
        EXPECT_TRUE(fakeCalls().empty());
    });
}

// The sign of the id chooses the mode: -480 is used as 480, but counts as given explicitly, so no
// id file is written. Most cases here pass a negative id for this reason and have no file to
// remove.
TEST(OnlineServiceStart, NegativeIdWritesNoFileAndUsesTheAbsoluteValue) {
    inChild(-480, kFake, [] {
        EXPECT_TRUE(logHas("application id 480 given explicitly"));
        EXPECT_FALSE(logHas("application id file"));
        EXPECT_TRUE(onlineServiceReady);
        shutdownOnlineService();
    });
}

TEST(OnlineServiceStart, AnExplicitIdStartsTheServiceLaterWhenTheGameHadNone) {
    inChild(0, kFake, [] {
        // A text that is no number must not use up the one attempt. If it did, the call with 77
        // below would be turned away as following a failed start.
        reinitOnlineServiceWithAppId("not a number");
        EXPECT_EQ(serviceLibrary, nullptr);
        reinitOnlineServiceWithAppId("77");
        // The id is kept negated, the same form a negative id from the game data has. 77 is
        // therefore stored as -77, logged as 77, and leaves no id file.
        EXPECT_EQ(onlineServiceAppId, -77);
        EXPECT_TRUE(logHas("application id 77 given explicitly"));
        EXPECT_FALSE(logHas("application id file"));
        EXPECT_EQ(readyBuiltin(), 1);
        shutdownOnlineService();
    });
}

// The two entry points checked are different ones, so the look-up has to carry on after the first
// missing name for both lines to appear. The library is then unloaded with init not yet called,
// since nothing in it may run while its table of functions is incomplete.
TEST(OnlineServiceStart, EveryMissingEntryPointIsLoggedAndTheLibraryUnloaded) {
    inChild(-5, kPartialFake, [] {
        EXPECT_TRUE(logHas("entry point pfos_pipe missing"));
        EXPECT_TRUE(logHas("entry point pfos_unregister_call_result missing"));
        EXPECT_TRUE(logHas(kServiceEntryPointsMissing));
        EXPECT_TRUE(serviceEntryMissing);
        EXPECT_EQ(serviceLibrary, nullptr);
        EXPECT_FALSE(mapped(kPartialFake));
        EXPECT_FALSE(called("init"));
        EXPECT_EQ(readyBuiltin(), 0);
    });
}

TEST(OnlineServiceStart, RefusedInitialisationIsLoggedAndTheLibraryUnloaded) {
    // Set before the child starts so that the child finds it in its environment, and removed
    // afterwards so that the next case starts normally.
    setenv("FAKE_ONLINE_SDK_FAIL_INIT", "1", 1);
    inChild(-5, kFake, [] {
        EXPECT_TRUE(logHas(kServiceInitFailed));
        // The order of the start is visible here: init is the first call, and the root object is
        // not asked for once init has refused.
        EXPECT_TRUE(called("init"));
        EXPECT_FALSE(called("root"));
        EXPECT_FALSE(mapped(kFake));
        EXPECT_EQ(readyBuiltin(), 0);
    });
    unsetenv("FAKE_ONLINE_SDK_FAIL_INIT");
}

TEST(OnlineServiceStart, AMissingInterfaceShutsTheLibraryDown) {
    // Content is the fourteenth interface in the order the start asks for them, so thirteen
    // succeed first and unused15 would be the next one. This puts the failure late enough that
    // there is real state to undo.
    setenv("FAKE_ONLINE_SDK_NULL_INTERFACE", "14", 1);
    inChild(-5, kFake, [] {
        const std::vector<std::string> calls = fakeCalls();
        // back() on an empty vector is undefined, so the case stops here when no call was
        // recorded.
        ASSERT_FALSE(calls.empty());
        // Initialisation had succeeded, so the library has to be shut down before it is unloaded,
        // and nothing may be called in it after that.
        EXPECT_EQ(calls.back(), "shutdown");
        EXPECT_TRUE(called("root.content 7 3 pfos-content-1"));
        EXPECT_FALSE(called("root.unused15 7 3 pfos-unused15-1"));  // asking stops at the first null
        EXPECT_TRUE(logHas("the service could not be started"));
        // Both pointers must be null again, because the library they could lead into is no longer
        // mapped.
        EXPECT_EQ(onlineServiceError, nullptr);
        EXPECT_EQ(onlineServiceContext, nullptr);
        EXPECT_FALSE(mapped(kFake));
        EXPECT_EQ(readyBuiltin(), 0);
    });
    unsetenv("FAKE_ONLINE_SDK_NULL_INTERFACE");
}

TEST(OnlineServiceStart, OnlyAnAbsolutePathOutsideTheSaveAreasIsLoaded) {
    // The process number in the name keeps test runs that go on at the same time out of each
    // other's directories.
    const fs::path home = fs::temp_directory_path() / ("online_service_home." + std::to_string(getpid()));
    // The copy is a complete, loadable library below the directory that XDG_DATA_HOME will name.
    // Its place is thus the one thing that can get it refused.
    const fs::path inSaveArea = home / "playform" / "game" / "fake_online_sdk.so";
    fs::create_directories(inSaveArea.parent_path());
    fs::copy_file(kFake, inSaveArea, fs::copy_options::overwrite_existing);
    const char* const oldHome = std::getenv("XDG_DATA_HOME");
    // The value is copied before setenv, since changing the environment may invalidate the pointer
    // getenv returned. Afterwards oldHome serves just to tell an unset variable from an empty one.
    const std::string savedHome = oldHome ? oldHome : "";
    setenv("XDG_DATA_HOME", home.c_str(), 1);
    struct Case {
        std::string library;
        std::string reason;
    };
    // The first two paths are refused by a rule, and the log must give that rule. The last two
    // pass both rules but cannot be loaded, so there the log must name the path itself.
    const Case cases[] = {
        {fs::path(kFake).filename().string(), "is not an absolute path"},
        {inSaveArea.string(), "lies in a save area"},
        {(home / "absent.so").string(), (home / "absent.so").string()},
        {home.string(), home.string()},  // a directory is no library
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.library);
        inChild(-5, c.library.c_str(), [&c] {
            EXPECT_TRUE(logHas(kServiceLibraryMissing));
            EXPECT_TRUE(logHas(c.reason)) << capturedLog;
            EXPECT_EQ(serviceLibrary, nullptr);
            EXPECT_TRUE(fakeCalls().empty());
            EXPECT_EQ(readyBuiltin(), 0);
        });
    }
    // A variable that was unset before is removed again, not set to the empty text, which would be
    // a different environment for the cases that follow.
    if (oldHome)
        setenv("XDG_DATA_HOME", savedHome.c_str(), 1);
    else
        unsetenv("XDG_DATA_HOME");
    fs::remove_all(home);
}

TEST(OnlineServiceStart, TheCompleteLibraryGivesTwentyInterfacesInStepOrder) {
    inChild(-5, kFake, [] {
        EXPECT_EQ(readyBuiltin(), 1);
        EXPECT_TRUE(onlineServiceAvailable());
        std::vector<std::string> asked;
        // rfind with position 0 tests for a prefix. The dot leaves out the plain root call, and
        // the warning hook is skipped because it is set on the root object but is no interface.
        for (const std::string& line : fakeCalls())
            if (line.rfind("root.", 0) == 0 && line.rfind("root.setWarningHook", 0) != 0) asked.push_back(line);
        // The order is part of the check and is not the numeric order of the names: unused7 comes
        // before statistics, and unused8 follows applications. The utilities line carries one
        // number where the others carry two.
        const std::vector<std::string> expected = {
            "root.user 7 3 pfos-user-1",
            "root.social 7 3 pfos-social-1",
            "root.utilities 3 pfos-utilities-1",
            "root.unused4 7 3 pfos-unused4-1",
            "root.unused7 7 3 pfos-unused7-1",
            "root.statistics 7 3 pfos-statistics-1",
            "root.applications 7 3 pfos-applications-1",
            "root.unused8 7 3 pfos-unused8-1",
            "root.cloudFiles 7 3 pfos-cloud-files-1",
            "root.screenshots 7 3 pfos-screenshots-1",
            "root.unused11 7 3 pfos-unused11-1",
            "root.unused12 7 3 pfos-unused12-1",
            "root.unused13 7 3 pfos-unused13-1",
            "root.content 7 3 pfos-content-1",
            "root.unused15 7 3 pfos-unused15-1",
            "root.unused16 7 3 pfos-unused16-1",
            "root.unused17 7 3 pfos-unused17-1",
            "root.unused18 7 3 pfos-unused18-1",
            "root.unused19 7 3 pfos-unused19-1",
            "root.unused20 7 3 pfos-unused20-1",
        };
        EXPECT_EQ(asked, expected);
        const std::vector<std::string> calls = fakeCalls();
        // Guards the range of four elements taken just below, which would run past the end of a
        // shorter list.
        ASSERT_GE(calls.size(), 4u);
        EXPECT_EQ(std::vector<std::string>(calls.begin(), calls.begin() + 4),
                  (std::vector<std::string>{"init", "root", "user", "pipe"}));
        EXPECT_TRUE(called("root.setWarningHook set"));
        const OnlineServiceContext& c = *onlineServiceContext;
        // Complements the list of calls: an interface could be asked for in the right order and
        // its pointer still not be stored. The order of the fields does not matter here, since
        // each is compared with null alone.
        const void* const fields[] = {c.user,     c.social,   c.utilities, c.unused4,  c.statistics,
                                      c.applications, c.unused7, c.unused8, c.cloudFiles, c.screenshots,
                                      c.unused11, c.unused12, c.unused13,  c.content,  c.unused15,
                                      c.unused16, c.unused17, c.unused18,  c.unused19, c.unused20};
        for (const void* field : fields) EXPECT_NE(field, nullptr);
        shutdownOnlineService();
    });
}

TEST(OnlineServiceStart, WarningsAreWrittenAsPlainText) {
    inChild(-5, kFake, [] {
        ASSERT_TRUE(onlineServiceReady);
        capturedLog.clear();
        // The text consists of printf directives. That it comes out unchanged, with one newline
        // added, shows that the hook hands it on as data and not as a format; read as a format, %s
        // would look for an argument that is not there.
        fake<void (*)(int32_t, const char*)>("fake_warn")(1, "%s%n%x");
        EXPECT_EQ(capturedLog, "%s%n%x\n");
        shutdownOnlineService();
    });
}

// ---- the family's rows ----

TEST(OnlineServiceBuiltins, TheFamilyKeepsItsEightyThreePlaces) {
    // With id 0 the registration fills the table but starts no service, which is why the ready
    // built-in still answers 0 at the end.
    gameData.general.applicationId = 0;
    builtin_call::registerQuietly();
    const int32_t first = builtin_call::indexOf("online_service_overlay_open");
    ASSERT_GE(first, 0);
    // Positions count from 1 at online_service_overlay_open. online_service_ready at position 5 is
    // thus entry first + 4, and online_service_query_send at 83 is entry first + 82, the last of
    // the family.
    const struct {
        const char* name;
        int32_t position;
        int32_t count;
    } rows[] = {
        {"online_service_ready", 5, 0},          {"online_service_language", 24, 1},
        {"online_service_languages", 25, 1},     {"online_service_app_id", 50, 0},
        {"online_service_query_user_items_for", 71, 7}, {"online_service_query_all_items_for", 73, 5},
        {"online_service_query_send", 83, 1},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(builtin_call::indexOf(row.name) - first + 1, row.position);
        EXPECT_EQ(builtinRegistry.entries[builtin_call::indexOf(row.name)].argumentCount, row.count);
    }
    // Every row is built.
    for (int32_t k = 0; k < 83; ++k)
        EXPECT_FALSE(isUnavailableBuiltin(builtinRegistry.entries[first + k].function))
            << builtinRegistry.entries[first + k].name;
    EXPECT_EQ(readyBuiltin(), 0);
}

// ---- callback objects and the pump ----

struct Seen {
    // One line per run in the order of the runs, so a comparison of the whole list catches
    // missing, repeated and swapped calls.
    std::vector<std::string> runs;
};
// Reads one byte of the record, so the text shows that the record's contents arrived and not
// merely that the function ran.
void noteNotification(void* target, const void* record) {
    static_cast<Seen*>(target)->runs.push_back("run " + std::to_string(recordU8(record, 0)));
}
// Reads the first four bytes as one number and appends the failure flag, so a result with the
// right record but a wrong flag gives a different text.
void noteResult(void* target, const void* record, bool ioFailure) {
    static_cast<Seen*>(target)->runs.push_back("result " + std::to_string(recordU32(record, 0)) +
                                               (ioFailure ? " failed" : ""));
}

TEST(OnlineServiceCallbacks, NotificationsAndCallResultsRunOnlyInThePump) {
    inChild(-5, kFake, [] {
        ASSERT_TRUE(onlineServiceReady);
        auto queueNotification = fake<void (*)(int32_t, const void*, int32_t)>("fake_queue_notification");
        auto queueResult = fake<void (*)(int32_t, const void*, int32_t, uint64_t, int)>("fake_queue_call_result");
        Seen seen;
        // A target and a function are given here, so the object registers itself while it is
        // constructed. An object built with null for both stays unregistered until rebind().
        BoundServiceCallback overlay(PFOS_RESULT_OVERLAY_ACTIVATED, &seen, noteNotification);
        EXPECT_TRUE(overlay.registered());
        EXPECT_TRUE(called("register_callback 331 (object says 331)"));
        const uint8_t active = 1;
        queueNotification(PFOS_RESULT_OVERLAY_ACTIVATED, &active, 1);
        EXPECT_TRUE(seen.runs.empty());
        serviceOnlineCallbacks();
        EXPECT_EQ(seen.runs, std::vector<std::string>{"run 1"});
        EXPECT_TRUE(called("deliver 331 size 1"));

        // A call result runs only for its own handle, with the failure flag.
        ServiceCallResult result(PFOS_RESULT_FILE_PUBLISHED);
        result.set(6, &seen, noteResult);
        EXPECT_TRUE(result.registered());
        // This answer belongs to handle 5 while the object waits for 6. Both have the same result
        // type, so the handle alone has to keep them apart.
        const uint8_t answerFor5[PFOS_SIZE_FILE_PUBLISHED] = {5};
        // The bytes 06 01 are read with the low byte first: 6 + 1 * 256 = 262. The rest of the
        // array is zero-filled by the initialiser.
        const uint8_t answerFor6[PFOS_SIZE_FILE_PUBLISHED] = {0x06, 0x01};
        queueResult(PFOS_RESULT_FILE_PUBLISHED, answerFor5, sizeof answerFor5, 5, 0);
        seen.runs.clear();
        serviceOnlineCallbacks();
        EXPECT_TRUE(seen.runs.empty());
        queueResult(PFOS_RESULT_FILE_PUBLISHED, answerFor6, sizeof answerFor6, 6, 1);
        serviceOnlineCallbacks();
        EXPECT_EQ(seen.runs, std::vector<std::string>{"result 262 failed"});
        // A call result runs once. Delivery clears the handle, so the object can be bound again
        // without an unregister call for handle 6.
        EXPECT_EQ(result.handle(), 0u);
        EXPECT_FALSE(result.registered());

        // Re-binding to a new handle unregisters the old one first.
        result.set(10, &seen, noteResult);
        result.set(11, &seen, noteResult);
        EXPECT_TRUE(called("unregister_call_result 10"));
        const uint8_t answer[PFOS_SIZE_FILE_PUBLISHED] = {1};
        // Both answers are queued, but handle 10 was given up by the second set(). If it were
        // still registered, its delivery would show in the calls and a run could appear twice.
        queueResult(PFOS_RESULT_FILE_PUBLISHED, answer, sizeof answer, 10, 0);
        queueResult(PFOS_RESULT_FILE_PUBLISHED, answer, sizeof answer, 11, 0);
        seen.runs.clear();
        serviceOnlineCallbacks();
        EXPECT_EQ(seen.runs, std::vector<std::string>{"result 1"});
        EXPECT_EQ(countCalls("deliver 1309 handle 11 size 24"), 1u);
        EXPECT_FALSE(called("deliver 1309 handle 10 size 24"));

        // Destroying bound objects unregisters what is still registered.
        {
            // The block exists for its end: the destructor runs there with handle 12 still pending
            // and has to unregister it, or the library would keep a pointer to an object that is
            // gone.
            ServiceCallResult pending(PFOS_RESULT_ITEM_CREATED);
            pending.set(12, &seen, noteResult);
        }
        EXPECT_TRUE(called("unregister_call_result 12"));
        shutdownOnlineService();
    });
}

TEST(OnlineServiceCallbacks, TheLibraryCallsTheOperationsInTableOrder) {
    inChild(-5, kFake, [] {
        ASSERT_TRUE(onlineServiceReady);
        // Calls the object's operations straight from the library's side, without the pump, so the
        // order of the recorded runs is the order of the slots. Swapped slots would put the plain
        // result before the failed one.
        auto probe = fake<int32_t (*)(PfosCallback*, const void*, uint64_t)>("fake_probe_callback");
        Seen seen;
        const uint8_t record[PFOS_SIZE_FILE_PUBLISHED] = {7};
        ServiceCallResult result(PFOS_RESULT_FILE_PUBLISHED);
        result.set(9, &seen, noteResult);
        // Slot 0 runs for the pending handle with the failure; slot 1 runs as a
        // plain result; slot 2 answers the record size.
        EXPECT_EQ(probe(result.object(), record, 9), PFOS_SIZE_FILE_PUBLISHED);
        EXPECT_EQ(seen.runs, (std::vector<std::string>{"result 7 failed", "result 7"}));

        seen.runs.clear();
        const uint8_t active[1] = {1};
        BoundServiceCallback overlay(PFOS_RESULT_OVERLAY_ACTIVATED, &seen, noteNotification);
        // A notification has no handle and no failure flag, so both run slots end in the same
        // function with the same record and give the same line twice.
        EXPECT_EQ(probe(overlay.object(), active, 0), PFOS_SIZE_OVERLAY_ACTIVATED);
        EXPECT_EQ(seen.runs, (std::vector<std::string>{"run 1", "run 1"}));

        // The registered flag is the library's to set and clear.
        const size_t registered = countCalls("register_callback 3405 (object says 3405)");
        const size_t unregistered = countCalls("unregister_callback 3405");
        BoundServiceCallback unbound(PFOS_RESULT_ITEM_INSTALLED, nullptr, nullptr);
        EXPECT_FALSE(unbound.registered());
        unbound.rebind(&seen, noteNotification);
        EXPECT_TRUE(unbound.registered());
        unbound.rebind(&seen, noteNotification);
        // The first rebind() finds nothing registered and just registers. The second unregisters
        // and then registers again, which makes one unregistration and two registrations together.
        EXPECT_EQ(countCalls("unregister_callback 3405"), unregistered + 1);
        EXPECT_EQ(countCalls("register_callback 3405 (object says 3405)"), registered + 2);
        shutdownOnlineService();
    });
}

TEST(OnlineServiceCallbacks, ARefusedStatisticsStoreIsRetriedAtTheNextStep) {
    inChild(-5, kFake, [] {
        ASSERT_TRUE(onlineServiceReady);
        auto answer = fake<void (*)(const char*, int64_t)>("fake_answer");
        // The two answers are used in turn: the first store is refused, the second accepted. Over
        // the five pumps below, the number of stores goes 0, 1, 2, 2, 3.
        answer("statistics.storeStats", 0);
        answer("statistics.storeStats", 1);
        // Nothing is stored before the statistics have arrived.
        statsStorePending = true;
        serviceOnlineCallbacks();
        EXPECT_EQ(countCalls("statistics.storeStats"), 0u);

        statsReceived = true;
        serviceOnlineCallbacks();
        EXPECT_EQ(countCalls("statistics.storeStats"), 1u);
        // The flag survives the refusal, and that alone brings about the retry. It is cleared when
        // a store is accepted, so the pump after that stores nothing.
        EXPECT_TRUE(statsStorePending);
        serviceOnlineCallbacks();
        EXPECT_EQ(countCalls("statistics.storeStats"), 2u);
        EXPECT_FALSE(statsStorePending);
        serviceOnlineCallbacks();
        EXPECT_EQ(countCalls("statistics.storeStats"), 2u);
        statsStorePending = true;  // another change
        serviceOnlineCallbacks();
        EXPECT_EQ(countCalls("statistics.storeStats"), 3u);
        // The library's own callbacks run in each of the five pumps, whether or not there is
        // something to store.
        EXPECT_EQ(countCalls("run_callbacks"), 5u);
        shutdownOnlineService();
    });
}

// The log lines of a shutdown, each with the number of library calls made before it.
std::vector<std::pair<std::string, int>> shutdownLines;
// Kept at file level because the log hook is a plain function without a place for state of its
// own.
int (*fakeCallCount)() = nullptr;
void captureWithCallCount(const char* text) {
    // The counter lives in the loaded library, so it may be called just while serviceLibrary is
    // set. Lines logged after the unloading get -1.
    shutdownLines.emplace_back(text, fakeCallCount && serviceLibrary ? fakeCallCount() : -1);
}

TEST(OnlineServiceShutdown, DestroysTheResultObjectsThenShutsTheLibraryDown) {
    inChild(-5, kFake, [] {
        ASSERT_TRUE(onlineServiceReady);
        // Looked up while the library is still loaded; the shutdown being watched unloads it.
        fakeCallCount = fake<int (*)()>("fake_call_count");
        appendDebuggerCapture = captureWithCallCount;
        shutdownOnlineService();
        appendDebuggerCapture = captureLog;
        const std::vector<std::string> calls = fakeCalls();
        ASSERT_FALSE(calls.empty());
        EXPECT_EQ(calls.back(), "shutdown");
        // Shutdown is the last call, so its number equals the length of the list. If there were 30
        // calls, a line logged before the shutdown could carry 29 at most.
        const int shutdownNumber = int(calls.size());
        const char* const steps[] = {"statistics callbacks", "publishing state", "screenshot callback",
                                     "overlay callback", "content callbacks"};
        size_t at = 0;
        for (const char* step : steps) {
            // Each search begins behind the previous match. A step logged too early is therefore
            // not found, and the case reports it as out of order.
            auto it = std::find_if(shutdownLines.begin() + long(at), shutdownLines.end(), [&](const auto& line) {
                return line.first.find(std::string("destroying the ") + step) != std::string::npos;
            });
            ASSERT_NE(it, shutdownLines.end()) << step << " not destroyed in order";
            // A count of -1 would mean that the library was already gone when this object was
            // destroyed.
            EXPECT_GE(it->second, 0);
            EXPECT_LT(it->second, shutdownNumber) << step << " destroyed after the library's shutdown";
            at = size_t(it - shutdownLines.begin()) + 1;
        }
        EXPECT_FALSE(onlineServiceReady);
        EXPECT_EQ(readyBuiltin(), 0);
        EXPECT_EQ(serviceLibrary, nullptr);
        EXPECT_FALSE(mapped(kFake));
        // The pump and a second shutdown do nothing now.
        serviceOnlineCallbacks();
        shutdownOnlineService();
        EXPECT_EQ(fakeCalls().size(), calls.size());
    });
}

}  // namespace
