/*
 * Checks the bytecode, string, variable and function chunks of the loaded block and binds the code
 * to runtime ids by patching it in place. CodeImage first decodes the bytecode into a sorted list
 * of instructions; the variable and function chunks then use that list to follow chains of
 * references and write ids over their operands. publish hands the resulting offsets to the
 * interpreter through LoadedCode. The functions at the end connect this to the shared gameData.
 * The general chunk must be read before the code, and the code before any chunk that has
 * references to patch.
 */
#include "data/code_chunks.h"

#include <algorithm>
#include <cstdio>
#include <utility>

#include "base/debug_output.h"
#include "data/game_data.h"
#include "vm/loaded_code.h"
#include "vm/loop/interpreter.h"
#include "vm/name_services.h"
#include "vm/opcodes.h"
#include "vm/runtime_error.h"
#include "vm/variable_names.h"

namespace {

// The first two scopes choose the index limit of a variable entry. The last is also compared with
// the stored index, where it marks a built-in whatever scope the entry gives.
constexpr int32_t GlobalScope = -5;
constexpr int32_t InstanceScope = -1;
constexpr int32_t BuiltinScope = -6;
// Ids live in the low 28 bits of a variable operand.
constexpr int64_t LargestVariableIndex = 0x0FFFFFFF - ScriptVariableBase;

// Works byte by byte, so neither the alignment of p nor the byte order of the host matters;
// operands can lie at any block offset.
uint32_t loadWord(const uint8_t* p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

// The inverse of loadWord: the low byte is stored first.
void storeWord(uint8_t* p, uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = uint8_t(v >> (8 * i));
}

}  // namespace

// Clears the patched-chunk list and the instructions along with the rest, so a new block can be
// read and patched from the start. LoadedCode is not touched and keeps its old pointers until the
// next publish.
void CodeImage::reset() {
    *this = CodeImage{};
}

// A binary search that relies on instructions_ being sorted by offset, which readCodeList ensures.
// Only the exact start of an instruction matches: with instructions at 100 and 108, a search for
// 104 stops at 108 and gives null. The pointer holds until instructions_ grows.
CodeImage::Instruction* CodeImage::findInstruction(uint32_t at) {
    auto it = std::lower_bound(instructions_.begin(), instructions_.end(), at,
                               [](const Instruction& i, uint32_t offset) { return i.at < offset; });
    return it != instructions_.end() && it->at == at ? &*it : nullptr;
}

// Asks and records in one step, so a second call for the same payload offset gives true. Patching
// replaces the steps that link a chain with ids, so a chain cannot be followed a second time.
bool CodeImage::alreadyPatched(uint32_t chunkAt) {
    if (std::find(patchedChunks_.begin(), patchedChunks_.end(), chunkAt) != patchedChunks_.end()) return true;
    patchedChunks_.push_back(chunkAt);
    return false;
}

// Appends the instructions of one block in ascending order. The caller must pass the blocks in
// ascending order as well, or findInstruction's search breaks.
bool CodeImage::decodeBytecode(ByteReader& chunk, uint32_t entryAt, uint32_t codeAt, uint32_t length, uint32_t index) {
    ByteReader code = chunk.recordAt(codeAt, length, "bytecode");
    for (uint32_t offset = 0; offset < length && !code.failed();) {
        // A tail of fewer than 4 bytes cannot hold an instruction word. It gets the size 4 without
        // being read, so the next test refuses it: with length 10 and offset 8, 4 is more than the
        // 2 bytes left.
        uint32_t size = length - offset < 4 ? 4 : uint32_t(instructionSize(code.u32At(offset)));
        if (size > length - offset) {
            chunk.fail(entryAt, "code entry %u: the instruction at +%u runs past the end of its %u bytes of bytecode",
                       index, offset, length);
            return false;
        }
        // The size is kept because patchChain accepts only 8-byte instructions; claimed starts
        // false and is set when a chain takes the instruction.
        instructions_.push_back({codeAt + offset, uint8_t(size), false});
        offset += size;
    }
    return !chunk.failed();
}

// Works in three stages: read and check every entry, sort the bytecode ranges, then decode each
// distinct block once. codeRead is set only after all of them succeed.
bool CodeImage::readCodeList(ByteReader& chunk, bool layoutNew) {
    if (codeRead) {
        // begin() is the payload offset and identifies the chunk; the tag and length before it
        // take 8 bytes, hence the - 8 in the messages.
        if (chunk.begin() == codeChunkAt) return true;  // the same chunk walked again
        chunk.fail(chunk.begin() - 8, "a second CODE chunk (the first is at 0x%X)", codeChunkAt - 8);
        return false;
    }
    newFormat = layoutNew;
    uint32_t count = chunk.count(4);
    // The position just after the count is where the entry offsets start; publish turns it into
    // codeOffsets.
    uint32_t listAt = chunk.position();
    struct Region {
        uint32_t codeAt, length, entryAt, index, start;
    };
    std::vector<Region> regions;
    regions.reserve(count);
    for (uint32_t i = 0; i < count && !chunk.failed(); ++i) {
        uint32_t entryAt = chunk.u32();
        // The newer record holds name, length, two 16-bit counts, bytecode offset and start: 4 + 4
        // + 2 + 2 + 4 + 4 = 20 bytes. The older one has just name and length, with its bytecode
        // right behind them at +8.
        ByteReader entry = chunk.recordAt(entryAt, newFormat ? 20 : 8, "code entry");
        // The name is read only for its check; a bad text offset makes the chunk fail.
        chunk.textAt(entry.u32(), "code name");
        uint32_t length = entry.u32();
        int64_t codeAt = int64_t(entryAt) + 8;
        uint32_t start = 0;
        if (newFormat) {
            entry.u16();  // local-variable count
            entry.u16();  // argument count
            // The stored offset is signed and counts from its own field at entryAt + 12, so the
            // bytecode may lie before the entry. An entry at 1000 that stores -512 has its code at
            // 500. The 64-bit sum keeps a bad offset from wrapping into the block.
            codeAt = int64_t(entryAt) + 12 + entry.i32();
            start = entry.u32();
        }
        // Failed reads give 0, so the values must not be judged or stored after an error.
        if (chunk.failed()) break;
        if (codeAt <= 0 || codeAt + int64_t(length) > int64_t(chunk.blockSize())) {
            chunk.fail(entryAt, "code entry %u: its %u bytes of bytecode at %lld lie outside the file", i, length,
                       static_cast<long long>(codeAt));
            break;
        }
        // A start equal to the length passes: such an entry has nothing left to run. The older
        // layout leaves start at 0 and cannot fail here.
        if (start > length) {
            chunk.fail(entryAt + 16, "code entry %u starts at +%u, past the end of its %u bytes of bytecode", i, start,
                       length);
            break;
        }
        // An entry without bytecode has nothing to decode, but it still counts in codeCount and
        // keeps its place in the offset list.
        if (length > 0) regions.push_back({uint32_t(codeAt), length, entryAt, i, start});
    }
    if (chunk.failed()) return false;

    // Entries share bytecode only from its start (an entry that starts later says
    // so by its start offset); other bytecode blocks lie apart. Each block is
    // decoded once, so the instructions come out sorted and every word is one
    // instruction for every entry that holds it.
    std::sort(regions.begin(), regions.end(), [](const Region& a, const Region& b) {
        // Of ranges with the same start the longest comes first and becomes the owner. With
        // lengths 40 and 64 at one offset, the 64 bytes are decoded and the range of 40 is then
        // checked against them.
        return a.codeAt != b.codeAt ? a.codeAt < b.codeAt : a.length > b.length;
    });
    // Points into regions, which must not change during the loop below.
    const Region* owner = nullptr;
    for (const Region& r : regions) {
        if (owner && r.codeAt == owner->codeAt) {
            // A shorter range must end where an instruction of the owner begins. An equal length
            // needs no search, and would find nothing, since no instruction of the block starts at
            // its end.
            if (r.length < owner->length && !findInstruction(r.codeAt + r.length)) {
                chunk.fail(r.entryAt, "code entry %u ends inside an instruction of code entry %u", r.index, owner->index);
                return false;
            }
        } else {
            // Comparing with the last owner is enough, because the ranges are sorted and the
            // accepted blocks do not overlap. The sum fits 32 bits, as each range was checked
            // against the block size.
            if (owner && r.codeAt < owner->codeAt + owner->length) {
                chunk.fail(r.entryAt, "code entry %u: its bytecode begins inside the bytecode of code entry %u", r.index,
                           owner->index);
                return false;
            }
            if (!decodeBytecode(chunk, r.entryAt, r.codeAt, r.length, r.index)) return false;
            owner = &r;
        }
        // Offset 0 begins the first instruction and start == length lies behind the last, so only
        // starts between them need the search.
        if (r.start != 0 && r.start != r.length && !findInstruction(r.codeAt + r.start)) {
            chunk.fail(r.entryAt + 16, "code entry %u starts at +%u, inside an instruction", r.index, r.start);
            return false;
        }
    }
    codeRead = true;
    codeChunkAt = chunk.begin();
    codeCount = count;
    codeListAt = listAt;
    return true;
}

// Checks that each record is a 32-bit length, that many bytes and a zero byte. The strings are not
// copied; just the count and the position of the offset list are kept, and only when the whole
// list is good.
bool CodeImage::readStringList(ByteReader& chunk) {
    uint32_t count = chunk.count(4);
    uint32_t listAt = chunk.position();
    for (uint32_t i = 0; i < count && !chunk.failed(); ++i) {
        uint32_t recordAt = chunk.u32();
        if (recordAt == 0) continue;  // no text: pushes a null string
        uint32_t length = chunk.recordAt(recordAt, 4, "string record").u32();
        if (chunk.failed()) break;
        // The 4 is the length word and the 1 the closing zero: a record at 100 with 5 characters
        // needs a block of at least 110 bytes. Passing this test also means that length + 1 below
        // cannot wrap.
        if (uint64_t(recordAt) + 4 + length + 1 > chunk.blockSize()) {
            chunk.fail(recordAt, "string %u of %u bytes runs past the end of the file", i, length);
            break;
        }
        const uint8_t* text = chunk.bytesAt(recordAt + 4, length + 1, "string text");
        // Only the byte after the counted text is tested, so zero bytes inside the text are
        // accepted.
        if (text && text[length] != 0) chunk.fail(recordAt, "string %u is not followed by a zero byte", i);
    }
    if (chunk.failed()) return false;
    stringCount = count;
    stringListAt = listAt;
    return true;
}

// The references to one name form a linked list through their own operands: first is the block
// offset of the first instruction, and each operand holds the signed distance to the next one in
// its low stepBits bits. The first loop follows and checks the whole chain, and only then does the
// second write the id, so a bad chain keeps its operands unchanged.
bool CodeImage::patchChain(ByteReader& chunk, uint32_t entryAt, const char* name, uint32_t first, uint32_t count,
                           int stepBits, int32_t id) {
    if (count == 0) return true;
    // Each reference needs an instruction of its own, so a larger count must be wrong. It is
    // refused before any memory is set aside for it.
    if (count > instructions_.size()) {
        chunk.fail(entryAt, "%u references to \"%s\", more than the code has instructions", count, name);
        return false;
    }
    std::vector<uint32_t> chain;
    chain.reserve(std::min<uint32_t>(count, 4096));
    int64_t r = first;
    for (uint32_t k = 0; k < count; ++k) {
        // r has 64 bits so that a step below 0 or past the 32-bit range is caught here instead of
        // wrapping to a valid offset.
        Instruction* in = r >= 0 && r <= int64_t(UINT32_MAX) ? findInstruction(uint32_t(r)) : nullptr;
        if (!in) {
            chunk.fail(entryAt, "reference %u of \"%s\" at 0x%llX is not an instruction of the code", k, name,
                       static_cast<unsigned long long>(r));
            return false;
        }
        // Size 8 means an instruction word followed by the 4-byte operand at +4 that carries the
        // step and later the id.
        if (in->size != 8) {
            chunk.fail(entryAt, "reference %u of \"%s\" at 0x%X is an instruction without a 4-byte operand", k, name,
                       in->at);
            return false;
        }
        // The mark outlives the call, so it catches both a chain that returns to itself and one
        // that runs into the chain of another name, whose id would otherwise be overwritten.
        if (in->claimed) {
            chunk.fail(entryAt, "the references of \"%s\" loop or meet another chain at 0x%X", name, in->at);
            return false;
        }
        in->claimed = true;
        chain.push_back(in->at);
        const uint8_t* operand = chunk.bytesAt(in->at + 4, 4, "reference operand");
        if (!operand) return false;
        uint32_t v = loadWord(operand);
        // The left shift drops the bits above the step and the arithmetic right shift restores its
        // sign. With 28 bits, 0xA0000010 gives 16 and 0xAFFFFFF8 gives -8.
        int32_t step = stepBits == 32 ? int32_t(v) : int32_t(v << (32 - stepBits)) >> (32 - stepBits);
        // The step of the last reference is added too, but the loop ends before it is followed.
        r += step;
    }
    for (uint32_t at : chain) {
        uint8_t* operand = chunk.bytesAt(at + 4, 4, "reference operand");
        if (!operand) return false;
        uint32_t v = loadWord(operand);
        // A 32-bit chain gives its whole operand to the id. Otherwise the top four bits stay:
        // operand 0xA0000010 with id 0x123 becomes 0xA0000123.
        storeWord(operand, stepBits == 32 ? uint32_t(id) : (v & 0xF0000000u) | (uint32_t(id) & 0x0FFFFFFFu));
    }
    return true;
}

// The newer layout has a header of three counts and entries that carry scope and index; the older
// one has bare entries whose id is looked up by name. When the same chunk is walked again, names
// are resolved once more but the chains are left alone.
bool CodeImage::patchVariableReferences(ByteReader& chunk, bool layoutNew) {
    bool patched = alreadyPatched(chunk.begin());
    // The 20 bytes are name, scope, index, reference count and first reference; the 12 bytes leave
    // out scope and index.
    uint32_t entrySize = layoutNew ? 20 : 12;
    if (layoutNew) {
        if (chunk.length() < 12) {
            chunk.fail(chunk.begin(), "the %u-byte chunk has no room for its 12-byte header", chunk.length());
            return false;
        }
        // The declarators are evaluated from left to right, so the three reads follow the order in
        // the file.
        int32_t globals = chunk.i32(), instances = chunk.i32(), locals = chunk.i32();
        // The counts size the name tables and the global object, and need not match
        // the entries; only a count no variable id can reach is refused.
        if (globals < 0 || globals > LargestVariableIndex + 1) {
            chunk.fail(chunk.begin(), "global-variable count %d is outside 0 to %lld", globals,
                       static_cast<long long>(LargestVariableIndex + 1));
            return false;
        }
        // A stored 0 is replaced before the range check, so the tables and the index limit below
        // both work with 2.
        if (instances == 0) instances = 2;
        if (instances < 0 || instances > LargestVariableIndex + 1) {
            chunk.fail(chunk.begin() + 4, "instance-variable count %d is outside 0 to %lld", instances,
                       static_cast<long long>(LargestVariableIndex + 1));
            return false;
        }
        if (locals < 0 || locals > LargestVariableIndex + 1) {
            chunk.fail(chunk.begin() + 8, "local-variable count %d is outside 0 to %lld", locals,
                       static_cast<long long>(LargestVariableIndex + 1));
            return false;
        }
        globalVariableCount = globals;
        instanceVariableCount = instances;
        maxLocalCount = locals;
        // The locals objects of top-level runs and function-object calls get this many slots.
        maximumLocalsCount = locals;
        // Comes before the entry loop, which adds the names.
        allocateVariableNameTables(globals, instances);
        debugOutputStream.print("Variables: %d global, %d instance, at most %d local\n", globals, instances, locals);
    }
    if (chunk.remaining() % entrySize)
        debugOutputStream.print("VARI: %u bytes after the last whole entry are not read\n", chunk.remaining() % entrySize);
    uint32_t entries = chunk.remaining() / entrySize;
    for (uint32_t i = 0; i < entries && !chunk.failed(); ++i) {
        uint32_t entryAt = chunk.position();
        const char* name = chunk.textAt(chunk.u32(), "variable name");
        int32_t scope = layoutNew ? chunk.i32() : 0;
        int32_t index = layoutNew ? chunk.i32() : 0;
        uint32_t count = chunk.u32();
        uint32_t first = chunk.u32();
        if (chunk.failed()) break;
        if (!name) {
            chunk.fail(entryAt, "variable entry %u has no name", i);
            break;
        }
        int32_t id;
        if (layoutNew) {
            // A built-in carries the marker -6 in place of a real index, so it has to skip the
            // range check below.
            if (index == BuiltinScope) scope = BuiltinScope;
            // Global and instance indexes must stay below the header's counts: with 10 globals, 0
            // to 9 are allowed. Other scopes are held only to the largest index that still fits 28
            // bits once ScriptVariableBase is added.
            int64_t limit = scope == GlobalScope ? globalVariableCount
                            : scope == InstanceScope ? instanceVariableCount
                                                     : LargestVariableIndex + 1;
            if (scope != BuiltinScope && (index < 0 || index >= limit)) {
                chunk.fail(entryAt, "variable \"%s\" of scope %d has the index %d, outside 0 to %lld", name, scope,
                           index, static_cast<long long>(limit - 1));
                break;
            }
            id = addVariableName(name, scope, index);
        } else {
            id = findVariableId(name);
        }
        // Stands before the patched test, so a missing name is reported on a repeated walk as
        // well.
        if (id < 0 && onUnresolved) onUnresolved("variable", name);
        if (patched) continue;  // this chunk was applied to this image before: its names are recorded
        if (!patchChain(chunk, entryAt, name, first, count, layoutNew ? 28 : 29, id)) break;
        variables.push_back({name, scope, index, id, count});
    }
    return !chunk.failed();
}

// Rewrites the first word of each instruction and leaves operands alone. The flag matters because
// a second run would convert words that are already converted. Bytecode shared by several entries
// is in the list once and so is rewritten once.
bool CodeImage::convertOldBytecode(ByteReader& chunk) {
    if (newFormat || bytecodeConverted) return true;
    for (const Instruction& in : instructions_) {
        uint8_t* word = chunk.bytesAt(in.at, 4, "instruction");
        if (!word) return false;
        storeWord(word, convertOldInstructionWord(loadWord(word)));
    }
    bytecodeConverted = true;
    debugOutputStream.print("Rewrote %zu instructions of the older numbering\n", instructions_.size());
    return true;
}

// Entries are 12 bytes in both layouts: name, reference count, first reference. The newer layout
// puts a count in front and may have a block of local names behind; the older one fills the chunk
// with entries, so 40 bytes hold 3 and the last 4 are not read.
bool CodeImage::patchFunctionReferences(ByteReader& chunk, bool layoutNew) {
    bool patched = alreadyPatched(chunk.begin());
    uint32_t count = layoutNew ? chunk.count(12) : chunk.length() / 12;
    for (uint32_t i = 0; i < count && !chunk.failed(); ++i) {
        uint32_t entryAt = chunk.position();
        const char* name = chunk.textAt(chunk.u32(), "function name");
        uint32_t references = chunk.u32();
        uint32_t first = chunk.u32();
        if (chunk.failed()) break;
        if (!name) {
            chunk.fail(entryAt, "function entry %u has no name", i);
            break;
        }
        int32_t id = -1;
        // Sets the id back to -1 after a failed lookup, whatever the lookup may have stored in it.
        if (!CodeNameServices.findFunctionIndex || !CodeNameServices.findFunctionIndex(name, &id)) id = -1;
        if (id < 0 && onUnresolved) onUnresolved("function", name);
        if (patched) continue;
        // Function chains use all 32 bits of the operand, both for the step and for the id.
        if (!patchChain(chunk, entryAt, name, first, references, 32, id)) break;
        functions.push_back({name, 0, 0, id, references});
    }
    if (chunk.failed()) return false;
    // Whatever follows the counted entries is taken as the local-name block; a chunk that ends
    // with its last entry has none.
    if (layoutNew && chunk.remaining() > 0) {
        uint32_t blockAt = chunk.position();
        const uint8_t* block = chunk.bytesAt(blockAt, chunk.remaining(), "local-name block");
        if (!block || !loadLocalVariableNames(block, chunk.remaining())) {
            chunk.fail(blockAt, "the local-name block runs outside the chunk or names texts outside the file");
            return false;
        }
    }
    return true;
}

// Needs codeCount from readCodeList, since each index is checked against it. The list is built
// aside and moved in at the end, so a bad chunk leaves globalInit as it was.
bool CodeImage::readGlobalInitList(ByteReader& chunk) {
    uint32_t count = chunk.count(4);
    std::vector<int32_t> list;
    list.reserve(count);
    for (uint32_t i = 0; i < count && !chunk.failed(); ++i) {
        int32_t index = chunk.i32();
        if (!chunk.failed() && (index < 0 || uint32_t(index) >= codeCount)) {
            // The cursor has already passed the index, so 4 is taken off to name the offset of the
            // bad word.
            chunk.fail(chunk.position() - 4, "entry %u names code entry %d; the CODE chunk has %u", i, index, codeCount);
        }
        list.push_back(index);
    }
    if (chunk.failed()) return false;
    globalInit = std::move(list);
    return true;
}

// Turns stored offsets into pointers into base, so the block must stay in place while LoadedCode
// is used. It may be called after each chunk: a list not read yet shows as count 0 and a null
// pointer.
void CodeImage::publish(const uint8_t* base, uint32_t size) const {
    releaseStringConstantRecords();
    LoadedCode.base = base;
    LoadedCode.size = size;
    LoadedCode.newFormat = newFormat;
    LoadedCode.codeCount = codeRead ? int32_t(codeCount) : 0;
    LoadedCode.codeOffsets = codeRead ? base + codeListAt : nullptr;
    // The list position doubles as the sign that strings were read: it follows a 4-byte count, so
    // it cannot be 0 after a good read.
    LoadedCode.stringCount = stringListAt ? int32_t(stringCount) : 0;
    LoadedCode.stringOffsets = stringListAt ? base + stringListAt : nullptr;
}

// ---- the game's readers ----

namespace {

// The code chunks take their layout from the general chunk, so it must come first,
// and a later general chunk must not change the layout of code already read.
bool layoutKnown(ByteReader& chunk) {
    // A payload length of 0 stands for a general chunk that has not been read.
    if (gameData.generalPayload.length == 0) {
        chunk.fail(chunk.begin() - 8, "comes before the general chunk that gives its layout");
        return false;
    }
    if (gameData.code.codeRead && gameData.code.newFormat != gameData.newCodeFormat) {
        chunk.fail(chunk.begin() - 8, "a general chunk changed the code layout after the CODE chunk");
        return false;
    }
    return true;
}

// Reads the counts from LoadedCode, so publish must run first. A shortfall is only logged and does
// not fail the load.
void logDebugCoverage() {
    if (!LoadedCode.debugBase) return;
    int32_t codes = LoadedCode.codeCount;
    if (LoadedCode.lineTableCount < codes || LoadedCode.sourceCount < codes)
        debugOutputStream.print("Debug information has %d line tables and %d sources for %d code entries; the rest have none\n",
                                LoadedCode.lineTableCount, LoadedCode.sourceCount, codes);
}

}  // namespace

// codePresent is set before the list is read and so stays true when the list is bad. publish also
// runs after a failure; codeRead then decides whether LoadedCode gets a code list or an empty one.
bool prescanCodeChunk(ByteReader& chunk) {
    if (!layoutKnown(chunk)) return false;
    gameData.codePresent = true;
    bool ok = gameData.code.readCodeList(chunk, gameData.newCodeFormat);
    gameData.code.publish(gameData.bytes, gameData.size);
    if (ok) {
        debugOutputStream.print("Code: %u entries, %s layout\n", gameData.code.codeCount,
                                gameData.code.newFormat ? "new" : "older");
        logDebugCoverage();
    }
    return ok;
}

// Needs no layout check, because string records are read the same way in both layouts.
bool prescanStringChunk(ByteReader& chunk) {
    bool ok = gameData.code.readStringList(chunk);
    gameData.code.publish(gameData.bytes, gameData.size);
    if (ok) debugOutputStream.print("Strings: %u\n", gameData.code.stringCount);
    return ok;
}

// References can be patched only once the CODE chunk has been decoded; before that the instruction
// list is empty and patchChain refuses any entry that has references.
bool patchVariableChunk(ByteReader& chunk) {
    if (!layoutKnown(chunk)) return false;
    gameData.code.onUnresolved = reportUnresolvedName;
    LoadedCode.newFormat = gameData.newCodeFormat;  // the name tables answer by it
    bool ok = gameData.code.patchVariableReferences(chunk, gameData.newCodeFormat);
    if (ok) debugOutputStream.print("Variables bound: %zu\n", gameData.code.variables.size());
    return ok;
}

bool loadCodeChunk(ByteReader& chunk) {
    if (!layoutKnown(chunk)) return false;
    // A load pass without the first walk still reads the list (and checks it) first.
    if (!gameData.code.codeRead && !prescanCodeChunk(chunk)) return false;
    // For the newer layout this returns at once, so the load pass changes bytecode only in the
    // older one.
    return gameData.code.convertOldBytecode(chunk);
}

// Runs in the load pass, after the first walk has filled the instruction list that the chains are
// checked against.
bool patchFunctionChunk(ByteReader& chunk) {
    if (!layoutKnown(chunk)) return false;
    gameData.code.onUnresolved = reportUnresolvedName;
    gameData.code.publish(gameData.bytes, gameData.size);  // the local names are read through it
    bool ok = gameData.code.patchFunctionReferences(chunk, gameData.newCodeFormat);
    if (ok) debugOutputStream.print("Functions bound: %zu\n", gameData.code.functions.size());
    return ok;
}

// The indexes are checked against the CODE chunk's entry count, so that chunk must have been read
// by now.
bool rememberGlobalInitChunk(ByteReader& chunk) {
    bool ok = gameData.code.readGlobalInitList(chunk);
    if (ok) debugOutputStream.print("Global initialisation: %zu code entries\n", gameData.code.globalInit.size());
    return ok;
}

// Installed as onUnresolved by the variable and function readers. A very long name is cut to fit
// the buffer, as snprintf stops at its size and still ends the text with a zero.
void reportUnresolvedName(const char* kind, const char* name) {
    char message[1024];
    std::snprintf(message, sizeof message, "The game's code uses the %s \"%s\", which this runtime does not have.\n",
                  kind, name);
    showError(message, true);
    endAfterLoadFailure();
}
