/*
 * Turns a game description into the bytes of a data file, plus an optional debug file, audio group
 * files and options text. buildGameFiles drives it: it loads and packs images and sounds into
 * copies of the description, fixes the chunk order, assembles the code, then fills each chunk
 * through one shared FormBuilder. Order matters in the middle: the code chunk must be written
 * before the variable and function chunks, because those go back into its bytecode and turn
 * operands into reference chains, using the positions kept in CodeChunkLayout. Failures travel as
 * error strings, and the first one ends the build.
 */
#include "tools/data_file_builder.h"

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstring>
#include <stdexcept>
#include <unordered_map>
#include <unordered_set>

#include "audio/audio_groups.h"
#include "base/utf8.h"
#include "vm/opcodes.h"

namespace {

// Names to their first position in a list, for lookups in constant time.
using NameIndex = std::unordered_map<std::string, int32_t>;

// emplace leaves an existing key alone, so a repeated name keeps its first position: the list a,
// b, a gives a the index 0 and b the index 1.
NameIndex indexNames(const std::vector<std::string>& list) {
    NameIndex index;
    index.reserve(list.size());
    for (size_t k = 0; k < list.size(); ++k) index.emplace(list[k], int32_t(k));
    return index;
}

// Gives -1 for an absent name, which callers tell apart from a slot by testing for a negative
// number.
int32_t lookUp(const NameIndex& index, const std::string& name) {
    auto found = index.find(name);
    return found == index.end() ? -1 : found->second;
}

// Names of a description as the assembler resolves them. Ids are the slot
// numbers the runtime would give; the builder replaces every named operand by
// a reference chain anyway.
class BuilderSymbols : public AssemblySymbols {
public:
    // The list of functions is held by reference and grows while code is assembled, so it must
    // outlive this object, as must the description and the form. The names already in it are
    // indexed here, which lets described functions keep their positions as ids.
    BuilderSymbols(const GameDescription& g, FormBuilder& f, std::vector<std::string>& functions)
        : game(g), form(f), functionNames(functions), builtins(indexNames(g.builtinVariables)), globals(indexNames(g.globals)),
          instance(indexNames(g.instance)), functionIndex(indexNames(functions)) {
        // A code name given twice takes its locals from the last block of that name.
        for (size_t b = 0; b < g.code.size(); ++b) blockOf[g.code[b].name] = b;
    }

    // Finds the slot of a name and reports through kind which scope it was found in. Built-in
    // names are tried first and win over a global, local or instance variable of the same name,
    // whatever scope was asked for. An unknown name gives -1, with kind still set to the scope
    // that was searched.
    int32_t variableId(const std::string& codeName, int32_t scope, const std::string& name, int32_t& kind) override {
        int32_t k = lookUp(builtins, name);
        if (k >= 0) {
            kind = BuiltinScope;
            return k;
        }
        if (scope == GlobalScope) {
            kind = GlobalScope;
            k = lookUp(globals, name);
        } else if (scope == LocalScope || scope == -12) {
            // Locals belong to a code block, so the block is found by its name first. A code name
            // without a block leaves the slot at -1.
            kind = LocalScope;
            k = -1;
            auto block = blockOf.find(codeName);
            if (block != blockOf.end()) {
                auto& locals = localsOf[block->second];
                // An empty index means that it has not been built yet. A block without locals
                // rebuilds its empty index on each lookup, which costs next to nothing.
                if (locals.empty()) locals = indexNames(game.code[block->second].locals);
                k = lookUp(locals, name);
            }
        } else {
            kind = InstanceScope;
            k = lookUp(instance, name);
        }
        // Slots of described variables are shifted by 100000, while built-in ones are returned as
        // they are. The fourth global, slot 3, comes back as 100003, and writeVariableChunk
        // subtracts the same amount to get the slot again, so the two numbers must change
        // together.
        return k < 0 ? -1 : 100000 + k;
    }

    // Judges calls that can only mean a built-in function. Names of code blocks and of declared
    // scripts, sub-entries or extension functions pass unchecked, since the description itself
    // says what they are; so does everything when the description brings no checker.
    bool checkCall(const std::string& name, int32_t argumentCount, std::string& error) override {
        if (!game.checkBuiltinCall || blockOf.count(name) || declaredCallable(name)) return true;
        error = game.checkBuiltinCall(name, argumentCount);
        if (error.empty() && game.builtinCallWarning) {
            std::string warning = game.builtinCallWarning(name, argumentCount);
            // A warning is asked for only when the call has no error, and each distinct text is
            // kept once, however many calls cause it.
            if (!warning.empty() && warned_.insert(warning).second) warnings.push_back(std::move(warning));
        }
        return error.empty();
    }

    // Filled by checkCall in the order the calls are met; assembleGame moves it into its result
    // when all code has been assembled.
    std::vector<std::string> warnings;

    // An id is a position in functionNames. A new name takes the current size as its id and is
    // then appended, so with 5 names listed the next unknown one becomes 5. Nothing may be
    // inserted or removed in between, because writeFunctionChunk uses the ids as indexes into the
    // same list.
    int32_t functionId(const std::string& name) override {
        auto [at, added] = functionIndex.emplace(name, int32_t(functionNames.size()));
        if (added) functionNames.push_back(name);
        return at->second;
    }

    // Resolves a string operand given by text, by index or by both. Without an index the text is
    // interned. With one, the index must name an existing string, whose text has to match if a
    // text is given too.
    int32_t stringIndex(const std::string& text, bool withText, bool hasIndex, int32_t requested, std::string& error) override {
        const auto& pool = form.texts();
        if (!hasIndex) return form.internText(text);
        if (requested < 0) {
            error = "a string index cannot be negative";
            return -1;
        }
        if (size_t(requested) < pool.size() && (!withText || pool[size_t(requested)] == text)) return requested;
        // An index one past the end may add a string, but only when its text is known. With 10
        // strings in the pool, index 10 with a text appends it, while index 11 is an error because
        // it would leave a gap.
        if (size_t(requested) == pool.size() && withText) return form.appendText(text);
        error = "string constant " + std::to_string(requested) + " cannot hold that text";
        return -1;
    }

private:
    // A script, a code entry started at a label, or an extension function of
    // that name; the names are gathered once, on the first call checked.
    bool declaredCallable(const std::string& name) {
        if (!callableGathered_) {
            for (const ScriptDeclaration& script : game.scripts) callable_.insert(script.name);
            for (const CodeBlock& block : game.code)
                for (const CodeSubEntry& sub : block.subEntries) callable_.insert(sub.name);
            for (const ExtensionDeclaration& extension : game.extensions)
                for (const ExtensionFileDeclaration& file : extension.files)
                    for (const ExtensionFunctionDeclaration& function : file.functions) callable_.insert(function.name);
            callableGathered_ = true;
        }
        return callable_.count(name) != 0;
    }

