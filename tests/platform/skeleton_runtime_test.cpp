// The skeleton runtime against a numpy model of docs/skeleton-format.md, its
// bounds against shapely, its animation state, and its readers' refusals.
#include <gtest/gtest.h>
#include <json-c/json.h>

#include <array>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "platform/skeleton/animation_state.h"
#include "platform/skeleton/skeleton.h"
#include "platform/skeleton/skeleton_atlas.h"
#include "platform/skeleton/skeleton_json.h"
#include "tests/support/run_process.h"

using namespace platform;

namespace {

// The path starts from a directory fixed when the test is built, so the script is found whatever
// directory the test is run from.
const std::string kModel = std::string(PLAYFORM_SOURCE_DIR) + "/tests/data/skeleton_model.py";

// Returns a borrowed pointer: json-c adds no reference here, so the result lives only as long as
// the tree it came from and must not be released on its own. An absent key and a JSON null both
// give nullptr, which the pose test uses to tell "no mix" and "no attachment" from real values.
json_object* get(json_object* o, const char* key) {
    json_object* v = nullptr;
    json_object_object_get_ex(o, key, &v);
    return v;
}
// An absent key reads as 0, since json-c turns a null object into 0.0; flag() likewise gives
// false. Use get() where absence has to be told apart from a zero.
double num(json_object* o, const char* key) { return json_object_get_double(get(o, key)); }
bool flag(json_object* o, const char* key) { return json_object_get_boolean(get(o, key)); }
double at(json_object* array, size_t i) { return json_object_get_double(json_object_array_get_idx(array, i)); }

// Relative to the value's size, at least 1e-4 absolute.
void expectNear(double got, double want, const std::string& what) {
    // For a wanted 250 the allowance is 0.025, for a wanted 0.5 it is 0.0001. A NaN on either side
    // makes the comparison false, so it fails instead of slipping through.
    EXPECT_LE(std::fabs(got - want), 1e-4 * std::max(1.0, std::fabs(want))) << what << ": " << got << " for " << want;
}

// Keeps the atlas alive beside the data that was read against it. Members are destroyed in reverse
// order, so data goes before atlas; keep them declared in this order.
struct Loaded {
    std::unique_ptr<SkeletonAtlas> atlas;
    std::unique_ptr<SkeletonData> data;
    std::string error;
};

// Reads the atlas first and the skeleton against it. On failure data is null and error holds the
// text of whichever reader refused.
Loaded load(const std::string& skeleton, const std::string& atlasText) {
    Loaded l;
    l.atlas = createAtlasFromText(atlasText, "", l.error);
    // A refused atlas ends the load before the skeleton text is looked at, so atlas cases can pass
    // any skeleton.
    if (!l.atlas) return l;
    SkeletonJsonReader reader(*l.atlas);
    l.data = reader.readText(skeleton);
    // The reader is local to this call, so its message has to be copied out before returning.
    if (!l.data) l.error = reader.error();
    return l;
}

// The four numbers of a region are x, y, width and height in page pixels: "arm" covers x 16 to 24
// and y 0 to 4 of the 64 by 64 page.
const char* kAtlas = "page page.png 64 64\nregion body 0 0 16 16\nregion arm 16 0 8 4\n";

// Two bones, one slot, two animations: "rise" turns the arm 0 -> 90 over one
// second, "fall" holds it at -90 and moves it by (10, 0).
const char* kTwoAnimations = R"({
  "bones": [{"name": "root"}, {"name": "arm", "parent": "root", "x": 10}],
  "slots": [{"name": "arm", "bone": "arm", "attachment": "arm"}],
  "skins": [{"name": "default", "attachments": {"arm": {"arm": {"width": 8, "height": 4},
                                                        "box": {"type": "boundingbox", "vertices": [0, 0, 4, 0, 4, 4, 0, 4]}}}}],
  "animations": [
    {"name": "rise", "bones": {"arm": {"rotate": [{"time": 0, "angle": 0}, {"time": 1, "angle": 90}]}}},
    {"name": "fall", "bones": {"arm": {"rotate": [{"time": 0, "angle": -90}],
                                       "translate": [{"time": 0, "x": 10, "y": 0}]}},
     "slots": {"arm": {"color": [{"time": 0, "color": "00000000"}], "attachment": [{"time": 0, "name": "box"}]}}}
  ]})";

}  // namespace

