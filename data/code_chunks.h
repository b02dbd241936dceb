#pragma once
// The code chunks of a data file. CODE holds the code entries and their
// bytecode, STRG the string constants, GLOB the code entries that initialise
// globals. VARI and FUNC bind names to ids in place: each entry names a
// variable or function and the first instruction that refers to it; the operand
// of every referring instruction holds the step to the next one until the
// loader overwrites it with the id. Data files before version 15 store the
// older instruction numbering, rewritten once by the load pass.
//
// Every step of a reference chain must land on an instruction of the code
// (an instruction with a 4-byte operand, not claimed by another reference);
// anything else is a load error naming the chunk, never a write elsewhere.
#include <cstdint>
#include <vector>

#include "data/byte_reader.h"

// A name bound by VARI or FUNC, kept for tools and tests.
struct BoundName {
    const char* name = nullptr;  // in the data file
    int32_t scope = 0;           // VARI of version 15 and later: the stored scope; else 0
    int32_t index = 0;           // VARI of version 15 and later: the stored index; else 0
    int32_t id = -1;             // what the operands now hold
    uint32_t references = 0;
};

// Called when a name cannot be resolved: kind is "variable" or "function". The
// loader's handler reports the error and ends the game or the process; when it
// returns, the walk goes on and the operands take the negative id.
using UnresolvedNameHandler = void (*)(const char* kind, const char* name);

// What the code readers know of one data-file image. The game's lives in
// gameData.code; tools make their own over a copy of a file.
class CodeImage {
public:
    // Forgets everything (a new image).
    void reset();

    // First walk. CODE: the entry list; every entry, its bytecode and every
    // instruction is checked here, so later readers can rely on them.
    bool readCodeList(ByteReader& chunk, bool newFormat);
    // STRG: the list of string records, each checked to lie in the file.
    bool readStringList(ByteReader& chunk);
    // VARI: resolves every name and writes its id along its chain.
    bool patchVariableReferences(ByteReader& chunk, bool newFormat);

    // Load pass. CODE: rewrites older-numbered bytecode, once per image.
    bool convertOldBytecode(ByteReader& chunk);
    // FUNC: resolves every function name and writes its id along its chain;
    // in the newer form hands the local-name block to the name tables.
    bool patchFunctionReferences(ByteReader& chunk, bool newFormat);
    // GLOB: the code indices of the global-initialisation code.
    bool readGlobalInitList(ByteReader& chunk);

    // Fills the data-file side of LoadedCode (the code table's view of the file).
    void publish(const uint8_t* base, uint32_t size) const;

    bool codeRead = false;        // a CODE chunk was read
    bool newFormat = false;       // its layout: version 15 and later
    uint32_t codeChunkAt = 0;     // payload offset of that CODE chunk
    uint32_t codeCount = 0;
    uint32_t codeListAt = 0;      // file offset of the entry offsets
    uint32_t stringCount = 0;
    uint32_t stringListAt = 0;    // file offset of the string-record offsets
    bool bytecodeConverted = false;

    // VARI header (version 15 and later): global and instance variable counts
    // (an instance count of 0 is read as 2) and the largest local count.
    int32_t globalVariableCount = 0;
    int32_t instanceVariableCount = 0;
    int32_t maxLocalCount = 0;

    std::vector<int32_t> globalInit;  // GLOB, in run order
    std::vector<BoundName> variables;
    std::vector<BoundName> functions;

    UnresolvedNameHandler onUnresolved = nullptr;

private:
    struct Instruction {
        uint32_t at;     // file offset of the word
        uint8_t size;    // word and operand
        bool claimed;    // a reference chain passes here
    };
    bool decodeBytecode(ByteReader& chunk, uint32_t entryAt, uint32_t codeAt, uint32_t length, uint32_t index);
    Instruction* findInstruction(uint32_t at);
    bool alreadyPatched(uint32_t chunkAt);
    // Checks one chain and writes id along it. stepBits: 28 or 29 (variables,
    // top four operand bits kept) or 32 (functions, the whole operand).
    bool patchChain(ByteReader& chunk, uint32_t entryAt, const char* name, uint32_t first, uint32_t count, int stepBits,
                    int32_t id);

    std::vector<Instruction> instructions_;  // sorted by offset, one per instruction
    std::vector<uint32_t> patchedChunks_;    // VARI and FUNC payloads already applied to this image
};

// Chunk-table readers over gameData (their layout follows the general chunk's version).
bool prescanCodeChunk(ByteReader& chunk);     // CODE, first walk
bool prescanStringChunk(ByteReader& chunk);   // STRG, first walk
bool patchVariableChunk(ByteReader& chunk);   // VARI, first walk
bool loadCodeChunk(ByteReader& chunk);        // CODE, load pass
bool patchFunctionChunk(ByteReader& chunk);   // FUNC, load pass
bool rememberGlobalInitChunk(ByteReader& chunk);  // GLOB, load pass

// The game's handler of unresolved names: a fatal error report, then the end
// of the game (quit-on-failure) or of the process with exit code 1.
void reportUnresolvedName(const char* kind, const char* name);
