/*
 * Writes rooms as chunk records, parses their text blocks, prints chunks back as text, and builds
 * an older stream form of a single room. A room record is a fixed block of fields followed by
 * lists of backgrounds, views, instances, tiles and, from format 2, layers; the fixed block holds
 * the offsets of those lists. The listing reads it by byte position, so the writer's field order
 * and the listing's numbers must agree. Creation codes stay words in the declarations and become
 * ids when the chunk is written. Layers are left to separate functions, which get the offset field
 * or the open text block passed in.
 */
#include "tools/room_chunk.h"

#include <cstdio>

#include "data/byte_reader.h"
#include "data/memory_stream.h"
#include "tools/chunk_text.h"

namespace {

using namespace chunk_text;

// The fixed block adds up as 8 bytes of text offsets, 28 of seven integers, 4 of flags and format,
// 16 of list offsets, 4 for physics, 16 of zeros, 12 of three floats and 4 for the layer field.
constexpr uint32_t kEntrySize = 92;

// A creation code word as the code id it stands for: "-" is -1, "#N" the raw N.
bool codeIdOf(const std::string& code, const std::map<std::string, int32_t>& codeIndex, int32_t& id,
              std::string& error) {
    int64_t n;
    // The forms are tried in order, so "-" and "#" with a valid number are never looked up as
    // names. A word like "#start" fails the number test and is still tried as a name.
    if (code == "-") {
        id = -1;
    } else if (code.size() > 1 && code[0] == '#' && parseNumber(code.substr(1), INT32_MIN, INT32_MAX, n)) {
        id = int32_t(n);
    } else if (auto it = codeIndex.find(code); it != codeIndex.end()) {
        id = it->second;
    } else {
        error = "unknown code " + code;
        return false;
    }
    return true;
}

// The word that lists a code id: its name, "-" for -1, "#N" for an id outside the code list.
std::string codeWordOf(int32_t id, const std::vector<std::string>& codeNames) {
    // Tested before the range, as -1 would otherwise come out as "#-1". Both forms are read back
    // by codeIdOf as the same id.
    if (id == -1) return "-";
    if (id < 0 || size_t(id) >= codeNames.size()) return "#" + std::to_string(id);
    return codeNames[size_t(id)];
}

// A pointer list of n records whose offsets are filled as the records follow.
size_t putRecordList(FormBuilder& form, FormBuilder::ChunkId chunk, size_t fieldAt, size_t n) {
    // The current end of the payload is where the list will begin, so the field must be set before
    // putOffsetTable appends to it.
    form.setPositionOffset(chunk, fieldAt, chunk, form.payload(chunk).size());
    return putOffsetTable(form, chunk, int32_t(n));
}

std::string hexText(uint32_t v) {
    char text[16];
    // Ten characters and the terminating zero fit in the 16 bytes for any 32-bit value.
    std::snprintf(text, sizeof text, "0x%08X", v);
    return text;
}

}  // namespace

