#include "data/game_data.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>

#include "base/command_line_switches.h"
#include "base/debug_output.h"
#include "base/path_layer.h"
#include "base/process_control.h"
#include "base/tracking_allocator.h"
#include "data/background.h"
#include "data/chunk_table.h"
#include "data/extension_hooks.h"
#include "data/font.h"
#include "data/game_options.h"
#include "data/language_table.h"
#include "data/object_type.h"
#include "data/path.h"
#include "data/script_chunk.h"
#include "data/sound_hooks.h"
#include "data/sprite_table.h"
#include "data/timeline.h"
#include "io/ini_file.h"
#include "platform/file_dialog.h"
#include "script_objects/resource_names.h"
#include "vm/builtins/constants.h"
#include "vm/code_table.h"
#include "vm/loaded_code.h"
#include "vm/script_object.h"
#include "vm/variables.h"

GameDataFile gameData;
LoaderHooks loaderHooks;

namespace {

const char* sourceName() { return gameData.path.empty() ? "data file" : gameData.path.c_str(); }

void releaseBytes() {
    TrackingAllocator::free(gameData.bytes);
    gameData.bytes = nullptr;
    gameData.size = 0;
}

std::optional<std::string> chooseDataFile() {
    platform::OpenFileRequest request;
    request.title = "Open a game";
    request.filters = {{"Game data files", "*.form"}, {"All files", "*"}};
    return platform::chooseFileToOpen(request);
}

// The options file beside the data file; empty for a path without a separator.
std::string optionsFilePathFor(const std::string& path) {
    size_t slash = path.find_last_of('/');
    if (slash == std::string::npos) slash = path.find_last_of('\\');
    if (slash == std::string::npos) return {};
    return path.substr(0, slash + 1) + kOptionsFileName;
}

// The data file's name with the debug-file extension; empty when the name has no
// extension (a '.' in a directory name does not count).
std::string debugInfoPathFor(const std::string& path) {
    size_t dot = path.find_last_of('.');
    size_t slash = path.find_last_of("/\\");
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return {};
    return path.substr(0, dot) + kDebugInfoExtension;
}

// The options file is one of the bundle's files: read from the bundle only, never
// from the save area, where a game could put its own.
void readOptionsFileBeside(const std::string& path) {
    std::string optionsPath = optionsFilePathFor(path);
    if (optionsPath.empty()) return;
    debugOutputStream.print("Options file: %s\n", optionsPath.c_str());
    if (!bundleFileExists(kOptionsFileName)) {
        std::string reason = unreadableFileReason(optionsPath);
        if (reason.empty() || reason == "no such file") {
            debugOutputStream.print("No options file\n");
        } else {
            debugErrorStream.print("The options file %s %s; it is not read\n", optionsPath.c_str(), reason.c_str());
        }
        return;
    }
    IniFile ini = IniFile::open(kOptionsFileName, true, IniSource::bundleOnly);
    if (loaderHooks.readVirtualKeyConfig) loaderHooks.readVirtualKeyConfig(&ini);
    readOptionsFile(&ini);
}

void readDebugInfoBeside(const std::string& path) {
    std::string debugPath = debugInfoPathFor(path);
    if (debugPath.empty() || !bundleFileExists(debugPath)) return;
    if (auto bytes = readBundleFile(debugPath)) {
        debugOutputStream.print("Debug information file: %s (%zu bytes)\n", debugPath.c_str(), bytes->size());
        installDebugInfo(std::move(*bytes), debugPath);
    }
}

// Post-load step: the names the options chunk declares join the constant table
// (Real 0 each); a name that is not an identifier stops the load.
bool declareOptionConstants() {
    std::vector<const char*> names;
    names.reserve(gameOptions.constants.size());
    for (const NamedConstant& c : gameOptions.constants) names.push_back(c.name.c_str());
    ListedConstantNames = {names.data(), int32_t(names.size())};
    bool ok = declareListedConstants();
    ListedConstantNames = {};
    return ok;
}

// A failed load is reported on the error stream and in an error box.
void reportLoadFailure(const char* message) {
    debugErrorStream.print("%s\n", message);
    showErrorBox(message);
}

bool prepareRoomsStep() { return loaderHooks.prepareRooms ? loaderHooks.prepareRooms() : true; }

// The post-load steps of the other subsystems, in order. A step is filled in when
// its subsystem exists; until then it is announced and passed.
struct PostLoadStep {
    const char* name;
    bool (*run)();
};
const PostLoadStep kPostLoadSteps[] = {
    {"binding extension functions", bindExtensionsStep},
    {"declaring named constants", declareOptionConstants},
    {"binding scripts and running global initialisation", bindScriptsAfterLoad},
    {"preparing timelines", prepareTimelines},
    {"preparing object events", prepareObjectEvents},
    {"preparing rooms", prepareRoomsStep},
    {"starting audio", startAudioStep},
    {"preloading sounds", preloadSoundsStep},
    {"loading audio assets", loadAudioAssetsStep},
};

// The code chunks and texture pages of a new image start unread; the code table
// forgets the old one.
void forgetCodeChunks() {
    gameData.code.reset();
    gameData.code.publish(nullptr, 0);
    gameData.texturePageIndices.clear();
    gameData.texturePagesRewritten = false;
}

}  // namespace

