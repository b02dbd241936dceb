#pragma once
// The data-file builder: a game described in memory (general settings,
// variables, functions, code in assembler text, scripts, global-initialisation
// code, sources and line tables) written as a FORM data file and its
// debug-information file, laid out byte for byte as the runtime reads them.
//
// Each chunk has its own writer over a FormBuilder, so further chunks can be
// added by new writers; buildGameFiles writes the chunks in the order the
// description lists (raw chunks included).
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "data/game_options.h"
#include "tools/assembler.h"
#include "tools/font_chunk.h"
#include "tools/form_builder.h"
#include "tools/object_chunks.h"
#include "tools/room_chunk.h"
#include "tools/background_chunk.h"
#include "tools/extension_chunk.h"
#include "tools/path_chunk.h"
#include "tools/shader_chunk.h"
#include "tools/sound_chunks.h"
#include "tools/sprite_chunk.h"

struct GeneralSettings {
    uint8_t debugVeto = 0;
    uint8_t version = 15;           // 15 and later: the new code layout
    std::string name = "game";
    int32_t firstInstanceId = 100000;
    int32_t firstTileId = 10000000;
    int32_t gameId = 0;
    std::string gameName = "game";
    int32_t modeField = 2;          // 2 or more: layer mode
    int32_t windowWidth = 640;
    int32_t windowHeight = 480;
    uint32_t flags = 0;
    std::string displayName = "game";
    uint64_t featureBits = ~0ull;
    int32_t applicationId = 0;
    int32_t debuggerPort = 6502;
    std::vector<int32_t> roomOrder;
    float gameSpeed = 60.0f;        // version 14 and later in layer mode
};

// Variable scopes of the variable chunk.
constexpr int32_t GlobalScope = -5;
constexpr int32_t InstanceScope = -1;
constexpr int32_t BuiltinScope = -6;
constexpr int32_t LocalScope = -7;

struct LinePair {
    int32_t codeOffset;
    int32_t sourcePosition;  // characters from the start of the source
};

// A further code-chunk entry that starts inside its block's bytecode.
struct CodeSubEntry {
    std::string name;
    std::string label;  // where it starts
    int32_t localsCount = 0;
    int32_t argumentCount = 0;
};

struct CodeBlock {
    std::string name;
    std::string assembly;             // assembler text
    int32_t argumentCount = 0;
    int32_t localsCount = -1;         // -1: the number of local names
    std::vector<std::string> locals;  // local names in slot order
    std::vector<CodeSubEntry> subEntries;
    bool hasSource = false;
    std::string source;               // for the debug-information file
    int32_t firstLine = 0;            // the game text's line of the first assembly line (0: not from a file)
    std::vector<LinePair> lines;      // added to the pairs from ".line" marks
};

struct ScriptDeclaration {
    std::string name;
    std::string code;  // the code entry it runs ("" for none)
};

struct RawChunk {
    std::string tag;
    std::vector<uint8_t> payload;
};

// The options chunk (OPTN): the newer layout (marker -1, format, 64-bit flags,
// fields, constants from 0x3C) or the older one (a word per option, constants
// from 0x8C). flags holds the options in the newer layout's bit positions; by
// default the runtime's defaults with the collision tree on, so collisions
// are found through the tree rather than by testing every pair of instances.
// A game described without options gets a chunk of these defaults;
// `collision_tree off` turns the tree off.
struct OptionsSettings {
    bool olderLayout = false;
    int32_t format = 2;                // newer layout only; the runtime reads format 2
    uint64_t flags = kDefaultOptionBits | kOptionCollisionTree;
    int32_t unnamedValue = 100;        // the value at 0x10 (older layout: 0x14)
    uint32_t windowColour = 0xFFFFFF;
    int32_t colourDepth = 0;
    int32_t resolution = 0;
    int32_t refreshRate = 0;
    std::vector<std::pair<std::string, std::string>> constants;  // name, value text
};

// The language chunk (LANG): entry names, then per language its name, region and
// one text per entry.
struct LanguageText {
    std::string name;
    std::string region;
    std::vector<std::string> texts;
};
struct LanguageSettings {
    std::vector<std::string> entryNames;
    std::vector<LanguageText> languages;
};