    std::unordered_set<std::string> callable_, warned_;
    bool callableGathered_ = false;
    const GameDescription& game;
    FormBuilder& form;
    // Refers to the list in the AssembledGame under construction, so names added by functionId
    // show up there directly.
    std::vector<std::string>& functionNames;
    NameIndex builtins, globals, instance, functionIndex;
    std::unordered_map<std::string, size_t> blockOf;
    std::unordered_map<size_t, NameIndex> localsOf;  // filled on first use
};

// Fills the payload with zero bytes up to the next multiple of four: 6 bytes get two more, 8 bytes
// get none. The alignment counts from the start of the payload.
void putPadding(FormBuilder& form, FormBuilder::ChunkId chunk) {
    while (form.payload(chunk).size() % 4) form.putU8(chunk, 0);
}

struct ChainRef {
    size_t position;  // payload position of the instruction word in the code chunk
};

// Position of an instruction word inside the code chunk's payload. It is right only after
// writeCodeChunk has filled blockBytecode; before that, the blocks seem to start at 0.
size_t referencePosition(const CodeChunkLayout& layout, int32_t block, int32_t instructionOffset) {
    return layout.blockBytecode[size_t(block)] + size_t(instructionOffset);
}

// The operand is the four bytes right after the instruction word, hence the 4 added here and in
// setOperand.
uint32_t operandAt(FormBuilder& form, const CodeChunkLayout& layout, size_t wordPosition) {
    return uint32_t(form.getI32(layout.chunk, wordPosition + 4));
}

void setOperand(FormBuilder& form, const CodeChunkLayout& layout, size_t wordPosition, uint32_t value) {
    form.setI32(layout.chunk, wordPosition + 4, int32_t(value));
}

// Writes count and first reference of one entry, rewriting the operands into
// a chain whose steps have stepBits bits (32 for functions).
bool writeChain(FormBuilder& form, FormBuilder::ChunkId chunk, const CodeChunkLayout& layout, std::vector<size_t> positions,
                int stepBits, const std::string& name, std::string& error) {
    // Each step is the distance to the next reference, so the positions have to ascend for the
    // steps to be positive. References at 100, 140 and 200 get the steps 40, 60 and 0.
    std::sort(positions.begin(), positions.end());
    form.putI32(chunk, int32_t(positions.size()));
    // An entry that no code refers to still takes both words, with a plain 0 where the first
    // position would stand.
    if (positions.empty()) {
        form.putI32(chunk, 0);
        return true;
    }
    form.putPositionOffset(chunk, layout.chunk, positions[0]);
    for (size_t k = 0; k < positions.size(); ++k) {
        int64_t step = k + 1 < positions.size() ? int64_t(positions[k + 1]) - int64_t(positions[k]) : 0;
        uint32_t v = operandAt(form, layout, positions[k]);
        // Function operands hold nothing that must survive, so the step replaces all 32 bits.
        // Variable operands share the word with flag bits and go through the masks below.
        if (stepBits == 32) {
            setOperand(form, layout, positions[k], uint32_t(int32_t(step)));
            continue;
        }
        // A 28-bit step leaves the top four bits of the operand as they were, a 29-bit step the
        // top three.
        uint32_t keepMask = stepBits == 28 ? 0xF0000000u : 0xE0000000u;
        uint32_t stepMask = ~keepMask;
        // The limit is half of what the field could hold, so the highest bit of a step stays
        // clear: steps of 28 bits must stay below 134217728, those of 29 bits below twice that.
        if (step >= (int64_t(1) << (stepBits - 1))) {
            error = "references to " + name + " lie too far apart for a chain";
            return false;
        }
        // The older layout keeps bit 28 of the step field after patching.
        if (stepBits == 29 && k + 1 < positions.size() && (v & 0x10000000u)) {
            error = "the older code layout cannot carry a cleared configurable flag on " + name;
            return false;
        }
        // The last reference has step 0 and keeps its top four bits in both layouts. That is why
        // the check on bit 28 above leaves it out: there the bit can be carried without touching a
        // step.
        uint32_t kept = k + 1 < positions.size() ? (v & keepMask) : (v & 0xF0000000u);
        setOperand(form, layout, positions[k], kept | (uint32_t(step) & stepMask));
    }
    return true;
}

// The older layout stores the older instruction numbering; the short pushes
// become plain pushes of the same size, so offsets and chains stay as they are.
bool toOlderNumbering(std::vector<uint8_t>& bytes, const std::string& name, std::string& error) {
    // Goes from instruction to instruction and not from word to word, since an operand must not be
    // taken for an instruction and translated. An instruction without an older form ends the walk
    // with an error that names it and its offset.
    for (size_t at = 0; at + 4 <= bytes.size();) {
        uint32_t word, old;
        std::memcpy(&word, &bytes[at], 4);
        if (!toOldInstructionWord(word, old)) {
            error = "code " + name + ": the older code layout has no form of " + opcodeMnemonic(opcodeOf(word)) +
                    " at offset " + std::to_string(at);
            return false;
        }
        std::memcpy(&bytes[at], &old, 4);
        // The length is taken from the word as it was before translation, because instructionSize
        // reads the newer numbering.
        at += size_t(instructionSize(word));
    }
    return true;
}

}  // namespace

// The byte offset where a 1-based line starts, as the runtime's line tables count it; -1 past the end.
int32_t sourceLinePosition(const std::string& source, int32_t line) {
    size_t position = 0;
    for (int32_t current = 1; current < line; ++current) {
        size_t end = source.find('\n', position);
        if (end == std::string::npos) return -1;
        position = end + 1;
    }
    return int32_t(position);
}

