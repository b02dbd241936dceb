/*
 * Turns a data file, and its debug-information file when one is given, back into description text
 * with the directives a game is described in. listDataFile first runs the whole file through the
 * loader as a check, then lets a Lister work on a private copy: run walks the chunks, readCode
 * binds names and code, and the text is written section by section. The names found on the way
 * live in file-wide tables, which the loader reaches through the replaced CodeNameServices.
 * ListingNames saves those services and LoadedCode and puts them back at the end. Because that
 * state is shared, two listings must not run at the same time.
 */
#include "tools/data_file_lister.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <map>
#include <unordered_map>

#include "base/debug_output.h"
#include "base/utf8.h"
#include "data/chunk_table.h"
#include "data/code_chunks.h"
#include "data/debug_info.h"
#include "data/game_data.h"
#include "tools/background_chunk.h"
#include "tools/extension_chunk.h"
#include "tools/path_chunk.h"
#include "tools/data_file_builder.h"
#include "tools/font_chunk.h"
#include "tools/object_chunks.h"
#include "tools/runtime_load.h"
#include "tools/sound_chunks.h"
#include "tools/sprite_chunk.h"
#include "vm/code_listing.h"
#include "vm/code_table.h"
#include "vm/loaded_code.h"
#include "vm/name_services.h"
#include "vm/variable_names.h"

namespace {

// A name's position in these two tables is its id, so entries are only appended while a walk is
// running. Clearing them between walks restarts the numbering at 0.
std::vector<std::string> builtinNames;
std::vector<std::string> functionNames;

// Returns null for an id outside the table. The pointer belongs to the table's string, so adding a
// name may invalidate it.
const char* listedBuiltinVariableName(int32_t index) {
    return index >= 0 && size_t(index) < builtinNames.size() ? builtinNames[size_t(index)].c_str() : nullptr;
}
int32_t listedFindBuiltinVariable(const char* name) {
    for (size_t k = 0; k < builtinNames.size(); ++k) {
        if (builtinNames[k] == name) return int32_t(k);
    }
    return -1;
}
const char* listedFunctionName(int32_t index) {
    return index >= 0 && size_t(index) < functionNames.size() ? functionNames[size_t(index)].c_str() : nullptr;
}
// A miss also writes -1 to id, so the caller has a defined value whichever way the search ends.
bool listedFindFunction(const char* name, int32_t* id) {
    for (size_t k = 0; k < functionNames.size(); ++k) {
        if (functionNames[k] == name) {
            *id = int32_t(k);
            return true;
        }
    }
    *id = -1;
    return false;
}

// The payload position is the one to read from; the tag and length words lie in the 8 bytes before
// it.
struct Chunk {
    std::string tag;
    uint32_t at;      // payload position in the file
    uint32_t length;
};

std::string quoted(const std::string& text) {
    std::string out;
    appendQuotedText(out, text.c_str());
    return out;
}

// The names a listed file resolves: built-in variables are what the variable
// chunk marks as built-in (new layout), function ids are function-chunk positions.
bool registerListedBuiltins = false;
// While registration is on, an unknown name gets the next free index, so the search succeeds.
// While it is off, the result is -1 and the table stays as it is.
int32_t listedFindOrAddBuiltinVariable(const char* name) {
    int32_t found = listedFindBuiltinVariable(name);
    if (found >= 0 || !registerListedBuiltins) return found;
    builtinNames.push_back(name);
    return int32_t(builtinNames.size() - 1);
}
// Reports success for every name: an unknown one is appended and takes the next id. With two names
// in the table, a third new one gets id 2, and asking for it again finds the same 2.
bool listedFindOrAddFunction(const char* name, int32_t* id) {
    if (listedFindFunction(name, id)) return true;
    functionNames.push_back(name);
    *id = int32_t(functionNames.size() - 1);
    return true;
}

// Keeps the first unresolved name of a listing. The callback returns nothing and so cannot stop
// the walk; readCode turns the name into an error afterwards.
std::string unresolvedName;
void recordUnresolved(const char* kind, const char* name) {
    if (unresolvedName.empty()) unresolvedName = std::string(kind) + " " + name;
}

// The 1-based line that starts at a byte offset, or 0.
int32_t lineStartingAt(const std::string& source, int32_t position) {
    // A position equal to the source's size still passes; the comparison with sourceLinePosition
    // below settles whether a line starts there.
    if (position < 0 || size_t(position) > source.size()) return 0;
    int32_t line = 1;
    for (int32_t k = 0; k < position; ++k)
        if (source[size_t(k)] == '\n') ++line;
    return sourceLinePosition(source, line) == position ? line : 0;
}

// The source text as a .source directive: a here-document when it survives
// one unchanged, else a quoted text.
std::string sourceDirective(const std::string& source) {
    if (source.find('\r') != std::string::npos) return "    .source " + quoted(source) + "\n";
    std::vector<std::string> lines;
    size_t from = 0;
    for (size_t nl; (nl = source.find('\n', from)) != std::string::npos; from = nl + 1) lines.push_back(source.substr(from, nl - from));
    // The text after the last line end is a line too, even when empty, so it takes part in the
    // marker search.
    lines.push_back(source.substr(from));
    std::string marker = "SOURCE";
    // The marker may not equal a whole line of the source, or the here-document would end early. A
    // source with the lines SOURCE and SOURCE_1 gets SOURCE_2.
    for (int n = 1; std::find(lines.begin(), lines.end(), marker) != lines.end(); ++n) marker = "SOURCE_" + std::to_string(n);
    return "    .source <<" + marker + "\n" + source + "\n" + marker + "\n";
}

// One listing of one file. It keeps references to the caller's buffers and a bounded view of the
// same memory, so the buffers must outlive it and must not be resized. Errors are recorded in
// error and do not always stop the work at once, which is why run tests that string at its end.
class Lister {
public:
    Lister(std::vector<uint8_t>& b, std::vector<uint8_t>* d) : bytes(b), debug(d), file{b.data(), b.size()} {}