// Rooms are appended in declaration order, and each list with its records follows the fixed block
// of its room. An unknown code stops the writing and leaves the rooms already appended in the
// payload.
bool writeRoomChunk(FormBuilder& form, FormBuilder::ChunkId chunk, const std::vector<RoomDeclaration>& rooms,
                    const std::map<std::string, int32_t>& codeIndex, std::string& error) {
    std::vector<int32_t> indices;
    int32_t count;
    if (!assignIndices(rooms, "room", indices, count, error)) return false;
    size_t tableAt = putOffsetTable(form, chunk, count);
    for (size_t r = 0; r < rooms.size(); ++r) {
        const RoomDeclaration& d = rooms[r];
        // The start of the record. The list offsets are later filled in at fixed distances from
        // it, which hold only while the fields below keep their order and sizes.
        const size_t at = form.payload(chunk).size();
        form.setPositionOffset(chunk, tableAt + 4 * size_t(indices[r]), chunk, at);
        int32_t roomCode;
        // Resolved before the record's first field is appended, although the table entry above is
        // already set.
        if (!codeIdOf(d.creationCode, codeIndex, roomCode, error)) {
            error = "room " + d.name + ": " + error;
            return false;
        }
        form.putTextOffset(chunk, d.name);
        form.putTextOffset(chunk, d.caption);
        form.putI32(chunk, d.width);
        form.putI32(chunk, d.height);
        form.putI32(chunk, d.speed);
        form.putI32(chunk, d.persistent);
        form.putI32(chunk, d.colour);
        form.putI32(chunk, d.showColour);
        form.putI32(chunk, roomCode);
        form.putU16(chunk, d.flags);
        form.putU16(chunk, uint16_t(d.format));
        // These words sit at at + 40, 44, 48 and 52, for backgrounds, views, instances and tiles
        // in that order.
        for (int k = 0; k < 4; ++k) form.putI32(chunk, 0);  // the four lists, placed below
        form.putI32(chunk, d.physics);
        for (int k = 0; k < 4; ++k) form.putI32(chunk, 0);
        form.putF32(chunk, d.gravityX);
        form.putF32(chunk, d.gravityY);
        form.putF32(chunk, d.pixelsToMetres);
        // The word at at + 88 has two uses. Below format 2 it carries layerField as it is; from
        // format 2 on it is a placeholder that writeLayerList fills at the end of the room.
        form.putU32(chunk, d.format >= 2 ? 0 : d.layerField);

        // A list is written even when it has no entries, so the field points to a list of length 0
        // and is not left at 0.
        size_t list = putRecordList(form, chunk, at + 40, d.backgrounds.size());
        for (size_t k = 0; k < d.backgrounds.size(); ++k) {
            const RoomBackgroundDeclaration& b = d.backgrounds[k];
            form.setPositionOffset(chunk, list + 4 * k, chunk, form.payload(chunk).size());
            // Ten integers make the 40-byte record that the listing asks for, with flags widened
            // to whole words.
            for (int32_t v : {int32_t(b.visible), int32_t(b.foreground), b.index, b.x, b.y, int32_t(b.tileX),
                              int32_t(b.tileY), b.hspeed, b.vspeed, int32_t(b.stretch)})
                form.putI32(chunk, v);
        }
        list = putRecordList(form, chunk, at + 44, d.views.size());
        for (size_t k = 0; k < d.views.size(); ++k) {
            const RoomViewDeclaration& v = d.views[k];
            form.setPositionOffset(chunk, list + 4 * k, chunk, form.payload(chunk).size());
            // Fourteen integers, 56 bytes in all.
            for (int32_t n : {int32_t(v.visible), v.viewX, v.viewY, v.viewWidth, v.viewHeight, v.portX, v.portY,
                              v.portWidth, v.portHeight, v.hborder, v.vborder, v.hspeed, v.vspeed, v.follow})
                form.putI32(chunk, n);
        }
        list = putRecordList(form, chunk, at + 48, d.instances.size());
        for (size_t k = 0; k < d.instances.size(); ++k) {
            const RoomInstanceDeclaration& i = d.instances[k];
            int32_t code;
            // Looked up before the offset is set, so no table entry points to an instance that was
            // never written.
            if (!codeIdOf(i.code, codeIndex, code, error)) {
                error = "room " + d.name + ": " + error;
                return false;
            }
            form.setPositionOffset(chunk, list + 4 * k, chunk, form.payload(chunk).size());
            // Five integers, two scales, the colour and the angle make 36 bytes. The colour stands
            // between the floats and is written as an integer.
            for (int32_t n : {i.x, i.y, i.object, i.id, code}) form.putI32(chunk, n);
            form.putF32(chunk, i.xScale);
            form.putF32(chunk, i.yScale);
            form.putU32(chunk, i.colour);
            form.putF32(chunk, i.angle);
        }
        list = putRecordList(form, chunk, at + 52, d.tiles.size());
        for (size_t k = 0; k < d.tiles.size(); ++k) {
            const RoomTileDeclaration& t = d.tiles[k];
            form.setPositionOffset(chunk, list + 4 * k, chunk, form.payload(chunk).size());
            // Nine integers, two scales and the colour make 48 bytes.
            for (int32_t n : {t.x, t.y, t.background, t.left, t.top, t.width, t.height, t.depth, t.id})
                form.putI32(chunk, n);
            form.putF32(chunk, t.xScale);
            form.putF32(chunk, t.yScale);
            form.putU32(chunk, t.colour);
        }
        // Must come after the fixed block, since it fills the word that was put there as 0.
        if (d.format >= 2) writeLayerList(form, chunk, at + 88, d.layers);
    }
    return true;
}

