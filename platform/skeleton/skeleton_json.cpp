/*
 * Builds a checked SkeletonData from JSON text with json-c, or gives null and an error text.
 * readFile fetches the bytes through a callback and passes them to readText, which parses the
 * whole tree and then runs four passes over it: bones, slots, skins, animations. That order is
 * needed because later passes look up by name or index what earlier ones stored in the data. The
 * small helpers check types, ranges and counts and throw Broken at the first broken rule, which
 * readText turns into the error text. A missing atlas region is milder: the attachment is left out
 * and a warning is kept.
 */
#include "platform/skeleton/skeleton_json.h"

#include <json-c/json.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace platform {

namespace {

// Thrown inside the reader only, caught in readText: the first broken rule.
struct Broken {
    // Becomes the reader's error text as it stands, so it must name the place in the file as well
    // as the rule.
    std::string why;
};

// Being noreturn lets callers use the checked value straight after the test, with no else branch.
[[noreturn]] void broken(const std::string& why) { throw Broken{why}; }

// json-c holds a JSON null as a null pointer, so a key that is absent and a key set to null both
// come back as null here. Optional fields therefore take their fallback in either case.
json_object* member(json_object* object, const char* key) {
    json_object* value = nullptr;
    return json_object_object_get_ex(object, key, &value) ? value : nullptr;
}

// A null value, from a missing key or a JSON null, fails here as well, so this is also how
// required fields are enforced.
json_object* needType(json_object* value, json_type type, const std::string& what) {
    if (!value || json_object_get_type(value) != type) {
        // Indexed by json_type, so the order must follow that enum: null, boolean, double, int,
        // object, array, string. Double and int share one wording.
        static const char* const names[] = {"null", "a truth value", "a number", "a number", "an object",
                                            "an array", "a text"};
        broken(what + " must be " + names[type]);
    }
    return value;
}

// Accepts both JSON number types, since 1 is parsed as an int and 1.0 as a double. Numeric texts
// such as "1" are refused, not converted.
float number(json_object* value, const std::string& what) {
    const json_type type = value ? json_object_get_type(value) : json_type_null;
    if (type != json_type_double && type != json_type_int) broken(what + " must be a number");
    const double v = json_object_get_double(value);
    // json-c can parse NaN and Infinity, so they are refused here. The bound lies just under the
    // largest float (about 3.4e38), so the narrowing below cannot overflow to infinity.
    if (!std::isfinite(v) || std::fabs(v) > 3.0e38) broken(what + " is not a finite number");
    return float(v);
}

// The fallback covers only an absent or null key; a value of the wrong type still refuses the
// file. The key is added to the message, as in "bone 3 scaleX must be a number".
float numberOr(json_object* object, const char* key, float fallback, const std::string& where) {
    json_object* value = member(object, key);
    return value ? number(value, where + " " + key) : fallback;
}

std::string text(json_object* value, const std::string& what) {
    needType(value, json_type_string, what);
    // Built from the stored length, so a text with an escaped zero character inside is not cut
    // short there.
    return std::string(json_object_get_string(value), size_t(json_object_get_string_len(value)));
}

std::string textOr(json_object* object, const char* key, const std::string& fallback, const std::string& where) {
    json_object* value = member(object, key);
    return value ? text(value, where + " " + key) : fallback;
}

// Checks the count before any item is read, so callers can size their storage from the result. A
// count equal to the limit passes. A missing array is refused, so callers with an optional list
// must test for it first.
size_t arrayLength(json_object* array, size_t limit, const std::string& what) {
    needType(array, json_type_array, what);
    const size_t n = json_object_array_length(array);
    if (n > limit) broken(what + " holds " + std::to_string(n) + " items, more than " + std::to_string(limit));
    return n;
}

// %g drops trailing zeros, so a bad index shows as 4 or 1.5 in the message, not 4.000000.
std::string numberText(float v) {
    char text[32];
    std::snprintf(text, sizeof text, "%g", double(v));
    return text;
}

// Gives -1 for anything that is not a hex digit; both letter cases are accepted.
int hexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// RRGGBBAA to four channels 0..1.
void colour(const std::string& rgba, float* out, const std::string& what) {
    // The exact length is checked first, so the indexing below stays inside the text.
    if (rgba.size() != 8) broken(what + " must be 8 hex digits RRGGBBAA");
    for (int k = 0; k < 4; ++k) {
        const int hi = hexDigit(rgba[size_t(2 * k)]), lo = hexDigit(rgba[size_t(2 * k + 1)]);
        if (hi < 0 || lo < 0) broken(what + " must be 8 hex digits RRGGBBAA");
        // Two digits make one channel: "80" is 8 * 16 + 0 = 128, and 128 / 255 is about 0.502;
        // "FF" gives exactly 1.
        out[k] = float(hi * 16 + lo) / 255.0f;
    }
}

// A single item that is not a number refuses the whole list, so the result has exactly one float
// per JSON item. An empty array gives an empty vector; minimum sizes are left to the caller.
std::vector<float> floats(json_object* array, size_t limit, const std::string& what) {
    const size_t n = arrayLength(array, limit, what);
    std::vector<float> out(n);
    for (size_t i = 0; i < n; ++i) out[i] = number(json_object_array_get_idx(array, i), what);
    return out;
}

// Holds what the passes share during one read. The members are initialised in the order declared,
// so atlas must stay above loader, which is built from it.
struct Reader {
    const SkeletonAtlas& atlas;
    std::vector<std::string>& warnings;
    SkeletonAtlasAttachmentLoader loader{atlas};
    // Runs across all the skins of the file, not per skin.
    size_t attachmentCount = 0;