// The model script prints an array of cases, each holding its own skeleton and atlas text, a pose
// to set and the values expected from it. Each case is loaded and posed through the animation
// state, then its bones, slots, world vertices and uvs are compared in that order.
TEST(SkeletonRuntime, PosesMatchTheNumpyModel) {
    std::string output;
    ASSERT_EQ(runProcess("/usr/bin/python3 " + kModel + " 20261216 150", output), 0) << "python3 with numpy is needed";
    json_object* cases = json_tokener_parse(output.c_str());
    ASSERT_NE(cases, nullptr);
    const size_t count = json_object_array_length(cases);
    // Must agree with the 150 passed on the command line above. It also catches a script that
    // exits with 0 after printing too few cases.
    ASSERT_EQ(count, 150u);
    // Tallies of what was really compared, checked after the loop so that a model giving empty
    // slots or few vertices cannot pass unnoticed. types is indexed by the attachment's enum
    // value, so a fifth kind would need a longer array.
    size_t vertices = 0, types[4] = {};
    // Stops after the first case with a failure. The rest of that case is still compared unless an
    // ASSERT ends the test, so its report shows how far the difference spreads.
    for (size_t c = 0; c < count && !HasFailure(); ++c) {
        SCOPED_TRACE("case " + std::to_string(c));
        json_object* one = json_object_array_get_idx(cases, c);
        Loaded l = load(json_object_get_string(get(one, "skeleton")), json_object_get_string(get(one, "atlas")));
        ASSERT_TRUE(l.data) << l.error;
        json_object* pose = get(one, "pose");
        Skeleton skeleton(*l.data);
        SkeletonAnimationStateData stateData(*l.data);
        SkeletonAnimationState state(stateData);
        const SkeletonAnimation* first = l.data->animations[size_t(num(pose, "animation"))].get();
        state.setAnimation(0, first, flag(pose, "loop"));
        state.update(float(num(pose, "time")));
        // Tests the pointer and not the number, because index 0 is a valid second animation. With
        // a mix, the first animation has already run for "time"; the second then replaces it on
        // track 0 and both advance by "mix_time".
        if (json_object* mixWith = get(pose, "mix_animation")) {
            const SkeletonAnimation* second = l.data->animations[size_t(json_object_get_int(mixWith))].get();
            // Registered before the switch it applies to. Mixes are stored by animation name, from
            // the first to the second.
            ASSERT_TRUE(stateData.setMix(first->name, second->name, float(num(pose, "mix"))));
            state.setAnimation(0, second, flag(pose, "mix_loop"));
            state.update(float(num(pose, "mix_time")));
        }
        // Applied once, after all updates, to a skeleton still in its set-up pose. It fills in the
        // local values that updateWorldTransform() below turns into world ones, so that call has
        // to come after this and after the position and flips.
        state.apply(skeleton);
        skeleton.x = float(num(pose, "x"));
        skeleton.y = float(num(pose, "y"));
        skeleton.flipX = flag(pose, "flip_x");
        skeleton.flipY = flag(pose, "flip_y");
        setSkeletonYDown(flag(pose, "y_down"));
        skeleton.updateWorldTransform();
        // The y direction is shared by all skeletons and not held by this one, so it is put back
        // as soon as the world transform is done. Otherwise later tests would inherit the last
        // case's setting.
        setSkeletonYDown(false);

        json_object* expect = get(one, "expect");
        json_object* bones = get(expect, "bones");
        ASSERT_EQ(json_object_array_length(bones), skeleton.bones.size());
        for (size_t b = 0; b < skeleton.bones.size(); ++b) {
            const SkeletonBone& bone = *skeleton.bones[b];
            json_object* want = json_object_array_get_idx(bones, b);
            const std::string name = "bone " + std::to_string(b);
            expectNear(bone.worldX, at(want, 0), name + " world x");
            expectNear(bone.worldY, at(want, 1), name + " world y");
            double turn = bone.worldRotation() - at(want, 2);
            // Brings the difference into -180 up to 180, as equal directions may be written a full
            // turn apart. For 180 against -180 the difference is 360; floor(540 / 360) is 1, so
            // one turn is taken off and 0 remains.
            turn -= 360.0 * std::floor((turn + 180.0) / 360.0);
            expectNear(turn, 0.0, name + " world rotation");
            expectNear(bone.worldScaleX(), at(want, 3), name + " world scale x");
            expectNear(bone.worldScaleY(), at(want, 4), name + " world scale y");
        }
        json_object* slots = get(expect, "slots");
        ASSERT_EQ(json_object_array_length(slots), skeleton.slots.size());
        for (size_t s = 0; s < skeleton.slots.size(); ++s) {
            const SkeletonSlot& slot = *skeleton.slots[s];
            json_object* want = json_object_array_get_idx(slots, s);
            const std::string name = "slot " + std::to_string(s);
            const float channels[4] = {slot.r, slot.g, slot.b, slot.a};
            for (size_t k = 0; k < 4; ++k) expectNear(channels[k], at(get(want, "colour"), k), name + " colour");
            // No name from the model means the slot must be empty, and there is then no geometry
            // to compare.
            json_object* attachmentName = get(want, "attachment");
            if (!attachmentName) {
                EXPECT_EQ(slot.attachment, nullptr) << name;
                continue;
            }
            ASSERT_NE(slot.attachment, nullptr) << name;
            EXPECT_EQ(slot.attachment->name, json_object_get_string(attachmentName)) << name;
            ++types[int(slot.attachment->type)];
            json_object* verts = get(want, "vertices");
            // The size is a count of floats, two for each vertex, and the buffer must hold them
            // all before computeAttachmentWorldVertices() writes into it. Hence the division by
            // two where vertices are tallied.
            std::vector<float> world(attachmentWorldVertexFloats(*slot.attachment));
            ASSERT_EQ(world.size(), json_object_array_length(verts)) << name;
            computeAttachmentWorldVertices(*slot.attachment, slot, world.data());
            for (size_t k = 0; k < world.size(); ++k) expectNear(world[k], at(verts, k), name + " vertex value");
            vertices += world.size() / 2;
            json_object* uvs = get(want, "uvs");
            // Stays null with a count of 0 for a bounding box, which has no uvs. The model's list
            // must then be empty too, and the pointer is never read.
            const float* got = nullptr;
            size_t uvCount = 0;
            if (slot.attachment->type == SkeletonAttachmentType::Region) {
                got = static_cast<const SkeletonRegionAttachment*>(slot.attachment)->uvs;
                // A region has four corners with a u and a v each, held in a fixed array, so the
                // count is written out here; the mesh kinds ask their vectors.
                uvCount = 8;
            } else if (slot.attachment->type == SkeletonAttachmentType::Mesh) {
                const auto& uv = static_cast<const SkeletonMeshAttachment*>(slot.attachment)->uvs;
                got = uv.data();
                uvCount = uv.size();
            } else if (slot.attachment->type == SkeletonAttachmentType::SkinnedMesh) {
                const auto& uv = static_cast<const SkeletonSkinnedMeshAttachment*>(slot.attachment)->uvs;
                got = uv.data();
                uvCount = uv.size();
            }
            ASSERT_EQ(uvCount, json_object_array_length(uvs)) << name;
            for (size_t k = 0; k < uvCount; ++k) expectNear(got[k], at(uvs, k), name + " uv");
        }
    }
    // Frees the whole tree, and with it every pointer that get() handed out above.
    json_object_put(cases);
    // Every attachment kind took part.
    for (size_t n : types) EXPECT_GT(n, 10u);
    EXPECT_GT(vertices, 1000u);
}

