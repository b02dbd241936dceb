/*
 * Carries fonts between game text, FontDeclaration records and the FONT chunk. parseFontBlock and
 * parseFontCodes fill the declarations and the code table. prepareFontSheets has to run before
 * writeFontChunk, because it loads or renders the sheets, appends their texture pages and leaves
 * each font with a page index, the only link to a sheet that the writer looks at. listFontChunk
 * reads the same byte layout back into text. legacyFontRecordBytes stands apart and serialises a
 * single font as a stream.
 */
#include "tools/font_chunk.h"

#include <algorithm>

#include "data/byte_reader.h"
#include "data/memory_stream.h"
#include "graphics/images/image_decoders.h"
#include "tools/chunk_text.h"
#include "tools/data_file_builder.h"
#include "tools/embedded_textures.h"
#include "tools/font_render.h"

using namespace chunk_text;

namespace {

bool loadSheet(const std::string& path, RenderedFontSheet& sheet, std::string& error) {
    std::vector<uint8_t> bytes;
    if (!readFileBytes(path, bytes, error)) return false;
    if (!decodePngToRgba(bytes, sheet.width, sheet.height, sheet.rgba)) {
        error = path + " is not a PNG image";
        return false;
    }
    return true;
}

}  // namespace

// Each font that names a file gains one texture and one page, both appended, so existing indices
// stay valid. On failure, fonts handled earlier keep their changes and their appended records.
bool prepareFontSheets(std::vector<FontDeclaration>& fonts, const std::string& baseDirectory,
                       std::vector<TexturePageRecord>& pages, std::vector<TextureEntry>& textures, std::string& error) {
    for (FontDeclaration& f : fonts) {
        if (f.sheet.empty() && f.trueType.empty()) continue;
        // A TrueType file wins when both are given. file refers to the member itself, not a copy,
        // so neither name may be cleared before its last use.
        const std::string& file = f.trueType.empty() ? f.sheet : f.trueType;
        std::string path = file[0] == '/' || baseDirectory.empty() ? file : baseDirectory + "/" + file;
        RenderedFontSheet sheet;
        std::string why;
        bool ok = f.trueType.empty() ? loadSheet(path, sheet, why)
                                     : renderFontSheet(path, f.trueTypeSize, f.trueTypeFirst, f.trueTypeLast, 1024, 8192,
                                                       sheet, why);
        if (!ok) {
            error = "font " + f.name + ": " + why;
            return false;
        }
        // The rendered sheet brings its own rectangles, so the size, range and glyph lines from
        // the text are replaced; a face given in the text is kept.
        if (!f.trueType.empty()) {
            if (f.face.empty()) f.face = file;
            f.size = f.trueTypeSize;
            f.first = uint16_t(f.trueTypeFirst);
            f.last = int32_t(f.trueTypeLast);
            f.glyphs.clear();
            for (const RenderedGlyph& g : sheet.glyphs)
                f.glyphs.push_back({g.code, int16_t(g.x), int16_t(g.y), int16_t(g.width), int16_t(g.height),
                                    int16_t(g.shift), int16_t(g.offset)});
        }
        textures.push_back({0, rawTexturePayload(uint32_t(sheet.width), uint32_t(sheet.height), 0, sheet.rgba)});
        TexturePageRecord record;
        const uint16_t w = uint16_t(sheet.width), h = uint16_t(sheet.height);
        // The page covers the whole sheet unscaled: a 1024 x 50 sheet gives 0 0 1024 50 0 0 1024
        // 50 1024 50.
        const uint16_t fields[10] = {0, 0, w, h, 0, 0, w, h, w, h};
        std::copy(std::begin(fields), std::end(fields), record.fields);
        record.texture = int16_t(textures.size() - 1);
        pages.push_back(record);
        f.page = int32_t(pages.size() - 1);
        // With both names empty, a second call skips this font instead of adding its sheet again.
        f.sheet.clear();
        f.trueType.clear();
    }
    return true;
}