// A texture-page record (TPAG): source x, y, w, h, target x, y, w, h, bounding w,
// h, then the index of its texture entry.
struct TexturePageRecord {
    uint16_t fields[10] = {};
    int16_t texture = 0;
};

// A texture entry (TXTR): its flag word and payload bytes (none: offset 0).
struct TextureEntry {
    uint32_t flagWord = 0;
    std::vector<uint8_t> payload;
};

// A line of the options file beside the data file.
struct OptionsFileLine {
    std::string section;
    std::string key;
    std::string value;
};

struct GameDescription {
    GeneralSettings general;
    std::vector<std::string> globals;    // global variable slots in order
    std::vector<std::string> instance;   // instance variable slots in order
    std::vector<std::string> builtinVariables;  // names the runtime's table resolves
    std::vector<std::string> functions;  // function names in the function chunk, first
    std::vector<std::string> strings;    // string constants, first
    std::vector<CodeBlock> code;
    std::vector<ScriptDeclaration> scripts;
    std::vector<std::string> globalInit; // code entries run at load
    std::vector<std::string> debugInstanceNames;
    std::vector<RawChunk> rawChunks;
    std::optional<OptionsSettings> options;
    std::optional<LanguageSettings> languages;
    std::optional<std::vector<TexturePageRecord>> texturePages;
    std::optional<std::vector<TextureEntry>> textures;
    std::vector<OptionsFileLine> optionsFile;  // empty: no options file
    std::vector<ObjectDeclaration> objects;      // OBJT
    std::vector<TimelineDeclaration> timelines;  // TMLN
    std::vector<PathDeclaration> paths;          // PATH
    std::vector<ShaderDeclaration> shaders;      // SHDR
    std::vector<ExtensionDeclaration> extensions;  // EXTN
    std::vector<RoomDeclaration> rooms;          // ROOM
    // SPRT; their PNG frames are packed onto texture pages appended after the
    // described TPAG records and TXTR entries.
    std::vector<SpriteDeclaration> sprites;
    // BGND; PNG images are packed after the sprites' frames.
    std::vector<BackgroundDeclaration> backgrounds;
    // FONT; sheets and TrueType files become texture pages appended like sprite frames.
    std::vector<FontDeclaration> fonts;
    std::optional<FontCodeTable> fontCodes;  // none: code i at index i
    // SOND, and the AUDO entries: those listed here first, then one per sound
    // with a data file.
    std::vector<SoundDeclaration> sounds;
    std::vector<AudioEntry> audioEntries;
    // AGRP: group names by index (0 the default group). With groups, the data of
    // a sound of group 1 or more goes into that group's file.
    std::vector<std::string> audioGroups;
    std::string baseDirectory;  // where frame files are found ("": the working directory)
    // Chunk order; empty gives GEN8, OPTN when described, STRG CODE VARI FUNC SCPT
    // GLOB, SHDR when there are shaders, SOND when there are sounds, then SPRT, BGND and FONT when there are sprites,
    // backgrounds or fonts, TPAG TXTR when described, AUDO with sounds or audio entries, LANG when described (TPAG and TXTR also when sprites, backgrounds or fonts have images), TMLN, OBJT and ROOM when there
    // are timelines, objects or rooms, then the raw chunks.
    std::vector<std::string> chunkOrder;
    bool writeDebugFile = true;
    // When set, each call by a name that is no code entry, script or extension
    // function goes through it with its argument count; a non-empty answer
    // refuses the call with that message (playform-build checks the runtime's list).
    std::function<std::string(const std::string& name, int32_t argumentCount)> checkBuiltinCall;
    // When set, a call that builds goes through it too; a non-empty answer is a
    // warning of the built files (each text once).
    std::function<std::string(const std::string& name, int32_t argumentCount)> builtinCallWarning;
};

// One code-chunk entry after assembly.
struct AssembledEntry {
    std::string name;
    int32_t block;        // index into GameDescription::code
    int32_t startOffset;  // 0 for the block itself
    int32_t localsCount;
    int32_t argumentCount;
};

