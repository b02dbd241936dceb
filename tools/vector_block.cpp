/*
 * Turns the text lines that describe a vector sprite block into a declaration, writes that
 * declaration as the stored little-endian bytes, and prints such bytes back as the same kind of
 * lines. Parsing works on one line at a time and keeps no cursor: a line attaches to the last
 * item, subshape, list or frame already in the declaration, so line order carries the nesting.
 * Bitmaps given by file name stay empty until the loading step, which has to run before the bytes
 * are made. The writer and the listing walk the same layout field by field, so a change to one
 * needs the matching change in the other.
 */
#include "tools/vector_block.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <map>

#include "tools/chunk_text.h"
#include "tools/form_builder.h"
#include "tools/sprite_chunk.h"

namespace {

using chunk_text::floatText;
using chunk_text::parseFloat;
using chunk_text::parseNumber;

// Appends to out without clearing it, so two calls in a row can collect one run of values, as
// vmask does. After a failure out may already hold the words that parsed before the bad one.
bool numbers(const std::vector<std::string>& w, size_t from, size_t count, std::vector<int64_t>& out, int64_t low,
             int64_t high) {
    if (w.size() < from + count) return false;
    for (size_t k = from; k < from + count; ++k) {
        int64_t v;
        if (!parseNumber(w[k], low, high, v)) return false;
        out.push_back(v);
    }
    return true;
}

// The caller provides room for count floats at out. On a bad word the earlier elements have
// already been overwritten, so callers drop the target when this fails.
bool floats(const std::vector<std::string>& w, size_t from, size_t count, float* out) {
    if (w.size() < from + count) return false;
    for (size_t k = 0; k < count; ++k)
        if (!parseFloat(w[from + k], out[k])) return false;
    return true;
}

// R G B A words as a colour word (R lowest).
bool colour(const std::vector<std::string>& w, size_t from, uint32_t& out) {
    std::vector<int64_t> c;
    if (!numbers(w, from, 4, c, 0, 255)) return false;
    // For example 255 128 0 255 gives 0xFF0080FF.
    out = uint32_t(c[0]) | uint32_t(c[1]) << 8 | uint32_t(c[2]) << 16 | uint32_t(c[3]) << 24;
    return true;
}

// A single "-" stands for no bytes, which lets an empty part keep its place among the words of a
// line. Bytes are appended, so several words can build one run.
bool hex(const std::string& word, std::vector<uint8_t>& out) {
    if (word == "-") return true;
    // The digits are checked first because std::stoul throws on text that does not start with a
    // number and stops quietly at a bad second digit.
    if (word.size() % 2 || word.find_first_not_of("0123456789abcdefABCDEF") != std::string::npos) return false;
    for (size_t k = 0; k < word.size(); k += 2) out.push_back(uint8_t(std::stoul(word.substr(k, 2), nullptr, 16)));
    return true;
}

// The reverse of hex, including "-" for zero bytes, in which case p is not read.
std::string hexText(const uint8_t* p, size_t n) {
    if (!n) return "-";
    std::string s;
    char b[3];
    for (size_t k = 0; k < n; ++k) {
        std::snprintf(b, sizeof b, "%02X", p[k]);
        s += b;
    }
    return s;
}

// The outward unit normal of the edge a -> b of a polygon of the given winding.
void edgeNormal(float ax, float ay, float bx, float by, bool clockwise, float& nx, float& ny) {
    // A repeated point gives an edge of length 0. Its normal is then zero instead of a division by
    // zero, and the vertex offset comes from the other edge alone.
    const float dx = bx - ax, dy = by - ay, len = std::hypot(dx, dy);
    if (len == 0) {
        nx = ny = 0;
        return;
    }
    // With y down, a clockwise outline on screen has positive signed area.
    nx = clockwise ? dy / len : -dy / len;
    // For the top edge (0,0) to (10,0) of a clockwise square this gives (0,-1), which points up
    // and away from the inside.
    ny = clockwise ? -dx / len : dx / len;
}

// A convex outline fanned into triangles, its boundary as fringe edges with
// outward unit offsets at each vertex (the mean of the two edge normals).
bool polygon(const std::vector<std::string>& w, VectorListDeclaration& list, std::string& problem) {
    std::vector<int64_t> indices;
    // The call to numbers stands first because it guarantees at least three words; without that
    // w.size() - 3 would wrap. Nine words are the key, FILL, LINE and three points. FILL and LINE
    // may be -1 but no lower.
    if (!numbers(w, 1, 2, indices, -1, INT32_MAX) || (w.size() - 3) % 2 || w.size() < 9) {
        problem = "polygon takes FILL LINE and three or more points X Y";
        return false;
    }
    list.fill = int32_t(indices[0]);
    list.line = int32_t(indices[1]);
    const size_t n = (w.size() - 3) / 2;
    std::vector<float> p(n * 2);
    if (!floats(w, 3, n * 2, p.data())) {
        problem = "polygon points are numbers";
        return false;
    }
    // Sums twice the signed area, of which only the sign is used. The points (0,0), (10,0),
    // (10,10) give 0 + 100 + 0 = 100, so they count as clockwise.
    double area = 0;
    for (size_t i = 0; i < n; ++i) {
        const size_t j = (i + 1) % n;
        area += double(p[i * 2]) * p[j * 2 + 1] - double(p[j * 2]) * p[i * 2 + 1];
    }
    const bool clockwise = area > 0;
    list.vertices = p;
    // Each triangle shares vertex 0, which covers the outline exactly only because it is convex.
    // Four points give 0 1 2 and 0 2 3.
    for (size_t i = 1; i + 1 < n; ++i) list.triangles.insert(list.triangles.end(), {0, uint32_t(i), uint32_t(i + 1)});
    for (size_t i = 0; i < n; ++i) {
        // Adding n before subtracting 1 keeps the unsigned index from wrapping at vertex 0, whose
        // predecessor is the last vertex.
        const size_t prev = (i + n - 1) % n, next = (i + 1) % n;
        float ax, ay, bx, by;
        edgeNormal(p[prev * 2], p[prev * 2 + 1], p[i * 2], p[i * 2 + 1], clockwise, ax, ay);
        edgeNormal(p[i * 2], p[i * 2 + 1], p[next * 2], p[next * 2 + 1], clockwise, bx, by);
        float mx = ax + bx, my = ay + by;
        const float len = std::hypot(mx, my);
        // The sum is scaled to length 1: at the top left corner of a clockwise square (-1,0) and
        // (0,-1) become about (-0.707,-0.707). Normals that cancel leave a zero offset.
        if (len > 0) mx /= len, my /= len;
        list.fringeOffsets.insert(list.fringeOffsets.end(), {mx, my});
        // One edge starts at each vertex, and the last one closes the outline back to vertex 0.
        list.fringeEdges.insert(list.fringeEdges.end(), {uint32_t(i), uint32_t(next)});
    }
    return true;
}

// Shifting out the lowest byte first makes the stored order independent of the host's byte order.
void putU32(std::vector<uint8_t>& out, uint32_t v) {
    for (int k = 0; k < 4; ++k) out.push_back(uint8_t(v >> (8 * k)));
}
// Copies the float's bit pattern into a word, so the value is stored without rounding or
// conversion.
void putF32(std::vector<uint8_t>& out, float f) {
    uint32_t v;
    std::memcpy(&v, &f, 4);
    putU32(out, v);
}
// The padding brings the whole of out to a multiple of 4, not just the bytes added. The two agree
// because the other writes to the block are whole 4-byte words.
void putPadded(std::vector<uint8_t>& out, const std::vector<uint8_t>& bytes) {
    out.insert(out.end(), bytes.begin(), bytes.end());
    while (out.size() % 4) out.push_back(0);
}

// Palette indices (rows padded to 4) and a palette of the image's colours; false past 256 colours.
bool paletteParts(int32_t w, int32_t h, const std::vector<uint8_t>& rgba, std::vector<uint8_t>& indices,
                  std::vector<uint8_t>& palette) {
    // Maps a pixel's four bytes to its palette index. Alpha is part of the key, so two pixels that
    // differ only in alpha take two entries.
    std::map<uint32_t, uint8_t> seen;
    // Rounds the row length up to a multiple of 4: a width of 5 gives a stride of 8, and the three
    // spare bytes keep the 0 that assign puts there.
    const size_t stride = (size_t(w) + 3) & ~size_t(3);
    indices.assign(stride * size_t(h), 0);
    for (int32_t y = 0; y < h; ++y)
        for (int32_t x = 0; x < w; ++x) {
            const uint8_t* p = &rgba[(size_t(y) * size_t(w) + size_t(x)) * 4];
            uint32_t key;
            std::memcpy(&key, p, 4);
            auto found = seen.find(key);
            if (found == seen.end()) {
                // The 257th distinct colour ends the work, since an index is one byte. Both
                // outputs are then only partly filled.
                if (seen.size() == 256) return false;
                // The index is the map's size before the insertion, so colours are numbered from 0
                // in order of first appearance. The palette grows in the same step, which keeps
                // colour k at byte 4 * k.
                found = seen.emplace(key, uint8_t(seen.size())).first;
                palette.insert(palette.end(), p, p + 4);
            }
            indices[size_t(y) * stride + size_t(x)] = found->second;
        }
    return true;
}

}  // namespace

