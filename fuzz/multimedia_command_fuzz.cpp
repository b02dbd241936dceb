// libFuzzer target over multimedia command texts: each line of the input is one
// command, sent to the interpreter with a scripted 12-track disc in the CD
// device and fake music hooks that open a file only inside one folder.
#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/multimedia_commands.h"

namespace {

// Runs multimedia commands against a music player that only remembers its state, so no audio
// device or file is needed. The hooks are installed once for the process, while each input gets
// its own disc, sends its lines in order, then stops the commands and removes the disc so that
// nothing carries over to the next input. An object made by the open hook lives until the close
// hook deletes it. Broken rules on volume, replies or alias count trap at once.
struct FakeMusic {
    platform::MusicMode mode = platform::MusicMode::Stopped;
    float volume = 1;
};

void installFakeMusic() {
    platform::MusicPlaybackHooks& h = platform::musicPlaybackHooks;
    h.resolvePath = [](const std::string& name) -> std::string {
        // An empty result means refused: "/bundle/a.ogg" comes back unchanged, while
        // "/bundle/../a.ogg" and "/other/a.ogg" give an empty string.
        return name.rfind("/bundle/", 0) == 0 && name.find("..") == std::string::npos ? name : std::string();
    };
    h.open = [](const std::string&, int32_t&) -> void* { return new FakeMusic(); };
    h.close = [](void* m) { delete static_cast<FakeMusic*>(m); };
    h.play = [](void* m, bool) {
        static_cast<FakeMusic*>(m)->mode = platform::MusicMode::Playing;
        return true;
    };
    h.pause = [](void* m) { static_cast<FakeMusic*>(m)->mode = platform::MusicMode::Paused; };
    h.resume = [](void* m) { static_cast<FakeMusic*>(m)->mode = platform::MusicMode::Playing; };
    h.stop = [](void* m) { static_cast<FakeMusic*>(m)->mode = platform::MusicMode::Stopped; };
    h.seek = [](void*, int64_t) {};
    h.mode = [](void* m) { return static_cast<FakeMusic*>(m)->mode; };
    h.lengthMilliseconds = [](void*) -> int64_t { return 1000; };
    h.positionMilliseconds = [](void*) -> int64_t { return 0; };
    h.setVolume = [](void* m, float v) {
        // Written as a negated range test so that NaN, which fails both comparisons, traps too.
        if (!(v >= 0 && v <= 1)) __builtin_trap();
        static_cast<FakeMusic*>(m)->volume = v;
    };
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    installFakeMusic();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 1 << 16) return 0;
    platform::insertScriptedDisc({60000, 61000, 62000, 63000, 64000, 65000, 66000, 67000, 68000, 69000, 70000, 71000});
    const std::string text(reinterpret_cast<const char*>(data), size);
    size_t at = 0;
    // The test includes the end position, so an empty input still sends one empty command, and
    // "a\n" sends "a" and then an empty one.
    while (at <= text.size()) {
        size_t end = text.find('\n', at);
        if (end == std::string::npos) end = text.size();
        std::string reply;
        int32_t code = platform::sendMultimediaCommand(text.substr(at, end - at), reply);
        // A command that returns a nonzero code must leave the reply empty.
        if (code != 0 && !reply.empty()) __builtin_trap();
        // Checked after each command, so the trap comes at the command that passed the limit.
        if (platform::openMultimediaAliasCount() > platform::kMaxMultimediaAliases) __builtin_trap();
        at = end + 1;
    }
    platform::stopMultimediaCommands();
    platform::removeScriptedDisc();
    return 0;
}