// Runs one skeleton and one state through a chain of steps, each starting from what the step
// before left on track 0. Bone checks read local values, so updateWorldTransform() is not needed.
TEST(SkeletonRuntime, AnimationStateLoopsMixesClearsAndRefusesUnknownNames) {
    Loaded l = load(kTwoAnimations, kAtlas);
    ASSERT_TRUE(l.data) << l.error;
    Skeleton skeleton(*l.data);
    SkeletonAnimationStateData stateData(*l.data);
    SkeletonAnimationState state(stateData);
    std::vector<std::pair<int32_t, SkeletonTrackEvent>> events;
    state.userData = &events;
    // The lambda captures nothing and reaches the vector through userData. decltype(events) uses
    // only the variable's type, which needs no capture.
    state.listener = [](SkeletonAnimationState& s, int32_t track, SkeletonTrackEvent event) {
        static_cast<decltype(events)*>(s.userData)->emplace_back(track, event);
    };
    const SkeletonAnimation* rise = l.data->findAnimation("rise");
    const SkeletonAnimation* fall = l.data->findAnimation("fall");
    ASSERT_TRUE(rise && fall);
    EXPECT_FLOAT_EQ(rise->duration, 1.0f);
    SkeletonBone& arm = *skeleton.findBone("arm");

    // A loop wraps: 2.25 s into a 1 s animation is a quarter of the way.
    state.setAnimation(0, rise, true);
    state.update(2.25f);
    state.apply(skeleton);
    EXPECT_NEAR(arm.rotation, 22.5f, 1e-4);
    // 2.25 s passes the end of the animation twice, at 1 s and 2 s, yet a single update reports
    // one Complete. A listener therefore cannot count loops by counting these events.
    EXPECT_EQ(events, (std::vector<std::pair<int32_t, SkeletonTrackEvent>>{{0, SkeletonTrackEvent::Start},
                                                                          {0, SkeletonTrackEvent::Complete}}));
    // Without the loop it holds the last key.
    state.setAnimation(0, rise, false);
    // The time runs past the last key at 1 s, so the angle stays at 90 and is neither wrapped nor
    // extrapolated.
    state.update(2.25f);
    state.apply(skeleton);
    EXPECT_NEAR(arm.rotation, 90.0f, 1e-4);

    // A mix of 0.5 s, halfway: rise at 0.5 s (45) and fall (-90) meet at -22.5;
    // the translation only fall keys goes halfway from the set-up x.
    stateData.setMix("rise", "fall", 0.5f);
    state.setAnimation(0, rise, true);
    state.update(0.25f);
    state.setAnimation(0, fall, true);
    // Advances the outgoing entry as well as the new one: rise goes from 0.25 s to 0.5 s while the
    // mix reaches 0.25 of its 0.5 s.
    state.update(0.25f);
    // The last apply left the arm at 90. Going back to the set-up pose gives the blend a known
    // start, which matters for values that only one of the two animations keys.
    skeleton.setBonesToSetupPose();
    skeleton.setSlotsToSetupPose();
    state.apply(skeleton);
    EXPECT_NEAR(arm.rotation, -22.5f, 1e-4);
    // The set-up x is 10 and fall moves it by 10, to 20; half of the way is 15.
    EXPECT_NEAR(arm.x, 15.0f, 1e-4);
    // Alpha is blended in the same way, from the set-up 1 towards the keyed 0.
    EXPECT_NEAR(skeleton.slots[0]->a, 0.5f, 1e-4);
    // The outgoing entry hangs on the current one while the mix lasts.
    ASSERT_NE(state.tracks[0]->previous, nullptr);
    state.update(0.25f);  // the mix is over: the previous entry is gone
    // Dropped by update() itself, before any apply: the mix has now run 0.25 + 0.25 s, its full
    // length.
    EXPECT_EQ(state.tracks[0]->previous, nullptr);
    state.apply(skeleton);
    EXPECT_NEAR(arm.rotation, -90.0f, 1e-4);
    ASSERT_NE(skeleton.slots[0]->attachment, nullptr);
    // The attachment key names the bounding box that the default skin holds for this slot beside
    // "arm", so the swap is a lookup by name within the slot.
    EXPECT_EQ(skeleton.slots[0]->attachment->name, "box");

    // Clearing a track empties it; the pose stays as last applied.
    state.setAnimation(2, rise, false);
    // Using track 2 while only track 0 exists grows the list to reach it, so the size is the
    // highest index used plus one.
    ASSERT_EQ(state.tracks.size(), 3u);
    state.clearTrack(2);
    // The entry becomes null but its place remains, so code that walks tracks has to expect null
    // entries.
    EXPECT_EQ(state.tracks[2], nullptr);
    state.clearTrack(7);  // past the tracks: nothing
    EXPECT_EQ(state.tracks.size(), 3u);

    // Unknown names find nothing and change nothing.
    EXPECT_EQ(l.data->findAnimation("jump"), nullptr);
    EXPECT_FALSE(stateData.setMix("rise", "jump", 1));
    // The one mix left is rise to fall from above; the refused pair added nothing.
    EXPECT_EQ(stateData.mixes.size(), 1u);
    // The failed lookup hands setAnimation() a null animation. It returns null and leaves the
    // track playing what it had, so an unknown name does not stop the current animation.
    EXPECT_EQ(state.setAnimation(0, l.data->findAnimation("jump"), true), nullptr);
    EXPECT_EQ(state.tracks[0]->animation, fall);
    EXPECT_FALSE(skeleton.setSkinByName("winter"));
    EXPECT_EQ(skeleton.findBone("leg"), nullptr);
    EXPECT_EQ(skeleton.findSlotIndex("leg"), -1);
}

