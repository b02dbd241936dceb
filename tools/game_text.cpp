/*
 * Turns the text form of a game into a GameDescription. parseGameText cuts the text into lines and
 * dispatches on the first word of each: one-line keywords are stored at once, while block keywords
 * hand the lines and the cursor to a reader for that block. The cursor, Reader::next, is shared
 * state and also gives the line number in messages, so a block reader has to leave it behind the
 * lines it used. The first failure stops the parse, and it is the recorded message that makes the
 * result false.
 */
#include "tools/game_text.h"

#include <cerrno>
#include <cstdlib>
#include <sstream>

namespace {

// Decimal words are held to low and high. Hex words are taken as bit patterns instead and skip
// that test, limited to 32 bits, so that 0xFFFFFFFF can fill a signed field: out becomes
// 4294967295, which the caller's int32_t cast turns into -1. The whole word must be used up, so
// 12a is refused. out may be changed even when the result is false.
bool parseInt(const std::string& word, int64_t low, int64_t high, int64_t& out) {
    if (word.empty()) return false;
    char* end;
    errno = 0;
    bool hex = word.size() > 2 && word[0] == '0' && (word[1] == 'x' || word[1] == 'X');
    if (hex) {
        unsigned long long v = std::strtoull(word.c_str(), &end, 16);
        out = int64_t(v);
        if (v > 0xFFFFFFFFull && high <= 0xFFFFFFFFll) return false;
    } else {
        out = std::strtoll(word.c_str(), &end, 10);
    }
    return !*end && errno == 0 && (hex || (out >= low && out <= high));
}

struct Reader {
    std::vector<std::string> lines;
    size_t next = 0;
    std::string error;

    bool fail(const std::string& message) {
        if (error.empty()) error = "line " + std::to_string(next) + ": " + message;
        return false;
    }
};

// k must be at least 1 and at most w.size(), since the message names the word before the missing
// number. Callers that read several numbers stop at the first failure, which keeps k in that
// range.
bool intOption(Reader& r, const std::vector<std::string>& w, size_t k, int64_t low, int64_t high, int64_t& out) {
    if (k >= w.size() || !parseInt(w[k], low, high, out)) return r.fail("a number was expected after " + w[k - 1]);
    return true;
}

// Takes lines as they stand, without escapes, until one equals the marker exactly; an indented
// marker is text. The cursor ends up behind the marker line.
bool readHeredoc(Reader& r, const std::string& marker, std::string& out) {
    out.clear();
    bool first = true;
    while (r.next < r.lines.size()) {
        std::string line = r.lines[r.next++];
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line == marker) return true;
        // The flag, rather than a test for an empty out, keeps a leading blank line: a blank line
        // and then a give a newline followed by a. No newline follows the last line.
        if (!first) out.push_back('\n');
        out += line;
        first = false;
    }
    return r.fail("the text ends before " + marker);
}

