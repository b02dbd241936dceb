/*
 * Plays, captures and offline-renders sound through OpenAL and freealut, which are loaded at run
 * time on first use. One process-wide state holds the open device: either the default output or a
 * loopback device whose mix is pulled with renderAudioFrames. Playback calls test that state first
 * and do nothing, or answer a neutral value, while no device is open; capture calls need just the
 * loaded library. OpenAL's error flag is sticky, so functions that report failure clear it before
 * their own calls. Complaints from ALSA and OpenAL Soft are gathered as lines until
 * takeAudioLibraryMessages hands them over.
 */
#include "platform/audio_device.h"

#include <AL/al.h>
#include <AL/alc.h>
#include <AL/alext.h>
#include <AL/alut.h>

#include "platform/dynamic_library.h"

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <mutex>

namespace platform {

namespace {

// ---------------------------------------------------------------- the libraries' own messages

// ALSA and OpenAL Soft write their complaints (no sound card, no default device)
// to standard error. They are collected here instead, for the caller's log.
struct LibraryMessages {
    // Held for each access to lines, both when one is appended and when the list is handed over.
    std::mutex mutex;
    std::vector<std::string> lines;
    int openalLog = -1;     // our descriptor of OpenAL Soft's log file, read from offset
    // Moves past whole lines; a line still being written is left for the next read.
    off_t openalRead = 0;
    std::string openalPath;  // removed once the library has opened it
};
LibraryMessages& libraryMessages() {
    // Built on first use, so it is ready whatever the order in which other statics are
    // initialised.
    static LibraryMessages messages;
    return messages;
}

void keepLibraryMessage(std::string text) {
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
    if (text.empty()) return;
    LibraryMessages& m = libraryMessages();
    std::lock_guard<std::mutex> lock(m.mutex);
    // Once 256 lines are waiting, later ones are dropped until the list is taken.
    if (m.lines.size() < 256) m.lines.push_back(std::move(text));
}

// ALSA's error handler (snd_lib_error_handler_t): file, line, function, error number, format.
void alsaMessage(const char* file, int line, const char* function, int error, const char* format, ...)
    __attribute__((format(printf, 5, 6)));
// Formats into a fixed buffer, so a message longer than 511 characters is cut. Null strings from
// the caller become empty ones.
void alsaMessage(const char* file, int line, const char* function, int error, const char* format, ...) {
    char text[512];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof text, format ? format : "", args);
    va_end(args);
    std::string message = "ALSA " + std::string(file ? file : "") + ":" + std::to_string(line) + " (" +
                          (function ? function : "") + ") " + text;
    // Error numbers may arrive negated, while strerror wants them positive: -2 is looked up as 2.
    if (error) message += std::string(": ") + std::strerror(error < 0 ? -error : error);
    keepLibraryMessage(std::move(message));
}

// Before OpenAL Soft first runs: ALSA's messages go to our handler, and OpenAL
// Soft's log to a temporary file we read (unless the user names a log file).
void routeLibraryMessages() {
    static const char* const alsa[] = {"libasound.so.2", nullptr};
    std::string ignored;
    if (void* library = openFirstLibrary(alsa, ignored)) {
        using Handler = void (*)(const char*, int, const char*, int, const char*, ...);
        using SetHandler = int (*)(Handler);
        if (auto set = reinterpret_cast<SetHandler>(findLibrarySymbol(library, "snd_lib_error_set_handler"))) {
            set(alsaMessage);  // the library stays loaded: OpenAL's ALSA back end shares it
        } else {
            closeLibrary(library);
        }
    }
    const char* own = getenv("ALSOFT_LOGFILE");
    // The user's own log file is respected. openalLog then stays -1, and readOpenalLog has nothing
    // to read.
    if (own && *own) return;
    const char* dir = getenv("TMPDIR");
    std::string path = std::string(dir && *dir ? dir : "/tmp") + "/playform-openal-XXXXXX";
    // mkstemp writes the final name into the string itself, so path holds the real file name from
    // here on.
    int fd = mkstemp(path.data());
    // Failure here costs just the captured log; loading the library goes on.
    if (fd < 0) return;
    // Programs started from this process must not inherit the descriptor.
    fcntl(fd, F_SETFD, FD_CLOEXEC);
    LibraryMessages& m = libraryMessages();
    m.openalLog = fd;
    m.openalPath = path;
    // Has to be set before OpenAL Soft starts, since that is when it looks for the name. An empty
    // value set by the user is replaced.
    setenv("ALSOFT_LOGFILE", path.c_str(), 1);
}

// After OpenAL Soft has started: its log file is open, so the name can go.
void forgetOpenalLogPath() {
    // Can be called repeatedly: once the path is cleared, later calls return at once. Removing the
    // name does not disturb our open descriptor, so the log remains readable. Each function that
    // may be the first to start OpenAL calls this afterwards.
    LibraryMessages& m = libraryMessages();
    if (m.openalPath.empty()) return;
    unlink(m.openalPath.c_str());
    m.openalPath.clear();
    unsetenv("ALSOFT_LOGFILE");  // programs started later do not inherit it
}

void readOpenalLog() {
    LibraryMessages& m = libraryMessages();
    if (m.openalLog < 0) return;
    std::fflush(nullptr);  // the library's log is a buffered stdio stream of this process
    std::string text;
    char buffer[4096];
    for (;;) {
        ssize_t n = pread(m.openalLog, buffer, sizeof buffer, m.openalRead);
        if (n <= 0) break;
        m.openalRead += n;
        text.append(buffer, size_t(n));
        // Limits one call to a little over 64 KiB; the rest waits in the file for the next call.
        if (text.size() > 65536) break;
    }
    size_t start = 0;
    // Afterwards start is the index just past the last line end, or 0 if there was none.
    for (size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1)
        keepLibraryMessage(text.substr(start, end - start));
    // Without this case the offset would step back over the whole text, and each later call would
    // read the same bytes again.
    if (start == 0 && text.size() > 65536) {  // no line end in all of it: kept as one cut line
        keepLibraryMessage(std::move(text));
        return;
    }
    // If 4096 bytes were read and the last line end is at index 4000, start is 4001 and the offset
    // steps back by 95.
    m.openalRead -= off_t(text.size() - start);  // a partial last line is read again later
}

// OpenAL Soft and freealut are opened on the first device open, so programs
// that never play do not load them (nor the threads and storage they bring).
struct AudioApi {
// These lists drive both the fields and the loading, so a new entry point needs just one more name
// here. Calls must go through al(), because a direct call would need the library at link time.
#define PLAYFORM_AL_FUNCTIONS(X)                                                                                      \
    X(alGetError) X(alIsBuffer) X(alGenBuffers) X(alDeleteBuffers) X(alBufferData) X(alGetBufferi) X(alGenSources)    \
    X(alDeleteSources) X(alSourcei) X(alSourcef) X(alSource3f) X(alGetSourcei) X(alGetSourcef) X(alSourcePlay)        \
    X(alSourcePause) X(alSourceStop) X(alListener3f) X(alListenerfv) X(alListenerf) X(alDistanceModel)              \
    X(alSourceQueueBuffers) X(alSourceUnqueueBuffers)
#define PLAYFORM_ALC_FUNCTIONS(X)                                                                                    \
    X(alcIsExtensionPresent) X(alcGetProcAddress) X(alcCreateContext) X(alcMakeContextCurrent) X(alcDestroyContext) \
    X(alcCloseDevice) X(alcGetCurrentContext) X(alcGetContextsDevice) X(alcGetIntegerv) X(alcGetString)             \
    X(alcCaptureOpenDevice) X(alcCaptureCloseDevice) X(alcCaptureStart) X(alcCaptureStop) X(alcCaptureSamples)
#define PLAYFORM_ALUT_FUNCTIONS(X) \
    X(alutInit) X(alutInitWithoutContext) X(alutExit) X(alutGetError) X(alutGetErrorString) X(alutCreateBufferFromFileImage)
// decltype takes the function's type from its header without using the function, so no link to the
// library arises.
#define PLAYFORM_AUDIO_FIELD(name) decltype(&::name) name = nullptr;
    PLAYFORM_AL_FUNCTIONS(PLAYFORM_AUDIO_FIELD)
    PLAYFORM_ALC_FUNCTIONS(PLAYFORM_AUDIO_FIELD)
    PLAYFORM_ALUT_FUNCTIONS(PLAYFORM_AUDIO_FIELD)
#undef PLAYFORM_AUDIO_FIELD
    bool loaded = false;
    std::string failure;
};

// The load is tried once per process. A failure is kept as well, and later calls get the same
// answer without another attempt.
const AudioApi& al() {
    static const AudioApi api = [] {
        AudioApi loading;
        // Comes before the libraries are opened, so that the log's environment variable is in
        // place when OpenAL Soft starts.
        routeLibraryMessages();
        static const char* const openal[] = {"libopenal.so.1", "libopenal.so", nullptr};
        static const char* const alut[] = {"libalut.so.0", "libalut.so", nullptr};
        void* openalLibrary = openFirstLibrary(openal, loading.failure);
        // loaded is still false and the function pointers are null, so nothing may be called
        // through this table.
        if (!openalLibrary) return loading;
        void* alutLibrary = openFirstLibrary(alut, loading.failure);
        if (!alutLibrary) return loading;
        bool all = true;
// Looks the symbol up under the field's own name. One missing symbol fails the whole load, which
// is why callers test loaded and not single pointers.
#define PLAYFORM_AUDIO_LOAD_FROM(library, name)                                      \
    loading.name = reinterpret_cast<decltype(&::name)>(findLibrarySymbol(library, #name)); \
    all = all && loading.name;
#define PLAYFORM_AUDIO_LOAD_AL(name) PLAYFORM_AUDIO_LOAD_FROM(openalLibrary, name)
#define PLAYFORM_AUDIO_LOAD_ALUT(name) PLAYFORM_AUDIO_LOAD_FROM(alutLibrary, name)
        PLAYFORM_AL_FUNCTIONS(PLAYFORM_AUDIO_LOAD_AL)
        PLAYFORM_ALC_FUNCTIONS(PLAYFORM_AUDIO_LOAD_AL)
        PLAYFORM_ALUT_FUNCTIONS(PLAYFORM_AUDIO_LOAD_ALUT)
#undef PLAYFORM_AUDIO_LOAD_ALUT
#undef PLAYFORM_AUDIO_LOAD_AL
#undef PLAYFORM_AUDIO_LOAD_FROM
        loading.loaded = all;
        loading.failure = all ? "" : "the audio library lacks an entry point this program needs";
        return loading;
    }();
    return api;
}

struct DeviceState {
    bool open = false;
    bool loopback = false;
    int32_t rate = 0;
    ALCdevice* device = nullptr;  // the loopback device; alutInit keeps its own
    // Set for a loopback device, where this code made the context and must destroy it; null for
    // the default device.
    ALCcontext* context = nullptr;
    LPALCRENDERSAMPLESSOFT renderSamples = nullptr;
};
// There is one playback device at a time; assigning a fresh DeviceState is what marks it closed.
DeviceState state;

std::string alutReason(const char* what) {
    // Reading the freealut error also clears it, so it is fetched once and kept.
    ALenum code = al().alutGetError();
    std::string text = what;
    if (code != ALUT_ERROR_NO_ERROR) {
        text += ": ";
        text += al().alutGetErrorString(code);
    }
    return text;
}

// Why the default device did not open, in the words of the sound output rather
// than the library's own terms (its devices and contexts).
std::string deviceOpenReason() {
    const ALenum code = al().alutGetError();
    switch (code) {
        case ALUT_ERROR_OPEN_DEVICE:
            return "no sound output device could be opened (none is present, or another program holds it)";
        case ALUT_ERROR_CREATE_CONTEXT:
        case ALUT_ERROR_MAKE_CONTEXT_CURRENT:
            return "the sound output device opened but could not be set up for playing";
        case ALUT_ERROR_NO_ERROR:
            return "no sound output device could be opened";
        default:
            return std::string("no sound output device could be opened: ") + al().alutGetErrorString(code);
    }
}

// The gate before any library call made without an open device. On failure it passes on the reason
// stored by the load.
bool libraryReady(std::string& reason) {
    if (al().loaded) return true;
    forgetOpenalLogPath();  // no library will open the log: its file goes now
    reason = al().failure;
    return false;
}

}  // namespace

bool openDefaultAudioDevice(std::string& reason) {
    // An open loopback device also counts, and is kept in place of the default one.
    if (state.open) return true;
    if (!libraryReady(reason)) return false;
    // freealut opens the device, creates the context and makes it current. It keeps both itself,
    // which is why state records no handles.
    const bool opened = al().alutInit(nullptr, nullptr);
    forgetOpenalLogPath();
    if (!opened) {
        reason = deviceOpenReason();
        return false;
    }
    state = DeviceState{};
    state.open = true;
    return true;
}

bool openLoopbackAudioDevice(int32_t rate, std::string& reason) {
    // Unlike the default open, this replaces whatever is open. The old device is gone even if the
    // new one then fails.
    if (state.open) closeAudioDevice();
    if (!libraryReady(reason)) return false;
    const AudioApi& a = al();
    // A null device asks about the library as a whole, before any device exists.
    if (!a.alcIsExtensionPresent(nullptr, "ALC_SOFT_loopback")) {
        forgetOpenalLogPath();
        reason = "OpenAL has no loopback devices";
        return false;
    }
    // Extension functions are fetched through OpenAL itself and can be null, so both are tested
    // below before use.
    auto openLoopback = reinterpret_cast<LPALCLOOPBACKOPENDEVICESOFT>(a.alcGetProcAddress(nullptr, "alcLoopbackOpenDeviceSOFT"));
    auto render = reinterpret_cast<LPALCRENDERSAMPLESSOFT>(a.alcGetProcAddress(nullptr, "alcRenderSamplesSOFT"));
    ALCdevice* device = openLoopback ? openLoopback(nullptr) : nullptr;
    forgetOpenalLogPath();
    if (!device || !render) {
        reason = "the loopback device did not open";
        return false;
    }
    // No HRTF and no output limiter: what was played arrives as mixed.
    const ALCint attributes[] = {ALC_FORMAT_CHANNELS_SOFT, ALC_STEREO_SOFT, ALC_FORMAT_TYPE_SOFT, ALC_FLOAT_SOFT,
                                 ALC_FREQUENCY, rate, ALC_MONO_SOURCES, 512, ALC_HRTF_SOFT, ALC_FALSE,
                                 ALC_OUTPUT_LIMITER_SOFT, ALC_FALSE, 0};
    // The attributes are name and value pairs ended by a 0. The source count is a request;
    // audioMonoSourceLimit reads back what the device grants.
    ALCcontext* context = a.alcCreateContext(device, attributes);
    if (!context || !a.alcMakeContextCurrent(context)) {
        if (context) a.alcDestroyContext(context);
        a.alcCloseDevice(device);
        reason = "the loopback device refused stereo float output at that rate";
        return false;
    }
    // freealut is started on the context made above and does not create its own.
    if (!a.alutInitWithoutContext(nullptr, nullptr)) {
        reason = alutReason("freealut did not start");
        // The context is released before it is destroyed, and the device is closed last.
        a.alcMakeContextCurrent(nullptr);
        a.alcDestroyContext(context);
        a.alcCloseDevice(device);
        return false;
    }
    // The values follow the field order of DeviceState, so reordering its fields means changing
    // this line.
    state = DeviceState{true, true, rate, device, context, render};
    return true;
}

std::vector<std::string> takeAudioLibraryMessages() {
    // Done before the lock is taken: it stores lines through keepLibraryMessage, which locks the
    // same non-recursive mutex and would deadlock.
    readOpenalLog();
    LibraryMessages& m = libraryMessages();
    std::lock_guard<std::mutex> lock(m.mutex);
    std::vector<std::string> lines;
    // The swap leaves an empty list behind, so each line is handed over once.
    lines.swap(m.lines);
    return lines;
}

bool audioDeviceOpen() { return state.open; }
bool audioDeviceIsLoopback() { return state.open && state.loopback; }
int32_t loopbackAudioRate() { return state.loopback ? state.rate : 0; }

// count is in frames, and each frame is two floats because the device was opened as stereo: 480
// frames need room for 960 floats. The loopback mix advances by what is asked for here, not by a
// clock.
bool renderAudioFrames(int32_t count, float* out) {
    if (!state.open || !state.loopback || count < 0 || !out) return false;
    state.renderSamples(state.device, out, count);
    return true;
}

void closeAudioDevice() {
    if (!state.open) return;
    const AudioApi& a = al();
    // For the default device this also ends freealut's own context and device. A loopback context
    // was made here, so it is torn down below.
    a.alutExit();
    if (state.loopback) {
        a.alcMakeContextCurrent(nullptr);
        a.alcDestroyContext(state.context);
        a.alcCloseDevice(state.device);
    }
    // Comes last, since the handles above are read from state. Buffer and source names from the
    // closed device are void from here on.
    state = DeviceState{};
}

bool audioContextCurrent() { return state.open && al().alcGetCurrentContext() != nullptr; }

int32_t audioMonoSourceLimit() {
    if (!state.open) return 0;
    // Asks the current context for its device, which works for the default device too, where state
    // holds no handle.
    ALCcontext* context = al().alcGetCurrentContext();
    ALCdevice* device = context ? al().alcGetContextsDevice(context) : nullptr;
    if (!device) return 0;
    ALCint count = 0;
    al().alcGetIntegerv(device, ALC_MONO_SOURCES, 1, &count);
    return count;
}

// Reading the error clears it, so a second call reports just what happened since.
int32_t takeAudioError() { return state.open ? int32_t(al().alGetError()) : 0; }

const char* audioErrorText(int32_t code) {
    switch (code) {
        case AL_NO_ERROR: return "no error";
        case AL_INVALID_NAME: return "invalid name";
        case AL_INVALID_ENUM: return "invalid enumeration";
        case AL_INVALID_VALUE: return "invalid value";
        case AL_INVALID_OPERATION: return "invalid operation";
        case AL_OUT_OF_MEMORY: return "out of memory";
        default: return "unknown error";
    }
}

uint32_t createBufferFromFileImage(const void* data, size_t size, std::string& reason) {
    if (!state.open) {
        reason = "no audio device";
        return 0;
    }
    const AudioApi& a = al();
    // Errors left by earlier calls are dropped, so that the checks below speak for this buffer
    // alone.
    a.alutGetError();
    a.alGetError();
    ALuint buffer = a.alutCreateBufferFromFileImage(data, ALsizei(size));
    ALenum alutError = a.alutGetError();
    ALenum alError = a.alGetError();
    if (buffer == AL_NONE || alutError != ALUT_ERROR_NO_ERROR || alError != AL_NO_ERROR) {
        // freealut's own error is preferred as the reason; OpenAL's is used when freealut reports
        // none.
        if (alutError != ALUT_ERROR_NO_ERROR) reason = a.alutGetErrorString(alutError);
        else reason = std::string("OpenAL: ") + audioErrorText(alError);
        // A buffer can exist although an error was raised, and would leak if it were not deleted
        // here.
        if (buffer != AL_NONE && a.alIsBuffer(buffer)) a.alDeleteBuffers(1, &buffer);
        return 0;
    }
    return buffer;
}

// One channel means mono; any other count is passed on as stereo 16-bit.
uint32_t createPcm16Buffer(int32_t channels, const void* samples, size_t bytes, int32_t rate) {
    if (!state.open) return 0;
    const AudioApi& a = al();
    a.alGetError();
    ALuint buffer = 0;
    a.alGenBuffers(1, &buffer);
    if (a.alGetError() != AL_NO_ERROR) return 0;
    a.alBufferData(buffer, channels == 1 ? AL_FORMAT_MONO16 : AL_FORMAT_STEREO16, samples, ALsizei(bytes), rate);
    if (a.alGetError() != AL_NO_ERROR) {
        // The name was already generated, so refused data must not leave it behind.
        a.alDeleteBuffers(1, &buffer);
        return 0;
    }
    return buffer;
}

uint32_t createPcmBuffer(int32_t format, const void* samples, size_t bytes, int32_t rate) {
    if (!state.open) return 0;
    const AudioApi& a = al();
    ALuint buffer = 0;
    a.alGenBuffers(1, &buffer);
    if (!buffer) return 0;
    // format is an OpenAL format value passed straight through. An error here stays pending for
    // takeAudioError, and the buffer name is still returned.
    a.alBufferData(buffer, ALenum(format), samples, ALsizei(bytes), rate);
    return buffer;
}

bool generateAudioBuffers(int32_t count, uint32_t* names) {
    if (!state.open || count <= 0) return false;
    const AudioApi& a = al();
    a.alGetError();
    // Names are made in a local list first, so the caller's array is untouched when OpenAL
    // refuses.
    std::vector<ALuint> made(size_t(count), 0);
    a.alGenBuffers(count, made.data());
    if (a.alGetError() != AL_NO_ERROR) return false;
    for (int32_t i = 0; i < count; ++i) names[i] = made[size_t(i)];
    return true;
}

void fillAudioBuffer(uint32_t buffer, int32_t format, const void* samples, size_t bytes, int32_t rate) {
    if (state.open) al().alBufferData(buffer, ALenum(format), samples, ALsizei(bytes), rate);
}

// OpenAL accepts name 0 as the null buffer, so it is excluded here: 0 means no buffer to callers.
bool isAudioBuffer(uint32_t buffer) { return state.open && buffer != 0 && al().alIsBuffer(buffer); }

void deleteAudioBuffer(uint32_t buffer) {
    // Unknown names and a closed device are ignored. A buffer still attached to a source is
    // refused by OpenAL, so sources must let go of it first.
    if (!isAudioBuffer(buffer)) return;
    ALuint name = buffer;
    al().alDeleteBuffers(1, &name);
}

AudioBufferInfo audioBufferInfo(uint32_t buffer) {
    AudioBufferInfo info;
    if (!isAudioBuffer(buffer)) return info;
    const AudioApi& a = al();
    a.alGetBufferi(buffer, AL_FREQUENCY, &info.frequency);
    a.alGetBufferi(buffer, AL_BITS, &info.bits);
    a.alGetBufferi(buffer, AL_CHANNELS, &info.channels);
    a.alGetBufferi(buffer, AL_SIZE, &info.size);
    return info;
}

uint32_t playBufferOnNewSource(uint32_t buffer) {
    if (!state.open) return 0;
    const AudioApi& a = al();
    a.alGetError();
    ALuint source = 0;
    a.alGenSources(1, &source);
    if (a.alGetError() != AL_NO_ERROR) return 0;
    // Relative to the listener at distance zero, the sound is heard in full wherever the listener
    // stands. Direct channels then send a stereo file's channels straight to the outputs.
    a.alSourcei(source, AL_SOURCE_RELATIVE, AL_TRUE);
    a.alSource3f(source, AL_POSITION, 0, 0, 0);
    a.alSourcei(source, AL_DIRECT_CHANNELS_SOFT, AL_TRUE);
    a.alSourcei(source, AL_BUFFER, ALint(buffer));
    a.alSourcePlay(source);
    // One check covers the whole setup, because OpenAL keeps the first error until it is read. On
    // success the caller owns the source.
    if (a.alGetError() != AL_NO_ERROR) {
        a.alDeleteSources(1, &source);
        return 0;
    }
    return source;
}

bool audioSourcePlaying(uint32_t source) { return sourceState(source) == SourceState::Playing; }

void deleteAudioSource(uint32_t source) {
    if (!state.open || !source) return;
    const AudioApi& a = al();
    ALuint name = source;
    a.alSourceStop(name);
    // Detaching the buffer lets it be deleted afterwards.
    a.alSourcei(name, AL_BUFFER, 0);
    a.alDeleteSources(1, &name);
}

bool generateAudioSources(int32_t count, uint32_t* names) {
    if (!state.open || count < 0) return false;
    // Asking for none succeeds here, while generateAudioBuffers refuses a count of 0.
    if (count == 0) return true;
    const AudioApi& a = al();
    a.alGetError();
    a.alGenSources(count, names);
    return a.alGetError() == AL_NO_ERROR;
}

void deleteAudioSources(int32_t count, const uint32_t* names) {
    if (!state.open || count <= 0) return;
    // OpenAL deletes none of the sources if one of the names is invalid.
    al().alDeleteSources(count, names);
}

namespace {

ALenum sourceFloatEnum(SourceFloat what) {
    switch (what) {
        case SourceFloat::Gain: return AL_GAIN;
        case SourceFloat::Pitch: return AL_PITCH;
        case SourceFloat::SecondOffset: return AL_SEC_OFFSET;
        case SourceFloat::ReferenceDistance: return AL_REFERENCE_DISTANCE;
        case SourceFloat::MaxDistance: return AL_MAX_DISTANCE;
        case SourceFloat::RolloffFactor: return AL_ROLLOFF_FACTOR;
    }
    // Reached just for a value outside the enumerators.
    return AL_GAIN;
}

ALenum vectorEnum(SourceVector what) { return what == SourceVector::Position ? AL_POSITION : AL_VELOCITY; }

}  // namespace

// The same rule serves each property: zero and up, with NaN and infinity refused.
bool audioFloatAccepted(SourceFloat, float value) { return std::isfinite(value) && value >= 0; }

bool audioVectorAccepted(float x, float y, float z) {
    return std::isfinite(x) && std::isfinite(y) && std::isfinite(z);
}

namespace {

// The offset within the source's buffer: OpenAL refuses one at or past its
// end, so it stops at the start of the last sample frame.
float offsetInBuffer(uint32_t source, float seconds) {
    // A negative offset becomes the start of the buffer.
    seconds = std::max(seconds, 0.0f);
    const AudioBufferInfo info = audioBufferInfo(sourceBuffer(source));
    // Stereo 16-bit audio has 2 * (16 / 8) = 4 bytes a frame.
    const int32_t frameBytes = info.channels * (info.bits / 8);
    // With no usable buffer there is no length to limit by, and the divisions below would be by
    // zero, so the offset passes unchanged.
    if (frameBytes <= 0 || info.frequency <= 0) return seconds;
    const int64_t frames = info.size / frameBytes;
    // A 176400-byte stereo 16-bit buffer at 44100 Hz has 44100 frames, so the last one starts at
    // 44099 / 44100 s. A request for 2 s ends up there.
    const double last = frames > 0 ? double(frames - 1) / info.frequency : 0;
    return float(std::min(double(seconds), last));
}

}  // namespace

bool setSourceFloat(uint32_t source, SourceFloat what, float value) {
    // The clamp runs before the range check, so with an open device -1 s turns into 0 and is
    // accepted. NaN skips the clamp and is refused on the next line.
    if (what == SourceFloat::SecondOffset && !std::isnan(value) && state.open) value = offsetInBuffer(source, value);
    if (!audioFloatAccepted(what, value)) return false;
    if (state.open) al().alSourcef(source, sourceFloatEnum(what), value);
    // True means the value was acceptable; with no device open it was not applied.
    return true;
}

float sourceFloat(uint32_t source, SourceFloat what) {
    ALfloat value = 0;
    if (state.open) al().alGetSourcef(source, sourceFloatEnum(what), &value);
    return value;
}

bool setSourceVector(uint32_t source, SourceVector what, float x, float y, float z) {
    if (!audioVectorAccepted(x, y, z)) return false;
    if (state.open) al().alSource3f(source, vectorEnum(what), x, y, z);
    return true;
}

void setSourceBuffer(uint32_t source, uint32_t buffer) {
    // Buffer 0 detaches the current one. OpenAL refuses the change while the source is playing or
    // paused.
    if (state.open) al().alSourcei(source, AL_BUFFER, ALint(buffer));
}

void setSourceLooping(uint32_t source, bool loop) {
    if (state.open) al().alSourcei(source, AL_LOOPING, loop ? AL_TRUE : AL_FALSE);
}

void setSourceRelative(uint32_t source, bool relative) {
    if (state.open) al().alSourcei(source, AL_SOURCE_RELATIVE, relative ? AL_TRUE : AL_FALSE);
}

void setSourceDirectChannels(uint32_t source, bool direct) {
    if (state.open) al().alSourcei(source, AL_DIRECT_CHANNELS_SOFT, direct ? AL_TRUE : AL_FALSE);
}

SourceState sourceState(uint32_t source) {
    if (!state.open || !source) return SourceState::Unknown;
    // Stays 0 if the query fails, which matches no state below and so gives Unknown.
    ALint value = 0;
    al().alGetSourcei(source, AL_SOURCE_STATE, &value);
    switch (value) {
        case AL_INITIAL: return SourceState::Initial;
        case AL_PLAYING: return SourceState::Playing;
        case AL_PAUSED: return SourceState::Paused;
        case AL_STOPPED: return SourceState::Stopped;
        default: return SourceState::Unknown;
    }
}

uint32_t sourceBuffer(uint32_t source) {
    ALint value = 0;
    if (state.open) al().alGetSourcei(source, AL_BUFFER, &value);
    return uint32_t(value);
}

// Counts the whole queue, including buffers already played but not yet unqueued.
int32_t sourceBuffersQueued(uint32_t source) {
    ALint value = 0;
    if (state.open) al().alGetSourcei(source, AL_BUFFERS_QUEUED, &value);
    return value;
}

int32_t sourceBuffersProcessed(uint32_t source) {
    ALint value = 0;
    if (state.open) al().alGetSourcei(source, AL_BUFFERS_PROCESSED, &value);
    return value;
}

void queueSourceBuffer(uint32_t source, uint32_t buffer) {
    if (!state.open) return;
    ALuint name = buffer;
    al().alSourceQueueBuffers(source, 1, &name);
}

// Just processed buffers can be taken off, so check sourceBuffersProcessed first. If there is
// none, OpenAL raises an error and the answer is 0.
uint32_t unqueueSourceBuffer(uint32_t source) {
    ALuint name = 0;
    if (state.open) al().alSourceUnqueueBuffers(source, 1, &name);
    return name;
}

int32_t sourceSampleOffset(uint32_t source) {
    ALint value = 0;
    if (state.open) al().alGetSourcei(source, AL_SAMPLE_OFFSET, &value);
    return value;
}

// Counted in sample frames and, unlike the offset in seconds, not clamped to the buffer: OpenAL
// refuses one that is out of range.
void setSourceSampleOffset(uint32_t source, int32_t offset) {
    if (state.open) al().alSourcei(source, AL_SAMPLE_OFFSET, offset);
}

void playSource(uint32_t source) {
    // A paused source resumes, while one already playing starts again from the beginning.
    if (state.open) al().alSourcePlay(source);
}
void pauseSource(uint32_t source) {
    if (state.open) al().alSourcePause(source);
}
void stopSource(uint32_t source) {
    // Stopping marks the queued buffers as processed, after which they can be unqueued.
    if (state.open) al().alSourceStop(source);
}

bool setListenerVector(SourceVector what, float x, float y, float z) {
    if (!audioVectorAccepted(x, y, z)) return false;
    if (state.open) al().alListener3f(vectorEnum(what), x, y, z);
    return true;
}

bool setListenerOrientation(const float orientation[6]) {
    const float* o = orientation;
    // Three floats for the forward direction, then three for up. Both are checked before anything
    // is set.
    if (!audioVectorAccepted(o[0], o[1], o[2]) || !audioVectorAccepted(o[3], o[4], o[5])) return false;
    if (state.open) al().alListenerfv(AL_ORIENTATION, orientation);
    return true;
}

bool setListenerGain(float gain) {
    if (!audioFloatAccepted(SourceFloat::Gain, gain)) return false;
    if (state.open) al().alListenerf(AL_GAIN, gain);
    return true;
}

bool setAudioDistanceModel(int32_t model) {
    // The caller's number is an index into this table: 2 selects the clamped inverse model. The
    // range check below must follow the table's length.
    static const ALenum models[] = {AL_NONE,
                                    AL_INVERSE_DISTANCE,
                                    AL_INVERSE_DISTANCE_CLAMPED,
                                    AL_LINEAR_DISTANCE,
                                    AL_LINEAR_DISTANCE_CLAMPED,
                                    AL_EXPONENT_DISTANCE,
                                    AL_EXPONENT_DISTANCE_CLAMPED};
    if (model < 0 || model > 6) return false;
    if (state.open) al().alDistanceModel(models[model]);
    return true;
}

std::vector<std::string> captureDeviceNames() {
    std::vector<std::string> names;
    std::string reason;
    if (!libraryReady(reason)) return names;
    const ALCchar* list = al().alcGetString(nullptr, ALC_CAPTURE_DEVICE_SPECIFIER);
    // This query may be the first thing to start OpenAL, and no playback device need be open, so
    // the log's name is dropped here too.
    forgetOpenalLogPath();
    // Zero-terminated names, ended by an empty one.
    for (const ALCchar* name = list; name && *name; name += std::strlen(name) + 1) names.emplace_back(name);
    return names;
}

void* openCaptureDevice(const char* name, int32_t rate, int32_t format, int32_t bufferSamples) {
    std::string reason;
    if (!libraryReady(reason)) return nullptr;
    // A null name asks for the default capture device. The buffer size is in sample frames, and
    // the handle must go back through closeCaptureDevice.
    void* device = al().alcCaptureOpenDevice(name, ALCuint(rate), ALCenum(format), bufferSamples);
    forgetOpenalLogPath();
    return device;
}

void closeCaptureDevice(void* device) {
    // The capture functions test the handle and not state: a non-null one proves that the library
    // was loaded, and capture outlives closing the playback device.
    if (device) al().alcCaptureCloseDevice(static_cast<ALCdevice*>(device));
}

void startCapture(void* device) {
    if (device) al().alcCaptureStart(static_cast<ALCdevice*>(device));
}

void stopCapture(void* device) {
    if (device) al().alcCaptureStop(static_cast<ALCdevice*>(device));
}

int32_t capturedSampleCount(void* device) {
    // Stays 0 for a null device, so callers see nothing to take.
    ALCint count = 0;
    if (device) al().alcGetIntegerv(static_cast<ALCdevice*>(device), ALC_CAPTURE_SAMPLES, 1, &count);
    return count;
}

void takeCapturedSamples(void* device, void* out, int32_t count) {
    // Asking for more than capturedSampleCount reports is an error in OpenAL. out needs room for
    // count whole frames in the format given at opening.
    if (device && count > 0) al().alcCaptureSamples(static_cast<ALCdevice*>(device), out, count);
}

}  // namespace platform