TEST(SkeletonRuntime, BoundsMatchShapely) {
    // Random star-shaped bounding boxes on random bones, posed with flips,
    // negative scales and y down; then points and segments, with vertices and
    // points on edges among them.
    std::mt19937 random(125);
    // The generator has a fixed seed, so a failure comes back with the same shapes and points on
    // every run with the same standard library.
    std::uniform_real_distribution<float> unit(0, 1);
    auto range = [&](float lo, float hi) { return lo + (hi - lo) * unit(random); };
    std::ostringstream json;
    // The negative scaleX on b1 mirrors everything on it and on its child b2, which reverses the
    // winding of those polygons.
    json << R"({"bones": [{"name": "b0", "rotation": 20}, {"name": "b1", "parent": "b0", "x": 30, "rotation": -40,
               "scaleX": -1.3, "scaleY": 0.8}, {"name": "b2", "parent": "b1", "y": 25, "rotation": 75}], "slots": [)";
    const int polygons = 5;
    // Slots go round the three bones: s0 to s4 sit on b0, b1, b2, b0, b1. All name their
    // attachment "box", which is looked up under each slot separately.
    for (int s = 0; s < polygons; ++s) json << (s ? "," : "") << "{\"name\": \"s" << s << "\", \"bone\": \"b" << s % 3
                                           << "\", \"attachment\": \"box\"}";
    json << R"(], "skins": [{"name": "default", "attachments": {)";
    for (int s = 0; s < polygons; ++s) {
        json << (s ? "," : "") << "\"s" << s << "\": {\"box\": {\"type\": \"boundingbox\", \"vertices\": [";
        // At least three vertices, as a polygon needs; a draw of 0.5 gives 3 + 4 = 7.
        const int n = 3 + int(unit(random) * 8);
        const float cx = range(-40, 40), cy = range(-40, 40);
        for (int k = 0; k < n; ++k) {
            // Each vertex stays inside its own slice of the circle, so the angles rise with k and
            // the edges cannot cross. With n = 4, vertex 1 lies between 99 and 171 degrees.
            // Shapely needs such simple outlines to answer reliably.
            const float angle = 6.2831853f * (float(k) + range(0.1f, 0.9f)) / float(n), r = range(5, 30);
            json << (k ? "," : "") << cx + r * std::cos(angle) << "," << cy + r * std::sin(angle);
        }
        json << "]}}";
    }
    json << "}}]}";
    Loaded l = load(json.str(), kAtlas);
    ASSERT_TRUE(l.data) << l.error;
    Skeleton skeleton(*l.data);
    skeleton.x = 200;
    skeleton.y = 150;
    skeleton.flipX = true;
    setSkeletonYDown(true);
    skeleton.updateWorldTransform();
    // The direction matters only while the transforms are computed, so the shared setting is put
    // back before the bounds are taken from them.
    setSkeletonYDown(false);
    SkeletonBounds bounds;
    bounds.update(skeleton, true);
    ASSERT_EQ(bounds.polygons.size(), size_t(polygons));

    std::string input;
    for (const auto& polygon : bounds.polygons) {
        input += "polygon";
        for (float v : polygon) {
            char number[32];
            // Nine significant digits carry a float through text exactly, so shapely works on the
            // very vertices the runtime tests. The rounder numbers written into the JSON above do
            // not matter for that reason.
            std::snprintf(number, sizeof number, " %.9g", double(v));
            input += number;
        }
        input += "\n";
    }
    std::vector<std::array<float, 2>> points;
    std::vector<std::array<float, 4>> segments;
    // Picks a test point: about one in ten is a polygon's vertex, one in ten lies on an edge, and
    // the others fall anywhere in the bounding box widened by 10, so that some miss everything.
    auto somewhere = [&]() -> std::array<float, 2> {
        const int pick = int(unit(random) * 10);
        // The modulo here and on the vertex index keeps both in range should a product round up to
        // the count itself.
        const auto& polygon = bounds.polygons[size_t(unit(random) * polygons) % polygons];
        const size_t n = polygon.size() / 2, k = size_t(unit(random) * float(n)) % n;
        if (pick == 0) return {polygon[2 * k], polygon[2 * k + 1]};  // a vertex
        if (pick == 1) {                                               // on an edge
            // Wraps from the last vertex to the first, so the closing edge is chosen as well.
            const size_t j = (k + 1) % n;
            const float t = unit(random);
            return {polygon[2 * k] + t * (polygon[2 * j] - polygon[2 * k]),
                    polygon[2 * k + 1] + t * (polygon[2 * j + 1] - polygon[2 * k + 1])};
        }
        return {range(bounds.minX - 10, bounds.maxX + 10), range(bounds.minY - 10, bounds.maxY + 10)};
    };
    char line[200];
    // Writes one point and then one segment in each round. The answers are read back by position,
    // so this order must match the reading loop below.
    for (int i = 0; i < 10000; ++i) {
        points.push_back(somewhere());
        std::snprintf(line, sizeof line, "point %.9g %.9g\n", points.back()[0], points.back()[1]);
        input += line;
        // About half of the segments are short, at most 8 along each axis, so that many lie wholly
        // inside or wholly outside a polygon; two free ends would mostly give long ones.
        auto a = somewhere(), b = unit(random) < 0.5f ? somewhere() : std::array<float, 2>{a[0] + range(-8, 8), a[1] + range(-8, 8)};
        segments.push_back({a[0], a[1], b[0], b[1]});
        std::snprintf(line, sizeof line, "segment %.9g %.9g %.9g %.9g\n", a[0], a[1], b[0], b[1]);
        input += line;
    }
    // Points are tested against the filled polygon but segments against its outline alone, so a
    // segment wholly inside counts as a miss. Each answer also carries the distance to the nearest
    // outline, which the loop below uses to judge rounding. The box over all polygons is printed
    // first, ahead of the answers.
    const std::string script =
        "import sys\n"
        "from shapely.geometry import Polygon, Point, LineString, MultiPolygon\n"
        "polys = []\n"
        "out = []\n"
        "for line in sys.stdin:\n"
        "    w = line.split()\n"
        "    v = [float(x) for x in w[1:]]\n"
        "    if w[0] == 'polygon':\n"
        "        polys.append(Polygon(list(zip(v[0::2], v[1::2]))))\n"
        "        continue\n"
        "    g = Point(v) if w[0] == 'point' else LineString([(v[0], v[1]), (v[2], v[3])])\n"
        "    if w[0] == 'point':\n"
        "        hit = any(p.intersects(g) for p in polys)\n"
        "    else:\n"
        "        hit = any(p.exterior.intersects(g) for p in polys)\n"
        "    near = min(p.exterior.distance(g) for p in polys)\n"
        "    out.append('%d %.17g' % (hit, near))\n"
        "b = MultiPolygon(polys).bounds\n"
        "print('%.9g %.9g %.9g %.9g' % b)\n"
        "print('\\n'.join(out))\n";
    const char* tmp = std::getenv("TMPDIR");
    const std::string scriptPath = std::string(tmp ? tmp : "/tmp") + "/playform_skeleton_bounds.py";
    {
        // The stream is a temporary, so the script is written out and closed at the end of this
        // statement, before python opens it. The process id keeps test runs side by side from
        // sharing one script.
        std::ofstream(scriptPath + "." + std::to_string(getpid())) << script;
    }
    std::string output;
    ASSERT_EQ(runProcessWithInput("/usr/bin/python3 " + scriptPath + "." + std::to_string(getpid()), input,
                                  scriptPath + ".in", output),
              0)
        << "python3 with shapely is needed";
    std::remove((scriptPath + "." + std::to_string(getpid())).c_str());
    std::istringstream answers(output);
    double box[4];
    answers >> box[0] >> box[1] >> box[2] >> box[3];
    expectNear(bounds.minX, box[0], "min x");
    expectNear(bounds.minY, box[1], "min y");
    expectNear(bounds.maxX, box[2], "max x");
    expectNear(bounds.maxY, box[3], "max y");
    int checked = 0, onEdges = 0, wrong = 0;
    for (size_t i = 0; i < points.size() && wrong < 10; ++i) {
        // Kind 0 is the point and 1 the segment, as written. The answer is read before anything
        // can skip the round, which keeps the stream in step with i.
        for (int kind = 0; kind < 2; ++kind) {
            int hit = 0;
            double near = 0;
            answers >> hit >> near;
            ASSERT_TRUE(answers) << "answer " << i;
            // Touching counts; values just off an edge by rounding are not judged.
            bool want = hit != 0;
            // A distance of practically 0 is expected to be a hit whatever shapely said. Segments
            // that cross an outline also have distance 0, so onEdges counts those too. A distance
            // of 0.0005 is skipped, since float rounding may put it on either side; from 0.001 on,
            // shapely's answer stands.
            if (near < 1e-9) {
                want = true;
                ++onEdges;
            } else if (near < 1e-3) {
                continue;
            }
            const bool got = kind == 0 ? bounds.containsPoint(points[i][0], points[i][1])
                                       : bounds.intersectsSegment(segments[i][0], segments[i][1], segments[i][2],
                                                                  segments[i][3]);
            ++checked;
            if (got != want) {
                ++wrong;
                ADD_FAILURE() << (kind ? "segment " : "point ") << i << ": " << got << " for " << want;
            }
        }
    }
    // Of 20000 questions fewer than 2000 may be skipped as too close, so the tolerance cannot
    // hollow out the test.
    EXPECT_GT(checked, 18000);
    EXPECT_GT(onEdges, 1000);
}

