#pragma once
// Online-service cases over the stand-in library of tests/net/fake_online_sdk/:
// each case runs in a child process of its own (start-up's registration with
// an application id and a library setting, then the case's body), so no loaded
// library or bridge state reaches the next; the library's record of calls and
// the debug output of the child are there to check.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "base/debug_output.h"
#include "data/game_data.h"
#include "net/online_service_bridge.h"
#include "platform/dynamic_library.h"
#include "tests/host/builtin_call.h"
#include "tests/support/run_process.h"

namespace online_service_child {

inline const char* const kFake = PLAYFORM_FAKE_ONLINE_SDK;
inline const char* const kPartialFake = PLAYFORM_FAKE_ONLINE_SDK_PARTIAL;

inline std::string capturedLog;
inline void captureLog(const char* text) { capturedLog += text; }
inline bool logHas(const std::string& text) { return capturedLog.find(text) != std::string::npos; }

// Where the fake writes its record of calls in this child.
inline std::string fakeRecordPath() {
    return (std::filesystem::temp_directory_path() / ("fake_online_sdk." + std::to_string(getpid()) + ".calls"))
        .string();
}

inline std::vector<std::string> fakeCalls() {
    std::vector<std::string> lines;
    std::istringstream in(readAll(fakeRecordPath()));
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

inline bool called(const std::string& line) {
    const std::vector<std::string> calls = fakeCalls();
    return std::find(calls.begin(), calls.end(), line) != calls.end();
}

inline size_t countCalls(const std::string& line) {
    const std::vector<std::string> calls = fakeCalls();
    return size_t(std::count(calls.begin(), calls.end(), line));
}

// The recorded calls that begin with the text, in order.
inline std::vector<std::string> callsStartingWith(const std::string& start) {
    std::vector<std::string> out;
    for (const std::string& line : fakeCalls())
        if (line.rfind(start, 0) == 0) out.push_back(line);
    return out;
}

// A steering function of the loaded fake.
template <typename F>
F fake(const char* name) {
    F function = reinterpret_cast<F>(platform::findLibrarySymbol(serviceLibrary, name));
    EXPECT_NE(function, nullptr) << name;
    return function;
}

// Runs start-up's registration with the given application id and library
// setting (null: the variable unset), in a child process; the body checks what followed.
inline void inChild(int32_t appId, const char* library, const std::function<void()>& body) {
    std::fflush(nullptr);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        std::remove(fakeRecordPath().c_str());
        setenv("FAKE_ONLINE_SDK_LOG", fakeRecordPath().c_str(), 1);
        if (library)
            setenv(kOnlineServiceLibraryVariable, library, 1);
        else
            unsetenv(kOnlineServiceLibraryVariable);
        capturedLog.clear();
        debuggerCaptureOn = true;
        appendDebuggerCapture = captureLog;
        gameData.general.applicationId = appId;
        builtin_call::registerQuietly();
        body();
        std::remove(fakeRecordPath().c_str());
        std::fflush(nullptr);
        _exit(testing::Test::HasFailure() ? 1 : 0);
    }
    int status = 0;
    waitpid(child, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
        << "the case failed in its process (status " << status << ")";
}

// The fake's steering functions, found once the library is loaded: answers
// for its calls and results queued for the next pump.
struct FakeSteering {
    void (*answer)(const char*, int64_t) = fake<void (*)(const char*, int64_t)>("fake_answer");
    void (*answerText)(const char*, const char*) = fake<void (*)(const char*, const char*)>("fake_answer_text");
    void (*answerBytes)(const char*, int, const void*,
                        int32_t) = fake<void (*)(const char*, int, const void*, int32_t)>("fake_answer_bytes");
    void (*queueResult)(int32_t, const void*, int32_t, uint64_t,
                        int) = fake<void (*)(int32_t, const void*, int32_t, uint64_t, int)>("fake_queue_call_result");
    void (*queueNotification)(int32_t, const void*,
                              int32_t) = fake<void (*)(int32_t, const void*, int32_t)>("fake_queue_notification");

    // Byte blocks the operation copies out for an index (-1: any index).
    void bytes(const char* op, int index, const std::string& b) { answerBytes(op, index, b.data(), int32_t(b.size())); }
    void result(int32_t type, const std::string& record, uint64_t handle, bool ioFailure = false) {
        queueResult(type, record.data(), int32_t(record.size()), handle, ioFailure);
    }
    void notify(int32_t type, const std::string& record) {
        queueNotification(type, record.data(), int32_t(record.size()));
    }
};

// The application id the service runs as in withService.
constexpr uint32_t kOwnApp = 480;

// The service started for a game with its own application id (which the
// library also answers), in a child; shut down after the body.
inline void withService(const std::function<void(FakeSteering&)>& body) {
    inChild(-int32_t(kOwnApp), kFake, [&] {
        ASSERT_TRUE(onlineServiceReady);
        FakeSteering f;
        f.answer("utilities.appId", kOwnApp);
        body(f);
        shutdownOnlineService();
    });
}

}  // namespace online_service_child
