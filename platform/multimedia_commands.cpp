/*
 * Runs text commands such as "open", "play" and "status" against music files and a CD device.
 * sendMultimediaCommand splits the text into words, checks the verb, finds the alias named by the
 * second word and passes the command to the CD or the music branch. Music goes out through
 * musicPlaybackHooks, while the CD is only state kept in memory, with its disc put in by
 * insertScriptedDisc. Both kinds share one alias list, so a name must be opened before other verbs
 * can use it. The state has no lock.
 */
#include "platform/multimedia_commands.h"

#include <algorithm>
#include <charconv>
#include <cstdio>

namespace platform {

// Hooks may be unset: each one is tested before it is called, and a missing one gives an error, a
// default answer or no action.
MusicPlaybackHooks musicPlaybackHooks;

namespace {

// Must stay lower case, because it is compared with lower-cased words.
constexpr const char* kCdDevice = "cdaudio";

// One opened name. A music entry owns its playback handle until "close" or stopMultimediaCommands;
// the CD entry has a null handle.
struct Alias {
    std::string name;
    bool cd = false;
    void* music = nullptr;
};

// The disc and the open device are separate: closing the device leaves the disc and its tracks in
// place.
struct CdDevice {
    bool open = false;
    bool discPresent = false;
    std::vector<int64_t> tracks;  // milliseconds
    bool trackFormat = true;      // tt:mm:ss:ff; else milliseconds
    MusicMode mode = MusicMode::Stopped;
    // Moved only by play, seek, a disc change and the reset; it does not advance while the mode is
    // Playing.
    int64_t position = 0;         // milliseconds from the start of the disc
};

std::vector<Alias> aliases;
CdDevice cd;
// Borrowed from the caller; null means commands are not recorded.
std::vector<std::string>* commandLog = nullptr;

// Changes ASCII letters only, so the bytes of UTF-8 file names stay as they are and the locale
// plays no part.
std::string lower(std::string text) {
    for (char& c : text)
        if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
    return text;
}

// Words split at spaces; a double-quoted word keeps its spaces (no quote inside).
bool splitWords(const std::string& command, std::vector<std::string>& words) {
    // The command open "my song.mid" alias m gives four words: open, my song.mid, alias and m. A
    // quote counts only at the start of a word, and a pair of quotes with nothing between gives an
    // empty word.
    size_t i = 0;
    while (i < command.size()) {
        while (i < command.size() && (command[i] == ' ' || command[i] == '\t')) ++i;
        if (i >= command.size()) break;
        if (command[i] == '"') {
            size_t end = command.find('"', i + 1);
            // A quote that is never closed makes the whole command invalid.
            if (end == std::string::npos) return false;
            words.push_back(command.substr(i + 1, end - i - 1));
            i = end + 1;
            continue;
        }
        size_t start = i;
        while (i < command.size() && command[i] != ' ' && command[i] != '\t') ++i;
        words.push_back(command.substr(start, i - start));
    }
    return true;
}

bool parseNumber(const std::string& text, int64_t& out) {
    if (text.empty()) return false;
    // The number must fill the whole text: "12x", "+5" and values beyond 64 bits fail, while "-5"
    // passes, so callers check the sign. On false, out may already hold the leading digits.
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), out);
    return ec == std::errc() && end == text.data() + text.size();
}

// The result points into the vector, so it is good only until an alias is added or removed.
Alias* findAlias(const std::string& name) {
    const std::string key = lower(name);
    for (Alias& a : aliases)
        if (lower(a.name) == key) return &a;
    return nullptr;
}

// Words joined from index on, lower-cased, for multi-word items.
std::string rest(const std::vector<std::string>& words, size_t from) {
    std::string out;
    for (size_t i = from; i < words.size(); ++i) {
        if (!out.empty()) out += ' ';
        out += lower(words[i]);
    }
    return out;
}

const char* modeText(MusicMode mode) {
    switch (mode) {
    case MusicMode::Playing: return "playing";
    case MusicMode::Paused: return "paused";
    default: return "stopped";
    }
}

// The CD device.

int64_t discLength() {
    int64_t total = 0;
    for (int64_t t : cd.tracks) total += t;
    return total;
}