// These keys are the ones parseVectorBlockLine handles, so a new kind of line has to be added in
// both places.
bool isVectorBlockLine(const std::string& key) {
    static const char* const kKeys[] = {"vector_version", "vtables", "vshape", "vitem", "subshape", "fill",
                                        "line_colour", "polygon", "list", "vertices", "pairs", "triangles",
                                        "line_vertices", "line_triangles", "fringe", "fringe_offsets", "line_fringe",
                                        "line_fringe_offsets", "vbitmap", "vbitmap_raw", "vframe", "place", "vmask", "vset_bounds"};
    return std::any_of(std::begin(kKeys), std::end(kKeys), [&](const char* k) { return key == k; });
}

// The words must include at least the key, since w[0] is read unchecked. On failure problem holds
// a message that starts with the key.
bool parseVectorBlockLine(const std::vector<std::string>& w, VectorBlockDeclaration& b, std::string& problem) {
    const std::string& key = w[0];
    // Set before the line is checked, so even a line that fails marks the block as present.
    b.present = true;
    std::vector<int64_t> n;
    auto fail = [&](const std::string& why) {
        problem = key + " " + why;
        return false;
    };
    // Only the last item counts, and only when it is a shape: a vbitmap or vitem line closes the
    // shape before it. The pointers from these helpers go into vectors that later lines may grow,
    // so they are fetched again on each call.
    auto shape = [&]() -> VectorItemDeclaration* {
        return b.items.empty() || b.items.back().kind != 1 ? nullptr : &b.items.back();
    };
    auto subShape = [&]() -> VectorSubShapeDeclaration* {
        VectorItemDeclaration* s = shape();
        return s && !s->subShapes.empty() ? &s->subShapes.back() : nullptr;
    };
    auto list = [&]() -> VectorListDeclaration* {
        VectorSubShapeDeclaration* s = subShape();
        return s && !s->lists.empty() ? &s->lists.back() : nullptr;
    };
    if (key == "vector_version") {
        if (w.size() != 2 || !numbers(w, 1, 1, n, INT32_MIN, INT32_MAX)) return fail("takes a version");
        b.version = int32_t(n[0]);
        return true;
    }
    if (key == "vtables") {
        // A second vtables line replaces the first, while the words within one line are joined.
        b.tables.clear();
        for (size_t k = 1; k < w.size(); ++k)
            if (!hex(w[k], b.tables)) return fail("takes hex bytes");
        return true;
    }
    if (key == "vshape" || key == "vitem") {
        VectorItemDeclaration item;
        // The vshape branch sets no kind, so the item has to default to kind 1 for shape() and the
        // writer to treat it as a shape.
        if (key == "vshape") {
            if (w.size() != 6 || !numbers(w, 1, 1, n, INT32_MIN, INT32_MAX) || !floats(w, 2, 4, item.bounds))
                return fail("takes ID LEFT TOP RIGHT BOTTOM");
            item.id = int32_t(n[0]);
        } else {
            if (w.size() != 3 || !numbers(w, 1, 2, n, INT32_MIN, INT32_MAX)) return fail("takes KIND ID");
            item.kind = int32_t(n[0]);
            item.id = int32_t(n[1]);
            // These two kinds carry data after the id in the stored form, which a bare KIND ID
            // line could not supply.
            if (item.kind == 1 || item.kind == 2) return fail("kinds 1 and 2 are vshape and vbitmap");
        }
        b.items.push_back(std::move(item));
        return true;
    }
    if (key == "vbitmap" || key == "vbitmap_raw") {
        VectorItemDeclaration item;
        item.kind = 2;
        if (key == "vbitmap") {
            // Only the name is kept here; loadVectorBitmapFiles later fills in the parts and, for
            // the formats it decodes, the size.
            if (w.size() != 4 || !numbers(w, 1, 2, n, INT32_MIN, INT32_MAX)) return fail("takes ID FORMAT FILE");
            item.file = w[3];
        } else {
            // The file name stays empty in this form, which is how the loader knows to leave the
            // item alone.
            if (w.size() != 8 || !numbers(w, 1, 4, n, INT32_MIN, INT32_MAX) || !hex(w[5], item.parts[0]) ||
                !hex(w[6], item.parts[1]) || !hex(w[7], item.parts[2]))
                return fail("takes ID FORMAT WIDTH HEIGHT and three parts of hex bytes (- for none)");
            item.width = int32_t(n[2]);
            item.height = int32_t(n[3]);
        }
        item.id = int32_t(n[0]);
        item.format = int32_t(n[1]);
        b.items.push_back(std::move(item));
        return true;
    }
    if (key == "subshape") {
        if (!shape()) return fail("belongs to a vshape");
        // Opens a new subshape; the fill, line_colour, polygon and list lines that follow go into
        // it.
        shape()->subShapes.emplace_back();
        return true;
    }
    if (key == "fill" || key == "line_colour") {
        VectorSubShapeDeclaration* s = subShape();
        if (!s) return fail("belongs to a subshape");
        if (key == "line_colour") {
            uint32_t c;
            if (w.size() != 5 || !colour(w, 1, c)) return fail("takes R G B A");
            s->lineColours.push_back(c);
            return true;
        }
        VectorFillDeclaration f;
        const std::string type = w.size() > 1 ? w[1] : "";
        if (type == "solid") {
            // The fill's type is not set here, so it has to default to 1, the type for which the
            // writer stores the colour.
            if (w.size() != 6 || !colour(w, 2, f.colour)) return fail("solid takes R G B A");
        } else if (type == "gradient") {
            f.type = 2;
            // The size test comes before the subtraction so that it cannot wrap. Nine words are
            // fill, gradient, KIND and six matrix values; each stop adds five, so two stops make
            // 19 words.
            if (w.size() < 9 || (w.size() - 9) % 5 || !numbers(w, 2, 1, n, INT32_MIN, INT32_MAX) ||
                !floats(w, 3, 6, f.matrix))
                return fail("gradient takes KIND a c tx b d ty and stops RATIO R G B A");
            f.gradientKind = int32_t(n[0]);
            for (size_t k = 9; k < w.size(); k += 5) {
                int64_t ratio;
                uint32_t c;
                if (!parseNumber(w[k], INT32_MIN, INT32_MAX, ratio) || !colour(w, k + 1, c))
                    return fail("gradient stops are RATIO R G B A");
                f.stops.emplace_back(int32_t(ratio), c);
            }
        } else if (type == "bitmap") {
            f.type = 3;
            if (w.size() != 10 || !numbers(w, 2, 2, n, INT32_MIN, INT32_MAX) || !floats(w, 4, 6, f.matrix))
                return fail("bitmap takes FLAGS ID a c tx b d ty");
            f.flags = int32_t(n[0]);
            f.bitmapId = int32_t(n[1]);
        } else if (type == "type") {
            // Types 1 to 3 need the data of the solid, gradient and bitmap forms; the writer
            // stores other types as the type word alone.
            if (w.size() != 3 || !numbers(w, 2, 1, n, INT32_MIN, INT32_MAX) || (n[0] >= 1 && n[0] <= 3))
                return fail("type takes a type other than 1 to 3");
            f.type = int32_t(n[0]);
        } else {
            return fail("takes solid, gradient, bitmap or type");
        }
        // The fill joins the subshape only after the whole line has parsed, so a failed line
        // leaves no half-filled entry.
        s->fills.push_back(std::move(f));
        return true;
    }
    if (key == "polygon" || key == "list") {
        VectorSubShapeDeclaration* s = subShape();
        if (!s) return fail("belongs to a subshape");
        VectorListDeclaration l;
        if (key == "polygon") {
            // The messages from polygon already begin with its key, so they are returned without
            // fail, which would repeat it.
            if (!polygon(w, l, problem)) return false;
        } else {
            // The text order is FILL LINE VALUE0, while the stored order puts value0 first. The
            // optional word is last so that it can be left out, keeping the default.
            if ((w.size() != 3 && w.size() != 4) || !numbers(w, 1, w.size() - 1, n, INT32_MIN, INT32_MAX))
                return fail("takes FILL LINE [VALUE0]");
            l.fill = int32_t(n[0]);
            l.line = int32_t(n[1]);
            if (n.size() == 3) l.value0 = int32_t(n[2]);
        }
        s->lists.push_back(std::move(l));
        return true;
    }
    if (key == "vertices" || key == "line_vertices" || key == "fringe_offsets" || key == "line_fringe_offsets") {
        VectorListDeclaration* l = list();
        if (!l) return fail("belongs to a polygon or list");
        std::vector<float>& out = key == "vertices"         ? l->vertices
                                  : key == "line_vertices"  ? l->lineVertices
                                  : key == "fringe_offsets" ? l->fringeOffsets
                                                            : l->lineFringeOffsets;
        // The values go through a temporary so that a bad word adds nothing to the list. Good
        // lines append, so long data may be split over several lines, and they also extend what a
        // polygon line generated.
        std::vector<float> v(w.size() - 1);
        if (v.size() % 2 || !floats(w, 1, v.size(), v.data())) return fail("takes pairs X Y");
        out.insert(out.end(), v.begin(), v.end());
        return true;
    }
    if (key == "pairs" || key == "triangles" || key == "line_triangles" || key == "fringe" || key == "line_fringe") {
        VectorListDeclaration* l = list();
        if (!l) return fail("belongs to a polygon or list");
        std::vector<uint32_t>& out = key == "pairs"            ? l->pairs
                                     : key == "triangles"      ? l->triangles
                                     : key == "line_triangles" ? l->lineTriangles
                                     : key == "fringe"         ? l->fringeEdges
                                                               : l->lineFringeEdges;
        // Triangles take three indices, edges and pairs two. A line has to hold whole groups,
        // because the writer divides the word totals by these same sizes to get its counts.
        const size_t group = key == "triangles" || key == "line_triangles" ? 3 : 2;
        if ((w.size() - 1) % group || !numbers(w, 1, w.size() - 1, n, 0, UINT32_MAX))
            return fail("takes index words in groups of " + std::to_string(group));
        for (int64_t v : n) out.push_back(uint32_t(v));
        return true;
    }
    if (key == "vset_bounds") {
        if (w.size() != 5 || !floats(w, 1, 4, b.setBounds)) return fail("takes LEFT TOP RIGHT BOTTOM");
        // The flag makes the writer use these bounds instead of the union of the frames' bounds.
        b.setBoundsGiven = true;
        return true;
    }
    if (key == "vframe") {
        VectorFrameDeclaration f;
        if (w.size() != 5 || !floats(w, 1, 4, f.bounds)) return fail("takes LEFT TOP RIGHT BOTTOM");
        b.frames.push_back(std::move(f));
        return true;
    }
    if (key == "place") {
        if (b.frames.empty()) return fail("belongs to a vframe");
        VectorPlaceDeclaration p;
        // Ten words are the key, three integers and six matrix values; the options begin at word
        // 10.
        if (w.size() < 10 || !numbers(w, 1, 3, n, INT32_MIN, INT32_MAX) || !floats(w, 4, 6, p.matrix))
            return fail("takes ITEM DEPTH CLIP a c tx b d ty [MULT R G B A] [ADD R G B A] [FLAG F]");
        p.item = int32_t(n[0]);
        p.depth = int32_t(n[1]);
        p.clipDepth = int32_t(n[2]);
        for (size_t k = 10; k < w.size();) {
            std::vector<int64_t> v;
            // FLAG takes one value, MULT and ADD four, and the step below moves past the name and
            // its values: a MULT at word 10 puts the next option at word 15. A repeated option
            // overwrites the earlier one.
            const size_t take = w[k] == "FLAG" ? 1 : 4;
            if ((w[k] != "MULT" && w[k] != "ADD" && w[k] != "FLAG") || !numbers(w, k + 1, take, v, INT32_MIN, INT32_MAX))
                return fail("options are MULT R G B A, ADD R G B A and FLAG F");
            if (w[k] == "FLAG") p.itemFlag = int32_t(v[0]);
            for (size_t c = 0; c < 4 && take == 4; ++c) (w[k] == "MULT" ? p.multiply : p.add)[c] = int32_t(v[c]);
            k += take + 1;
        }
        b.frames.back().places.push_back(p);
        return true;
    }
    if (key == "vmask") {
        // Both calls append to n, so the width and height are n[0] and n[1] and the run bytes
        // follow from index 2.
        if (w.size() < 3 || !numbers(w, 1, 2, n, 0, INT32_MAX) || !numbers(w, 3, w.size() - 3, n, 0, 255))
            return fail("takes WIDTH HEIGHT and run bytes 0 to 255");
        // The stored form has one width and height for the whole mask set, so later masks have to
        // repeat the first one's size.
        if (!b.masks.empty() && (b.maskWidth != n[0] || b.maskHeight != n[1])) return fail("sizes differ");
        b.maskWidth = int32_t(n[0]);
        b.maskHeight = int32_t(n[1]);
        b.masks.emplace_back(n.begin() + 2, n.end());
        return true;
    }
    return fail("is not a vector line");
}