    void bones(json_object* root, SkeletonData& data) {
        json_object* list = member(root, "bones");
        const size_t n = arrayLength(list, kSkeletonMaxBones, "bones");
        if (!n) broken("bones must hold at least the root bone");
        for (size_t i = 0; i < n; ++i) {
            const std::string where = "bone " + std::to_string(i);
            json_object* entry = needType(json_object_array_get_idx(list, i), json_type_object, where);
            auto bone = std::make_unique<SkeletonBoneData>();
            // Equals the bone's position in data.bones, because bones are appended in file order
            // and none is skipped. Timelines and skin weights refer to bones by this number.
            bone->index = int32_t(i);
            bone->name = text(member(entry, "name"), where + " name");
            // Parents, slots and timelines find bones by name, so names must be unique. The bone
            // itself is added only at the end of the loop, so this search sees just the earlier
            // ones.
            if (data.findBone(bone->name)) broken(where + ": a second bone named " + bone->name);
            // A bone with no parent, or a null one, is a root. The first bone must be one, and
            // later bones may be too.
            if (json_object* parent = member(entry, "parent")) {
                const std::string parentName = text(parent, where + " parent");
                // Only earlier bones can be parents: the order is parents first, with no cycle.
                bone->parent = data.findBone(parentName);
                if (!bone->parent) broken(where + " (" + bone->name + "): parent " + parentName + " is not an earlier bone");
            }
            bone->length = numberOr(entry, "length", 0, where);
            bone->x = numberOr(entry, "x", 0, where);
            bone->y = numberOr(entry, "y", 0, where);
            bone->rotation = numberOr(entry, "rotation", 0, where);
            bone->scaleX = numberOr(entry, "scaleX", 1, where);
            bone->scaleY = numberOr(entry, "scaleY", 1, where);
            // The bones are held by pointer, so growing the vector does not move them and the
            // parent pointers taken above stay valid.
            data.bones.push_back(std::move(bone));
        }
    }

