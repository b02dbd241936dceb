/*
 * Holds the high-score table in one global and does everything around it: ranking new scores,
 * loading and saving, drawing, and a dialog for typing a name. insertHighScore keeps the rows in
 * descending order and sets the changed flag, which saveHighScoresIfChanged tests before writing.
 * Row numbers in the public functions start at 1, while newEntryRow starts at 0. The score text
 * codec at the end is separate and shares only its key between encoding and decoding.
 */
#include "host/high_scores.h"

#include <cstdio>
#include <cstring>

#include "base/debug_output.h"
#include "base/path_layer.h"
#include "base/utf8.h"
#include "data/byte_reader.h"
#include "platform/dialog_layer.h"
#include "vm/value.h"

const char* const kHighScoreFileName = "highscores.dat";
const char* const kCurrentPlayerName = "Player";

HighScoreTable highScoreTable;
HighScoreTextHooks highScoreTextHooks;
HighScoreDialog* highScoreDialog = nullptr;
// Encoding and decoding both use this value, so a code is readable only while the key is the one
// it was made with.
int32_t scoreCodecKey = 173;

namespace {

constexpr uint8_t kTag[4] = {'H', 'I', 'S', 'C'};
constexpr uint8_t kNamePadding = 0xF0;

// Turns a 1-based row number into an entry; null for a number out of range, which each caller
// checks.
HighScoreEntry* row(int32_t n) {
    if (n < 1 || n > kHighScoreRows) return nullptr;
    return &highScoreTable.entries[n - 1];
}

void replaceText(RefString*& slot, const char* text) {
    RefString* fresh = RefString::create(text ? text : "");
    slot = releaseString(slot);
    slot = fresh;
}

const char* textOf(const RefString* record) { return record && record->text ? record->text : ""; }

// The longest prefix of at most limit bytes that does not split a UTF-8 sequence.
size_t boundaryWithin(const std::string& text, size_t limit) {
    // text[cut] is the first byte left out. If it is a continuation byte, the cut would split a
    // character, so it moves back: for the bytes 61 C3 A9 and a limit of 2, it goes to 1 and keeps
    // only the first letter.
    if (text.size() <= limit) return text.size();
    size_t cut = limit;
    while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
    return cut;
}

// Writes the lowest byte first, so 0x0102 is stored as 02 01 00 00.
void putWord(std::vector<uint8_t>& out, uint32_t word) {
    for (int shift = 0; shift < 32; shift += 8) out.push_back(uint8_t(word >> shift));
}

}  // namespace

// ---- the table ----

void initHighScores() {
    // The default name must be set before the reset, which writes it into each row. The text slots
    // must hold null or a live text, because replaceText releases what it finds.
    HighScoreTable& t = highScoreTable;
    HighScoreStyle& s = t.style;
    s.mainValue = 0;
    s.borderFlag = true;
    s.valueA = s.valueB = s.valueC = 0;
    s.styleTextValue = 0;
    replaceText(s.styleText, "");
    replaceText(s.textFirst, "Top ten players");
    replaceText(s.defaultName, "<nobody>");
    replaceText(s.textThird, "");
    t.newEntryRow = -1;
    t.typedName.reset();
    resetHighScores();
    t.changed = false;
}

void resetHighScores() {
    // The default name may be replaced while the rows are written: copy it first.
    std::string name = textOf(highScoreTable.style.defaultName);
    for (int32_t n = 1; n <= kHighScoreRows; ++n) setHighScoreEntry(n, name.c_str(), 0);
}

// A row number out of range is ignored. A null name is stored as an empty text, while
// insertHighScore stores it as no name.
void setHighScoreEntry(int32_t n, const char* name, int32_t score) {
    HighScoreEntry* entry = row(n);
    if (!entry) return;
    entry->entryName = std::string(name ? name : "");
    entry->entryScore = score;
}

void insertHighScore(const char* name, int32_t score) {
    HighScoreEntry* entries = highScoreTable.entries;
    int32_t i = 0;
    while (i < kHighScoreRows && entries[i].entryScore >= score) ++i;
    // A score that beats no row changes nothing, so newEntryRow still points to the last entry
    // made. Equal scores rank above the new one: adding 30 to 50, 30, 30, 10 puts it in the fourth
    // row.
    if (i == kHighScoreRows) return;
    highScoreTable.newEntryRow = i;
    // Moves from the bottom up, so that each row is copied before it is overwritten; the last row
    // drops out.
    for (int32_t k = kHighScoreRows - 1; k > i; --k) entries[k] = std::move(entries[k - 1]);
    entries[i].entryName = name ? std::optional<std::string>(name) : std::nullopt;
    entries[i].entryScore = score;
    highScoreTable.changed = true;
}

