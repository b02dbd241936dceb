#include "audio/music_player.h"

#include <cmath>

#include "base/debug_output.h"
#include "base/path_layer.h"
#include "platform/multimedia_commands.h"

int32_t musicAlias = 0;
float musicVolume = 1.0f;
float musicFadeStep = 0.0f;
int32_t musicFadeFrames = 0;

namespace {

// The current path, for the failure lines.
std::string musicPath;

int32_t send(const std::string& command, std::string& reply) {
    return platform::sendMultimediaCommand(command, reply);
}

// Sends a command for the current alias and logs a failure.
int32_t sendLogged(const std::string& command, std::string* replyOut = nullptr) {
    std::string reply;
    int32_t code = send(command, reply);
    if (code)
        debugOutputStream.print("Music: %s (%s): %s\n", command.c_str(), musicPath.c_str(),
                                platform::multimediaErrorText(code));
    if (replyOut) *replyOut = reply;
    return code;
}

std::string alias() { return musicAliasName(musicAlias); }

std::string modeReply() {
    std::string reply;
    sendLogged("status " + alias() + " mode", &reply);
    return reply;
}

}  // namespace

std::string musicAliasName(int32_t number) { return "music" + std::to_string(number); }

void openAndPlayMusic(const std::string& name, bool loop) {
    const bool absolute = !name.empty() && (name[0] == '\\' || name[0] == '/');
    // A music that played to its end stays open under its alias; close it here so that
    // finished tracks do not use up the device's aliases. The next still takes a new number.
    if (musicAlias != 0 && !isMusicPlayingOrPaused()) sendLogged("close " + alias());
    musicPath = absolute ? name : dataFileDirectory() + name;
    musicAlias += 1;
    sendLogged("open \"" + musicPath + "\" alias " + alias());
    sendLogged("set " + alias() + " time format milliseconds");
    sendLogged("seek " + alias() + " to start");
    sendLogged("play " + alias() + (loop ? " repeat" : ""));
    setMusicVolume(musicVolume);
}

void pauseMusic() { sendLogged("pause " + alias()); }

void resumeMusic() { sendLogged("resume " + alias()); }

bool isMusicPlayingOrPaused() {
    const std::string mode = modeReply();
    return mode == "playing" || mode == "paused";
}

bool isMusicModePlaying() { return modeReply() == "playing"; }

void stopAndCloseMusic() {
    if (musicAlias == 0 || !isMusicPlayingOrPaused()) return;
    sendLogged("stop " + alias());
    sendLogged("seek " + alias() + " to start");
    sendLogged("close " + alias());
    musicAlias = 0;
}

void setMusicVolume(float volume) {
    if (musicAlias == 0) return;
    // The stored volume may leave 0..1 under a fade; the device level may not.
    const double scaled = std::trunc(double(volume) * kMusicVolumeScale);
    const int32_t level = !(scaled > 0) ? 0 : scaled > kMusicVolumeScale ? int32_t(kMusicVolumeScale) : int32_t(scaled);
    std::string reply;
    const std::string command = "setaudio " + alias() + " volume to " + std::to_string(level);
    int32_t code = send(command, reply);
    if (code)
        debugOutputStream.print("Music: volume %g (%d) for %s: %s\n", double(volume), int(level), musicPath.c_str(),
                                platform::multimediaErrorText(code));
}

void musicPlatformStart() { platform::startMultimediaCommands(); }

void shutdownMusic() {
    stopAndCloseMusic();
    // The platform's stop closes every alias, the finished ones too.
    platform::stopMultimediaCommands();
    musicAlias = 0;
}

void musicStartupHook() {}