// Fields not mentioned keep their defaults. Backgrounds, views, instances and tiles are appended
// in line order, and that is the order they have in the chunk.
bool parseRoomBlock(const std::vector<std::string>& head, const std::vector<std::string>& lines, size_t& next,
                    RoomDeclaration& room, std::string& error) {
    if (!parseHeadIndex(head, "room", room.name, room.index, error)) return false;
    return readBlock(lines, next, "room", error, [&](const std::vector<std::string>& w, std::string& problem) {
        const std::string& key = w[0];
        // Integer words from position 1 on, exactly count of them.
        auto integers = [&](size_t count, std::vector<int32_t>& out) {
            // Cleared first so that values from an earlier use cannot count towards the expected
            // number.
            out.clear();
            int64_t n;
            for (size_t k = 1; k < w.size(); ++k) {
                // The upper limit covers unsigned values such as colours with the top bit set. The
                // cast keeps the bits: 4294967295 is stored as -1.
                if (!parseNumber(w[k], INT32_MIN, 0xFFFFFFFFll, n)) break;
                out.push_back(int32_t(uint32_t(n)));
            }
            // Both tests are needed: the first catches missing or extra words, the second a word
            // that was no number and ended the loop early.
            if (w.size() == count + 1 && out.size() == count) return true;
            problem = key + " takes " + std::to_string(count) + " numbers";
            return false;
        };
        auto real = [&](size_t k, float& out) {
            if (k < w.size() && parseFloat(w[k], out)) return true;
            problem = key + " takes a number at word " + std::to_string(k);
            return false;
        };
        std::vector<int32_t> n;
        if (key == "caption") {
            if (w.size() != 2) {
                problem = "caption takes a text";
                return false;
            }
            room.caption = w[1];
        } else if (key == "creation_code") {
            if (w.size() != 2) {
                problem = "creation_code takes a code name, - or #N";
                return false;
            }
            // Kept as a word; whether the code exists is found out only in writeRoomChunk.
            room.creationCode = w[1];
        } else if (key == "size") {
            if (!integers(2, n)) return false;
            room.width = n[0];
            room.height = n[1];
        } else if (key == "speed" || key == "colour" || key == "persistent" || key == "show_colour" || key == "flags" ||
                   key == "format" || key == "layer_field") {
            if (!integers(1, n)) return false;
            if (key == "speed") room.speed = n[0];
            else if (key == "colour") room.colour = n[0];
            else if (key == "persistent") room.persistent = n[0] != 0;
            else if (key == "show_colour") room.showColour = n[0] != 0;
            else if (key == "flags") room.flags = uint16_t(n[0]);
            else if (key == "format") room.format = int16_t(n[0]);
            else room.layerField = uint32_t(n[0]);
        } else if (key == "physics") {
            float enabled;
            // The word count is tested first and the tests stop at the first failure. The message
            // set by real is then replaced by the one that names the whole line.
            if (w.size() != 5 || !real(1, enabled) || !real(2, room.gravityX) || !real(3, room.gravityY) ||
                !real(4, room.pixelsToMetres)) {
                problem = "physics takes ENABLED GRAVITY_X GRAVITY_Y PIXELS_TO_METRES";
                return false;
            }
            room.physics = enabled != 0;
        } else if (key == "background") {
            if (!integers(10, n)) return false;
            // Values are matched to members by position alone, so the order of words, the order of
            // the struct's members and the order in the writer have to stay the same.
            room.backgrounds.push_back({n[0] != 0, n[1] != 0, n[2], n[3], n[4], n[5] != 0, n[6] != 0, n[7], n[8], n[9] != 0});
        } else if (key == "view") {
            if (!integers(14, n)) return false;
            room.views.push_back({n[0] != 0, n[1], n[2], n[3], n[4], n[5], n[6], n[7], n[8], n[9], n[10], n[11], n[12], n[13]});
        } else if (key == "instance") {
            RoomInstanceDeclaration i;
            int64_t v[4], colour;
            // The size test guards the word accesses that follow, because ok stops the loop and
            // the chain as soon as it is false. Word 5 is the code and is not parsed as a number.
            bool ok = w.size() == 10;
            for (size_t k = 0; ok && k < 4; ++k) ok = parseNumber(w[k + 1], INT32_MIN, INT32_MAX, v[k]);
            ok = ok && parseNumber(w[8], 0, 0xFFFFFFFFll, colour) && parseFloat(w[6], i.xScale) &&
                 parseFloat(w[7], i.yScale) && parseFloat(w[9], i.angle);
            if (!ok) {
                problem = "instance takes X Y OBJECT ID CODE XSCALE YSCALE COLOUR ANGLE";
                return false;
            }
            i.x = int32_t(v[0]);
            i.y = int32_t(v[1]);
            i.object = int32_t(v[2]);
            i.id = int32_t(v[3]);
            i.code = w[5];
            i.colour = uint32_t(colour);
            room.instances.push_back(i);
        } else if (key == "tile") {
            RoomTileDeclaration t;
            int64_t v[9], colour;
            bool ok = w.size() == 13;
            for (size_t k = 0; ok && k < 9; ++k) ok = parseNumber(w[k + 1], INT32_MIN, INT32_MAX, v[k]);
            ok = ok && parseFloat(w[10], t.xScale) && parseFloat(w[11], t.yScale) &&
                 parseNumber(w[12], 0, 0xFFFFFFFFll, colour);
            if (!ok) {
                problem = "tile takes X Y BACKGROUND LEFT TOP WIDTH HEIGHT DEPTH ID XSCALE YSCALE COLOUR";
                return false;
            }
            // The scales were parsed directly into t. The right side is built completely from them
            // before it is assigned, so naming t on both sides keeps their values.
            t = {int32_t(v[0]), int32_t(v[1]), int32_t(v[2]), int32_t(v[3]), int32_t(v[4]), int32_t(v[5]),
                 int32_t(v[6]), int32_t(v[7]), int32_t(v[8]), t.xScale, t.yScale, uint32_t(colour)};
            room.tiles.push_back(t);
        } else {
            // Any other key is offered to the layer parser, which also gets lines and next and can
            // so take further lines of its own. handled tells a faulty layer line, whose message
            // is kept, from a key that nobody knows.
            bool handled = false;
            if (parseLayerLine(w, lines, next, room.layers, handled, problem)) return true;
            if (!handled) problem = "unknown room line " + key;
            return false;
        }
        return true;
    });
}

