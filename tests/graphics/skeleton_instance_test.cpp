// An instance's skeleton state: poses from frame numbers against the numpy
// model (read back through draw_skeleton_bone_state_get), the animation-update
// event, the skeleton members of the draw family over their edge cases, and
// instance copies carrying the whole state.
#include <gtest/gtest.h>
#include <json-c/json.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "base/debug_output.h"
#include "data/skeleton_instance.h"
#include "data/skeleton_sprite.h"
#include "data/sprite_table.h"
#include "data/texture_pages.h"
#include "io/container_tables.h"
#include "io/value_containers.h"
#include "platform/skeleton/skeleton.h"
#include "tests/support/built_game_scope.h"
#include "tests/support/run_process.h"
#include "tests/vm/core_call.h"
#include "tools/data_file_builder.h"
#include "tools/game_text.h"
#include "vm/argument_readers.h"
#include "vm/runtime_error.h"
#include "world/instances/instance.h"
#include "world/builtins/instance_variables.h"
#include "world/instances/instance_operations.h"
#include "world/loop/frame_tick.h"
#include "world/rooms/room.h"

namespace {

const std::string kReference = std::string(PLAYFORM_SOURCE_DIR) + "/tests/graphics/skeleton_pose_reference.py";
const std::string kFixtures = std::string(PLAYFORM_SOURCE_DIR) + "/tests/fixtures/skeleton/";

int gUpdates = 0;  // animation-update events run
int32_t gSpriteOnUpdate = -1;  // the sprite the event gives its instance, -1 none
std::string gLog;

void builtinCountUpdate(Value* result, ScriptObject* self, ScriptObject*, int32_t, Value*) {
    ++gUpdates;
    if (gSpriteOnUpdate >= 0 && self && self->isInstance) static_cast<Instance*>(self)->setSprite(gSpriteOnUpdate);
    *result = Value::makeReal(0);
}
void registerWithTestRow() {
    registerAllBuiltins();
    registerBuiltin("test_count_update", builtinCountUpdate, 0, 0);
}

std::string readFixture(const std::string& name) {
    std::string text, output;
    EXPECT_EQ(runProcess("cat '" + kFixtures + name + "'", text), 0);
    return text;
}

json_object* member(json_object* o, const char* key) {
    json_object* v = nullptr;
    json_object_object_get_ex(o, key, &v);
    return v;
}

// One case for the pose reference.
struct PoseCase {
    float x, y, xs, ys, angle;
    int animation;
    double time;
    int mixAnimation = -1;
    double mix = 0, mixTime = 0;
};

class SkeletonStates : public ::testing::Test, protected BuiltGameScope {
protected:
    Instance* hero = nullptr;
    int32_t skeletalSprite = -1, bitmapSprite = -1, poseSprite = -1;

    void SetUp() override {
        begin(registerWithTestRow);
        initBuiltinVariables();
        initGameGlobals();
        gUpdates = 0;
        gSpriteOnUpdate = -1;
        gLog.clear();
        debuggerCaptureOn = true;
        appendDebuggerCapture = [](const char* text) { gLog += text; };
        const std::string text =
            "general\n    version 15\n    name \"bones\"\n    mode 0\n    room_order 0\nend\n"
            "code on_update\n    call.i test_count_update(0)\n    popz.v\n    exit.i\nend\n"
            "object hero\n    sprite -1\n    event 7 58 on_update\nend\n"
            "room r0\n    speed 30\n    instance 40 50 0 100001 - 1 1 0xFFFFFFFF 0\nend\n";
        GameDescription game;
        std::string error;
        ASSERT_TRUE(parseGameText(text, game, error)) << error;
        GameFiles files = buildGameFiles(game);
        ASSERT_TRUE(files.ok()) << files.error;
        ASSERT_TRUE(loadBytes(files.dataFile, "bones.form")) << loadError;
        beginRunning();
        ASSERT_NE(currentRoom, nullptr);
        resetSprites();
        skeletalSprite = addSkeletalSprite(readFixture("hero.json"), readFixture("hero.atlas"));
        bitmapSprite = addEmptySprite();
        getSprite(bitmapSprite)->frameCount = 1;
        hero = findInstanceById(100001);
        ASSERT_NE(hero, nullptr);
        platform::setSkeletonYDown(true);  // as drawing poses
    }
    void TearDown() override {
        platform::setSkeletonYDown(false);
        debuggerCaptureOn = false;
        appendDebuggerCapture = nullptr;
        endRunningGame();
        resetSprites();
        end();
    }