// Adds up the tracks before this one. With tracks of 60000 and 90000 ms, track 1 starts at 0 and
// track 2 at 60000.
int64_t trackStart(int32_t track) {
    int64_t at = 0;
    for (int32_t i = 1; i < track && size_t(i) <= cd.tracks.size(); ++i) at += cd.tracks[size_t(i - 1)];
    return at;
}

// A position in the current time format: tt[:mm[:ss[:ff]]] (75 frames a
// second) or milliseconds. False for a track outside the disc.
bool parseCdPosition(const std::string& text, int64_t& out) {
    if (!cd.trackFormat) return parseNumber(text, out) && out >= 0 && out <= discLength();
    // Fields left out stay 0, so "2" means the very start of track 2.
    int64_t parts[4] = {0, 0, 0, 0};
    size_t at = 0;
    for (int i = 0; i < 4; ++i) {
        size_t colon = text.find(':', at);
        std::string piece = text.substr(at, colon == std::string::npos ? std::string::npos : colon - at);
        // The upper limit also keeps the track number within the int32_t cast below.
        if (!parseNumber(piece, parts[i]) || parts[i] < 0 || parts[i] > 9999) return false;
        if (colon == std::string::npos) break;
        at = colon + 1;
        // A colon after the fourth field means there is a fifth.
        if (i == 3) return false;
    }
    if (parts[0] < 1 || size_t(parts[0]) > cd.tracks.size()) return false;
    // With a first track of 60000 ms, "2:01:30:15" gives 60000 + 60000 + 30000 + 15 * 1000 / 75 =
    // 150200.
    out = trackStart(int32_t(parts[0])) + parts[1] * 60000 + parts[2] * 1000 + parts[3] * 1000 / 75;
    return true;
}

// The reverse of parseCdPosition: with tracks of 60000 and 200000 ms, 150200 reads "02:01:30:15".
std::string cdPositionText(int64_t ms) {
    char text[48];
    if (!cd.trackFormat) {
        std::snprintf(text, sizeof text, "%lld", (long long)ms);
        return text;
    }
    // A position exactly on a boundary belongs to the track that starts there. The search stops at
    // the last track, so the end of the disc is shown inside that track.
    int32_t track = 1;
    while (size_t(track) < cd.tracks.size() && ms >= trackStart(track + 1)) ++track;
    const int64_t in = ms - trackStart(track);
    std::snprintf(text, sizeof text, "%02d:%02lld:%02lld:%02lld", int(track), (long long)(in / 60000),
                  (long long)(in % 60000 / 1000), (long long)(in % 1000 * 75 / 1000));
    return text;
}

// A length has no track field: in track format 200000 ms reads "03:20:00".
std::string lengthText(int64_t ms) {
    char text[48];
    if (cd.trackFormat)
        std::snprintf(text, sizeof text, "%02lld:%02lld:%02lld", (long long)(ms / 60000), (long long)(ms % 60000 / 1000),
                      (long long)(ms % 1000 * 75 / 1000));
    else
        std::snprintf(text, sizeof text, "%lld", (long long)ms);
    return text;
}

