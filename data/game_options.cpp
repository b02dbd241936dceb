/*
 * Builds the game's settings from two sources: a binary chunk fills gameOptions, and the text
 * options file fills optionsFileSettings and textDecodeBudgets. Some command-line switches take
 * precedence over what either source says. The older chunk layout consults gameData.version, so
 * the general chunk has to be read before the options chunk. The debugger-link decision near the
 * end joins the file's settings with the command line and the general chunk.
 */
#include "data/game_options.h"

#include <charconv>
#include <ctime>

#include "base/command_line_switches.h"
#include "base/debug_output.h"
#include "data/game_data.h"
#include "io/decode_budgets.h"
#include "io/ini_file.h"

GameOptions gameOptions;
OptionsFileSettings optionsFileSettings;

namespace {

// Bits that the reset keeps: the audio engine choice and bits 23 to 26.
constexpr uint32_t kKeptBits = (1u << 2) | (1u << 23) | (1u << 24) | (1u << 25) | (1u << 26);

// The older layout: one 32-bit word per flag, at these offsets, for these bits.
struct OldFlagWord {
    uint32_t offset;
    uint32_t bit;
};
// Bit 19 has no word here, so the older layout leaves it as it was. The gaps between offsets
// belong to other fields: 0x14, between the words of bits 4 and 5, is read as unnamedValue10.
constexpr OldFlagWord kOldFlagWords[] = {
    {0x00, 0},  {0x04, 1},  {0x08, 2},  {0x0C, 3},  {0x10, 4},  {0x18, 5},  {0x1C, 6},  {0x24, 7},
    {0x34, 8},  {0x3C, 9},  {0x40, 10}, {0x44, 11}, {0x48, 12}, {0x4C, 13}, {0x50, 14}, {0x58, 15},
    {0x5C, 16}, {0x6C, 17}, {0x74, 18}, {0x7C, 20}, {0x80, 21}, {0x84, 22},
};

// Reads a count, then pairs of offsets, name before value, and copies the texts found through
// them. When a name occurs twice both entries stay in the list, and the later one decides the
// overlay value. After a failed read the list may be partial; the caller learns of it through
// chunk.failed().
void readConstants(ByteReader& chunk, uint32_t countAt) {
    chunk.seek(chunk.begin() + countAt);
    uint32_t n = chunk.count(8);
    clearConstantList();
    gameOptions.constants.reserve(n);
    for (uint32_t i = 0; i < n && !chunk.failed(); ++i) {
        uint32_t nameAt = chunk.u32();
        uint32_t valueAt = chunk.u32();
        NamedConstant c;
        c.name = std::string(chunk.textViewAt(nameAt, "constant name"));
        c.value = std::string(chunk.textViewAt(valueAt, "constant value"));
        if (c.name == kOverlayConstant1) gameOptions.overlayValue1 = iniTextToInt(c.value);
        if (c.name == kOverlayConstant2) gameOptions.overlayValue2 = iniTextToInt(c.value);
        gameOptions.constants.push_back(std::move(c));
    }
}

// A missing key reads as 0, so an absent key and one set to 0 look the same here. Callers that
// need the difference ask findEntry first.
bool valueSet(const IniFile* file, const char* section, const char* key) {
    return file->readInt(section, key, 0) != 0;
}

// A limit from the options file: a whole number of at least 0, else the setting stays.
void readLimit(const IniFile* file, const char* section, const char* key, int64_t& setting) {
    const IniEntry* e = file->findEntry(section, key);
    if (!e) return;
    int64_t value = 0;
    const char* first = e->value.data();
    const char* last = first + e->value.size();
    while (first < last && (*first == ' ' || *first == '\t')) ++first;
    while (last > first && (last[-1] == ' ' || last[-1] == '\t')) --last;
    // from_chars accepts neither a plus sign nor a fraction. A value of 250 with blanks around it
    // has been trimmed and gives 250, while "250 MB" stops after the digits, leaves end short of
    // last and is refused. Empty text and numbers beyond 64 bits come back as errors, and zero is
    // accepted.
    const auto [end, error] = std::from_chars(first, last, value);
    if (error != std::errc() || end != last || value < 0) {
        debugErrorStream.print("The options file's %s value \"%s\" is not a whole number; %lld is kept\n", key,
                               e->value.c_str(), static_cast<long long>(setting));
        return;
    }
    setting = value;
}

}  // namespace

