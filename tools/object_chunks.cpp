/*
 * Turns object and timeline declarations into chunk bytes, reads the same declarations from game
 * text, and prints chunk bytes back as that text. The parsers fill declarations and keep code
 * names as words; the writers turn those names into code indices through codeIndex, and the
 * listings turn indices back through codeNames. Writer and listing share one byte layout field by
 * field, so a change to one needs the same change in the other. Records are appended to the
 * payload while their offsets are filled into tables written earlier, and events are grouped by
 * kind on the way out.
 */
#include "tools/object_chunks.h"

#include <cmath>

#include "data/byte_reader.h"
#include "tools/chunk_text.h"
#include "vm/builtins/builtin_constants.h"

namespace {

using namespace chunk_text;

// Kinds run from 0 to 11. The writer puts out this many kind lists for an object, and the listing
// refuses a larger count.
constexpr int32_t kKindCount = 12;
constexpr int32_t kActionRecordSize = 36;  // the code index at 32; the other fields are written as 0

// An event kind or subtype written as a number or as a built-in constant with a
// whole value (EVENT_STEP, STEP_BEGIN, VK_SPACE); a kind name must start EVENT_.
bool parseEventWord(const std::string& word, bool kind, int64_t& out) {
    // A plain number wins over a constant, and it may be any 32-bit value here. For a kind, the
    // range 0 to 11 is checked later, in writeObjectChunk.
    if (parseNumber(word, INT32_MIN, INT32_MAX, out)) return true;
    if (kind && word.rfind("EVENT_", 0) != 0) return false;
    const BuiltinConstantDefinition* d = findBuiltinConstantDefinition(word.c_str());
    // The fraction test also turns away NaN, which compares unequal to itself, and the magnitude
    // test turns away infinity. Both must come before the cast to an integer below, which is
    // undefined for such values.
    if (!d || d->value != std::trunc(d->value) || std::fabs(d->value) > INT32_MAX) return false;
    out = int64_t(d->value);
    return true;
}

// {action count, action offsets} and the action records; "-" writes no action.
bool putActionList(FormBuilder& form, FormBuilder::ChunkId chunk, const std::string& code,
                   const std::map<std::string, int32_t>& codeIndex, std::string& error) {
    // A count of 0 is the whole list: no offsets and no record follow, and codeNameOf reads it
    // back as "-".
    if (code == "-") {
        form.putI32(chunk, 0);
        return true;
    }
    // The name is looked up before anything is appended, so an unknown code leaves no half-written
    // action list behind.
    auto it = codeIndex.find(code);
    if (it == codeIndex.end()) {
        error = "unknown code " + code;
        return false;
    }
    form.putI32(chunk, 1);
    // The offset's place is remembered and a 0 is put there first, because the record it points to
    // starts only after this word.
    size_t offsetAt = form.payload(chunk).size();
    form.putI32(chunk, 0);
    form.setPositionOffset(chunk, offsetAt, chunk, form.payload(chunk).size());
    // Eight zero words fill bytes 0 to 31 of the record, which puts the code index at byte 32,
    // where codeNameOf reads it. With the list starting at byte 0, the count is at 0, the offset
    // at 4, the record at 8 and the index at 40.
    for (int32_t k = 0; k < 8; ++k) form.putI32(chunk, 0);
    form.putI32(chunk, it->second);
    return true;
}

}  // namespace

