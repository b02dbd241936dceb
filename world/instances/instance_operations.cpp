/*
 * Creates, changes, destroys and moves instances in the current room, answers collision queries,
 * and writes screenshots and unpacked archives to files. Creation passes an object check and a
 * room check, then finishCreation runs the create event before the caller gets the instance. The
 * query callbacks share three globals: a query sets them before the tree walk, the callbacks read
 * the filter and record the answer, and the query reads it afterwards. Zip extraction turns an
 * entry's name into a path below the target folder before touching its data, then streams that
 * data under one byte total for the whole archive.
 */
#include "world/instances/instance_operations.h"

#include <sys/stat.h>
#include <zip.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <cstring>
#include <optional>

#include "base/debug_output.h"
#include "base/path_layer.h"
#include "data/game_options.h"
#include "data/object_type.h"
#include "data/sprite_table.h"
#include "vm/runtime_error.h"
#include "world/instances/instance.h"
#include "world/rooms/room.h"

int32_t QueryObjectFilter = QueryAnyInstance;
Instance* QueryFoundInstance = nullptr;
// The callbacks can clear this but do not set it back to 1, so a query that skips the reset would
// see the answer of an earlier walk.
uint8_t QueryPlaceFree = 1;
ScreenshotHooks screenshotHooks;

// A null text counts as empty, so the result is then the number alone.
std::string formatMessageWithNumber(const char* text, int64_t n) {
    std::string message = text ? text : "";
    // The longest int64_t in decimal has 20 characters with its sign, so 24 are enough. to_chars
    // writes no terminator, which is why the digits are appended as a range up to its end pointer.
    char digits[24];
    const auto end = std::to_chars(digits, digits + sizeof digits, n).ptr;
    message.append(digits, end);
    return message;
}

namespace {

void raiseWithNumber(const char* text, int64_t n) { raiseRuntimeError(formatMessageWithNumber(text, n).c_str(), false); }

bool checkObject(int32_t object) {
    if (objectExists(object)) return true;
    raiseWithNumber("Creating an instance of an object that does not exist: ", object);
    return false;
}

// The create event runs at once, before the creating code goes on.
Instance* finishCreation(Instance* instance) {
    // A room that gives no instance ends here, before an event could run on null.
    if (!instance) return nullptr;
    (void)performEventForInstance(instance, instance, EventKind::Create, 0);
    // Set after the event, so the flag tells a create event still running from one that has
    // finished.
    instance->createDone = 1;
    return instance;
}

// The text in what serves the message alone: "with id 7" makes "No layer with id 7 to create the
// instance on".
Instance* createOnLayer(int32_t object, float x, float y, Layer* layer, const std::string& what) {
    if (!layer) {
        debugOutputStream.print("No layer %s to create the instance on\n", what.c_str());
        return nullptr;
    }
    return finishCreation(currentRoom->createInstanceOnLayer(x, y, layer, object));
}

}  // namespace

Instance* createInstanceAt(int32_t object, float x, float y) {
    if (!checkObject(object) || !currentRoom) return nullptr;
    return finishCreation(currentRoom->createInstance(x, y, object));
}

Instance* createInstanceAtDepth(int32_t object, float x, float y, float depth) {
    if (!checkObject(object) || !currentRoom) return nullptr;
    return finishCreation(currentRoom->createInstanceAtDepth(x, y, depth, object));
}

Instance* createInstanceOnLayer(int32_t object, float x, float y, int32_t layerId) {
    // The object check stands first, so a missing object raises its error even when there is no
    // current room; a missing room gives null without a message.
    if (!checkObject(object) || !currentRoom) return nullptr;
    return createOnLayer(object, x, y, currentRoom->findLayerById(layerId), formatMessageWithNumber("with id ", layerId));
}

Instance* createInstanceOnNamedLayer(int32_t object, float x, float y, const char* layerName) {
    if (!checkObject(object) || !currentRoom) return nullptr;
    // A null name becomes an empty one for both the lookup and the message, since a std::string
    // must not be built from null.
    const char* name = layerName ? layerName : "";
    return createOnLayer(object, x, y, currentRoom->findLayerByName(name), std::string("named \"") + name + "\"");
}