    // A skeletal sprite made from skeleton and atlas texts (no page textures); its index.
    static int32_t addSkeletalSprite(const std::string& skeleton, const std::string& atlas) {
        auto holder = std::make_unique<SkeletonData>();
        std::string error;
        holder->atlas = platform::createAtlasFromText(atlas, "", error);
        EXPECT_TRUE(holder->atlas) << error;
        if (!holder->atlas) return -1;
        holder->reader = std::make_unique<platform::SkeletonJsonReader>(*holder->atlas);
        holder->data = holder->reader->readText(skeleton);
        EXPECT_TRUE(holder->data) << holder->reader->error();
        const int32_t index = addEmptySprite();
        Sprite* sprite = getSprite(index);
        sprite->kind = SpriteKind::Skeleton;
        sprite->frameCount = 0x7FFFFFFF;
        sprite->skeleton = holder.release();
        return index;
    }

    Value callAs(ScriptObject* self, const std::string& name, std::initializer_list<Arg> arguments) {
        ArgumentRow row;
        for (const Arg& a : arguments) row.add(a.v);
        Value result = Value::makeReal(0);
        const int32_t index = builtinIndexOf(name);
        EXPECT_GE(index, 0) << name;
        if (index < 0) return result;
        std::vector<Value*> pointers;
        for (Value& v : row.values) pointers.push_back(&v);
        callBuiltinByIndex(self, nullptr, &result, int32_t(pointers.size()), index, pointers.data());
        return result;
    }
    double realAs(ScriptObject* self, const std::string& name, std::initializer_list<Arg> arguments) {
        Value r = callAs(self, name, arguments);
        EXPECT_TRUE(r.is(ValueKind::Real)) << name << " gave " << describe(r);
        const double d = r.is(ValueKind::Real) ? r.real : std::nan("");
        r.release();
        return d;
    }
    std::string textAs(ScriptObject* self, const std::string& name, std::initializer_list<Arg> arguments) {
        Value r = callAs(self, name, arguments);
        EXPECT_TRUE(r.is(ValueKind::String)) << name << " gave " << describe(r);
        std::string text = r.is(ValueKind::String) && r.stringText() ? r.stringText() : "";
        r.release();
        return text;
    }

    // A map value by key as a real, NaN when absent; hasKey says whether it is there.
    static double mapReal(int32_t map, const char* key, bool* hasKey = nullptr) {
        Value k = Value::makeReal(0);
        k.initString(key);
        const ValueMapEntry* entry = getMap(map)->find(k);
        k.release();
        if (hasKey) *hasKey = entry != nullptr;
        if (!entry) return std::nan("");
        Value copy = entry->value;
        return copy.toReal();
    }
    static std::string mapText(int32_t map, const char* key) {
        Value k = Value::makeReal(0);
        k.initString(key);
        const ValueMapEntry* entry = getMap(map)->find(k);
        k.release();
        return entry && entry->value.is(ValueKind::String) ? entry->value.stringText() : "";
    }
    static void mapSet(int32_t map, const char* key, double value) {
        Value k = Value::makeReal(0);
        k.initString(key);
        getMap(map)->replace(k, Value::makeReal(value));
        k.release();
    }

    // The bone's world state read through the draw family, as {x, y, rotation, scale x, scale y}.
    std::vector<double> worldOf(Instance* instance, const char* bone) {
        const int32_t map = createValueMap();
        EXPECT_EQ(realAs(instance, "draw_skeleton_bone_state_get", {bone, Value::makeReal(map)}), 1.0);
        std::vector<double> out = {mapReal(map, "world_x"), mapReal(map, "world_y"), mapReal(map, "world_rotation"),
                                   mapReal(map, "world_scale_x"), mapReal(map, "world_scale_y")};
        destroyValueMap(map);
        return out;
    }

    // The model's bones for each case; the reference's skeleton text and atlas too.
    static json_object* reference(const std::vector<PoseCase>& cases, std::string& skeleton, std::string& atlas) {
        std::string input = "[";
        for (size_t i = 0; i < cases.size(); ++i) {
            const PoseCase& c = cases[i];
            char line[512];
            std::snprintf(line, sizeof line,
                          "%s{\"x\": %.9g, \"y\": %.9g, \"sx\": %.9g, \"sy\": %.9g, \"flip_x\": %s, \"flip_y\": %s, "
                          "\"angle\": %.9g, \"animation\": %d, \"time\": %.17g",
                          i ? ", " : "", c.x, c.y, std::fabs(c.xs), std::fabs(c.ys), c.xs < 0 ? "true" : "false",
                          c.ys < 0 ? "true" : "false", c.angle, c.animation, c.time);
            input += line;
            if (c.mixAnimation >= 0) {
                std::snprintf(line, sizeof line, ", \"mix_animation\": %d, \"mix\": %.17g, \"mix_time\": %.17g",
                              c.mixAnimation, c.mix, c.mixTime);
                input += line;
            }
            input += "}";
        }
        input += "]";
        std::string output;
        EXPECT_EQ(runProcessWithInput("/usr/bin/python3 " + kReference, input, "", output), 0)
            << "python3 with numpy is needed: " << output;
        json_object* all = json_tokener_parse(output.c_str());
        EXPECT_NE(all, nullptr) << output;
        if (!all) return nullptr;
        skeleton = json_object_get_string(member(all, "skeleton"));
        atlas = json_object_get_string(member(all, "atlas"));
        return all;
    }