// Gives an empty text for a row that does not exist, but null for a row without a name. The
// pointer is into the row and ends with the next change to it.
const char* highScoreName(int32_t n) {
    const HighScoreEntry* entry = row(n);
    if (!entry) return "";
    return entry->entryName ? entry->entryName->c_str() : nullptr;
}

int32_t highScoreValue(int32_t n) {
    const HighScoreEntry* entry = row(n);
    return entry ? entry->entryScore : 0;
}

void highScoreEntry(int32_t n, const char** name, int32_t* score) {
    if (name) *name = highScoreName(n);
    if (score) *score = highScoreValue(n);
}

// ---- the file ----

std::vector<uint8_t> encodeHighScoreFile() {
    // Layout: the tag, the total size, then for each row a name length, the name padded to four
    // bytes and the score. The size is not known yet, so a zero holds its place.
    std::vector<uint8_t> out(kTag, kTag + 4);
    putWord(out, 0);
    for (const HighScoreEntry& entry : highScoreTable.entries) {
        if (!entry.entryName) {
            // An entry without a name is stored without its score.
            putWord(out, 0);
            putWord(out, 0);
            continue;
        }
        const std::string& name = *entry.entryName;
        size_t length = boundaryWithin(name, kHighScoreNameLimit);
        putWord(out, uint32_t(length));
        out.insert(out.end(), name.begin(), name.begin() + std::ptrdiff_t(length));
        // A length of 5 gets 3 padding bytes; the outer remainder makes a length of 8 get none
        // instead of 4.
        out.insert(out.end(), (4 - length % 4) % 4, kNamePadding);
        putWord(out, uint32_t(entry.entryScore));
    }
    uint32_t total = uint32_t(out.size());
    // Fills in the size at bytes 4 to 7, now that all rows are written.
    for (int k = 0; k < 4; ++k) out[size_t(4 + k)] = uint8_t(total >> (8 * k));
    return out;
}

void decodeHighScoreFile(const uint8_t* bytes, size_t size) {
    highScoreTable.changed = false;
    // Data too short for the header or above the limit leaves the table as it was, as does a wrong
    // tag.
    if (!bytes || size < 8 || size > kHighScoreFileLimit) return;
    DataError error;
    ByteReader reader(const_cast<uint8_t*>(bytes), uint32_t(size), 0, uint32_t(size), &error, kHighScoreFileName,
                      "high scores");
    if (std::memcmp(bytes, kTag, 4) != 0) return;
    reader.skip(4);
    // A stored size larger than the data means a cut-off file and is refused; a smaller one is
    // accepted.
    if (reader.u32() > size) return;
    // A row saved without a name comes back with an empty name and a score of 0, because the file
    // stores both as length 0.
    for (HighScoreEntry& entry : highScoreTable.entries) {
        entry.entryName.reset();
        // A name past the limit or a record running past the data ends the
        // load here; this row keeps its score and later rows what they held.
        if (reader.remaining() < 4) break;
        uint32_t length = reader.u32();
        if (length > kHighScoreNameLimit) break;
        // Rounds up to the next multiple of four, matching the padding on writing: 5 becomes 8.
        // The check below adds four more bytes for the score.
        uint32_t padded = (length + 3) & ~3u;
        if (reader.remaining() < uint64_t(padded) + 4) break;
        const char* name = reinterpret_cast<const char*>(bytes + reader.position());
        // Names are zero-terminated texts: a NUL inside ends the name.
        entry.entryName = std::string(name, strnlen(name, length));
        reader.skip(padded);
        entry.entryScore = reader.i32();
    }
}

bool saveHighScoreFile(const std::string& path) {
    // Cleared before writing, so after a failed save saveHighScoresIfChanged tries again only once
    // the flag is set anew.
    highScoreTable.changed = false;
    std::vector<uint8_t> bytes = encodeHighScoreFile();
    if (writeSaveFile(path, bytes.data(), bytes.size())) return true;
    debugErrorStream.print("The high-score table could not be saved to %s\n", path.c_str());
    return false;
}

void loadHighScoreFile(const std::string& path) {
    highScoreTable.changed = false;
    std::optional<std::vector<uint8_t>> bytes = readSaveFile(path, kHighScoreFileLimit);
    if (bytes) {
        decodeHighScoreFile(bytes->data(), bytes->size());
        return;
    }
    std::string reason = unreadableFileReason(path);
    // A missing file is normal and is not reported. In each failure case the table keeps the rows
    // it had.
    if (!reason.empty() && reason != "no such file")
        debugErrorStream.print("The high-score file %s %s; the table starts empty\n", path.c_str(), reason.c_str());
}

