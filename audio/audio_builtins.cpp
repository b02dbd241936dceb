// The audio family: one body per built-in, one row per registered name.
// Ids, indices, counts, masks, milliseconds, models and switches are read as
// 32-bit integers, gains, pitches, positions and distances as doubles (floats
// where the operation takes its value as one); answers are reals, 1 and 0 for
// truth. A built-in without an answer leaves the prepared result.
#include "audio/audio_builtins.h"

#include <cstdint>
#include <string>

#include "audio/audio_engine.h"
#include "audio/audio_engine_life.h"
#include "audio/audio_groups.h"
#include "audio/buffer_sounds.h"
#include "audio/capture.h"
#include "audio/cd_player.h"
#include "audio/emitters.h"
#include "audio/file_streams.h"
#include "audio/legacy_sound_manager.h"
#include "audio/legacy_sounds.h"
#include "audio/listener.h"
#include "audio/play_queues.h"
#include "audio/sound_asset.h"
#include "audio/stream_debug_page.h"
#include "audio/stream_mix_group.h"
#include "audio/voice_gain.h"
#include "audio/voice_playback.h"
#include "base/debug_output.h"
#include "platform/multimedia_commands.h"
#include "vm/argument_readers.h"
#include "vm/builtin_registry.h"

namespace {

// The reply of a raw multimedia command is cut to what a 256-byte buffer holds.
constexpr size_t kCommandReplyLength = 255;

// Argument numbers count from 0 and follow the order of the parameter names in kAudioRows, so a
// body and its row must change together.
int32_t i32(Call& c, int32_t n) { return getArgInt32(c.args, n); }
// Listener masks are 32-bit words: -1 and 4294967295 both give all ones.
int32_t mask(Call& c, int32_t n) { return int32_t(getArgUInt32(c.args, n)); }
double real(Call& c, int32_t n) { return getArgDouble(c.args, n); }
float single(Call& c, int32_t n) { return getArgFloat(c.args, n); }
// Reads a double and narrows it here, so a value such as 0.1 reaches the engine at float
// precision; single asks the float reader instead.
float f(Call& c, int32_t n) { return float(getArgDouble(c.args, n)); }
// A 32-bit integer passed here fits a double exactly, so ids and counts reach the script
// unchanged.
void answer(Call& c, double v) { setRealResult(c.result, v); }
void answerTruth(Call& c, bool v) { setRealResult(c.result, v ? 1 : 0); }
// The cast to uint32_t comes before the widening: a mask held as -1 answers 4294967295, where
// widening it directly would answer -1. This undoes what mask does on the way in.
void answerUnsigned(Call& c, int32_t v) { setRealResult(c.result, double(uint32_t(v))); }
// Null becomes an empty text, so callers can pass on a lookup's result without testing it.
void answerText(Call& c, const char* text) { c.result->setString(text ? text : ""); }

// Gate A: the older layer's built-ins are silent while the newer engine serves
// the game or audio is off. Gate B: the engine's built-ins are silent while
// audio is off.
bool legacyOff() { return audioEngineEnabled || audioDisabled; }
// A body that stops at this gate neither reads its arguments nor sets an answer, so the script
// gets the prepared result.
bool audioOff() { return audioDisabled; }

// The older layer's sound named by argument n, its voice made; null (with the
// family's error) when the table has no such sound.
LegacySound* legacySound(Call& c, int32_t n) {
    const int32_t id = i32(c, n);
    LegacySound* sound = getLegacySound(id);
    if (!sound) {
        raiseNamedBuiltinError("sound %d does not exist", int(id));
        return nullptr;
    }
    // Called for its effect: it makes sure the voice exists, so callers can read sound->voice
    // directly afterwards. Reading the field without this call could find no voice, for example
    // after sound_discard has released it.
    sound->voiceHandle();
    return sound;
}

// ---- the older sound layer (gate A; 21 to 23 gate B) ----
void legacyStart(Call& c, bool loop) {
    // With the gate closed the sound is not even looked up, so a wrong id raises no error then.
    if (legacyOff()) return;
    LegacySound* sound = legacySound(c, 0);
    if (!sound) return;
    playLegacySound(sound->fileName.c_str(), sound->voice, loop);
    // The stored volume is applied after the voice starts, so a volume set before the play takes
    // hold and one changed by a fade returns to the stored value. The last argument is a time in
    // milliseconds, as in legacyFade; 1 makes the change next to immediate.
    setLegacyVoiceVolume(sound->voice, float(sound->volume), 1);
}
void legacyPlay(Call& c) { legacyStart(c, false); }
void legacyLoop(Call& c) { legacyStart(c, true); }
void legacyStop(Call& c) {
    if (legacyOff()) return;
    // Goes through legacySound, so stopping an unknown sound raises the family's error, and a
    // sound without a voice gets one before the stop.
    if (LegacySound* sound = legacySound(c, 0)) stopLegacySound(sound->fileName.c_str(), sound->voice);
}
void legacyStopAll(Call&) {
    if (!legacyOff()) stopAllLegacySounds();
}
void legacyIsPlaying(Call& c) {
    if (legacyOff()) return;
    // Looks the sound up in the table directly, not through legacySound, so an unknown id answers
    // 0 and raises no error. Play, stop and volume calls on the same id do raise one.
    LegacySound* sound = getLegacySound(i32(c, 0));
    if (!sound) {
        answer(c, 0);
        return;
    }
    answerTruth(c, isLegacySoundPlaying(sound->fileName.c_str(), sound->voiceHandle()));
}
void legacyVolume(Call& c) {
    if (legacyOff()) return;
    LegacySound* sound = legacySound(c, 0);
    if (!sound) return;
    // Stored on the sound first, so that legacyStart applies it again on later plays; the voice
    // itself then gets it through the same 1 ms change.
    sound->volume = real(c, 1);
    setLegacyVoiceVolume(sound->voice, float(sound->volume), 1);
}
void legacyFade(Call& c) {
    if (legacyOff()) return;
    LegacySound* sound = legacySound(c, 0);
    if (!sound) return;
    // Only the voice is given the new volume; sound->volume keeps its value. With a stored volume
    // of 0.8, a fade to 0 over 500 ms leaves that 0.8 in place, and the next play sets the voice
    // back to it.
    setLegacyVoiceVolume(sound->voice, f(c, 1), i32(c, 2));
}
void legacyPan(Call& c) {
    // The lookup runs although the pan itself is dropped: an unknown sound still raises the error,
    // and a known one still gets its voice.
    if (legacyOff() || !legacySound(c, 0)) return;
    (void)real(c, 1);
}
void legacyNumberSetting(Call& c) {
    // Reads its number and drops it; with the gate closed not even the read happens.
    if (!legacyOff()) (void)real(c, 0);
}
void legacyMasterVolume(Call& c) {
    if (!legacyOff()) setLegacyMasterVolume(single(c, 0));
}
void legacyTextSetting(Call& c) {
    if (!legacyOff()) (void)getArgString(c.args, 0);
}
void legacyEffects(Call& c) {
    // The effect switches are read and dropped, but the sound is checked as it is for the pan.
    if (legacyOff() || !legacySound(c, 0)) return;
    (void)i32(c, 1);
}
// A sound and count numbers read; nothing more happens.
template <int32_t Count, bool GateB = false>
void legacySetting(Call& c) {
    // The template argument picks the gate. By default the older layer's gate applies;
    // legacySetting<3, true>, as used for audio_legacy_setting9, goes on while the newer engine is
    // in use and stops only when audio is off.
    if (GateB ? audioOff() : legacyOff()) return;
    if (!legacySound(c, 0)) return;
    // Argument 0 is the sound, so the numbers start at 1 and Count must be one less than the row's
    // argument count: an 8-argument row uses legacySetting<7> and reads arguments 1 to 7. A larger
    // Count would read past what the row declares.
    for (int32_t k = 1; k <= Count; ++k) (void)real(c, k);
}

// ---- CD audio and multimedia commands (no gate) ----
void cdInit(Call&) { cdOpen(); }
void cdPresent(Call& c) { answerTruth(c, cdMediaPresent()); }
void cdTracks(Call& c) { answer(c, cdTrackCount()); }
void cdPlaying(Call& c) { answerTruth(c, cdIsPlaying()); }
void cdPaused(Call& c) { answerTruth(c, cdIsPaused()); }
void cdTrack(Call& c) { answer(c, cdCurrentTrack()); }
void cdTotalLength(Call& c) { answer(c, cdLength()); }
void cdTrackLen(Call& c) { answer(c, cdTrackLength(i32(c, 0))); }
void cdPos(Call& c) { answer(c, cdPosition()); }
void cdTrackPos(Call& c) { answer(c, cdTrackPosition()); }
void cdPlay(Call& c) { cdPlayTracks(i32(c, 0), i32(c, 1)); }
void cdStopPlaying(Call&) { cdStop(); }
void cdPausePlaying(Call&) { cdPause(); }
void cdResumePlaying(Call&) { cdResume(); }
void cdSetPos(Call& c) { cdSetPosition(i32(c, 0)); }
void cdSetTrackPos(Call& c) { cdSetTrackPosition(i32(c, 0)); }
void cdOpenTheDoor(Call&) { cdOpenDoor(); }
void cdCloseTheDoor(Call&) { cdCloseDoor(); }
// The text reaches only the command interpreter's fixed verbs; a failed
// command leaves the reply empty.
void multimediaCommand(Call& c) {
    const char* text = getArgString(c.args, 0);
    std::string reply;
    // Skipped for a null text, which leaves the reply empty, so the script gets an empty string.
    if (text) platform::sendMultimediaCommand(text, reply);
    // A reply of 300 bytes is shortened to its first 255, while one of 255 or fewer passes whole.
    // The limit counts bytes, not characters.
    if (reply.size() > kCommandReplyLength) reply.resize(kCommandReplyLength);
    // Passed as a C string, so the answer also ends at the first zero byte of the reply.
    answerText(c, reply.c_str());
}

// ---- engine: listener, emitters and playback (gate B) ----
void listenerPosition(Call& c) {
    // The calls without a listener argument act on listener 0. audio_listener_set_position takes
    // the listener first, which moves its coordinates up by one argument.
    if (!audioOff()) setListenerPosition(0, f(c, 0), f(c, 1), f(c, 2));
}
void listenerVelocity(Call& c) {
    if (!audioOff()) setListenerVelocity(0, f(c, 0), f(c, 1), f(c, 2));
}
void listenerOrientation(Call& c) {
    // The first three numbers are the direction the listener faces, the last three its up
    // direction, matching the row's at and up names.
    if (!audioOff()) setListenerOrientation(0, f(c, 0), f(c, 1), f(c, 2), f(c, 3), f(c, 4), f(c, 5));
}
void emitterSetPosition(Call& c) {
    if (!audioOff()) setEmitterPosition(i32(c, 0), f(c, 1), f(c, 2), f(c, 3));
}
void emitterSetVelocity(Call& c) {
    if (!audioOff()) setEmitterVelocity(i32(c, 0), f(c, 1), f(c, 2), f(c, 3));
}
void engineEnabled(Call& c) {
    // The gate comes first, so with audio off this leaves the prepared result and does not ask the
    // engine.
    if (!audioOff()) answer(c, isAudioEngineEnabled());
}
void emitterCreate(Call& c) {
    // The answer identifies the emitter in later emitter calls, until audio_emitter_free gives it
    // back.
    if (!audioOff()) answer(c, createAudioEmitter());
}
void emitterFree(Call& c) {
    if (!audioOff()) freeEmitter(i32(c, 0));
}
void playSoundRow(Call& c) {
    // Script order is sound, priority, loop. The loop switch goes on as the integer given, not
    // reduced to 1 or 0.
    if (!audioOff()) answer(c, playSound(i32(c, 0), f(c, 1), i32(c, 2)));
}
void playSoundOnRow(Call& c) {
    // Here loop comes before priority, the reverse of audio_play_sound. Both are plain numbers, so
    // mixing them up would still compile.
    if (!audioOff()) answer(c, playSoundOnEmitter(i32(c, 0), i32(c, 1), i32(c, 2), f(c, 3)));
}
void playSoundAtRow(Call& c) {
    if (audioOff()) return;
    // Arguments 1 to 3 are the position, 4 to 6 the reference distance, maximum distance and
    // falloff factor, 7 the loop switch and 8 the priority. After the sound, loop is the one
    // integer among floats.
    answer(c, playSoundAt(i32(c, 0), f(c, 1), f(c, 2), f(c, 3), f(c, 4), f(c, 5), f(c, 6), i32(c, 7), f(c, 8)));
}
void falloffModel(Call& c) {
    if (!audioOff()) setDistanceModel(i32(c, 0));
}
void stopSoundRow(Call& c) {
    if (!audioOff()) stopSound(i32(c, 0));
}
void pauseSoundRow(Call& c) {
    if (!audioOff()) pauseSound(i32(c, 0));
}
void resumeSoundRow(Call& c) {
    if (!audioOff()) resumeSound(i32(c, 0));
}
void pauseAll(Call&) {
    if (!audioOff()) pauseAllVoices();
}
void resumeAll(Call&) {
    if (!audioOff()) resumeAllVoices();
}
void isPlaying(Call& c) {
    if (!audioOff()) answerTruth(c, isSoundPlaying(i32(c, 0)));
}
void isPaused(Call& c) {
    if (!audioOff()) answerTruth(c, isSoundPaused(i32(c, 0)));
}
void exists(Call& c) {
    if (!audioOff()) answerTruth(c, soundOrVoiceExists(i32(c, 0)));
}
void masterGainRow(Call& c) {
    // Sets the gain of listener 0; audio_set_master_gain does the same for the listener it is
    // given.
    if (!audioOff()) setMasterGain(0, f(c, 0));
}
void emitterExistsRow(Call& c) {
    if (!audioOff()) answerTruth(c, emitterExists(i32(c, 0)));
}
void soundIsStream(Call& c) {
    // The result is passed on as a number, not reduced to 1 or 0 by answerTruth, so the script
    // sees whatever soundIsFileStream returns.
    if (!audioOff()) answer(c, soundIsFileStream(i32(c, 0)));
}
void emitterSetGain(Call& c) {
    if (!audioOff()) setEmitterGain(i32(c, 0), f(c, 1));
}
void emitterSetPitch(Call& c) {
    if (!audioOff()) setEmitterPitch(i32(c, 0), f(c, 1));
}
void emitterSetFalloff(Call& c) {
    if (!audioOff()) setEmitterFalloff(i32(c, 0), f(c, 1), f(c, 2), f(c, 3));
}
void channelNum(Call& c) {
    if (!audioOff()) setAudioChannelCount(i32(c, 0));
}
// Services of other platforms: a fixed notice, nothing more.
void notice(const char* what) { debugOutputStream.print("%s is not available on this platform\n", what); }
// The row declares two arguments, but neither is read; only the fixed line is printed.
void notice1(Call&) {
    if (!audioOff()) notice("audio_platform_notice1");
}
void notice2(Call&) {
    if (!audioOff()) notice("audio_platform_notice2");
}
void notice3(Call&) {
    if (!audioOff()) notice("audio_platform_notice3");
}
void notice4(Call&) {
    if (!audioOff()) notice("audio_platform_notice4");
}
void notice5(Call& c) {
    if (audioOff()) return;
    // The one notice with an answer: after the line is printed the script gets 0, so a caller that
    // tests the result has a defined value.
    notice("audio_platform_notice5");
    answer(c, 0);
}
void notice6(Call&) {
    if (!audioOff()) notice("audio_platform_notice6");
}

// ---- engine: gains, positions, listener data and names (gate B) ----
void soundGainRow(Call& c) {
    // The gain comes with a time in milliseconds, so the change can be gradual; soundPitchRow has
    // no such time.
    if (!audioOff()) fadeSoundGain(i32(c, 0), single(c, 1), i32(c, 2));
}
void soundPitchRow(Call& c) {
    if (!audioOff()) setSoundPitch(i32(c, 0), single(c, 1));
}
void stopAll(Call&) {
    if (!audioOff()) stopAllSounds(false);
}
void soundLengthRow(Call& c) {
    if (!audioOff()) answer(c, soundLength(i32(c, 0)));
}
void emitterGetGain(Call& c) {
    if (!audioOff()) answer(c, emitterGain(i32(c, 0)));
}
void emitterGetPitch(Call& c) {
    if (!audioOff()) answer(c, emitterPitch(i32(c, 0)));
}
void emitterGetX(Call& c) {
    // Fetches the whole position and answers one coordinate. A script that wants x, y and z makes
    // three calls, each with its own lookup, so a move between them shows up in the later ones.
    if (!audioOff()) answer(c, emitterPosition(i32(c, 0)).x);
}
void emitterGetY(Call& c) {
    if (!audioOff()) answer(c, emitterPosition(i32(c, 0)).y);
}
void emitterGetZ(Call& c) {
    if (!audioOff()) answer(c, emitterPosition(i32(c, 0)).z);
}
void emitterGetVx(Call& c) {
    if (!audioOff()) answer(c, emitterVelocity(i32(c, 0)).x);
}
void emitterGetVy(Call& c) {
    if (!audioOff()) answer(c, emitterVelocity(i32(c, 0)).y);
}
void emitterGetVz(Call& c) {
    if (!audioOff()) answer(c, emitterVelocity(i32(c, 0)).z);
}
void listenerSetPosition(Call& c) {
    // Argument 0 is the listener, so the coordinates are arguments 1 to 3, where listenerPosition
    // has them at 0 to 2. Copying one body to the other without shifting the numbers would send
    // the listener index as x.
    if (!audioOff()) setListenerPosition(i32(c, 0), f(c, 1), f(c, 2), f(c, 3));
}
void listenerSetVelocity(Call& c) {
    if (!audioOff()) setListenerVelocity(i32(c, 0), f(c, 1), f(c, 2), f(c, 3));
}
void listenerSetOrientation(Call& c) {
    // The listener comes first, so both directions sit one argument later than in
    // listenerOrientation.
    if (!audioOff()) setListenerOrientation(i32(c, 0), f(c, 1), f(c, 2), f(c, 3), f(c, 4), f(c, 5), f(c, 6));
}
void listenerGetData(Call& c) {
    if (!audioOff()) answer(c, listenerState(i32(c, 0)));
}
void setMasterGainRow(Call& c) {
    if (!audioOff()) setMasterGain(i32(c, 0), f(c, 1));
}
void getMasterGain(Call& c) {
    if (!audioOff()) answer(c, masterGain(i32(c, 0)));
}
void soundGetGain(Call& c) {
    if (!audioOff()) answer(c, soundGain(i32(c, 0)));
}
void soundGetPitch(Call& c) {
    if (!audioOff()) answer(c, soundPitch(i32(c, 0)));
}
void getName(Call& c) {
    // A null name from soundName reaches the script as an empty text.
    if (!audioOff()) answerText(c, soundName(i32(c, 0)));
}
void setTrackPosition(Call& c) {
    // The position is in seconds, as the row names it, unlike the millisecond times of the gain
    // calls.
    if (!audioOff()) setVoicePosition(i32(c, 0), single(c, 1));
}
void getTrackPosition(Call& c) {
    if (!audioOff()) answer(c, voicePosition(i32(c, 0)));
}

// ---- engine: groups, buffer sounds, queues, capture, masks, mix groups, streams ----
void groupLoad(Call& c) {
    // Answers only whether this call succeeded; the group's state is asked separately through
    // audio_group_is_loaded and audio_group_load_progress.
    if (!audioOff()) answerTruth(c, loadAudioGroupFile(i32(c, 0)));
}
void groupUnload(Call& c) {
    if (!audioOff()) answerTruth(c, unloadAudioGroup(i32(c, 0)));
}
void groupIsLoaded(Call& c) {
    if (!audioOff()) answerTruth(c, isAudioGroupLoaded(i32(c, 0)));
}
void groupProgress(Call& c) {
    if (!audioOff()) answer(c, audioGroupProgress(i32(c, 0)));
}
void groupName(Call& c) {
    if (!audioOff()) answerText(c, audioGroupName(i32(c, 0)));
}
void groupStopAll(Call& c) {
    if (!audioOff()) stopAudioGroupSounds(i32(c, 0));
}
void groupSetGain(Call& c) {
    if (!audioOff()) fadeAudioGroupGain(i32(c, 0), single(c, 1), i32(c, 2));
}
void createBufferSoundRow(Call& c) {
    // Six integers in the row's order. Offset and length come before the channel kind, while
    // createPlayQueueRow, which has neither, takes the channel kind third.
    if (!audioOff()) answer(c, createBufferSound(i32(c, 0), i32(c, 1), i32(c, 2), i32(c, 3), i32(c, 4), i32(c, 5)));
}
void freeBufferSoundRow(Call& c) {
    if (!audioOff()) answer(c, freeBufferSound(i32(c, 0)));
}
void createPlayQueueRow(Call& c) {
    if (!audioOff()) answer(c, createPlayQueue(i32(c, 0), i32(c, 1), i32(c, 2)));
}
void freePlayQueueRow(Call& c) {
    if (!audioOff()) answer(c, freePlayQueue(i32(c, 0)));
}
void queueSound(Call& c) {
    // Offset and length pick the part of the buffer to queue, so one buffer can be queued in
    // pieces: offset 0 with length 1024, then offset 1024 with length 1024.
    if (!audioOff()) answer(c, queuePlayQueueBuffer(i32(c, 0), i32(c, 1), i32(c, 2), i32(c, 3)));
}
void startRecording(Call& c) {
    if (!audioOff()) answer(c, openRecorder(i32(c, 0)));
}
// Has no gate, unlike startRecording: closeRecorder is called and the answer set with audio off as
// well.
void stopRecording(Call& c) { answer(c, closeRecorder(i32(c, 0))); }
void recorderCount(Call& c) {
    if (!audioOff()) answer(c, countCaptureDevices());
}
void recorderInfo(Call& c) {
    if (!audioOff()) answer(c, captureDeviceInfo(i32(c, 0)));
}
void soundGetListenerMask(Call& c) {
    // The value is a signed word, so it goes out through answerUnsigned. With only the top bit set
    // it would otherwise come back as -2147483648 instead of 2147483648.
    if (!audioOff()) answerUnsigned(c, voiceUserValue(i32(c, 0)));
}
void soundSetListenerMask(Call& c) {
    // Read through mask, not i32, so that a value obtained from audio_sound_get_listener_mask can
    // be handed back unchanged, up to 4294967295.
    if (!audioOff()) setVoiceUserValue(i32(c, 0), mask(c, 1));
}
void emitterGetListenerMask(Call& c) {
    if (!audioOff()) answerUnsigned(c, emitterListenerMask(i32(c, 0)));
}
void emitterSetListenerMask(Call& c) {
    if (!audioOff()) setEmitterListenerMask(i32(c, 0), mask(c, 1));
}
void getListenerMask(Call& c) {
    if (!audioOff()) answerUnsigned(c, getDefaultListenerMask());
}
void setListenerMask(Call& c) {
    if (!audioOff()) setDefaultListenerMask(mask(c, 0));
}
void getListenerInfo(Call& c) {
    if (!audioOff()) answer(c, listenerInfo(i32(c, 0)));
}
void getListenerCount(Call& c) {
    if (!audioOff()) answer(c, listenerCount());
}
void createMixGroupRow(Call& c) {
    // A number above 0 asks for looping; 0 and negative numbers do not.
    if (!audioOff()) answer(c, createMixGroup(i32(c, 0) > 0));
}
void destroyMixGroupRow(Call& c) {
    if (!audioOff()) destroyMixGroup(i32(c, 0));
}
void playInMixGroup(Call& c) {
    // The row declares four arguments, but only the first two are read; arguments 2 and 3 have no
    // effect.
    if (!audioOff()) answer(c, addSourcelessStream(i32(c, 0), i32(c, 1)));
}
void startMixGroup(Call& c) {
    if (!audioOff()) playMixGroup(i32(c, 0));
}
void pauseMixGroupRow(Call& c) {
    if (!audioOff()) pauseMixGroup(i32(c, 0));
}
void resumeMixGroupRow(Call& c) {
    if (!audioOff()) resumeMixGroup(i32(c, 0));
}
void stopMixGroupRow(Call& c) {
    if (!audioOff()) stopMixGroup(i32(c, 0));
}
void mixGroupGetPosition(Call& c) {
    if (!audioOff()) answer(c, mixGroupPosition(i32(c, 0)));
}
void debugStreams(Call& c) {
    // Passed on as an integer because it names a group, unlike the on or off flag of debugSources.
    if (!audioOff()) showStreamOverlay(i32(c, 0));
}
void mixGroupIsPlaying(Call& c) {
    if (!audioOff()) answerTruth(c, isMixGroupPlaying(i32(c, 0)));
}
void createStream(Call& c) {
    if (audioOff()) return;
    const char* path = getArgString(c.args, 0);
    // A null path answers -1 without trying to make a stream.
    answer(c, path ? createStreamFromFile(path) : -1);
}
void destroyStream(Call& c) {
    if (!audioOff()) answer(c, freeStream(i32(c, 0)));
}
void debugSources(Call& c) {
    // A flag above 0 turns the overlay on; 0 or less turns it off.
    if (!audioOff()) showSourceOverlay(i32(c, 0) > 0);
}

// The order fixes the function ids.
const BuiltinTableRow kAudioRows[] = {
    builtinRow<1, legacyPlay, "sound">("audio_legacy_play", 0),
    builtinRow<1, legacyLoop, "sound">("audio_legacy_loop", 0),
    builtinRow<1, legacyStop, "sound">("audio_legacy_stop", 0),
    builtinRow<0, legacyStopAll>("audio_legacy_stop_all", 0),
    builtinRow<1, legacyIsPlaying, "sound">("audio_legacy_is_playing", 0),
    builtinRow<2, legacyVolume, "sound, volume">("audio_legacy_volume", 0),
    builtinRow<3, legacyFade, "sound, volume, time in milliseconds">("audio_legacy_fade", 0),
    builtinRow<2, legacyPan, "sound, pan">("audio_legacy_pan", 0),
    builtinRow<1, legacyNumberSetting>("audio_legacy_number_setting", 0),
    builtinRow<1, legacyMasterVolume, "volume">("audio_legacy_master_volume", 0),
    builtinRow<1, legacyTextSetting>("audio_legacy_text_setting", 0),
    builtinRow<2, legacyEffects, "sound, effect switches">("audio_legacy_effects", 1),
    builtinRow<8, legacySetting<7>>("audio_legacy_setting1", 1),
    builtinRow<7, legacySetting<6>>("audio_legacy_setting2", 1),
    builtinRow<6, legacySetting<5>>("audio_legacy_setting3", 1),
    builtinRow<8, legacySetting<7>>("audio_legacy_setting4", 1),
    builtinRow<3, legacySetting<2>>("audio_legacy_setting5", 1),
    builtinRow<4, legacySetting<3>>("audio_legacy_setting6", 1),
    builtinRow<5, legacySetting<4>>("audio_legacy_setting7", 1),
    builtinRow<4, legacySetting<3>>("audio_legacy_setting8", 1),
    builtinRow<4, legacySetting<3, true>>("audio_legacy_setting9", 1),
    builtinRow<3, legacySetting<2, true>>("audio_legacy_setting10", 1),
    builtinRow<7, legacySetting<6, true>>("audio_legacy_setting11", 1),

    builtinRow<0, cdInit>("audio_cd_init", 1),
    builtinRow<0, cdPresent>("audio_cd_present", 1),
    builtinRow<0, cdTracks>("audio_cd_track_count", 1),
    builtinRow<0, cdPlaying>("audio_cd_is_playing", 1),
    builtinRow<0, cdPaused>("audio_cd_is_paused", 1),
    builtinRow<0, cdTrack>("audio_cd_current_track", 1),
    builtinRow<0, cdTotalLength>("audio_cd_length", 1),
    builtinRow<1, cdTrackLen, "track">("audio_cd_track_length", 1),
    builtinRow<0, cdPos>("audio_cd_position", 1),
    builtinRow<0, cdTrackPos>("audio_cd_track_position", 1),
    builtinRow<2, cdPlay, "first, last">("audio_cd_play", 1),
    builtinRow<0, cdStopPlaying>("audio_cd_stop", 1),
    builtinRow<0, cdPausePlaying>("audio_cd_pause", 1),
    builtinRow<0, cdResumePlaying>("audio_cd_resume", 1),
    builtinRow<1, cdSetPos, "ms">("audio_cd_set_position", 1),
    builtinRow<1, cdSetTrackPos, "ms">("audio_cd_set_track_position", 1),
    builtinRow<0, cdOpenTheDoor>("audio_cd_open_door", 1),
    builtinRow<0, cdCloseTheDoor>("audio_cd_close_door", 1),
    builtinRow<1, multimediaCommand, "command">("audio_multimedia_command", 1),

    builtinRow<3, listenerPosition, "x, y, z">("audio_listener_position", 1),
    builtinRow<3, listenerVelocity, "x, y, z">("audio_listener_velocity", 1),
    builtinRow<6, listenerOrientation, "at x, at y, at z, up x, up y, up z">("audio_listener_orientation", 1),
    builtinRow<4, emitterSetPosition, "emitter, x, y, z">("audio_emitter_position", 1),
    builtinRow<4, emitterSetVelocity, "emitter, x, y, z">("audio_emitter_velocity", 1),
    builtinRow<0, engineEnabled>("audio_engine_enabled", 1),
    builtinRow<0, emitterCreate>("audio_emitter_create", 1),
    builtinRow<1, emitterFree, "emitter">("audio_emitter_free", 1),
    builtinRow<3, playSoundRow, "sound, priority, loop">("audio_play_sound", 1),
    builtinRow<4, playSoundOnRow, "emitter, sound, loop, priority">("audio_play_sound_on", 1),
    builtinRow<9, playSoundAtRow, "sound, x, y, z, reference distance, maximum distance, falloff factor, loop, priority">("audio_play_sound_at", 1),
    builtinRow<1, falloffModel, "model">("audio_falloff_model", 1),
    builtinRow<1, stopSoundRow, "id">("audio_stop_sound", 1),
    builtinRow<1, pauseSoundRow, "id">("audio_pause_sound", 1),
    builtinRow<1, resumeSoundRow, "id">("audio_resume_sound", 1),
    builtinRow<0, pauseAll>("audio_pause_all", 1),
    builtinRow<0, resumeAll>("audio_resume_all", 1),
    builtinRow<1, isPlaying, "id">("audio_is_playing", 1),
    builtinRow<1, isPaused, "id">("audio_is_paused", 1),
    builtinRow<1, exists, "id">("audio_exists", 1),
    builtinRow<1, masterGainRow, "gain">("audio_master_gain", 1),
    builtinRow<1, emitterExistsRow, "emitter">("audio_emitter_exists", 1),
    builtinRow<1, soundIsStream, "id">("audio_sound_is_stream", 1),
    builtinRow<2, emitterSetGain, "emitter, gain">("audio_emitter_gain", 1),
    builtinRow<2, emitterSetPitch, "emitter, pitch">("audio_emitter_pitch", 1),
    builtinRow<4, emitterSetFalloff, "emitter, reference distance, maximum distance, falloff factor">("audio_emitter_falloff", 1),
    builtinRow<1, channelNum, "n">("audio_channel_num", 1),
    builtinRow<2, notice1>("audio_platform_notice1", 0),
    builtinRow<0, notice2>("audio_platform_notice2", 1),
    builtinRow<0, notice3>("audio_platform_notice3", 1),
    builtinRow<0, notice4>("audio_platform_notice4", 1),
    builtinRow<0, notice5>("audio_platform_notice5", 1),
    builtinRow<2, notice6>("audio_platform_notice6", 1),

    builtinRow<3, soundGainRow, "id, gain, milliseconds">("audio_sound_gain", 1),
    builtinRow<2, soundPitchRow, "id, pitch">("audio_sound_pitch", 1),
    builtinRow<0, stopAll>("audio_stop_all", 1),
    builtinRow<1, soundLengthRow, "id">("audio_sound_length", 1),
    builtinRow<1, emitterGetGain, "emitter">("audio_emitter_get_gain", 1),
    builtinRow<1, emitterGetPitch, "emitter">("audio_emitter_get_pitch", 1),
    builtinRow<1, emitterGetX, "emitter">("audio_emitter_get_x", 1),
    builtinRow<1, emitterGetY, "emitter">("audio_emitter_get_y", 1),
    builtinRow<1, emitterGetZ, "emitter">("audio_emitter_get_z", 1),
    builtinRow<1, emitterGetVx, "emitter">("audio_emitter_get_vx", 1),
    builtinRow<1, emitterGetVy, "emitter">("audio_emitter_get_vy", 1),
    builtinRow<1, emitterGetVz, "emitter">("audio_emitter_get_vz", 1),
    builtinRow<4, listenerSetPosition, "listener, x, y, z">("audio_listener_set_position", 1),
    builtinRow<4, listenerSetVelocity, "listener, x, y, z">("audio_listener_set_velocity", 1),
    builtinRow<7, listenerSetOrientation, "listener, at x, at y, at z, up x, up y, up z">("audio_listener_set_orientation", 1),
    builtinRow<1, listenerGetData, "listener">("audio_listener_get_data", 1),
    builtinRow<2, setMasterGainRow, "listener, gain">("audio_set_master_gain", 1),
    builtinRow<1, getMasterGain, "listener">("audio_get_master_gain", 1),
    builtinRow<1, soundGetGain, "id">("audio_sound_get_gain", 1),
    builtinRow<1, soundGetPitch, "id">("audio_sound_get_pitch", 1),
    builtinRow<1, getName, "id">("audio_get_name", 1),
    builtinRow<2, setTrackPosition, "id, seconds">("audio_sound_set_track_position", 1),
    builtinRow<1, getTrackPosition, "id">("audio_sound_get_track_position", 1),

    builtinRow<1, groupLoad, "group">("audio_group_load", 0),
    builtinRow<1, groupUnload, "group">("audio_group_unload", 0),
    builtinRow<1, groupIsLoaded, "group">("audio_group_is_loaded", 0),
    builtinRow<1, groupProgress, "group">("audio_group_load_progress", 0),
    builtinRow<1, groupName, "group">("audio_group_name", 0),
    builtinRow<1, groupStopAll, "group">("audio_group_stop_all", 0),
    builtinRow<3, groupSetGain, "group, gain, milliseconds">("audio_group_set_gain", 0),
    builtinRow<6, createBufferSoundRow, "buffer, data type, sample rate, offset, length, channel kind">("audio_create_buffer_sound", 0),
    builtinRow<1, freeBufferSoundRow, "id">("audio_free_buffer_sound", 0),
    builtinRow<3, createPlayQueueRow, "data type, sample rate, channel kind">("audio_create_play_queue", 0),
    builtinRow<1, freePlayQueueRow, "queue">("audio_free_play_queue", 0),
    builtinRow<4, queueSound, "queue, buffer, offset, length">("audio_queue_sound", 0),
    builtinRow<1, startRecording, "device">("audio_start_recording", 0),
    builtinRow<1, stopRecording, "recorder">("audio_stop_recording", 0),
    builtinRow<0, recorderCount>("audio_get_recorder_count", 0),
    builtinRow<1, recorderInfo, "device">("audio_get_recorder_info", 0),
    builtinRow<1, soundGetListenerMask, "voice">("audio_sound_get_listener_mask", 1),
    builtinRow<2, soundSetListenerMask, "voice, mask">("audio_sound_set_listener_mask", 1),
    builtinRow<1, emitterGetListenerMask, "emitter">("audio_emitter_get_listener_mask", 1),
    builtinRow<2, emitterSetListenerMask, "emitter, mask">("audio_emitter_set_listener_mask", 1),
    builtinRow<0, getListenerMask>("audio_get_listener_mask", 1),
    builtinRow<1, setListenerMask, "mask">("audio_set_listener_mask", 1),
    builtinRow<1, getListenerInfo, "index">("audio_get_listener_info", 1),
    builtinRow<0, getListenerCount>("audio_get_listener_count", 1),
    builtinRow<1, createMixGroupRow, "loop">("audio_create_mix_group", 0),
    builtinRow<1, destroyMixGroupRow, "group">("audio_destroy_mix_group", 0),
    builtinRow<4, playInMixGroup>("audio_play_in_mix_group", 0),
    builtinRow<1, startMixGroup, "group">("audio_start_mix_group", 0),
    builtinRow<1, pauseMixGroupRow, "group">("audio_pause_mix_group", 0),
    builtinRow<1, resumeMixGroupRow, "group">("audio_resume_mix_group", 0),
    builtinRow<1, stopMixGroupRow, "group">("audio_stop_mix_group", 0),
    builtinRow<1, mixGroupGetPosition, "group">("audio_mix_group_get_position", 0),
    builtinRow<1, debugStreams, "group">("audio_debug_streams", 0),
    builtinRow<1, mixGroupIsPlaying, "group">("audio_mix_group_is_playing", 0),
    builtinRow<1, createStream, "path">("audio_create_stream", 0),
    builtinRow<1, destroyStream, "id">("audio_destroy_stream", 0),
    builtinRow<1, debugSources, "flag">("audio_debug_sources", 0),
};
// Stops the build when a row is added or dropped, so the number here and in the header must change
// with the table. It cannot catch two swapped rows, which would compile and exchange their
// function ids.
static_assert(sizeof kAudioRows / sizeof kAudioRows[0] == 135);

}  // namespace

void registerAudioBuiltins() { registerBuiltinTable(kAudioRows); }