// The file names survive loading, so this stays true afterwards and does not tell whether the
// parts have been filled.
bool namesVectorBitmapFiles(const VectorBlockDeclaration& b) {
    return std::any_of(b.items.begin(), b.items.end(),
                       [](const VectorItemDeclaration& item) { return item.kind == 2 && !item.file.empty(); });
}

// Stops at the first failure with the file named in error; items before it stay loaded.
bool loadVectorBitmapFiles(VectorBlockDeclaration& b, const std::string& baseDirectory, std::string& error) {
    for (VectorItemDeclaration& item : b.items) {
        if (item.kind != 2 || item.file.empty()) continue;
        // A path that starts with a slash is taken as it is; others are relative to baseDirectory,
        // if one is given.
        const std::string path =
            item.file[0] == '/' || baseDirectory.empty() ? item.file : baseDirectory + "/" + item.file;
        std::vector<uint8_t> bytes;
        if (!readFileBytes(path, bytes, error)) {
            error = "vbitmap " + item.file + ": " + error;
            return false;
        }
        // Cleared because paletteParts appends to the palette, so loading a second time would
        // otherwise double it.
        for (auto& part : item.parts) part.clear();
        // The encoded file is stored whole and is not decoded here, so the item's width and height
        // are left as they were.
        if (item.format == 1 || item.format == 3 || item.format == 4) {
            item.parts[0] = bytes;  // JPEG, PNG and GIF as they stand
            continue;
        }
        int32_t w = 0, h = 0;
        std::vector<uint8_t> rgba;
        if (!decodePngToRgba(bytes, w, h, rgba)) {
            error = "vbitmap " + item.file + " is not a PNG image";
            return false;
        }
        item.width = w;
        item.height = h;
        // The indices go to the first part and the palette to the third; the second stays empty
        // but is still written with length 0.
        if (item.format == 5 || item.format == 8) {
            if (!paletteParts(w, h, rgba, item.parts[0], item.parts[2])) {
                error = "vbitmap " + item.file + " has more than 256 colours";
                return false;
            }
        } else if (item.format >= 6 && item.format <= 9) {
            // Reached for formats 6, 7 and 9, since 8 is taken by the branch above. Rows need no
            // padding at four bytes a pixel.
            item.parts[0] = rgba;
        } else {
            error = "vbitmap " + item.file + ": format " + std::to_string(item.format) + " is written with vbitmap_raw";
            return false;
        }
    }
    return true;
}