// Assembles the blocks in described order, so that blocks[b] of the result belongs to code[b] of
// the description; the chunk writers rely on that pairing. The first failure is put in error and
// returned with whatever was built so far, so callers must look at error before using the rest.
AssembledGame assembleGame(const GameDescription& game, FormBuilder& form) {
    AssembledGame out;
    out.functionNames = game.functions;
    // The described strings enter the pool before any code is assembled, so that code asking for a
    // string by its index finds them there.
    for (const std::string& text : game.strings) form.appendText(text);
    BuilderSymbols symbols(game, form, out.functionNames);
    for (size_t b = 0; b < game.code.size(); ++b) {
        const CodeBlock& block = game.code[b];
        out.blocks.push_back(assembleCode(block.name, block.assembly, symbols));
        const AssemblyResult& r = out.blocks.back();
        if (!r.ok()) {
            // A block read from a game text reports the text's own line and column.
            out.error = block.firstLine > 0 ? "line " + std::to_string(block.firstLine + r.errorLine - 1) + ", column " +
                                                  std::to_string(r.errorColumn) + ": code " + block.name + ": " + r.errorMessage
                                            : "code " + block.name + ": " + r.error;
            return out;
        }
        // Registers one entry point. Names have to be unique over blocks and sub-entries together,
        // because codeIndex maps a name to its place in entries, and that place is the number
        // which scripts and the global initialisation list store.
        auto add = [&](const std::string& name, int32_t start, int32_t locals, int32_t arguments) {
            if (out.codeIndex.count(name)) {
                out.error = "code " + name + " is defined twice";
                return false;
            }
            out.codeIndex[name] = int32_t(out.entries.size());
            out.entries.push_back({name, int32_t(b), start, locals, arguments});
            return true;
        };
        // A negative count means that none was stated, and the number of named locals is used
        // instead.
        int32_t locals = block.localsCount >= 0 ? block.localsCount : int32_t(block.locals.size());
        if (!add(block.name, 0, locals, block.argumentCount)) return out;
        // Sub-entries run the bytecode of their block from a label on, so they share the block
        // number and differ in start offset. Their counts are passed on as given, without falling
        // back to the names of the block.
        for (const CodeSubEntry& sub : block.subEntries) {
            int32_t start = r.labelOffset(sub.label);
            if (start < 0) {
                out.error = "code " + sub.name + ": unknown label " + sub.label;
                return out;
            }
            if (!add(sub.name, start, sub.localsCount, sub.argumentCount)) return out;
        }
    }
    out.warnings = std::move(symbols.warnings);
    return out;
}

// Puts the settings at offsets fixed by the version. The parts up to the window size stand at the
// same place in the versions that have them; what later versions added pushes the room order
// further back.
ChunkPayload generalChunkPayload(const GeneralSettings& g) {
    ChunkPayload p;
    int v = g.version;
    // Each offset leaves room for the fields below it: the display name at 0x64 moves the order to
    // 0x68 in version 10, the eight feature bytes at 0x70 move it to 0x78 in version 12, and the
    // words at 0x78 and 0x7C give 0x7C and 0x80 for versions 13 and 14.
    size_t orderAt = v < 8 ? 0x24 : v < 10 ? 0x64 : v == 10 ? 0x68 : v == 11 ? 0x70 : v == 12 ? 0x78 : v == 13 ? 0x7C : 0x80;
    bool speed = v >= 14 && g.modeField >= 2;
    // The 44 extra bytes are 40 that stay zero and the game speed. At version 14 with three rooms
    // and a speed, the order starts at 128, its ids end at 144, the speed stands at 184 and the
    // size is 188.
    size_t size = orderAt + 4 + 4 * g.roomOrder.size() + (speed ? 44 : 0);
    // The flags word at 0x44 is there in every version (its bit 12 is read from all).
    p.zeros(std::max<size_t>(size, 0x48));
    p.putU8(0, g.debugVeto).putU8(1, g.version);
    p.putText(0x08, g.name);
    p.putI32(0x0C, g.firstInstanceId).putI32(0x10, g.firstTileId).putI32(0x14, g.gameId);
    // Below version 8 a room order overlays 0x28.
    if (!(v < 8 && !g.roomOrder.empty())) p.putText(0x28, g.gameName);
    p.putI32(0x2C, g.modeField);
    if (v >= 8) p.putI32(0x3C, g.windowWidth).putI32(0x40, g.windowHeight);
    p.putU32(0x44, g.flags);
    if (v >= 10) p.putText(0x64, g.displayName);
    if (v >= 12) p.putU64(0x70, g.featureBits);
    if (v >= 13) p.putI32(0x78, g.applicationId);
    if (v >= 14) p.putI32(0x7C, g.debuggerPort);
    // The order is written after the fixed fields because below version 8 its ids start at 0x28
    // and use space that those fields have in later versions.
    p.putU32(orderAt, uint32_t(g.roomOrder.size()));
    for (size_t k = 0; k < g.roomOrder.size(); ++k) p.putI32(orderAt + 4 + 4 * k, g.roomOrder[k]);
    if (speed) p.putF32(orderAt + 4 + 4 * g.roomOrder.size() + 40, g.gameSpeed);
    return p;
}

// Bytes already in the chunk are dropped first, so the settings replace what was there. The
// writers further down append instead.
void writeGeneralChunk(FormBuilder& form, FormBuilder::ChunkId chunk, const GeneralSettings& g) {
    form.payload(chunk).clear();
    form.appendPayload(chunk, generalChunkPayload(g));
}

// The two layouts hold largely the same settings in different shapes: the newer one is a sequence
// with all flags in one 64-bit value, the older one a fixed block with a word of its own for each
// flag. The list of constants follows in both.
ChunkPayload optionsChunkPayload(const OptionsSettings& o) {
    ChunkPayload p;
    if (!o.olderLayout) {
        p.i32(-1).i32(o.format).u64(o.flags).i32(o.unnamedValue).u32(o.windowColour);
        p.i32(o.colourDepth).i32(o.resolution).i32(o.refreshRate).i32(0).i32(0);
        p.zeros(8).u32(0).i32(255);
    } else {
        // The word of each flag bit in the older layout.
        static const std::pair<uint32_t, uint32_t> kWords[] = {
            {0x00, 0},  {0x04, 1},  {0x08, 2},  {0x0C, 3},  {0x10, 4},  {0x18, 5},  {0x1C, 6},  {0x24, 7},
            {0x34, 8},  {0x3C, 9},  {0x40, 10}, {0x44, 11}, {0x48, 12}, {0x4C, 13}, {0x50, 14}, {0x58, 15},
            {0x5C, 16}, {0x6C, 17}, {0x74, 18}, {0x7C, 20}, {0x80, 21}, {0x84, 22}, {0x88, 23},
        };
        // The block is cleared in full before any word is set, since the offsets leave gaps. The
        // constants' count is added right behind it, at 0x8C.
        p.zeros(0x8C);
        // Moves one bit to the lowest place and stores it as 0 or 1. Flags of 0x21 have bits 0 and
        // 5 set, so the words at 0x00 and 0x18 become 1. Bits without a pair in the table are not
        // stored in this layout.
        for (const auto& [offset, bit] : kWords) p.putU32(offset, uint32_t(o.flags >> bit) & 1);
        p.putI32(0x14, o.unnamedValue).putU32(0x20, o.windowColour);
        p.putI32(0x28, o.colourDepth).putI32(0x2C, o.resolution).putI32(0x30, o.refreshRate);
        p.putI32(0x70, 255);
    }
    p.u32(uint32_t(o.constants.size()));
    for (const auto& [name, value] : o.constants) p.text(name).text(value);
    return p;
}

