#pragma once
// A small interpreter of multimedia command texts: music files opened under
// aliases and the CD audio device. It knows only these verbs: open, close,
// play, pause, resume, stop, seek, status, set and setaudio; any other text is
// an error and nothing else runs. Music playback and the resolution of file
// names belong to higher folders, which fill the hooks below; there is no CD
// drive, so the CD device reports no media unless a test inserts a scripted disc.
#include <cstdint>
#include <string>
#include <vector>

namespace platform {

enum class MusicMode { Stopped, Playing, Paused };

// Error codes of sendMultimediaCommand (0 is success).
enum MultimediaError : int32_t {
    kMultimediaUnknownCommand = 1,
    kMultimediaNotOpen = 2,
    kMultimediaFileRefused = 3,
    kMultimediaTooManyAliases = 4,
    kMultimediaBadArguments = 5,
    kMultimediaUnsupportedFormat = 6,
    kMultimediaAliasInUse = 7,
    kMultimediaNoAudioDevice = 8,
    kMultimediaNoMedia = 9,
    kMultimediaEnded = 10,
};

// Aliases open at once; a further open fails.
constexpr int32_t kMaxMultimediaAliases = 16;

// What the music aliases need of the audio folder. A null open means no music
// can be played (every open fails with kMultimediaNoAudioDevice).
struct MusicPlaybackHooks {
    // The file a name opens, inside the game's bundle or save area; empty when
    // the name leads anywhere else or no such file exists.
    std::string (*resolvePath)(const std::string& name) = nullptr;
    // Opens and decodes the head of the file; null with a MultimediaError code.
    void* (*open)(const std::string& path, int32_t& error) = nullptr;
    void (*close)(void* music) = nullptr;
    // Plays from the current position (false: the music has ended and its
    // decoder is gone).
    bool (*play)(void* music, bool repeat) = nullptr;
    void (*pause)(void* music) = nullptr;
    void (*resume)(void* music) = nullptr;
    void (*stop)(void* music) = nullptr;
    void (*seek)(void* music, int64_t milliseconds) = nullptr;
    MusicMode (*mode)(void* music) = nullptr;
    int64_t (*lengthMilliseconds)(void* music) = nullptr;
    int64_t (*positionMilliseconds)(void* music) = nullptr;
    // 0..1.
    void (*setVolume)(void* music, float volume) = nullptr;
};
extern MusicPlaybackHooks musicPlaybackHooks;

// Runs one command; 0 with the reply text, or an error code with an empty reply.
int32_t sendMultimediaCommand(const std::string& command, std::string& reply);
// The text of an error code ("" for 0).
const char* multimediaErrorText(int32_t code);

// The start and stop of the interpreter: the stop closes every alias.
void startMultimediaCommands();
void stopMultimediaCommands();
int32_t openMultimediaAliasCount();

// Every command text is appended to the log while one is set (null: none).
void recordMultimediaCommands(std::vector<std::string>* log);

// A disc in the CD device: the lengths of its tracks in milliseconds. Without
// one the device answers "false" to the media query and refuses the others.
void insertScriptedDisc(const std::vector<int64_t>& trackMilliseconds);
void removeScriptedDisc();

}  // namespace platform
