// Writes the seed files of the sprite_stream fuzz target into a directory: legacy
// sprite lists from the builder's writer, lists 400 and 800, records 542 and 800
// with masks per frame, shared and skipped.
#include <cstdio>
#include <string>
#include <vector>

#include "tools/sprite_chunk.h"

// Builds four small sprites in memory, has the stream writer encode them for each pairing of list
// and record number, and saves each result as its own file. The pixels are computed, not loaded,
// so the seeds need no image files. One more file holds a single sprite under a record number
// outside the pairs.
static void save(const std::string& dir, const std::string& name, const std::vector<uint8_t>& bytes) {
    std::string path = dir + "/" + name;
    if (std::FILE* f = std::fopen(path.c_str(), "wb")) {
        std::fwrite(bytes.data(), 1, bytes.size(), f);
        std::fclose(f);
    }
}

static SpriteFrameImage frame(int32_t w, int32_t h, uint8_t shade) {
    SpriteFrameImage f;
    f.width = w;
    f.height = h;
    f.rgba.resize(size_t(w) * size_t(h) * 4);
    for (int32_t y = 0; y < h; ++y)
        for (int32_t x = 0; x < w; ++x) {
            // Rows are packed without padding, four bytes a pixel: in a frame 5 wide, x 1 and y 2
            // start at byte (2 * 5 + 1) * 4 = 44.
            uint8_t* p = &f.rgba[(size_t(y) * size_t(w) + size_t(x)) * 4];
            p[0] = uint8_t(x * 40);
            p[1] = uint8_t(y * 40);
            p[2] = shade;
            // Clears alpha on every third diagonal, for example where x + y is 0 or 3, so each
            // frame has both opaque and transparent pixels.
            p[3] = (x + y) % 3 ? 255 : 0;
        }
    return f;
}

int main(int argc, char** argv) {
    if (argc < 2) return 2;
    const std::string dir = argv[1];
    SpriteDeclaration two;
    two.name = "two";
    two.xOrigin = 2;
    two.yOrigin = 1;
    two.images = {frame(5, 4, 10), frame(5, 4, 200)};
    two.masks = SpriteMaskMode::PerFrame;
    // The copy keeps the origin and both frames, so only the name and the mask mode differ.
    SpriteDeclaration shared = two;
    shared.name = "shared";
    shared.masks = SpriteMaskMode::Shared;
    SpriteDeclaration plain;
    plain.name = "plain";
    plain.images = {frame(3, 3, 90)};
    SpriteDeclaration empty;
    empty.name = "empty";
    const std::vector<SpriteDeclaration> all = {two, shared, plain, empty};
    for (int32_t list : {400, 800})
        for (int32_t record : {542, 800})
            save(dir, "list" + std::to_string(list) + "-record" + std::to_string(record),
                 spriteStreamBytes(all, list, record));
    // 543 is neither of the record numbers used above.
    save(dir, "bad-record", spriteStreamBytes({plain}, 400, 543));
    return 0;
}