    void slots(json_object* root, SkeletonData& data) {
        json_object* list = member(root, "slots");
        // A skeleton without slots is accepted, unlike one without bones.
        if (!list) return;
        const size_t n = arrayLength(list, kSkeletonMaxSlots, "slots");
        for (size_t i = 0; i < n; ++i) {
            const std::string where = "slot " + std::to_string(i);
            json_object* entry = needType(json_object_array_get_idx(list, i), json_type_object, where);
            auto slot = std::make_unique<SkeletonSlotData>();
            slot->index = int32_t(i);
            slot->name = text(member(entry, "name"), where + " name");
            if (data.findSlot(slot->name)) broken(where + ": a second slot named " + slot->name);
            const std::string boneName = text(member(entry, "bone"), where + " bone");
            slot->bone = data.findBone(boneName);
            if (!slot->bone) broken(where + " (" + slot->name + "): no bone named " + boneName);
            // Opaque white stands when the slot has no colour of its own.
            float rgba[4] = {1, 1, 1, 1};
            if (json_object* c = member(entry, "color")) colour(text(c, where + " color"), rgba, where + " color");
            slot->r = rgba[0];
            slot->g = rgba[1];
            slot->b = rgba[2];
            slot->a = rgba[3];
            // The name is stored without a lookup, because the skins that hold attachments are
            // read after the slots.
            if (json_object* a = member(entry, "attachment"); a && json_object_get_type(a) != json_type_null)
                slot->attachmentName = text(a, where + " attachment");
            data.slots.push_back(std::move(slot));
        }
    }

    // Turns the flat index list into checked vertex indices, so code walking the mesh can index
    // its vertices directly. An empty list passes; a missing one is refused.
    std::vector<int32_t> triangles(json_object* entry, size_t vertexCount, const std::string& where) {
        const std::vector<float> list = floats(member(entry, "triangles"), kSkeletonMaxTriangleIndices,
                                               where + " triangles");
        if (list.size() % 3) broken(where + " triangles must come in threes");
        std::vector<int32_t> out;
        out.reserve(list.size());
        for (float v : list) {
            // The list was read as floats, which hold whole numbers exactly up to 16777216. With 4
            // vertices, 0 to 3 pass, while -1, 4 and 1.5 are refused.
            if (v < 0 || v >= float(vertexCount) || v != std::floor(v))
                broken(where + " triangle index " + numberText(v) + " is not one of its " +
                       std::to_string(vertexCount) + " vertices");
            out.push_back(int32_t(v));
        }
        return out;
    }