void destroyInstance(Instance* instance) {
    // The destroying flag is set before the event runs. A destroy event that destroys its own
    // instance again returns here, so the event is not started twice and the instance is counted
    // once.
    if (!instance || instance->destroying) return;
    instance->destroying = 1;
    (void)performEventForInstance(instance, instance, EventKind::Destroy, 0);
    // Marked after the event: until then isLive does not rule the instance out, and queries made
    // from its own destroy event can still find it.
    instance->destroyed = 1;
    ++destroyedInstanceCount;
}

void markInstanceDestroyed(Instance* instance, bool flag) {
    if (!instance) return;
    instance->destroyed = flag ? 1 : 0;
    ++destroyedInstanceCount;
}

void setInstanceCreationDone(Instance* instance, bool flag) {
    if (instance) instance->createDone = flag ? 1 : 0;
}

void changeInstanceObject(Instance* instance, int32_t object, bool performEvents) {
    if (!instance) return;
    if (!objectExists(object)) {
        raiseWithNumber("Changing an instance to an object that does not exist: ", object);
        return;
    }
    if (object == instance->objectIndex) return;
    // An instance already being destroyed has had its destroy event started, so that event is not
    // run again; the create event of the new object still follows.
    if (performEvents && !instance->destroying)
        (void)performEventForInstance(instance, instance, EventKind::Destroy, 0);
    instance->changeObject(object);
    if (performEvents) (void)performEventForInstance(instance, instance, EventKind::Create, 0);
}

void trySetInstanceSprite(Instance* instance, int32_t sprite) {
    if (!instance) return;
    // A missing sprite leaves the instance with the one it has.
    if (!spriteExists(sprite)) {
        raiseWithNumber("Setting a sprite that does not exist: ", sprite);
        return;
    }
    instance->setSprite(sprite);
}

void moveInstanceTowards(Instance* instance, double x, double y, double speed) {
    if (!instance) return;
    // The offset to the target is stored as the velocity to give the direction, and setSpeed then
    // sets the length, so it must come last. From (10, 10) to (13, 14) the components are 3 and 4,
    // a length of 5; a speed of 10 then makes them 6 and 8.
    instance->setHorizontalSpeed(float(x - instance->x));
    instance->setVerticalSpeed(float(y - instance->y));
    instance->setSpeed(float(speed));
}

void snapInstanceToGrid(Instance* instance, double hsnap, double vsnap) {
    if (!instance) return;
    double x = instance->x, y = instance->y;
    // Rounds to the nearest grid line; in the default rounding mode a tie goes to the even
    // multiple. With a grid of 16, x = 24 gives 1.5, then 2, so 32, and x = 40 gives 2.5, then 2,
    // so 32 as well. The test also keeps a grid of 0 out of the division.
    if (hsnap > 0) x = std::nearbyint(x / hsnap) * hsnap;
    if (vsnap > 0) y = std::nearbyint(y / vsnap) * vsnap;
    instance->setPosition(float(x), float(y));
}

void wrapInstanceInRoom(Instance* instance, bool horizontal, bool vertical) {
    if (!instance || !currentRoom) return;
    // Without a sprite these stay 0 and the instance is shifted by the room's size alone.
    double w = 0, h = 0;
    if (const Sprite* sprite = getSprite(instance->spriteIndex)) {
        w = double(sprite->width) * instance->imageXScale;
        h = double(sprite->height) * instance->imageYScale;
    }
    if (horizontal) {
        const double roomWidth = currentRoom->width;
        // The direction of travel is tested as well as the position. In a room 640 wide with a
        // sprite 32 wide, x = -5 moves to -5 + 640 + 32 = 667. That is past the right edge, but
        // hspeed is still negative, so the next test does not send the instance back.
        if (instance->hspeed < 0 && instance->x < 0)
            instance->setPosition(float(instance->x + roomWidth + w), instance->y);
        // The mirror case: x = 645 goes to 645 - 640 - 32 = -27, just left of the room, and the
        // instance moves in from there.
        if (instance->hspeed > 0 && instance->x >= roomWidth)
            instance->setPosition(float(instance->x - roomWidth - w), instance->y);
    }
    if (vertical) {
        const double roomHeight = currentRoom->height;
        if (instance->vspeed < 0 && instance->y < 0)
            instance->setPosition(instance->x, float(instance->y + roomHeight + h));
        if (instance->vspeed > 0 && instance->y >= roomHeight)
            instance->setPosition(instance->x, float(instance->y - roomHeight - h));
    }
}

