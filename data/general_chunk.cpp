/*
 * Reads the general chunk in two passes that both store into gameData. The pre-scan settles what
 * later loading depends on, such as the version, the object model mode and the built-ins; the load
 * pass adds the instance and tile ids, the room order and the game speed. The load pass uses
 * layerMode and ObjectModelMode as the pre-scan left them, so the pre-scan has to run first.
 */
#include "data/general_chunk.h"

#include "base/command_line_switches.h"
#include "base/debug_output.h"
#include "base/path_layer.h"
#include "base/process_control.h"
#include "data/game_data.h"
#include "script_objects/standard_objects.h"
#include "vm/variables.h"

namespace {

// The field at the given position holds an offset, and the text is found through it. A copy is
// returned because a view owns no bytes.
std::string copyText(ByteReader& chunk, uint32_t at, const char* what) {
    std::string_view text = chunk.textViewAt(chunk.u32At(at), what);
    return std::string(text);
}

// Callers check for version 8 first, because in older files the room order starts at 0x24 and can
// run across these offsets. Both passes read the flags word afresh, so the windowed switch is
// applied here; otherwise the load pass would bring bit 0 back.
void readWindowFields(ByteReader& chunk, GeneralChunkInfo& g) {
    g.windowWidth = chunk.i32At(0x3C);
    g.windowHeight = chunk.i32At(0x40);
    g.flags = chunk.u32At(0x44);
    if (commandLineSwitches.windowed) g.flags &= ~uint32_t(kGeneralFullScreen);
}

}  // namespace

// The extension stays: games/demo/game.form gives game.form. A path ending in a separator gives an
// empty name.
std::string saveAreaNameFromPath(const std::string& path) {
    size_t slash = path.find_last_of("/\\");
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The room order moves back as versions add fields before it: the 8 bytes of feature bits at 0x70
// put it at 0x78 in version 12, and the application id at 0x78 puts it at 0x7C in version 13.
uint32_t roomOrderOffset(uint8_t version) {
    if (version < 8) return 0x24;
    if (version <= 9) return 0x64;
    if (version == 10) return 0x68;
    if (version == 11) return 0x70;
    if (version == 12) return 0x78;
    if (version == 13) return 0x7C;
    return 0x80;
}

bool prescanGeneralChunk(ByteReader& chunk) {
    debugOutputStream.print("Reading the general chunk (%s)\n", chunk.context());
    GeneralChunkInfo& g = gameData.general;
    gameData.generalPayload = ChunkRange{chunk.begin(), chunk.length()};
    g.debugLinkVeto = chunk.u8At(0);
    uint8_t version = chunk.u8At(1);
    gameData.version = version;
    g.nameText = copyText(chunk, 0x08, "name text");
    // Below version 8 the room order overlays 0x28, so the game is named by 0x08.
    g.gameName = version >= 8 ? copyText(chunk, 0x28, "game name") : g.nameText;
    g.gameId = chunk.i32At(0x14);
    g.noExternalCalls = (chunk.u32At(0x44) & kGeneralNoExternalCalls) != 0;
    // Set before the built-ins are registered below, which leave the external calls out.
    if (g.noExternalCalls) externalCallsDisabled = 1;
    g.displayName = version >= 10 ? copyText(chunk, 0x64, "display name") : std::string(kDefaultDisplayName);
    g.featureBits = version >= 12 ? chunk.u64At(0x70) : ~0ull;
    g.applicationId = version >= 13 ? chunk.i32At(0x78) : 0;
    g.debuggerPort = version >= 14 ? chunk.i32At(0x7C) : 0;
    g.objectModelMode = false;
    if (version >= 8) {
        readWindowFields(chunk, g);
        g.objectModelMode = (g.flags & kGeneralObjectModel) != 0;
    }
    // Checked before the caption and the object model mode change, so a cut-off chunk leaves those
    // two alone.
    if (chunk.failed()) return false;
    setGameDisplayCaption(g.displayName.c_str());
    // Set before any script object exists; a later game without the bit turns it off.
    ObjectModelMode = g.objectModelMode ? 1 : 0;
    gameData.newCodeFormat = version >= 15;
    gameData.generation = 800;
    debugOutputStream.print("Data file version %u, game \"%s\"\n", unsigned(version), g.gameName.c_str());
    g.modeField = chunk.i32At(0x2C);
    gameData.layerMode = g.modeField >= 2;
    setSaveAreaGameName(g.gameName.empty() ? saveAreaNameFromPath(gameData.path) : g.gameName);
    // Covers the mode field, which is read after the first check.
    if (chunk.failed()) return false;
    // A second general chunk must not register every built-in again.
    if (!gameData.builtinsRegistered && loaderHooks.registerAllBuiltins) loaderHooks.registerAllBuiltins();
    gameData.builtinsRegistered = true;
    return true;
}

bool readGeneralChunk(ByteReader& chunk) {
    GeneralChunkInfo& g = gameData.general;
    gameData.generalPayload = ChunkRange{chunk.begin(), chunk.length()};
    uint8_t version = chunk.u8At(1);
    gameData.version = version;
    g.gameId = chunk.i32At(0x14);
    g.firstInstanceId = chunk.i32At(0x0C);
    g.firstTileId = chunk.i32At(0x10);
    // The hook gets fresh ids, but the room order and window fields still date from before this
    // pass.
    if (loaderHooks.takeGeneralValues) loaderHooks.takeGeneralValues(g);
    if (version >= 8) readWindowFields(chunk, g);

    chunk.seek(chunk.begin() + roomOrderOffset(version));
    uint32_t rooms = chunk.count(4);
    g.roomOrder.clear();
    g.roomOrder.reserve(rooms);
    for (uint32_t i = 0; i < rooms && !chunk.failed(); ++i) g.roomOrder.push_back(chunk.i32());
    g.read = true;
    if (ObjectModelMode && !chunk.failed()) registerStandardObjects();

    g.gameSpeed = 0;
    if (version >= 14 && gameData.layerMode) {
        // The speed lies 40 bytes past the last room id, so the loop must have consumed every id.
        // In version 14 with 3 rooms the count is at 0x80, the ids fill 0x84 to 0x8F and the speed
        // is at 0xB8.
        chunk.skip(40);
        g.gameSpeed = double(chunk.f32());
    }
    // The game's own speed paces its frames; files without one leave the timer following the clock.
    if (!chunk.failed() && loaderHooks.setGameSpeed) loaderHooks.setGameSpeed(g.gameSpeed);
    return !chunk.failed();
}

bool readOldGeneralChunk(ByteReader& chunk) {
    // Replaces the 800 set by the pre-scan; the field layout still follows the version byte.
    gameData.generation = 700;
    return readGeneralChunk(chunk);
}
