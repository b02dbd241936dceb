// The shader compiler kept in a process of its own. glslang, SPIRV-Cross and
// the GL driver's compiler are outside code that hostile texts have crashed
// and made expand without end; a child program held to a processor-time
// deadline, a resident-memory limit, a wall-clock backstop and an answer cap
// turns any of that into a failed compile. The same child probes translated
// programs on the GL driver before the game's context meets them. One child
// serves a whole load, so its start is paid once; a child that fails a text
// is ended and the next text starts another.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <mutex>
#include <string>

#include "platform/process_memory.h"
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
std::atomic<uint64_t> compilerStarts{0};
std::atomic<uint64_t> probeRuns{0};

// A request: the stage byte, the text's length (4 bytes, little-endian) and
// the text. An answer: its length, then a translation (its cache entry
// follows) or a failure (the messages follow). A probe request's text is the
// driver's name and the two translations' cache entries, each after its
// length (0: no such stage); its answer is passed, failed or not probed, the
// last two with the messages, and comes after a ready mark (an answer of its
// own) sent once the trial context is open.
constexpr char kStageVertex = 'v';
constexpr char kStagePixel = 'p';
constexpr char kProbe = 'g';
constexpr char kAnswerTranslated = 'T';
constexpr char kAnswerFailed = 'F';
constexpr char kAnswerPassed = 'P';
constexpr char kAnswerNotProbed = 'N';
constexpr char kAnswerReady = 'R';
// The most a probe request may hold: the driver's name and two entries.
constexpr size_t kMaxProbeRequest = 2 * kMaxShaderCompilerAnswer + 65536;
// The program's exit status when it refuses a request it cannot read (not a text's own failure).
constexpr int kRequestRefused = 2;
// How often a working compiler's processor time is looked at.
constexpr int kWatchMilliseconds = 20;

void putLength(std::string& out, uint32_t n) {
    for (int i = 0; i < 4; ++i) out += char(uint8_t(n >> (8 * i)));
}
uint32_t lengthAt(const char* p) {
    uint32_t n = 0;
    for (int i = 0; i < 4; ++i) n |= uint32_t(uint8_t(p[i])) << (8 * i);
    return n;
}

bool writeAll(int fd, const char* data, size_t size) {
    while (size > 0) {
        const ssize_t n = ::write(fd, data, size);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        data += n, size -= size_t(n);
    }
    return true;
}