void endAfterLoadFailure() {
    if (commandLineSwitches.quitOnFailure && loaderHooks.quitGame) {
        loaderHooks.quitGame();
        return;
    }
    requestProcessEnd(1);
}

bool pointsIntoDataFile(const void* p) {
    auto* q = static_cast<const uint8_t*>(p);
    return gameData.bytes && q >= gameData.bytes && q < gameData.bytes + gameData.size;
}

bool adoptGameDataBytes(const uint8_t* data, size_t size, const char* name) {
    releaseBytes();
    forgetCodeChunks();
    if (size > UINT32_MAX) return false;
    auto* block = static_cast<uint8_t*>(TrackingAllocator::allocate(size ? size : 1, "data file", __LINE__));
    if (!block) return false;
    if (size) std::memcpy(block, data, size);
    gameData.bytes = block;
    gameData.size = uint32_t(size);
    gameData.dataMemory = uint64_t(size) + 128;
    if (name) gameData.path = name;
    if (name && loaderHooks.initGameDirectory) loaderHooks.initGameDirectory(name);
    return true;
}

bool openGameData() {
    CommandLineSwitches& cl = commandLineSwitches;
    debugOutputStream.print("Data file on the command line: %s\n",
                            cl.dataFilePath.empty() ? "(none)" : cl.dataFilePath.c_str());
    std::string path;
    bool fromSaveArea = false;
    if (!cl.dataFilePath.empty()) {
        std::error_code ec;
        std::string given = std::filesystem::absolute(cl.dataFilePath, ec).lexically_normal().string();
        std::string saved = (!ec && isExistingFile(given)) ? std::string() : resolveSavePath(cl.dataFilePath);
        if (!saved.empty() && isExistingFile(saved)) {
            path = saved;
            fromSaveArea = true;
        } else {
            path = ec ? cl.dataFilePath : given;  // read as given; a missing file is reported by name
        }
        debugOutputStream.print("Data file resolved to %s\n", path.c_str());
    } else {
        std::string exeDir = executableDirectory();
        std::string beside = exeDir.empty() ? std::string() : exeDir + kDefaultDataFileName;
        if (!beside.empty() && isExistingFile(beside)) {
            path = beside;
        } else if (!cl.unattended) {
            if (auto chosen = chooseDataFile(); chosen && !chosen->empty()) {
                path = *chosen;
                debugOutputStream.print("Data file chosen: %s\n", path.c_str());
            }
        }
    }
    if (path.empty()) {
        reportLoadFailure("No game data file was given or chosen");
        endAfterLoadFailure();
        return false;
    }

    freeGameData();
    gameData.path = path;
    gameData.readFromSaveArea = fromSaveArea;
    if (loaderHooks.initGameDirectory) loaderHooks.initGameDirectory(path.c_str());
    size_t slash = path.find_last_of("/\\");
    gameData.directory = slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
    setDataFileDirectory(gameData.directory);

    readOptionsFileBeside(path);
    readDebugInfoBeside(path);

    debugOutputStream.print("Loading the data file\n");
    auto bytes = readWholeFile(path, UINT32_MAX);
    if (!bytes || !adoptGameDataBytes(bytes->data(), bytes->size(), nullptr)) {
        std::string reason = bytes ? std::string() : unreadableFileReason(path);
        if (reason.empty()) reason = "its bytes could not be read whole";
        char message[1024];
        std::snprintf(message, sizeof message, "The game data file %s could not be read: %s.", path.c_str(),
                      reason.c_str());
        reportLoadFailure(message);
        endAfterLoadFailure();
        return false;
    }
    debugOutputStream.print("Read %s (%u bytes)\n", path.c_str(), gameData.size);
    if (gameData.size >= 4 && (std::memcmp(gameData.bytes, "FORM", 4) == 0 || std::memcmp(gameData.bytes, "MROF", 4) == 0))
        debugOutputStream.print("FORM container found\n");
    if (cl.firstDataFilePath.empty()) cl.firstDataFilePath = path;
    return true;
}

