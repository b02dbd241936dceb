/*
 * Carries backgrounds from game text into BGND chunk bytes and prints such bytes back as text. A
 * declaration is filled by parseBackgroundBlock, gets its pixels from loadBackgroundImageFiles and
 * its page record index from packBackgroundImages, and only then can writeBackgroundChunk point at
 * that record, so the steps run in this order. They all share BackgroundDeclaration, whose page
 * field joins an image to its record. listBackgroundChunk works straight from the file bytes and
 * prints lines in the form the parser reads.
 */
#include "tools/background_chunk.h"

#include <algorithm>

#include "data/byte_reader.h"
#include "tools/chunk_text.h"
#include "tools/data_file_builder.h"

namespace {

using namespace chunk_text;

// Six 4-byte words open an entry: name offset, transparent, smooth, preload, page offset and
// format. The writer's puts and the lister's reads must both keep to this size.
constexpr uint32_t kHeaderBytes = 24;
// The 24 header bytes, eight 4-byte words and the 8-byte frame time: 24 + 32 + 8 = 64. The frame
// table starts right after them.
constexpr uint32_t kTileSetBytes = 64;

// Slot of each declaration: its own index, else one after the previous.
std::vector<int32_t> slotsOf(const std::vector<BackgroundDeclaration>& backgrounds, int32_t& count) {
    std::vector<int32_t> slots;
    int32_t next = 0;
    // Ends as the highest slot plus one, not the number of declarations: indices -1, 5, -1 give
    // slots 0, 5, 6 and a count of 7. A slot given twice passes here and is refused by
    // writeBackgroundChunk.
    count = 0;
    for (const BackgroundDeclaration& b : backgrounds) {
        int32_t slot = b.index >= 0 ? b.index : next;
        slots.push_back(slot);
        next = slot + 1;
        count = std::max(count, next);
    }
    return slots;
}

}  // namespace

bool loadBackgroundImageFiles(std::vector<BackgroundDeclaration>& backgrounds, const std::string& baseDirectory,
                              std::string& error) {
    for (BackgroundDeclaration& b : backgrounds) {
        // Pixels that are already present are kept, so a second call does not load the file again.
        if (b.image.file.empty() || !b.image.rgba.empty()) continue;
        const std::string why = loadImageFile(b.image, baseDirectory);
        if (!why.empty()) {
            error = fileLinePrefix(b.image.line) + "background " + b.name + ": image " + b.image.file + why;
            return false;
        }
    }
    return true;
}

void packBackgroundImages(std::vector<BackgroundDeclaration>& backgrounds, std::vector<TexturePageRecord>& pages,
                          std::vector<TextureEntry>& textures) {
    // The sprite packer places each image; a background is a one-frame sprite here.
    std::vector<SpriteDeclaration> frames;
    // Position k holds the background that frames[k] came from. Backgrounds without pixels get no
    // frame, so the two lists can differ in length.
    std::vector<size_t> owners;
    for (size_t i = 0; i < backgrounds.size(); ++i)
        if (!backgrounds[i].image.rgba.empty()) {
            frames.emplace_back();
            frames.back().images.push_back(backgrounds[i].image);
            owners.push_back(i);
        }
    if (frames.empty()) return;
    packSpriteFrames(frames, pages, textures);
    // The packed record replaces any index a page line gave; a background without pixels keeps the
    // page it had.
    for (size_t k = 0; k < frames.size(); ++k) backgrounds[owners[k]].page = frames[k].pages[0];
}

