// The shader compiler kept in a process of its own. glslang and SPIRV-Cross
// are outside code that hostile texts have crashed and made expand without
// end; a child program with a deadline, an answer cap and (outside the
// sanitizers) a memory cap turns any of that into a failed compile.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <mutex>
#include <string>

#include "platform/shader_translator.h"

extern char** environ;

// The sanitizers reserve far more address space than any cap would allow.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define PLAYFORM_SANITIZED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer) || __has_feature(memory_sanitizer)
#define PLAYFORM_SANITIZED 1
#endif
#endif

namespace platform {

namespace {

std::atomic<uint64_t> frontEndRuns{0};
std::mutex settingsMutex;
std::string programOverride;      // guarded by settingsMutex
std::atomic<int> deadlineOverride{0};

// The answer's first byte: a translation (its cache entry follows) or a
// failure (the messages follow).
constexpr char kAnswerTranslated = 'T';
constexpr char kAnswerFailed = 'F';

bool writeAll(int fd, const char* data, size_t size) {
    while (size > 0) {
        const ssize_t n = ::write(fd, data, size);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        data += n, size -= size_t(n);
    }
    return true;
}

// The compiler program beside the running executable, else where the build
// put it; empty when neither is there.
const std::string& compilerProgramPath() {
    static const std::string path = [] {
        char self[PATH_MAX];
        const ssize_t n = ::readlink("/proc/self/exe", self, sizeof self - 1);
        if (n > 0) {
            std::string beside(self, size_t(n));
            beside = beside.substr(0, beside.rfind('/') + 1) + kShaderCompilerProgram;
            if (::access(beside.c_str(), X_OK) == 0) return beside;
        }
#ifdef PLAYFORM_SHADER_COMPILER_PATH
        if (::access(PLAYFORM_SHADER_COMPILER_PATH, X_OK) == 0) return std::string(PLAYFORM_SHADER_COMPILER_PATH);
#endif
        return std::string();
    }();
    return path;
}

int64_t nowMilliseconds() {
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return int64_t(t.tv_sec) * 1000 + t.tv_nsec / 1000000;
}

// Closes the descriptors it holds when it goes.
struct Descriptors {
    int fds[3] = {-1, -1, -1};
    ~Descriptors() {
        for (int fd : fds)
            if (fd >= 0) ::close(fd);
    }
};

// Starts the compiler with the text on its standard input and its standard
// output on a pipe; the child's id, or -1 with a message.
pid_t startCompiler(bool pixel, std::string_view hlsl, int& answer, std::string& messages) {
    std::string program;
    {
        std::lock_guard<std::mutex> lock(settingsMutex);
        program = programOverride.empty() ? compilerProgramPath() : programOverride;
    }
    if (program.empty())
        return messages = std::string("error: the shader compiler program ") + kShaderCompilerProgram + " is missing", -1;
    Descriptors d;
    int& text = d.fds[0];
    text = memfd_create("playform-shader-text", MFD_CLOEXEC);
    if (text < 0 || !writeAll(text, hlsl.data(), hlsl.size()) || ::lseek(text, 0, SEEK_SET) != 0)
        return messages = std::string("error: the shader text cannot be handed over: ") + strerror(errno), -1;
    if (::pipe2(&d.fds[1], O_CLOEXEC) != 0)
        return messages = std::string("error: no pipe for the shader compiler: ") + strerror(errno), -1;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, text, 0);
    posix_spawn_file_actions_adddup2(&actions, d.fds[2], 1);
    // The game's own files and sockets are not opened close-on-exec; the
    // compiler gets none of them (a socket held open by it would not close).
    posix_spawn_file_actions_addclosefrom_np(&actions, 3);
    std::string stage = pixel ? "pixel" : "vertex";
    char* argv[] = {const_cast<char*>(program.c_str()), stage.data(), nullptr};
    pid_t pid = -1;
    const int error = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    if (error != 0) return messages = "error: the shader compiler does not start: " + std::string(strerror(error)), -1;
    answer = d.fds[1];
    d.fds[1] = -1;
    return pid;
}

// Reads the child's answer until it closes its output, the deadline passes
// or the answer grows past the cap; the child has ended when this returns.
bool readAnswer(pid_t pid, int fd, std::string& answer, std::string& messages) {
    const int64_t allowed = deadlineOverride.load() > 0 ? deadlineOverride.load() : kShaderCompilerSeconds * 1000;
    const int64_t deadline = nowMilliseconds() + allowed;
    std::string failure;
    char buffer[65536];
    while (failure.empty()) {
        const int64_t left = deadline - nowMilliseconds();
        pollfd p{fd, POLLIN, 0};
        const int ready = left > 0 ? ::poll(&p, 1, int(std::min<int64_t>(left, INT_MAX))) : 0;
        if (ready < 0 && errno == EINTR) continue;
        if (ready == 0) {
            failure = "error: the shader compiler took longer than " + std::to_string(allowed) + " ms";
            break;
        }
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        answer.append(buffer, size_t(n));
        if (answer.size() > kMaxShaderCompilerAnswer + 1)
            failure = "error: the shader compiler's answer is longer than " +
                      std::to_string(kMaxShaderCompilerAnswer) + " bytes";
    }
    ::close(fd);
    int status = 0;
    // A child that closed its output but goes on is held to the same deadline.
    while (failure.empty()) {
        const pid_t ended = ::waitpid(pid, &status, WNOHANG);
        if (ended == pid) break;
        if (ended < 0 && errno != EINTR) {
            failure = std::string("error: the shader compiler cannot be waited for: ") + strerror(errno);
        } else if (nowMilliseconds() >= deadline) {
            failure = "error: the shader compiler took longer than " + std::to_string(allowed) + " ms";
        } else {
            const timespec pause{0, 1000000};
            ::nanosleep(&pause, nullptr);
        }
    }
    if (!failure.empty()) {
        ::kill(pid, SIGKILL);
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
        return messages = failure, false;
    }
    if (WIFSIGNALED(status))
        return messages = "error: the shader compiler stopped on signal " + std::to_string(WTERMSIG(status)) + " (" +
                          strsignal(WTERMSIG(status)) + ")",
               false;
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return messages = "error: the shader compiler failed with exit status " +
                          std::to_string(WIFEXITED(status) ? WEXITSTATUS(status) : -1),
               false;
    return true;
}

}  // namespace