    // Returns null only when the atlas has no region for the path, leaving the reason in
    // loader.error() for skins() to report. Faults in the entry itself throw instead and refuse
    // the whole file.
    std::unique_ptr<SkeletonAttachment> attachment(const SkeletonSkin& skin, const std::string& name,
                                                   json_object* entry, size_t boneCount, const std::string& where) {
        needType(entry, json_type_object, where);
        const std::string type = textOr(entry, "type", "region", where);
        // The entry's own name serves as the region name unless a path is given, so several
        // attachments can share one image under different names.
        const std::string path = textOr(entry, "path", name, where);
        if (type == "region") {
            std::unique_ptr<SkeletonRegionAttachment> region = loader.newRegionAttachment(skin, name, path);
            if (!region) return nullptr;
            region->x = numberOr(entry, "x", 0, where);
            region->y = numberOr(entry, "y", 0, where);
            region->rotation = numberOr(entry, "rotation", 0, where);
            region->scaleX = numberOr(entry, "scaleX", 1, where);
            region->scaleY = numberOr(entry, "scaleY", 1, where);
            // The size falls back to the region's original size, which the loader has already
            // filled in.
            region->width = numberOr(entry, "width", region->regionOriginalWidth, where);
            region->height = numberOr(entry, "height", region->regionOriginalHeight, where);
            // Must come after the placement and size are set, since the corners are worked out
            // from them.
            region->updateOffset();
            return region;
        }
        if (type == "boundingbox") {
            auto box = std::make_unique<SkeletonBoundingBoxAttachment>(name);
            box->path = path;
            box->vertices = floats(member(entry, "vertices"), 2 * kSkeletonMaxVertices, where + " vertices");
            // Six numbers are three x, y points, the fewest that enclose an area.
            if (box->vertices.size() % 2 || box->vertices.size() < 6)
                broken(where + " vertices must be x, y pairs of at least three points");
            return box;
        }
        if (type != "mesh" && type != "skinnedmesh") broken(where + ": unknown attachment type " + type);
        std::vector<float> regionUVs = floats(member(entry, "uvs"), 2 * kSkeletonMaxVertices, where + " uvs");
        if (regionUVs.size() % 2) broken(where + " uvs must be u, v pairs");
        // Taken from the uvs and kept apart, because regionUVs is moved into the mesh further down
        // while the count is still needed.
        const size_t vertexCount = regionUVs.size() / 2;
        json_object* vertices = member(entry, "vertices");
        if (type == "mesh") {
            auto mesh = std::make_unique<SkeletonMeshAttachment>(name);
            mesh->vertices = floats(vertices, 2 * kSkeletonMaxVertices, where + " vertices");
            // Both lists hold two floats per vertex, so equal sizes mean one uv pair for each
            // vertex.
            if (mesh->vertices.size() != regionUVs.size())
                broken(where + ": " + std::to_string(vertexCount) + " uv pairs for " +
                       std::to_string(mesh->vertices.size() / 2) + " vertices");
            mesh->triangles = triangles(entry, vertexCount, where);
            mesh->path = path;
            mesh->regionUVs = std::move(regionUVs);
            // Looked up after the geometry checks, so a malformed mesh refuses the file even if
            // its image is missing too.
            const SkeletonAtlasRegion* region = loader.region(path);
            if (!region) return nullptr;
            // The page is borrowed from the atlas, not copied, so it must outlive the mesh.
            mesh->page = region->page;
            mapMeshUVs(*region, mesh->regionUVs, mesh->uvs);
            return mesh;
        }
        auto skinned = std::make_unique<SkeletonSkinnedMeshAttachment>(name);
        // Here vertices is a list of lists: one entry per vertex, each holding its own [bone, x,
        // y, weight] groups. It is therefore not read with floats() as for a plain mesh.
        const size_t n = arrayLength(vertices, kSkeletonMaxVertices, where + " vertices");
        if (n != vertexCount)
            broken(where + ": " + std::to_string(vertexCount) + " uv pairs for " + std::to_string(n) + " vertices");
        skinned->weights.resize(n);
        for (size_t v = 0; v < n; ++v) {
            const std::string at = where + " vertex " + std::to_string(v);
            json_object* list = json_object_array_get_idx(vertices, v);
            const size_t count = arrayLength(list, kSkeletonMaxWeights, at);
            // Each vertex gets its position from its bones, so one with no weights would have no
            // place.
            if (!count) broken(at + " has no bone");
            for (size_t k = 0; k < count; ++k) {
                // A fifth item fails the limit inside floats(); fewer than four fail the test
                // below.
                const std::vector<float> w = floats(json_object_array_get_idx(list, k), 4, at + " weight");
                if (w.size() != 4) broken(at + " weight must be [bone, x, y, weight]");
                // Bones are all read by now, so the index may name any bone of the skeleton. With
                // 3 bones, 2 is accepted and 3 is refused. It must be checked before the cast to
                // an integer.
                if (w[0] < 0 || w[0] >= float(boneCount) || w[0] != std::floor(w[0]))
                    broken(at + " weight names bone " + numberText(w[0]) + " of " + std::to_string(boneCount));
                skinned->weights[v].push_back({int32_t(w[0]), w[1], w[2], w[3]});
            }
        }
        skinned->triangles = triangles(entry, vertexCount, where);
        skinned->path = path;
        skinned->regionUVs = std::move(regionUVs);
        const SkeletonAtlasRegion* region = loader.region(path);
        if (!region) return nullptr;
        skinned->page = region->page;
        mapMeshUVs(*region, skinned->regionUVs, skinned->uvs);
        return skinned;
    }