// Writes the entry names once and then, for each language, its name, its region and one text per
// entry in the same order.
ChunkPayload languageChunkPayload(const LanguageSettings& l) {
    ChunkPayload p;
    p.u32(1).u32(uint32_t(l.languages.size())).u32(uint32_t(l.entryNames.size()));
    for (const std::string& name : l.entryNames) p.text(name);
    for (const LanguageText& language : l.languages) {
        // The number of entries is stored once for all languages, so a language with more or fewer
        // texts would shift everything behind it. buildGameFiles catches the exception and reports
        // its text as the error.
        if (language.texts.size() != l.entryNames.size())
            throw std::invalid_argument("language " + language.name + " needs one text per entry");
        p.text(language.name).text(language.region);
        for (const std::string& text : language.texts) p.text(text);
    }
    return p;
}

// A count, a list of offsets and then the records, each found through its offset. Offsets count
// from the start of this payload: two pages put the records at 12 and 34.
ChunkPayload texturePageChunkPayload(const std::vector<TexturePageRecord>& pages) {
    ChunkPayload p;
    p.u32(uint32_t(pages.size()));
    uint32_t recordsAt = uint32_t(4 + 4 * pages.size());
    // The step of 22 bytes has to equal what the loop below writes per page, the 16-bit fields and
    // the texture number. A change to the number of fields needs a change here and in no other
    // line of this function.
    for (size_t i = 0; i < pages.size(); ++i) p.local(uint32_t(recordsAt + 22 * i));
    for (const TexturePageRecord& page : pages) {
        for (uint16_t field : page.fields) p.u16(field);
        p.i16(page.texture);
    }
    return p;
}

// Three parts in a row: the offset list, the 8-byte entries and the image data. With two textures
// the entries are at 12 and 20 and the data starts at 28; if the first image has 100 bytes, the
// second is at 128.
ChunkPayload textureChunkPayload(const std::vector<TextureEntry>& entries) {
    ChunkPayload p;
    p.u32(uint32_t(entries.size()));
    uint32_t entriesAt = uint32_t(4 + 4 * entries.size());
    for (size_t i = 0; i < entries.size(); ++i) p.local(uint32_t(entriesAt + 8 * i));
    uint32_t payloadAt = uint32_t(entriesAt + 8 * entries.size());
    for (const TextureEntry& e : entries) {
        p.u32(e.flagWord);
        // An entry without data gets 0 in place of an offset and does not move payloadAt, which
        // matches the last loop, where it adds no bytes.
        if (e.payload.empty()) {
            p.u32(0);
        } else {
            p.local(payloadAt);
            payloadAt += uint32_t(e.payload.size());
        }
    }
    // The data must follow in the order and without gaps, because payloadAt was advanced by the
    // bare sizes above.
    for (const TextureEntry& e : entries) p.raw(e.payload.data(), e.payload.size());
    return p;
}

void writeOptionsChunk(FormBuilder& form, FormBuilder::ChunkId chunk, const OptionsSettings& options) {
    form.appendPayload(chunk, optionsChunkPayload(options));
}

void writeLanguageChunk(FormBuilder& form, FormBuilder::ChunkId chunk, const LanguageSettings& languages) {
    form.appendPayload(chunk, languageChunkPayload(languages));
}

void writeTexturePageChunk(FormBuilder& form, FormBuilder::ChunkId chunk, const std::vector<TexturePageRecord>& pages) {
    form.appendPayload(chunk, texturePageChunkPayload(pages));
}

void writeTextureChunk(FormBuilder& form, FormBuilder::ChunkId chunk, const std::vector<TextureEntry>& entries) {
    form.appendPayload(chunk, textureChunkPayload(entries));
}

// Writes INI text and refuses anything that would not read back as the same line. On failure the
// text may hold the lines before the bad one.
bool writeOptionsFileText(const std::vector<OptionsFileLine>& lines, std::string& text, std::string& error) {
    text.clear();
    const std::string* section = nullptr;
    for (const OptionsFileLine& line : lines) {
        // A line break is refused in every part. A closing bracket would end the section name
        // early and an equals sign would end the key early, while a value may contain both.
        auto bad = [](const std::string& s, const char* also) { return s.find_first_of(std::string("\r\n") + also) != std::string::npos; };
        if (bad(line.section, "]") || bad(line.key, "=") || bad(line.value, "") || line.key.empty()) {
            error = "options file line [" + line.section + "] " + line.key + " cannot be written as one INI line";
            return false;
        }
        // A header is written when the section differs from that of the line before. Sections A,
        // A, B give two headers, but A, B, A give three, so the lines of a section should stand
        // together.
        if (!section || *section != line.section) {
            text += "[" + line.section + "]\n";
            section = &line.section;
        }
        text += line.key + "=" + line.value + "\n";
    }
    return true;
}

// Writes the entries and their bytecode and records in layout where the bytes of each block begin.
// Below version 15 an entry is followed directly by its code; from 15 on all entry records come
// first and then the blocks, which several entries can share.
bool writeCodeChunk(FormBuilder& form, FormBuilder::ChunkId chunk, const GameDescription& game, const AssembledGame& code,
                    CodeChunkLayout& layout, std::string& error) {
    bool newFormat = game.general.version >= 15;
    layout.chunk = chunk;
    layout.blockBytecode.assign(game.code.size(), 0);
    form.putI32(chunk, int32_t(code.entries.size()));
    size_t listAt = form.payload(chunk).size();
    // The list of entry offsets is reserved with zeros, as the places are known only once the
    // entries are written.
    for (size_t k = 0; k < code.entries.size(); ++k) form.putI32(chunk, 0);
    if (!newFormat) {
        for (size_t k = 0; k < code.entries.size(); ++k) {
            const AssembledEntry& e = code.entries[k];
            // An older entry has no field for a start offset, so one that begins inside a block
            // cannot be expressed.
            if (e.startOffset != 0) {
                error = "code " + e.name + ": the older code layout has no entries inside other code";
                return false;
            }
            // The bytes are copied because the renumbering works in place and the assembled code
            // must stay as it is.
            std::vector<uint8_t> bytes = code.blocks[size_t(e.block)].bytes;
            if (!toOlderNumbering(bytes, e.name, error)) return false;
            form.setPositionOffset(chunk, listAt + 4 * k, chunk, form.payload(chunk).size());
            form.putTextOffset(chunk, e.name);
            form.putI32(chunk, int32_t(bytes.size()));
            // Taken after the name and the length are written, so that it points at the first
            // instruction; reference positions are computed from it.
            layout.blockBytecode[size_t(e.block)] = form.payload(chunk).size();
            form.putBytes(chunk, bytes.data(), bytes.size());
        }
        return true;
    }
    std::vector<size_t> entryAt;
    for (size_t k = 0; k < code.entries.size(); ++k) {
        const AssembledEntry& e = code.entries[k];
        entryAt.push_back(form.payload(chunk).size());
        form.setPositionOffset(chunk, listAt + 4 * k, chunk, entryAt.back());
        form.putTextOffset(chunk, e.name);
        // The length is that of the whole block, for a sub-entry too, whose start offset counts
        // from the beginning of the same bytes.
        form.putI32(chunk, int32_t(code.blocks[size_t(e.block)].bytes.size()));
        if (e.localsCount < 0 || e.localsCount > 0xFFFF || e.argumentCount < 0 || e.argumentCount > 0xFFFF) {
            error = "code " + e.name + ": locals and argument counts must fit 16 bits";
            return false;
        }
        form.putU16(chunk, uint16_t(e.localsCount));
        form.putU16(chunk, uint16_t(e.argumentCount));
        form.putI32(chunk, 0);  // relative bytecode offset, set below
        form.putI32(chunk, e.startOffset);
    }
    for (size_t b = 0; b < game.code.size(); ++b) {
        // Each block starts at a multiple of four, so the position has to be noted after the
        // padding.
        putPadding(form, chunk);
        layout.blockBytecode[b] = form.payload(chunk).size();
        const std::vector<uint8_t>& bytes = code.blocks[b].bytes;
        form.putBytes(chunk, bytes.data(), bytes.size());
    }
    for (size_t k = 0; k < code.entries.size(); ++k) {
        // The offset field comes after the name, the length and two 16-bit counts, 4 + 4 + 2 + 2 =
        // 12 bytes into the record. Its value counts from the field itself: a record at 100 has
        // the field at 112, and a block at 400 gives 288.
        size_t field = entryAt[k] + 12;
        form.setI32(chunk, field, int32_t(int64_t(layout.blockBytecode[size_t(code.entries[k].block)]) - int64_t(field)));
    }
    return true;
}