// ---------------------------------------------------------------- query callbacks

namespace {

// Neither destroyed nor deactivated. (An Instance exists only once fully constructed.)
bool isLive(const Instance* candidate) { return !candidate->destroyed && !candidate->deactivated; }

// The ranges are tested from the top down: 100005 is compared with the candidate's id, while 5
// asks for object 5 or a descendant. Another negative value writes its message for each candidate
// that gets this far, so one bad query can log many lines.
bool passesFilter(const Instance* candidate) {
    const int32_t filter = QueryObjectFilter;
    if (filter == QueryAnyInstance) return true;
    if (filter >= QueryFirstInstanceId) return candidate->id == filter;
    if (filter >= 0) return candidate->isInstanceOf(filter);
    debugOutputStream.print("An instance query has the filter %d, which matches nothing\n", int(filter));
    return false;
}

// The candidate becomes the found instance and the walk stops.
bool found(Instance* candidate) {
    QueryFoundInstance = candidate;
    return false;
}

}  // namespace

// True means "go on", not "hit": a null, dead or filtered candidate is passed over. The cheap
// tests come before the shape test, and the first hit ends the walk, so the found instance depends
// on the order of the walk.
bool matchRectangleCandidate(Instance* candidate, const ShapeQuery* query) {
    if (!candidate || !query || !isLive(candidate) || !passesFilter(candidate)) return true;
    if (candidate->intersectsRectangle(query->x1, query->y1, query->x2, query->y2, query->precise)) return found(candidate);
    return true;
}

// Here the two corners of the query are the end points of the line.
bool matchLineCandidate(Instance* candidate, const ShapeQuery* query) {
    if (!candidate || !query || !isLive(candidate) || !passesFilter(candidate)) return true;
    if (candidate->intersectsLine(query->x1, query->y1, query->x2, query->y2, query->precise)) return found(candidate);
    return true;
}

bool matchEllipseCandidate(Instance* candidate, const ShapeQuery* query) {
    if (!candidate || !query || !isLive(candidate) || !passesFilter(candidate)) return true;
    if (candidate->intersectsEllipse(query->x1, query->y1, query->x2, query->y2, query->precise)) return found(candidate);
    return true;
}

// Instance queries test masks precisely, as the place queries do.
bool matchInstanceCandidate(Instance* candidate, Instance* instance) {
    // The instance asking is left out, as it would otherwise find itself.
    if (!candidate || candidate == instance || !isLive(candidate) || !passesFilter(candidate)) return true;
    if (candidate->collidesWith(instance, true)) return found(candidate);
    return true;
}

// Answers through QueryPlaceFree and leaves QueryFoundInstance alone. QueryObjectFilter is not
// consulted, so live candidates of other objects block the place too. The instance itself is
// recognised by its id.
bool placeBlockedByCandidate(Instance* candidate, Instance* instance) {
    if (!candidate || !instance || !isLive(candidate) || candidate->id == instance->id) return true;
    if (!candidate->collidesWith(instance, true)) return true;
    QueryPlaceFree = 0;
    return false;
}

// The null test must precede the read of solid; everything else is left to the plain place test.
bool placeBlockedBySolidCandidate(Instance* candidate, Instance* instance) {
    if (!candidate || !candidate->solid) return true;
    return placeBlockedByCandidate(candidate, instance);
}

// Both ends count: a box ending at 10 overlaps one starting at 10, but not one starting at 11.
bool boxesOverlap(const InstanceBox& a, const InstanceBox& b) {
    return a.left <= b.right && b.left <= a.right && a.top <= b.bottom && b.top <= a.bottom;
}