    void skins(json_object* root, SkeletonData& data) {
        json_object* list = member(root, "skins");
        const size_t n = list ? arrayLength(list, kSkeletonMaxSkins, "skins") : 0;
        for (size_t i = 0; i < n; ++i) {
            const std::string where = "skin " + std::to_string(i);
            json_object* entry = needType(json_object_array_get_idx(list, i), json_type_object, where);
            auto skin = std::make_unique<SkeletonSkin>(text(member(entry, "name"), where + " name"));
            // The new skin is not in data yet, so a match here is an earlier skin.
            if (data.findSkin(skin->name)) broken(where + ": a second skin named " + skin->name);
            json_object* slotsOfSkin = member(entry, "attachments");
            if (slotsOfSkin) needType(slotsOfSkin, json_type_object, where + " attachments");
            if (slotsOfSkin) {
                json_object_object_foreach(slotsOfSkin, slotName, named) {
                    // Attachments are filed under the slot's number, so the slot name is resolved
                    // once for the whole group.
                    const int32_t slot = data.findSlotIndex(slotName);
                    if (slot < 0) broken(where + ": no slot named " + slotName);
                    needType(named, json_type_object, where + " slot " + slotName);
                    json_object_object_foreach(named, attachmentName, attachmentEntry) {
                        // Counted before the attachment is made, so ones later left out for lack
                        // of a region count too.
                        if (++attachmentCount > kSkeletonMaxAttachments) broken("too many attachments");
                        const std::string at = where + " attachment " + slotName + "/" + attachmentName;
                        std::unique_ptr<SkeletonAttachment> made =
                            attachment(*skin, attachmentName, attachmentEntry, data.bones.size(), at);
                        if (made) {
                            skin->addAttachment(slot, std::move(made));
                        } else {
                            // Read straight away, as the loader keeps a single error text. The
                            // rest of the skin is still loaded.
                            warnings.push_back(at + " left out: " + loader.error());
                        }
                    }
                }
            }
            data.skins.push_back(std::move(skin));
        }
        // Resolved after the loop so that it can name any skin in the list. An explicit name must
        // exist; without one, the skin called "default" is used if there is one, otherwise
        // defaultSkin stays null.
        if (json_object* name = member(root, "defaultSkin")) {
            const std::string skinName = text(name, "defaultSkin");
            data.defaultSkin = data.findSkin(skinName);
            if (!data.defaultSkin) broken("defaultSkin names no skin: " + skinName);
        } else {
            data.defaultSkin = data.findSkin("default");
        }
    }

    // Key times: finite, not negative, in order. Returns the last.
    float keyTime(json_object* key, std::vector<float>& times, const std::string& where) {
        const float t = number(member(key, "time"), where + " time");
        if (t < 0) broken(where + " time is negative");
        // Equal times are allowed: 0, 0.5, 0.5 passes, while 0.5, 0.4 does not. Allowing them lets
        // a value jump at one instant.
        if (!times.empty() && t < times.back()) broken(where + " time comes before the previous key's");
        times.push_back(t);
        return t;
    }