// A file written beside the data file under the runtime's group-file name.
struct AudioGroupFile {
    int32_t group = 0;
    std::string name;
    std::vector<uint8_t> bytes;
};

struct GameFiles {
    std::vector<uint8_t> dataFile;
    std::vector<AudioGroupFile> audioGroupFiles;
    std::vector<uint8_t> debugFile;  // empty when not written
    std::string optionsFile;         // the options file's text; empty when not described
    std::string error;
    std::vector<std::string> warnings;  // what the builder changed to make the file sound
    bool ok() const { return error.empty(); }
};

// The layout of the code chunk, for the writers that point into it.
struct CodeChunkLayout {
    FormBuilder::ChunkId chunk = -1;
    std::vector<size_t> blockBytecode;  // payload position of each block's bytecode
};

// The assembled code of a description with the names its operands use.
struct AssembledGame {
    std::vector<AssemblyResult> blocks;
    std::vector<AssembledEntry> entries;  // code index order
    std::map<std::string, int32_t> codeIndex;
    std::vector<std::string> functionNames;  // function-chunk order
    std::vector<std::string> warnings;       // the calls' warnings, each once
    std::string error;
};

AssembledGame assembleGame(const GameDescription& game, FormBuilder& form);

// Chunk writers; each fills a chunk the caller added (so the caller orders them).
void writeGeneralChunk(FormBuilder& form, FormBuilder::ChunkId chunk, const GeneralSettings& general);
bool writeCodeChunk(FormBuilder& form, FormBuilder::ChunkId chunk, const GameDescription& game, const AssembledGame& code,
                    CodeChunkLayout& layout, std::string& error);
// Variable and function chunks rewrite the operands of their references in the
// code chunk into reference chains; false with error set when a chain cannot be written.
bool writeVariableChunk(FormBuilder& form, FormBuilder::ChunkId chunk, const GameDescription& game, const AssembledGame& code,
                        const CodeChunkLayout& layout, std::string& error);
bool writeFunctionChunk(FormBuilder& form, FormBuilder::ChunkId chunk, const GameDescription& game, const AssembledGame& code,
                        const CodeChunkLayout& layout, std::string& error);
bool writeScriptChunk(FormBuilder& form, FormBuilder::ChunkId chunk, const GameDescription& game, const AssembledGame& code, std::string& error);
bool writeGlobalInitChunk(FormBuilder& form, FormBuilder::ChunkId chunk, const GameDescription& game, const AssembledGame& code, std::string& error);
void writeRawChunk(FormBuilder& form, FormBuilder::ChunkId chunk, const RawChunk& raw);
void writeOptionsChunk(FormBuilder& form, FormBuilder::ChunkId chunk, const OptionsSettings& options);
void writeLanguageChunk(FormBuilder& form, FormBuilder::ChunkId chunk, const LanguageSettings& languages);
void writeTexturePageChunk(FormBuilder& form, FormBuilder::ChunkId chunk, const std::vector<TexturePageRecord>& pages);
void writeTextureChunk(FormBuilder& form, FormBuilder::ChunkId chunk, const std::vector<TextureEntry>& entries);
// The same chunks as payloads, for files laid out by hand (tests, fuzz seeds).
ChunkPayload generalChunkPayload(const GeneralSettings& general);
ChunkPayload optionsChunkPayload(const OptionsSettings& options);
ChunkPayload languageChunkPayload(const LanguageSettings& languages);
ChunkPayload texturePageChunkPayload(const std::vector<TexturePageRecord>& pages);
ChunkPayload textureChunkPayload(const std::vector<TextureEntry>& entries);
// The options file: "[section]" headers and "key=value" lines, a header each time
// the section changes. Sections, keys and values may not hold line ends, and
// sections no ']' (keys no '='): false with error set.
bool writeOptionsFileText(const std::vector<OptionsFileLine>& lines, std::string& text, std::string& error);
// The debug-information file: DBGI line tables, SCPT sources, INST names.
std::vector<uint8_t> writeDebugInfoFile(const GameDescription& game, const AssembledGame& code);

GameFiles buildGameFiles(const GameDescription& game);

// Character position of the first character of a source line (from 1); -1 past the end.
int32_t sourceLinePosition(const std::string& source, int32_t line);
