#pragma once
// INI text: sections of key = value lines, kept as lists newest first (a name
// that occurs twice is found at its last occurrence). Lookups compare bytes
// exactly (case-sensitive).
#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

struct IniEntry {
    std::string key;
    std::string value;
};

struct IniSection {
    std::string name;
    std::vector<IniEntry> entries;  // newest first
    std::unordered_map<std::string, size_t> keyIndex;  // key to its newest entry
};

// Where an INI file is read from: a game's own INI files come from the save area
// first, then the bundle; the runtime's options file only ever from the bundle,
// so nothing a game writes can replace it.
enum class IniSource { saveAreaThenBundle, bundleOnly };

class IniFile {
public:
    // No name, no sections, nothing changed.
    static IniFile initEmpty();
    // Copies the name and, with loadAndLog, reads the file from the source, writes
    // its name and text to the log and parses it. A missing file gives an INI
    // without sections.
    static IniFile open(std::string_view fileName, bool loadAndLog,
                        IniSource source = IniSource::saveAreaThenBundle);
    // Parses a text (the INI keeps no file name).
    bool openFromText(std::string_view text);
    // Loads the file when no text is held; false when there is none; else parses.
    bool parse();

    const IniSection* findSection(std::string_view name) const;
    const IniEntry* findEntry(std::string_view section, std::string_view key) const;
    std::string readString(std::string_view section, std::string_view key, std::string_view fallback) const;
    // The value as a decimal integer by C library rules (leading blanks, sign,
    // digits up to the first other character, 0 when none; limited to 32 bits).
    int32_t readInt(std::string_view section, std::string_view key, int32_t fallback) const;
    // The value as a decimal real by C library rules in the C locale, rounded to single precision.
    float readReal(std::string_view section, std::string_view key, float fallback) const;

    // Sets changed. A write to the reserved section stores nothing; with the
    // reserved key and value it writes the file at once (true). Otherwise false
    // without a section or key text; else the entry (made newest first, with its
    // section, when missing) takes a copy of value (empty when null); true.
    bool writeString(const char* section, const char* key, const char* value);
    bool deleteKey(std::string_view section, std::string_view key);
    bool deleteSection(std::string_view name);
    // The serialised text: per section "[name]" CR LF, then per entry
    // key="value" CR LF (CR and LF inside a name, key or value are written as
    // spaces, so a text cannot start a line of its own). When changed and named,
    // also writes it to the save area (parents made); a failed write logs an
    // error naming the file and leaves changed set, so the next flush retries.
    std::string toText();
    // Frees every section, the name and any held text.
    void close();
    bool changed() const { return changed_; }

    const std::string& fileName() const { return fileName_; }
    const std::vector<IniSection>& sections() const { return sections_; }  // newest first

private:
    void parseText();
    void reindexSections();
    static void reindexKeys(IniSection& section);
    IniSection* findSectionForWrite(std::string_view name);

    std::string fileName_;
    IniSource source_ = IniSource::saveAreaThenBundle;
    std::string text_;
    bool hasText_ = false;
    std::vector<IniSection> sections_;
    std::unordered_map<std::string, size_t> sectionIndex_;  // name to its newest section
    bool changed_ = false;
};

// The section, key and value of the write that flushes an INI to its file at once.
inline constexpr const char* kIniReservedSection = "__playform__";
inline constexpr const char* kIniReservedKey = "flush";
inline constexpr const char* kIniReservedValue = "now";

// The decimal text-to-integer conversion of the INI readers.
int32_t iniTextToInt(std::string_view text);
// The decimal text-to-real conversion of the INI readers (C rules, C locale; 0 when none).
double iniTextToReal(std::string_view text);
// A text of 1 to 63 bytes as a real after every ',' is made '.'; 0 for a missing,
// empty or longer text. For texts written with a decimal comma.
double iniCommaTextToReal(const char* text);