    // Bone and slot names are resolved to indices here, so playing an animation needs no name
    // lookup for them. Only keys count towards the duration: with the last rotate key at 1.0 and
    // the last colour key at 1.5, it is 1.5, and with no keys it is 0.
    void animations(json_object* root, SkeletonData& data) {
        json_object* list = member(root, "animations");
        const size_t n = list ? arrayLength(list, kSkeletonMaxAnimations, "animations") : 0;
        for (size_t i = 0; i < n; ++i) {
            const std::string where = "animation " + std::to_string(i);
            json_object* entry = needType(json_object_array_get_idx(list, i), json_type_object, where);
            auto animation = std::make_unique<SkeletonAnimation>();
            animation->name = text(member(entry, "name"), where + " name");
            if (data.findAnimation(animation->name)) broken(where + ": a second animation named " + animation->name);
            float duration = 0;
            if (json_object* boneMap = member(entry, "bones")) {
                needType(boneMap, json_type_object, where + " bones");
                json_object_object_foreach(boneMap, boneName, timelines) {
                    const SkeletonBoneData* bone = data.findBone(boneName);
                    if (!bone) broken(where + ": no bone named " + boneName);
                    needType(timelines, json_type_object, where + " bone " + boneName);
                    json_object_object_foreach(timelines, kind, keys) {
                        SkeletonBoneTimeline timeline;
                        // A fresh timeline is made for each kind, so moving it into the animation
                        // below leaves nothing behind for the next one.
                        timeline.bone = bone->index;
                        const std::string at = where + " bone " + boneName + " " + kind;
                        if (std::string(kind) == "rotate") timeline.property = SkeletonBoneProperty::Rotate;
                        else if (std::string(kind) == "translate") timeline.property = SkeletonBoneProperty::Translate;
                        else if (std::string(kind) == "scale") timeline.property = SkeletonBoneProperty::Scale;
                        else broken(where + ": unknown bone timeline " + kind);
                        const size_t count = arrayLength(keys, kSkeletonMaxKeys, at);
                        for (size_t k = 0; k < count; ++k) {
                            json_object* key = needType(json_object_array_get_idx(keys, k), json_type_object, at);
                            // Adds one time per key, and the branches below add one value (rotate)
                            // or two, so times and values stay in step.
                            duration = std::max(duration, keyTime(key, timeline.times, at));
                            if (timeline.property == SkeletonBoneProperty::Rotate) {
                                timeline.values.push_back(numberOr(key, "angle", 0, at));
                            } else {
                                // The fallback is the value that changes nothing: 1 for scale,
                                // which multiplies, and 0 for translate, which is added. A key
                                // giving only x thus leaves y at its set-up value.
                                const float fallback = timeline.property == SkeletonBoneProperty::Scale ? 1.0f : 0.0f;
                                timeline.values.push_back(numberOr(key, "x", fallback, at));
                                timeline.values.push_back(numberOr(key, "y", fallback, at));
                            }
                        }
                        // A timeline without keys is dropped, so code sampling a stored one can
                        // count on a first and a last key.
                        if (count) animation->boneTimelines.push_back(std::move(timeline));
                    }
                }
            }
            if (json_object* slotMap = member(entry, "slots")) {
                needType(slotMap, json_type_object, where + " slots");
                json_object_object_foreach(slotMap, slotName, timelines) {
                    const int32_t slot = data.findSlotIndex(slotName);
                    if (slot < 0) broken(where + ": no slot named " + slotName);
                    needType(timelines, json_type_object, where + " slot " + slotName);
                    json_object_object_foreach(timelines, kind, keys) {
                        const std::string at = where + " slot " + slotName + " " + kind;
                        const size_t count = arrayLength(keys, kSkeletonMaxKeys, at);
                        if (std::string(kind) == "color") {
                            SkeletonColourTimeline timeline;
                            timeline.slot = slot;
                            for (size_t k = 0; k < count; ++k) {
                                json_object* key = needType(json_object_array_get_idx(keys, k), json_type_object, at);
                                duration = std::max(duration, keyTime(key, timeline.times, at));
                                float rgba[4];
                                // Unlike the bone values, the colour has no fallback: each key
                                // must give one.
                                colour(text(member(key, "color"), at + " color"), rgba, at + " color");
                                timeline.values.insert(timeline.values.end(), rgba, rgba + 4);
                            }
                            if (count) animation->colourTimelines.push_back(std::move(timeline));
                        } else if (std::string(kind) == "attachment") {
                            SkeletonAttachmentTimeline timeline;
                            timeline.slot = slot;
                            for (size_t k = 0; k < count; ++k) {
                                json_object* key = needType(json_object_array_get_idx(keys, k), json_type_object, at);
                                duration = std::max(duration, keyTime(key, timeline.times, at));
                                json_object* name = member(key, "name");
                                // A missing or null name is stored as an empty entry, not skipped,
                                // so names keeps one entry per time.
                                if (name && json_object_get_type(name) != json_type_null)
                                    timeline.names.emplace_back(text(name, at + " name"));
                                else
                                    timeline.names.emplace_back(std::nullopt);
                            }
                            if (count) animation->attachmentTimelines.push_back(std::move(timeline));
                        } else {
                            broken(where + ": unknown slot timeline " + kind);
                        }
                    }
                }
            }
            animation->duration = duration;
            data.animations.push_back(std::move(animation));
        }
    }
};

}  // namespace

