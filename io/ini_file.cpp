/*
 * Turns INI text into sections and entries that can be looked up, changed and written back. Text
 * comes from a file or the caller, goes through IniParser in file order, and is then reversed so
 * that the newest item stands first in each vector. Lookups go through hash indexes that hold
 * vector positions, so code that inserts or erases must rebuild the matching index before the next
 * lookup. Held text is dropped once parsed, and edits touch only the sections. They reach the save
 * area through toText, which both builds the text and writes the file when there are changes and a
 * name.
 */
#include "io/ini_file.h"

#include <locale.h>

#include <algorithm>
#include <cstdlib>
#include <iterator>

#include "base/debug_output.h"
#include "base/path_layer.h"

namespace {

// Line ends count as blanks, so skipping blanks can run on into later lines; callers that care
// look at passedLineEnd.
bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// Reads sections and entries in file order (the caller turns them newest first).
class IniParser {
public:
    // The parser keeps a view, so the text must outlive it. The sections it makes hold their own
    // copies.
    IniParser(std::string_view text, std::vector<IniSection>* sections) : t_(text), sections_(sections) {}

    void run() {
        // A UTF-8 byte order mark is stepped over.
        if (t_.size() >= 3 && uint8_t(t_[0]) == 0xEF && uint8_t(t_[1]) == 0xBB && uint8_t(t_[2]) == 0xBF) pos_ = 3;
        bool passedLineEnd, passedComment;
        // Leading comments are skipped first, so a '[' inside one is not taken for a section
        // header. Other text before the first '[' is passed over.
        skipBlanksAndComments(&passedLineEnd, &passedComment);
        while (pos_ < t_.size() && t_[pos_] != '[') ++pos_;
        // From here on sections_ has a last element, which the entry case below relies on when it
        // calls back().
        if (pos_ >= t_.size() || !readSectionHeader()) return;
        while (pos_ < t_.size()) {
            size_t before = pos_;
            IniEntry entry;
            Result r = tryEntry(&entry);
            if (r == Result::entry) {
                sections_->back().entries.push_back(std::move(entry));
            } else if (r == Result::none && pos_ < t_.size() && t_[pos_] == '[') {
                // A '[' without a later ']' ends the parse; what was read so far stays.
                if (!readSectionHeader()) return;
            } else if (r == Result::none || pos_ == before) {
                return;  // nothing more can be read
            }
        }
    }

private:
    // dropped means a key without a value was used up and reading goes on. none means no entry
    // starts here: a header follows or the text has run out.
    enum class Result { entry, dropped, none };

    void skipBlanksAndComments(bool* passedLineEnd, bool* passedComment) {
        *passedLineEnd = *passedComment = false;
        while (pos_ < t_.size()) {
            char c = t_[pos_];
            if (isBlank(c)) {
                if (c == '\n') *passedLineEnd = true;
                ++pos_;
            } else if (c == '#' || c == ';') {
                *passedComment = true;
                while (pos_ < t_.size() && t_[pos_] != '\r' && t_[pos_] != '\n') ++pos_;
                // One line end goes with the comment: CR LF, LF or CR.
                if (pos_ < t_.size() && t_[pos_] == '\r') ++pos_;
                if (pos_ < t_.size() && t_[pos_] == '\n') ++pos_;
            } else {
                break;
            }
        }
    }

    bool readSectionHeader() {
        size_t close = t_.find(']', pos_ + 1);
        if (close == std::string_view::npos) return false;
        IniSection section;
        // The name is taken as it stands, blanks included: "[ a ]" gives " a ", which a lookup of
        // "a" does not find.
        section.name = std::string(t_.substr(pos_ + 1, close - pos_ - 1));
        sections_->push_back(std::move(section));
        pos_ = close + 1;
        return true;
    }