// The order of the checks matters: close, media present, the door and the time format are answered
// without a disc, and everything after the discPresent test needs one. On success the return is 0.
int32_t cdCommand(const std::string& verb, const std::vector<std::string>& words, std::string& reply) {
    const std::string item = rest(words, 2);
    if (verb == "close") {
        if (!item.empty()) return kMultimediaBadArguments;
        cd.open = false;
        cd.mode = MusicMode::Stopped;
        // Removing the entry frees its place under the alias limit and makes later commands fail
        // until the CD is opened again.
        aliases.erase(std::remove_if(aliases.begin(), aliases.end(), [](const Alias& a) { return a.cd; }),
                      aliases.end());
        return 0;
    }
    if (verb == "status" && item == "media present") {
        reply = cd.discPresent ? "true" : "false";
        return 0;
    }
    if (verb == "set" && (item == "door open" || item == "door closed")) {
        // The door stops playback only; discPresent does not change.
        cd.mode = MusicMode::Stopped;
        return 0;
    }
    if (verb == "set" && item.rfind("time format ", 0) == 0) {
        // 12 is the length of "time format ", the prefix just matched.
        const std::string format = item.substr(12);
        if (format == "tmsf") cd.trackFormat = true;
        else if (format == "milliseconds" || format == "ms") cd.trackFormat = false;
        else return kMultimediaBadArguments;
        return 0;
    }
    if (!cd.discPresent) return kMultimediaNoMedia;
    if (verb == "status") {
        if (item == "mode") reply = modeText(cd.mode);
        else if (item == "number of tracks") reply = std::to_string(cd.tracks.size());
        else if (item == "length") reply = lengthText(discLength());
        else if (item == "position") reply = cdPositionText(cd.position);
        else if (item.rfind("length track ", 0) == 0) {
            int64_t track = 0;
            // The rest after the 13 characters of "length track " must be a track number from 1 to
            // the number of tracks.
            if (!parseNumber(item.substr(13), track) || track < 1 || size_t(track) > cd.tracks.size())
                return kMultimediaBadArguments;
            reply = lengthText(cd.tracks[size_t(track - 1)]);
        } else return kMultimediaBadArguments;
        return 0;
    }
    if (verb == "play") {
        // Without "from", play starts at the current position; without "to", it runs to the end of
        // the disc.
        int64_t from = cd.position, to = discLength();
        for (size_t i = 2; i < words.size(); i += 2) {
            const std::string key = lower(words[i]);
            if (i + 1 >= words.size()) return kMultimediaBadArguments;
            // Words come in pairs, and the key selects which bound the next word fills. An unknown
            // key leaves target null, which fails the command.
            int64_t* target = key == "from" ? &from : key == "to" ? &to : nullptr;
            if (!target || !parseCdPosition(words[i + 1], *target)) return kMultimediaBadArguments;
        }
        // Nothing is stored before this point, so a refused play leaves the position and the mode
        // as they were.
        if (to < from) return kMultimediaBadArguments;
        cd.position = from;
        cd.mode = MusicMode::Playing;
        return 0;
    }
    if (verb == "seek") {
        if (words.size() != 4 || lower(words[2]) != "to") return kMultimediaBadArguments;
        int64_t to = 0;
        const std::string where = lower(words[3]);
        if (where == "start") to = 0;
        else if (where == "end") to = discLength();
        else if (!parseCdPosition(words[3], to)) return kMultimediaBadArguments;
        cd.position = to;
        cd.mode = MusicMode::Stopped;
        return 0;
    }
    // The verbs left take no arguments.
    if (!item.empty()) return kMultimediaBadArguments;
    if (verb == "stop") cd.mode = MusicMode::Stopped;
    else if (verb == "pause") {
        // Pausing a stopped disc changes nothing yet still returns 0, as does resuming one that is
        // not paused.
        if (cd.mode == MusicMode::Playing) cd.mode = MusicMode::Paused;
    } else if (verb == "resume") {
        if (cd.mode == MusicMode::Paused) cd.mode = MusicMode::Playing;
    } else return kMultimediaBadArguments;
    return 0;
}

// Music aliases.

int32_t openCommand(const std::vector<std::string>& words) {
    if (words.size() < 2) return kMultimediaBadArguments;
    std::string alias;
    // After the name come key and value pairs. The value of "type" is accepted but not used.
    for (size_t i = 2; i < words.size(); i += 2) {
        const std::string key = lower(words[i]);
        if (i + 1 >= words.size() || (key != "alias" && key != "type")) return kMultimediaBadArguments;
        if (key == "alias") alias = words[i + 1];
    }
    if (lower(words[1]) == kCdDevice) {
        // The CD is known by its fixed name only, so a custom alias is refused.
        if (!alias.empty()) return kMultimediaBadArguments;
        if (cd.open) return 0;  // opening the open device is harmless
        if (int32_t(aliases.size()) >= kMaxMultimediaAliases) return kMultimediaTooManyAliases;
        aliases.push_back({kCdDevice, true, nullptr});
        cd.open = true;
        return 0;
    }
    // Music must have an alias, and it may not be the CD's name, which findAlias could not tell
    // apart from the device.
    if (alias.empty() || lower(alias) == kCdDevice) return kMultimediaBadArguments;
    if (findAlias(alias)) return kMultimediaAliasInUse;
    // The alias checks come before the file is opened, so a refused command has no playback handle
    // to release.
    if (int32_t(aliases.size()) >= kMaxMultimediaAliases) return kMultimediaTooManyAliases;
    if (!musicPlaybackHooks.open || !musicPlaybackHooks.resolvePath) return kMultimediaNoAudioDevice;
    const std::string path = musicPlaybackHooks.resolvePath(words[1]);
    if (path.empty()) return kMultimediaFileRefused;
    // Preset in case the open hook fails without setting a reason. The test below also replaces a
    // 0, so a failed open never looks like success.
    int32_t error = kMultimediaUnsupportedFormat;
    void* music = musicPlaybackHooks.open(path, error);
    if (!music) return error ? error : kMultimediaUnsupportedFormat;
    aliases.push_back({alias, false, music});
    return 0;
}