uint64_t shaderFrontEndRuns() { return frontEndRuns.load(); }

void setShaderCompilerProgram(const std::string& path) {
    std::lock_guard<std::mutex> lock(settingsMutex);
    programOverride = path;
}

void setShaderCompilerDeadline(int milliseconds) { deadlineOverride = std::max(0, milliseconds); }

bool translateShader(bool pixel, std::string_view hlsl, TranslatedShader& out, std::string& messages) {
    out = TranslatedShader{};
    messages.clear();
    if (!shaderTextWithinLimits(hlsl, messages)) return false;
    ++frontEndRuns;
    int fd = -1;
    const pid_t pid = startCompiler(pixel, hlsl, fd, messages);
    if (pid < 0) return false;
    std::string answer;
    if (!readAnswer(pid, fd, answer, messages)) return false;
    if (!answer.empty() && answer[0] == kAnswerFailed && answer.size() > 1) return messages = answer.substr(1), false;
    if (answer.empty() || answer[0] != kAnswerTranslated ||
        !deserializeTranslatedShader(reinterpret_cast<const uint8_t*>(answer.data()) + 1, answer.size() - 1, out))
        return messages = "error: the shader compiler's answer is unreadable", false;
    return true;
}

int runShaderCompilerProgram(int argc, char** argv) {
    const std::string stage = argc == 2 ? argv[1] : "";
    if (stage != "vertex" && stage != "pixel") {
        std::string usage = std::string("usage: ") + kShaderCompilerProgram + " vertex|pixel < text > answer\n";
        writeAll(2, usage.data(), usage.size());
        return 2;
    }
    // No core files of a crash; outside the sanitizers, a cap on memory so an
    // expansion without end fails here rather than taking the machine.
    rlimit none{0, 0};
    setrlimit(RLIMIT_CORE, &none);
#ifndef PLAYFORM_SANITIZED
    rlimit memory{kShaderCompilerMemory, kShaderCompilerMemory};
    setrlimit(RLIMIT_AS, &memory);
#endif
    // One byte past the limit is enough for the translator to refuse the text.
    std::string text;
    char buffer[65536];
    while (text.size() <= kMaxShaderTextBytes) {
        const ssize_t n = ::read(0, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        text.append(buffer, size_t(n));
    }
    TranslatedShader shader;
    std::string messages;
    std::string answer;
    if (translateShaderInThisProcess(stage == "pixel", text, shader, messages))
        answer = kAnswerTranslated + serializeTranslatedShader(shader);
    else
        answer = kAnswerFailed + (messages.empty() ? std::string("error: the shader does not compile") : messages);
    return writeAll(1, answer.data(), answer.size()) ? 0 : 1;
}

}  // namespace platform