// Writes the offset table, a 44-byte record for each used slot with its glyph list and glyph
// records behind it, then the code table. The order of the puts fixes the byte positions
// listFontChunk reads: size at 8, first at 20, page at 28, glyph count at 40.
bool writeFontChunk(FormBuilder& form, FormBuilder::ChunkId chunk, const std::vector<FontDeclaration>& fonts,
                    const std::optional<FontCodeTable>& codes, FormBuilder::ChunkId pageChunk, size_t pageCount,
                    std::string& error) {
    size_t tableAt = putOffsetTable(form, chunk, int32_t(fonts.size()));
    for (size_t i = 0; i < fonts.size(); ++i) {
        const FontDeclaration& f = fonts[i];
        // An empty slot keeps its place in the table without a record, so later fonts keep their
        // index.
        if (f.emptySlot) continue;
        form.setPositionOffset(chunk, tableAt + 4 * i, chunk, form.payload(chunk).size());
        form.putTextOffset(chunk, f.name);
        if (f.face.empty()) form.putNullOffset(chunk); else form.putTextOffset(chunk, f.face);
        form.putI32(chunk, f.size);
        form.putI32(chunk, f.bold);
        form.putI32(chunk, f.italic);
        form.putU16(chunk, f.first);
        form.putU8(chunk, f.characterSet);
        form.putU8(chunk, f.antiAliasByte);
        form.putI32(chunk, f.last);
        if (f.page < 0) {
            form.putI32(chunk, 0);
        } else if (pageChunk < 0 || size_t(f.page) >= pageCount) {
            error = "font " + f.name + ": page " + std::to_string(f.page) + " is not a texture_page record";
            return false;
        } else {
            // Works out where the page record lies: a 4-byte count, 4 bytes of offset per page,
            // then 22-byte records. With 3 pages, page 2 is at 4 + 12 + 44 = 60. pageCount must
            // therefore be the final number of pages, and the page chunk must hold its records in
            // order without gaps.
            form.putPositionOffset(chunk, pageChunk, 4 + 4 * pageCount + 22 * size_t(f.page));
        }
        form.putF32(chunk, f.scaleX);
        form.putF32(chunk, f.scaleY);
        form.putI32(chunk, int32_t(f.glyphs.size()));
        size_t listAt = form.payload(chunk).size();
        // Reserves the slots first so that the offsets stay together from byte 44 of the record;
        // the next loop points each one at its 14-byte glyph record.
        for (size_t k = 0; k < f.glyphs.size(); ++k) form.putI32(chunk, 0);
        for (size_t k = 0; k < f.glyphs.size(); ++k) {
            const FontGlyphLine& g = f.glyphs[k];
            form.setPositionOffset(chunk, listAt + 4 * k, chunk, form.payload(chunk).size());
            form.putU16(chunk, g.code);
            for (int16_t v : {g.x, g.y, g.width, g.height, g.shift, g.offset}) form.putU16(chunk, uint16_t(v));
        }
    }
    // These 512 bytes must end the chunk, since the lister finds them by counting back from its
    // end.
    for (uint32_t i = 0; i < 256; ++i) form.putU16(chunk, codes ? (*codes)[i] : uint16_t(i));
    return true;
}