void clearConstantList() { gameOptions.constants.clear(); }

// Starting from a fresh object also empties the constants and zeroes the overlay values. Of the
// old flags only the kept bits carry over: with bits 2 and 3 set before, bit 2 stays and bit 3
// goes, giving 0x57E14.
void resetOptions() {
    GameOptions fresh;
    fresh.flags = (gameOptions.flags & kKeptBits) | kDefaultOptionBits;
    gameOptions = std::move(fresh);
}

bool readOptionsChunk(ByteReader& chunk) {
    GameOptions& o = gameOptions;
    int32_t marker = chunk.i32At(0);
    if (chunk.failed()) return false;
    uint32_t constantsAt;
    // The older layout begins with the flag word of bit 0, so a negative first value marks the
    // newer one.
    if (marker < 0) {
        int32_t format = chunk.i32At(4);
        // Nothing has been stored yet, so a refused chunk leaves the options and the constant list
        // as they were.
        if (format != 2) {
            debugOutputStream.print("Options chunk of format %d ignored\n", format);
            return false;
        }
        // The whole word is replaced, including the bits resetOptions kept; the upper half of the
        // 64-bit field is dropped.
        o.flags = uint32_t(chunk.u64At(8));
        o.unnamedValue10 = chunk.i32At(0x10);
        o.windowColour = chunk.u32At(0x14);
        o.colourDepth = chunk.i32At(0x18);
        o.resolution = chunk.i32At(0x1C);
        o.refreshRate = chunk.i32At(0x20);
        o.unnamedValue24 = chunk.i32At(0x24);
        o.unnamedValue28 = chunk.i32At(0x28);
        o.unnamedOffset34 = chunk.u32At(0x34);
        o.unnamedValue38 = chunk.i32At(0x38);
        constantsAt = 0x3C;
    } else {
        // Any non-zero word sets its bit and zero clears it. Bits without a word, such as 26,
        // survive from the present flags.
        for (const OldFlagWord& w : kOldFlagWords) {
            if (chunk.u32At(w.offset) != 0)
                o.flags |= 1u << w.bit;
            else
                o.flags &= ~(1u << w.bit);
        }
        // Below version 5 bit 23 keeps its earlier value; the constants start at 0x8C either way.
        if (gameData.version >= 5) {
            if (chunk.u32At(0x88) != 0)
                o.flags |= 1u << 23;
            else
                o.flags &= ~(1u << 23);
        }
        o.flags &= ~((1u << 24) | (1u << 25));
        o.unnamedValue10 = chunk.i32At(0x14);
        o.windowColour = chunk.u32At(0x20);
        o.colourDepth = chunk.i32At(0x28);
        o.resolution = chunk.i32At(0x2C);
        o.refreshRate = chunk.i32At(0x30);
        o.unnamedValue24 = chunk.i32At(0x38);
        o.unnamedValue28 = chunk.i32At(0x54);
        o.unnamedOffset34 = chunk.u32At(0x68);
        o.unnamedValue38 = chunk.i32At(0x70);
        constantsAt = 0x8C;
    }
    // Comes after both layouts, since either one has just written bit 0.
    if (commandLineSwitches.windowed) o.flags &= ~uint32_t(kOptionFullScreen);
    readConstants(chunk, constantsAt);
    return !chunk.failed();
}

