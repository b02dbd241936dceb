/*
 * Runs the older sound layer's playback and the start, tick and stop of audio as a whole. A play,
 * stop or query call first decides by file name whether the music player is meant; otherwise the
 * voice index leads through legacyVoices to a handle, and the manager works on that handle's
 * sources. Volume changes only record a fade, which update then applies one frame at a time.
 * initAudio must come first, since the playback functions do nothing without a manager, and a
 * failed device open sets audioDisabled, which turns the later calls away early.
 */
#include "audio/legacy_sound_manager.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>

#include "audio/audio_engine.h"
#include "audio/audio_engine_life.h"
#include "audio/audio_output.h"
#include "audio/legacy_sounds.h"
#include "audio/music_player.h"
#include "audio/music_stream.h"
#include "audio/sound_image.h"
#include "audio/stream_debug_page.h"
#include "audio/voice_gain.h"
#include "base/debug_output.h"
#include "platform/audio_device.h"
#include "vm/loop/interpreter.h"
#include "vm/profile_sections.h"

using platform::SourceFloat;
using platform::SourceState;

LegacySoundManager* legacySoundManager = nullptr;
// For a MIDI piece the two names differ: playing theme.mid puts the name with the music extension
// here and theme.mid in currentMusicSound, so a script can stop or query the piece by the name it
// used.
std::string currentMusicName;
std::string currentMusicSound;

namespace {

// The profiler's section of the audio tick.

bool endsWith(const char* name, const char* tail) {
    // The length test comes first, so a name shorter than the tail never makes memcmp read before
    // its start. The match is case-sensitive.
    const size_t n = std::strlen(name), t = std::strlen(tail);
    return n >= t && std::memcmp(name + n - t, tail, t) == 0;
}

// The pointer leads into the vector's own storage, so it must not be kept across a call that adds
// or clears voices.
LegacyVoiceEntry* voiceEntry(int32_t voice) {
    if (voice < 0 || size_t(voice) >= legacyVoices.size()) return nullptr;
    return &legacyVoices[size_t(voice)];
}

// Null both for an index outside the table and for an entry without a handle, such as music; the
// manager's methods accept that null and do nothing.
LegacySoundHandle* voiceSoundHandle(int32_t voice) {
    LegacyVoiceEntry* entry = voiceEntry(voice);
    return entry ? entry->handle : nullptr;
}

void freeHandle(LegacySoundHandle* handle) {
    if (!handle) return;
    // The sources go before the buffer, because OpenAL refuses to delete a buffer that is still
    // attached to a source.
    for (uint32_t s : handle->sources) platform::stopSource(s);
    platform::deleteAudioSources(4, handle->sources);
    if (handle->buffer) platform::deleteAudioBuffer(handle->buffer);
    delete handle;
}

// The table owns its handles, so this is where they are deleted. Voice indexes held elsewhere mean
// nothing after it.
void freeVoices() {
    for (LegacyVoiceEntry& entry : legacyVoices) freeHandle(entry.handle);
    legacyVoices.clear();
}

}  // namespace

void logLegacyAudioError(const char* context) {
    // Taking the error also clears it, so each report belongs to the calls made since the last
    // check. The context tells only which group of calls that was.
    const int32_t code = platform::takeAudioError();
    if (code)
        debugOutputStream.print("Audio: OpenAL error 0x%X (%s) in %s\n", unsigned(code), platform::audioErrorText(code),
                                context);
}

void LegacySoundManager::init() {
    masterVolume = 1.0f;
    started = false;
}

void LegacySoundManager::start() {
    // Returning here leaves started false, which makes createSound refuse and shutdown skip
    // closing a device that was never opened.
    if (audioDisabled) return;
    musicPlatformStart();
    std::string reason;
    if (!openAudioOutput(reason)) {
        // The one start-up line the console shows without -verbose: a silent game
        // must not look like a sound file that was not found.
        const bool paused = consoleEchoPaused;
        consoleEchoPaused = false;
        debugOutputStream.print("Audio: %s; the game runs without sound\n", reason.c_str());
        consoleEchoPaused = paused;
        // From here on updateAudio and the playback functions return at once, so callers need no
        // check of their own for a missing device.
        audioDisabled = 1;
        audioEngineEnabled = 0;
        return;
    }
    started = true;
    currentMusicName.clear();
    currentMusicSound.clear();
    logLegacyAudioError("starting audio");
}

void LegacySoundManager::shutdown() {
    if (!started) return;
    closeAudioOutput();
    started = false;
}