    // Reads one key and value from pos_. For example, name = "a;b" ; note gives the key name and
    // the value a;b, since the quotes protect the ';' and the rest of the line is skipped.
    Result tryEntry(IniEntry* entry) {
        bool passedLineEnd, passedComment;
        skipBlanksAndComments(&passedLineEnd, &passedComment);
        if (pos_ >= t_.size() || t_[pos_] == '[') return Result::none;
        size_t equals = t_.find('=', pos_);
        if (equals == std::string_view::npos) {
            // With no '=' left there can be no more entries, so moving to the end makes run stop.
            pos_ = t_.size();
            return Result::none;
        }
        std::string_view key = t_.substr(pos_, equals - pos_);
        // Blanks and comment signs just before the '=' are not part of the key: "a ; =1" gives
        // "a".
        while (!key.empty() && (isBlank(key.back()) || key.back() == '#' || key.back() == ';'))
            key.remove_suffix(1);
        pos_ = equals + 1;
        skipBlanksAndComments(&passedLineEnd, &passedComment);
        // The value must start on the key's line. In "a=" LF "b=1" the key a is dropped and pos_
        // already stands at b, where the next call begins. An "a=" that ends the text still gives
        // an entry with an empty value.
        if (passedLineEnd || passedComment) return Result::dropped;
        size_t start = pos_, stop;
        if (pos_ < t_.size() && (t_[pos_] == '"' || t_[pos_] == '\'')) {
            char quote = t_[pos_];
            start = ++pos_;
            while (pos_ < t_.size() && t_[pos_] != quote && t_[pos_] != '\r' && t_[pos_] != '\n') ++pos_;
            // A quoted value ends at the same kind of quote that opened it, or at the line end
            // when there is none.
            stop = pos_;
            if (pos_ < t_.size() && t_[pos_] == quote) {
                while (pos_ < t_.size() && t_[pos_] != '\r' && t_[pos_] != '\n') ++pos_;
            }
        } else {
            while (pos_ < t_.size() && t_[pos_] != '#' && t_[pos_] != ';' && t_[pos_] != '\r' && t_[pos_] != '\n')
                ++pos_;
            stop = pos_;
        }
        // Trailing spaces and tabs are cut from quoted values as well.
        std::string_view value = t_.substr(start, stop - start);
        while (!value.empty() && (value.back() == ' ' || value.back() == '\t')) value.remove_suffix(1);
        entry->key = std::string(key);
        entry->value = std::string(value);
        return Result::entry;
    }

    std::string_view t_;
    size_t pos_ = 0;
    std::vector<IniSection>* sections_;
};

}  // namespace

int32_t iniTextToInt(std::string_view text) {
    // strtoll needs a terminating zero, which a view need not have.
    std::string copy(text);
    long long v = std::strtoll(copy.c_str(), nullptr, 10);
    // strtoll itself stops at the 64-bit limits, so even longer numbers arrive here and are cut to
    // the 32-bit range: "3000000000" gives 2147483647.
    if (v > INT32_MAX) return INT32_MAX;
    if (v < INT32_MIN) return INT32_MIN;
    return int32_t(v);
}

double iniTextToReal(std::string_view text) {
    // Numbers in INI files use '.' whatever the player's locale says.
    static locale_t cLocale = newlocale(LC_ALL_MASK, "C", locale_t(nullptr));
    std::string copy(text);
    return strtod_l(copy.c_str(), nullptr, cLocale);
}

double iniCommaTextToReal(const char* text) {
    if (!text) return 0;
    std::string copy(text);
    // A longer text gives 0 rather than the value of its first 63 bytes.
    if (copy.empty() || copy.size() > 63) return 0;
    for (char& c : copy)
        if (c == ',') c = '.';
    // "1,5" becomes "1.5" and gives 1.5. Conversion stops at a second point, so "1,234,5" gives
    // 1.234.
    return iniTextToReal(copy);
}

namespace {

std::optional<std::vector<uint8_t>> readIniBytes(std::string_view fileName, IniSource source) {
    if (source == IniSource::saveAreaThenBundle) {
        // A save file that can be read hides the bundle file entirely; the two are not merged.
        if (auto bytes = readSaveFile(fileName)) return bytes;
    }
    return readBundleFile(fileName);
}

}  // namespace

