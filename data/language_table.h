#pragma once
// The language table (LANG): per language a name, a region and one text per entry.
// Texts point into the data file.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "data/byte_reader.h"

struct Language {
    const char* name = nullptr;
    const char* region = nullptr;
    std::vector<const char*> texts;  // one per entry
};

struct LanguageTable {
    std::vector<const char*> entryNames;
    std::vector<Language> languages;
    int32_t current = -1;  // -1: none
};
extern LanguageTable languageTable;

void clearLanguageTable();
// Fills the table; current language 0, or -1 (and nothing) when either count is below 1.
bool readLanguageChunk(ByteReader& chunk);
// Selects by name and region: an exact match at once, else the last language of
// that name with an empty region, else the first of that name, else language 0.
// Null arguments or an empty table change nothing.
void selectLanguage(const char* name, const char* region);
// Copies of the current language's name and region; nullopt when there is none.
void currentLanguage(std::optional<std::string>* name, std::optional<std::string>* region);