// The image is checked before the audio platform sees it. The caller owns the returned handle;
// createVoice passes it on to the voice table, which frees it.
LegacySoundHandle* LegacySoundManager::createSound(const uint8_t* data, uint32_t size) {
    if (!started || !data) return nullptr;
    std::string reason;
    if (!checkSoundImage(data, size, reason)) {
        debugOutputStream.print("Audio: a sound image was refused: %s\n", reason.c_str());
        return nullptr;
    }
    const uint32_t buffer = platform::createBufferFromFileImage(data, size, reason);
    if (!buffer) {
        debugOutputStream.print("Audio: no buffer for a sound: %s\n", reason.c_str());
        return nullptr;
    }
    auto* handle = new LegacySoundHandle();
    handle->buffer = buffer;
    // From this point a failure has to undo both earlier steps, the buffer and the handle, since
    // nothing else refers to them yet.
    if (!platform::generateAudioSources(4, handle->sources)) {
        logLegacyAudioError("making a sound's sources");
        platform::deleteAudioBuffer(buffer);
        delete handle;
        return nullptr;
    }
    // All four sources share the one buffer, so overlapping copies cost no extra sample memory.
    for (uint32_t s : handle->sources) platform::setSourceBuffer(s, buffer);
    logLegacyAudioError("binding a sound's buffer");
    return handle;
}

void LegacySoundManager::play(LegacySoundHandle* handle, bool loop) {
    if (!handle) return;
    const uint32_t source = handle->sources[handle->nextSource];
    // The sources are taken in the order 0, 1, 2, 3, 0, whether or not the next one is still busy,
    // so a fifth play reuses the source of the first.
    handle->nextSource = (handle->nextSource + 1) % 4;
    // Set on each play because the source may have last sounded under another gain; update touches
    // only sources that are playing during a fade.
    platform::setSourceFloat(source, SourceFloat::Gain, handle->gain * masterVolume);
    platform::setSourceLooping(source, loop);
    platform::playSource(source);
    logLegacyAudioError("playing a sound");
}

void LegacySoundManager::stop(LegacySoundHandle* handle) {
    if (!handle) return;
    for (uint32_t s : handle->sources) platform::stopSource(s);
    logLegacyAudioError("stopping a sound");
}

// A paused source does not count, so a sound whose copies are all paused reports false.
bool LegacySoundManager::isPlaying(LegacySoundHandle* handle) {
    if (!handle) return false;
    for (uint32_t s : handle->sources)
        if (platform::sourceState(s) == SourceState::Playing) return true;
    return false;
}

bool LegacySoundManager::pause(LegacySoundHandle* handle) {
    // The false for a silent or already paused sound matters to pauseAllLegacySounds, which marks
    // only the voices this call really paused.
    if (!isPlaying(handle)) return false;
    for (uint32_t s : handle->sources) platform::pauseSource(s);
    logLegacyAudioError("pausing a sound");
    return true;
}

void LegacySoundManager::resume(LegacySoundHandle* handle) {
    if (!handle) return;
    for (uint32_t s : handle->sources)
        if (platform::sourceState(s) == SourceState::Paused) platform::playSource(s);
    logLegacyAudioError("resuming a sound");
}

void LegacySoundManager::setVolume(LegacySoundHandle* handle, float volume, int32_t milliseconds) {
    if (!handle) return;
    const int32_t frames = fadeFrameCount(milliseconds);
    // The step is taken from the current gain, so a new fade replaces a running one without a
    // jump. From gain 1.0 to 0.4 over 3 frames the step is -0.2, and update passes through 0.8 and
    // 0.6 to 0.4.
    handle->fadeStep = (volume - handle->gain) / float(frames);
    handle->fadeFrames = frames;
}

// Only stored here: a source picks the new value up at its next play or on the next frame of a
// running fade.
void LegacySoundManager::setMasterVolume(float volume) { masterVolume = volume; }

void LegacySoundManager::update() {
    // Reports an error left over from calls made since the last check, before this frame's own
    // calls can be confused with it.
    logLegacyAudioError("the audio update");
    for (LegacyVoiceEntry& entry : legacyVoices) {
        LegacySoundHandle* h = entry.handle;
        if (!entry.inUse || !h || h->fadeFrames <= 0) continue;
        // The clamp keeps the gain between 0 and 1 even when the requested volume lies outside
        // that range.
        h->gain = std::clamp(h->gain + h->fadeStep, 0.0f, 1.0f);
        --h->fadeFrames;
        // Idle sources are skipped, since play sets their gain from the handle when they are next
        // used.
        for (uint32_t s : h->sources)
            if (platform::sourceState(s) == SourceState::Playing)
                platform::setSourceFloat(s, SourceFloat::Gain, h->gain * masterVolume);
    }
    // The music has one fade of its own, set by setLegacyVoiceVolume, because music entries have
    // no handle to carry it.
    if (musicFadeFrames > 0) {
        --musicFadeFrames;
        musicVolume += musicFadeStep;
        setMusicVolume(musicVolume);
    }
}

void LegacySoundManager::pauseAll() { pauseMusic(); }

void LegacySoundManager::resumeAll() { resumeMusic(); }

