/*
 * Converts layer lists between text lines, LayerListDeclaration values and chunk bytes.
 * parseLayerLine turns a line and its block into a declaration, writeLayerList appends the list to
 * a chunk through putList and writeLayer, and listLayerList reads the bytes back and prints lines
 * in the parser's word order. Writer and lister share one layout, a 36-byte header followed by
 * data chosen by the type number, so a field moved in one has to move in the other. Raw counts and
 * offsets replace stored numbers only; the declared records are still written.
 */
#include "tools/layer_chunk.h"

#include <cstdio>

#include "data/byte_reader.h"
#include "tools/chunk_text.h"

namespace {

using namespace chunk_text;

std::string hexText(uint32_t v) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%08X", v);
    return text;
}

// A count-prefixed list of record offsets, filled as the records follow. A raw
// offset is stored in the field in place of the list's own.
size_t putList(FormBuilder& form, FormBuilder::ChunkId chunk, size_t fieldAt, size_t n, std::optional<uint32_t> count,
               std::optional<uint32_t> rawOffset = std::nullopt) {
    // The list starts at the current end of the payload, so the field has to be set before
    // putOffsetTable appends anything.
    if (rawOffset) form.setI32(chunk, fieldAt, int32_t(*rawOffset));
    else form.setPositionOffset(chunk, fieldAt, chunk, form.payload(chunk).size());
    const size_t at = putOffsetTable(form, chunk, int32_t(n));
    // The table keeps n slots whatever count says; only the number stored four bytes before the
    // first slot changes. With n = 2 and count = 9 the chunk says 9, but callers still fill slots
    // 0 and 1.
    if (count) form.setI32(chunk, at - 4, int32_t(*count));
    return at;
}

// The single word - is reserved for no name, so it is not stored as text.
void putName(FormBuilder& form, FormBuilder::ChunkId chunk, const std::string& name) {
    if (name == "-") form.putNullOffset(chunk);
    else form.putTextOffset(chunk, name);
}

// Appends one record at the end of the chunk. The nine header fields take 36 bytes, from the name
// at 0 to visible at 32, and a type outside 1 to 4 ends there.
void writeLayer(FormBuilder& form, FormBuilder::ChunkId chunk, const LayerDeclaration& d) {
    const size_t at = form.payload(chunk).size();
    putName(form, chunk, d.name);
    form.putI32(chunk, d.id);
    form.putI32(chunk, d.type);
    form.putI32(chunk, d.depth);
    for (float v : {d.x, d.y, d.hspeed, d.vspeed}) form.putF32(chunk, v);
    form.putI32(chunk, d.visible);
    switch (d.type) {
    case 1:
        for (int32_t v : {d.bgVisible, d.bgForeground, d.bgSprite, d.bgTileX, d.bgTileY, d.bgStretch})
            form.putI32(chunk, v);
        form.putU32(chunk, d.bgColour);
        form.putF32(chunk, d.bgFrame);
        form.putF32(chunk, d.bgSpeed);
        break;
    case 2:
        // A raw count changes only this number; the ids that follow are still the whole list.
        form.putU32(chunk, d.instanceCount ? *d.instanceCount : uint32_t(d.instances.size()));
        for (int32_t id : d.instances) form.putI32(chunk, id);
        break;
    case 3: {
        // Placeholders at 36 and 40 for the tile and sprite list offsets. putList patches each one
        // when its list begins, and the sprite list begins only after the last tile record.
        form.putI32(chunk, 0);
        form.putI32(chunk, 0);
        size_t list = putList(form, chunk, at + 36, d.tiles.size(), d.tileCount, d.tileListOffset);
        for (size_t k = 0; k < d.tiles.size(); ++k) {
            const LayerAssetTileDeclaration& t = d.tiles[k];
            // Slot k gets the position where the next record is about to start, so this goes
            // before the record's fields. A tile takes 48 bytes: nine integers, two scales and the
            // colour.
            form.setPositionOffset(chunk, list + 4 * k, chunk, form.payload(chunk).size());
            for (int32_t n : {t.x, t.y, t.sprite, t.left, t.top, t.width, t.height, t.depth, t.id}) form.putI32(chunk, n);
            form.putF32(chunk, t.xScale);
            form.putF32(chunk, t.yScale);
            form.putU32(chunk, t.colour);
        }
        list = putList(form, chunk, at + 40, d.sprites.size(), d.spriteCount, d.spriteListOffset);
        for (size_t k = 0; k < d.sprites.size(); ++k) {
            const LayerAssetSpriteDeclaration& s = d.sprites[k];
            form.setPositionOffset(chunk, list + 4 * k, chunk, form.payload(chunk).size());
            putName(form, chunk, s.name);
            for (int32_t n : {s.sprite, s.x, s.y}) form.putI32(chunk, n);
            form.putF32(chunk, s.xScale);
            form.putF32(chunk, s.yScale);
            form.putU32(chunk, s.colour);
            for (float v : {s.speed, s.frame, s.angle}) form.putF32(chunk, v);
        }
        break;
    }
    case 4:
        // Tileset, width and height sit at 36, 40 and 44, and the cells start at 48. Cells go out
        // as given, without comparing their number to width times height.
        for (int32_t v : {d.tileset, d.width, d.height}) form.putI32(chunk, v);
        for (uint32_t c : d.cells) form.putU32(chunk, c);
        break;
    default:
        break;
    }
}

}  // namespace