IniFile IniFile::open(std::string_view fileName, bool loadAndLog, IniSource source) {
    IniFile ini;
    ini.fileName_ = std::string(fileName);
    ini.source_ = source;
    // Without loadAndLog only the name and source are stored, and a later parse() reads the file.
    if (loadAndLog) {
        auto bytes = readIniBytes(fileName, source);
        if (bytes) {
            ini.text_.assign(bytes->begin(), bytes->end());
            ini.hasText_ = true;
            debugOutputStream.print("INI file %s:\n", ini.fileName_.c_str());
            // The text must be logged before parse(), which frees it.
            debugOutputStream.write(ini.text_.c_str());
            debugOutputStream.write("\n");
        }
        ini.parse();
    }
    return ini;
}

// Sections already held stay behind the new ones, so a new section hides an older one of the same
// name as a whole, including keys that only the older one has.
bool IniFile::openFromText(std::string_view text) {
    text_ = std::string(text);
    hasText_ = true;
    return parse();
}

bool IniFile::parse() {
    if (!hasText_) {
        auto bytes = readIniBytes(fileName_, source_);
        if (!bytes) return false;
        text_.assign(bytes->begin(), bytes->end());
    }
    parseText();
    text_.clear();
    text_.shrink_to_fit();
    // With the flag cleared, another parse() reads the file again instead of parsing an empty
    // text.
    hasText_ = false;
    return true;
}

void IniFile::parseText() {
    // Parsed in file order, then turned newest first and put before what an
    // earlier parse read, in time linear in the text; lookups go through indexes.
    std::vector<IniSection> parsed;
    IniParser(text_, &parsed).run();
    std::reverse(parsed.begin(), parsed.end());
    for (IniSection& section : parsed) {
        std::reverse(section.entries.begin(), section.entries.end());
        section.keyIndex.reserve(section.entries.size());
        // emplace keeps the first position given for a key. After the reversal that is the newest:
        // "a=1" then "a=2" are stored as 2, 1, and a leads to position 0.
        for (size_t k = 0; k < section.entries.size(); ++k) section.keyIndex.emplace(section.entries[k].key, k);
    }
    // Moved sections keep their keyIndex, whose positions count within their own entries and so
    // stay right. Only the section positions shift, hence the rebuild below.
    parsed.insert(parsed.end(), std::make_move_iterator(sections_.begin()), std::make_move_iterator(sections_.end()));
    sections_ = std::move(parsed);
    sectionIndex_.clear();
    for (size_t k = 0; k < sections_.size(); ++k) sectionIndex_.emplace(sections_[k].name, k);
}

const IniSection* IniFile::findSection(std::string_view name) const {
    auto found = sectionIndex_.find(std::string(name));
    return found == sectionIndex_.end() ? nullptr : &sections_[found->second];
}

// Searches just the newest section of that name. The pointer refers into the entries vector, so it
// must not be kept across a write, delete, parse or close.
const IniEntry* IniFile::findEntry(std::string_view section, std::string_view key) const {
    const IniSection* s = findSection(section);
    if (!s) return nullptr;
    auto found = s->keyIndex.find(std::string(key));
    return found == s->keyIndex.end() ? nullptr : &s->entries[found->second];
}

std::string IniFile::readString(std::string_view section, std::string_view key, std::string_view fallback) const {
    const IniEntry* e = findEntry(section, key);
    return std::string(e ? std::string_view(e->value) : fallback);
}

int32_t IniFile::readInt(std::string_view section, std::string_view key, int32_t fallback) const {
    const IniEntry* e = findEntry(section, key);
    return e ? iniTextToInt(e->value) : fallback;
}

float IniFile::readReal(std::string_view section, std::string_view key, float fallback) const {
    const IniEntry* e = findEntry(section, key);
    return e ? float(iniTextToReal(e->value)) : fallback;
}

IniFile IniFile::initEmpty() { return IniFile(); }

void IniFile::reindexSections() {
    sectionIndex_.clear();
    for (size_t k = 0; k < sections_.size(); ++k) sectionIndex_.emplace(sections_[k].name, k);
}