void LegacySoundManager::stopMusic() {
    // The name is cleared because playMp3 reads a non-empty name as music that must be stopped
    // first.
    currentMusicName.clear();
    stopAndCloseMusic();
}

bool LegacySoundManager::isMusicPlaying() { return isMusicModePlaying(); }

void LegacySoundManager::playMp3(const char* name, bool loop) {
    if (!currentMusicName.empty()) stopMusic();
    currentMusicName = name;
    openAndPlayMusic(currentMusicName, loop);
}

void LegacySoundManager::playMidi(const char* name, bool loop) {
    std::string mp3 = name;
    // The text from the last dot on is replaced, so intro.mid becomes intro plus the music
    // extension; a name without a dot just gets the extension added.
    const size_t dot = mp3.rfind('.');
    if (dot != std::string::npos) mp3.resize(dot);
    mp3 += kLegacyMusicExtension;
    playMp3(mp3.c_str(), loop);
}

// The manager is made once and initialised again on a repeated call. The engine starts last
// because it works on the device that start opens. The result is true even when no device opened,
// since the game then goes on silently.
bool initAudio() {
    takeAudioSwitches();
    if (!legacySoundManager) legacySoundManager = new LegacySoundManager();
    legacySoundManager->init();
    legacySoundManager->start();
    freeVoices();
    initAudioEngine(legacySoundManager);
    return true;
}

void updateAudio() {
    if (audioDisabled) return;
    const InterpreterHooks& h = interpreterHooks;
    // Decided once per tick, so a section that was begun is also ended even if the profiler is
    // switched during the update.
    const bool profiled = h.profilerOn && h.profilerOn() && h.beginProfilerSection && h.endProfilerSection;
    if (profiled) h.beginProfilerSection(kProfileEngineStep, kProfileAudioUpdate);
    // Suspension holds back only this layer's fades, which then continue from the same frame
    // count; the streams and the engine are still called.
    if (legacySoundManager && !audioSuspended) legacySoundManager->update();
    updateMusicStreams();
    updateAudioEngine();
    if (profiled) h.endProfilerSection();
}

void shutdownLegacyAudio() {
    // The engine stops first, while the device that both layers share is still open.
    shutdownAudioEngine();
    if (!legacySoundManager) return;
    if (legacySoundManager->started) {
        // The music's and the voices' sources go before the device that made them.
        currentMusicName.clear();
        currentMusicSound.clear();
        shutdownMusic();
        freeVoices();
    }
    legacySoundManager->shutdown();
    delete legacySoundManager;
    legacySoundManager = nullptr;
}

// Playback.

void playLegacySound(const char* fileName, int32_t voice, bool loop) {
    if (audioDisabled || !legacySoundManager || !fileName) return;
    if (endsWith(fileName, ".mp3")) {
        legacySoundManager->playMp3(fileName, loop);
        currentMusicSound = fileName;
        return;
    }
    if (endsWith(fileName, ".mid") || endsWith(fileName, ".midi")) {
        legacySoundManager->playMidi(fileName, loop);
        currentMusicSound = fileName;
        return;
    }
    // Anything that is not music by its ending plays by voice index alone; the file name is not
    // looked up.
    legacySoundManager->play(voiceSoundHandle(voice), loop);
}

void stopLegacySound(const char* fileName, int32_t voice) {
    if (audioDisabled || !legacySoundManager) return;
    // The name is compared before the voice is used, because a music entry has no handle that
    // could be stopped.
    if (fileName && !currentMusicSound.empty() && currentMusicSound == fileName) {
        legacySoundManager->stopMusic();
        currentMusicSound.clear();
        return;
    }
    legacySoundManager->stop(voiceSoundHandle(voice));
}

bool isLegacySoundPlaying(const char* fileName, int32_t voice) {
    if (audioDisabled || !legacySoundManager) return false;
    if (fileName && !currentMusicSound.empty() && currentMusicSound == fileName)
        return legacySoundManager->isMusicPlaying();
    return legacySoundManager->isPlaying(voiceSoundHandle(voice));
}

void stopAllLegacySounds() {
    if (audioDisabled || !legacySoundManager) return;
    for (LegacyVoiceEntry& entry : legacyVoices) legacySoundManager->stop(entry.handle);
    currentMusicName.clear();
    stopAndCloseMusic();
}

// All music entries share the single music volume, so setting it through one of them changes
// whatever piece is playing. Other voices fade on their own handle.
void setLegacyVoiceVolume(int32_t voice, float volume, int32_t milliseconds) {
    LegacyVoiceEntry* entry = voiceEntry(voice);
    if (audioDisabled || !entry) return;
    if (entry->kind == kLegacyBackgroundMusic) {
        const int32_t frames = fadeFrameCount(milliseconds);
        musicFadeStep = (volume - musicVolume) / float(frames);
        musicFadeFrames = frames;
        return;
    }
    if (legacySoundManager) legacySoundManager->setVolume(entry->handle, volume, milliseconds);
}