// Changes only the settings that are named, so a later general block adds to an earlier one. The
// two flags are set but not cleared here, so they hold over several blocks.
bool readGeneral(Reader& r, GeneralSettings& g, bool& nameGiven, bool& gameNameGiven) {
    while (r.next < r.lines.size()) {
        std::vector<std::string> w;
        std::string problem;
        const std::string& line = r.lines[r.next++];
        if (!splitGameTextWords(line, w, problem)) return r.fail(problem);
        // A first word written as "" is empty and its [0] is the terminating zero, so it is no
        // comment and ends as an unknown setting.
        if (w.empty() || w[0][0] == '#') continue;
        const std::string& key = w[0];
        int64_t n = 0, m = 0;
        if (key == "end") return true;
        if (key == "name" || key == "game_name" || key == "display_name") {
            if (w.size() != 2) return r.fail(key + " takes one text");
            (key == "name" ? g.name : key == "game_name" ? g.gameName : g.displayName) = w[1];
            // Recorded apart from the text, since a name given as an empty text still counts as
            // given when parseGameText fills in gameName.
            nameGiven = nameGiven || key == "name";
            gameNameGiven = gameNameGiven || key == "game_name";
        } else if (key == "version") {
            if (!intOption(r, w, 1, 0, 255, n)) return false;
            g.version = uint8_t(n);
        } else if (key == "debug_veto") {
            if (!intOption(r, w, 1, 0, 255, n)) return false;
            g.debugVeto = uint8_t(n);
        } else if (key == "window") {
            if (!intOption(r, w, 1, INT32_MIN, INT32_MAX, n) || !intOption(r, w, 2, INT32_MIN, INT32_MAX, m)) return false;
            g.windowWidth = int32_t(n);
            g.windowHeight = int32_t(m);
        } else if (key == "flags") {
            if (!intOption(r, w, 1, 0, 0xFFFFFFFFll, n)) return false;
            g.flags = uint32_t(n);
        } else if (key == "feature_bits") {
            if (w.size() < 2) return r.fail("feature_bits takes a number");
            // strtoull covers the full 64 bits, where the decimal branch of parseInt stops at the
            // signed maximum. Base 0 takes 0x10 as 16 and 010 as 8.
            g.featureBits = std::strtoull(w[1].c_str(), nullptr, 0);
        } else if (key == "game_speed") {
            if (w.size() < 2) return r.fail("game_speed takes a number");
            g.gameSpeed = std::strtof(w[1].c_str(), nullptr);
        } else if (key == "room_order") {
            g.roomOrder.clear();
            for (size_t k = 1; k < w.size(); ++k) {
                if (!intOption(r, w, k, INT32_MIN, INT32_MAX, n)) return false;
                g.roomOrder.push_back(int32_t(n));
            }
        } else {
            // The remaining settings are signed 32-bit fields, so the key only chooses where the
            // number goes; null marks a key that is none of them.
            int32_t* field = key == "game_id" ? &g.gameId : key == "mode" ? &g.modeField
                           : key == "first_instance_id" ? &g.firstInstanceId : key == "first_tile_id" ? &g.firstTileId
                           : key == "application_id" ? &g.applicationId : key == "debugger_port" ? &g.debuggerPort : nullptr;
            if (!field) return r.fail("unknown general setting " + key);
            if (!intOption(r, w, 1, INT32_MIN, INT32_MAX, n)) return false;
            *field = int32_t(n);
        }
    }
    return r.fail("general has no end");
}

bool readOptions(Reader& r, const std::vector<std::string>& head, OptionsSettings& o) {
    if (head.size() > 2 || (head.size() == 2 && head[1] != "older")) return r.fail("options takes nothing or older");
    o.olderLayout = head.size() == 2;
    // Applied at the end line rather than at once, so the result is the same whether
    // collision_tree stands before or after flags.
    int tree = -1;  // collision_tree: -1 as the flags say, else off or on over them
    while (r.next < r.lines.size()) {
        std::vector<std::string> w;
        std::string problem;
        const std::string& line = r.lines[r.next++];
        if (!splitGameTextWords(line, w, problem)) return r.fail(problem);
        if (w.empty() || w[0][0] == '#') continue;
        const std::string& key = w[0];
        int64_t n = 0;
        if (key == "end") {
            // Widening before the ~ gives a 64-bit mask, so clearing this option leaves the upper
            // 32 flags alone.
            if (tree >= 0) o.flags = tree ? o.flags | kOptionCollisionTree : o.flags & ~uint64_t(kOptionCollisionTree);
            return true;
        }
        if (key == "collision_tree") {
            if (w.size() != 2 || (w[1] != "on" && w[1] != "off")) return r.fail("collision_tree takes on or off");
            tree = w[1] == "on";
        } else if (key == "constant") {
            if (w.size() != 3) return r.fail("constant takes a name and a value text");
            o.constants.emplace_back(w[1], w[2]);
        } else if (key == "flags") {
            if (w.size() != 2) return r.fail("flags takes a number");
            char* end = nullptr;
            errno = 0;
            o.flags = std::strtoull(w[1].c_str(), &end, 0);
            if (*end || errno) return r.fail("flags takes a number");
        } else if (key == "window_colour") {
            if (!intOption(r, w, 1, 0, 0xFFFFFFFFll, n)) return false;
            o.windowColour = uint32_t(n);
        } else {
            int32_t* field = key == "format" ? &o.format : key == "value" ? &o.unnamedValue
                           : key == "colour_depth" ? &o.colourDepth : key == "resolution" ? &o.resolution
                           : key == "refresh_rate" ? &o.refreshRate : nullptr;
            if (!field) return r.fail("unknown options setting " + key);
            if (!intOption(r, w, 1, INT32_MIN, INT32_MAX, n)) return false;
            *field = int32_t(n);
        }
    }
    return r.fail("options has no end");
}

