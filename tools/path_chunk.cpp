/*
 * Converts path declarations to a chunk, to an older stream form and from game text, and prints a
 * chunk back as text. Both writers first let assignIndices settle the slots; the chunk writer then
 * fills an offset table, while the stream writer walks the slots in order and marks the empty
 * ones. Points are stored inline as three values each, in the order x, y, speed. The listing reads
 * the fields in the order writePathChunk puts them, so the two must change together.
 */
#include "tools/path_chunk.h"

#include "data/byte_reader.h"
#include "data/memory_stream.h"
#include "tools/chunk_text.h"

using namespace chunk_text;

bool writePathChunk(FormBuilder& form, FormBuilder::ChunkId chunk, const std::vector<PathDeclaration>& paths,
                    std::string& error) {
    std::vector<int32_t> indices;
    int32_t count;
    if (!assignIndices(paths, "path", indices, count, error)) return false;
    size_t tableAt = putOffsetTable(form, chunk, count);
    for (size_t p = 0; p < paths.size(); ++p) {
        const PathDeclaration& d = paths[p];
        // The table is in index order and the records in declaration order, so the slot comes from
        // indices[p]. A path with index 2 has its offset at tableAt + 8.
        form.setPositionOffset(chunk, tableAt + 4 * size_t(indices[p]), chunk, form.payload(chunk).size());
        // A null offset keeps a path without a name apart from one whose name is an empty text.
        if (d.nameless) form.putNullOffset(chunk); else form.putTextOffset(chunk, d.name);
        form.putI32(chunk, d.kind);
        form.putU32(chunk, d.closed ? 1 : 0);
        form.putI32(chunk, d.precision);
        // The points follow the count directly, 12 bytes each, with no offset table of their own.
        form.putU32(chunk, uint32_t(d.points.size()));
        for (const PathPointDeclaration& point : d.points) {
            form.putF32(chunk, point.x);
            form.putF32(chunk, point.y);
            form.putF32(chunk, point.speed);
        }
    }
    return true;
}

namespace {

// A null d stands for an empty slot: the false flag is then the whole slot. For a present path the
// flag is followed by the name, the record version and the fields.
void writeStreamSlot(MemoryStream& s, const PathDeclaration* d, int32_t recordVersion) {
    s.writeBool(d != nullptr);
    if (!d) return;
    s.writeString(d->name.c_str());
    s.writeInt32(recordVersion);
    s.writeInt32(d->kind);
    s.writeBool(d->closed);
    s.writeInt32(d->precision);
    s.writeInt32(int32_t(d->points.size()));
    for (const PathPointDeclaration& p : d->points) {
        s.writeReal(p.x);
        s.writeReal(p.y);
        s.writeReal(p.speed);
    }
}

}  // namespace

std::vector<uint8_t> pathStreamBytes(const std::vector<PathDeclaration>& paths, int32_t version, int32_t recordVersion) {
    std::vector<int32_t> indices;
    int32_t count = 0;
    std::string error;
    // The error text is dropped, so an empty vector is the sign of bad indices. A valid call
    // returns at least the version and the count, even without paths.
    if (!assignIndices(paths, "path", indices, count, error)) return {};
    // The stream has no offset table, so slots must be written in index order. With paths at 0 and
    // 2, slot 1 stays null and goes out as an absent one. The pointers refer into paths, which
    // must stay unchanged until the loop ends.
    std::vector<const PathDeclaration*> slots(size_t(count), nullptr);
    for (size_t p = 0; p < paths.size(); ++p) slots[size_t(indices[p])] = &paths[p];
    MemoryStream s;
    s.writeInt32(version);
    s.writeInt32(count);
    for (const PathDeclaration* d : slots) {
        // Version 800 packs each slot separately, absent ones included; any other version writes
        // slots plain into the same stream. The version and count above are never packed.
        if (version != 800) {
            writeStreamSlot(s, d, recordVersion);
            continue;
        }
        MemoryStream slot;
        writeStreamSlot(slot, d, recordVersion);
        s.writeCompressed(&slot);
    }
    // position() serves as the length, since nothing moves it back after the last write.
    return std::vector<uint8_t>(s.data(), s.data() + s.position());
}