bool prescanGameData(uint8_t* data, uint32_t size) {
    // Walking the same image again keeps what its code chunks patched (once per image).
    if (data != gameData.bytes || size != gameData.size) forgetCodeChunks();
    gameData.bytes = data;
    gameData.size = size;
    gameData.error.clear();
    gameData.builtinsRegistered = false;
    bool ok = walkFormChunks(data, size, gameData.error, sourceName(), [&](ChunkTag tag, uint32_t at, uint32_t n) {
        if (n == 0) return true;
        const ChunkTableEntry* entry = findChunkTableEntry(tag);
        if (!entry || !entry->prescan) return true;
        ByteReader chunk = ByteReader::forChunk(data, size, at, n, &gameData.error, sourceName(), tag);
        entry->prescan(chunk);
        return !gameData.error.failed;
    });
    if (!ok) reportLoadFailure(gameData.error.message.c_str());
    return ok;
}

DisplayModeRequest displayModeFromOptions() {
    DisplayModeRequest r;
    if (!gameOptions.has(kOptionSetDisplayMode)) return r;
    r.requested = true;
    r.depth = gameOptions.colourDepth == 1 ? 16 : gameOptions.colourDepth == 2 ? 32 : -1;
    static const int32_t kSizes[6][2] = {{320, 240}, {640, 480}, {800, 600}, {1024, 768}, {1280, 1024}, {1600, 1200}};
    if (gameOptions.resolution >= 1 && gameOptions.resolution <= 6) {
        r.width = kSizes[gameOptions.resolution - 1][0];
        r.height = kSizes[gameOptions.resolution - 1][1];
    }
    static const int32_t kRates[5] = {60, 70, 85, 100, 120};
    if (gameOptions.refreshRate >= 1 && gameOptions.refreshRate <= 5) r.frequency = kRates[gameOptions.refreshRate - 1];
    return r;
}

bool initDisplay() {
    DisplayModeRequest mode = displayModeFromOptions();
    if (mode.requested)
        debugOutputStream.print("Display mode asked for: %dx%d, %d Hz, %d bits\n", mode.width, mode.height,
                                mode.frequency, mode.depth);
    debugOutputStream.print("Starting graphics (%dx%d)\n", gameData.general.windowWidth, gameData.general.windowHeight);
    if (loaderHooks.initGraphics &&
        !loaderHooks.initGraphics(gameData.general.windowWidth, gameData.general.windowHeight, gameData.general.flags))
        return false;
    // Texture preparation of fonts joins here with the texture table.
    rebuildBackgroundTextures();
    uploadSpriteTextures();
    rebuildFontTextures();
    debugOutputStream.print("Display ready (%dx%d)\n", gameData.general.windowWidth, gameData.general.windowHeight);
    return true;
}

namespace {

const char* existingObjectName(int32_t index) { return objectExists(index) ? objectName(index) : nullptr; }
const char* existingTimelineName(int32_t index) { return timelineExists(index) ? timelineName(index) : nullptr; }
const char* existingPathName(int32_t index) { return pathExists(index) ? pathName(index) : nullptr; }

// The asset kinds whose tables this folder keeps.
void installDataResourceNames() {
    resourceNameSources[int32_t(ResourceKind::Object)] = {objectCount, existingObjectName};
    resourceNameSources[int32_t(ResourceKind::Timeline)] = {timelineCount, existingTimelineName};
    resourceNameSources[int32_t(ResourceKind::Path)] = {pathCount, existingPathName};
}

}  // namespace

bool loadAllGameData() {
    debugOutputStream.print("Loading the game data\n");
    return loadGameDataChunks(gameData.bytes, gameData.size);
}