// Gathers the references of all code by variable and writes one entry for each, with the chain
// threaded through the operands in the code chunk. It therefore changes bytes of that chunk as
// well as its own.
bool writeVariableChunk(FormBuilder& form, FormBuilder::ChunkId chunk, const GameDescription& game, const AssembledGame& code,
                        const CodeChunkLayout& layout, std::string& error) {
    bool newFormat = game.general.version >= 15;
    struct Entry {
        std::string name;
        int32_t scope;
        int32_t index;
        // Payload positions of the instruction words in the code chunk, in the order the
        // references are met; writeChain sorts its own copy.
        std::vector<size_t> positions;
    };
    std::vector<Entry> entries;
    // The new layout has one entry per name, scope and slot; the older one per name.
    std::unordered_map<std::string, size_t> entryOf;
    // Finds or adds an entry. The returned reference is good only until the next call, because
    // adding to the vector can move its elements, so callers use it at once. In the older layout
    // scope and slot come from the first use of a name, but they are not written there.
    auto find = [&](const std::string& name, int32_t scope, int32_t index) -> Entry& {
        std::string key = newFormat ? std::to_string(scope) + ":" + std::to_string(index) + ":" + name : name;
        auto [at, added] = entryOf.emplace(std::move(key), entries.size());
        if (added) entries.push_back({name, scope, index, {}});
        return entries[at->second];
    };
    // Described globals and instance variables get their entries first and in slot order, even
    // when no code uses them; those have a count of 0. Locals and built-in variables are added
    // only as references to them turn up.
    if (newFormat) {
        for (size_t k = 0; k < game.globals.size(); ++k) find(game.globals[k], GlobalScope, int32_t(k));
        for (size_t k = 0; k < game.instance.size(); ++k) find(game.instance[k], InstanceScope, int32_t(k));
    }
    for (size_t b = 0; b < code.blocks.size(); ++b) {
        for (const AssemblyReference& r : code.blocks[b].references) {
            if (r.kind != AssemblyReference::Kind::Variable) continue;
            // Undoes the shift made by variableId. Built-in variables carry no slot of the
            // description, so their scope number stands in as the index.
            int32_t index = r.variableKind == BuiltinScope ? BuiltinScope : r.id - 100000;
            find(r.name, r.variableKind, index).positions.push_back(referencePosition(layout, int32_t(b), r.instructionOffset));
        }
    }
    if (newFormat) {
        int32_t maxLocals = 0;
        // The highest number of locals over all entries, sub-entries included, or 0 without code.
        for (const AssembledEntry& e : code.entries) maxLocals = std::max(maxLocals, e.localsCount);
        form.putI32(chunk, int32_t(game.globals.size()));
        form.putI32(chunk, int32_t(game.instance.size()));
        form.putI32(chunk, maxLocals);
    }
    for (Entry& e : entries) {
        form.putTextOffset(chunk, e.name);
        if (newFormat) {
            form.putI32(chunk, e.scope);
            form.putI32(chunk, e.index);
        }
        // Only the step width differs between the layouts: 28 bits in the newer one, 29 in the
        // older one.
        if (!writeChain(form, chunk, layout, e.positions, newFormat ? 28 : 29, e.name, error)) return false;
    }
    return true;
}

bool writeFunctionChunk(FormBuilder& form, FormBuilder::ChunkId chunk, const GameDescription& game, const AssembledGame& code,
                        const CodeChunkLayout& layout, std::string& error) {
    bool newFormat = game.general.version >= 15;
    // One list per function id. The ids index functionNames, so this needs the list as it stands
    // after all blocks were assembled, with the names added on the way.
    std::vector<std::vector<size_t>> positions(code.functionNames.size());
    for (size_t b = 0; b < code.blocks.size(); ++b) {
        for (const AssemblyReference& r : code.blocks[b].references) {
            if (r.kind == AssemblyReference::Kind::Function) {
                positions[size_t(r.id)].push_back(referencePosition(layout, int32_t(b), r.instructionOffset));
            }
        }
    }
    if (newFormat) form.putI32(chunk, int32_t(code.functionNames.size()));
    // Functions are written in id order, and one that is never called still gets its entry, with a
    // count of 0 and no chain.
    for (size_t k = 0; k < code.functionNames.size(); ++k) {
        form.putTextOffset(chunk, code.functionNames[k]);
        if (!writeChain(form, chunk, layout, positions[k], 32, code.functionNames[k], error)) return false;
    }
    if (!newFormat) return true;
    // Local names of every code block that has them.
    int32_t lists = 0;
    // The number of lists stands in front of them, so the blocks with locals are counted in a pass
    // of their own. The test has to agree with the one that skips blocks below.
    for (const CodeBlock& block : game.code) lists += block.locals.empty() ? 0 : 1;
    form.putI32(chunk, lists);
    for (const CodeBlock& block : game.code) {
        if (block.locals.empty()) continue;
        form.putI32(chunk, int32_t(block.locals.size()));
        form.putTextOffset(chunk, block.name);
        for (size_t k = 0; k < block.locals.size(); ++k) {
            // The slot is the position in the block's list of names and is stored next to the
            // name.
            form.putI32(chunk, int32_t(k));
            form.putTextOffset(chunk, block.locals[k]);
        }
    }
    return true;
}