// Appends one record per object in declaration order, while the offset table is in index order. On
// failure the payload keeps whatever was appended before the error, so the form should not be used
// after a false result.
bool writeObjectChunk(FormBuilder& form, FormBuilder::ChunkId chunk, const std::vector<ObjectDeclaration>& objects,
                      uint8_t version, const std::map<std::string, int32_t>& codeIndex, std::string& error) {
    std::vector<int32_t> indices;
    int32_t count;
    if (!assignIndices(objects, "object", indices, count, error)) return false;
    size_t tableAt = putOffsetTable(form, chunk, count);
    for (size_t o = 0; o < objects.size(); ++o) {
        const ObjectDeclaration& d = objects[o];
        // The slot comes from the assigned index and not from o. If the first declared object has
        // index 3, its record comes first but its offset goes to tableAt + 12.
        form.setPositionOffset(chunk, tableAt + 4 * size_t(indices[o]), chunk, form.payload(chunk).size());
        form.putTextOffset(chunk, d.name);
        form.putI32(chunk, d.sprite);
        form.putI32(chunk, d.visible);
        form.putI32(chunk, d.solid);
        form.putI32(chunk, d.depth);
        form.putI32(chunk, d.persistent);
        form.putI32(chunk, d.parent);
        form.putI32(chunk, d.mask);
        // The version decides the record's length, and nothing in the record itself tells which
        // fields are present. The listing has to be given the same version to find the event lists
        // that follow.
        if (version >= 6) {
            form.putI32(chunk, d.usesPhysics);
            form.putI32(chunk, d.sensor);
            form.putI32(chunk, d.shape);
            form.putF32(chunk, d.density);
            form.putF32(chunk, d.restitution);
            form.putI32(chunk, d.group);
            form.putF32(chunk, d.linearDamping);
            form.putF32(chunk, d.angularDamping);
            // The point count stands before the version 9 fields, but the points come after them.
            // A reader must keep the count while it reads friction, awake and kinematic.
            form.putI32(chunk, int32_t(d.points.size()));
            if (version >= 9) {
                form.putF32(chunk, d.friction);
                form.putI32(chunk, d.awake);
                form.putI32(chunk, d.kinematic);
            }
            for (const auto& p : d.points) {
                form.putF32(chunk, p.first);
                form.putF32(chunk, p.second);
            }
        }
        // Checked ahead of the grouping below, where an event with a kind such as 12 would match
        // no pass of the loop and be dropped without a word.
        for (const ObjectEventDeclaration& e : d.events) {
            if (e.kind < 0 || e.kind >= kKindCount) {
                error = "object " + d.name + ": event kind " + std::to_string(e.kind) + " is not 0 to 11";
                return false;
            }
        }
        // Twelve lists are written even when the object has no events; a kind without events gets
        // a list of length 0. The position in this table is the kind, so the number itself is not
        // stored with the event.
        size_t kindsAt = putOffsetTable(form, chunk, kKindCount);
        for (int32_t kind = 0; kind < kKindCount; ++kind) {
            form.setPositionOffset(chunk, kindsAt + 4 * size_t(kind), chunk, form.payload(chunk).size());
            // Collecting pointers first gives the length that the list's table needs. Events of
            // one kind keep their declaration order, and two with the same subtype are both
            // written.
            std::vector<const ObjectEventDeclaration*> ofKind;
            for (const ObjectEventDeclaration& e : d.events)
                if (e.kind == kind) ofKind.push_back(&e);
            size_t listAt = putOffsetTable(form, chunk, int32_t(ofKind.size()));
            for (size_t m = 0; m < ofKind.size(); ++m) {
                form.setPositionOffset(chunk, listAt + 4 * m, chunk, form.payload(chunk).size());
                // The action list follows the subtype directly, without an offset of its own. It
                // therefore starts 4 bytes into the entry, which the listing relies on.
                form.putI32(chunk, ofKind[m]->subtype);
                if (!putActionList(form, chunk, ofKind[m]->code, codeIndex, error)) {
                    // putActionList knows only the code name, so the object's name is added here.
                    error = "object " + d.name + ": " + error;
                    return false;
                }
            }
        }
    }
    return true;
}

// Follows the same scheme as the object writer: an offset table in index order and records in
// declaration order, left partly written when a code name is unknown.
bool writeTimelineChunk(FormBuilder& form, FormBuilder::ChunkId chunk, const std::vector<TimelineDeclaration>& timelines,
                        const std::map<std::string, int32_t>& codeIndex, std::string& error) {
    std::vector<int32_t> indices;
    int32_t count;
    if (!assignIndices(timelines, "timeline", indices, count, error)) return false;
    size_t tableAt = putOffsetTable(form, chunk, count);
    for (size_t t = 0; t < timelines.size(); ++t) {
        const TimelineDeclaration& d = timelines[t];
        form.setPositionOffset(chunk, tableAt + 4 * size_t(indices[t]), chunk, form.payload(chunk).size());
        form.putTextOffset(chunk, d.name);
        form.putI32(chunk, int32_t(d.moments.size()));
        // The (step, offset) pairs must lie next to each other, so they are written in one run
        // with 0 as the offset, and the action lists follow after the last pair.
        size_t pairsAt = form.payload(chunk).size();
        for (const TimelineMomentDeclaration& m : d.moments) {
            form.putI32(chunk, m.step);
            form.putI32(chunk, 0);
        }
        for (size_t m = 0; m < d.moments.size(); ++m) {
            // A pair takes 8 bytes and its offset is the second word. For m = 2 the offset is at
            // pairsAt + 20.
            form.setPositionOffset(chunk, pairsAt + 8 * m + 4, chunk, form.payload(chunk).size());
            if (!putActionList(form, chunk, d.moments[m].code, codeIndex, error)) {
                error = "timeline " + d.name + ": " + error;
                return false;
            }
        }
    }
    return true;
}