bool parseFontBlock(const std::vector<std::string>& head, const std::vector<std::string>& lines, size_t& next,
                    FontDeclaration& f, std::string& error) {
    if (head.size() != 2) {
        error = "font takes a name (- for an empty slot)";
        return false;
    }
    f.name = head[1];
    f.emptySlot = f.name == "-";
    return readBlock(lines, next, "font", error, [&](const std::vector<std::string>& w, std::string& problem) {
        const std::string& key = w[0];
        // Checks the word count and the range of each number on a line, storing into 64-bit
        // scratch variables. Each range lies within that of the target field, so the narrowing
        // casts afterwards lose nothing.
        auto numbers = [&](std::initializer_list<std::pair<int64_t*, std::pair<int64_t, int64_t>>> out) {
            size_t k = 1;
            if (w.size() != out.size() + 1) {
                problem = key + " takes " + std::to_string(out.size()) + " number(s)";
                return false;
            }
            for (const auto& o : out)
                if (!parseNumber(w[k++], o.second.first, o.second.second, *o.first)) {
                    problem = key + ": " + w[k - 1] + " is not a number in range";
                    return false;
                }
            return true;
        };
        int64_t a = 0, b = 0, c = 0, d = 0, e = 0, g = 0, h = 0;
        constexpr std::pair<int64_t, int64_t> i32{INT32_MIN, INT32_MAX}, i16{INT16_MIN, INT16_MAX}, u16{0, 0xFFFF}, u8{0, 255};
        if (key == "face") {
            if (w.size() != 2) return problem = "face takes a text", false;
            f.face = w[1];
            return true;
        }
        // The comma with true matters: without it the assigned value would be the result, and a
        // size of 0 would count as a failed line.
        if (key == "size") return numbers({{&a, i32}}) && (f.size = int32_t(a), true);
        if (key == "bold") return numbers({{&a, i32}}) && (f.bold = int32_t(a), true);
        if (key == "italic") return numbers({{&a, i32}}) && (f.italic = int32_t(a), true);
        if (key == "first") return numbers({{&a, u16}}) && (f.first = uint16_t(a), true);
        if (key == "charset") return numbers({{&a, u8}}) && (f.characterSet = uint8_t(a), true);
        if (key == "antialias_byte") return numbers({{&a, u8}}) && (f.antiAliasByte = uint8_t(a), true);
        if (key == "last") return numbers({{&a, i32}}) && (f.last = int32_t(a), true);
        if (key == "page") {
            if (w.size() == 2 && w[1] == "-") return f.page = -1, true;
            // Only the lower limit matters here; writeFontChunk checks the index against the
            // number of pages.
            return numbers({{&a, {0, INT32_MAX}}}) && (f.page = int32_t(a), true);
        }
        if (key == "scale") {
            if (w.size() != 3 || !parseFloat(w[1], f.scaleX) || !parseFloat(w[2], f.scaleY))
                return problem = "scale takes two numbers", false;
            return true;
        }
        if (key == "glyph") {
            // The order is code, x, y, width, height, shift, offset: glyph 65 1 1 8 16 9 0 is an 8
            // x 16 cell at (1, 1).
            if (!numbers({{&a, u16}, {&b, i16}, {&c, i16}, {&d, i16}, {&e, i16}, {&g, i16}, {&h, i16}})) return false;
            f.glyphs.push_back({uint16_t(a), int16_t(b), int16_t(c), int16_t(d), int16_t(e), int16_t(g), int16_t(h)});
            return true;
        }
        if (key == "sheet") {
            if (w.size() != 2) return problem = "sheet takes a PNG file", false;
            f.sheet = w[1];
            return true;
        }
        if (key == "truetype") {
            if (w.size() != 5 || !parseNumber(w[2], 1, 1000, a) || !parseNumber(w[3], 0, 0xFFFF, b) ||
                !parseNumber(w[4], 0, 0xFFFF, c) || b > c)
                return problem = "truetype takes a file, a size and a range of codes", false;
            f.trueType = w[1];
            f.trueTypeSize = int32_t(a);
            f.trueTypeFirst = uint32_t(b);
            f.trueTypeLast = uint32_t(c);
            return true;
        }
        problem = "unknown font line " + key;
        return false;
    });
}

bool parseFontCodes(const std::vector<std::string>& w, std::optional<FontCodeTable>& codes, std::string& error) {
    int64_t start = 0, code = 0;
    // The word count includes the keyword and the index. One code at index 255 gives 255 + 3 - 2 =
    // 256 and passes; two codes there would run past the table.
    if (w.size() < 3 || !parseNumber(w[1], 0, 255, start) || start + int64_t(w.size()) - 2 > 256) {
        error = "font_codes takes an index and up to 256 codes from it";
        return false;
    }
    // The first line seen starts from the identity table, so indices that no line names keep code
    // i; later lines change the same table.
    if (!codes) {
        codes.emplace();
        for (uint32_t i = 0; i < 256; ++i) (*codes)[i] = uint16_t(i);
    }
    // font_codes 128 8364 8218 puts 8364 at index 128 and 8218 at 129. Codes before a bad word are
    // already stored when the line fails.
    for (size_t k = 2; k < w.size(); ++k) {
        if (!parseNumber(w[k], 0, 0xFFFF, code)) {
            error = "font_codes: " + w[k] + " is not a 16-bit code";
            return false;
        }
        (*codes)[size_t(start) + k - 2] = uint16_t(code);
    }
    return true;
}