void writeLayerList(FormBuilder& form, FormBuilder::ChunkId chunk, size_t fieldAt, const LayerListDeclaration& list) {
    const size_t table = putList(form, chunk, fieldAt, list.layers.size(), list.count);
    for (size_t k = 0; k < list.layers.size(); ++k) {
        const LayerDeclaration& d = list.layers[k];
        // Without a raw offset the slot must be set before writeLayer moves the end of the
        // payload. With one, the record is still appended and only the slot holds the other value.
        if (!d.recordOffset) form.setPositionOffset(chunk, table + 4 * k, chunk, form.payload(chunk).size());
        writeLayer(form, chunk, d);
        if (d.recordOffset) form.setI32(chunk, table + 4 * k, int32_t(*d.recordOffset));
    }
}

bool parseLayerLine(const std::vector<std::string>& w, const std::vector<std::string>& lines, size_t& next,
                    LayerListDeclaration& list, bool& handled, std::string& problem) {
    // Both an unknown line and a malformed one return false, so the caller needs handled to tell
    // them apart.
    handled = true;
    int64_t n;
    if (w[0] == "layer_count") {
        if (w.size() != 2 || !parseNumber(w[1], INT32_MIN, 0xFFFFFFFFll, n)) {
            problem = "layer_count takes a number";
            return false;
        }
        list.count = uint32_t(n);
        return true;
    }
    if (w[0] != "layer") {
        handled = false;
        return false;
    }
    LayerDeclaration d;
    int64_t v[3];
    bool ok = w.size() == 5;
    for (size_t k = 0; ok && k < 3; ++k) ok = parseNumber(w[k + 2], INT32_MIN, INT32_MAX, v[k]);
    if (!ok) {
        problem = "layer takes NAME ID TYPE DEPTH";
        return false;
    }
    d.name = w[1];
    d.id = int32_t(v[0]);
    d.type = int32_t(v[1]);
    d.depth = int32_t(v[2]);
    std::string error;
    // Keys are not matched against the layer's type: cells in a type 2 layer parse, but writeLayer
    // ignores them. Repeating a key overwrites the earlier values, except for instances, cells,
    // tile and sprite, which append.
    const bool read = readBlock(lines, next, "layer", error, [&](const std::vector<std::string>& l, std::string& bad) {
        const std::string& key = l[0];
        // Converts count words starting at word from, after checking that they exist. The range
        // covers signed and unsigned 32-bit values, so a full colour fits, and a later int32_t
        // cast turns 4294967295 into -1.
        auto ints = [&](size_t from, size_t count, int64_t* out) {
            if (l.size() < from + count) return false;
            for (size_t k = 0; k < count; ++k)
                if (!parseNumber(l[from + k], INT32_MIN, 0xFFFFFFFFll, out[k])) return false;
            return true;
        };
        auto reals = [&](size_t from, size_t count, float* out) {
            if (l.size() < from + count) return false;
            for (size_t k = 0; k < count; ++k)
                if (!parseFloat(l[from + k], out[k])) return false;
            return true;
        };
        int64_t a[9];
        float f[3];
        bool good = true;
        if (key == "position" || key == "speed") {
            good = l.size() == 3 && reals(1, 2, f);
            if (good && key == "position") d.x = f[0], d.y = f[1];
            if (good && key == "speed") d.hspeed = f[0], d.vspeed = f[1];
        } else if (key == "visible") {
            good = l.size() == 2 && ints(1, 1, a);
            if (good) d.visible = a[0] != 0;
        } else if (key == "background") {
            good = l.size() == 10 && ints(1, 7, a) && reals(8, 2, f);
            if (good) {
                d.bgVisible = int32_t(a[0]);
                d.bgForeground = int32_t(a[1]);
                d.bgSprite = int32_t(a[2]);
                d.bgTileX = int32_t(a[3]);
                d.bgTileY = int32_t(a[4]);
                d.bgStretch = int32_t(a[5]);
                d.bgColour = uint32_t(a[6]);
                d.bgFrame = f[0];
                d.bgSpeed = f[1];
            }
        } else if (key == "instances" || key == "cells") {
            // Values add up over repeated lines, so map rows given on separate cells lines join
            // into one flat list.
            for (size_t k = 1; good && k < l.size(); ++k) {
                good = parseNumber(l[k], INT32_MIN, 0xFFFFFFFFll, n);
                if (good && key == "instances") d.instances.push_back(int32_t(uint32_t(n)));
                if (good && key == "cells") d.cells.push_back(uint32_t(n));
            }
        } else if (key == "tile") {
            LayerAssetTileDeclaration t;
            // Word 0 is the key, 1 to 9 are integers, 10 and 11 the scales and 12 the colour, 13
            // words in all. The colour lands in the outer n, which is only scratch space by now.
            good = l.size() == 13 && ints(1, 9, a) && reals(10, 2, f) && ints(12, 1, &n);
            if (good) {
                t = {int32_t(a[0]), int32_t(a[1]), int32_t(a[2]), int32_t(a[3]), int32_t(a[4]),
                     int32_t(a[5]), int32_t(a[6]), int32_t(a[7]), int32_t(a[8]), f[0], f[1], uint32_t(n)};
                d.tiles.push_back(t);
            }
        } else if (key == "sprite") {
            LayerAssetSpriteDeclaration s;
            float g[3];
            good = l.size() == 11 && ints(2, 3, a) && reals(5, 2, f) && ints(7, 1, &n) && reals(8, 3, g);
            if (good) {
                s = {l[1], int32_t(a[0]), int32_t(a[1]), int32_t(a[2]), f[0], f[1], uint32_t(n), g[0], g[1], g[2]};
                d.sprites.push_back(s);
            }
        } else if (key == "tilemap") {
            good = l.size() == 4 && ints(1, 3, a);
            if (good) d.tileset = int32_t(a[0]), d.width = int32_t(a[1]), d.height = int32_t(a[2]);
        } else if (key == "instance_count" || key == "tile_list_offset" || key == "sprite_list_offset" ||
                   key == "tile_count" || key == "sprite_count" || key == "record_offset") {
            good = l.size() == 2 && ints(1, 1, a);
            const uint32_t raw = uint32_t(a[0]);
            if (!good) {
            } else if (key == "instance_count") d.instanceCount = raw;
            else if (key == "tile_list_offset") d.tileListOffset = raw;
            else if (key == "sprite_list_offset") d.spriteListOffset = raw;
            else if (key == "tile_count") d.tileCount = raw;
            else if (key == "sprite_count") d.spriteCount = raw;
            else d.recordOffset = raw;
        } else {
            bad = "unknown layer line " + key;
            return false;
        }
        if (!good) bad = "malformed layer line " + key;
        return good;
    });
    // The layer joins the list only after its whole block has been read, so a bad line leaves no
    // half-filled entry behind.
    if (!read) {
        problem = error;
        return false;
    }
    list.layers.push_back(std::move(d));
    return true;
}