bool listRoomChunk(std::vector<uint8_t>& file, uint32_t at, uint32_t length, const std::vector<std::string>& codeNames,
                   std::string& out, std::string& error) {
    DataError dataError;
    ByteReader chunk = ByteReader::forChunk(file.data(), uint32_t(file.size()), at, length, &dataError, "data file",
                                            makeChunkTag("ROOM"));
    std::vector<uint32_t> offsets = chunk.offsetList();
    int32_t expected = 0;
    // The records of a pointer list field, each handed to print.
    auto eachRecord = [&](uint32_t listAt, uint32_t size, const char* what, auto&& print) {
        // An offset of 0 is taken as a list without records and prints nothing, which is not an
        // error.
        if (!listAt) return;
        ByteReader list = chunk.restFrom(listAt, what);
        uint32_t n = list.count(4);
        for (uint32_t k = 0; k < n && !chunk.failed(); ++k) {
            // The size given by the caller is the full record length, so print can read its fields
            // in sequence from the start of the record.
            ByteReader record = chunk.recordAt(list.u32(), size, what);
            if (!chunk.failed()) print(record);
        }
    };
    for (size_t r = 0; r < offsets.size() && !chunk.failed(); ++r) {
        if (!offsets[r]) continue;
        ByteReader e = chunk.recordAt(offsets[r], kEntrySize, "room entry");
        // Leaves before any text of this room is built, so a room whose fixed block cannot be read
        // adds nothing to out.
        if (chunk.failed()) break;
        const char* name = chunk.textAt(e.u32At(0), "room name");
        const char* caption = chunk.textAt(e.u32At(4), "room caption");
        std::string text = "room " + quotedText(name ? name : "");
        if (int32_t(r) != expected) text += " index " + std::to_string(r);
        // Lets the listing omit " index" for consecutive rooms: with slots 0, 1 and 5 filled, only
        // the last one prints it.
        expected = int32_t(r) + 1;
        text += "\n    caption " + quotedText(caption ? caption : "");
        text += "\n    size " + std::to_string(e.i32At(8)) + " " + std::to_string(e.i32At(12));
        text += "\n    speed " + std::to_string(e.i32At(16));
        text += "\n    persistent " + std::to_string(e.u32At(20) != 0);
        text += "\n    colour " + hexText(e.u32At(24));
        text += "\n    show_colour " + std::to_string(e.u32At(28) != 0);
        text += "\n    creation_code " + codeWordOf(e.i32At(32), codeNames);
        text += "\n    flags " + std::to_string(e.u16At(36));
        // Signed, so a stored 0xFFFF is listed as -1 and counts as below 2 in the tests that
        // follow.
        const int16_t format = e.i16At(38);
        text += "\n    format " + std::to_string(format);
        // From format 2 on this word is the offset of the layer list, which would mean nothing in
        // the text, so it is printed only for lower formats and only when nonzero.
        if (format < 2 && e.u32At(88)) text += "\n    layer_field " + std::to_string(e.u32At(88));
        // The jump from 56 to 76 passes over the physics flag and the four words that the writer
        // fills with 0.
        text += "\n    physics " + std::to_string(e.u32At(56) != 0) + " " + floatText(e.f32At(76)) + " " +
                floatText(e.f32At(80)) + " " + floatText(e.f32At(84)) + "\n";
        eachRecord(e.u32At(40), 40, "background entry", [&](ByteReader& b) {
            text += "    background";
            // Flags are printed as stored and not reduced to 0 or 1; the parser takes any nonzero
            // number as true.
            for (int k = 0; k < 10; ++k) text += " " + std::to_string(b.i32());
            text += "\n";
        });
        eachRecord(e.u32At(44), 56, "view entry", [&](ByteReader& v) {
            text += "    view";
            for (int k = 0; k < 14; ++k) text += " " + std::to_string(v.i32());
            text += "\n";
        });
        eachRecord(e.u32At(48), 36, "instance entry", [&](ByteReader& i) {
            text += "    instance";
            for (int k = 0; k < 4; ++k) text += " " + std::to_string(i.i32());
            text += " " + codeWordOf(i.i32(), codeNames);
            // Scales and colour are read into variables first, because the order of reads inside
            // one long expression is not fixed and would mix up the fields.
            std::string xs = floatText(i.f32());
            std::string ys = floatText(i.f32());
            std::string colour = hexText(i.u32());
            text += " " + xs + " " + ys + " " + colour + " " + floatText(i.f32()) + "\n";
        });
        eachRecord(e.u32At(52), 48, "tile entry", [&](ByteReader& t) {
            text += "    tile";
            for (int k = 0; k < 9; ++k) text += " " + std::to_string(t.i32());
            std::string xs = floatText(t.f32());
            std::string ys = floatText(t.f32());
            text += " " + xs + " " + ys + " " + hexText(t.u32()) + "\n";
        });
        if (format >= 2) listLayerList(chunk, e.u32At(88), text);
        // A failure inside one of the lists still gets here, so the last block in out may be
        // incomplete when the result is false.
        out += text + "end\n";
    }
    if (dataError.failed) error = dataError.message;
    return !dataError.failed;
}