TEST(SkeletonRuntime, ReadersRefuseBrokenFiles) {
    // Each entry breaks one rule. The rotated region shows the least obvious one: 2 by 8 at (4, 0)
    // would fit an 8 by 8 page upright, but turned it is 8 wide and reaches x 12. In the weight
    // case the first number is a bone index, and bone 1 does not exist beside a single bone 0.
    struct Case {
        const char* what;
        // In the entry with a bad bone name the literal is split before the "b", because a hex
        // escape takes in every hex digit that follows and would swallow that letter.
        const char* skeleton;
        const char* atlas;
        const char* error;  // a part of the error text
    } cases[] = {
        {"parent after the bone", R"({"bones": [{"name": "a"}, {"name": "b", "parent": "c"}, {"name": "c", "parent": "b"}]})",
         kAtlas, "parent c is not an earlier bone"},
        {"its own parent", R"({"bones": [{"name": "a", "parent": "a"}]})", kAtlas, "not an earlier bone"},
        {"no bones", R"({"bones": []})", kAtlas, "at least the root"},
        {"slot on a missing bone", R"({"bones": [{"name": "a"}], "slots": [{"name": "s", "bone": "b"}]})", kAtlas,
         "no bone named b"},
        {"triangle index past the vertices",
         R"({"bones": [{"name": "a"}], "slots": [{"name": "s", "bone": "a"}], "skins": [{"name": "default",
            "attachments": {"s": {"m": {"type": "mesh", "path": "body", "uvs": [0, 0, 1, 0, 0, 1],
            "vertices": [0, 0, 1, 0, 0, 1], "triangles": [0, 1, 3]}}}}]})",
         kAtlas, "is not one of its 3 vertices"},
        {"uv count unlike the vertices",
         R"({"bones": [{"name": "a"}], "slots": [{"name": "s", "bone": "a"}], "skins": [{"name": "default",
            "attachments": {"s": {"m": {"type": "mesh", "path": "body", "uvs": [0, 0, 1, 0],
            "vertices": [0, 0, 1, 0, 0, 1], "triangles": [0, 1, 1]}}}}]})",
         kAtlas, "2 uv pairs for 3 vertices"},
        {"weight on a missing bone",
         R"({"bones": [{"name": "a"}], "slots": [{"name": "s", "bone": "a"}], "skins": [{"name": "default",
            "attachments": {"s": {"m": {"type": "skinnedmesh", "path": "body", "uvs": [0, 0],
            "vertices": [[[1, 0, 0, 1]]], "triangles": []}}}}]})",
         kAtlas, "names bone 1"},
        {"skin slot that does not exist",
         R"({"bones": [{"name": "a"}], "skins": [{"name": "default", "attachments": {"x": {}}}]})", kAtlas,
         "no slot named x"},
        {"truncated", R"({"bones": [{"name": "a"}], "slots": [{"name": )", kAtlas, "ends before"},
        {"not JSON", R"({"bones": [{"name": "a"}]] })", kAtlas, "not JSON"},
        {"bone name not UTF-8", "{\"bones\": [{\"name\": \"a\xff\xfe" "b\"}]}", kAtlas, "not JSON"},
        {"cut UTF-8 sequence in a slot name",
         "{\"bones\": [{\"name\": \"a\"}], \"slots\": [{\"name\": \"s\xe2\x82\", \"bone\": \"a\"}]}", kAtlas,
         "not JSON"},
        {"nested too deep", "[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]",
         kAtlas, "not JSON"},
        {"bad colour", R"({"bones": [{"name": "a"}], "slots": [{"name": "s", "bone": "a", "color": "ff00zz00"}]})",
         kAtlas, "RRGGBBAA"},
        {"keys out of order",
         R"({"bones": [{"name": "a"}], "animations": [{"name": "x", "bones": {"a": {"rotate": [{"time": 1}, {"time": 0.5}]}}}]})",
         kAtlas, "before the previous key"},
        {"page named outside", "{}", "page ../x.png 4 4\n", "must lie beside the atlas"},
        {"page named absolutely", "{}", "page /etc/x.png 4 4\n", "must lie beside the atlas"},
        {"region before a page", "{}", "region a 0 0 1 1\n", "before the first page"},
        {"region off its page", "{}", "page p.png 8 8\nregion a 4 4 8 2\n", "outside its page"},
        {"rotated region off its page", "{}", "page p.png 8 8\nregion a 4 0 2 8 rotated\n", "outside its page"},
        {"no page", "{}", "# nothing\n", "no page"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Loaded l = load(c.skeleton, c.atlas);
        // A refusal gives no data at all, not the part read before the fault.
        EXPECT_EQ(l.data, nullptr);
        EXPECT_NE(l.error.find(c.error), std::string::npos) << l.error;
    }
}