// Reads exactly size bytes; false at the end of input or an error.
bool readAll(int fd, char* data, size_t size) {
    while (size > 0) {
        const ssize_t n = ::read(fd, data, size);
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

// The processor time a child has used, in milliseconds; -1 once it cannot be read.
int64_t cpuMilliseconds(pid_t pid) {
    clockid_t clock;
    timespec t{};
    if (clock_getcpuclockid(pid, &clock) != 0 || clock_gettime(clock, &t) != 0) return -1;
    return int64_t(t.tv_sec) * 1000 + t.tv_nsec / 1000000;
}

// One running compiler program and the socket it reads and writes.
struct Compiler {
    pid_t pid = -1;
    int socket = -1;
};

// Everything below is guarded by sessionMutex: one translation at a time.
std::mutex sessionMutex;
Compiler running;
std::string programOverride;
ShaderCompilerLimits limits;
bool inLoad = false;
int64_t loadStuckMilliseconds = 0;  // processor time of this load's stopped texts

// Ends the child (killed when it has not ended by itself) and reaps it; the
// wait status, or -1 when it could not be had.
int endCompiler(bool kill) {
    if (running.pid < 0) return -1;
    if (running.socket >= 0) ::close(running.socket);
    if (kill) ::kill(running.pid, SIGKILL);
    int status = 0;
    pid_t ended;
    while ((ended = ::waitpid(running.pid, &status, 0)) < 0 && errno == EINTR) {
    }
    running = Compiler{};
    return ended > 0 ? status : -1;
}

// Starts the compiler program serving on a socket; false with a message.
bool startCompiler(std::string& messages) {
    const std::string program = programOverride.empty() ? compilerProgramPath() : programOverride;
    if (program.empty())
        return messages = std::string("error: the shader compiler program ") + kShaderCompilerProgram + " is missing",
               false;
    int ends[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0)
        return messages = std::string("error: no socket for the shader compiler: ") + strerror(errno), false;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, ends[1], 0);
    posix_spawn_file_actions_adddup2(&actions, ends[1], 1);
    // The game's own files and sockets are not opened close-on-exec; the
    // compiler gets none of them (a socket held open by it would not close).
    posix_spawn_file_actions_addclosefrom_np(&actions, 3);
    char serve[] = "serve";
    char* argv[] = {const_cast<char*>(program.c_str()), serve, nullptr};
    pid_t pid = -1;
    const int error = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(ends[1]);
    if (error != 0) {
        ::close(ends[0]);
        return messages = "error: the shader compiler does not start: " + std::string(strerror(error)), false;
    }
    ++compilerStarts;
    running = Compiler{pid, ends[0]};
    return true;
}

// Why a child whose answer did not come ended (it has been reaped).
std::string endedWithoutAnswer(int status) {
    if (status >= 0 && WIFSIGNALED(status))
        return "error: the shader compiler stopped on signal " + std::to_string(WTERMSIG(status)) + " (" +
               strsignal(WTERMSIG(status)) + ")";
    if (status >= 0 && WIFEXITED(status) && WEXITSTATUS(status) != 0)
        return "error: the shader compiler failed with exit status " + std::to_string(WEXITSTATUS(status));
    return "error: the shader compiler's answer is unreadable";
}

// Signals a driver raises on itself when it fails on a text: a fault or an abort.
bool raisedByTheDriver(int signal) {
    switch (signal) {
        case SIGSEGV: case SIGBUS: case SIGILL: case SIGFPE: case SIGABRT: return true;
        default: return false;
    }
}

// How an exchange that brought no answer ended.
enum class NoAnswer {
    Other,    // the child could not be watched, took too long by the wall clock or answered badly
    Stopped,  // the processor-time deadline or the memory limit stopped it
    Ended,    // it ended by itself (a signal, an exit)
};

// Sends the request and reads the answer, watching the child's processor time
// against cpuAllowed, what its resident memory grew by against the limit and
// the wall clock against the backstop. A trial's answer comes after a ready
// mark: until then the child opens its GL context, held to the full deadline
// (never the short one), and the text's deadline and memory count from the
// mark. False with a message and why (the child is ended then).
bool exchange(const std::string& request, int64_t cpuAllowed, bool trial, std::string& answer,
              std::string& messages, NoAnswer& why) {
    const int64_t wallDeadline = nowMilliseconds() + limits.wallMilliseconds;
    int64_t cpuStart = cpuMilliseconds(running.pid);
    size_t residentStart = residentBytesOf(running.pid);
    bool ready = !trial;
    why = NoAnswer::Other;
    // Before a trial's ready mark the child has not met the text yet: a stop or
    // an end then is the context's, never remembered against the text.
    auto stopWhy = [&] { return ready ? NoAnswer::Stopped : NoAnswer::Other; };
    // Why the child is stopped now, or empty while it is within its limits.
    auto pastLimits = [&]() -> std::string {
        const int64_t allowed = ready ? cpuAllowed : std::max<int64_t>(cpuAllowed, limits.cpuMilliseconds);
        if (cpuStart >= 0 && cpuMilliseconds(running.pid) - cpuStart > allowed) {
            why = stopWhy();
            return "error: the shader compiler used more than " + std::to_string(allowed) + " ms of processor time";
        }
        const size_t resident = residentBytesOf(running.pid);
        if (resident > residentStart && resident - residentStart > limits.residentBytes) {
            why = stopWhy();
            return "error: the shader compiler held more than " + std::to_string(limits.residentBytes >> 20) +
                   " MiB of memory";
        }
        if (nowMilliseconds() > wallDeadline)
            return "error: the shader compiler took longer than " + std::to_string(limits.wallMilliseconds) + " ms";
        return {};
    };
    size_t sent = 0;
    std::string received;
    std::string failure;
    // Takes the whole answers that came in; true once the last one is in.
    auto takeAnswers = [&]() {
        for (;;) {
            if (received.size() < 4) return false;
            const uint64_t length = lengthAt(received.data());
            if (length > limits.answerBytes) {
                failure = "error: the shader compiler's answer is longer than " + std::to_string(limits.answerBytes) +
                          " bytes";
                return false;
            }
            if (received.size() < 4 + length) return false;
            if (!ready && length == 1 && received[4] == kAnswerReady) {
                ready = true;
                cpuStart = cpuMilliseconds(running.pid);
                residentStart = residentBytesOf(running.pid);
                received.erase(0, 5);
                continue;
            }
            if (received.size() > 4 + length) {
                failure = "error: the shader compiler's answer is unreadable";
                return false;
            }
            answer = received.substr(4);
            return true;
        }
    };
    bool answered = false;
    char buffer[65536];
    while (failure.empty() && !answered) {
        pollfd p{running.socket, short(POLLIN | (sent < request.size() ? POLLOUT : 0)), 0};
        const int polled = ::poll(&p, 1, kWatchMilliseconds);
        if (polled < 0 && errno != EINTR) {
            failure = std::string("error: the shader compiler cannot be watched: ") + strerror(errno);
            break;
        }
        if (polled > 0 && (p.revents & POLLOUT) && sent < request.size()) {
            const ssize_t n = ::send(running.socket, request.data() + sent, request.size() - sent,
                                     MSG_NOSIGNAL | MSG_DONTWAIT);
            if (n > 0) sent += size_t(n);
        }
        if (polled > 0 && (p.revents & (POLLIN | POLLHUP | POLLERR))) {
            const ssize_t n = ::recv(running.socket, buffer, sizeof buffer, MSG_DONTWAIT);
            if (n == 0 || (n < 0 && errno != EINTR && errno != EAGAIN)) {
                // The child closed its end: it has ended, or is about to.
                break;
            }
            if (n > 0) received.append(buffer, size_t(n));
            answered = takeAnswers();
        }
        if (failure.empty() && !answered) failure = pastLimits();
    }
    if (answered) return true;
    if (!failure.empty()) {
        endCompiler(true);
        return messages = failure, false;
    }
    // The output closed before a whole answer: the child is held to the same
    // limits while it ends.
    int status = 0;
    for (;;) {
        const pid_t ended = ::waitpid(running.pid, &status, WNOHANG);
        if (ended == running.pid) {
            ::close(running.socket);
            running = Compiler{};
            // A refused request, an end before the trial's ready mark, or a signal the driver did not
            // raise (a kill from outside: the machine's out-of-memory killer, a task manager) is not the
            // text's: not remembered.
            why = !ready || (WIFEXITED(status) && WEXITSTATUS(status) == kRequestRefused) ||
                          (WIFSIGNALED(status) && !raisedByTheDriver(WTERMSIG(status)))
                      ? NoAnswer::Other
                      : NoAnswer::Ended;
            return messages = endedWithoutAnswer(status), false;
        }
        if (ended < 0 && errno != EINTR)
            failure = std::string("error: the shader compiler cannot be waited for: ") + strerror(errno);
        else
            failure = pastLimits();
        if (!failure.empty()) {
            endCompiler(true);
            return messages = failure, false;
        }
        const timespec pause{0, 1000000};
        ::nanosleep(&pause, nullptr);
    }
}

}  // namespace