bool writeScriptChunk(FormBuilder& form, FormBuilder::ChunkId chunk, const GameDescription& game, const AssembledGame& code,
                      std::string& error) {
    form.putI32(chunk, int32_t(game.scripts.size()));
    size_t listAt = form.payload(chunk).size();
    for (size_t k = 0; k < game.scripts.size(); ++k) form.putI32(chunk, 0);
    for (size_t k = 0; k < game.scripts.size(); ++k) {
        const ScriptDeclaration& s = game.scripts[k];
        if (s.name.empty()) continue;  // a missing script: offset 0
        // A script that has a name but no code keeps -1. One that names code the assembler does
        // not know is an error, so a misspelt name does not end up as an empty script.
        int32_t index = -1;
        if (!s.code.empty()) {
            auto it = code.codeIndex.find(s.code);
            if (it == code.codeIndex.end()) {
                error = "script " + s.name + ": unknown code " + s.code;
                return false;
            }
            // The number of a code entry, which may be a sub-entry as well as a whole block.
            index = it->second;
        }
        form.setPositionOffset(chunk, listAt + 4 * k, chunk, form.payload(chunk).size());
        form.putTextOffset(chunk, s.name);
        form.putI32(chunk, index);
    }
    return true;
}

// Stores the entry numbers of the listed code in the order of the description, repeats included.
bool writeGlobalInitChunk(FormBuilder& form, FormBuilder::ChunkId chunk, const GameDescription& game, const AssembledGame& code,
                          std::string& error) {
    form.putI32(chunk, int32_t(game.globalInit.size()));
    for (const std::string& name : game.globalInit) {
        auto it = code.codeIndex.find(name);
        if (it == code.codeIndex.end()) {
            error = "global initialisation: unknown code " + name;
            return false;
        }
        form.putI32(chunk, it->second);
    }
    return true;
}

void writeRawChunk(FormBuilder& form, FormBuilder::ChunkId chunk, const RawChunk& raw) {
    form.putBytes(chunk, raw.payload.data(), raw.payload.size());
}

// Builds a file of its own, with its own form, that maps bytecode offsets to source positions. The
// line and source lists have one slot per code entry, in the order of the code chunk, while the
// tables behind them are made once per block.
std::vector<uint8_t> writeDebugInfoFile(const GameDescription& game, const AssembledGame& code) {
    FormBuilder debug;
    auto lines = debug.addChunk("DBGI");
    auto sources = debug.addChunk("SCPT");
    auto instances = debug.addChunk("INST");
    // Stores a text in the chunk itself with its closing zero byte, pads to four bytes and returns
    // where the text began: "abc" takes 4 bytes, "abcd" takes 8.
    auto putText = [&](FormBuilder::ChunkId chunk, const std::string& text) {
        size_t at = debug.payload(chunk).size();
        debug.putBytes(chunk, text.c_str(), text.size() + 1);
        putPadding(debug, chunk);
        return at;
    };

    size_t n = code.entries.size();
    debug.putI32(lines, int32_t(n));
    for (size_t k = 0; k < n; ++k) debug.putI32(lines, 0);
    debug.putI32(sources, int32_t(n));
    for (size_t k = 0; k < n; ++k) debug.putI32(sources, 0);
    // A 0 stands for a block without a table or source. No real one can start there, because each
    // chunk begins with its count.
    std::vector<size_t> tableOf(game.code.size(), 0), recordOf(game.code.size(), 0);
    for (size_t b = 0; b < game.code.size(); ++b) {
        const CodeBlock& block = game.code[b];
        // Pairs given by the description come first and those from line marks in the assembly are
        // added. Marks whose line lies past the end of the source are left out.
        std::vector<LinePair> pairs = block.lines;
        for (const AssemblyLineMark& mark : code.blocks[b].lines) {
            int32_t position = sourceLinePosition(block.source, mark.sourceLine);
            if (position >= 0) pairs.push_back({mark.codeOffset, position});
        }
        // The table is ordered by code offset. The stable sort keeps described pairs ahead of
        // marks that have the same offset.
        std::stable_sort(pairs.begin(), pairs.end(), [](const LinePair& a, const LinePair& c) { return a.codeOffset < c.codeOffset; });
        if (!pairs.empty()) {
            tableOf[b] = debug.payload(lines).size();
            // The count is in words and not in pairs, so three pairs are stored as 6.
            debug.putI32(lines, int32_t(pairs.size() * 2));
            for (const LinePair& p : pairs) {
                debug.putI32(lines, p.codeOffset);
                debug.putI32(lines, p.sourcePosition);
            }
        }
        if (block.hasSource) {
            size_t textAt = putText(sources, block.source);
            // The record is a single word placed after the text and pointing back to it; the list
            // at the front points to the record and not to the text.
            recordOf[b] = debug.payload(sources).size();
            debug.setPositionOffset(sources, recordOf[b], sources, textAt);
            debug.putI32(sources, 0);
        }
    }
    // Entries of the same block get the same table and source. The 4 skips the count at the front,
    // and slots without a target keep their 0.
    for (size_t k = 0; k < n; ++k) {
        size_t b = size_t(code.entries[k].block);
        if (tableOf[b]) debug.setPositionOffset(lines, 4 + 4 * k, lines, tableOf[b]);
        if (recordOf[b]) debug.setPositionOffset(sources, 4 + 4 * k, sources, recordOf[b]);
    }
    debug.putI32(instances, int32_t(game.debugInstanceNames.size()));
    size_t listAt = debug.payload(instances).size();
    for (size_t k = 0; k < game.debugInstanceNames.size(); ++k) debug.putI32(instances, 0);
    for (size_t k = 0; k < game.debugInstanceNames.size(); ++k) {
        size_t textAt = putText(instances, game.debugInstanceNames[k]);
        debug.setPositionOffset(instances, listAt + 4 * k, instances, debug.payload(instances).size());
        // As with the sources, each name is reached in two steps, from the list to a one-word
        // record and from there to the text.
        debug.putPositionOffset(instances, instances, textAt);
    }
    return debug.finish();
}

