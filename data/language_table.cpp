/*
 * Loads the language table from its chunk and tracks which language is current. A load clears the
 * global table first, checks that the counts fit, fills a local table and moves it into the global
 * one once every read has succeeded. Selection then changes just the current index, which the
 * query turns into copies of the name and region.
 */
#include "data/language_table.h"

#include <cstring>

LanguageTable languageTable;

namespace {

// Null counts as an empty text, so a language with a null region matches an empty one.
bool sameText(const char* a, const char* b) { return std::strcmp(a ? a : "", b ? b : "") == 0; }

}  // namespace

void clearLanguageTable() { languageTable = LanguageTable{}; }

bool readLanguageChunk(ByteReader& chunk) {
    clearLanguageTable();
    int32_t languages = chunk.i32At(4);
    int32_t entries = chunk.i32At(8);
    if (chunk.failed()) return false;
    // A count below 1 is no error: the table stays cleared, with no current language.
    if (languages < 1 || entries < 1) return true;
    // Each count alone must fit before their product is formed, so nothing overflows.
    uint64_t need = UINT64_MAX;
    // The header takes 12 bytes, each entry name 4, and each language 8 plus 4 per entry. For 2
    // languages of 3 entries that is 12 + 12 + 2 * (8 + 12) = 64. Otherwise need stays at its
    // maximum, which no chunk length reaches.
    if (uint32_t(entries) <= chunk.length() / 4 && uint32_t(languages) <= chunk.length() / 8)
        need = 12 + 4ull * uint32_t(entries) + uint64_t(uint32_t(languages)) * (8 + 4ull * uint32_t(entries));
    if (need > chunk.length()) {
        chunk.fail(chunk.begin() + 4, "%d languages of %d entries do not fit in the chunk's %u bytes", languages,
                   entries, chunk.length());
        return false;
    }
    // Filled locally, so a failed read leaves the global table cleared rather than half filled.
    LanguageTable table;
    // From here the offsets are read in sequence, so the loops must keep the stored order: entry
    // names, then per language its name, region and texts.
    chunk.seek(chunk.begin() + 12);
    table.entryNames.reserve(uint32_t(entries));
    for (int32_t e = 0; e < entries; ++e) table.entryNames.push_back(chunk.textAt(chunk.u32(), "entry name"));
    table.languages.resize(uint32_t(languages));
    for (Language& language : table.languages) {
        language.name = chunk.textAt(chunk.u32(), "language name");
        language.region = chunk.textAt(chunk.u32(), "language region");
        language.texts.reserve(uint32_t(entries));
        for (int32_t e = 0; e < entries; ++e) language.texts.push_back(chunk.textAt(chunk.u32(), "language text"));
    }
    if (chunk.failed()) return false;
    table.current = 0;
    languageTable = std::move(table);
    return true;
}

void selectLanguage(const char* name, const char* region) {
    if (!name || !region || languageTable.languages.empty()) return;
    int32_t candidate = -1;
    for (size_t i = 0; i < languageTable.languages.size(); ++i) {
        const Language& language = languageTable.languages[i];
        if (!sameText(language.name, name)) continue;
        if (candidate < 0) candidate = int32_t(i);
        if (sameText(language.region, region)) {
            languageTable.current = int32_t(i);
            return;
        }
        // Overrides an earlier candidate: with en/US, en/(empty) and en/GB, asking for en/AU ends
        // at index 1.
        if (sameText(language.region, "")) candidate = int32_t(i);
    }
    languageTable.current = candidate >= 0 ? candidate : 0;
}

void currentLanguage(std::optional<std::string>* name, std::optional<std::string>* region) {
    int32_t i = languageTable.current;
    // Covers both -1 and an index past the end of the table.
    bool has = i >= 0 && size_t(i) < languageTable.languages.size();
    if (name) *name = has ? std::optional<std::string>(languageTable.languages[i].name ? languageTable.languages[i].name : "") : std::nullopt;
    if (region) *region = has ? std::optional<std::string>(languageTable.languages[i].region ? languageTable.languages[i].region : "") : std::nullopt;
}
