#pragma once
// A clean slate for a test that builds and loads a game: the loader's tables
// emptied, errors captured, the world's hooks installed; end() frees it all.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/debug_output.h"
#include "data/game_data.h"
#include "data/object_type.h"
#include "host/input_state.h"
#include "physics/fixture_defaults.h"
#include "tests/vm/error_capture.h"
#include "vm/builtin_registry.h"
#include "vm/code_table.h"
#include "vm/loop/interpreter.h"
#include "vm/script_object.h"
#include "vm/script_table.h"
#include "vm/variable_names.h"
#include "vm/variables.h"
#include "world/collision/collision_tree.h"
#include "world/instances/instance.h"
#include "world/rooms/room.h"
#include "world/rooms/room_transitions.h"

struct BuiltGameScope {
    std::unique_ptr<ErrorCapture> capture;
    std::string loadError;

    // With a registrar, the loader registers it as the built-ins and the
    // interpreter and event dispatch are installed for running code.
    void begin(void (*registrar)() = nullptr) {
        capture = std::make_unique<ErrorCapture>(true);
        consoleEchoOff = true;
        freeGameData();
        freeScripts();
        freeBuiltinRegistry();
        resetVariableNameTables();
        if (registrar) {
            loaderHooks.registerAllBuiltins = registrar;
            installInterpreter();
            installEventDispatch();
        }
        installWorldEventHooks();
        installInputQueryHooks();
        installPhysicsDefaults();
    }

    // Ends a game the test ran: its rooms, instances, pending changes, globals
    // and built-in variables go, and the run hooks are emptied.
    void endRunningGame() {
        endGame();
        freeRuntimeRooms();
        destroyAllInstances();
        PendingObjectChanges.release();
        PendingDepthChanges.release();
        PendingActivationChanges.release();
        freeGameGlobals();
        freeBuiltinVariables();
        gameRunHooks = GameRunHooks{};
    }

    void end() {
        currentRoom = nullptr;
        InstanceIdMap.clear(IntKeyDisposal::Leave);
        deleteCollisionTree();
        freeScripts();
        freeGameData();
        freeCodeTable();
        freeBuiltinRegistry();
        resetVariableNameTables();
        loaderHooks = LoaderHooks{};
        objectTypeHooks = ObjectTypeHooks{};
        consoleEchoOff = false;
        drainObjectPool();
        capture.reset();
    }

    // Loads a built data file as the runtime does; false with the error in loadError.
    bool loadBytes(const std::vector<uint8_t>& bytes, const char* name) {
        EXPECT_TRUE(adoptGameDataBytes(bytes.data(), bytes.size(), name));
        bool ok = prescanGameData(gameData.bytes, gameData.size) && loadGameDataChunks(gameData.bytes, gameData.size) &&
                  runPostLoadInit();
        loadError = gameData.error.message;
        return ok;
    }
};
