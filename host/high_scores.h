#pragma once
// The table of the ten best scores of the running game with a name for each,
// kept between runs in a file of its own in the save area, the display
// settings scripts store for it, its name-entry dialog and a small text codec
// for a score and a name. Main thread only.
//
// File layout (little-endian words): "HISC", the total length, then ten
// records of name length L, L name bytes padded with 0xF0 to a multiple of
// four, and the score.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

struct RefString;
namespace platform {
class Dialog;
}

constexpr int32_t kHighScoreRows = 10;
// The longest name a file may hold; a longer one ends the load at its row.
constexpr uint32_t kHighScoreNameLimit = 256;
// A larger file is refused unread.
constexpr uint64_t kHighScoreFileLimit = 64 * 1024;
// The longest name the dialog lets the player type, in bytes.
constexpr size_t kTypedNameLimit = 1023;
// The file's name in the save area.
extern const char* const kHighScoreFileName;
// The name the add-current built-in enters.
extern const char* const kCurrentPlayerName;

struct HighScoreEntry {
    std::optional<std::string> entryName;  // none: an entry without a name
    int32_t entryScore = 0;
};

// Settings scripts store for the table's display; nothing here reads them.
// The texts are counted references, released when replaced.
struct HighScoreStyle {
    int32_t mainValue = 0;
    bool borderFlag = true;
    int32_t valueA = 0;
    int32_t valueB = 0;
    int32_t valueC = 0;
    RefString* styleText = nullptr;
    int32_t styleTextValue = 0;
    RefString* textFirst = nullptr;
    RefString* defaultName = nullptr;  // the name a reset gives every row
    RefString* textThird = nullptr;
};

struct HighScoreTable {
    HighScoreEntry entries[kHighScoreRows];  // row 1 (the best) first
    int32_t newEntryRow = -1;                // 0-based row of the last insertion; negative: none
    std::optional<std::string> typedName;    // what the name-entry dialog has typed
    bool changed = false;                    // inserted into since the last load or save
    HighScoreStyle style;
};
extern HighScoreTable highScoreTable;

// Module initialisation: the style to its first values, every row to the
// default name with score 0, nothing changed.
void initHighScores();
// Every row to the default name with score 0.
void resetHighScores();
// Rows are 1 to 10; other rows read score 0 and an empty name and write nothing.
// A null name is stored as an empty text.
void setHighScoreEntry(int32_t n, const char* name, int32_t score);
// Places the score below every score not lower than it; the last row drops
// out. A null name gives an entry without a name. No change when every row
// holds at least the score.
void insertHighScore(const char* name, int32_t score);
// Null for an entry without a name.
const char* highScoreName(int32_t n);
int32_t highScoreValue(int32_t n);
void highScoreEntry(int32_t n, const char** name, int32_t* score);

// The file form of the table. Names over 256 bytes are cut to 256 at a
// character boundary, so every saved table loads back whole.
std::vector<uint8_t> encodeHighScoreFile();
// Loads rows from a file's bytes: a wrong tag or a length word beyond the
// bytes keeps the table; a name longer than 256 bytes or a record running
// past the bytes leaves its row without a name and ends the load there.
void decodeHighScoreFile(const uint8_t* bytes, size_t size);
// Paths are already resolved. Both clear the changed mark, also on failure.
// A save that fails is reported on the error stream.
bool saveHighScoreFile(const std::string& path);
void loadHighScoreFile(const std::string& path);
// The file in the save area: loaded before any built-in family registers,
// saved at shutdown when the table changed.
void loadHighScores();
void saveHighScoresIfChanged();
// Shutdown: saves when changed, then releases the style texts.
void shutdownHighScores();

// Text drawing for the table, filled once text drawing exists; until then
// the table draws nothing and measures widths as 0.
struct HighScoreTextHooks {
    // Draws a text at x, y in the current font, colour and alignment
    // (separation and wrap width -1: the defaults).
    void (*drawText)(float x, float y, const char* text, float separation, float wrapWidth) = nullptr;
    // The width in pixels of the widest line.
    int32_t (*textWidth)(const char* text, float separation, float wrapWidth) = nullptr;
};
extern HighScoreTextHooks highScoreTextHooks;

// Names at (x1, y), scores ending at x2, rows (y2 - y1) / 10 apart from y1.
void drawHighScoreTable(int32_t x1, int32_t y1, int32_t x2, int32_t y2);
// Showing the table with a score does nothing.
void showHighScoreTable(int32_t score);

// The name-entry dialog: the ten rows with the new row's name field, which
// the player types into. It changes only typedName, never the table.
class HighScoreDialog {
public:
    HighScoreDialog() = default;
    // A key of the dialog: Enter or Escape end it; Backspace removes the last
    // character of the typed name; a code of 32 or more adds that character.
    void onKey(platform::Dialog* window, int32_t key);
};
// Made by the start-up sequence.
extern HighScoreDialog* highScoreDialog;
void createHighScoreDialog();
// The dialog's item ids: row n (1 to 10) has its name and its score text.
int32_t highScoreNameControl(int32_t n);
int32_t highScoreScoreControl(int32_t n);
// Fills the rows when the dialog opens.
void highScoreDialogProc(platform::Dialog* dialog, void* context);
// Runs the dialog until Enter or Escape; its end code, or -1 at once when it
// cannot be shown.
int32_t runHighScoreDialog();

// The score text codec: a number and a text as capital letters A to P, two
// per byte, shifted by the key and the position. Texts over 1007 bytes and
// codes over 512 characters are outside its range and give empty results.
extern int32_t scoreCodecKey;
constexpr size_t kScoreTextLimit = 1007;
constexpr size_t kScoreCodeLimit = 512;
std::string encodeScoreText(int32_t number, const char* text);
struct DecodedScoreText {
    std::string text;
    int32_t number = 0;
};
DecodedScoreText decodeScoreText(const char* code);