    // Keeps the first message, since later failures are often consequences of it. The false result
    // lets callers write "return fail(...)".
    bool fail(const std::string& message) {
        if (error.empty()) error = message;
        return false;
    }

    // Finds the first chunk with the tag, or null. The pointer goes into the chunks vector, so it
    // holds only once run has finished filling that vector.
    const Chunk* chunk(const char* tag) const {
        for (const Chunk& c : chunks) {
            if (c.tag == tag) return &c;
        }
        return nullptr;
    }

    // A read outside the file gives 0 and records an error, so callers can go on without a test of
    // their own and the listing still ends as failed.
    int32_t i32(size_t at) {
        int32_t v = 0;
        if (!file.readInt32(at, v)) fail("data file: read outside the file at " + std::to_string(at));
        return v;
    }

    std::string textAt(int32_t offset) {
        const char* t = file.textAt(size_t(uint32_t(offset)));
        return t ? t : "";
    }

    // A counted list of int32 inside a chunk.
    bool list(const Chunk* c, int32_t& count, const uint8_t*& entries) {
        // A chunk that is absent or too short for a count is an empty list and no error; entries
        // is then null and count 0.
        count = 0;
        entries = nullptr;
        if (!c || c->length < 4) return true;
        count = i32(c->at);
        // Dividing the length avoids the overflow that multiplying a large count could cause. A
        // chunk of 12 bytes has room for at most (12 - 4) / 4 = 2 entries.
        if (count < 0 || size_t(count) > (c->length - 4) / 4) return fail("data file: bad count in " + c->tag);
        entries = bytes.data() + c->at + 4;
        return true;
    }