// Joins the words first, so spaces may fall anywhere, even inside a byte: 0A F F gives 0A and FF.
// No words at all is valid and adds nothing. Bytes are appended to what out holds, and the check
// runs before the first of them, so out is untouched on false.
bool hexBytes(const std::vector<std::string>& words, size_t from, std::vector<uint8_t>& out) {
    std::string hex;
    for (size_t k = from; k < words.size(); ++k) hex += words[k];
    if (hex.size() % 2 || hex.find_first_not_of("0123456789abcdefABCDEF") != std::string::npos) return false;
    for (size_t k = 0; k < hex.size(); k += 2) out.push_back(uint8_t(std::strtoul(hex.substr(k, 2).c_str(), nullptr, 16)));
    return true;
}

// Sorts the body in two: lines that start with a dot, save .line, fill the fields of block, and
// the rest goes unchanged into the assembly text. Each body line leaves one line in that text, so
// a line number in the assembly can be turned back into a file line with firstLine.
bool readCode(Reader& r, const std::vector<std::string>& head, CodeBlock& block) {
    if (head.size() < 2) return r.fail("code takes a name");
    block.name = head[1];
    for (size_t k = 2; k < head.size(); k += 2) {
        int64_t n;
        if (!intOption(r, head, k + 1, 0, 0xFFFF, n)) return false;
        if (head[k] == "args") block.argumentCount = int32_t(n);
        else if (head[k] == "locals") block.localsCount = int32_t(n);
        else return r.fail("unknown code option " + head[k]);
    }
    std::ostringstream assembly;
    block.firstLine = int32_t(r.next) + 1;
    while (r.next < r.lines.size()) {
        std::string line = r.lines[r.next++];
        std::vector<std::string> w;
        std::string problem;
        size_t first = line.find_first_not_of(" \t");
        if (first != std::string::npos && line[first] == '.' && line.compare(first, 6, ".line ") != 0) {
            if (!splitGameTextWords(line, w, problem)) return r.fail(problem);
            const std::string& key = w[0];
            if (key == ".locals") {
                // assign makes a later .locals line replace an earlier one, while .entry and .pair
                // lines add up.
                block.locals.assign(w.begin() + 1, w.end());
            } else if (key == ".entry") {
                if (w.size() < 3) return r.fail(".entry takes a name and a label");
                CodeSubEntry sub{w[1], w[2], 0, 0};
                for (size_t k = 3; k < w.size(); k += 2) {
                    int64_t n;
                    if (!intOption(r, w, k + 1, 0, 0xFFFF, n)) return false;
                    if (w[k] == "args") sub.argumentCount = int32_t(n);
                    else if (w[k] == "locals") sub.localsCount = int32_t(n);
                    else return r.fail("unknown entry option " + w[k]);
                }
                block.subEntries.push_back(sub);
            } else if (key == ".source") {
                if (w.size() != 2) return r.fail(".source takes a quoted text or <<MARKER");
                block.hasSource = true;
                // Splitting removes the quotes, so the raw line is searched for one: <<END opens a
                // text of several lines, while "<<END" is the text itself.
                if (w[1].rfind("<<", 0) == 0 && line.find('"') == std::string::npos) {
                    const size_t before = r.next;
                    if (!readHeredoc(r, w[1].substr(2), block.source)) return false;
                    assembly << std::string(r.next - before, '\n');  // the text's lines stay counted
                } else {
                    block.source = w[1];
                }
            } else if (key == ".pair") {
                int64_t offset, position;
                if (!intOption(r, w, 1, 0, INT32_MAX, offset) || !intOption(r, w, 2, INT32_MIN, INT32_MAX, position)) return false;
                block.lines.push_back({int32_t(offset), int32_t(position)});
            } else {
                return r.fail("unknown code directive " + key);
            }
            assembly << '\n';  // keeps assembler line numbers equal to file lines
            continue;
        }
        // A line of assembly that does not split is no error here. The words must be cleared
        // because the splitter leaves those it found before the fault: end followed by a lone
        // quote would otherwise pass for the end line.
        if (!splitGameTextWords(line, w, problem)) w.clear();
        if (w.size() == 1 && w[0] == "end") {
            block.assembly = assembly.str();
            return true;
        }
        assembly << line << '\n';
    }
    return r.fail("code " + block.name + " has no end");
}

}  // namespace