uint64_t shaderFrontEndRuns() { return frontEndRuns.load(); }
uint64_t shaderCompilerStarts() { return compilerStarts.load(); }
uint64_t shaderProbeRuns() { return probeRuns.load(); }

void setShaderCompilerProgram(const std::string& path) {
    std::lock_guard<std::mutex> lock(sessionMutex);
    if (path != programOverride) endCompiler(true);
    programOverride = path;
}

void setShaderCompilerLimits(const ShaderCompilerLimits& value) {
    std::lock_guard<std::mutex> lock(sessionMutex);
    limits = value;
}

ShaderCompilerLimits shaderCompilerLimits() {
    std::lock_guard<std::mutex> lock(sessionMutex);
    return limits;
}

void beginShaderCompilerLoad() {
    std::lock_guard<std::mutex> lock(sessionMutex);
    inLoad = true;
    loadStuckMilliseconds = 0;
}

void endShaderCompilerLoad() {
    std::lock_guard<std::mutex> lock(sessionMutex);
    inLoad = false;
    loadStuckMilliseconds = 0;
    endCompiler(false);
}

namespace {

// Asks the compiler program (started when none runs) one request under the
// load's deadline; false with a message and why when no answer came. Holds
// sessionMutex.
bool ask(char kind, std::string_view text, std::string& answer, std::string& messages, NoAnswer& why,
         int& cpuAllowed) {
    why = NoAnswer::Other;
    if (running.pid < 0 && !startCompiler(messages)) return false;
    // Once the load's stopped texts have used their budget, later ones get the short deadline.
    cpuAllowed = inLoad && loadStuckMilliseconds >= limits.loadStuckMilliseconds
                     ? std::min(limits.shortMilliseconds, limits.cpuMilliseconds)
                     : limits.cpuMilliseconds;
    std::string request(1, kind);
    putLength(request, uint32_t(text.size()));
    request.append(text);
    if (exchange(request, cpuAllowed, kind == kProbe, answer, messages, why)) return true;
    if (why == NoAnswer::Stopped && inLoad) loadStuckMilliseconds += cpuAllowed;
    return false;
}

// A probe request's text: the driver's name and the two entries, each after its length.
std::string probeRequest(const std::string& driver, const std::string& vertexEntry, const std::string& pixelEntry) {
    std::string text;
    for (const std::string* part : {&driver, &vertexEntry, &pixelEntry}) {
        putLength(text, uint32_t(part->size()));
        text += *part;
    }
    return text;
}

// Reads a probe request's text; false when it is malformed.
bool readProbeRequest(const std::string& text, std::string& driver, TranslatedShader stages[2], bool present[2]) {
    size_t at = 0;
    auto next = [&](std::string& out) {
        if (text.size() - at < 4) return false;
        const uint32_t n = lengthAt(text.data() + at);
        at += 4;
        if (text.size() - at < n) return false;
        out.assign(text, at, n);
        at += n;
        return true;
    };
    std::string entries[2];
    if (!next(driver) || !next(entries[0]) || !next(entries[1]) || at != text.size()) return false;
    for (int i = 0; i < 2; ++i) {
        present[i] = !entries[i].empty();
        if (present[i] && !deserializeTranslatedShader(reinterpret_cast<const uint8_t*>(entries[i].data()),
                                                       entries[i].size(), stages[i]))
            return false;
    }
    return present[0] || present[1];
}

}  // namespace