    // The options chunk as an options block when it is laid out as the builder
    // writes the newer layout; false leaves it to be listed raw.
    bool listOptions(const Chunk* c, std::string& out) {
        // The length test comes first, so the fixed fields up to 0x3C can be read without leaving
        // the chunk.
        if (!c || c->length < 0x40 || i32(c->at) != -1 || i32(c->at + 4) != 2) return false;
        auto field = [&](size_t at) { return i32(c->at + at); };
        // The options block has no keyword for these five words, so a chunk with a value in one of
        // them is listed raw and the value is kept.
        for (size_t at = 0x24; at < 0x38; at += 4)
            if (field(at) != 0) return false;
        const int32_t count = field(0x3C);
        // The constants must fill the rest of the chunk exactly, at 8 bytes each: a length of 0x50
        // leaves 16 bytes and so needs a count of 2. Trailing bytes would be lost in the options
        // block.
        if (field(0x38) != 255 || count < 0 || size_t(count) != (c->length - 0x40) / 8 || (c->length - 0x40) % 8) return false;
        // The low word is made unsigned before it is widened; otherwise a set top bit would spread
        // through the upper 32 bits.
        const uint64_t flags = uint32_t(field(8)) | uint64_t(uint32_t(field(12))) << 32;
        char line[160];
        std::snprintf(line, sizeof line, "options\n    flags 0x%llX\n    collision_tree %s\n    value %d\n",
                      static_cast<unsigned long long>(flags), flags & kOptionCollisionTree ? "on" : "off", field(0x10));
        out += line;
        std::snprintf(line, sizeof line, "    window_colour 0x%X\n    colour_depth %d\n    resolution %d\n    refresh_rate %d\n",
                      uint32_t(field(0x14)), field(0x18), field(0x1C), field(0x20));
        out += line;
        for (int32_t k = 0; k < count; ++k) {
            const size_t at = 0x40 + 8 * size_t(k);
            out += "    constant " + quoted(textAt(field(at))) + " " + quoted(textAt(field(at + 4))) + "\n";
        }
        out += "end\n";
        return true;
    }

    bool readCode(bool newFormat);
    void readDebugFile(std::string& out);
    void listCode(CodeEntry* e, const std::vector<CodeEntry*>& subEntries, std::string& out);
    bool run(std::string& out);