// Cuts a line at spaces, tabs and carriage returns, the last so that CRLF files read the same. A
// quote opens a text only at the start of a word, so a"b is one word, and a closing quote ends the
// word even without a space: "a"b gives a and b. A # is not special here; callers test the first
// word. On false, words keeps what was found so far.
bool splitGameTextWords(const std::string& line, std::vector<std::string>& words, std::string& error) {
    words.clear();
    size_t k = 0;
    while (k < line.size()) {
        while (k < line.size() && (line[k] == ' ' || line[k] == '\t' || line[k] == '\r')) ++k;
        if (k >= line.size()) break;
        std::string word;
        if (line[k] == '"') {
            ++k;
            bool closed = false;
            while (k < line.size()) {
                char c = line[k++];
                if (c == '"') {
                    closed = true;
                    break;
                }
                if (c != '\\') {
                    word.push_back(c);
                    continue;
                }
                // A backslash as the last character leaves closed false and is reported as an
                // unterminated text.
                if (k >= line.size()) break;
                char e = line[k++];
                if (e == 'n') word.push_back('\n');
                else if (e == 'r') word.push_back('\r');
                else if (e == 't') word.push_back('\t');
                else if (e == '"' || e == '\\') word.push_back(e);
                else if (e == 'x' && k + 2 <= line.size()) {
                    // Exactly two characters are taken, so \x41B is A followed by B. With fewer
                    // than two left the escape is reported as unknown.
                    word.push_back(char(std::strtoul(line.substr(k, 2).c_str(), nullptr, 16)));
                    k += 2;
                } else {
                    error = std::string("unknown escape \\") + e;
                    return false;
                }
            }
            if (!closed) {
                error = "unterminated text";
                return false;
            }
        } else {
            while (k < line.size() && line[k] != ' ' && line[k] != '\t' && line[k] != '\r') word.push_back(line[k++]);
        }
        // An empty quoted text is pushed too, so "" can fill an argument.
        words.push_back(word);
    }
    return true;
}