// Lines may come in any order, and a field without a line keeps its default from
// ObjectDeclaration. Events and points are appended, so repeated lines add up, while a repeated
// single value replaces the earlier one.
bool parseObjectBlock(const std::vector<std::string>& head, const std::vector<std::string>& lines, size_t& next,
                      ObjectDeclaration& object, std::string& error) {
    if (!parseHeadIndex(head, "object", object.name, object.index, error)) return false;
    return readBlock(lines, next, "object", error, [&](const std::vector<std::string>& w, std::string& problem) {
        const std::string& key = w[0];
        // 64 bits wide because the sprite line accepts values up to 0xFFFFFFFF, beyond the signed
        // 32-bit range.
        int64_t n;
        auto number = [&](size_t k, int64_t low, int64_t high, int64_t& out) {
            if (k < w.size() && parseNumber(w[k], low, high, out)) return true;
            problem = key + " takes a number";
            return false;
        };
        if (key == "event") {
            int64_t kind, subtype;
            if (w.size() != 4) {
                problem = "event takes KIND SUBTYPE CODE";
                return false;
            }
            if (!parseEventWord(w[1], true, kind)) {
                problem = "event kind " + w[1] + " is not a number or an EVENT_ name (docs/events.md)";
                return false;
            }
            if (!parseEventWord(w[2], false, subtype)) {
                problem = "event subtype " + w[2] + " is not a number or a named constant (docs/events.md)";
                return false;
            }
            // The code name is stored as a word and not looked up yet. An unknown name is
            // therefore reported by the writer and not by this parser.
            object.events.push_back({int32_t(kind), int32_t(subtype), w[3]});
        } else if (key == "point") {
            float x, y;
            if (w.size() != 3 || !parseFloat(w[1], x) || !parseFloat(w[2], y)) {
                problem = "point takes X Y";
                return false;
            }
            object.points.emplace_back(x, y);
        } else if (key == "physics") {
            // Words after "physics" are taken in pairs of field and value, so one line can set
            // some fields or many, in any order. "physics uses 1 density 0.5" makes two passes,
            // with k = 1 and k = 3; a field without a value ends in the error below.
            for (size_t k = 1; k < w.size(); k += 2) {
                const std::string& field = w[k];
                float f = 0;
                if (k + 1 >= w.size() || !parseFloat(w[k + 1], f)) {
                    problem = "physics " + field + " takes a number";
                    return false;
                }
                // Values arrive as floats whatever the field's type. Flags take any nonzero value
                // as true, and shape and group drop the fraction, so 2.7 becomes 2.
                if (field == "uses") object.usesPhysics = f != 0;
                else if (field == "sensor") object.sensor = f != 0;
                else if (field == "shape") object.shape = int32_t(f);
                else if (field == "density") object.density = f;
                else if (field == "restitution") object.restitution = f;
                else if (field == "group") object.group = int32_t(f);
                else if (field == "linear_damping") object.linearDamping = f;
                else if (field == "angular_damping") object.angularDamping = f;
                else if (field == "friction") object.friction = f;
                else if (field == "awake") object.awake = f != 0;
                else if (field == "kinematic") object.kinematic = f != 0;
                else {
                    problem = "unknown physics field " + field;
                    return false;
                }
            }
        } else if (key == "visible" || key == "solid" || key == "persistent") {
            // Unlike the flags on a physics line, these accept only 0 or 1, which is also what the
            // listing prints.
            if (!number(1, 0, 1, n)) return false;
            (key == "visible" ? object.visible : key == "solid" ? object.solid : object.persistent) = n != 0;
        } else if (key == "sprite") {
            // The range spans the signed and the unsigned reading of 32 bits, so a sprite with bit
            // 31 set can be written either way. 2147483653 (0x80000005) is stored as -2147483643,
            // and the listing prints that negative form.
            if (!number(1, INT32_MIN, 0xFFFFFFFFll, n)) return false;
            object.sprite = int32_t(uint32_t(n));
        } else if (key == "depth" || key == "parent" || key == "mask") {
            if (!number(1, INT32_MIN, INT32_MAX, n)) return false;
            (key == "depth" ? object.depth : key == "parent" ? object.parent : object.mask) = int32_t(n);
        } else {
            problem = "unknown object line " + key;
            return false;
        }
        return true;
    });
}

