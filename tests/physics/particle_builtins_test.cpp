// The particle family: registration order, argument counts and flags against
// the family's published tables, calls by name, and a script run by playform-vm.
#include "physics/particle_builtins.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "physics/particle_effects.h"
#include "physics/particle_engine.h"
#include "tests/support/run_process.h"
#include "tests/vm/error_capture.h"
#include "vm/builtin_registry.h"
#include "vm/value.h"

namespace {

// One expected registry entry. The position of a row matters as much as its contents, because row
// k is compared with registry entry k.
struct Registration {
    const char* name;
    int32_t arguments;
};
// The family's tables as published, in registration order.
const Registration kPublished[] = {
    {"particle_type_create", 0},
    {"particle_type_destroy", 1},
    {"particle_type_exists", 1},
    {"particle_type_clear", 1},
    {"particle_type_shape", 2},
    {"particle_type_sprite", 5},
    {"particle_type_size", 5},
    {"particle_type_scale", 3},
    {"particle_type_life", 3},
    {"particle_type_step", 3},
    {"particle_type_death", 3},
    {"particle_type_speed", 5},
    {"particle_type_direction", 5},
    {"particle_type_orientation", 6},
    {"particle_type_gravity", 3},
    {"particle_type_colour_mix", 3},
    {"particle_type_colour_rgb", 7},
    {"particle_type_colour_hsv", 7},
    {"particle_type_colour1", 2},
    {"particle_type_colour2", 3},
    {"particle_type_colour3", 4},
    {"particle_type_colour_three", 4},
    {"particle_type_color_mix", 3},
    {"particle_type_color_rgb", 7},
    {"particle_type_color_hsv", 7},
    {"particle_type_color1", 2},
    {"particle_type_color2", 3},
    {"particle_type_color3", 4},
    {"particle_type_color_three", 4},
    {"particle_type_alpha1", 2},
    {"particle_type_alpha2", 3},
    {"particle_type_alpha3", 4},
    {"particle_type_alpha_three", 4},
    {"particle_type_blend", 2},
    {"particle_system_create", 0},
    {"particle_system_destroy", 1},
    {"particle_system_exists", 1},
    {"particle_system_clear", 1},
    {"particle_system_draw_order", 2},
    {"particle_system_depth", 2},
    {"particle_system_position", 3},
    {"particle_system_automatic_update", 2},
    {"particle_system_automatic_draw", 2},
    {"particle_system_update", 1},
    {"particle_system_draw", 1},
    {"particle_particles_create", 5},
    {"particle_particles_create_colour", 6},
    {"particle_particles_create_color", 6},
    {"particle_particles_clear", 1},
    {"particle_particles_count", 1},
    {"particle_emitter_create", 1},
    {"particle_emitter_destroy", 2},
    {"particle_emitter_destroy_all", 1},
    {"particle_emitter_exists", 2},
    {"particle_emitter_clear", 2},
    {"particle_emitter_region", 8},
    {"particle_emitter_burst", 4},
    {"particle_emitter_stream", 4},
    {"particle_effect_create_below", 5},
    {"particle_effect_create_above", 5},
    {"particle_effect_clear", 0},
};

// Each test gets a registry that holds the particle family alone and a particle module that has
// been reset, so registry positions can be compared with the table and the first handles are
// predictable.
class ParticleBuiltins : public ::testing::Test {
protected:
    // The registry is freed before the family registers, because entries left by another test
    // would shift every index. Resetting the module makes type and system handles start again at
    // 0, which the tests rely on.
    void SetUp() override {
        freeBuiltinRegistry();
        registerParticleBuiltins();
        resetParticleModule();
    }
    void TearDown() override {
        resetParticleModule();
        freeBuiltinRegistry();
    }
    // Calls a built-in by name with real arguments; the answer as a real (NaN when not a real).
    static double call(const char* name, std::vector<double> args) {
        // The lookup uses EXPECT because gtest's ASSERT macros need a function returning void. An
        // unknown name is therefore recorded as a failure and the call still goes on.
        FunctionId id = -1;
        EXPECT_TRUE(findFunctionIndex(name, &id)) << name;
        std::vector<Value> values;
        for (double a : args) values.push_back(Value::makeReal(a));
        // The pointers are taken in a second loop, once values is full. A push_back may move the
        // vector's elements, which would leave earlier pointers dangling.
        std::vector<Value*> pointers;
        for (Value& v : values) pointers.push_back(&v);
        // The starting value is a real that no test expects, so a built-in that leaves its result
        // untouched shows up as -12345. A result of another kind becomes NaN, which equals nothing
        // and fails any EXPECT_EQ.
        Value result = Value::makeReal(-12345);
        callBuiltinByIndex(nullptr, nullptr, &result, int32_t(args.size()), id, pointers.data());
        return result.kind() == ValueKind::Real ? result.real : std::nan("");
    }
    // As a fixture member this is constructed before SetUp and destroyed after TearDown, so it
    // spans both.
    ErrorCapture errors{true};
};

}  // namespace