bool writeBackgroundChunk(FormBuilder& form, FormBuilder::ChunkId chunk, const std::vector<BackgroundDeclaration>& backgrounds,
                          FormBuilder::ChunkId pageChunk, size_t pageCount, std::string& error) {
    int32_t count = 0;
    std::vector<int32_t> slots = slotsOf(backgrounds, count);
    // One mark per slot, to catch two backgrounds that ask for the same one. On any failure the
    // chunk is left partly written, so the caller must drop the form.
    std::vector<bool> used(size_t(count), false);
    size_t tableAt = putOffsetTable(form, chunk, count);
    for (size_t i = 0; i < backgrounds.size(); ++i) {
        const BackgroundDeclaration& b = backgrounds[i];
        auto fail = [&](const std::string& why) {
            error = "background " + b.name + ": " + why;
            return false;
        };
        if (used[size_t(slots[i])]) return fail("slot " + std::to_string(slots[i]) + " is taken");
        used[size_t(slots[i])] = true;
        // The entry begins at the current end of the payload, so its table word is set before
        // anything of the entry is put. Slots that no background takes keep the 0 that
        // putOffsetTable wrote, and the lister skips them.
        form.setPositionOffset(chunk, tableAt + 4 * size_t(slots[i]), chunk, form.payload(chunk).size());
        if (b.nameless) form.putNullOffset(chunk); else form.putTextOffset(chunk, b.name);
        form.putI32(chunk, b.transparent);
        form.putI32(chunk, b.smooth);
        form.putI32(chunk, b.preload);
        if (b.page < 0) {
            form.putI32(chunk, 0);
        } else if (pageChunk < 0 || size_t(b.page) >= pageCount) {
            return fail("page " + std::to_string(b.page) + " is not a texture_page record");
        } else {
            // The page chunk holds a count word, one offset per record and then the 22-byte
            // records in order. With 3 records, page 2 lies at 4 + 12 + 44 = 60. This needs
            // pageCount to be the final count and the records to lie without gaps.
            form.putPositionOffset(chunk, pageChunk, 4 + 4 * pageCount + 22 * size_t(b.page));
        }
        form.putI32(chunk, b.format);
        // Below format 2 the entry ends with its header, and tile values or frames the declaration
        // may hold are not written.
        if (b.format < 2) continue;
        // Multiplied in 64 bits so that large counts cannot overflow: 4 tiles of 2 frames need
        // exactly 8 entries. A reader finds the length of the table from these two numbers alone.
        if (int64_t(b.frames.size()) != int64_t(b.tileCount) * b.framesPerTile)
            return fail("frames holds " + std::to_string(b.frames.size()) + " entries, not tile count x frames per tile");
        // The order is that of the tiles line except for the last two, where frames per tile comes
        // before tile count in both; the closing 0 is a word the lister reads past.
        for (int32_t v : {b.tileWidth, b.tileHeight, b.borderX, b.borderY, b.columns, b.framesPerTile, b.tileCount, 0})
            form.putI32(chunk, v);
        form.putU64(chunk, uint64_t(b.frameTime));
        for (int32_t f : b.frames) form.putI32(chunk, f);
    }
    return true;
}

bool parseBackgroundBlock(const std::vector<std::string>& head, const std::vector<std::string>& lines, size_t& next,
                          BackgroundDeclaration& b, std::string& error) {
    if (!parseHeadIndex(head, "background", b.name, b.index, error)) return false;
    // The name stays "-" for error messages; this flag is what makes the writer put a null offset.
    b.nameless = b.name == "-";
    return readBlock(lines, next, "background", error, [&](const std::vector<std::string>& w, std::string& problem) {
        const std::string& key = w[0];
        // Stores exactly as many numbers as there are targets. The word count is tested before
        // w[k++] is read, so a short line cannot index past its end. parseNumber takes base 0, so
        // 0x10 reads as 16 and 010 as 8.
        auto numbers = [&](std::initializer_list<int32_t*> out) {
            int64_t v;
            size_t k = 1;
            for (int32_t* o : out) {
                if (w.size() != out.size() + 1 || !parseNumber(w[k++], INT32_MIN, INT32_MAX, v)) {
                    problem = key + " takes " + std::to_string(out.size()) + " number" + (out.size() > 1 ? "s" : "");
                    return false;
                }
                *o = int32_t(v);
            }
            return true;
        };
        auto flag = [&](bool& out) {
            int32_t v;
            if (!numbers({&v})) return false;
            // Any number other than 0 counts as true.
            out = v != 0;
            return true;
        };
        if (key == "transparent") return flag(b.transparent);
        if (key == "smooth") return flag(b.smooth);
        if (key == "preload") return flag(b.preload);
        if (key == "format") return numbers({&b.format});
        if (key == "image") {
            if (w.size() != 2) {
                problem = "image takes a PNG file";
                return false;
            }
            // readBlock has already moved next past this line, so it equals the line's 1-based
            // number, which a later loading error reports.
            b.image = {w[1], 0, 0, {}, int32_t(next)};
            return true;
        }
        if (key == "page") {
            // A "-" skips parseNumber and leaves this -1, which the writer turns into offset 0.
            int64_t v = -1;
            if (w.size() != 2 || (w[1] != "-" && !parseNumber(w[1], 0, INT32_MAX, v))) {
                problem = "page takes a texture_page index or -";
                return false;
            }
            b.page = int32_t(v);
            return true;
        }
        if (key == "tiles") {
            int64_t time = 0;
            // The frame time is parsed apart from the other values because it alone may use the
            // full 64-bit range.
            if (w.size() != 9 || !parseNumber(w[8], INT64_MIN, INT64_MAX, time)) {
                problem = "tiles takes W H BORDER_X BORDER_Y COLUMNS FRAMES_PER_TILE COUNT FRAME_TIME";
                return false;
            }
            std::vector<std::string> first(w.begin(), w.begin() + 8);
            int64_t v;
            int32_t* out[] = {&b.tileWidth, &b.tileHeight, &b.borderX, &b.borderY, &b.columns, &b.framesPerTile, &b.tileCount};
            for (size_t k = 0; k < 7; ++k) {
                if (!parseNumber(first[k + 1], INT32_MIN, INT32_MAX, v)) {
                    problem = "tiles values are numbers";
                    return false;
                }
                *out[k] = int32_t(v);
            }
            b.frameTime = time;
            // Tile values are only written from format 2 on, so a lower format is raised; a format
            // of 3 given earlier stays 3. A format line after this one still sets its own value.
            if (b.format < 2) b.format = 2;
            return true;
        }
        if (key == "frames") {
            int64_t v;
            for (size_t k = 1; k < w.size(); ++k) {
                if (!parseNumber(w[k], INT32_MIN, INT32_MAX, v)) {
                    problem = "frames takes tile indices";
                    return false;
                }
                // Appends, so a long table may be split over several frames lines. The total is
                // checked in writeBackgroundChunk, once the tiles values are known.
                b.frames.push_back(int32_t(v));
            }
            return true;
        }
        problem = "unknown background line " + key;
        return false;
    });
}