bool parseTimelineBlock(const std::vector<std::string>& head, const std::vector<std::string>& lines, size_t& next,
                        TimelineDeclaration& timeline, std::string& error) {
    if (!parseHeadIndex(head, "timeline", timeline.name, timeline.index, error)) return false;
    return readBlock(lines, next, "timeline", error, [&](const std::vector<std::string>& w, std::string& problem) {
        int64_t step;
        // The word count is tested before w[1] is read. Steps may be negative, and they are kept
        // in the order given, without sorting or a check for repeats.
        if (w[0] != "moment" || w.size() != 3 || !parseNumber(w[1], INT32_MIN, INT32_MAX, step)) {
            problem = "a timeline holds lines moment STEP CODE";
            return false;
        }
        timeline.moments.push_back({int32_t(step), w[2]});
        return true;
    });
}

namespace {

// Reads back what putActionList wrote: the name of the code that the first action runs. Further
// actions in the list are not looked at. The result "-" stands for an empty list but is also
// returned on a read failure, so callers must look at the failure state as well.
std::string codeNameOf(ByteReader& chunk, uint32_t listAt, const std::vector<std::string>& codeNames) {
    ByteReader list = chunk.restFrom(listAt, "action list");
    uint32_t actions = list.count(4);
    if (list.failed() || actions == 0) return "-";
    ByteReader action = chunk.restFrom(list.u32(), "action record");
    int32_t index = action.i32At(32);
    if (action.failed()) return "-";
    // The index comes from the data file, so it is checked before it is used on codeNames. A bad
    // one is recorded as an error at its own position, byte 32 of the record.
    if (index < 0 || size_t(index) >= codeNames.size()) {
        action.fail(action.begin() + 32, "code index %d lies outside the code list", index);
        return "-";
    }
    return codeNames[size_t(index)];
}

}  // namespace