// For the batch mode, flip presentation and sleep margin, a command-line switch keeps the file's
// key from being consulted. Deferred textures can only be turned on here: a 0 in the file does not
// undo an earlier true.
void readRendererOptions(const IniFile* file) {
    if (!file) return;
    OptionsFileSettings& s = optionsFileSettings;
    if (valueSet(file, kRendererSection, kDeferredTexturesKey)) s.deferredTextures = true;
    if (!commandLineSwitches.vertexBatchModeSet && file->findEntry(kRendererSection, kVertexBatchModeKey)) {
        int32_t mode = file->readInt(kRendererSection, kVertexBatchModeKey, 0);
        // An unknown mode is passed over and the setting stays, whereas a negative sleep margin
        // below becomes 0.
        if (mode >= 0 && mode <= 2) s.vertexBatchMode = mode;
    }
    if (!commandLineSwitches.flipPresentation && file->findEntry(kRendererSection, kFlipPresentationKey))
        s.flipPresentation = valueSet(file, kRendererSection, kFlipPresentationKey);
    if (!commandLineSwitches.sleepMarginSet && file->findEntry(kRendererSection, kSleepMarginKey)) {
        int32_t margin = file->readInt(kRendererSection, kSleepMarginKey, 0);
        s.sleepMargin = margin > 0 ? margin : 0;
    }
    readLimit(file, kRendererSection, kImageMemoryBudgetKey, s.imageMemoryBudget);
}

void readOptionsFile(const IniFile* file) {
    if (!file) return;
    readRendererOptions(file);
    OptionsFileSettings& s = optionsFileSettings;
    // These switches are on unless told otherwise: a missing key gives true, and only a present
    // key that reads 0 gives false.
    for (int i = 0; i < 4; ++i) {
        s.platformSwitches[i] = !file->findEntry(kOptionsSection, kPlatformSwitchKeys[i]) ||
                                valueSet(file, kOptionsSection, kPlatformSwitchKeys[i]);
    }
    if (valueSet(file, kOptionsSection, kDebugModeKey)) s.debugMode = true;
    if (valueSet(file, kOptionsSection, kScriptTracingKey)) s.scriptTracing = true;
    if (valueSet(file, kOptionsSection, kDebuggerLinkKey)) s.debuggerLink.enabled = true;
    readLimit(file, kOptionsSection, kZipExtractionCapKey, s.zipExtractionCap);
    readLimit(file, kOptionsSection, kJsonDecodeBudgetKey, textDecodeBudgets.jsonDecode);
    readLimit(file, kOptionsSection, kCsvGridBudgetKey, textDecodeBudgets.csvGrid);
    if (const IniEntry* e = file->findEntry(kOptionsSection, kDebuggerAddressKey)) s.debuggerLink.address = e->value;
    readLimit(file, kOptionsSection, kDebuggerEvaluationKey, s.debuggerLink.evaluationMilliseconds);
    readLimit(file, kOptionsSection, kDebuggerStartWaitKey, s.debuggerLink.startWaitSeconds);
    if (const IniEntry* e = file->findEntry(kOptionsSection, kDebuggerHeartbeatKey)) {
        const std::string& target = e->value;
        // The split is at the first colon: "host:6502" gives port 6502 and turns the link on, even
        // when the link key is 0. Without a colon only the host changes.
        size_t colon = target.find(':');
        if (colon == std::string::npos) {
            s.debuggerLink.host = target;
        } else {
            s.debuggerLink.host = target.substr(0, colon);
            s.debuggerLink.port = iniTextToInt(std::string_view(target).substr(colon + 1));
            s.debuggerLink.enabled = true;
        }
        debugOutputStream.print("Debugger heartbeat target %s port %d\n", s.debuggerLink.host.c_str(),
                                s.debuggerLink.port);
    }
}

bool shouldOpenDebuggerLink() {
    // The veto is filled in by the pre-scan and is 0 until then, so ask only after the pre-scan
    // and the options file are done.
    if (gameData.general.debugLinkVeto != 0) return false;
    return optionsFileSettings.debuggerLink.enabled || commandLineSwitches.debuggerLink;
}

int64_t currentTimeSeconds() { return int64_t(std::time(nullptr)); }
