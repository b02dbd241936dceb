#pragma once
// A small physics game built from game text and loaded as the runtime loads
// it: a pivot (static 16 x 16 box), a bob (circle of radius 4, density 1), a
// crate (16 x 16 box, density 1), a heavy crate (density 2) and a plain object
// without physics, in a 1280 x 960 room at 60 steps a second with gravity
// (0, 10) and 10 pixels to the metre. Built-ins are called through the
// registry by name with an instance as self.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "data/game_data.h"
#include "physics/physics_body.h"
#include "physics/physics_builtins.h"
#include "physics/physics_world.h"
#include "tests/support/built_game_scope.h"
#include "tools/data_file_builder.h"
#include "tools/game_text.h"
#include "vm/builtin_registry.h"
#include "vm/runtime_error.h"
#include "vm/variables.h"
#include "world/builtins/instance_variables.h"
#include "world/instances/instance.h"
#include "world/loop/frame_tick.h"
#include "world/loop/game_step.h"
#include "world/rooms/room.h"
#include "world/rooms/room_transitions.h"

namespace physics_game {

enum Object { Pivot = 0, Bob = 1, Crate = 2, HeavyCrate = 3, Plain = 4 };
constexpr float Scale = 0.1f;

inline std::string box(const char* name, const char* density) {
    return std::string("object ") + name + "\n    sprite 0\n    physics uses 1 shape 1 density " + density +
           " linear_damping 0 angular_damping 0\n    point -8 -8\n    point 8 -8\n    point 8 8\n    point -8 8\nend\n";
}

// "X Y OBJECT ID" per instance; rooms: the physics room, then one without physics.
inline std::string gameText(const std::vector<std::string>& instances, const std::string& physics) {
    std::string t =
        "general\n    version 15\n    name \"joints\"\n    mode 0\n    room_order 0 1\n    game_speed 60\nend\n"
        "sprite box\n    size 16 16\nend\n" +
        box("pivot", "0") +
        "object bob\n    sprite 0\n    physics uses 1 shape 0 density 1 linear_damping 0 angular_damping 0\n"
        "    point 0 0\n    point 4 0\nend\n" +
        box("crate", "1") + box("heavy", "2") + "object plain\n    sprite 0\nend\n" +
        "room r0\n    size 1280 960\n    speed 60\n    physics " + physics + "\n";
    for (const std::string& i : instances) t += "    instance " + i + " - 1 1 0xFFFFFFFF 0\n";
    return t + "end\nroom r1\n    size 64 64\n    speed 60\nend\n";
}

class PhysicsGame : public ::testing::Test, protected BuiltGameScope {
protected:
    void SetUp() override {
        begin(registerPhysicsBuiltins);
        initBuiltinVariables();
        initGameGlobals();
        gameRunHooks = GameRunHooks{};
    }
    void TearDown() override {
        endRunningGame();
        end();
    }
    void play(const std::vector<std::string>& instances, const std::string& physics = "1 0 10 0.1") {
        GameDescription game;
        std::string error;
        const std::string text = gameText(instances, physics);
        ASSERT_TRUE(parseGameText(text, game, error)) << error << "\n" << text;
        GameFiles files = buildGameFiles(game);
        ASSERT_TRUE(files.ok()) << files.error;
        ASSERT_TRUE(loadBytes(files.dataFile, "joints.form")) << loadError;
        beginRunning();
    }
    static Instance* byId(int32_t id) { return findInstanceById(id); }
    static PhysicsBody& body(int32_t id) { return *byId(id)->physicsBody; }
    static PhysicsWorld& world() { return *currentRoom->physicsWorld; }
    static void steps(int n) {
        for (int k = 0; k < n; ++k) runGameStep();
    }

    // Calls the built-in by name with self (and other) and real arguments;
    // answers the result as a real (NaN when it is not one). errorText holds
    // the report of a runtime error the call raised, empty when none.
    double call(const char* name, std::vector<double> args, Instance* self = nullptr, Instance* other = nullptr) {
        FunctionId id = FunctionIdUnresolved;
        EXPECT_TRUE(findFunctionIndex(name, &id)) << name;
        std::vector<Value> values;
        for (double a : args) values.push_back(Value::makeReal(a));
        std::vector<Value*> pointers;
        for (Value& v : values) pointers.push_back(&v);
        resetRuntimeErrorState();
        ErrorCapture::exitCodes().clear();
        errorSeenFlag = 0;
        Value result = Value::makeReal(0);
        callBuiltinByIndex(self, other, &result, int32_t(args.size()), id, pointers.data());
        errorText = errorSeenFlag ? ErrorCapture::lastReport() : std::string();
        return result.is(ValueKind::Real) ? result.real : std::nan("");
    }
    std::string errorText;
};

}  // namespace physics_game
