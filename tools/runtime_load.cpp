#include "tools/runtime_load.h"

#include "base/debug_output.h"
#include "data/game_data.h"
#include "graphics/draw3d/camera_device_hooks.h"
#include "host/startup.h"
#include "physics/particle_engine.h"
#include "vm/builtin_registry.h"
#include "vm/code_table.h"
#include "vm/script_table.h"
#include "vm/variable_names.h"
#include "vm/variables.h"
#include "world/builtins/camera_builtins.h"

void registerRunnerBuiltins() {
    // A load that start-up did not prepare (tests) fills the variable table first.
    if (BuiltinVariableTable.count == 0) initBuiltinVariableTable();
    // The camera family comes first, as module initialisation numbers it in the runtime.
    installCameraDeviceHooks();
    registerCameraBuiltins();
    registerAllBuiltins();
}

bool loadGameDataLikeTheRuntime(const std::vector<uint8_t>& bytes, const char* name, std::string& error) {
    // The loader's log stays quiet: standard output belongs to the tool.
    bool echo = consoleEchoOff;
    consoleEchoOff = true;
    bool ok = adoptGameDataBytes(bytes.data(), bytes.size(), name);
    if (!ok) {
        error = "the file is larger than 4 GiB";
    } else if (!prescanGameData(gameData.bytes, gameData.size) || !loadGameDataChunks(gameData.bytes, gameData.size)) {
        ok = false;
        error = gameData.error.failed ? gameData.error.message : "the data file holds chunks this runtime does not know";
    }
    consoleEchoOff = echo;
    return ok;
}

void releaseGameData() {
    freeScripts();
    freeCodeTable();
    destroyGlobalObject();
    freeGameData();
    resetVariableNameTables();
}

void releaseLoadedGame() {
    releaseGameData();
    shutdownParticles();  // the particle types and systems a run made
    freeBuiltinVariables();
    freeBuiltinRegistry();
}