// A missing region is milder than a broken file: reading succeeds, the attachment is left out and
// a warning is kept. The attachment "gone" asks for the region "missing", while "body" gives no
// path and so is looked up by its own name.
TEST(SkeletonRuntime, AttachmentsWithoutTheirRegionAreLeftOutWithAWarning) {
    const char* skeleton = R"({"bones": [{"name": "a"}], "slots": [{"name": "s", "bone": "a", "attachment": "gone"}],
        "skins": [{"name": "default", "attachments": {"s": {"gone": {"path": "missing"}, "body": {}}}}]})";
    // Called on the spot, so that the error string it needs stays out of the test's scope.
    auto atlas = [] {
        std::string error;
        return createAtlasFromText(kAtlas, "", error);
    }();
    ASSERT_TRUE(atlas);
    // The reader is used directly here, since load() discards it together with its warnings.
    SkeletonJsonReader reader(*atlas);
    std::unique_ptr<SkeletonData> data = reader.readText(skeleton);
    ASSERT_TRUE(data) << reader.error();
    ASSERT_EQ(reader.warnings().size(), 1u);
    // The warning carries the region name that was sought, which is what someone repairing the
    // atlas needs.
    EXPECT_NE(reader.warnings()[0].find("missing"), std::string::npos);
    EXPECT_EQ(data->defaultSkin->attachment(0, "gone"), nullptr);
    EXPECT_NE(data->defaultSkin->attachment(0, "body"), nullptr);
    Skeleton posed(*data);
    // The slot's set-up attachment is the one left out, so posing yields an empty slot and not a
    // failure.
    EXPECT_EQ(posed.slots[0]->attachment, nullptr);
}