TEST_F(ParticleBuiltins, RegisterSixtyOneNamesInTheTablesOrderWithFlagOne) {
    // This has to be an ASSERT: the loop below indexes kPublished by the registry's count and
    // would run past the table if the registry held more entries.
    ASSERT_EQ(builtinRegistry.count, int32_t(std::size(kPublished)));
    // Pins the table's own length. Without it, a row dropped from both the table and the
    // registration would go unnoticed.
    ASSERT_EQ(std::size(kPublished), 61u);
    for (int32_t k = 0; k < builtinRegistry.count; ++k) {
        const BuiltinEntry& e = builtinRegistry.entries[k];
        EXPECT_STREQ(e.name, kPublished[k].name) << "entry " << k;
        EXPECT_EQ(e.argumentCount, kPublished[k].arguments) << e.name;
        EXPECT_EQ(e.flag, 1) << e.name;
    }
    // Names that share a row share the function: 51 functions in all.
    std::vector<BuiltinFunction> functions;
    // Collects the distinct function pointers. The 61 names lose ten to sharing: five colour/color
    // pairs (mix, rgb, hsv, 1 and 2), three of the four three-colour names, one of alpha3 and
    // alpha_three, and one of the two coloured particle creators.
    for (int32_t k = 0; k < builtinRegistry.count; ++k) {
        BuiltinFunction f = builtinRegistry.entries[k].function;
        if (std::find(functions.begin(), functions.end(), f) == functions.end()) functions.push_back(f);
    }
    EXPECT_EQ(functions.size(), 51u);
}

TEST_F(ParticleBuiltins, HandlesAnswersAndInvalidHandles) {
    for (int k = 0; k < 5; ++k) EXPECT_EQ(call("particle_type_create", {}), k);
    // Handles 0 to 4 are in use here. Destroying 3 leaves a gap, and the next create must fill it
    // with 3 instead of answering 5, so an old handle can come to name a new type.
    call("particle_type_destroy", {3});
    EXPECT_EQ(call("particle_type_exists", {3}), 0);
    EXPECT_EQ(call("particle_type_create", {}), 3);
    EXPECT_EQ(call("particle_type_exists", {3}), 1);
    // A missing system: no emitter, no particles, nothing made.
    EXPECT_EQ(call("particle_emitter_create", {7}), -1);
    EXPECT_EQ(call("particle_particles_count", {7}), 0);
    EXPECT_EQ(call("particle_system_exists", {7}), 0);
    // Handle 0 also shows that the failed emitter call on system 7 did not use up a system slot.
    const double s = call("particle_system_create", {});
    EXPECT_EQ(s, 0);
    EXPECT_EQ(call("particle_emitter_create", {s}), 0);
    EXPECT_EQ(call("particle_emitter_exists", {s, 0}), 1);
    EXPECT_EQ(call("particle_emitter_exists", {s, 1}), 0);
    // Arguments reach the engine in the tables' order.
    call("particle_particles_create_color", {s, 12.5, -3, 2, 0x123456, 4});
    // An ASSERT, because the next line reads particles[3], which is the last of the four just
    // made.
    ASSERT_EQ(call("particle_particles_count", {s}), 4);
    const Particle& p = findParticleSystem(0)->particles[3];
    // 12.5 and -3 are exact in a float, so exact comparison is right here.
    EXPECT_EQ(p.x, 12.5f);
    EXPECT_EQ(p.y, -3.0f);
    EXPECT_EQ(p.type, 2);
    EXPECT_EQ(p.colour, 0x123456u);
    // The four bounds all differ, so swapped arguments would show. The order is both x bounds and
    // then both y bounds, not two corner points.
    call("particle_emitter_region", {s, 0, 1, 2, 3, 4, 1, 2});
    const ParticleEmitter& e = findParticleSystem(0)->emitters[0];
    EXPECT_EQ(e.xMin, 1);
    EXPECT_EQ(e.xMax, 2);
    EXPECT_EQ(e.yMin, 3);
    EXPECT_EQ(e.yMax, 4);
    EXPECT_EQ(e.shape, 1);
    EXPECT_EQ(e.distribution, 2);
    // A burst makes its particles at once, without an update: the 4 already there plus 6 give 10.
    call("particle_emitter_burst", {s, 0, 1, 6});
    EXPECT_EQ(call("particle_particles_count", {s}), 10);
    call("particle_system_depth", {s, -7.5});
    EXPECT_EQ(findParticleSystem(0)->depth, -7.5f);
    call("particle_particles_clear", {s});
    EXPECT_EQ(call("particle_particles_count", {s}), 0);
}

TEST_F(ParticleBuiltins, AllFourThreeColourNamesSetModeTwo) {
    for (const char* name : {"particle_type_colour3", "particle_type_colour_three", "particle_type_color3",
                             "particle_type_color_three"}) {
        // Each name gets a fresh type, so a colour mode set through the previous name cannot make
        // this one pass.
        const int32_t t = int32_t(call("particle_type_create", {}));
        call(name, {double(t), 0x0000FF, 0x00FF00, 0xFF0000});
        const ParticleType* type = findParticleType(t);
        ASSERT_NE(type, nullptr);
        EXPECT_EQ(type->colourMode, 2) << name;
        EXPECT_EQ(type->colourParams[0], 0x0000FF) << name;
        EXPECT_EQ(type->colourParams[2], 0xFF0000) << name;
    }
}