// Cuts the segment to the box's horizontal range, then compares the heights at the two cut ends
// with the vertical range. The end points are first ordered by x, each y moving with its x, so the
// slope is kept.
bool segmentMeetsBox(const Segment& segment, const InstanceBox& box) {
    double x0 = segment.x, y0 = segment.y, x1 = segment.x + segment.dx, y1 = segment.y + segment.dy;
    if (x1 < x0) {
        std::swap(x0, x1);
        std::swap(y0, y1);
    }
    // The right and bottom edges move out by one: pixels 10 to 14 cover the range from 10 up to
    // but not including 15.
    const double left = box.left, right = double(box.right) + 1;
    const double top = box.top, bottom = double(box.bottom) + 1;
    // A segment that starts at the right edge misses, while one that ends on the left edge still
    // meets it.
    if (x0 >= right || x1 < left) return false;
    double ya = y0, yb = y1;
    // The division cannot be by zero. A cut here needs x0 < left <= x1, and the next one x0 <
    // right < x1; a vertical segment that passed the test above needs neither. From (0, 0) to (20,
    // 10) with left 10 and right 15, ya becomes 5 and yb 7.5.
    if (x0 < left) ya = y0 + (left - x0) * (y1 - y0) / (x1 - x0);
    if (x1 > right) yb = y0 + (right - x0) * (y1 - y0) / (x1 - x0);
    // The segment may rise or fall, hence max and min. Heights 5 and 7.5 meet a box with top 6 and
    // bottom 10, because 7.5 >= 6 and 5 < 10.
    return std::max(ya, yb) >= top && std::min(ya, yb) < bottom;
}

// ---------------------------------------------------------------- screenshot

bool saveScreenshotToFile(const char* name) {
    if (!name || !*name) {
        raiseRuntimeError("Saving a screenshot needs a file name", false);
        return false;
    }
    std::vector<uint8_t> pixels;
    int32_t width = 0, height = 0;
    // The sizes are tested for sign before the casts, as a negative one would turn into a huge
    // size_t. The buffer must hold 4 bytes a pixel because the writer receives a bare pointer with
    // a width and height.
    if (!screenshotHooks.readClientPixels || !screenshotHooks.readClientPixels(pixels, width, height) ||
        width <= 0 || height <= 0 || pixels.size() < size_t(width) * size_t(height) * 4) {
        debugOutputStream.print("The screen could not be read for the screenshot %s\n", name);
        return false;
    }
    // The hook delivers blue first and the PNG writer takes red first: 10, 20, 30, 255 becomes 30,
    // 20, 10, 255. Green and alpha stay in place.
    for (size_t i = 0; i + 3 < pixels.size(); i += 4) std::swap(pixels[i], pixels[i + 2]);
    return screenshotHooks.writePngFile && screenshotHooks.writePngFile(name, pixels.data(), width, height);
}

// ---------------------------------------------------------------- zip archives