void loadHighScores() {
    std::string path = resolveSavePath(kHighScoreFileName);
    // An empty path means there is no save area; the table then stays as it is.
    if (path.empty()) {
        highScoreTable.changed = false;
        return;
    }
    loadHighScoreFile(path);
}

void saveHighScoresIfChanged() {
    if (!highScoreTable.changed) return;
    std::string path = resolveSavePath(kHighScoreFileName);
    if (path.empty()) {
        highScoreTable.changed = false;
        debugErrorStream.print("The high-score table could not be saved: the save area is not available\n");
        return;
    }
    saveHighScoreFile(path);
}

void shutdownHighScores() {
    // The save comes first, and the style texts are released after it. Storing the result of
    // releaseString keeps the slots from pointing to released texts.
    saveHighScoresIfChanged();
    HighScoreStyle& s = highScoreTable.style;
    for (RefString** text : {&s.styleText, &s.textFirst, &s.defaultName, &s.textThird}) *text = releaseString(*text);
}

// ---- drawing ----

void drawHighScoreTable(int32_t x1, int32_t y1, int32_t x2, int32_t y2) {
    // 64-bit arithmetic keeps the difference of two extreme coordinates from overflowing. From y1
    // = 100 to y2 = 300 the step is 20, so rows start at 100, 120, 140 and so on.
    int64_t step = (int64_t(y2) - int64_t(y1)) / 10;
    int64_t y = y1;
    for (int32_t n = 1; n <= kHighScoreRows; ++n) {
        const char* name = highScoreName(n);
        if (highScoreTextHooks.drawText) highScoreTextHooks.drawText(float(x1), float(y), name ? name : "", -1, -1);
        char score[256];
        std::snprintf(score, sizeof score, "%d", highScoreValue(n));
        // The width right-aligns the score at x2: with x2 = 300 and a width of 40 it starts at
        // 260. Without the width hook it starts at x2 itself.
        int32_t width = highScoreTextHooks.textWidth ? highScoreTextHooks.textWidth(score, -1, -1) : 0;
        if (highScoreTextHooks.drawText)
            highScoreTextHooks.drawText(float(int64_t(x2) - width), float(y), score, -1, -1);
        y += step;
    }
}

void showHighScoreTable(int32_t) {}

// ---- the name-entry dialog ----

namespace {

constexpr int32_t kRowHeight = 22;
constexpr int32_t kMargin = 12;
// The name and score ids start 20 apart, so more than 20 rows would make them overlap.
constexpr int32_t kFirstNameControl = 1201;
constexpr int32_t kFirstScoreControl = 1221;

platform::DialogTemplate dialogLayout() {
    platform::DialogTemplate layout{340, 2 * kMargin + kHighScoreRows * kRowHeight, {}, 0, 0};
    for (int32_t n = 1; n <= kHighScoreRows; ++n) {
        // The first row starts at 12 and the second at 34. Scores span 240 to 328, which leaves
        // the same margin of 12 at the right of the 340 wide dialog.
        int32_t y = kMargin + (n - 1) * kRowHeight;
        layout.items.push_back({highScoreNameControl(n), platform::DialogItemKind::Text, {kMargin, y, 220, kRowHeight}, nullptr});
        layout.items.push_back({highScoreScoreControl(n), platform::DialogItemKind::Text, {240, y, 88, kRowHeight}, nullptr});
    }
    return layout;
}

// The context is the dialog object that runHighScoreDialog put into the procedure.
void dialogKey(platform::Dialog* dialog, int32_t code, void* context) {
    static_cast<HighScoreDialog*>(context)->onKey(dialog, code);
}

}  // namespace

int32_t highScoreNameControl(int32_t n) { return kFirstNameControl + n - 1; }
int32_t highScoreScoreControl(int32_t n) { return kFirstScoreControl + n - 1; }

void createHighScoreDialog() {
    if (!highScoreDialog) highScoreDialog = new HighScoreDialog();
}

void highScoreDialogProc(platform::Dialog* dialog, void*) {
    platform::setDialogTitle(dialog, "High scores");
    for (int32_t n = 1; n <= kHighScoreRows; ++n) {
        const char* name = highScoreName(n);
        // The row of the newest entry starts blank, as the place where onKey shows the typed name;
        // the subtraction turns the row number into the 0-based form of newEntryRow.
        bool blank = !name || n - 1 == highScoreTable.newEntryRow;
        platform::setDialogItemText(dialog, highScoreNameControl(n), blank ? "" : name);
        char score[16];
        std::snprintf(score, sizeof score, "%d", highScoreValue(n));
        platform::setDialogItemText(dialog, highScoreScoreControl(n), score);
    }
}