void closeMusic(void* music) {
    if (music && musicPlaybackHooks.close) musicPlaybackHooks.close(music);
}

// The alias must be an element of the aliases vector, because "close" works out its index from its
// address.
int32_t musicCommand(const std::string& verb, Alias& alias, const std::vector<std::string>& words,
                     std::string& reply) {
    const MusicPlaybackHooks& h = musicPlaybackHooks;
    void* music = alias.music;
    const std::string item = rest(words, 2);
    if (verb == "close") {
        if (!item.empty()) return kMultimediaBadArguments;
        closeMusic(music);
        // After this erase the alias reference no longer names this entry, so the function returns
        // at once.
        aliases.erase(aliases.begin() + (&alias - aliases.data()));
        return 0;
    }
    if (verb == "play") {
        bool repeat = false;
        // -1 means no "from" was given; playback then starts without a seek.
        int64_t from = -1;
        for (size_t i = 2; i < words.size(); ++i) {
            const std::string key = lower(words[i]);
            if (key == "repeat") repeat = true;
            else if (key == "from" && i + 1 < words.size() && parseNumber(words[i + 1], from) && from >= 0) ++i;
            else return kMultimediaBadArguments;
        }
        // The seek comes before play so that sound starts at the requested place.
        if (from >= 0 && h.seek) h.seek(music, from);
        return h.play && h.play(music, repeat) ? 0 : kMultimediaEnded;
    }
    if (verb == "seek") {
        if (words.size() != 4 || lower(words[2]) != "to") return kMultimediaBadArguments;
        const std::string where = lower(words[3]);
        // "start" keeps this 0; any other word must be "end" or a number of milliseconds that is
        // not negative.
        int64_t to = 0;
        if (where == "end") to = h.lengthMilliseconds ? h.lengthMilliseconds(music) : 0;
        else if (where != "start" && (!parseNumber(where, to) || to < 0)) return kMultimediaBadArguments;
        if (h.seek) h.seek(music, to);
        return 0;
    }
    if (verb == "status") {
        if (item == "mode") reply = modeText(h.mode ? h.mode(music) : MusicMode::Stopped);
        else if (item == "length") reply = std::to_string(h.lengthMilliseconds ? h.lengthMilliseconds(music) : 0);
        else if (item == "position")
            reply = std::to_string(h.positionMilliseconds ? h.positionMilliseconds(music) : 0);
        else if (item == "media present") reply = "true";
        else if (item == "number of tracks") reply = "1";
        else return kMultimediaBadArguments;
        return 0;
    }
    if (verb == "set") {
        // Music is reported in milliseconds only, so no other time format is accepted.
        return item == "time format milliseconds" || item == "time format ms" ? 0 : kMultimediaBadArguments;
    }
    if (verb == "setaudio") {
        int64_t level = 0;
        if (words.size() != 5 || lower(words[2]) != "volume" || lower(words[3]) != "to" ||
            !parseNumber(words[4], level))
            return kMultimediaBadArguments;
        // Levels 0 to 1000 map to 0.0 to 1.0, so 250 gives 0.25. Values outside the range are
        // clamped rather than refused.
        const float volume = level <= 0 ? 0.0f : level >= 1000 ? 1.0f : float(level) / 1000.0f;
        if (h.setVolume) h.setVolume(music, volume);
        return 0;
    }
    if (!item.empty()) return kMultimediaBadArguments;
    // When the hook is missing, these verbs do nothing and still return 0.
    if (verb == "pause" && h.pause) h.pause(music);
    else if (verb == "resume" && h.resume) h.resume(music);
    else if (verb == "stop" && h.stop) h.stop(music);
    return 0;
}

}  // namespace