bool listFontChunk(std::vector<uint8_t>& file, uint32_t at, uint32_t length, uint32_t pagesAt, uint32_t pagesLength,
                   std::string& out, std::string& error) {
    DataError dataError;
    const auto size = uint32_t(file.size());
    ByteReader chunk = ByteReader::forChunk(file.data(), size, at, length, &dataError, "data file", makeChunkTag("FONT"));
    std::vector<uint32_t> pageOffsets = texturePageRecordOffsets(file, pagesAt, pagesLength, dataError);
    std::vector<uint32_t> offsets = chunk.offsetList();
    // Checked before the fonts are read, because the table is later fetched from the last 512
    // bytes, 256 codes of 2 bytes each.
    if (!chunk.failed() && chunk.remaining() < 512) chunk.fail(chunk.position(), "no room for the font code table");
    for (size_t i = 0; i < offsets.size() && !chunk.failed(); ++i) {
        if (!offsets[i]) {
            out += "font -\nend\n";
            continue;
        }
        ByteReader e = chunk.recordAt(offsets[i], 44, "font entry");
        const char* name = e.failed() ? nullptr : chunk.textAt(e.u32At(0), "font name");
        const char* face = e.failed() ? nullptr : chunk.textAt(e.u32At(4), "font face");
        // The text of one font is built apart and joins out only after its record and glyphs have
        // been read, so a failure leaves no half-printed font there.
        std::string text = "font " + quotedText(name ? name : "") + "\n";
        if (face) text += "    face " + quotedText(face) + "\n";
        text += "    size " + std::to_string(e.i32At(8)) + "\n    bold " + std::to_string(e.i32At(12)) + "\n    italic " +
                std::to_string(e.i32At(16)) + "\n    first " + std::to_string(e.u16At(20)) + "\n    charset " +
                std::to_string(e.u8At(22)) + "\n    antialias_byte " + std::to_string(e.u8At(23)) + "\n    last " +
                std::to_string(e.i32At(24)) + "\n";
        uint32_t page = e.u32At(28);
        if (page) {
            // The record holds an offset but the text needs an index, so the position of the match
            // in the list of page records becomes the page number.
            auto found = std::find(pageOffsets.begin(), pageOffsets.end(), page);
            if (found == pageOffsets.end()) {
                e.fail(offsets[i] + 28, "font page offset 0x%X is not a texture-page record", page);
                break;
            }
            text += "    page " + std::to_string(found - pageOffsets.begin()) + "\n";
        }
        text += "    scale " + floatText(e.f32At(32)) + " " + floatText(e.f32At(36)) + "\n";
        int32_t g = e.i32At(40);
        // The sum is done in 64 bits so that a huge count cannot wrap and seem to fit. A count of
        // 0 asks for 1 byte instead of an empty range; after a record from writeFontChunk, the
        // code table supplies that byte.
        ByteReader list = g >= 0 && uint64_t(offsets[i]) + 44 + uint64_t(g) * 4 <= size
                              ? chunk.recordAt(offsets[i] + 44, uint32_t(g) * 4 + (g ? 0 : 1), "glyph offsets")
                              : ByteReader();
        if (!e.failed() && (g < 0 || list.failed())) e.fail(offsets[i] + 40, "glyph count %d does not fit", g);
        for (int32_t k = 0; k < g && !chunk.failed(); ++k) {
            ByteReader r = chunk.recordAt(list.u32(), 14, "glyph record");
            text += "    glyph " + std::to_string(r.u16());
            for (int v = 0; v < 6; ++v) text += " " + std::to_string(r.i16());
            text += "\n";
        }
        if (chunk.failed()) break;
        out += text + "end\n";
    }
    if (!chunk.failed()) {
        // The whole table prints back when it is not the identity table.
        bool identity = true;
        ByteReader again = chunk.recordAt(at + length - 512, 512, "font code table");
        std::string all = "font_codes 0";
        // One differing code is enough to print all 256 from index 0, which parseFontCodes takes
        // as a single line of 258 words.
        for (uint32_t i = 0; i < 256; ++i) {
            uint16_t c = again.u16();
            identity = identity && c == i;
            all += " " + std::to_string(c);
        }
        if (!identity) out += all + "\n";
    }
    if (dataError.failed) error = dataError.message;
    return !dataError.failed;
}

// The stream carries no field tags, so the order and width of these writes are the format itself.
std::vector<uint8_t> legacyFontRecordBytes(const LegacyFontRecord& r) {
    MemoryStream out;
    out.writeInt32(r.version);
    out.writeString(r.face.c_str());
    out.writeInt32(r.size);
    out.writeBool(r.bold);
    out.writeBool(r.italic);
    out.writeInt32(int32_t(r.packedFirst));
    out.writeInt32(r.last);
    // Always 256 entries of six 32-bit values, 6144 bytes: short glyph lists are padded with zeros
    // and entries past 255 are ignored.
    for (size_t c = 0; c < 256; ++c)
        for (int32_t v : c < r.glyphs.size() ? r.glyphs[c] : std::array<int32_t, 6>{}) out.writeInt32(v);
    out.writeInt32(r.coverageWidth);
    out.writeInt32(r.coverageHeight);
    MemoryStream coverage;
    coverage.writeBytes(r.coverage.data(), int64_t(r.coverage.size()));
    // Every version other than 540 takes the plain form, with the byte count in front of the
    // coverage.
    if (r.version == 540) {
        out.writeCompressed(&coverage);
    } else {
        out.writeInt32(int32_t(r.coverage.size()));
        out.writeBytes(r.coverage.data(), int64_t(r.coverage.size()));
    }
    return std::vector<uint8_t>(out.data(), out.data() + out.position());
}