// Writes one room without a slot table or offsets: lists are stored inline behind their counts.
// The room's name, physics values, format and layers are not part of this form, nor are the
// scales, colours and angles of instances and tiles.
std::vector<uint8_t> roomStreamBytes(const RoomDeclaration& room, int32_t version) {
    MemoryStream s;
    // "-" means no code in the declarations, but this form stores codes as text, so it becomes an
    // empty string. The caption goes through the same step.
    auto text = [&](const std::string& t) { s.writeString(t == "-" ? "" : t.c_str()); };
    s.writeInt32(version);
    text(room.caption);
    s.writeInt32(room.width);
    s.writeInt32(room.height);
    s.writeInt32(room.speed);
    s.writeBool(room.persistent);
    s.writeInt32(room.colour);
    s.writeBool(room.showColour);
    text(room.creationCode);
    s.writeInt32(int32_t(room.backgrounds.size()));
    for (const RoomBackgroundDeclaration& b : room.backgrounds) {
        for (int32_t v : {int32_t(b.visible), int32_t(b.foreground), b.index, b.x, b.y, int32_t(b.tileX),
                          int32_t(b.tileY), b.hspeed, b.vspeed, int32_t(b.stretch)})
            s.writeInt32(v);
    }
    // Of the flags only bit 0 is stored, as a bool between backgrounds and views: flags 3 gives
    // true, flags 2 gives false.
    s.writeBool((room.flags & 1) != 0);
    s.writeInt32(int32_t(room.views.size()));
    for (const RoomViewDeclaration& v : room.views) {
        for (int32_t n : {int32_t(v.visible), v.viewX, v.viewY, v.viewWidth, v.viewHeight, v.portX, v.portY,
                          v.portWidth, v.portHeight, v.hborder, v.vborder, v.hspeed, v.vspeed, v.follow})
            s.writeInt32(n);
    }
    s.writeInt32(int32_t(room.instances.size()));
    for (const RoomInstanceDeclaration& i : room.instances) {
        for (int32_t n : {i.x, i.y, i.object, i.id}) s.writeInt32(n);
        // The word itself is written, not an id, so no code list is needed and an unknown name is
        // not noticed here.
        text(i.code);
    }
    s.writeInt32(int32_t(room.tiles.size()));
    for (const RoomTileDeclaration& t : room.tiles) {
        for (int32_t n : {t.x, t.y, t.background, t.left, t.top, t.width, t.height, t.depth, t.id}) s.writeInt32(n);
    }
    // Copies the bytes out up to the write position, so the result does not depend on the stream,
    // which ends with this function.
    return std::vector<uint8_t>(s.data(), s.data() + s.position());
}