// Clears the results of the last read first, so a reader can be used again. On failure it returns
// null with the error set, never a half-filled skeleton; warnings gathered before the failure
// remain.
std::unique_ptr<SkeletonData> SkeletonJsonReader::readText(std::string_view source) {
    error_.clear();
    warnings_.clear();
    // Tested before parsing, as json-c takes the length as an int in the call below.
    if (source.size() > kSkeletonJsonMaxText) {
        error_ = "skeleton text is larger than " + std::to_string(kSkeletonJsonMaxText) + " bytes";
        return nullptr;
    }
    // The depth limit bounds how deeply arrays and objects may nest; deeper text ends in a parse
    // error.
    json_tokener* tokener = json_tokener_new_ex(kSkeletonJsonMaxDepth);
    if (!tokener) {
        error_ = "out of memory";
        return nullptr;
    }
    // Names are compared and shown as text: bytes that are not UTF-8 refuse the file.
    json_tokener_set_flags(tokener, JSON_TOKENER_VALIDATE_UTF8);
    // The length is passed along because a string_view need not end in a zero byte. A null data
    // pointer is replaced by an empty text.
    json_object* root = json_tokener_parse_ex(tokener, source.data() ? source.data() : "", int(source.size()));
    json_tokener_error status = json_tokener_get_error(tokener);
    if (status == json_tokener_continue) {
        // The text ended inside a value: a truncated file.
        json_object_put(root);
        root = nullptr;
        error_ = "skeleton text ends before its last value is complete";
    } else if (!root || status != json_tokener_success) {
        json_object_put(root);
        root = nullptr;
        error_ = std::string("skeleton text is not JSON: ") + json_tokener_error_desc(status) + " at byte " +
                 std::to_string(json_tokener_get_parse_end(tokener));
    } else if (json_tokener_get_parse_end(tokener) < source.size()) {
        // json-c stops once the first value is complete, so the rest must be only white space. For
        // "{} x" the loop passes the space and reports byte 3.
        for (size_t i = json_tokener_get_parse_end(tokener); i < source.size() && error_.empty(); ++i)
            if (source[i] != ' ' && source[i] != '\n' && source[i] != '\r' && source[i] != '\t')
                error_ = "skeleton text goes on after its value, at byte " + std::to_string(i);
    }
    // Freed only now, since the parse position is read from it above. The parsed tree does not
    // depend on it.
    json_tokener_free(tokener);
    if (!error_.empty()) {
        json_object_put(root);
        return nullptr;
    }
    auto data = std::make_unique<SkeletonData>();
    try {
        // The top level must be an object, since the passes look up their lists as its members.
        needType(root, json_type_object, "the skeleton text");
        Reader reader{atlas_, warnings_};
        reader.bones(root, *data);
        reader.slots(root, *data);
        reader.skins(root, *data);
        reader.animations(root, *data);
    } catch (const Broken& b) {
        error_ = b.why;
        data.reset();
    } catch (const std::bad_alloc&) {
        // Running out of memory while building the data is reported like any other failure, not
        // thrown to the caller.
        error_ = "out of memory";
        data.reset();
    }
    // Reached on success and failure alike, so the tree is released once. The data holds its own
    // copies of names and numbers and keeps no pointer into it.
    json_object_put(root);
    return data;
}

std::unique_ptr<SkeletonData> SkeletonJsonReader::readFile(const std::string& path) {
    std::string contents;
    // An unset callback and a failed read give the same error.
    if (!skeletonFileCallbacks.readFile || !skeletonFileCallbacks.readFile(path, contents)) {
        error_ = "cannot read skeleton file " + path;
        return nullptr;
    }
    std::unique_ptr<SkeletonData> data = readText(contents);
    // The path is put in front here because readText works on text alone and does not know which
    // file it came from.
    if (!data) error_ = path + ": " + error_;
    return data;
}

}  // namespace platform