// Edits the typed name one character at a time and shows it in the row of the newest entry. With
// no such row, only the two closing keys have an effect.
void HighScoreDialog::onKey(platform::Dialog* window, int32_t key) {
    // Enter and Escape both end the dialog with 0. The code runs on, but the check for codes below
    // 32 keeps them out of the name.
    if (key == 13 || key == 27) platform::endDialog(window, 0);
    int32_t entryRow = highScoreTable.newEntryRow;
    if (entryRow < 0 || entryRow >= kHighScoreRows) return;
    std::optional<std::string>& typed = highScoreTable.typedName;
    if (key == 8) {
        if (!typed || typed->empty()) return;
        // The whole last character goes, not just its last byte.
        size_t cut = typed->size() - 1;
        while (cut > 0 && (static_cast<unsigned char>((*typed)[cut]) & 0xC0) == 0x80) --cut;
        typed->resize(cut);
    } else {
        if (key < 32) return;
        uint32_t code = uint32_t(key);
        // Surrogates and values above 0x10FFFF are not characters and have no valid UTF-8 form.
        if (code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return;
        char encoded[4];
        char* cursor = encoded;
        utf8Encode(&cursor, code);
        size_t length = size_t(cursor - encoded);
        // Works on a copy, so a refused character leaves the typed name unchanged.
        std::string text = typed ? *typed : std::string();
        // A character that would pass the limit is refused whole.
        if (text.size() + length > kTypedNameLimit) return;
        text.append(encoded, length);
        typed = std::move(text);
    }
    platform::setDialogItemText(window, highScoreNameControl(entryRow + 1), typed->c_str());
}

int32_t runHighScoreDialog() {
    // The object must exist before its pointer is taken as the context for key presses.
    createHighScoreDialog();
    static const platform::DialogTemplate layout = dialogLayout();
    platform::DialogProcedure procedure;
    procedure.initialise = highScoreDialogProc;
    procedure.key = dialogKey;
    procedure.context = highScoreDialog;
    return platform::runModalDialog(layout, procedure);
}

// ---- the score text codec ----

std::string encodeScoreText(int32_t number, const char* text) {
    if (!text) text = "";
    size_t length = std::strlen(text);
    // A text over the limit gives an empty code.
    if (length > kScoreTextLimit) return {};
    std::vector<uint8_t> work(16 + length, 0);
    // The number's bytes as signed remainders of repeated division by 256.
    int64_t rest = number;
    for (size_t p = 0; p < 16; ++p) {
        // 300 gives 44 and then 1, and the remaining bytes are 0.
        work[p] = uint8_t(rest % 256);
        rest /= 256;
    }
    std::memcpy(work.data() + 16, text, length);
    std::string code;
    code.reserve(work.size() * 2);
    for (size_t k = 0; k < work.size(); ++k) {
        int64_t position = int64_t(k) + 1;
        // Shifts each byte by the key and its 1-based position, so equal bytes give different
        // letters at neighbouring places. With the key 173, a first byte of 44 becomes 218, which
        // is 13 * 16 + 10 and is written as NK.
        uint8_t value = uint8_t((int64_t(work[k]) + scoreCodecKey + position) % 256);
        code.push_back(char('A' + value / 16));
        code.push_back(char('A' + value % 16));
    }
    return code;
}

DecodedScoreText decodeScoreText(const char* code) {
    DecodedScoreText result;
    if (!code) return result;
    size_t length = std::strlen(code);
    if (length > kScoreCodeLimit) return result;
    // An odd last character has no partner and is ignored.
    size_t positions = length / 2;
    // Zero-filled, so a short code reads its missing number bytes as 0.
    uint8_t work[kScoreCodeLimit / 2] = {};
    for (size_t k = 0; k < positions; ++k) {
        int64_t c1 = static_cast<unsigned char>(code[2 * k]);
        int64_t c2 = static_cast<unsigned char>(code[2 * k + 1]);
        // 1105 is 17 * 65 and takes the letter A out of both digits. For NK, 16 * 78 + 75 - 1105
        // is 218, and taking off 173 and 1 gives 44 again.
        int64_t value = (16 * c1 + c2 - 1105 - scoreCodecKey - int64_t(k + 1)) % 256;
        // The remainder keeps the sign in C++: a first byte of 100 is encoded as 18, and 18 - 174
        // is -156, which becomes 100 here.
        if (value < 0) value += 256;
        work[k] = uint8_t(value);
    }
    // Only the first four of the sixteen number bytes are used.
    result.number = int32_t(uint32_t(work[0]) | uint32_t(work[1]) << 8 | uint32_t(work[2]) << 16 | uint32_t(work[3]) << 24);
    // The text begins after the sixteen number bytes and ends at the first zero byte or at the end
    // of the code.
    if (positions > 16) {
        const char* text = reinterpret_cast<const char*>(work + 16);
        result.text.assign(text, strnlen(text, positions - 16));
    }
    return result;
}