bool parsePathBlock(const std::vector<std::string>& head, const std::vector<std::string>& lines, size_t& next,
                    PathDeclaration& path, std::string& error) {
    if (!parseHeadIndex(head, "path", path.name, path.index, error)) return false;
    // The bare word "-" in the head line means no name; the listing prints the same word for a
    // null name offset.
    path.nameless = path.name == "-";
    return readBlock(lines, next, "path", error, [&](const std::vector<std::string>& w, std::string& problem) {
        const std::string& key = w[0];
        int64_t n = 0;
        // A line with the wrong number of words or a bad value falls past the tests for its key to
        // the end, where the message is chosen. Only kind and point set a message on the spot.
        if (key == "kind" && w.size() == 2) {
            // Words cover the two named kinds, and a number keeps any other stored value, so
            // unusual kinds survive a round trip.
            if (w[1] == "straight") path.kind = 0;
            else if (w[1] == "smooth") path.kind = 1;
            else if (parseNumber(w[1], INT32_MIN, INT32_MAX, n)) path.kind = int32_t(n);
            else return (problem = "kind takes straight, smooth or a number", false);
            return true;
        }
        if (key == "closed" && w.size() == 2 && parseNumber(w[1], 0, 1, n)) {
            path.closed = n != 0;
            return true;
        }
        if (key == "precision" && w.size() == 2 && parseNumber(w[1], INT32_MIN, INT32_MAX, n)) {
            path.precision = int32_t(n);
            return true;
        }
        if (key == "point") {
            PathPointDeclaration p;
            if (w.size() != 4 || !parseFloat(w[1], p.x) || !parseFloat(w[2], p.y) || !parseFloat(w[3], p.speed))
                return (problem = "point takes x, y and a speed factor", false);
            path.points.push_back(p);
            return true;
        }
        // Reached by known keys with a bad value as well as by unknown keys, so the key decides
        // which message fits.
        problem = key == "kind" || key == "closed" || key == "precision" ? key + " takes one number"
                                                                          : "unknown path line " + key;
        return false;
    });
}

bool listPathChunk(std::vector<uint8_t>& file, uint32_t at, uint32_t length, std::string& out, std::string& error) {
    DataError dataError;
    ByteReader chunk = ByteReader::forChunk(file.data(), uint32_t(file.size()), at, length, &dataError, "data file",
                                            makeChunkTag("PATH"));
    std::vector<uint32_t> offsets = chunk.offsetList();
    int32_t expected = 0;
    for (size_t i = 0; i < offsets.size() && !chunk.failed(); ++i) {
        if (!offsets[i]) continue;
        ByteReader e = chunk.restFrom(offsets[i], "path entry");
        uint32_t nameAt = e.u32();
        // Offset 0 is tested first, so a nameless path is not treated as a text to be read.
        const char* name = nameAt ? chunk.textAt(nameAt, "path name") : nullptr;
        std::string text = "path " + (name ? quotedText(name) : std::string("-"));
        if (int32_t(i) != expected) text += " index " + std::to_string(i);
        // Moved on only for filled slots, so a path after a gap prints its index: with slots 0 and
        // 3 filled, the second one gets " index 3".
        expected = int32_t(i) + 1;
        int32_t kind = e.i32();
        uint32_t closed = e.u32();
        int32_t precision = e.i32();
        text += "\n    kind " + (kind == 0 ? std::string("straight") : kind == 1 ? std::string("smooth") : std::to_string(kind));
        text += "\n    closed " + std::to_string(closed != 0 ? 1 : 0);
        text += "\n    precision " + std::to_string(precision) + "\n";
        // 12 is the size of a point: three 4-byte floats.
        uint32_t points = e.count(12);
        for (uint32_t p = 0; p < points && !e.failed(); ++p) {
            // Declarators in one declaration are evaluated from left to right, so the three reads
            // keep the file's order.
            float x = e.f32(), y = e.f32(), speed = e.f32();
            text += "    point " + floatText(x) + " " + floatText(y) + " " + floatText(speed) + "\n";
        }
        // Also runs after a failed read, so out may hold a partial block when the result is false.
        out += text + "end\n";
    }
    if (dataError.failed) error = dataError.message;
    return !dataError.failed;
}