    std::vector<uint8_t>& bytes;
    // Null when the caller gave no debug-information file.
    std::vector<uint8_t>* debug;
    BoundedBytes file;
    std::vector<Chunk> chunks;
    CodeImage image;
    DebugInfoFile debugInfo;
    std::string error;
    // Slot index to name. The ordered map makes the names come out in slot order, whatever order
    // the variable chunk has them in.
    std::map<int32_t, std::string> globals, instance;
    // Keyed by the code entry's name, since the function chunk's local lists refer to code by name
    // and not by index.
    std::map<std::string, std::vector<std::string>> localsOf;
};

// The loader's own code readers over the copy, in the loader's two walks:
// lists checked, names bound along their chains, older bytecode renumbered.
bool Lister::readCode(bool newFormat) {
    DataError dataError;
    uint8_t* data = bytes.data();
    uint32_t size = uint32_t(bytes.size());
    auto reader = [&](const Chunk& c) {
        // The reader also gets the chunk's tag, read from the start of the header 8 bytes before
        // the payload.
        return ByteReader::forChunk(data, size, c.at, c.length, &dataError, "data file", chunkTagFromBytes(data + c.at - 8));
    };
    image.onUnresolved = recordUnresolved;
    // Registration is on during the first walk alone, and only for the new layout, where the
    // variable chunk itself tells which names are built in.
    registerListedBuiltins = newFormat;
    for (const Chunk& c : chunks) {
        if (c.length == 0) continue;
        ByteReader r = reader(c);
        if (c.tag == "STRG") image.readStringList(r);
        else if (c.tag == "CODE") image.readCodeList(r, newFormat);
        else if (c.tag == "VARI") image.patchVariableReferences(r, newFormat);
        if (dataError.failed) return fail(dataError.message);
    }
    registerListedBuiltins = false;  // the listing resolves names back: it must not add any
    // The image is published between the two walks: the string, code and variable lists are read
    // before it, and bytecode conversion and function binding come after it.
    image.publish(data, size);
    for (const Chunk& c : chunks) {
        if (c.length == 0) continue;
        ByteReader r = reader(c);
        if (c.tag == "CODE") image.convertOldBytecode(r);
        else if (c.tag == "FUNC") image.patchFunctionReferences(r, newFormat);
        else if (c.tag == "GLOB") image.readGlobalInitList(r);
        if (dataError.failed) return fail(dataError.message);
    }
    // Both walks can finish without a reader error and still have met an unbound name, so this is
    // tested separately.
    if (!unresolvedName.empty()) return fail("data file: unresolved " + unresolvedName);
    for (const BoundName& v : image.variables) {
        if (v.scope == -5) globals[v.index] = v.name;
        if (v.scope == -1) instance[v.index] = v.name;
    }
    // Local names by code name, for the .locals lines (the block was checked above).
    const Chunk* func = chunk("FUNC");
    if (newFormat && func && func->length >= 4) {
        // The local lists follow the function records, which take 12 bytes each after the count.
        // With 2 functions, the number of lists is at 4 + 2 * 12 = 28 from the chunk's start. A
        // count too large for the chunk puts the position past the end, and no locals are read.
        size_t at = func->at + 4 + size_t(uint32_t(i32(func->at))) * 12, end = size_t(func->at) + func->length;
        if (at + 4 <= end) {
            int32_t lists = i32(at);
            size_t p = at + 4;
            // Each list is a number of locals and a code name, followed by 8 bytes per local with
            // the name in the second word. Both loops also test the chunk's end, so a wrong number
            // cannot lead them beyond it.
            for (int32_t k = 0; k < lists && p + 8 <= end; ++k) {
                int32_t n = i32(p);
                std::string code = textAt(i32(p + 4));
                p += 8;
                // Looking the name up creates its entry, so code with an empty list still gets a
                // .locals line.
                std::vector<std::string>& names = localsOf[code];
                for (int32_t j = 0; j < n && p + 8 <= end; ++j, p += 8) names.push_back(textAt(i32(p + 4)));
            }
        }
    }
    return error.empty();
}

// The debug-information file through the loader's reader; the code entries
// then find their line tables and sources in it as the runtime's do.
void Lister::readDebugFile(std::string& out) {
    if (!debug) return;
    DataError debugError;
    // The reader takes a 32-bit size. A larger file is not read at all and ends in the note below,
    // as an unreadable one does.
    if (debug->size() <= UINT32_MAX)
        debugInfo = readDebugInfoChunks(debug->data(), uint32_t(debug->size()), debugError, "debug file");
    if (!debugInfo.present) {
        // A debug-information file that cannot be read costs a comment in the listing and not the
        // listing itself.
        out += "# the debug-information file was not read: " + debugError.message + "\n";
        return;
    }
    // This must come before run creates its code entries, which look up their sources and line
    // tables when they are set up.
    publishDebugInfo(debug->data(), uint32_t(debug->size()), debugInfo);
}

// Writes one code block with the entries that start inside it. The bytecode is walked twice: the
// first pass collects instruction starts, which decide how each line-table pair is written, and
// the second writes the text.
void Lister::listCode(CodeEntry* e, const std::vector<CodeEntry*>& subEntries, std::string& out) {
    const char* name = e->name ? e->name : "";
    out += std::string("code ") + name + " args " + std::to_string(e->argumentCount) + " locals " + std::to_string(e->localsCount) + "\n";
    auto locals = localsOf.find(name);
    if (locals != localsOf.end()) {
        out += "    .locals";
        for (const std::string& n : locals->second) out += " " + n;
        out += "\n";
    }
    // Offsets that need a label. Two entries starting at the same offset share one, named after
    // the offset: an entry at 24 starts at at_24.
    std::map<int32_t, bool> labels;
    for (CodeEntry* sub : subEntries) {
        labels[sub->entryOffset] = true;
        out += std::string("    .entry ") + (sub->name ? sub->name : "") + " at_" + std::to_string(sub->entryOffset) + " args " +
               std::to_string(sub->argumentCount) + " locals " + std::to_string(sub->localsCount) + "\n";
    }
    const uint8_t* code = e->codeObject->bytecode();
    int32_t length = e->codeObject->length();
    std::vector<int32_t> starts;
    for (int32_t offset = 0; offset < length;) {
        starts.push_back(offset);
        std::string ignored;
        offset = formatCodeListingLine(name, code, length, offset, ignored);
    }
    // The end of the code counts as a start too, so a pair just past the last instruction can
    // still become a .line mark.
    starts.push_back(length);

    // The source, then each line-table pair: a .line mark before its
    // instruction with the source line as a comment where that says it
    // exactly, else a .pair directive.
    bool hasSource = e->source && e->source != NoSourceText;
    std::string source = hasSource ? e->source : "";
    if (hasSource) out += sourceDirective(source);
    std::multimap<int32_t, const LineTablePair*> marks;
    if (e->lineTable) {
        const LineTablePair* pairs = e->lineTable->pairs();
        std::map<int32_t, int> perOffset;
        // Counts the pairs at each offset first, because a .line mark is used only for a pair that
        // is alone at its offset.
        for (int32_t k = 0; k < e->lineTable->pairCount(); ++k) ++perOffset[pairs[k].codeOffset()];
        for (int32_t k = 0; k < e->lineTable->pairCount(); ++k) {
            const LineTablePair* pair = &pairs[k];
            bool atInstruction = std::binary_search(starts.begin(), starts.end(), pair->codeOffset());
            if (hasSource && atInstruction && perOffset[pair->codeOffset()] == 1 && lineStartingAt(source, pair->sourcePosition()) > 0) {
                marks.emplace(pair->codeOffset(), pair);
            } else {
                out += "    .pair " + std::to_string(pair->codeOffset()) + " " + std::to_string(pair->sourcePosition()) + "\n";
            }
        }
    }
    auto writeMarks = [&](int32_t offset) {
        auto range = marks.equal_range(offset);
        for (auto it = range.first; it != range.second; ++it) {
            const LineTablePair* pair = it->second;
            out += "    .line " + std::to_string(lineStartingAt(source, pair->sourcePosition())) + "  ; " +
                   sourceLineText(pair, source.c_str()) + "\n";
        }
    };
    for (int32_t offset = 0; offset < length;) {
        // The label goes before the mark and the mark before the instruction, so both refer to the
        // offset of the instruction that follows.
        if (labels.count(offset)) out += "at_" + std::to_string(offset) + ":\n";
        writeMarks(offset);
        out += "    ";
        offset = formatCodeListingLine(name, code, length, offset, out);
    }
    // Marks at the end offset have no instruction after them, so the loop above does not reach
    // them.
    writeMarks(length);
    out += "end\n";
}

bool Lister::run(std::string& out) {
    DataError containerError;
    // The size is tested before it is narrowed to 32 bits. When that test fails the walk does not
    // run and containerError stays unset, which is how the message below tells the two cases
    // apart.
    bool walked = bytes.size() <= UINT32_MAX &&
                  walkFormChunks(bytes.data(), uint32_t(bytes.size()), containerError, "data file",
                                 [&](ChunkTag tag, uint32_t at, uint32_t n) {
                                     chunks.push_back({std::string(chunkTagText(tag).text), at, n});
                                     return true;
                                 });
    if (!walked) return fail(containerError.failed ? containerError.message : "data file: more than 4 GiB");
    const Chunk* gen = chunk("GEN8");
    // The version is the second byte of the general chunk. Without that chunk the file is treated
    // as version 15, the first with the new code layout.
    int version = gen && gen->length >= 2 ? bytes[gen->at + 1] : 15;
    bool newFormat = version >= 15;
    // Starts from an empty record, so the string and code counts used further down come from this
    // file's readCode.
    LoadedCode = LoadedCodeRecord{};
    if (!readCode(newFormat)) return false;
    std::string debugNote;
    readDebugFile(debugNote);

    char line[256];
    out += "# listed from a data file\n" + debugNote + "general\n";
    if (gen) {
        const uint8_t* g = bytes.data() + gen->at;
        // Fields past the end of a short general chunk read as 0 without recording an error.
        auto field = [&](size_t at) -> int32_t { return at + 4 <= gen->length ? i32(gen->at + at) : 0; };
        auto text = [&](size_t at) { return quoted(at + 4 <= gen->length ? textAt(field(at)) : ""); };
        std::snprintf(line, sizeof line, "    version %d\n    debug_veto %d\n", version, gen->length ? g[0] : 0);
        out += line;
        out += "    name " + text(0x08) + "\n";
        // The room count comes after the fields each version added, so its position moves: version
        // 12 has 8 bytes of feature bits at 0x70 and the count at 0x78, version 13 puts the
        // application id there and the count at 0x7C.
        size_t orderAt = version < 8 ? 0x24 : version < 10 ? 0x64 : version == 10 ? 0x68 : version == 11 ? 0x70 : version == 12 ? 0x78 : version == 13 ? 0x7C : 0x80;
        int32_t rooms = field(orderAt);
        // An impossible count lists no rooms, which also keeps the loop and the speed position
        // below within reason.
        if (rooms < 0 || size_t(rooms) > gen->length / 4) rooms = 0;
        // Before version 8 the room count is at 0x24, so the first room number takes the place at
        // 0x28 where the game name would be. The name is left out when there are rooms.
        if (!(version < 8 && rooms > 0)) out += "    game_name " + text(0x28) + "\n";
        std::snprintf(line, sizeof line, "    first_instance_id %d\n    first_tile_id %d\n    game_id %d\n    mode %d\n",
                      field(0x0C), field(0x10), field(0x14), field(0x2C));
        out += line;
        if (version >= 8) {
            std::snprintf(line, sizeof line, "    window %d %d\n    flags 0x%X\n", field(0x3C), field(0x40), uint32_t(field(0x44)));
            out += line;
        }
        if (version >= 10) out += "    display_name " + text(0x64) + "\n";
        if (version >= 12 && gen->length >= 0x78) {
            uint64_t bits;
            std::memcpy(&bits, g + 0x70, 8);
            std::snprintf(line, sizeof line, "    feature_bits 0x%llX\n", static_cast<unsigned long long>(bits));
            out += line;
        }
        if (version >= 13) out += "    application_id " + std::to_string(field(0x78)) + "\n";
        if (version >= 14) out += "    debugger_port " + std::to_string(field(0x7C)) + "\n";
        out += "    room_order";
        for (int32_t k = 0; k < rooms; ++k) out += " " + std::to_string(field(orderAt + 4 + 4 * size_t(k)));
        out += "\n";
        // The speed comes 40 bytes after the room list. With 3 rooms in version 14 it is at 0x80 +
        // 4 + 12 + 40 = 0xB8.
        size_t speedAt = orderAt + 4 + 4 * size_t(rooms) + 40;
        if (version >= 14 && field(0x2C) >= 2 && speedAt + 4 <= gen->length) {
            float speed;
            std::memcpy(&speed, g + speedAt, 4);
            std::string s;
            appendFloat(s, speed);
            out += "    game_speed " + s + "\n";
        }
    }
    out += "end\n";
    // Remembered for the raw chunks at the end: an options chunk that was not accepted here is
    // written there as bytes.
    const bool optionsListed = listOptions(chunk("OPTN"), out);
    for (int32_t k = 0; k < LoadedCode.stringCount; ++k) {
        const char* t = stringConstantText(k);
        out += std::string("string ") + quoted(t ? t : "") + "\n";
    }
    auto names = [&](const char* key, const std::map<int32_t, std::string>& table) {
        if (table.empty()) return;
        out += key;
        for (const auto& entry : table) out += " " + entry.second;
        out += "\n";
    };
    names("globals", globals);
    names("instance", instance);
    if (!builtinNames.empty()) {
        out += "builtin";
        for (const std::string& n : builtinNames) out += " " + n;
        out += "\n";
    }
    if (!functionNames.empty()) {
        out += "functions";
        for (const std::string& n : functionNames) out += " " + n;
        out += "\n";
    }

    // Code entries; entries that start inside another entry's bytecode are listed with it.
    std::vector<CodeEntry*> entries;
    for (int32_t k = 0; k < LoadedCode.codeCount; ++k) {
        auto* e = new CodeEntry();
        e->init(k, 0);
        entries.push_back(e);
    }
    // Entries that start inside other code, by the bytecode they share, in code index order.
    std::unordered_map<const uint8_t*, std::vector<CodeEntry*>> subEntriesOf;
    // An entry with a non-zero offset shares its block's bytecode, so the bytecode's address is
    // enough to bring the two together.
    for (CodeEntry* e : entries) {
        if (e->codeObject && e->entryOffset != 0) subEntriesOf[e->codeObject->bytecode()].push_back(e);
    }
    static const std::vector<CodeEntry*> none;
    for (size_t k = 0; k < entries.size(); ++k) {
        CodeEntry* e = entries[k];
        if (!e->codeObject) {
            // Leaves the loop and not the function, so the entries made so far are still deleted
            // at the end. The recorded error keeps the chunk listers below from running.
            error = "data file: code entry " + std::to_string(k) + " is unreadable";
            break;
        }
        if (e->entryOffset != 0) continue;
        auto subs = subEntriesOf.find(e->codeObject->bytecode());
        listCode(e, subs == subEntriesOf.end() ? none : subs->second, out);
    }
    int32_t scriptCount;
    const uint8_t* scripts;
    if (list(chunk("SCPT"), scriptCount, scripts)) {
        for (int32_t k = 0; k < scriptCount; ++k) {
            int32_t at;
            readListEntry(file, scripts, scriptCount, k, at);
            if (at <= 0) {
                // An empty slot still gets a line, so the scripts after it keep their index.
                out += "script -\n";
                continue;
            }
            int32_t index = i32(size_t(at) + 4);
            out += "script " + textAt(i32(size_t(at)));
            // An index outside the code list gives a script line with a name and no code entry.
            if (index >= 0 && size_t(index) < entries.size() && entries[size_t(index)]->name) out += std::string(" ") + entries[size_t(index)]->name;
            out += "\n";
        }
    }
    for (int32_t index : image.globalInit) {
        // A negative index becomes a very large size_t and fails the same test as one past the
        // end.
        if (size_t(index) < entries.size() && entries[size_t(index)]->name) out += std::string("globalinit ") + entries[size_t(index)]->name + "\n";
    }
    // Names by code index, which the timeline, object and room listers need to write code
    // references as names. Unnamed entries keep their place as empty text.
    std::vector<std::string> codeNames;
    for (CodeEntry* e : entries) codeNames.push_back(e->name ? e->name : "");
    if (const Chunk* c = chunk("TMLN"); c && error.empty()) listTimelineChunk(bytes, c->at, c->length, codeNames, out, error);
    if (const Chunk* c = chunk("OBJT"); c && error.empty()) listObjectChunk(bytes, c->at, c->length, version, codeNames, out, error);
    if (const Chunk* c = chunk("ROOM"); c && error.empty()) listRoomChunk(bytes, c->at, c->length, codeNames, out, error);
    // Kept for the sprite, background and font listers, which also take the position and length of
    // the texture-page chunk; both are 0 when there is none.
    const Chunk* pages = chunk("TPAG");
    if (pages && error.empty()) listTexturePageChunk(bytes, pages->at, pages->length, out, error);
    if (const Chunk* c = chunk("TXTR"); c && error.empty()) listTextureChunk(bytes, c->at, c->length, out, error);
    if (const Chunk* c = chunk("SPRT"); c && error.empty()) {
        bool layerMode = gen && gen->length >= 0x30 && i32(gen->at + 0x2C) >= 2;
        listSpriteChunk(bytes, c->at, c->length, pages ? pages->at : 0, pages ? pages->length : 0, layerMode, out, error);
    }
    if (const Chunk* c = chunk("BGND"); c && error.empty())
        listBackgroundChunk(bytes, c->at, c->length, pages ? pages->at : 0, pages ? pages->length : 0, out, error);
    if (const Chunk* c = chunk("FONT"); c && error.empty())
        listFontChunk(bytes, c->at, c->length, pages ? pages->at : 0, pages ? pages->length : 0, out, error);
    if (const Chunk* c = chunk("SOND"); c && error.empty()) listSoundChunk(bytes, c->at, c->length, out, error);
    if (const Chunk* c = chunk("AGRP"); c && error.empty()) listAudioGroupChunk(bytes, c->at, c->length, out, error);
    if (const Chunk* c = chunk("AUDO"); c && error.empty()) listAudioChunk(bytes, c->at, c->length, out, error);
    if (const Chunk* c = chunk("PATH"); c && error.empty()) listPathChunk(bytes, c->at, c->length, out, error);
    if (const Chunk* c = chunk("EXTN"); c && error.empty()) listExtensionChunk(bytes, c->at, c->length, out, error);
    if (const Chunk* c = chunk("SHDR"); c && error.empty()) listShaderChunk(bytes, c->at, c->length, out, error);
    if (debugInfo.present) {
        BoundedBytes debugBytes{debug->data(), debug->size()};
        for (uint32_t k = 0; k < debugInfo.instanceCount; ++k) {
            int32_t recordAt, nameAt;
            // Each list entry is the offset of a record whose first word is the name's offset. An
            // entry that cannot be followed is skipped and does not fail the listing.
            if (!debugBytes.readInt32(debugInfo.instanceListAt + size_t(k) * 4, recordAt) || recordAt <= 0 ||
                !debugBytes.readInt32(size_t(recordAt), nameAt))
                continue;
            const char* name = debugBytes.textAt(size_t(uint32_t(nameAt)));
            out += std::string("debug_instance ") + quoted(name ? name : "") + "\n";
        }
    }
    // Records the chunk order of the file, raw chunks included, since the builder lays chunks out
    // in the order it is given.
    out += "order";
    for (const Chunk& c : chunks) out += " " + c.tag;
    out += "\n";
    // Tags in this table get no raw line. OPTN is not among them because it depends on whether
    // listOptions accepted the chunk.
    static const char* const written[] = {"GEN8", "STRG", "CODE", "VARI", "FUNC", "SCPT", "GLOB", "TMLN", "OBJT", "ROOM",
                                          "TPAG", "TXTR", "SPRT", "BGND", "FONT", "SOND", "AUDO", "PATH", "AGRP", "SHDR"};
    for (const Chunk& c : chunks) {
        bool known = false;
        for (const char* w : written) known = known || c.tag == w;
        if (known || (optionsListed && c.tag == "OPTN")) continue;
        out += "raw " + c.tag + " ";
        for (size_t k = 0; k < c.length; ++k) {
            // Two upper-case digits per byte with no separator: the bytes 10 and 255 give "0AFF".
            std::snprintf(line, sizeof line, "%02X", bytes[c.at + k]);
            out += line;
        }
        out += "\n";
    }
    // Written both when no debug-information file was given and when one could not be read.
    if (!debugInfo.present) out += "nodebug\n";
    // Newest first: each entry is then at the head of the live list, so unlinking is immediate.
    for (auto it = entries.rbegin(); it != entries.rend(); ++it) {
        delete (*it)->codeObject;
        delete (*it)->lineTable;
        delete *it;
    }
    return error.empty();
}

}  // namespace