// Needs bitmap files loaded beforehand, as it stores whatever the parts hold and does not open
// files.
std::vector<uint8_t> vectorBlockBytes(const VectorBlockDeclaration& b) {
    std::vector<uint8_t> out;
    // Version 4 has no version word, only the table length. For other versions the top bit of the
    // first word says that a version follows: version 6 with 8 table bytes starts with 0x80000008,
    // then 6. The table length therefore has to stay below 2^31.
    if (b.version == 4) {
        putU32(out, uint32_t(b.tables.size()));
    } else {
        putU32(out, 0x80000000u | uint32_t(b.tables.size()));
        putU32(out, uint32_t(b.version));
    }
    putPadded(out, b.tables);
    putU32(out, uint32_t(b.items.size()));
    for (const VectorItemDeclaration& item : b.items) {
        putU32(out, uint32_t(item.kind));
        putU32(out, uint32_t(item.id));
        if (item.kind == 2) {
            putU32(out, uint32_t(item.format));
            putU32(out, uint32_t(item.width));
            putU32(out, uint32_t(item.height));
            // The three sizes come first and the joined data is padded once at its end, not per
            // part. Sizes 5, 0 and 6 give 11 bytes and one zero.
            for (const auto& part : item.parts) putU32(out, uint32_t(part.size()));
            std::vector<uint8_t> data;
            for (const auto& part : item.parts) data.insert(data.end(), part.begin(), part.end());
            putPadded(out, data);
            continue;
        }
        // Other kinds consist of the kind and id words alone.
        if (item.kind != 1) continue;
        // Bounds are stored left, right, top, bottom.
        for (int k : {0, 2, 1, 3}) putF32(out, item.bounds[k]);
        putU32(out, uint32_t(item.subShapes.size()));
        for (const VectorSubShapeDeclaration& s : item.subShapes) {
            putU32(out, uint32_t(s.fills.size()));
            putU32(out, uint32_t(s.lineColours.size()));
            putU32(out, uint32_t(s.lists.size()));
            for (const VectorFillDeclaration& f : s.fills) {
                putU32(out, uint32_t(f.type));
                if (f.type == 1) putU32(out, f.colour);
                if (f.type == 2) putU32(out, uint32_t(f.gradientKind));
                if (f.type == 3) {
                    putU32(out, uint32_t(f.flags));
                    putU32(out, uint32_t(f.bitmapId));
                }
                if (f.type == 2 || f.type == 3) {
                    for (float v : f.matrix) putF32(out, v);
                    // Three zero words follow the six matrix values; the listing skips them.
                    for (int k = 0; k < 3; ++k) putF32(out, 0);
                }
                if (f.type == 2) {
                    putU32(out, uint32_t(f.stops.size()));
                    for (const auto& [ratio, c] : f.stops) {
                        putU32(out, uint32_t(ratio));
                        putU32(out, c);
                    }
                }
            }
            for (uint32_t c : s.lineColours) putU32(out, c);
            for (const VectorListDeclaration& l : s.lists) {
                putU32(out, uint32_t(l.value0));
                putU32(out, uint32_t(l.fill));
                putU32(out, uint32_t(l.line));
                // Counts are in elements, not words: eight vertex floats count as 4. Their order
                // is that of the arrays written below and of kNames in the listing.
                const size_t counts[9] = {l.vertices.size() / 2,     l.pairs.size() / 2,         l.triangles.size() / 3,
                                          l.lineVertices.size() / 2, l.lineTriangles.size() / 3, l.fringeEdges.size() / 2,
                                          l.fringeOffsets.size() / 2, l.lineFringeEdges.size() / 2,
                                          l.lineFringeOffsets.size() / 2};
                // Version 5 adds the fringe arrays and version 6 the line fringe arrays. Below
                // those versions the data is left out along with its counts, so a polygon in a
                // version 4 block keeps its vertices and triangles but loses its fringe.
                const int stored = b.version >= 6 ? 9 : b.version >= 5 ? 7 : 5;
                for (int k = 0; k < stored; ++k) putU32(out, uint32_t(counts[k]));
                for (float v : l.vertices) putF32(out, v);
                for (uint32_t v : l.pairs) putU32(out, v);
                for (uint32_t v : l.triangles) putU32(out, v);
                for (float v : l.lineVertices) putF32(out, v);
                for (uint32_t v : l.lineTriangles) putU32(out, v);
                if (stored >= 7) {
                    for (uint32_t v : l.fringeEdges) putU32(out, v);
                    for (float v : l.fringeOffsets) putF32(out, v);
                }
                if (stored >= 9) {
                    for (uint32_t v : l.lineFringeEdges) putU32(out, v);
                    for (float v : l.lineFringeOffsets) putF32(out, v);
                }
            }
        }
    }
    // The frame set: its bounds enclose every frame's.
    float set[4] = {0, 0, 0, 0};
    // The first frame seeds the box, so the initial zeros do not stretch it. Left and top take the
    // minimum, right and bottom the maximum: 0 0 10 10 with -5 2 8 20 gives -5 0 10 20. Without
    // frames the box stays zero.
    for (size_t i = 0; i < b.frames.size(); ++i)
        for (int k = 0; k < 4; ++k)
            set[k] = i == 0 ? b.frames[i].bounds[k]
                            : k < 2 ? std::min(set[k], b.frames[i].bounds[k]) : std::max(set[k], b.frames[i].bounds[k]);
    if (b.setBoundsGiven) std::copy(std::begin(b.setBounds), std::end(b.setBounds), set);
    putU32(out, 0);
    putU32(out, uint32_t(b.frames.size()));
    for (int k : {0, 2, 1, 3}) putF32(out, set[k]);
    putU32(out, uint32_t(b.masks.size()));
    putU32(out, uint32_t(b.maskWidth));
    putU32(out, uint32_t(b.maskHeight));
    for (const VectorFrameDeclaration& f : b.frames) {
        putU32(out, uint32_t(f.places.size()));
        for (int k : {0, 2, 1, 3}) putF32(out, f.bounds[k]);
        for (const VectorPlaceDeclaration& p : f.places) {
            // A placement takes 25 words, or 100 bytes, which is the minimum size the listing
            // checks for. The flag is stored first, although the text gives it as a trailing
            // option.
            for (int32_t v : {p.itemFlag, p.item, p.depth, p.clipDepth}) putU32(out, uint32_t(v));
            for (int32_t v : p.multiply) putU32(out, uint32_t(v));
            for (int32_t v : p.add) putU32(out, uint32_t(v));
            for (int k : {0, 2, 1, 3}) putF32(out, p.bounds[k]);
            for (float v : p.matrix) putF32(out, v);
            for (int k = 0; k < 3; ++k) putU32(out, 0);
        }
    }
    // The masks follow all the frames. Each length word counts the run bytes without their
    // padding.
    for (const auto& runs : b.masks) {
        putU32(out, uint32_t(runs.size()));
        putPadded(out, runs);
    }
    return out;
}