namespace {

// The longest output path written (folder, '/', entry).
constexpr size_t MaxZipOutputPath = 1023;
// Entry data is read and written in pieces of this size; an entry is never held whole.
constexpr size_t ZipReadPiece = 64 * 1024;

// The entry's path below the target folder with '\' made '/', "." and empty
// components dropped and ".." resolved; none for an absolute name, a drive
// prefix or a name that climbs out of the folder.
std::optional<std::string> entryPathInsideFolder(std::string name) {
    // Done before all the tests, so that "\x" counts as absolute and "a\..\..\b" is split like its
    // '/' form.
    std::replace(name.begin(), name.end(), '\\', '/');
    if (!name.empty() && name[0] == '/') return std::nullopt;
    // isalpha is undefined for a negative char, hence the cast. A name such as "c:x", with no
    // separator after the colon, is refused too.
    if (name.size() >= 2 && std::isalpha(static_cast<unsigned char>(name[0])) && name[1] == ':') return std::nullopt;
    std::vector<std::string> parts;
    size_t start = 0;
    // The bound includes the size so that the last component is handled; start then becomes size +
    // 1 and ends the loop. A trailing '/' yields one empty component, which is dropped.
    while (start <= name.size()) {
        size_t end = name.find('/', start);
        if (end == std::string::npos) end = name.size();
        const std::string part = name.substr(start, end - start);
        if (part == "..") {
            // "a/../b" pops "a" and gives "b"; in "a/../../b" the second ".." finds nothing left
            // to pop, and the name is refused.
            if (parts.empty()) return std::nullopt;
            parts.pop_back();
        } else if (!part.empty() && part != ".") {
            parts.push_back(part);
        }
        start = end + 1;
    }
    std::string joined;
    for (const std::string& part : parts) {
        if (!joined.empty()) joined += '/';
        joined += part;
    }
    // May be empty, for "" or "./" say. That differs from a refusal, and the caller makes no file
    // for it.
    return joined;
}

// A symbolic link stored with Unix attributes.
bool isLinkEntry(zip_t* archive, zip_uint64_t index) {
    zip_uint8_t system = 0;
    zip_uint32_t attributes = 0;
    if (zip_file_get_external_attributes(archive, index, 0, &system, &attributes) != 0) return false;
    // The upper 16 bits hold the Unix mode, but only when the entry says it comes from a Unix
    // system. Attributes 0xA1FF0000 give the mode 0xA1FF, whose type bits 0xA000 mean a symbolic
    // link.
    return system == ZIP_OPSYS_UNIX && ((attributes >> 16) & S_IFMT) == S_IFLNK;
}

void storeName(char* names, int32_t nameCount, int32_t nameStride, zip_uint64_t index, const std::string& path) {
    // A negative count is raised to 0 before the cast, which would otherwise make it huge and let
    // every index through.
    if (!names || nameStride <= 0 || index >= zip_uint64_t(std::max(nameCount, 0))) return;
    char* slot = names + size_t(index) * size_t(nameStride);
    // One byte is kept for the terminator, and a longer path is cut: a stride of 8 stores
    // "folder/a.txt" as "folder/".
    const size_t n = std::min(path.size(), size_t(nameStride) - 1);
    std::memcpy(slot, path.data(), n);
    slot[n] = 0;
}

// Streams the entry into its file piece by piece, never holding it whole. The
// bytes written are counted against the stated size and the archive's running
// total (against the cap); a failure, a size that lies or a passed cap leaves
// no file (after a message). False when extraction must stop (the cap).
bool extractEntry(zip_t* archive, zip_uint64_t index, zip_uint64_t statedSize, const char* entryName,
                  const std::string& output, uint64_t& extractedTotal) {
    const uint64_t cap = uint64_t(std::max<int64_t>(optionsFileSettings.zipExtractionCap, 0));
    // Compares with what is left of the cap rather than adding, since a huge stated size could
    // wrap the sum. With a cap of 100 and 70 bytes extracted, an entry of 30 passes and one of 31
    // stops. The min keeps the subtraction from going below zero.
    if (statedSize > cap - std::min(extractedTotal, cap)) {
        debugOutputStream.print("The zip entry %s states %llu bytes, past the extraction cap of %llu; extraction stops\n",
                                entryName, static_cast<unsigned long long>(statedSize),
                                static_cast<unsigned long long>(cap));
        return false;
    }
    zip_file_t* file = zip_fopen_index(archive, index, 0);
    if (!file) {
        debugOutputStream.print("The zip entry %s could not be opened: %s\n", entryName, zip_strerror(archive));
        // Trouble with one entry answers true, so the archive goes on with the next.
        return true;
    }
    SaveFileWriter writer;
    if (!writer.open(output)) {
        zip_fclose(file);
        debugOutputStream.print("The zip entry %s could not be written to %s\n", entryName, output.c_str());
        return true;
    }
    std::vector<uint8_t> piece(ZipReadPiece);
    uint64_t written = 0;
    bool failed = false, lying = false, writeFailed = false;
    for (;;) {
        const zip_int64_t n = zip_fread(file, piece.data(), piece.size());
        if (n < 0) {
            failed = true;
            break;
        }
        if (n == 0) break;
        // Counted before the piece is written, so a piece that passes the stated size does not
        // reach the file.
        written += uint64_t(n);
        if (written > statedSize) {
            lying = true;  // more than stated: stop before writing past it
            break;
        }
        if (!writer.write(piece.data(), size_t(n))) {
            writeFailed = true;
            break;
        }
    }
    zip_fclose(file);
    // Entries that fail count as well, so that many broken ones cannot read without limit. At most
    // the stated size is added, which the test at the top found to fit, so the total does not pass
    // the cap.
    extractedTotal += std::min<uint64_t>(written, statedSize);
    // commit is reached in the last branch alone, after the data was read to its end and matched
    // the stated size; the other outcomes leave the writer uncommitted.
    if (failed) {
        debugOutputStream.print("The zip entry %s could not be read\n", entryName);
    } else if (lying || written != statedSize) {
        debugOutputStream.print("The zip entry %s does not hold its stated %llu bytes; it is not extracted\n",
                                entryName, static_cast<unsigned long long>(statedSize));
    } else if (writeFailed || !writer.commit()) {
        debugOutputStream.print("The zip entry %s could not be written to %s\n", entryName, output.c_str());
    }
    return true;  // the writer drops an uncommitted file
}

}  // namespace

