/*
 * Holds the state the audio code shares, such as the on and off flags, the voice and asset lists
 * and the defaults, and does its logging. takeAudioSwitches copies two of the flags from the
 * command line and the game options, so both must be filled in before it runs. audioLogLine writes
 * at once on the main thread and leaves lines from other threads for it.
 */
#include "audio/audio_engine.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "base/command_line_switches.h"
#include "base/debug_output.h"
#include "base/main_thread.h"
#include "data/game_options.h"
#include "platform/audio_device.h"

uint8_t audioDisabled = 0;
uint8_t audioEngineEnabled = 0;
uint8_t audioSuspended = 0;

std::vector<uint32_t> audioSources;
int32_t voiceLimit = kInitialVoiceLimit;
std::vector<Voice*> VoiceList;
int32_t voiceIdBase = kFirstVoiceId;
int32_t nextVoiceId = kFirstVoiceId;
int32_t defaultListenerMask = 1;
float defaultMaxDistance = 100000.0f;

std::vector<SoundAsset*> soundAssets;
std::vector<std::optional<std::string>> soundNames;
std::vector<SoundAsset*> bufferSounds;
std::vector<SoundAsset*> playQueues;
std::vector<SoundAsset*> fileStreams;

void takeAudioSwitches() {
    audioDisabled = commandLineSwitches.noSound ? 1 : 0;
    audioEngineEnabled = gameOptions.has(kOptionNewAudioEngine) ? 1 : 0;
}

void audioLogLine(const char* format, ...) {
    // Lines longer than 511 characters are cut.
    char text[512];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    if (isMainThread()) {
        debugOutputStream.write(text);
        return;
    }
    // Loader threads leave their lines for the main thread.
    size_t n = std::strlen(text);
    // One trailing newline is removed before the line is handed over.
    if (n > 0 && text[n - 1] == '\n') text[n - 1] = 0;
    leaveLogLineForMainThread(text);
}

int32_t logAudioError(const char* context) {
    int32_t code = platform::takeAudioError();
    // Code 0 means no error, so nothing is logged.
    if (code == 0) return 0;
    if (context) debugOutputStream.print("Audio: OpenAL error 0x%X (%s) %s\n", unsigned(code), platform::audioErrorText(code), context);
    else debugOutputStream.print("Audio: OpenAL error 0x%X (%s)\n", unsigned(code), platform::audioErrorText(code));
    return code;
}