// Walks the offset table in index order and appends one block per filled slot. Block text is
// appended even when reading fails inside it, so out may end with an incomplete object when the
// result is false.
bool listObjectChunk(std::vector<uint8_t>& file, uint32_t at, uint32_t length, int version,
                     const std::vector<std::string>& codeNames, std::string& out, std::string& error) {
    DataError dataError;
    ByteReader chunk = ByteReader::forChunk(file.data(), uint32_t(file.size()), at, length, &dataError, "data file",
                                            makeChunkTag("OBJT"));
    std::vector<uint32_t> offsets = chunk.offsetList();
    // The index that the parser would assign without being told. With slots 0, 1 and 4 filled,
    // only the third object gets " index 4"; an object in slot 5 would again need none.
    int32_t expected = 0;
    for (size_t i = 0; i < offsets.size() && !chunk.failed(); ++i) {
        // A 0 offset marks an empty slot. expected is not moved on, so the next object found
        // prints its index and the gap survives a round trip.
        if (!offsets[i]) continue;
        ByteReader e = chunk.restFrom(offsets[i], "object entry");
        const char* name = chunk.textAt(e.u32(), "object name");
        std::string text = "object " + quotedText(name ? name : "");
        if (int32_t(i) != expected) text += " index " + std::to_string(i);
        expected = int32_t(i) + 1;
        text += "\n    sprite " + std::to_string(e.i32());
        // Any nonzero word is listed as 1, because the parser takes nothing but 0 and 1 for this
        // line.
        text += "\n    visible " + std::to_string(e.u32() != 0);
        text += "\n    solid " + std::to_string(e.u32() != 0);
        text += "\n    depth " + std::to_string(e.i32());
        text += "\n    persistent " + std::to_string(e.u32() != 0);
        text += "\n    parent " + std::to_string(e.i32());
        text += "\n    mask " + std::to_string(e.i32()) + "\n";
        if (version >= 6) {
            text += "    physics uses " + std::to_string(e.u32() != 0);
            text += " sensor " + std::to_string(e.u32() != 0);
            text += " shape " + std::to_string(e.i32());
            text += " density " + floatText(e.f32());
            text += " restitution " + floatText(e.f32());
            text += " group " + std::to_string(e.i32());
            text += " linear_damping " + floatText(e.f32());
            text += " angular_damping " + floatText(e.f32());
            uint32_t points = e.u32();
            if (version >= 9) {
                text += " friction " + floatText(e.f32());
                text += " awake " + std::to_string(e.u32() != 0);
                text += " kinematic " + std::to_string(e.u32() != 0);
            }
            text += "\n";
            // The product is taken in 64 bits: a count of 0x20000000 times 8 would wrap to 0 in 32
            // bits and pass the test.
            if (uint64_t(points) * 8 > e.remaining()) e.fail(e.position(), "%u physics points run past the chunk", points);
            for (uint32_t p = 0; p < points && !e.failed(); ++p) {
                // x is read in a statement of its own. Within one expression the order of two f32
                // calls would not be fixed, and x and y could change places.
                std::string x = floatText(e.f32());
                text += "    point " + x + " " + floatText(e.f32()) + "\n";
            }
        }
        uint32_t kinds = e.u32();
        // The count has just been read, so position() - 4 names the field itself in the message.
        // Fewer than twelve lists are accepted.
        if (!e.failed() && kinds > uint32_t(kKindCount)) e.fail(e.position() - 4, "%u event kind lists", kinds);
        for (uint32_t k = 0; k < kinds && !e.failed(); ++k) {
            ByteReader list = chunk.restFrom(e.u32(), "event kind list");
            uint32_t entries = list.count(4);
            for (uint32_t m = 0; m < entries && !list.failed(); ++m) {
                // The entry's position is kept because the action list starts right behind the
                // 4-byte subtype, at entryAt + 4.
                uint32_t entryAt = list.u32();
                ByteReader ev = chunk.restFrom(entryAt, "event entry");
                int32_t subtype = ev.i32();
                std::string code = codeNameOf(chunk, entryAt + 4, codeNames);
                // The kind is the list's position k. Events therefore come out grouped by kind, in
                // numbers, even if the text they were built from mixed the kinds or used constant
                // names.
                text += "    event " + std::to_string(k) + " " + std::to_string(subtype) + " " + code + "\n";
            }
        }
        out += text + "end\n";
    }
    if (dataError.failed) error = dataError.message;
    return !dataError.failed;
}

// Mirrors writeTimelineChunk and uses the same rules as the object listing for empty slots,
// printed indices and partial text on failure.
bool listTimelineChunk(std::vector<uint8_t>& file, uint32_t at, uint32_t length,
                       const std::vector<std::string>& codeNames, std::string& out, std::string& error) {
    DataError dataError;
    ByteReader chunk = ByteReader::forChunk(file.data(), uint32_t(file.size()), at, length, &dataError, "data file",
                                            makeChunkTag("TMLN"));
    std::vector<uint32_t> offsets = chunk.offsetList();
    int32_t expected = 0;
    for (size_t i = 0; i < offsets.size() && !chunk.failed(); ++i) {
        if (!offsets[i]) continue;
        ByteReader e = chunk.restFrom(offsets[i], "timeline entry");
        const char* name = chunk.textAt(e.u32(), "timeline name");
        std::string text = "timeline " + quotedText(name ? name : "");
        if (int32_t(i) != expected) text += " index " + std::to_string(i);
        expected = int32_t(i) + 1;
        text += "\n";
        // A moment takes 8 bytes here, its step and the offset of its action list.
        uint32_t moments = e.count(8);
        for (uint32_t m = 0; m < moments && !e.failed(); ++m) {
            // Step and offset are read in separate statements to keep them in file order.
            int32_t step = e.i32();
            uint32_t listAt = e.u32();
            text += "    moment " + std::to_string(step) + " " + codeNameOf(chunk, listAt, codeNames) + "\n";
        }
        out += text + "end\n";
    }
    if (dataError.failed) error = dataError.message;
    return !dataError.failed;
}