ShaderProbeVerdict probeShaderEntries(const std::string& driver, const std::string& vertexEntry,
                                      const std::string& pixelEntry, std::string& messages) {
    messages.clear();
    if (vertexEntry.empty() && pixelEntry.empty())
        return messages = "error: no shader to probe", ShaderProbeVerdict::NotProbed;
    const std::string text = probeRequest(driver, vertexEntry, pixelEntry);
    ++probeRuns;
    std::lock_guard<std::mutex> lock(sessionMutex);
    std::string answer;
    NoAnswer why = NoAnswer::Other;
    int cpuAllowed = 0;
    if (!ask(kProbe, text, answer, messages, why, cpuAllowed)) {
        messages = "error: the program's trial on the GL driver failed: " +
                   messages.substr(messages.rfind("error: ", 0) == 0 ? 7 : 0);
        // A limit that stopped the trial, or a crash during it, is the text's own.
        return why == NoAnswer::Other ? ShaderProbeVerdict::NotProbed : ShaderProbeVerdict::Failed;
    }
    if (answer.size() == 1 && answer[0] == kAnswerPassed) return ShaderProbeVerdict::Passed;
    if (answer.size() > 1 && answer[0] == kAnswerFailed) return messages = answer.substr(1), ShaderProbeVerdict::Refused;
    if (answer.size() > 1 && answer[0] == kAnswerNotProbed)
        return messages = answer.substr(1), ShaderProbeVerdict::NotProbed;
    endCompiler(true);  // a child that answers nonsense is not asked again
    return messages = "error: the shader compiler's answer is unreadable", ShaderProbeVerdict::NotProbed;
}

bool translateShader(bool pixel, std::string_view hlsl, TranslatedShader& out, std::string& messages,
                     int* stoppedAt) {
    out = TranslatedShader{};
    messages.clear();
    if (stoppedAt) *stoppedAt = 0;
    if (!shaderTextWithinLimits(hlsl, messages)) return false;
    ++frontEndRuns;
    std::lock_guard<std::mutex> lock(sessionMutex);
    std::string answer;
    NoAnswer why = NoAnswer::Other;
    int cpuAllowed = 0;
    if (!ask(pixel ? kStagePixel : kStageVertex, hlsl, answer, messages, why, cpuAllowed)) {
        if (why == NoAnswer::Stopped && stoppedAt) *stoppedAt = cpuAllowed;
        return false;
    }
    if (!answer.empty() && answer[0] == kAnswerFailed && answer.size() > 1) return messages = answer.substr(1), false;
    if (answer.empty() || answer[0] != kAnswerTranslated ||
        !deserializeTranslatedShader(reinterpret_cast<const uint8_t*>(answer.data()) + 1, answer.size() - 1, out)) {
        endCompiler(true);  // a child that answers nonsense is not asked again
        return messages = "error: the shader compiler's answer is unreadable", false;
    }
    return true;
}