namespace {

// Name services of a listing: every name resolves (built-ins and functions are
// numbered as they come), so the loader's checks are about the file alone.
struct ListingNames {
    CodeNameServicesRecord savedServices = CodeNameServices;
    LoadedCodeRecord savedCode = LoadedCode;
    bool echo = consoleEchoOff;

    ListingNames() {
        builtinNames.clear();
        functionNames.clear();
        unresolvedName.clear();
        resetVariableNameTables();
        CodeNameServices.builtinVariableName = listedBuiltinVariableName;
        CodeNameServices.findBuiltinVariable = listedFindOrAddBuiltinVariable;
        CodeNameServices.builtinFunctionName = listedFunctionName;
        CodeNameServices.findFunctionIndex = listedFindOrAddFunction;
        consoleEchoOff = true;  // the loader's log lines are not part of the listing
    }
    ~ListingNames() {
        consoleEchoOff = echo;
        registerListedBuiltins = false;
        resetVariableNameTables();
        CodeNameServices = savedServices;
        LoadedCode = savedCode;
    }
};

// The loader's two walks over their own copy, without registering built-ins.
bool checkWithTheLoader(const std::vector<uint8_t>& bytes, const char* name, std::string& error) {
    LoaderHooks savedHooks = loaderHooks;
    // The check runs with empty hooks, so loading the file does not call into the program around
    // it. They are put back only after the data is released.
    loaderHooks = LoaderHooks{};
    // On for every version here, while readCode turns it on for the new layout alone.
    registerListedBuiltins = true;
    bool ok = loadGameDataLikeTheRuntime(bytes, name, error);
    registerListedBuiltins = false;
    releaseGameData();
    loaderHooks = savedHooks;
    // The check has numbered the names already; clearing the tables lets the Lister number them
    // again from 0.
    builtinNames.clear();
    functionNames.clear();
    LoadedCode = LoadedCodeRecord{};
    return ok;
}

}  // namespace

bool checkDataFileAsLoaded(const std::vector<uint8_t>& bytes, const char* name, std::string& error) {
    ListingNames names;
    return checkWithTheLoader(bytes, name, error);
}

// When the loader refuses the file, text is left untouched. When the listing fails later, text may
// already hold part of it, so the result must be tested before the text is used.
bool listDataFile(const std::vector<uint8_t>& original, const std::vector<uint8_t>* debugFile, std::string& text,
                  std::string& error, const char* name) {
    ListingNames names;
    if (!checkWithTheLoader(original, name, error)) return false;
    // readCode rewrites references and older bytecode in place, so it works on copies and the
    // caller's bytes stay as they were.
    std::vector<uint8_t> bytes = original;
    std::vector<uint8_t> debug = debugFile ? *debugFile : std::vector<uint8_t>();
    Lister lister(bytes, debugFile ? &debug : nullptr);
    bool ok = lister.run(text);
    // Overwrites the caller's error in either case, which leaves it empty after a successful
    // listing.
    error = lister.error;
    return ok;
}

bool listDataFile(const std::vector<uint8_t>& bytes, std::string& text, std::string& error) {
    return listDataFile(bytes, nullptr, text, error);
}