void IniFile::reindexKeys(IniSection& section) {
    section.keyIndex.clear();
    for (size_t k = 0; k < section.entries.size(); ++k) section.keyIndex.emplace(section.entries[k].key, k);
}

IniSection* IniFile::findSectionForWrite(std::string_view name) {
    auto found = sectionIndex_.find(std::string(name));
    return found == sectionIndex_.end() ? nullptr : &sections_[found->second];
}

bool IniFile::writeString(const char* section, const char* key, const char* value) {
    // Set before the reserved section is checked, so a flush request writes a named file even if
    // nothing else was changed.
    changed_ = true;
    if (section && std::string_view(section) == kIniReservedSection) {
        if (key && value && std::string_view(key) == kIniReservedKey && std::string_view(value) == kIniReservedValue)
            toText();
        return true;
    }
    if (!section || !key) return false;
    IniSection* s = findSectionForWrite(section);
    if (!s) {
        IniSection fresh;
        fresh.name = section;
        sections_.insert(sections_.begin(), std::move(fresh));
        reindexSections();
        // The insert may have moved the whole vector, so the pointer is taken afterwards.
        s = &sections_.front();
    }
    auto found = s->keyIndex.find(key);
    if (found == s->keyIndex.end()) {
        s->entries.insert(s->entries.begin(), IniEntry{key, value ? value : ""});
        reindexKeys(*s);
    } else {
        // Only the newest of several equal keys is changed.
        s->entries[found->second].value = value ? value : "";
    }
    return true;
}

bool IniFile::deleteKey(std::string_view section, std::string_view key) {
    IniSection* s = findSectionForWrite(section);
    if (!s) return false;
    auto found = s->keyIndex.find(std::string(key));
    if (found == s->keyIndex.end()) return false;
    s->entries.erase(s->entries.begin() + std::ptrdiff_t(found->second));
    // Entries behind the erased one have moved up. If an older entry has the same key, the rebuilt
    // index now leads to it.
    reindexKeys(*s);
    changed_ = true;
    return true;
}

bool IniFile::deleteSection(std::string_view name) {
    auto found = sectionIndex_.find(std::string(name));
    if (found == sectionIndex_.end()) return false;
    sections_.erase(sections_.begin() + std::ptrdiff_t(found->second));
    // Likewise, an older section of the same name becomes the one that lookups find.
    reindexSections();
    changed_ = true;
    return true;
}

namespace {

// Appends text with CR and LF made spaces.
void appendOneLine(std::string& out, std::string_view text) {
    for (char c : text) out += c == '\r' || c == '\n' ? ' ' : c;
}

}  // namespace

std::string IniFile::toText() {
    size_t size = 0;
    for (const IniSection& s : sections_) {
        // The 4 is for the brackets, CR and LF; the 5 below is for '=', two quotes, CR and LF.
        // Section "ab" thus takes 6 bytes.
        size += s.name.size() + 4;
        for (const IniEntry& e : s.entries) size += e.key.size() + e.value.size() + 5;
    }
    std::string out;
    out.reserve(size);
    for (const IniSection& s : sections_) {
        out += '[';
        appendOneLine(out, s.name);
        out += "]\r\n";
        for (const IniEntry& e : s.entries) {
            appendOneLine(out, e.key);
            out += "=\"";
            appendOneLine(out, e.value);
            out += "\"\r\n";
        }
    }
    if (changed_ && !fileName_.empty()) {
        if (writeSaveFile(fileName_, out.data(), out.size())) {
            changed_ = false;
        } else {
            debugErrorStream.print("INI file %s could not be written; its changes are kept for the next flush\n",
                                   fileName_.c_str());
        }
    }
    return out;
}

// Changes not yet written are discarded, since nothing here calls toText. source_ keeps its value.
void IniFile::close() {
    sections_.clear();
    sectionIndex_.clear();
    fileName_.clear();
    text_.clear();
    hasText_ = false;
    changed_ = false;
}