bool writeVectorFile(const std::string& path, const VectorBlockDeclaration& block, std::string& error) {
    return writeFileBytes(path, vectorBlockBytes(block), error);
}

namespace {

// A bounded little-endian reader for the listing.
struct ListReader {
    // The bytes are borrowed and have to outlive the reader.
    const uint8_t* data;
    size_t length, at = 0;
    // Once set, it stays set: further reads return 0 and the position stands still. Loops can
    // therefore test it once per pass instead of after each read.
    bool bad = false;
    uint32_t u32() {
        // The position does not pass length, so the subtraction cannot wrap.
        if (bad || length - at < 4) {
            bad = true;
            return 0;
        }
        uint32_t v;
        std::memcpy(&v, data + at, 4);
        at += 4;
        return v;
    }
    int32_t i32() { return int32_t(u32()); }
    std::string f() {
        uint32_t v = u32();
        float x;
        std::memcpy(&x, &v, 4);
        return floatText(x);
    }
    // n elements of at least per bytes must fit.
    bool fits(uint64_t n, uint64_t per) {
        // The 64-bit product keeps a large damaged count from wrapping into a small one. Nothing
        // is consumed; the check stops a loop from starting on a count the remaining bytes cannot
        // hold.
        if (bad || n * per > length - at) bad = true;
        return !bad;
    }
    const uint8_t* bytes(uint64_t n) {
        if (!fits(n, 1)) return nullptr;
        const uint8_t* p = data + at;
        // Skips the padding when it is there, but accepts data that ends without it: with n = 5
        // the position moves 8, or only 5 when fewer than 8 bytes remain.
        at += size_t((n + 3) & ~uint64_t(3)) <= length - at ? size_t((n + 3) & ~uint64_t(3)) : size_t(n);
        return p;
    }
};

// Gives the channels in the order the colour parser reads them, R first.
std::string colourText(uint32_t c) {
    return std::to_string(c & 0xFF) + " " + std::to_string((c >> 8) & 0xFF) + " " + std::to_string((c >> 16) & 0xFF) +
           " " + std::to_string(c >> 24);
}

}  // namespace