namespace {

#ifndef PLAYFORM_SANITIZED
// Caps the address space at what the program maps now and kShaderCompilerMemory
// more; open lifts the cap (up to the hard limit, which stays).
void capAddressSpace(bool open) {
    rlimit limit{};
    if (getrlimit(RLIMIT_AS, &limit) != 0) return;
    limit.rlim_cur = limit.rlim_max;
    const size_t mapped = mappedBytesOf(0);
    if (!open && mapped > 0 && (limit.rlim_max == RLIM_INFINITY || mapped + kShaderCompilerMemory < limit.rlim_max))
        limit.rlim_cur = rlim_t(mapped + kShaderCompilerMemory);
    setrlimit(RLIMIT_AS, &limit);
}
#endif

// Opens the trial context once, outside the address-space cap (a driver may
// reserve much for a context), and caps again above what it then maps.
void openTrialContext() {
    static bool opened = false;
    if (opened) return;
    opened = true;
    std::string failure;
#ifndef PLAYFORM_SANITIZED
    capAddressSpace(true);
    openShaderTrialContext(failure);
    capAddressSpace(false);
#else
    openShaderTrialContext(failure);
#endif
}

// For tests that end a trial from outside: with PLAYFORM_TEST_TRIAL_HOLD naming
// a file that does not exist yet, the first trial writes this program's pid
// there once its context is open and holds (at most a minute) until killed.
void holdTrialForTests() {
    const char* path = std::getenv("PLAYFORM_TEST_TRIAL_HOLD");
    if (!path || !*path) return;
    const int fd = ::open(path, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) return;  // held once already
    const std::string pid = std::to_string(::getpid()) + "\n";
    const bool written = writeAll(fd, pid.data(), pid.size());
    ::close(fd);
    if (!written) return;
    const timespec pause{0, 10000000};
    for (int i = 0; i < 6000; ++i) ::nanosleep(&pause, nullptr);
}

bool writeAnswer(const std::string& answer) {
    std::string framed;
    putLength(framed, uint32_t(answer.size()));
    framed += answer;
    return writeAll(1, framed.data(), framed.size());
}

}  // namespace

int runShaderCompilerProgram(int argc, char** argv) {
    if (argc != 2 || std::string(argv[1]) != "serve") {
        std::string usage = std::string("usage: ") + kShaderCompilerProgram + " serve < requests > answers\n";
        writeAll(2, usage.data(), usage.size());
        return kRequestRefused;
    }
    // No core files of a crash; outside the sanitizers, a cap on memory so an
    // expansion without end fails here rather than taking the machine.
    rlimit none{0, 0};
    setrlimit(RLIMIT_CORE, &none);
#ifndef PLAYFORM_SANITIZED
    capAddressSpace(false);
#endif
    for (;;) {
        char head[5];
        if (!readAll(0, head, sizeof head)) return 0;  // the runtime is done with it
        const uint32_t size = lengthAt(head + 1);
        const bool probe = head[0] == kProbe;
        if ((head[0] != kStageVertex && head[0] != kStagePixel && !probe) ||
            size > (probe ? kMaxProbeRequest : kMaxShaderTextBytes))
            return kRequestRefused;
        std::string text(size, '\0');
        if (!readAll(0, text.data(), size)) return kRequestRefused;
        TranslatedShader shader;
        std::string messages;
        std::string answer;
        if (probe) {
            std::string driver;
            TranslatedShader stages[2];
            bool present[2] = {};
            if (!readProbeRequest(text, driver, stages, present)) return kRequestRefused;
            // The runtime starts the text's deadline once the context is open.
            openTrialContext();
            if (!writeAnswer(std::string(1, kAnswerReady))) return 1;
            holdTrialForTests();
            const ShaderProbeVerdict verdict = probeShadersInThisProcess(
                driver, present[0] ? &stages[0] : nullptr, present[1] ? &stages[1] : nullptr, messages);
            if (messages.empty()) messages = "error: the GL driver refused the program";
            answer = verdict == ShaderProbeVerdict::Passed      ? std::string(1, kAnswerPassed)
                     : verdict == ShaderProbeVerdict::NotProbed ? kAnswerNotProbed + messages
                                                                : kAnswerFailed + messages;
        } else if (translateShaderInThisProcess(head[0] == kStagePixel, text, shader, messages)) {
            answer = kAnswerTranslated + serializeTranslatedShader(shader);
        } else {
            answer = kAnswerFailed + (messages.empty() ? std::string("error: the shader does not compile") : messages);
        }
        if (!writeAnswer(answer)) return 1;
    }
}

}  // namespace platform