// Adds to game without clearing it, and on failure leaves there what was already read. A failure
// breaks out of the loop instead of returning, so the code after the loop still runs. Each one
// must record a message before it breaks, since an empty error means success.
bool parseGameText(const std::string& text, GameDescription& game, std::string& error) {
    Reader r;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) r.lines.push_back(line);
    bool nameGiven = false, gameNameGiven = false;
    while (r.next < r.lines.size()) {
        std::vector<std::string> w;
        std::string problem;
        const std::string line = r.lines[r.next++];
        if (!splitGameTextWords(line, w, problem)) {
            r.fail(problem);
            break;
        }
        if (w.empty() || w[0][0] == '#') continue;
        const std::string& key = w[0];
        // rest[0] and w[1] are the same word; intOption is given w so that its message can name
        // the keyword.
        std::vector<std::string> rest(w.begin() + 1, w.end());
        if (key == "general") {
            if (!readGeneral(r, game.general, nameGiven, gameNameGiven)) break;
        } else if (key == "globals") {
            game.globals.insert(game.globals.end(), rest.begin(), rest.end());
        } else if (key == "instance") {
            game.instance.insert(game.instance.end(), rest.begin(), rest.end());
        } else if (key == "builtin") {
            game.builtinVariables.insert(game.builtinVariables.end(), rest.begin(), rest.end());
        } else if (key == "functions") {
            game.functions.insert(game.functions.end(), rest.begin(), rest.end());
        } else if (key == "string") {
            game.strings.insert(game.strings.end(), rest.begin(), rest.end());
        } else if (key == "code") {
            CodeBlock block;
            if (!readCode(r, w, block)) break;
            game.code.push_back(std::move(block));
        } else if (key == "script") {
            if (rest.empty() || rest.size() > 2) {
                r.fail("script takes a name and a code name, or - for a missing script");
                break;
            }
            // A - is stored as an empty name, and a script without a second word gets an empty
            // code name.
            game.scripts.push_back({rest[0] == "-" ? "" : rest[0], rest.size() == 2 ? rest[1] : ""});
        } else if (key == "globalinit") {
            game.globalInit.insert(game.globalInit.end(), rest.begin(), rest.end());
        } else if (key == "debug_instance") {
            game.debugInstanceNames.insert(game.debugInstanceNames.end(), rest.begin(), rest.end());
        } else if (key == "raw") {
            // Four characters is the only tag length FormBuilder::addChunk takes. With no bytes
            // after the tag the payload is empty.
            if (rest.empty() || rest[0].size() != 4) {
                r.fail("raw takes a four-letter tag and hex bytes");
                break;
            }
            RawChunk raw{rest[0], {}};
            if (!hexBytes(rest, 1, raw.payload)) {
                r.fail("raw bytes are pairs of hex digits");
                break;
            }
            game.rawChunks.push_back(std::move(raw));
        } else if (key == "options") {
            // Unlike general, this block may not repeat. emplace comes before the reading, so even
            // an empty block differs from none.
            if (game.options) {
                r.fail("a second options block");
                break;
            }
            game.options.emplace();
            if (!readOptions(r, w, *game.options)) break;
        } else if (key == "language_entries") {
            // language and language_entries lines may come in either order, as whichever is first
            // creates the object.
            if (!game.languages) game.languages.emplace();
            game.languages->entryNames.insert(game.languages->entryNames.end(), rest.begin(), rest.end());
        } else if (key == "language") {
            if (rest.size() < 2) {
                r.fail("language takes a name, a region and one text per entry");
                break;
            }
            if (!game.languages) game.languages.emplace();
            game.languages->languages.push_back({rest[0], rest[1], std::vector<std::string>(rest.begin() + 2, rest.end())});
        } else if (key == "texture_page") {
            if (rest.size() != 11) {
                r.fail("texture_page takes ten fields and a texture index");
                break;
            }
            TexturePageRecord page;
            int64_t n = 0;
            bool ok = true;
            // Stops at the first bad field; w is indexed one higher than fields because w[0] is
            // the keyword. The texture index is read apart since it is signed and may be -1.
            for (size_t k = 0; k < 10 && ok; ++k) {
                ok = intOption(r, w, k + 1, 0, 0xFFFF, n);
                page.fields[k] = uint16_t(n);
            }
            if (!ok || !intOption(r, w, 11, INT16_MIN, INT16_MAX, n)) break;
            page.texture = int16_t(n);
            if (!game.texturePages) game.texturePages.emplace();
            game.texturePages->push_back(page);
        } else if (key == "texture") {
            int64_t flag = 0;
            if (!intOption(r, w, 1, 0, 0xFFFFFFFFll, flag)) break;
            TextureEntry entry{uint32_t(flag), {}};
            // The lone - needs its own test because hexBytes would refuse it. texture 1 - gives an
            // empty payload, and texture 1 0A0B gives two bytes.
            bool none = rest.size() == 2 && rest[1] == "-";
            if (rest.size() < 2 || (!none && !hexBytes(rest, 1, entry.payload))) {
                r.fail("texture takes a flag word and hex bytes, or - for no payload");
                break;
            }
            if (!game.textures) game.textures.emplace();
            game.textures->push_back(std::move(entry));
        } else if (key == "options_file") {
            if (rest.size() != 3) {
                r.fail("options_file takes a section, a key and a value");
                break;
            }
            game.optionsFile.push_back({rest[0], rest[1], rest[2]});
        } else if (key == "object" || key == "timeline") {
            std::string problem;
            // The new element is added first and filled in place, so a block that fails leaves its
            // element at the end of the list. The other block kinds below work the same way.
            bool ok = key == "object" ? (game.objects.emplace_back(), parseObjectBlock(w, r.lines, r.next, game.objects.back(), problem))
                                      : (game.timelines.emplace_back(), parseTimelineBlock(w, r.lines, r.next, game.timelines.back(), problem));
            if (!ok) {
                // A problem that already starts with a line number keeps it, as it may name a line
                // other than the current one. The added prefix also makes the message non-empty,
                // which the result of this function depends on.
                if (r.error.empty()) r.error = problem.rfind("line ", 0) == 0 ? problem : "line " + std::to_string(r.next) + ": " + problem;
                break;
            }
        } else if (key == "room") {
            std::string problem;
            game.rooms.emplace_back();
            if (!parseRoomBlock(w, r.lines, r.next, game.rooms.back(), problem)) {
                if (r.error.empty()) r.error = problem.rfind("line ", 0) == 0 ? problem : "line " + std::to_string(r.next) + ": " + problem;
                break;
            }
        } else if (key == "sprite") {
            std::string problem;
            game.sprites.emplace_back();
            if (!parseSpriteBlock(w, r.lines, r.next, game.sprites.back(), problem)) {
                if (r.error.empty()) r.error = problem.rfind("line ", 0) == 0 ? problem : "line " + std::to_string(r.next) + ": " + problem;
                break;
            }
        } else if (key == "background") {
            std::string problem;
            game.backgrounds.emplace_back();
            if (!parseBackgroundBlock(w, r.lines, r.next, game.backgrounds.back(), problem)) {
                if (r.error.empty()) r.error = problem.rfind("line ", 0) == 0 ? problem : "line " + std::to_string(r.next) + ": " + problem;
                break;
            }
        } else if (key == "sound") {
            std::string problem;
            game.sounds.emplace_back();
            if (!parseSoundBlock(w, r.lines, r.next, game.sounds.back(), problem)) {
                if (r.error.empty()) r.error = problem.rfind("line ", 0) == 0 ? problem : "line " + std::to_string(r.next) + ": " + problem;
                break;
            }
        } else if (key == "audio_group") {
            if (rest.size() != 1) {
                r.fail("audio_group takes a name");
                break;
            }
            game.audioGroups.push_back(rest[0]);
        } else if (key == "audio_entry") {
            AudioEntry entry;
            // An absent entry is still pushed, so the entries after it keep their index.
            // audio_entry with nothing after it is another case: hexBytes accepts no words and the
            // entry has no bytes.
            if (rest.size() == 1 && rest[0] == "-") {
                entry.present = false;
            } else if (!hexBytes(rest, 0, entry.bytes)) {
                r.fail("audio_entry takes hex bytes, or - for no entry");
                break;
            }
            game.audioEntries.push_back(std::move(entry));
        } else if (key == "font") {
            std::string problem;
            game.fonts.emplace_back();
            if (!parseFontBlock(w, r.lines, r.next, game.fonts.back(), problem)) {
                if (r.error.empty()) r.error = problem.rfind("line ", 0) == 0 ? problem : "line " + std::to_string(r.next) + ": " + problem;
                break;
            }
        } else if (key == "extension") {
            std::string problem;
            game.extensions.emplace_back();
            if (!parseExtensionBlock(w, r.lines, r.next, game.extensions.back(), problem)) {
                if (r.error.empty()) r.error = problem.rfind("line ", 0) == 0 ? problem : "line " + std::to_string(r.next) + ": " + problem;
                break;
            }
        } else if (key == "path") {
            std::string problem;
            game.paths.emplace_back();
            if (!parsePathBlock(w, r.lines, r.next, game.paths.back(), problem)) {
                if (r.error.empty()) r.error = problem.rfind("line ", 0) == 0 ? problem : "line " + std::to_string(r.next) + ": " + problem;
                break;
            }
        } else if (key == "shader") {
            std::string problem;
            game.shaders.emplace_back();
            if (!parseShaderBlock(w, r.lines, r.next, game.shaders.back(), problem)) {
                if (r.error.empty()) r.error = problem.rfind("line ", 0) == 0 ? problem : "line " + std::to_string(r.next) + ": " + problem;
                break;
            }
        } else if (key == "shader_offset") {
            std::string problem;
            // Goes into the same list as shader blocks, so both kinds keep the order of the text.
            // It is a single line, so r.fail can add the right number.
            game.shaders.emplace_back();
            if (!parseShaderOffsetLine(w, game.shaders.back(), problem)) {
                r.fail(problem);
                break;
            }
        } else if (key == "font_codes") {
            std::string problem;
            if (!parseFontCodes(w, game.fontCodes, problem)) {
                r.fail(problem);
                break;
            }
        } else if (key == "order") {
            // The last order line wins, as the list is replaced rather than extended.
            game.chunkOrder = rest;
        } else if (key == "nodebug") {
            game.writeDebugFile = false;
        } else {
            // A stray end outside a block is caught here too.
            r.fail("unknown keyword " + key);
            break;
        }
    }
    // Without a game_name the game saves under its name; without either, the
    // caller (or the runtime, from the data file's name) chooses, so that two
    // nameless games never share a save area.
    if (!gameNameGiven) game.general.gameName = nameGiven ? game.general.name : std::string();
    // Copied even when empty, which clears an old message from the caller's string.
    error = r.error;
    return error.empty();
}