TEST_F(ParticleBuiltins, EffectKindTwelveMakesSystemsAndTypesButNoParticles) {
    call("particle_effect_create_below", {12, 100, 100, 1, 0xFFFFFF});
    // One call for the lower layer must create both systems. effectSystem(true) is the one below
    // and effectSystem(false) the one above.
    EXPECT_TRUE(particleSystemExists(effectSystem(true)));
    EXPECT_TRUE(particleSystemExists(effectSystem(false)));
    // This equality holds because SetUp emptied the module and the test makes no types of its own.
    EXPECT_EQ(particleTypeSlots(), kEffectTypeCount);
    EXPECT_EQ(particleCount(effectSystem(true)) + particleCount(effectSystem(false)), 0);
    call("particle_effect_create_above", {6, 100, 100, 1, 0xFFFFFF});
    EXPECT_EQ(particleCount(effectSystem(false)), 1);
    // Clearing removes the particles but must keep the system itself, as the last check shows.
    call("particle_effect_clear", {});
    EXPECT_EQ(particleCount(effectSystem(false)), 0);
    EXPECT_TRUE(particleSystemExists(effectSystem(false)));
}

TEST_F(ParticleBuiltins, AShortCallIsAnArgumentError) {
    FunctionId id = -1;
    ASSERT_TRUE(findFunctionIndex("particle_type_size", &id));
    Value a = Value::makeReal(0);
    // One pointer stands where the built-in takes five, so the count has to be checked before the
    // function reads its arguments.
    Value* args[] = {&a};
    Value result = Value::makeReal(0);
    callBuiltinByIndex(nullptr, nullptr, &result, 1, id, args);
    EXPECT_NE(ErrorCapture::lastReport().find("particle_type_size"), std::string::npos) << ErrorCapture::lastReport();
}

// The same edge cases as a game's script sees them, run by playform-vm.
TEST(ParticleBuiltinScript, AScriptSeesIndicesCountsAndMissingHandles) {
    // Emits code that pushes a real and converts it to a variant, the form in which the calls here
    // receive their arguments.
    auto push = [](double v) { return "    push.d " + std::to_string(v) + "\n    conv.d.v\n"; };
    // Turns the call's answer into text and appends it, with a line break, to the string lying
    // beneath it on the stack. Each use therefore leaves the stack as deep as it was.
    auto line = [](const std::string& call) {
        return call + "    call.i core_to_text(1)\n    add.v.v\n    push.s \"\\n\"\n    conv.s.v\n    add.v.v\n";
    };
    // This first string stays at the bottom of the stack and collects the output. Calls whose
    // answer is not wanted are followed by popz.v, so that the string is on top again.
    std::string code = "    push.s \"\"\n    conv.s.v\n";
    for (int k = 0; k < 5; ++k) code += "    call.i particle_type_create(0)\n    popz.v\n";
    code += push(3) + "    call.i particle_type_destroy(1)\n    popz.v\n";
    code += line("    call.i particle_type_create(0)\n");
    code += line(push(7) + "    call.i particle_emitter_create(1)\n");
    code += line(push(7) + "    call.i particle_particles_count(1)\n");
    code += line("    call.i particle_system_create(0)\n");
    // particle_particles_create(0, 5, 6, 1, 9): the last argument is pushed first.
    code += push(9) + push(1) + push(6) + push(5) + push(0) + "    call.i particle_particles_create(5)\n    popz.v\n";
    code += line(push(0) + "    call.i particle_particles_count(1)\n");
    // ret.v returns the collected text as the script's value, and the test then looks for it in
    // the output of playform-vm.
    const std::string game = "general\n    version 15\n    name \"particles\"\nend\ncode main\n" + code +
                             "    ret.v\nend\nscript main main\n";
    const char* tmp = std::getenv("TMPDIR");
    // The process id keeps test runs going on at the same time from overwriting each other's
    // files.
    const std::string base = std::string(tmp ? tmp : "/tmp") + "/playform_particle_script_" + std::to_string(getpid());
    // The temporary stream is destroyed at the end of this statement, so the file is flushed and
    // closed before playform-build opens it.
    std::ofstream(base + ".txt") << game;
    const std::string tools = std::string(PLAYFORM_BINARY_DIR) + "/tools/";
    std::string output;
    ASSERT_EQ(runProcess(tools + "playform-build " + base + ".txt -o " + base + ".data --no-debug 2>&1", output), 0)
        << output;
    ASSERT_EQ(runProcess(tools + "playform-vm " + base + ".data 2>&1", output), 0) << output;
    // In order: the reused type handle 3, -1 for an emitter on missing system 7, that system's
    // count of 0, the first system's handle 0, and the 9 particles made in it.
    EXPECT_NE(output.find("3\n-1\n0\n0\n9\n"), std::string::npos) << output;
    std::remove((base + ".txt").c_str());
    std::remove((base + ".data").c_str());
}