int32_t extractZipArchive(const char* archivePath, const char* folder, int32_t nameCount, int32_t nameStride,
                          char* names) {
    const std::string name = archivePath ? archivePath : "";
    std::string path = bundleFileExists(name) ? resolveBundlePath(name) : resolveSavePath(name);
    int error = 0;
    zip_t* archive = path.empty() ? nullptr : zip_open(path.c_str(), ZIP_RDONLY, &error);
    if (!archive) {
        debugOutputStream.print("The zip archive %s could not be opened\n", name.c_str());
        return 0;
    }
    std::string base = folder ? folder : "";
    // "saves\a//" becomes "saves/a", so joining adds exactly one '/'. A folder of "/" becomes
    // empty, like no folder at all.
    std::replace(base.begin(), base.end(), '\\', '/');
    while (!base.empty() && base.back() == '/') base.pop_back();

    const zip_int64_t count = zip_get_num_entries(archive, 0);
    uint64_t extractedTotal = 0;
    zip_int64_t i = 0;
    for (; i < count; ++i) {
        const zip_uint64_t index = zip_uint64_t(i);
        // The raw flag gives the name's bytes as stored, without conversion. A missing name is
        // treated as empty and leads to no file.
        const char* rawName = zip_get_name(archive, index, ZIP_FL_ENC_RAW);
        const std::string entryName = rawName ? rawName : "";
        std::optional<std::string> inside = entryPathInsideFolder(entryName);
        if (!inside || isLinkEntry(archive, index)) {
            debugOutputStream.print("The zip entry %s would land outside %s; it is skipped\n", entryName.c_str(),
                                    base.empty() ? "the save area" : base.c_str());
            // Slots go by entry index, so a skipped entry gets an empty string instead of moving
            // the later ones up.
            storeName(names, nameCount, nameStride, index, "");
            continue;
        }
        const std::string output = base.empty() ? *inside : base + "/" + *inside;
        // Stored before the data is looked at, so a directory's slot holds its path although no
        // file is made.
        storeName(names, nameCount, nameStride, index, output);
        zip_stat_t stat;
        zip_stat_init(&stat);
        // libzip marks in valid which fields it filled; size means nothing without its bit, and
        // the cap depends on it.
        if (zip_stat_index(archive, index, 0, &stat) != 0 || !(stat.valid & ZIP_STAT_SIZE)) {
            debugOutputStream.print("The zip entry %s has no size\n", entryName.c_str());
            continue;
        }
        if (stat.size == 0 || inside->empty()) continue;  // directories make no file
        if (output.size() > MaxZipOutputPath) {
            debugOutputStream.print("The zip entry %s has too long a path; it is skipped\n", entryName.c_str());
            continue;
        }
        // Stopping leaves i at this entry, and the loop below clears the slots from the next one
        // on. After a full run i equals count and that loop does nothing.
        if (!extractEntry(archive, index, stat.size, entryName.c_str(), output, extractedTotal)) break;
    }
    // Past the cap nothing more is extracted: the later entries' slots name nothing.
    for (++i; i < count && i < zip_int64_t(std::max(nameCount, 0)); ++i)
        storeName(names, nameCount, nameStride, zip_uint64_t(i), "");
    zip_discard(archive);
    // Counts the skipped entries too, limited to what the return type holds.
    return int32_t(std::min<zip_int64_t>(count, INT32_MAX));
}