// Runs the whole build. Callers have to check error first, since warnings, audio group files and
// even the data file may already be filled when a later step fails.
GameFiles buildGameFiles(const GameDescription& described) {
    GameFiles files;
    try {
        // Sprite frames from PNG files join the texture pages and textures.
        GameDescription packed;
        // Points at the description in force. Steps that must change something do so in a copy and
        // move this pointer, so the caller's description stays as it was.
        const GameDescription* chosen = &described;
        bool hasImages = false;
        for (const SpriteDeclaration& s : described.sprites)
            hasImages = hasImages || !s.images.empty() || namesVectorBitmapFiles(s.vector);
        // (Skeletal sprites' files are loaded with the frames when there are images.)
        for (const BackgroundDeclaration& b : described.backgrounds)
            hasImages = hasImages || !b.image.file.empty() || !b.image.rgba.empty();
        for (const FontDeclaration& f : described.fonts) hasImages = hasImages || !f.sheet.empty() || !f.trueType.empty();
        if (hasImages) {
            packed = described;
            std::string error;
            if (!loadSpriteFrameFiles(packed.sprites, packed.baseDirectory, error) ||
                !loadBackgroundImageFiles(packed.backgrounds, packed.baseDirectory, error)) {
                files.error = error;
                return files;
            }
            // Packing adds to these lists, so they are created when the description has none. That
            // also makes the texture chunks part of the default order.
            if (!packed.texturePages) packed.texturePages.emplace();
            if (!packed.textures) packed.textures.emplace();
            // Sprites, backgrounds and fonts are packed one after the other into the same two
            // lists, so the records of each follow those already there.
            packSpriteFrames(packed.sprites, *packed.texturePages, *packed.textures);
            packBackgroundImages(packed.backgrounds, *packed.texturePages, *packed.textures);
            if (!prepareFontSheets(packed.fonts, packed.baseDirectory, *packed.texturePages, *packed.textures, error)) {
                files.error = error;
                return files;
            }
            chosen = &packed;
        } else if (std::any_of(described.sprites.begin(), described.sprites.end(),
                               [](const SpriteDeclaration& s) { return !s.skeletonFile.empty(); })) {
            // Skeletal sprites' files fill their blocks; nothing joins the texture pages.
            packed = described;
            std::string error;
            if (!loadSpriteFrameFiles(packed.sprites, packed.baseDirectory, error)) {
                files.error = error;
                return files;
            }
            chosen = &packed;
        }
        // The runtime numbers spawned instances from the general chunk's first
        // instance id up: a placed id above it would be given a second time.
        int32_t highestPlaced = INT32_MIN;
        for (const RoomDeclaration& room : chosen->rooms)
            for (const RoomInstanceDeclaration& i : room.instances) highestPlaced = std::max(highestPlaced, i.id);
        // Without placed instances highestPlaced is the smallest integer and the test fails. An
        // equal id is left alone, which is also the state that raising produces: with a first id
        // of 100 and a highest placed id of 130, the new first id is 130.
        if (highestPlaced > chosen->general.firstInstanceId) {
            // The description is copied only if an earlier step has not done so; copying again
            // would throw away the packed images.
            if (chosen != &packed) {
                packed = described;
                chosen = &packed;
            }
            // The message is built before the assignment below, as it names the old value.
            files.warnings.push_back("first_instance_id " + std::to_string(packed.general.firstInstanceId) +
                                     " raised to " + std::to_string(highestPlaced) +
                                     ", the highest placed instance id, so that spawned instances get ids of their own");
            packed.general.firstInstanceId = highestPlaced;
        }
        // Sound data files become AUDO entries.
        GameDescription withSounds;
        bool soundFiles = false;
        for (const SoundDeclaration& s : chosen->sounds) soundFiles = soundFiles || !s.dataFile.empty();
        if (soundFiles) {
            // Copied from the description in force, so packed images and a raised instance id
            // carry over.
            withSounds = *chosen;
            std::string error;
            std::map<int32_t, std::vector<AudioEntry>> groupEntries;
            // Entries are sorted into groups only when the description has audio groups. Otherwise
            // the null pointer is passed and groupEntries stays empty, so no group files come out.
            if (!loadSoundDataFiles(withSounds.sounds, withSounds.audioEntries, withSounds.baseDirectory, error,
                                    withSounds.audioGroups.empty() ? nullptr : &groupEntries)) {
                files.error = error;
                return files;
            }
            for (const auto& [group, entries] : groupEntries) {
                char name[128];
                std::snprintf(name, sizeof name, kAudioGroupFilePattern, int(group));
                files.audioGroupFiles.push_back({group, name, audioGroupFileBytes(entries)});
            }
            chosen = &withSounds;
        }
        const GameDescription& game = *chosen;
        // A game that describes no options, in neither form, gets the default ones.
        const OptionsSettings defaultOptions;
        const bool rawOptions = std::any_of(game.rawChunks.begin(), game.rawChunks.end(),
                                            [](const RawChunk& raw) { return raw.tag == "OPTN"; });
        // Described options are used first; options given as a raw chunk leave the pointer null,
        // so no writer claims the tag; with neither, the defaults are written.
        const OptionsSettings* options = game.options ? &*game.options : rawOptions ? nullptr : &defaultOptions;
        std::vector<std::string> order = game.chunkOrder;
        // An order given by the description is used as it is. The default one names optional
        // chunks only when there is something to put in them and appends the raw chunks at the
        // end.
        if (order.empty()) {
            order = {"GEN8"};
            if (options) order.push_back("OPTN");
            if (!game.extensions.empty()) order.push_back("EXTN");
            for (const char* tag : {"STRG", "CODE", "VARI", "FUNC", "SCPT", "GLOB"}) order.push_back(tag);
            if (!game.shaders.empty()) order.push_back("SHDR");
            if (!game.sounds.empty()) order.push_back("SOND");
            if (!game.audioGroups.empty()) order.push_back("AGRP");
            if (!game.sprites.empty()) order.push_back("SPRT");
            if (!game.backgrounds.empty()) order.push_back("BGND");
            if (!game.fonts.empty()) order.push_back("FONT");
            if (!game.paths.empty()) order.push_back("PATH");
            if (game.texturePages) order.push_back("TPAG");
            if (game.textures) order.push_back("TXTR");
            if (!game.sounds.empty() || !game.audioEntries.empty()) order.push_back("AUDO");
            if (game.languages) order.push_back("LANG");
            if (!game.timelines.empty()) order.push_back("TMLN");
            if (!game.objects.empty()) order.push_back("OBJT");
            if (!game.rooms.empty()) order.push_back("ROOM");
            for (const RawChunk& raw : game.rawChunks) order.push_back(raw.tag);
        }
        FormBuilder form;
        std::map<std::string, FormBuilder::ChunkId> ids;
        std::vector<std::pair<FormBuilder::ChunkId, const RawChunk*>> raws;
        size_t nextRaw = 0;
        static const char* const written[] = {"GEN8", "STRG", "CODE", "VARI", "FUNC", "SCPT", "GLOB",
                                              "TMLN", "OBJT", "ROOM", "SPRT", "BGND", "FONT",
                                              "SOND", "AUDO", "PATH", "AGRP", "EXTN", "SHDR"};
        // Creates the chunks in file order before any of them is filled, because the writers need
        // ids of other chunks and run in a different order.
        for (const std::string& tag : order) {
            // These four tags count as known only when their data exists, which is what allows the
            // writers further down to dereference it without a test.
            bool described = (tag == "OPTN" && options) || (tag == "LANG" && game.languages) ||
                             (tag == "TPAG" && game.texturePages) || (tag == "TXTR" && game.textures);
            bool known = described || std::find(std::begin(written), std::end(written), tag) != std::end(written);
            // Raw chunks are taken strictly in sequence and go before a writer for the same tag.
            // With raw chunks A and B, the order B, A fails at B, because A is still the next one
            // due.
            bool raw = nextRaw < game.rawChunks.size() && game.rawChunks[nextRaw].tag == tag;
            if (raw) {
                raws.emplace_back(form.addChunk(tag), &game.rawChunks[nextRaw++]);
            } else if (known && !ids.count(tag)) {
                // The string chunk has no writer below. The form fills it from the texts collected
                // while the other chunks are written.
                ids[tag] = tag == "STRG" ? form.addStringChunk() : form.addChunk(tag);
            } else {
                files.error = "chunk " + tag + " has no writer and no raw chunk in order";
                return files;
            }
        }
        // A raw chunk that the order never reached would be lost silently, so it is an error.
        if (nextRaw != game.rawChunks.size()) {
            files.error = "raw chunk " + game.rawChunks[nextRaw].tag + " is missing from the chunk order";
            return files;
        }
        AssembledGame code = assembleGame(game, form);
        if (!code.error.empty()) {
            files.error = code.error;
            return files;
        }
        files.warnings.insert(files.warnings.end(), code.warnings.begin(), code.warnings.end());
        std::string error;
        CodeChunkLayout layout;
        bool hasCode = ids.count("CODE") != 0;
        // This has to come before the variable and function chunks, since it fills the layout they
        // patch through. A raw code chunk does not count here: it has no entry in ids and gives no
        // layout.
        if (hasCode && !writeCodeChunk(form, ids["CODE"], game, code, layout, error)) {
            files.error = error;
            return files;
        }
        bool ok = true;
        // Without a written code chunk this fails and leaves error empty, and the message for an
        // empty error below covers that case.
        if (ids.count("VARI")) ok = ok && hasCode && writeVariableChunk(form, ids["VARI"], game, code, layout, error);
        if (ok && ids.count("FUNC")) ok = hasCode && writeFunctionChunk(form, ids["FUNC"], game, code, layout, error);
        // From here on each writer runs only if those before it succeeded, so error keeps the text
        // of the first failure.
        if (ok && ids.count("SCPT")) ok = writeScriptChunk(form, ids["SCPT"], game, code, error);
        if (ok && ids.count("GLOB")) ok = writeGlobalInitChunk(form, ids["GLOB"], game, code, error);
        if (ok && ids.count("PATH")) ok = writePathChunk(form, ids["PATH"], game.paths, error);
        if (ok && ids.count("SHDR")) ok = writeShaderChunk(form, ids["SHDR"], game.shaders, error);
        if (ok && ids.count("EXTN")) ok = writeExtensionChunk(form, ids["EXTN"], game.extensions, error);
        if (ok && ids.count("TMLN")) ok = writeTimelineChunk(form, ids["TMLN"], game.timelines, code.codeIndex, error);
        if (ok && ids.count("OBJT")) ok = writeObjectChunk(form, ids["OBJT"], game.objects, game.general.version, code.codeIndex, error);
        if (ok && ids.count("ROOM")) ok = writeRoomChunk(form, ids["ROOM"], game.rooms, code.codeIndex, error);
        if (ok && ids.count("SPRT")) {
            // Without a written texture page chunk the id is -1. The same is done for backgrounds
            // and fonts.
            FormBuilder::ChunkId pages = ids.count("TPAG") ? ids["TPAG"] : -1;
            ok = writeSpriteChunk(form, ids["SPRT"], game.sprites, pages, game.texturePages ? game.texturePages->size() : 0,
                                  game.general.modeField >= 2, error);
        }
        if (ok && ids.count("BGND")) {
            FormBuilder::ChunkId pages = ids.count("TPAG") ? ids["TPAG"] : -1;
            ok = writeBackgroundChunk(form, ids["BGND"], game.backgrounds, pages,
                                      game.texturePages ? game.texturePages->size() : 0, error);
        }
        if (ok && ids.count("FONT")) {
            FormBuilder::ChunkId pages = ids.count("TPAG") ? ids["TPAG"] : -1;
            ok = writeFontChunk(form, ids["FONT"], game.fonts, game.fontCodes, pages,
                                game.texturePages ? game.texturePages->size() : 0, error);
        }
        if (ok && ids.count("SOND")) ok = writeSoundChunk(form, ids["SOND"], game.sounds, error);
        if (ok && ids.count("AUDO")) writeAudioChunk(form, ids["AUDO"], game.audioEntries);
        if (ok && ids.count("AGRP")) writeAudioGroupChunk(form, ids["AGRP"], game.audioGroups);
        if (!ok) {
            files.error = error.empty() ? "the variable and function chunks need a code chunk" : error;
            return files;
        }
        if (ids.count("GEN8")) writeGeneralChunk(form, ids["GEN8"], game.general);
        if (ids.count("OPTN")) writeOptionsChunk(form, ids["OPTN"], *options);
        if (ids.count("TPAG")) writeTexturePageChunk(form, ids["TPAG"], *game.texturePages);
        if (ids.count("TXTR")) writeTextureChunk(form, ids["TXTR"], *game.textures);
        if (ids.count("LANG")) writeLanguageChunk(form, ids["LANG"], *game.languages);
        for (const auto& raw : raws) writeRawChunk(form, raw.first, *raw.second);
        // Checked before the form is finished, so a bad options line leaves the data file empty.
        if (!writeOptionsFileText(game.optionsFile, files.optionsFile, error)) {
            files.error = error;
            return files;
        }
        // Comes after every chunk has been filled, because sizes and positions across chunks are
        // settled only then.
        files.dataFile = form.finish();
        if (game.writeDebugFile) files.debugFile = writeDebugInfoFile(game, code);
    } catch (const std::exception& e) {
        // Covers exceptions from the payload builders and the standard library, so callers see
        // them in the same place as ordinary errors.
        files.error = e.what();
    }
    return files;
}
