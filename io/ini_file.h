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

    const std::string& fileName() const { return fileName_; }
    const std::vector<IniSection>& sections() const { return sections_; }  // newest first

private:
    void parseText();

    std::string fileName_;
    IniSource source_ = IniSource::saveAreaThenBundle;
    std::string text_;
    bool hasText_ = false;
    std::vector<IniSection> sections_;
    std::unordered_map<std::string, size_t> sectionIndex_;  // name to its newest section
};

// The decimal text-to-integer conversion of the INI readers.
int32_t iniTextToInt(std::string_view text);
