/*
 * Parses a line-based atlas text into pages and regions, and also builds small atlases by hand for
 * textures that exist already. Parsing runs in three stages: the whole text is checked first, then
 * the program's callback is asked for each page's texture, and last the texture coordinates are
 * computed from the final page sizes. Any failure gives null plus an error message. Regions point
 * at pages owned by the same atlas, so neither may be used after it is gone.
 */
#include "platform/skeleton/skeleton_atlas.h"

#include <charconv>

namespace platform {

// Shared by all atlases and consulted at the moment of use: reading and texture callbacks must be
// set before an atlas is created, the dispose callback before it is destroyed.
SkeletonFileCallbacks skeletonFileCallbacks;

// Also runs when createAtlasFromText gives up on a half-built atlas, so the callback can receive
// pages that never got a texture and still have handle -1.
SkeletonAtlas::~SkeletonAtlas() {
    if (!ownsPageTextures || !skeletonFileCallbacks.disposePageTexture) return;
    for (auto& page : pages) skeletonFileCallbacks.disposePageTexture(*page);
}

// The parser accepts repeated names, and with them the earliest in the text wins.
const SkeletonAtlasRegion* SkeletonAtlas::findRegion(std::string_view name) const {
    for (const auto& region : regions)
        if (region->name == name) return region.get();
    return nullptr;
}

namespace {

// The words are views into the line and live only as long as the text. Treating '\r' as a blank
// lets files with CRLF line ends parse the same.
std::vector<std::string_view> words(std::string_view line) {
    std::vector<std::string_view> out;
    size_t i = 0;
    while (i < line.size()) {
        while (i < line.size() && (line[i] == ' ' || line[i] == '\t' || line[i] == '\r')) ++i;
        size_t start = i;
        while (i < line.size() && line[i] != ' ' && line[i] != '\t' && line[i] != '\r') ++i;
        // Trailing blanks leave i equal to start, so no empty word is ever returned.
        if (i > start) out.push_back(line.substr(start, i - start));
    }
    return out;
}

// The whole word has to be a number within low..high: "12x" fails because parsing stops before the
// x, and a value too big for int32_t fails through ec. out is written only on success.
bool number(std::string_view word, int32_t low, int32_t high, int32_t& out) {
    int32_t v = 0;
    auto [end, ec] = std::from_chars(word.data(), word.data() + word.size(), v);
    if (ec != std::errc() || end != word.data() + word.size() || v < low || v > high) return false;
    out = v;
    return true;
}

// A page image is named relative to the atlas's directory: no absolute name
// and no ".." component.
bool relativeName(std::string_view name) {
    if (name.empty() || name[0] == '/' || name[0] == '\\') return false;
    size_t at = 0;
    // Compares whole components, so "a/../b" is refused while "a..b" passes. at may equal the size
    // after a trailing separator; the next step then moves past it and ends the loop.
    while (at <= name.size()) {
        size_t end = name.find_first_of("/\\", at);
        if (end == std::string_view::npos) end = name.size();
        if (name.substr(at, end - at) == "..") return false;
        at = end + 1;
    }
    return true;
}

// Texture coordinates from the packed rectangle and the page's size.
void placeOnPage(SkeletonAtlasRegion& region) {
    const SkeletonAtlasPage& page = *region.page;
    // width and height describe the image as drawn, so a rotated 30 x 10 image takes up 10 x 30 on
    // the page.
    const int32_t w = region.rotated ? region.height : region.width;
    const int32_t h = region.rotated ? region.width : region.height;
    // The callback may have changed the page size, so a size of zero or less is replaced by 1 to
    // keep the division defined.
    const float pw = page.width > 0 ? float(page.width) : 1.0f;
    const float ph = page.height > 0 ? float(page.height) : 1.0f;
    region.u = float(region.x) / pw;
    region.v = float(region.y) / ph;
    region.u2 = float(region.x + w) / pw;
    region.v2 = float(region.y + h) / ph;
}

}  // namespace

std::unique_ptr<SkeletonAtlas> createAtlasFromText(std::string_view text, const std::string& directory,
                                                   std::string& error) {
    auto atlas = std::make_unique<SkeletonAtlas>();
    size_t lineNumber = 0;
    // Holds lineNumber by reference, so the message names the line being parsed at the time of the
    // call.
    auto fail = [&](const std::string& why) {
        error = "atlas line " + std::to_string(lineNumber) + ": " + why;
        return nullptr;
    };
    size_t at = 0;
    while (at < text.size()) {
        size_t end = text.find('\n', at);
        if (end == std::string_view::npos) end = text.size();
        std::string_view line = text.substr(at, end - at);
        // Steps over the newline. For a last line without one this is size + 1, which ends the
        // loop.
        at = end + 1;
        ++lineNumber;
        if (line.find('\0') != std::string_view::npos) return fail("holds a NUL byte");
        std::vector<std::string_view> w = words(line);
        // w[0][0] exists whenever w is not empty, because words returns no empty word.
        if (w.empty() || w[0][0] == '#') continue;
        if (w[0] == "page") {
            auto page = std::make_unique<SkeletonAtlasPage>();
            if (w.size() != 4 || !number(w[2], 1, kSkeletonAtlasMaxSide, page->width) ||
                !number(w[3], 1, kSkeletonAtlasMaxSide, page->height))
                return fail("page takes NAME WIDTH HEIGHT");
            if (atlas->pages.size() >= kSkeletonAtlasMaxPages) return fail("too many pages");
            if (!relativeName(w[1])) return fail("page image " + std::string(w[1]) + " must lie beside the atlas");
            page->name = std::string(w[1]);
            atlas->pages.push_back(std::move(page));
        } else if (w[0] == "region") {
            if (atlas->pages.empty()) return fail("region before the first page");
            if (atlas->regions.size() >= kSkeletonAtlasMaxRegions) return fail("too many regions");
            auto region = std::make_unique<SkeletonAtlasRegion>();
            // A region belongs to the latest page line above it. The pointer survives growth of
            // the vector, since only the owning pointers move.
            region->page = atlas->pages.back().get();
            size_t n = w.size();
            // Dropping the flag leaves 6 or 10 words either way: "region a 0 0 8 4 rotated" goes
            // from 7 to 6. With n > 2 a region's name is never taken for the flag.
            if (n > 2 && w[n - 1] == "rotated") {
                region->rotated = true;
                --n;
            }
            const int32_t side = kSkeletonAtlasMaxSide;
            if ((n != 6 && n != 10) || !number(w[2], 0, side, region->x) || !number(w[3], 0, side, region->y) ||
                !number(w[4], 0, side, region->width) || !number(w[5], 0, side, region->height))
                return fail("region takes NAME X Y W H [ORIG_W ORIG_H OFFSET_X OFFSET_Y] [rotated]");
            // Without the four optional numbers the image counts as untrimmed, with offsets of 0.
            region->originalWidth = region->width;
            region->originalHeight = region->height;
            if (n == 10 && (!number(w[6], 0, side, region->originalWidth) ||
                            !number(w[7], 0, side, region->originalHeight) ||
                            !number(w[8], -side, side, region->offsetX) ||
                            !number(w[9], -side, side, region->offsetY)))
                return fail("region's original size and offsets are not numbers in range");
            const int32_t w2 = region->rotated ? region->height : region->width;
            const int32_t h2 = region->rotated ? region->width : region->height;
            // Checked against the page size written in the text, before any callback can alter it.
            // Each term is at most 65536, so the sums cannot overflow.
            if (region->x + w2 > region->page->width || region->y + h2 > region->page->height)
                return fail("region " + std::string(w[1]) + " lies outside its page");
            region->name = std::string(w[1]);
            atlas->regions.push_back(std::move(region));
        } else {
            return fail("unknown line " + std::string(w[0]));
        }
    }
    // Reached by a text that is empty or holds only blank and comment lines; no single line is to
    // blame, so the message names none.
    if (atlas->pages.empty()) {
        lineNumber = 0;
        error = "atlas has no page";
        return nullptr;
    }
    // The page images may set the real page sizes: coordinates follow them.
    for (auto& page : atlas->pages)
        if (skeletonFileCallbacks.createPageTexture &&
            !skeletonFileCallbacks.createPageTexture(*page, directory + page->name)) {
            // Returning here destroys the atlas, and its destructor hands the pages already loaded
            // to the dispose callback.
            error = "page image " + directory + page->name + " cannot be loaded";
            return nullptr;
        }
    for (auto& region : atlas->regions) placeOnPage(*region);
    return atlas;
}

// The contents go through createAtlasFromText, and errors from there get the path put in front.
std::unique_ptr<SkeletonAtlas> createAtlasFromFile(const std::string& path, std::string& error) {
    std::string text;
    if (!skeletonFileCallbacks.readFile || !skeletonFileCallbacks.readFile(path, text)) {
        error = "cannot read atlas file " + path;
        return nullptr;
    }
    // The separator stays in the directory because page names are simply appended:
    // "art/hero.atlas" gives "art/". A path without one gives an empty directory.
    const size_t slash = path.find_last_of("/\\");
    const std::string directory = slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
    std::unique_ptr<SkeletonAtlas> atlas = createAtlasFromText(text, directory, error);
    if (!atlas) error = path + ": " + error;
    return atlas;
}

// Calls no callback: the handle is stored as given, and the texture behind it remains the caller's
// concern.
std::unique_ptr<SkeletonAtlasPage> newAtlasPage(const std::string& name, int32_t rendererHandle, int32_t width,
                                                int32_t height) {
    auto page = std::make_unique<SkeletonAtlasPage>();
    page->name = name;
    page->rendererHandle = rendererHandle;
    page->width = width;
    page->height = height;
    return page;
}

// The packed position and the offsets stay 0 and rotated stays false, so the region counts as an
// untrimmed image.
std::unique_ptr<SkeletonAtlasRegion> newAtlasRegion(const std::string& name, SkeletonAtlasPage* page, float u,
                                                    float v, float u2, float v2, int32_t width, int32_t height) {
    auto region = std::make_unique<SkeletonAtlasRegion>();
    region->name = name;
    region->page = page;
    region->u = u;
    region->v = v;
    region->u2 = u2;
    region->v2 = v2;
    region->width = region->originalWidth = width;
    region->height = region->originalHeight = height;
    return region;
}

// Both arguments must be non-null. Ownership of the two objects passes to the atlas, but its
// destructor will leave the page's texture alone.
std::unique_ptr<SkeletonAtlas> newOnePageAtlas(std::unique_ptr<SkeletonAtlasPage> page,
                                               std::unique_ptr<SkeletonAtlasRegion> region) {
    auto atlas = std::make_unique<SkeletonAtlas>();
    atlas->ownsPageTextures = false;
    // Has to come before page is moved from, as page.get() would be null afterwards. It replaces
    // any page the region was made with.
    region->page = page.get();
    atlas->pages.push_back(std::move(page));
    atlas->regions.push_back(std::move(region));
    return atlas;
}

}  // namespace platform