TEST(SkeletonRuntime, CustomRegionsComeFromAOnePageAtlas) {
    // A region of a texture the program already has, placed by hand.
    auto page = newAtlasPage("sprite", 42, 64, 32);
    // The page is null at this point; newOnePageAtlas() ties the two together, as the handle 42
    // read through the attachment later shows. The uvs span half of the 64 by 32 page each way,
    // which is the 32 by 16 size given.
    auto region = newAtlasRegion("hat", nullptr, 0.25f, 0.5f, 0.75f, 1.0f, 32, 16);
    std::unique_ptr<SkeletonAtlas> atlas = newOnePageAtlas(std::move(page), std::move(region));
    EXPECT_FALSE(atlas->ownsPageTextures);
    Loaded l = load(R"({"bones": [{"name": "root"}], "slots": [{"name": "s", "bone": "root"}]})", kAtlas);
    ASSERT_TRUE(l.data);
    SkeletonSkin skin("custom");
    SkeletonAtlasAttachmentLoader loader(*atlas);
    std::unique_ptr<SkeletonRegionAttachment> hat = loader.newRegionAttachment(skin, "hat", "hat");
    ASSERT_TRUE(hat);
    hat->width = 32;
    hat->height = 16;
    hat->x = 5;
    hat->scaleX = 2;
    // Has to follow the last change to size, position or scale, because the corners are worked out
    // from what it prepares.
    hat->updateOffset();
    EXPECT_EQ(hat->page->rendererHandle, 42);
    Skeleton skeleton(*l.data);
    skeleton.updateWorldTransform();
    // The slot takes a plain pointer and hat keeps the ownership. hat is declared before the
    // skeleton and so outlives it.
    skeleton.slots[0]->attachment = hat.get();
    float corners[8];
    computeAttachmentWorldVertices(*hat, *skeleton.slots[0], corners);
    // Width 32 at scale 2 reaches 32 to each side of x 5, from -27 to 37; height 16 reaches 8 each
    // way. The root is at the origin unturned, so world equals local. Corners run lower left,
    // upper left, upper right, lower right.
    const float want[8] = {-27, -8, -27, 8, 37, 8, 37, -8};
    for (int k = 0; k < 8; ++k) EXPECT_FLOAT_EQ(corners[k], want[k]) << k;
    // In the same corner order as above. v grows downwards in the texture, so the lower corners
    // get 1 and the upper ones 0.5.
    const float uvs[8] = {0.25f, 1, 0.25f, 0.5f, 0.75f, 0.5f, 0.75f, 1};
    for (int k = 0; k < 8; ++k) EXPECT_FLOAT_EQ(hat->uvs[k], uvs[k]) << k;
    EXPECT_EQ(loader.newRegionAttachment(skin, "cap", "cap"), nullptr);
}
