#pragma once
// The game's data file kept whole in memory, and the steps that find, check,
// walk and free it. Stored offsets count from the file's first byte; 0 means none.
#include <cstdint>
#include <string>
#include <vector>

#include "data/byte_reader.h"
#include "data/chunk_tag.h"
#include "data/code_chunks.h"
#include "data/debug_info.h"

class IniFile;

// A chunk payload remembered by the walks: file offset and length (length 0: none).
struct ChunkRange {
    uint32_t offset = 0;
    uint32_t length = 0;
};

// What the general chunk (GEN8, or GEN7/GENL) says.
struct GeneralChunkInfo {
    bool read = false;         // the load pass has read it
    uint8_t debugLinkVeto = 0;  // non-zero: the remote-debugger link never opens
    std::string nameText;      // the text at 0x08
    std::string gameName;      // the text at 0x28 (files below version 8: the text at 0x08)
    std::string displayName;   // version 10 and above; else the default caption
    int32_t gameId = 0;
    int32_t modeField = 0;
    int32_t firstInstanceId = 0;
    int32_t firstTileId = 0;
    int32_t windowWidth = 0;
    int32_t windowHeight = 0;
    uint32_t flags = 0;            // the flags word; the windowed switch clears bit 0
    uint64_t featureBits = ~0ull;  // version 12 and above; older files: every bit set
    int32_t applicationId = 0;
    int32_t debuggerPort = 0;
    bool objectModelMode = false;  // flags bit 15
    bool noExternalCalls = false;  // flags bit 12
    std::vector<int32_t> roomOrder;
    double gameSpeed = 0;  // frames per second (version 14 and above in layer mode); 0: none
};

// Flag bits of the general chunk.
enum GeneralFlag : uint32_t {
    kGeneralFullScreen = 0x1,
    kGeneralVerticalSync = 0x2,
    kGeneralSoftwareVertices = 0x4,
    kGeneralInterpolate = 0x8,
    kGeneralKeepAspect = 0x10,
    kGeneralShowSystemCursor = 0x20,
    kGeneralResizable = 0x40,
    kGeneralNoExternalCalls = 0x1000,
    kGeneralBorderless = 0x4000,
    kGeneralObjectModel = 0x8000,
};

constexpr const char* kDefaultDataFileName = "game.form";  // the data file beside the executable
constexpr const char* kOptionsFileName = "options.ini";    // beside the data file
constexpr const char* kDebugInfoExtension = ".dbginfo";    // the data file's name with this extension

struct GameDataFile {
    uint8_t* bytes = nullptr;  // the whole file, one block that never moves
    uint32_t size = 0;
    std::string path;          // the resolved data-file path
    std::string directory;     // its directory, ending with '/'
    bool readFromSaveArea = false;
    uint64_t dataMemory = 0;   // file size plus 128, for the debug overlay

    uint8_t version = 0;       // byte 1 of the general chunk
    int32_t generation = 0;    // 800 after the pre-scan; 700 when the load meets GEN7 or GENL
    bool layerMode = false;    // the general chunk's mode field is 2 or more
    bool newCodeFormat = false;
    bool codePresent = false;
    bool builtinsRegistered = false;
    bool debugOverlayMarker = false;  // an OBJT sprite field carried the marker bit

    ChunkRange generalPayload;
    ChunkRange texturePagePayload;  // TPAG, kept for TXTR
    std::vector<int32_t> textureIds;  // one per TXTR entry
    // The TXTR entry index each TPAG record held before its first rewrite in this
    // image (record offset, index), so a later load pass maps the same entries again.
    std::vector<std::pair<uint32_t, int16_t>> texturePageIndices;
    bool texturePagesRewritten = false;
    GeneralChunkInfo general;

    CodeImage code;  // the code chunks: lists, bound names, patch state of this image

    std::vector<uint8_t> debugInfo;  // the debug-information file, when present
    DebugInfoFile debugFile;         // its lists

    DataError error;  // the first load error of the data file
};

extern GameDataFile gameData;

// Hooks of subsystems that are not part of the loader. Null hooks do nothing.
struct LoaderHooks {
    void (*registerAllBuiltins)() = nullptr;  // run by the pre-scan after the general chunk
    void (*quitGame)() = nullptr;             // ends the game when quit-on-failure is set
    // Reads the virtual-key configuration of the options file.
    void (*readVirtualKeyConfig)(const IniFile* file) = nullptr;
    // Starts graphics on the main window with the general chunk's size and flags;
    // false stops start-up. Null: no graphics (tools and tests of the loader).
    bool (*initGraphics)(int32_t width, int32_t height, uint32_t flags) = nullptr;
    // The room table: its reset before a load pass, the ROOM chunk's reader,
    // its post-load step and its release.
    void (*resetRooms)() = nullptr;
    bool (*loadRoomChunk)(ByteReader& chunk) = nullptr;
    bool (*prepareRooms)() = nullptr;
    void (*freeRooms)() = nullptr;
    // The shader table: the SHDR chunk's reader and its release with the data file.
    bool (*loadShaderChunk)(ByteReader& chunk) = nullptr;
    void (*freeShaders)() = nullptr;
    // Keeps the game directory once the data-file path is known.
    void (*initGameDirectory)(const char* path) = nullptr;
    // Takes the general chunk's game id and its first instance and tile ids.
    void (*takeGeneralValues)(const GeneralChunkInfo& general) = nullptr;
    // Sets the game-speed timer's rate from the general chunk (0: follow the clock).
    void (*setGameSpeed)(double framesPerSecond) = nullptr;
};
extern LoaderHooks loaderHooks;

// After a data file could not be loaded: the game ends when the quit-on-failure
// flag is set (a game switch started this run), else the process ends with code 1
// once the host has run the shutdown.
void endAfterLoadFailure();

// The ROOM chunk through the room table's hook; without one the chunk is passed by.
bool readRoomChunk(ByteReader& chunk);

// The SHDR chunk through the shader table's hook; without one the chunk is passed by.
bool readShaderChunk(ByteReader& chunk);

// True when p points into the data-file block.
bool pointsIntoDataFile(const void* p);

// Finds and reads the data file, the options file and the debug-information file.
// False when no data file was read (the process or the game has then been ended).
bool openGameData();
// The first walk: the general chunk, then the built-ins are registered. False when
// the container or a chunk is malformed (gameData.error says where).
bool prescanGameData(uint8_t* data, uint32_t size);
// Display mode, render device and texture preparation.
bool initDisplay();
// Logs a line and runs loadGameDataChunks over the data file.
bool loadAllGameData();
// The load pass: every chunk through the chunk table. False when the container
// is malformed, a chunk reader met bad data, or a tag is unknown (every later
// chunk is still read then).
bool loadGameDataChunks(uint8_t* data, uint32_t size);
// The post-load steps of the other subsystems, in order.
bool runPostLoadInit();
// Releases the data file and everything read from it.
void freeGameData();

// Placeholders that built-ins call where this platform has nothing to do.
bool stubSucceedsA();
bool stubSucceedsB();
bool stubSucceedsC();

// Takes a copy of the bytes as the data file (tests, the fuzzer, prepared images).
// False when the bytes are more than 32 bits can count.
bool adoptGameDataBytes(const uint8_t* data, size_t size, const char* name);

// The display mode the options ask for; -1 leaves a field unchanged.
struct DisplayModeRequest {
    bool requested = false;
    int32_t width = -1, height = -1, frequency = -1, depth = -1;
};
DisplayModeRequest displayModeFromOptions();