void setLegacyMasterVolume(float volume) {
    // Every voice's gain is multiplied by it: NaN or an infinity would leave no usable gain.
    if (!std::isfinite(volume)) volume = 0;
    if (!audioDisabled && legacySoundManager) legacySoundManager->setMasterVolume(volume);
}

void pauseAllLegacySounds() {
    if (audioDisabled || !legacySoundManager) return;
    for (LegacyVoiceEntry& entry : legacyVoices)
        if (legacySoundManager->pause(entry.handle)) entry.paused = true;
}

void resumeAllLegacySounds() {
    if (audioDisabled || !legacySoundManager) return;
    for (LegacyVoiceEntry& entry : legacyVoices) {
        if (!entry.paused) continue;
        legacySoundManager->resume(entry.handle);
        entry.paused = false;
    }
}

// The overlay of the engine's sources.

namespace {

float textWidth(const char* text) {
    // Without the hook each character counts as 8 units, so the five-digit column is 5 * 8 + 4 =
    // 44 wide.
    if (streamOverlayHooks.debugTextWidth) return float(streamOverlayHooks.debugTextWidth(text));
    return float(std::strlen(text) * 8);
}

}  // namespace

void drawAudioSourceDebugOverlay() {
    StreamOverlayHooks& h = streamOverlayHooks;
    if (!h.drawOutlinedDebugText) return;
    constexpr float kLeft = 8, kTop = 8, kLineHeight = 16, kBox = 12, kGap = 4;
    constexpr uint32_t kOutline = 0x0FF00000;
    // Columns as wide as their widest sample text.
    const float nameWidth = textWidth("source 0000") + kGap;
    const float numberWidth = textWidth("00000") + kGap;
    const float gainWidth = textWidth("000.00") + kGap;
    float y = kTop;
    char text[64];
    for (uint32_t source : audioSources) {
        // Silent sources take no row, as y advances only at the end of a drawn one.
        if (platform::sourceState(source) != SourceState::Playing) continue;
        const uint32_t buffer = platform::sourceBuffer(source);
        const int32_t queued = platform::sourceBuffersQueued(source);
        const int32_t offset = platform::sourceSampleOffset(source);
        float x = kLeft;
        std::snprintf(text, sizeof text, "source %u", unsigned(source));
        h.drawOutlinedDebugText(x, y, kOutline, kOverlayWhite, text);
        x += nameWidth;
        // Widened to one type so that a single loop can print the unsigned buffer name and the
        // signed counts.
        const long long columns[] = {(long long)buffer, (long long)platform::sourceBuffersProcessed(source),
                                     (long long)queued};
        for (long long value : columns) {
            std::snprintf(text, sizeof text, "%lld", value);
            h.drawOutlinedDebugText(x, y, kOutline, kOverlayWhite, text);
            x += numberWidth;
        }
        std::snprintf(text, sizeof text, "%.2f",
                      double(platform::sourceFloat(source, SourceFloat::Gain) * kSourceOverlayGainFactor));
        h.drawOutlinedDebugText(x, y, kOutline, kOverlayWhite, text);
        x += gainWidth;
        std::snprintf(text, sizeof text, "%d", int(offset));
        h.drawOutlinedDebugText(x, y, kOutline, kOverlayWhite, text);
        x += numberWidth;
        const platform::AudioBufferInfo info = platform::audioBufferInfo(buffer);
        // One numbered box for each queued buffer; the boxes are left out when no rectangle hook
        // is set.
        for (int32_t b = 0; b < queued && h.drawOverlayRect; ++b) {
            const float bx = x + float(b) * (kBox + kGap);
            h.drawOverlayRect(bx, y, kBox, kBox, kOverlayWhite);
            std::snprintf(text, sizeof text, "%d", int(b));
            h.drawOutlinedDebugText(bx + 2, y, kOutline, kOverlayBlack, text);
            // The mark goes in the first box only, and a buffer size of zero is kept out of the
            // division.
            if (b == 0 && info.size > 0) {
                // The sample offset is turned into bytes and divided by the buffer's size. With
                // 16-bit stereo, offset 2205 is 2205 * 2 * 2 = 8820 bytes, half of a 17640-byte
                // buffer, so the mark stands 5 units into the box.
                const double played =
                    double(offset) * double(info.bits / 8) * double(info.channels) / double(info.size);
                // The range is the box less the mark's own width of 2, so at 1.0 the mark still
                // ends inside the box.
                const float at = float(std::clamp(played, 0.0, 1.0)) * (kBox - 2);
                h.drawOverlayRect(bx + at, y, 2, kBox, kOverlayRed);
            }
        }
        y += kLineHeight;
    }
}