// Appends to text while reading, so after a failure text keeps the lines printed so far, possibly
// a layer without its end line.
void listLayerList(ByteReader& chunk, uint32_t listAt, std::string& text) {
    if (!listAt) return;
    ByteReader list = chunk.restFrom(listAt, "layer list");
    const uint32_t count = list.count(4);
    for (uint32_t k = 0; k < count && !chunk.failed(); ++k) {
        const uint32_t at = list.u32();
        // Only the common header is requested here, because the type at offset 8 decides how much
        // more is needed. The branches below open the record again from the same start, which
        // keeps their field offsets equal to writeLayer's.
        ByteReader r = chunk.recordAt(at, 36, "layer record");
        if (chunk.failed()) return;
        const char* name = chunk.textAt(r.u32At(0), "layer name");
        const int32_t type = r.i32At(8);
        text += "    layer " + (name ? quotedText(name) : std::string("-")) + " " + std::to_string(r.i32At(4)) + " " +
                std::to_string(type) + " " + std::to_string(r.i32At(12)) + "\n";
        text += "        position " + floatText(r.f32At(16)) + " " + floatText(r.f32At(20)) + "\n";
        text += "        speed " + floatText(r.f32At(24)) + " " + floatText(r.f32At(28)) + "\n";
        text += "        visible " + std::to_string(r.u32At(32) != 0) + "\n";
        if (type == 1) {
            ByteReader b = chunk.recordAt(at, 72, "background layer record");
            if (chunk.failed()) return;
            text += "        background";
            for (uint32_t f = 36; f < 60; f += 4) text += " " + std::to_string(b.i32At(f));
            text += " " + hexText(b.u32At(60)) + " " + floatText(b.f32At(64)) + " " + floatText(b.f32At(68)) + "\n";
        } else if (type == 2) {
            ByteReader ids = chunk.restFrom(at + 36, "instance layer record");
            const uint32_t n = ids.count(4);
            text += "        instances";
            for (uint32_t i = 0; i < n; ++i) text += " " + std::to_string(ids.i32());
            text += "\n";
        } else if (type == 3) {
            ByteReader h = chunk.recordAt(at, 44, "asset layer record");
            if (chunk.failed()) return;
            // Walks one offset list and hands print a reader for each record; a zero list offset
            // means no list. The failure test before print keeps out lines from a record that
            // could not be opened.
            auto each = [&](uint32_t listOffset, uint32_t size, const char* what, auto&& print) {
                if (!listOffset) return;
                ByteReader l = chunk.restFrom(listOffset, what);
                const uint32_t n = l.count(4);
                for (uint32_t i = 0; i < n && !chunk.failed(); ++i) {
                    ByteReader rec = chunk.recordAt(l.u32(), size, what);
                    if (!chunk.failed()) print(rec);
                }
            };
            each(h.u32At(36), 48, "asset tile record", [&](ByteReader& t) {
                text += "        tile";
                for (uint32_t f = 0; f < 36; f += 4) text += " " + std::to_string(t.i32At(f));
                text += " " + floatText(t.f32At(36)) + " " + floatText(t.f32At(40)) + " " + hexText(t.u32At(44)) + "\n";
            });
            each(h.u32At(40), 40, "asset sprite record", [&](ByteReader& s) {
                const char* spriteName = chunk.textAt(s.u32At(0), "asset sprite name");
                text += "        sprite " + (spriteName ? quotedText(spriteName) : std::string("-"));
                for (uint32_t f = 4; f < 16; f += 4) text += " " + std::to_string(s.i32At(f));
                text += " " + floatText(s.f32At(16)) + " " + floatText(s.f32At(20)) + " " + hexText(s.u32At(24));
                for (uint32_t f = 28; f < 40; f += 4) text += " " + floatText(s.f32At(f));
                text += "\n";
            });
        } else if (type == 4) {
            ByteReader h = chunk.recordAt(at, 48, "tile layer record");
            if (chunk.failed()) return;
            const int32_t w = h.i32At(40), hgt = h.i32At(44);
            text += "        tilemap " + std::to_string(h.i32At(36)) + " " + std::to_string(w) + " " +
                    std::to_string(hgt) + "\n";
            // A width or height of zero or less gives no cells. The product needs 64 bits: 65536
            // by 65536 is 4294967296, which would wrap to 0 in 32 bits and look like an empty map.
            const uint64_t n = w > 0 && hgt > 0 ? uint64_t(w) * uint64_t(hgt) : 0;
            // Even the largest width and height keep this sum within 64 bits. The test bounds n *
            // 4 by the block size before it is narrowed to uint32_t below, and the error points at
            // the width field.
            if (n && uint64_t(at) + 48 + n * 4 > chunk.blockSize()) {
                chunk.fail(at + 40, "tile layer of %d x %d cells runs past the end of the file", w, hgt);
                return;
            }
            if (n) {
                ByteReader cells = chunk.recordAt(at + 48, uint32_t(n * 4), "tile cells");
                // Prints one cells line per row: a 3 by 2 map gives two lines of three values, in
                // stored order.
                for (int32_t row = 0; row < hgt; ++row) {
                    text += "        cells";
                    for (int32_t c = 0; c < w; ++c) text += " " + hexText(cells.u32());
                    text += "\n";
                }
            }
        }
        text += "    end\n";
    }
}
