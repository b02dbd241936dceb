/*
 * Drives an audio CD by sending command texts and reading text replies. Every command goes through
 * sendMciCommand, which overwrites the one shared reply, so an answer must be read before anything
 * else is sent, including by openDevice, cdMediaPresent and the time format helpers. A query
 * therefore opens the device, sets the time format if it matters, checks for a disc, asks, and
 * reads the reply last. The format is kept by the device between commands and decides how
 * positions are written and understood.
 */
#include "audio/cd_player.h"

#include <cstdio>
#include <cstdlib>

#include "platform/multimedia_commands.h"

namespace {

// Replies are cut to what a 20-byte buffer holds.
constexpr size_t kReplyLength = 19;
std::string reply;

void openDevice() { sendMciCommand("open cdaudio"); }
void timeFormatTracks() { sendMciCommand("set cdaudio time format tmsf"); }
void timeFormatMilliseconds() { sendMciCommand("set cdaudio time format milliseconds"); }

// strtol gives 0 for text that does not start with a number, so a failed query reads as 0.
int32_t replyNumber() { return int32_t(std::strtol(reply.c_str(), nullptr, 10)); }

// The integer of count characters of the reply from index at (0 when short).
int32_t replyDigits(size_t at, size_t count) {
    if (reply.size() < at + count) return 0;
    return int32_t(std::strtol(reply.substr(at, count).c_str(), nullptr, 10));
}

// Returned by value, because the next command replaces the shared reply.
std::string modeReply() {
    sendMciCommand("status cdaudio mode");
    return reply;
}

}  // namespace

int32_t sendMciCommand(const std::string& command) {
    std::string text;
    int32_t code = platform::sendMultimediaCommand(command, text);
    reply = text.substr(0, kReplyLength);
    return code;
}

const std::string& cdReply() { return reply; }

bool cdOpen() {
    // Closes a session that an earlier command may have left open. The result is ignored, as there
    // may be none.
    sendMciCommand("close cdaudio");
    return sendMciCommand("open cdaudio") == 0;
}

bool cdMediaPresent() {
    openDevice();
    sendMciCommand("status cdaudio media present");
    return reply == "true";
}

int32_t cdTrackCount() {
    openDevice();
    if (!cdMediaPresent()) return 0;
    sendMciCommand("status cdaudio number of tracks");
    return replyNumber();
}

bool cdIsPlaying() {
    openDevice();
    if (!cdMediaPresent()) return false;
    return modeReply() == "playing";
}

bool cdIsPaused() {
    openDevice();
    if (!cdMediaPresent()) return false;
    const std::string mode = modeReply();
    // A drive that answers "not ready" counts as paused too.
    return mode == "paused" || mode == "not ready";
}

int32_t cdCurrentTrack() {
    openDevice();
    timeFormatTracks();
    if (!cdMediaPresent()) return 0;
    sendMciCommand("status cdaudio position");
    // In tmsf format a position reads like 03:02:15:10 (track, minute, second, frame), so the
    // first two characters give track 3.
    return replyDigits(0, 2);
}

int32_t cdLength() {
    openDevice();
    timeFormatMilliseconds();
    if (!cdMediaPresent()) return 0;
    sendMciCommand("status cdaudio length");
    // Read before the format is switched back, since that command replaces the reply.
    const int32_t length = replyNumber();
    timeFormatTracks();
    return length;
}

int32_t cdTrackLength(int32_t track) {
    // cdTrackCount answers 0 without a disc, so every track number is refused then.
    if (track <= 0 || track > cdTrackCount()) return 0;
    openDevice();
    timeFormatMilliseconds();
    if (!cdMediaPresent()) return 0;
    sendMciCommand("status cdaudio length track " + std::to_string(track));
    const int32_t length = replyNumber();
    timeFormatTracks();
    return length;
}

int32_t cdPosition() {
    openDevice();
    timeFormatMilliseconds();
    if (!cdMediaPresent()) return 0;
    sendMciCommand("status cdaudio position");
    const int32_t position = replyNumber();
    timeFormatTracks();
    return position;
}

int32_t cdTrackPosition() {
    openDevice();
    timeFormatTracks();
    if (!cdMediaPresent()) return 0;
    sendMciCommand("status cdaudio position");
    // For 03:02:15:10, index 3 gives 2 minutes and index 6 gives 15 seconds: 120000 + 15000 =
    // 135000 milliseconds. The frames are dropped.
    return replyDigits(3, 2) * 60000 + replyDigits(6, 2) * 1000;
}

void cdPlayTracks(int32_t first, int32_t last) {
    openDevice();
    timeFormatTracks();
    if (!cdMediaPresent() || last < first) return;
    if (first <= 0) first = 1;
    const int32_t tracks = cdTrackCount();
    // The end position is the start of the track after the last one wanted: tracks 2 to 4 of 10
    // are sent as "from 2 to 5". When last is the disc's final track or beyond it, no such track
    // exists, so the end is left out and the disc plays through.
    if (last < tracks)
        sendMciCommand("play cdaudio from " + std::to_string(first) + " to " + std::to_string(last + 1));
    else
        sendMciCommand("play cdaudio from " + std::to_string(first));
}

void cdStop() {
    openDevice();
    if (cdMediaPresent()) sendMciCommand("stop cdaudio");
}

void cdPause() {
    openDevice();
    if (cdMediaPresent()) sendMciCommand("pause cdaudio");
}

void cdResume() {
    openDevice();
    if (cdMediaPresent()) sendMciCommand("resume cdaudio");
}

void cdSetPosition(int32_t milliseconds) {
    openDevice();
    timeFormatMilliseconds();
    if (cdMediaPresent()) {
        const std::string at = std::to_string(milliseconds);
        // A playing disc carries on from the new place; otherwise the position is only sought, so
        // that a stopped or paused disc does not start to sound.
        if (cdIsPlaying()) sendMciCommand("play cdaudio from " + at);
        else sendMciCommand("seek cdaudio to " + at);
    }
    timeFormatTracks();
}

void cdSetTrackPosition(int32_t milliseconds) {
    // Track 0 means no disc or no readable position, so there is no track to move within.
    const int32_t track = cdCurrentTrack();
    if (track <= 0) return;
    char position[32];
    // In track 3, 135000 milliseconds become 03:02:15; what is left below a whole second is
    // dropped.
    std::snprintf(position, sizeof position, "%02d:%02d:%02d", int(track), int(milliseconds / 60000),
                  int(milliseconds % 60000 / 1000));
    openDevice();
    timeFormatTracks();
    if (cdMediaPresent()) {
        if (cdIsPlaying()) sendMciCommand(std::string("play cdaudio from ") + position);
        else sendMciCommand(std::string("seek cdaudio to ") + position);
    }
    timeFormatTracks();
}

// There is no disc check here, since an empty drive has to open as well.
void cdOpenDoor() {
    openDevice();
    sendMciCommand("set cdaudio door open");
}

void cdCloseDoor() {
    openDevice();
    sendMciCommand("set cdaudio door closed");
}