int32_t sendMultimediaCommand(const std::string& command, std::string& reply) {
    reply.clear();
    // Recorded before parsing, so commands that are refused appear in the log too.
    if (commandLog) commandLog->push_back(command);
    std::vector<std::string> words;
    if (!splitWords(command, words)) return kMultimediaBadArguments;
    if (words.empty()) return kMultimediaUnknownCommand;
    const std::string verb = lower(words[0]);
    static const char* const kVerbs[] = {"open", "close", "play", "pause", "resume",
                                         "stop", "seek",  "status", "set", "setaudio"};
    // Checked before the alias, so a misspelt verb is reported as unknown even when its target is
    // not open.
    if (std::none_of(std::begin(kVerbs), std::end(kVerbs), [&](const char* v) { return verb == v; }))
        return kMultimediaUnknownCommand;
    if (verb == "open") return openCommand(words);
    if (words.size() < 2) return kMultimediaBadArguments;
    Alias* alias = findAlias(words[1]);
    if (!alias) return kMultimediaNotOpen;
    // A "close" removes the entry that alias points to, so alias must not be used after this call.
    int32_t code = alias->cd ? cdCommand(verb, words, reply) : musicCommand(verb, *alias, words, reply);
    // A failed command always leaves the reply empty.
    if (code) reply.clear();
    return code;
}

// Returns string literals, so the caller never frees them and may keep the pointer.
const char* multimediaErrorText(int32_t code) {
    switch (code) {
    case 0: return "";
    case kMultimediaUnknownCommand: return "The command is not one this device knows.";
    case kMultimediaNotOpen: return "The device or alias is not open.";
    case kMultimediaFileRefused: return "The file is outside the game's folders or does not exist.";
    case kMultimediaTooManyAliases: return "Too many devices are open.";
    case kMultimediaBadArguments: return "The command's arguments are not understood.";
    case kMultimediaUnsupportedFormat: return "The file is not in a supported format.";
    case kMultimediaAliasInUse: return "The alias is already in use.";
    case kMultimediaNoAudioDevice: return "There is no audio device to play on.";
    case kMultimediaNoMedia: return "There is no disc in the drive.";
    case kMultimediaEnded: return "The music has ended and must be opened again.";
    default: return "Unknown multimedia error.";
    }
}

// Starting is the same reset as stopping, so aliases left from an earlier run are closed first.
void startMultimediaCommands() { stopMultimediaCommands(); }

void stopMultimediaCommands() {
    std::vector<Alias> closing;
    // The shared list is emptied before the close hooks run, so a hook that looks at the aliases
    // finds none of those being closed.
    closing.swap(aliases);
    for (Alias& a : closing) closeMusic(a.music);
    // Only the device state is reset; an inserted disc and its tracks stay for the next start.
    cd.open = false;
    cd.mode = MusicMode::Stopped;
    cd.position = 0;
    cd.trackFormat = true;
}

// An open CD device counts as one alias.
int32_t openMultimediaAliasCount() { return int32_t(aliases.size()); }

// The log must outlive its use here: pass null before destroying it.
void recordMultimediaCommands(std::vector<std::string>* log) { commandLog = log; }

// Does not open the device, and keeps the time format. Track lengths are in play order, the first
// being track 1.
void insertScriptedDisc(const std::vector<int64_t>& trackMilliseconds) {
    cd.discPresent = true;
    cd.tracks = trackMilliseconds;
    cd.position = 0;
    cd.mode = MusicMode::Stopped;
}

// An open device stays open, but commands that need a disc now return kMultimediaNoMedia.
void removeScriptedDisc() {
    cd.discPresent = false;
    cd.tracks.clear();
    cd.position = 0;
    cd.mode = MusicMode::Stopped;
}

}  // namespace platform