bool loadGameDataChunks(uint8_t* data, uint32_t size) {
    debugOutputStream.print("Reading every chunk\n");
    // Rooms go first: they hold code entries of the code table freed below.
    if (loaderHooks.resetRooms) loaderHooks.resetRooms();
    if (soundLoaderHooks.clearSounds) soundLoaderHooks.clearSounds();
    resetOptions();
    clearLanguageTable();
    createObjectTable();
    createTimelineTable();
    clearPathTable();
    resetSprites();
    resetBackgroundTable();
    resetFontTable();
    freeCodeTable();  // the handlers of the last load
    gameData.debugOverlayMarker = false;
    gameData.general.read = false;
    gameData.texturePagePayload = ChunkRange{};
    gameData.textureIds.clear();
    if (data != gameData.bytes || size != gameData.size) forgetCodeChunks();
    gameData.bytes = data;
    gameData.size = size;
    gameData.error.clear();
    // Every instance and script object of this game gets the slots its variable
    // chunk declares (at least 2), whatever an earlier game or image declared.
    instanceVariableCount = std::max<int32_t>(2, gameData.code.instanceVariableCount);
    // The global object, sized by the variable counts the first walk read (both 0 in older files).
    createGlobalObject(gameData.code.globalVariableCount, gameData.code.instanceVariableCount);

    bool everyTagKnown = true;
    bool ok = walkFormChunks(data, size, gameData.error, sourceName(), [&](ChunkTag tag, uint32_t at, uint32_t n) {
        ChunkTagText text = chunkTagText(tag);
        debugOutputStream.print("Chunk %s (%u bytes)\n", text.text, n);
        if (n == 0) return true;
        const ChunkTableEntry* entry = findChunkTableEntry(tag);
        if (!entry) {
            char reason[96];
            std::snprintf(reason, sizeof reason, "unrecognised chunk %s at offset 0x%X", text.text, at - 8);
            debugErrorStream.print("%s\n", reason);
            // Kept as the reason the load gives, though the walk goes on.
            if (everyTagKnown) gameData.error.message = std::string(sourceName()) + ": " + reason;
            everyTagKnown = false;
            return true;
        }
        if (!entry->load) {
            if (entry->skipNote) debugOutputStream.print("Chunk %s skipped: %s\n", text.text, entry->skipNote);
            return true;
        }
        ByteReader chunk = ByteReader::forChunk(data, size, at, n, &gameData.error, sourceName(), tag);
        entry->load(chunk);
        return !gameData.error.failed;
    });
    if (!ok) reportLoadFailure(gameData.error.message.c_str());
    // Every asset table is complete now: the object model names them.
    if (ok && ObjectModelMode) {
        installDataResourceNames();
        buildResourceNameObject();
    }
    if (ok && !everyTagKnown) debugErrorStream.print("The data file holds chunks this runtime does not know\n");
    return ok && everyTagKnown;
}

bool runPostLoadInit() {
    for (const PostLoadStep& step : kPostLoadSteps) {
        debugOutputStream.print("Post-load: %s\n", step.name);
        if (step.run && !step.run()) {
            char message[256];
            std::snprintf(message, sizeof message, "Loading the game failed while %s.", step.name);
            reportLoadFailure(message);
            return false;
        }
    }
    debugOutputStream.print("Game data loaded\n");
    debugOutputStream.print("Starting the game\n");
    return true;
}

bool readRoomChunk(ByteReader& chunk) { return loaderHooks.loadRoomChunk ? loaderHooks.loadRoomChunk(chunk) : true; }

bool readShaderChunk(ByteReader& chunk) {
    return loaderHooks.loadShaderChunk ? loaderHooks.loadShaderChunk(chunk) : true;
}

void freeGameData() {
    // Rooms hold code entries of the code table; shaders hold texts of the file.
    if (loaderHooks.freeRooms) loaderHooks.freeRooms();
    if (loaderHooks.freeShaders) loaderHooks.freeShaders();
    clearLanguageTable();
    freeEventDispatchLists();
    freeObjectTypes();
    freeTimelineTable();
    clearPathTable();
    if (extensionLoaderHooks.freeExtensions) extensionLoaderHooks.freeExtensions();
    freeSprites();  // their page entries and masks lie in the data file
    shutdownBackgrounds();  // their page entries and frame tables too
    shutdownFonts();  // data-file glyphs lie in the data file
    freeCodeTable();  // handler code entries point into the data file
    releaseBytes();
    gameData = GameDataFile{};
    releaseStringConstantRecords();
    LoadedCode = LoadedCodeRecord{};
}

bool stubSucceedsA() { return true; }
bool stubSucceedsB() { return true; }
bool stubSucceedsC() { return true; }