bool listBackgroundChunk(std::vector<uint8_t>& file, uint32_t at, uint32_t length, uint32_t pagesAt,
                         uint32_t pagesLength, std::string& out, std::string& error) {
    DataError dataError;
    const auto size = uint32_t(file.size());
    ByteReader chunk = ByteReader::forChunk(file.data(), size, at, length, &dataError, "data file", makeChunkTag("BGND"));
    std::vector<uint32_t> pageOffsets = texturePageRecordOffsets(file, pagesAt, pagesLength, dataError);
    std::vector<uint32_t> offsets = chunk.offsetList();
    // The slot a declaration without an index would take, following the rule in slotsOf. For used
    // slots 0, 1 and 5 only the third block prints an index.
    size_t expected = 0;
    for (size_t i = 0; i < offsets.size() && !chunk.failed(); ++i) {
        if (!offsets[i]) continue;
        ByteReader e = chunk.recordAt(offsets[i], kHeaderBytes, "background entry");
        uint32_t nameAt = e.u32();
        const char* name = nameAt ? chunk.textAt(nameAt, "background name") : nullptr;
        std::string text = "background " + (name ? quotedText(name) : std::string("-"));
        if (i != expected) text += " index " + std::to_string(i);
        expected = i + 1;
        text += "\n";
        text += "    transparent " + std::to_string(e.u32() != 0) + "\n";
        text += "    smooth " + std::to_string(e.u32() != 0) + "\n";
        text += "    preload " + std::to_string(e.u32() != 0) + "\n";
        uint32_t pageAt = e.u32();
        if (pageAt) {
            // The file stores a position while the text needs a record number, so the match's
            // place in the list is printed. An offset that starts no record is an error, reported
            // at the word just read, hence position() - 4.
            auto found = std::find(pageOffsets.begin(), pageOffsets.end(), pageAt);
            if (found == pageOffsets.end()) {
                e.fail(e.position() - 4, "page offset 0x%X is not a texture-page record", pageAt);
                break;
            }
            text += "    page " + std::to_string(found - pageOffsets.begin()) + "\n";
        }
        int32_t format = e.i32();
        // Printed before the tiles line, so that reading the text back keeps a format above 2.
        text += "    format " + std::to_string(format) + "\n";
        if (format >= 2 && !e.failed()) {
            // The first reader was asked for 24 bytes only; the longer entry needs its own check
            // before the tile words are read.
            ByteReader t = chunk.recordAt(offsets[i], kTileSetBytes, "background tile-set entry");
            t.seek(offsets[i] + kHeaderBytes);
            int32_t v[8];
            for (int32_t& x : v) x = t.i32();
            int64_t time = t.i64();
            text += "    tiles";
            for (int k = 0; k < 7; ++k) text += " " + std::to_string(v[k]);
            text += " " + std::to_string(time) + "\n";
            // Frames per tile times tile count, with a negative factor giving no table. The
            // product is kept in 64 bits, where even the largest factors cannot wrap the sum
            // below; once that test passes, entries * 4 fits 32 bits.
            uint64_t entries = v[5] < 0 || v[6] < 0 ? 0 : uint64_t(v[5]) * uint64_t(v[6]);
            const uint32_t tableAt = offsets[i] + kTileSetBytes;
            if (uint64_t(tableAt) + entries * 4 > size) {
                t.fail(tableAt, "frame table runs past the end of the file");
                break;
            }
            if (entries) {
                ByteReader f(file.data(), size, tableAt, tableAt + uint32_t(entries * 4), &dataError, "data file", "BGND");
                text += "    frames";
                for (uint64_t k = 0; k < entries; ++k) text += " " + std::to_string(f.i32());
                text += "\n";
            }
            if (t.failed()) break;
        }
        if (e.failed()) break;
        // A block is added only when its entry was read whole, so after an error out still holds
        // the blocks before it.
        out += text + "end\n";
    }
    if (dataError.failed) error = dataError.message;
    return !dataError.failed;
}