    static void expectBones(Instance* instance, json_object* bones, const char* what, SkeletonStates* self) {
        const char* names[] = {"root", "body", "arm", "head"};
        ASSERT_EQ(json_object_array_length(bones), 4u);
        for (size_t b = 0; b < 4; ++b) {
            const std::vector<double> got = self->worldOf(instance, names[b]);
            json_object* want = json_object_array_get_idx(bones, b);
            for (size_t k = 0; k < 5; ++k) {
                double expected = json_object_get_double(json_object_array_get_idx(want, k));
                double difference = got[k] - expected;
                if (k == 2) difference -= 360.0 * std::floor((difference + 180.0) / 360.0);
                EXPECT_LE(std::fabs(difference), 1e-3 * std::max(1.0, std::fabs(expected)))
                    << what << ", bone " << names[b] << ", value " << k << ": " << got[k] << " for " << expected;
            }
        }
    }
};

// Frame numbers count at the room's speed; going back in frames wraps forward
// (seen through a mix, whose fade counts every second advanced); a negative
// scale flips with positive root scales; poseAtTime picks the nearest frame.
TEST_F(SkeletonStates, PosesFollowFrameNumbersAsTheModelDoes) {
    // walk lasts 1 s, run 0.4 s: 30 and 60 frames of walk, 12 of run at room speed 30.
    const std::vector<PoseCase> cases = {
        {10, 20, 1, 1, 0, 0, 10.0 / 30},                 // 0: frame 10 at speed 30
        {10, 20, 1, 1, 0, 0, 10.0 / 60},                 // 1: frame 10 at speed 60
        {10, 20, 1, 1, 0, 0, 32.0 / 30},                 // 2: frames 10 -> 2 at speed 30 (wraps forward: 22 more)
        {-5, 7, -1.5f, 2, 25, 0, 3.0 / 30},              // 3: flipped x, turned, frame 3
        {-5, 7, 0.5f, -1, -30, 0, 3.0 / 30},             // 4: flipped y, frame 3
        {0, 0, 1, 1, 0, 0, 0.0, 1, 2.0, 10.0 / 12 * 0.4},  // 5: run mixed in over 2 s, frame 10 of run
        {0, 0, 1, 1, 0, 0, 0.0, 1, 2.0, 17.0 / 12 * 0.4},  // 6: then frame 5: 7 frames more, not 5 back
        {0, 0, 1, 1, 0, 0, 8.0 / 30},                    // 7: poseAtTime 0.27 s
        {0, 0, 1, 1, 0, 0, 30.0 / 30},                   // 8: poseAtTime 1.0 s (frame 30 = frame 0)
    };
    std::string skeleton, atlas;
    json_object* all = reference(cases, skeleton, atlas);
    ASSERT_NE(all, nullptr);
    json_object* bones = member(all, "bones");
    poseSprite = addSkeletalSprite(skeleton, atlas);
    hero->setSprite(poseSprite);
    SkeletonInstance* state = hero->skeletonState();
    ASSERT_NE(state, nullptr);
    auto fresh = [&] {
        hero->setSprite(poseSprite);  // a new state
        state = hero->skeletonState();
        ASSERT_NE(state, nullptr);
    };

    currentRoom->speed = 30;
    state->updateSkeletonPose(10, 10, 20, 1, 1, 0, nullptr);
    expectBones(hero, json_object_array_get_idx(bones, 0), "frame 10 at 30", this);
    state->updateSkeletonPose(2, 10, 20, 1, 1, 0, nullptr);
    expectBones(hero, json_object_array_get_idx(bones, 2), "frame 10 then 2 at 30", this);

    fresh();
    currentRoom->speed = 60;
    state->updateSkeletonPose(10, 10, 20, 1, 1, 0, nullptr);
    expectBones(hero, json_object_array_get_idx(bones, 1), "frame 10 at 60", this);

    currentRoom->speed = 30;
    fresh();
    state->updateSkeletonPose(3, -5, 7, -1.5f, 2, 25, nullptr);
    expectBones(hero, json_object_array_get_idx(bones, 3), "flipped x", this);
    EXPECT_TRUE(state->skeleton->flipX);
    EXPECT_FALSE(state->skeleton->flipY);
    const int32_t map = createValueMap();
    ASSERT_EQ(realAs(hero, "draw_skeleton_bone_state_get", {"root", Value::makeReal(map)}), 1.0);
    EXPECT_EQ(mapReal(map, "scale_x"), 1.5);
    EXPECT_EQ(mapReal(map, "scale_y"), 2.0);
    EXPECT_EQ(mapReal(map, "rotation"), 25.0);
    // Turning round at the same frame and place mirrors the pose again.
    state->updateSkeletonPose(3, -5, 7, 1.5f, 2, 25, nullptr);
    EXPECT_FALSE(state->skeleton->flipX);
    fresh();
    state->updateSkeletonPose(3, -5, 7, 0.5f, -1, -30, nullptr);
    expectBones(hero, json_object_array_get_idx(bones, 4), "flipped y", this);
    EXPECT_TRUE(state->skeleton->flipY);

    fresh();
    ASSERT_EQ(realAs(hero, "draw_skeleton_animation_mix", {"walk", "run", Value::makeReal(2)}), 1.0);
    ASSERT_EQ(realAs(hero, "draw_skeleton_animation_set", {"run"}), 1.0);
    state->updateSkeletonPose(10, 0, 0, 1, 1, 0, nullptr);
    expectBones(hero, json_object_array_get_idx(bones, 5), "run frame 10 mixing", this);
    state->updateSkeletonPose(5, 0, 0, 1, 1, 0, nullptr);
    expectBones(hero, json_object_array_get_idx(bones, 6), "run frame 10 then 5 mixing", this);

    fresh();
    state->poseAtTime(0.27f, 0, 0, 1, 1, 0);  // 0.27 s of 30 frames a second: frame 8
    EXPECT_EQ(state->lastFrame, 8);
    expectBones(hero, json_object_array_get_idx(bones, 7), "at 0.27 s", this);
    fresh();
    state->poseAtTime(1.0f, 0, 0, 1, 1, 0);
    EXPECT_EQ(state->lastFrame, 30);
    expectBones(hero, json_object_array_get_idx(bones, 8), "at 1 s", this);
    destroyValueMap(map);
    json_object_put(all);
}

// An unchanged pose is not made again (a bone a script moved stays moved),
// but with an instance its animation-update event runs every time, before the
// world transform.
TEST_F(SkeletonStates, AnUnchangedPoseIsMadeOnceWhileTheUpdateEventRunsEveryTime) {
    hero->setSprite(skeletalSprite);
    SkeletonInstance* state = hero->skeletonState();
    ASSERT_NE(state, nullptr);
    state->updateSkeletonPose(7, 40, 50, 1, 1, 0, hero);
    EXPECT_EQ(gUpdates, 1);
    const int32_t map = createValueMap();
    mapSet(map, "rotation", 77);
    ASSERT_EQ(realAs(hero, "draw_skeleton_bone_state_set", {"head", Value::makeReal(map)}), 1.0);
    const double parentTurn = worldOf(hero, "torso")[2];
    const double before = worldOf(hero, "head")[2];

    // Without an instance nothing happens: the world transform is the old one.
    state->updateSkeletonPose(7, 40, 50, 1, 1, 0, nullptr);
    EXPECT_EQ(worldOf(hero, "head")[2], before);
    EXPECT_EQ(gUpdates, 1);
    // With one: the event runs, the animation is not applied again, the world follows the bone.
    state->updateSkeletonPose(7, 40, 50, 1, 1, 0, hero);
    EXPECT_EQ(gUpdates, 2);
    ASSERT_EQ(realAs(hero, "draw_skeleton_bone_state_get", {"head", Value::makeReal(map)}), 1.0);
    EXPECT_EQ(mapReal(map, "rotation"), 77.0);
    double turn = worldOf(hero, "head")[2] - (parentTurn - 77.0);  // y down: turns run clockwise
    turn -= 360.0 * std::floor((turn + 180.0) / 360.0);
    EXPECT_NEAR(turn, 0.0, 1e-3);
    // A changed frame applies the animation again.
    state->updateSkeletonPose(8, 40, 50, 1, 1, 0, hero);
    EXPECT_EQ(gUpdates, 3);
    ASSERT_EQ(realAs(hero, "draw_skeleton_bone_state_get", {"head", Value::makeReal(map)}), 1.0);
    EXPECT_NE(mapReal(map, "rotation"), 77.0);
    destroyValueMap(map);
}

// Code in the animation-update event that changes the instance's sprite frees
// the state being posed: it goes once its pose ends, and the instance carries on
// with its new state.
TEST_F(SkeletonStates, ASpriteChangedByTheUpdateEventFreesTheOldStateAfterItsPose) {
    hero->setSprite(skeletalSprite);
    SkeletonInstance* state = hero->skeletonState();
    ASSERT_NE(state, nullptr);
    gSpriteOnUpdate = skeletalSprite;
    state->updateSkeletonPose(3, 40, 50, 1, 1, 0, hero);
    EXPECT_EQ(gUpdates, 1);
    SkeletonInstance* next = hero->skeletonState();
    ASSERT_NE(next, nullptr);
    gSpriteOnUpdate = bitmapSprite;
    next->updateSkeletonPose(4, 40, 50, 1, 1, 0, hero);
    EXPECT_EQ(gUpdates, 2);
    EXPECT_EQ(hero->skeletonState(), nullptr);
}

// The skeleton members over their edge cases, each row a call on the hero (or
// on the bitmap-sprite instance) and what it answers and leaves behind.
TEST_F(SkeletonStates, MembersAnswerTheirEdgeCases) {
    Instance* plain = createInstanceAt(0, 5, 5);
    ASSERT_NE(plain, nullptr);
    plain->setSprite(bitmapSprite);
    hero->setSprite(skeletalSprite);
    SkeletonInstance* state = hero->skeletonState();
    ASSERT_NE(state, nullptr);

    // No state: the text members answer "", the setters their failure or 0.
    EXPECT_EQ(textAs(plain, "draw_skeleton_animation_get", {}), "");
    EXPECT_EQ(textAs(plain, "draw_skeleton_skin_get", {R(0), R(0)}), "");
    EXPECT_EQ(realAs(plain, "draw_skeleton_animation_set", {"wave"}), 0.0);
    EXPECT_EQ(realAs(plain, "draw_skeleton_animation_mix", {"idle", "wave", R(1)}), -1.0);
    EXPECT_EQ(realAs(plain, "draw_skeleton_attachment_create", {"x", R(skeletalSprite), R(0), R(0), R(0), R(1),
                                                                 R(1), R(0)}),
              -1.0);
    EXPECT_EQ(realAs(plain, "draw_skeleton_animation_get_duration", {"idle"}), 0.0);

    // Tracks: get_full reads its one argument; the same function without one reads track 0.
    EXPECT_EQ(textAs(hero, "draw_skeleton_animation_get", {}), "idle");
    EXPECT_EQ(realAs(hero, "draw_skeleton_animation_set_full", {"wave", R(2)}), 1.0);
    EXPECT_EQ(textAs(hero, "draw_skeleton_animation_get_full", {R(2)}), "wave");
    EXPECT_EQ(textAs(hero, "draw_skeleton_animation_get_full", {}), "idle");
    EXPECT_EQ(textAs(hero, "draw_skeleton_animation_get_full", {R(1)}), "");
    EXPECT_EQ(realAs(hero, "draw_skeleton_animation_clear", {R(2)}), 0.0);
    EXPECT_EQ(textAs(hero, "draw_skeleton_animation_get_full", {R(2)}), "");
    EXPECT_EQ(realAs(hero, "draw_skeleton_animation_clear", {R(99)}), 0.0);

    // An unknown animation changes nothing but still restarts the image index.
    hero->imageIndex = 3;
    EXPECT_EQ(realAs(hero, "draw_skeleton_animation_set", {"nonesuch"}), 1.0);
    EXPECT_EQ(hero->imageIndex, 0.0f);
    EXPECT_EQ(textAs(hero, "draw_skeleton_animation_get", {}), "idle");
    // An object argument is no name: the first animation.
    EXPECT_EQ(realAs(hero, "draw_skeleton_animation_set", {"wave"}), 1.0);
    EXPECT_EQ(realAs(hero, "draw_skeleton_animation_set", {Value::makeObject(hero)}), 1.0);
    EXPECT_EQ(textAs(hero, "draw_skeleton_animation_get", {}), "idle");

    // Durations; a missing animation is 0 with one log line naming it.
    EXPECT_EQ(realAs(hero, "draw_skeleton_animation_get_duration", {"wave"}), 0.5);
    gLog.clear();
    EXPECT_EQ(realAs(hero, "draw_skeleton_animation_get_duration", {"nonesuch"}), 0.0);
    EXPECT_EQ(gLog, "Skeleton animation nonesuch not found\n");

    // Skins: the second argument of either member is not read.
    EXPECT_EQ(textAs(hero, "draw_skeleton_skin_get", {R(0), R(0)}), "default");
    EXPECT_EQ(realAs(hero, "draw_skeleton_skin_set", {"winter", Value::makeObject(hero)}), 1.0);
    EXPECT_EQ(textAs(hero, "draw_skeleton_skin_get", {R(0), R(0)}), "winter");
    EXPECT_EQ(realAs(hero, "draw_skeleton_skin_set", {"nonesuch", R(0)}), 1.0);
    EXPECT_EQ(textAs(hero, "draw_skeleton_skin_get", {R(0), R(0)}), "winter");

    // Attachments: by name from the skins in order; a sprite index names the
    // sprite; one naming no sprite empties the slot; a missing slot is ignored.
    EXPECT_EQ(textAs(hero, "draw_skeleton_attachment_get", {"head", R(0)}), "head");
    EXPECT_EQ(realAs(hero, "draw_skeleton_attachment_set", {"head", R(999)}), 1.0);
    EXPECT_EQ(textAs(hero, "draw_skeleton_attachment_get", {"head", R(0)}), "");
    EXPECT_EQ(realAs(hero, "draw_skeleton_attachment_set", {"head", "head"}), 1.0);
    EXPECT_EQ(textAs(hero, "draw_skeleton_attachment_get", {"head", R(0)}), "head");
    EXPECT_EQ(state->skeleton->findSlot("head")->attachment->type, platform::SkeletonAttachmentType::Region);
    EXPECT_EQ(realAs(hero, "draw_skeleton_attachment_set", {"nonesuch", "head"}), 1.0);
    EXPECT_EQ(realAs(hero, "draw_skeleton_attachment_set", {"head", "nonesuch"}), 1.0);
    EXPECT_EQ(textAs(hero, "draw_skeleton_attachment_get", {"head", R(0)}), "head");
    // A custom attachment is found by its name once no skin has it.
    state->createCustomAttachment("patch", "page", 0, 8, 8, 0, 0, 0.5f, 0.5f, 1, 2, 1, 1, 0);
    ASSERT_EQ(state->customAttachmentCount, 1);
    EXPECT_EQ(realAs(hero, "draw_skeleton_attachment_set", {"hand", "patch"}), 1.0);
    EXPECT_EQ(textAs(hero, "draw_skeleton_attachment_get", {"hand", R(0)}), "patch");
    // A sprite's frame at -1, or a sprite that does not exist, makes nothing.
    EXPECT_EQ(realAs(hero, "draw_skeleton_attachment_create",
                     {"x", R(bitmapSprite), R(-1), R(0), R(0), R(1), R(1), R(0)}),
              -1.0);
    EXPECT_EQ(realAs(hero, "draw_skeleton_attachment_create", {"x", R(77), R(0), R(0), R(0), R(1), R(1), R(0)}),
              -1.0);
    // A sprite without texture pages is reported, answering 1 with nothing made.
    gLog.clear();
    EXPECT_EQ(realAs(hero, "draw_skeleton_attachment_create",
                     {"x", R(bitmapSprite), R(0), R(0), R(0), R(1), R(1), R(0)}),
              1.0);
    EXPECT_NE(gLog.find("no texture pages"), std::string::npos) << gLog;
    EXPECT_EQ(state->customAttachmentCount, 1);

    // Bone data of the root has no parent entry; a child's names its parent.
    const int32_t map = createValueMap();
    bool has = true;
    EXPECT_EQ(realAs(hero, "draw_skeleton_bone_data_get", {"root", R(map)}), 1.0);
    mapReal(map, "parent", &has);
    EXPECT_FALSE(has);
    EXPECT_EQ(realAs(hero, "draw_skeleton_bone_data_get", {"arm", R(map)}), 1.0);
    EXPECT_EQ(mapText(map, "parent"), "torso");
    EXPECT_EQ(mapReal(map, "x"), 6.0);
    EXPECT_EQ(mapReal(map, "rotation"), -80.0);
    EXPECT_NEAR(mapReal(map, "scale_x"), 1.2, 1e-6);
    EXPECT_EQ(mapReal(map, "length"), 0.0);
    // Writing takes the keys present only.
    const int32_t write = createValueMap();
    mapSet(write, "length", 30);
    EXPECT_EQ(realAs(hero, "draw_skeleton_bone_data_set", {"arm", R(write)}), 1.0);
    EXPECT_EQ(realAs(hero, "draw_skeleton_bone_data_get", {"arm", R(map)}), 1.0);
    EXPECT_EQ(mapReal(map, "length"), 30.0);
    EXPECT_EQ(mapReal(map, "x"), 6.0);
    // A missing bone or map answers 0.
    EXPECT_EQ(realAs(hero, "draw_skeleton_bone_data_get", {"nonesuch", R(map)}), 0.0);
    EXPECT_EQ(realAs(hero, "draw_skeleton_bone_state_get", {"arm", R(-1)}), 0.0);
    EXPECT_EQ(realAs(hero, "draw_skeleton_bone_state_set", {"arm", R(map + 100)}), 0.0);
    EXPECT_EQ(realAs(plain, "draw_skeleton_bone_state_get", {"arm", R(map)}), 0.0);

    // The draw-bounds flag.
    EXPECT_EQ(realAs(hero, "draw_skeleton_collision_draw_set", {R(1)}), 1.0);
    EXPECT_EQ(state->drawBounds, 1);
    EXPECT_EQ(realAs(plain, "draw_skeleton_collision_draw_set", {R(1)}), -1.0);
    destroyValueMap(map);
    destroyValueMap(write);
}

// The list members: names appended in order; a sprite that is not skeletal and
// a list that does not exist raise their errors and append nothing.
TEST_F(SkeletonStates, ListMembersFillListsOrRaiseTheirErrors) {
    const int32_t list = createValueList();
    EXPECT_EQ(realAs(hero, "draw_skeleton_animation_list", {R(skeletalSprite), R(list)}), -1.0);
    EXPECT_EQ(realAs(hero, "draw_skeleton_skin_list", {R(skeletalSprite), R(list)}), -1.0);
    ValueList* names = getList(list);
    ASSERT_EQ(names->size(), 4);
    const char* expected[] = {"idle", "wave", "default", "winter"};
    for (int i = 0; i < 4; ++i) EXPECT_STREQ(names->itemAt(i)->stringText(), expected[i]);

    EXPECT_EQ(realAs(hero, "draw_skeleton_slot_list", {R(skeletalSprite), R(list)}), -1.0);
    ASSERT_EQ(names->size(), 4 + 6);
    const int32_t hand = int32_t(names->itemAt(9)->real);
    EXPECT_EQ(mapText(hand, "name"), "hand");
    EXPECT_EQ(mapText(hand, "bone"), "arm");
    EXPECT_EQ(mapText(hand, "attachment"), kSlotWithoutAttachment);

    const struct {
        const char* member;
        double sprite, list;
        const char* error;
    } refusals[] = {
        {"draw_skeleton_slot_list", double(skeletalSprite), -1, "data structure with index -1 does not exist"},
        {"draw_skeleton_animation_list", double(skeletalSprite), 4096, "index 4096 does not exist"},
        {"draw_skeleton_skin_list", double(bitmapSprite), double(list), "not a skeletal sprite, so it has no skins"},
        {"draw_skeleton_animation_list", 99, double(list), "has no animations"},
        {"draw_skeleton_slot_list", -1, double(list), "has no slots"},
    };
    for (const auto& r : refusals) {
        SCOPED_TRACE(r.member);
        resetRuntimeErrorState();
        EXPECT_EQ(realAs(hero, r.member, {R(r.sprite), R(r.list)}), -1.0);
        EXPECT_NE(ErrorCapture::lastReport().find(r.error), std::string::npos) << ErrorCapture::lastReport();
        EXPECT_NE(ErrorCapture::lastReport().find(r.member), std::string::npos) << ErrorCapture::lastReport();
        EXPECT_EQ(names->size(), 10);
    }
    EXPECT_TRUE(ErrorCapture::exitCodes().empty());
}

// A frame of a sprite with texture pages becomes a custom region attachment:
// its page is the frame's whole texture, its corners cut the frame's page
// rectangle (frame 3 of two frames is frame 1), it keeps the placement given,
// and a slot then takes it by name.
TEST_F(SkeletonStates, AnAttachmentMadeFromASpriteFrameCutsItsPageRectangle) {
    const SkeletonInstanceHooks saved = skeletonInstanceHooks;
    skeletonInstanceHooks.textureSize = [](int32_t id, int32_t* width, int32_t* height, float* tw, float* th) {
        if (id != 3) return false;
        *width = 64;
        *height = 32;
        *tw = 1.0f / 64;
        *th = 1.0f / 32;
        return true;
    };
    static TexturePageEntry entries[2]{};
    const uint16_t fields[2][10] = {{0, 0, 8, 8, 0, 0, 8, 8, 8, 8}, {16, 8, 8, 12, 0, 0, 8, 12, 8, 12}};
    for (int e = 0; e < 2; ++e) {
        for (int f = 0; f < 10; ++f) entries[e].setField(f, fields[e][f]);
        entries[e].setTexture(3);
    }
    const int32_t framed = addEmptySprite();
    Sprite* sprite = getSprite(framed);
    sprite->width = 8;
    sprite->height = 12;
    sprite->frameCount = 2;
    sprite->pageEntries = new TexturePageEntry*[2]{&entries[0], &entries[1]};
    hero->setSprite(skeletalSprite);
    SkeletonInstance* state = hero->skeletonState();
    ASSERT_NE(state, nullptr);

    EXPECT_EQ(realAs(hero, "draw_skeleton_attachment_create",
                     {"badge", R(framed), R(3), R(2), R(4), R(1.5), R(0.5), R(30)}),
              1.0);
    ASSERT_EQ(state->customAttachmentCount, 1);
    const platform::SkeletonRegionAttachment& badge = *state->customAttachments[0];
    EXPECT_EQ(badge.name, "badge");
    EXPECT_EQ(badge.width, 8.0f);
    EXPECT_EQ(badge.height, 12.0f);
    EXPECT_EQ(badge.x, 2.0f);
    EXPECT_EQ(badge.y, 4.0f);
    EXPECT_EQ(badge.scaleX, 1.5f);
    EXPECT_EQ(badge.scaleY, 0.5f);
    EXPECT_EQ(badge.rotation, 30.0f);
    ASSERT_NE(badge.page, nullptr);
    EXPECT_EQ(badge.page->name, std::string(sprite->name));
    EXPECT_EQ(badge.page->rendererHandle, 3);
    EXPECT_EQ(badge.page->width, 64);
    EXPECT_EQ(badge.page->height, 32);
    // The corners' texture coordinates span (16, 8)-(24, 20) of the 64 x 32 texture.
    float u[2] = {1, 0}, v[2] = {1, 0};
    for (int k = 0; k < 4; ++k) {
        u[0] = std::min(u[0], badge.uvs[2 * k]);
        u[1] = std::max(u[1], badge.uvs[2 * k]);
        v[0] = std::min(v[0], badge.uvs[2 * k + 1]);
        v[1] = std::max(v[1], badge.uvs[2 * k + 1]);
    }
    EXPECT_FLOAT_EQ(u[0], 0.25f);
    EXPECT_FLOAT_EQ(u[1], 0.375f);
    EXPECT_FLOAT_EQ(v[0], 0.25f);
    EXPECT_FLOAT_EQ(v[1], 0.625f);
    EXPECT_EQ(realAs(hero, "draw_skeleton_attachment_set", {"hand", "badge"}), 1.0);
    EXPECT_EQ(textAs(hero, "draw_skeleton_attachment_get", {"hand", R(0)}), "badge");
    skeletonInstanceHooks = saved;
}

// Copying an instance copies its skeleton state: the animation on track 0,
// mixes, skin, slot attachments as they stand (another skin's attachment of
// the same name, an emptied slot, a custom attachment), the draw-bounds flag
// and the pose, also for a skeleton at x = 0 (whose negated x is no change).
TEST_F(SkeletonStates, InstanceCopiesCarryTheWholeState) {
    // The second pose is frame 0 at the origin with unit scales, the values a
    // new state starts from: only a copy posed whatever its values leaves its
    // set-up pose for it. (The original comes to frame 0 from frame 5.)
    const SkeletonPose poses[] = {{9, 40, 20, 1.25f, 0.8f, 15}, {0, 0, 0, 1, 1, 0}};
    for (const SkeletonPose& pose : poses) {
        SCOPED_TRACE("x " + std::to_string(pose.x));
        hero->setSprite(skeletalSprite);
        SkeletonInstance* state = hero->skeletonState();
        ASSERT_NE(state, nullptr);
        state->setAnimationTrack0("wave");
        state->setMix("wave", "idle", 0.75f);
        state->setSkin("winter");
        state->createCustomAttachment("patch", "page", 0, 8, 8, 0, 0, 0.5f, 0.5f, 1, 2, 1.5f, 1, 10);
        state->setAttachment("torso", "patch");
        state->setAttachment("cape", nullptr);
        state->drawBounds = 1;
        state->updateSkeletonPose(5, 40, 20, 1, 1, 0, hero);
        state->updateSkeletonPose(pose, hero);

        Instance copy(0, 0, 100077, 0, false);
        copy.copyFrom(*hero, false);
        SkeletonInstance* theirs = copy.skeleton;
        ASSERT_NE(theirs, nullptr);
        ASSERT_NE(theirs, state);
        EXPECT_STREQ(theirs->trackAnimationName(0), "wave");
        EXPECT_EQ(theirs->currentAnimation, state->currentAnimation);
        EXPECT_STREQ(theirs->skinName(), "winter");
        EXPECT_STREQ(theirs->slotAttachmentName("head"), "head");
        EXPECT_EQ(theirs->skeleton->findSlot("head")->attachment->type, platform::SkeletonAttachmentType::Mesh);
        EXPECT_STREQ(theirs->slotAttachmentName("cape"), "");
        EXPECT_STREQ(theirs->slotAttachmentName("torso"), "patch");
        EXPECT_EQ(theirs->skeleton->findSlot("torso")->attachment, theirs->customAttachments[0].get());
        ASSERT_EQ(theirs->customAttachmentCount, 1);
        EXPECT_NE(theirs->customAttachments[0].get(), state->customAttachments[0].get());
        EXPECT_EQ(theirs->customAttachments[0]->scaleX, 1.5f);
        EXPECT_EQ(theirs->customAttachments[0]->rotation, 10.0f);
        for (int k = 0; k < 8; ++k) EXPECT_EQ(theirs->customAttachments[0]->uvs[k], state->customAttachments[0]->uvs[k]);
        ASSERT_EQ(theirs->animationStateData->mixes.size(), 1u);
        EXPECT_EQ(theirs->animationStateData->mix(state->currentAnimation, state->skeletonData->findAnimation("idle")),
                  0.75f);
        EXPECT_EQ(theirs->drawBounds, 1);
        EXPECT_EQ(theirs->lastFrame, pose.frame);
        EXPECT_EQ(theirs->skeleton->x, pose.x);
        // The same pose: every bone's world state as the original's.
        for (const char* bone : {"root", "torso", "head", "arm"}) {
            const std::vector<double> want = worldOf(hero, bone), got = worldOf(&copy, bone);
            for (size_t k = 0; k < 5; ++k) EXPECT_NEAR(got[k], want[k], 1e-4) << bone << " value " << k;
        }
    }
}

}  // namespace