// Text is gathered locally and appended to out only at the end, so a damaged block leaves out
// unchanged.
bool listVectorBlock(const uint8_t* data, size_t length, std::string& out, std::string& error) {
    ListReader r{data, length};
    std::string text;
    const uint32_t first = r.u32();
    int32_t version = 4;
    if (first & 0x80000000u) version = r.i32();
    const uint32_t tablesLength = first & 0x7FFFFFFFu;
    text += "    vector_version " + std::to_string(version) + "\n";
    if (tablesLength) {
        const uint8_t* t = r.bytes(tablesLength);
        if (t) text += "    vtables " + hexText(t, tablesLength) + "\n";
    }
    const uint32_t items = r.u32();
    // An item takes at least its kind and id, 8 bytes.
    r.fits(items, 8);
    for (uint32_t i = 0; i < items && !r.bad; ++i) {
        const int32_t kind = r.i32(), id = r.i32();
        if (kind == 2) {
            const int32_t format = r.i32(), w = r.i32(), h = r.i32();
            // A braced list is evaluated left to right, so the three sizes are read in stored
            // order.
            uint64_t l[3] = {r.u32(), r.u32(), r.u32()};
            const uint8_t* p = r.bytes(l[0] + l[1] + l[2]);
            if (!p) break;
            // The stored form holds no file name, so a bitmap is listed in its raw form, also when
            // it was loaded from a file.
            text += "    vbitmap_raw " + std::to_string(id) + " " + std::to_string(format) + " " + std::to_string(w) +
                    " " + std::to_string(h) + " " + hexText(p, l[0]) + " " + hexText(p + l[0], l[1]) + " " +
                    hexText(p + l[0] + l[1], l[2]) + "\n";
            continue;
        }
        if (kind != 1) {
            text += "    vitem " + std::to_string(kind) + " " + std::to_string(id) + "\n";
            continue;
        }
        std::string b[4];
        for (std::string& v : b) v = r.f();
        // Stored order is left, right, top, bottom, so the middle two are swapped for the text.
        text += "    vshape " + std::to_string(id) + " " + b[0] + " " + b[2] + " " + b[1] + " " + b[3] + "\n";
        const uint32_t subShapes = r.u32();
        r.fits(subShapes, 12);
        for (uint32_t s = 0; s < subShapes && !r.bad; ++s) {
            text += "    subshape\n";
            const uint32_t fills = r.u32(), lines = r.u32(), lists = r.u32();
            // Each fill, colour and list takes at least one word. The sum is made in 64 bits so
            // that three large counts cannot wrap.
            r.fits(uint64_t(fills) + lines + lists, 4);
            for (uint32_t k = 0; k < fills && !r.bad; ++k) {
                const int32_t type = r.i32();
                if (type == 1) {
                    text += "    fill solid " + colourText(r.u32()) + "\n";
                } else if (type == 2 || type == 3) {
                    std::string head = type == 2 ? "    fill gradient " + std::to_string(r.i32())
                                                 : "    fill bitmap " + std::to_string(r.i32());
                    if (type == 3) head += " " + std::to_string(r.i32());
                    for (int m = 0; m < 6; ++m) head += " " + r.f();
                    for (int m = 0; m < 3; ++m) r.u32();
                    if (type == 2) {
                        const uint32_t stops = r.u32();
                        r.fits(stops, 8);
                        for (uint32_t m = 0; m < stops && !r.bad; ++m) {
                            head += " " + std::to_string(r.i32());
                            head += " " + colourText(r.u32());
                        }
                    }
                    text += head + "\n";
                } else {
                    text += "    fill type " + std::to_string(type) + "\n";
                }
            }
            for (uint32_t k = 0; k < lines && !r.bad; ++k) text += "    line_colour " + colourText(r.u32()) + "\n";
            for (uint32_t k = 0; k < lists && !r.bad; ++k) {
                const int32_t value0 = r.i32(), fill = r.i32(), line = r.i32();
                // A polygon comes back as a plain list, with its generated triangles and fringe
                // printed as lines of their own.
                text += "    list " + std::to_string(fill) + " " + std::to_string(line) + " " + std::to_string(value0) +
                        "\n";
                uint32_t c[9] = {};
                // Has to match the choice in vectorBlockBytes, or the words after the counts are
                // read as the wrong fields.
                const int stored = version >= 6 ? 9 : version >= 5 ? 7 : 5;
                for (int m = 0; m < stored; ++m) c[m] = r.u32();
                static const char* const kNames[9] = {"vertices",      "pairs",          "triangles",
                                                      "line_vertices", "line_triangles", "fringe",
                                                      "fringe_offsets", "line_fringe",   "line_fringe_offsets"};
                static constexpr int kPer[9] = {2, 2, 3, 2, 3, 2, 2, 2, 2};
                static constexpr bool kFloat[9] = {true, false, false, true, false, false, true, false, true};
                for (int m = 0; m < 9 && !r.bad; ++m) {
                    // An empty array prints no line. The check covers the whole array before its
                    // text is built.
                    if (!c[m] || !r.fits(uint64_t(c[m]) * kPer[m], 4)) continue;
                    std::string line = std::string("    ") + kNames[m];
                    for (uint64_t q = 0; q < uint64_t(c[m]) * kPer[m]; ++q)
                        line += " " + (kFloat[m] ? r.f() : std::to_string(r.u32()));
                    text += line + "\n";
                }
            }
        }
    }
    r.u32();
    const uint32_t frames = r.u32();
    std::string b[4];
    for (std::string& v : b) v = r.f();
    const uint32_t masks = r.u32();
    const int32_t mw = r.i32(), mh = r.i32();
    // Printed even when the bounds equal the union of the frames, so that parsing the text again
    // keeps the stored values.
    text += "    vset_bounds " + b[0] + " " + b[2] + " " + b[1] + " " + b[3] + "\n";
    // A frame takes at least its placement count and four bounds, 20 bytes.
    r.fits(frames, 20);
    for (uint32_t i = 0; i < frames && !r.bad; ++i) {
        const uint32_t refs = r.u32();
        r.fits(refs, 100);
        for (std::string& v : b) v = r.f();
        text += "    vframe " + b[0] + " " + b[2] + " " + b[1] + " " + b[3] + "\n";
        for (uint32_t k = 0; k < refs && !r.bad; ++k) {
            const int32_t flag = r.i32(), item = r.i32(), depth = r.i32(), clip = r.i32();
            std::string line = "    place " + std::to_string(item) + " " + std::to_string(depth) + " " +
                               std::to_string(clip);
            // MULT and ADD are stored before the matrix but printed after it, so their text is
            // held back until the matrix has been read.
            std::string mult = " MULT", add = " ADD";
            for (int m = 0; m < 4; ++m) mult += " " + std::to_string(r.i32());
            for (int m = 0; m < 4; ++m) add += " " + std::to_string(r.i32());
            for (int m = 0; m < 4; ++m) r.u32();  // the bounds, which game text does not give
            for (int m = 0; m < 6; ++m) line += " " + r.f();
            for (int m = 0; m < 3; ++m) r.u32();
            // FLAG is printed only when it differs from 1, which relies on a placement's flag
            // defaulting to 1 when the text is parsed.
            text += line + mult + add + (flag != 1 ? " FLAG " + std::to_string(flag) : "") + "\n";
        }
    }
    r.fits(masks, 4);
    for (uint32_t i = 0; i < masks && !r.bad; ++i) {
        const uint32_t n = r.u32();
        const uint8_t* p = r.bytes(n);
        if (!p) break;
        // The shared size is repeated on each line, as the vmask parser expects. A block without
        // masks does not list it.
        std::string line = "    vmask " + std::to_string(mw) + " " + std::to_string(mh);
        for (uint32_t k = 0; k < n; ++k) line += " " + std::to_string(p[k]);
        text += line + "\n";
    }
    // One test here covers the reads above, since a failed read leaves the flag set.
    if (r.bad) {
        error = "vector block runs past its " + std::to_string(length) + " bytes";
        return false;
    }
    out += text;
    return true;
}
