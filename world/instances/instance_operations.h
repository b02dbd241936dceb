#pragma once
// The engine side of the instance, action and file built-ins: creating,
// destroying and changing instances in the current room, moving, snapping
// and wrapping them, the callbacks of the collision-tree queries, writing a
// screenshot and unpacking a zip archive into the save area.
#include <cstdint>
#include <string>
#include <vector>

#include "world/instances/instance_motion.h"

struct Instance;

// The fixed message text followed by the number in decimal.
std::string formatMessageWithNumber(const char* text, int64_t n);

// Creation in the current room. A missing object is a non-fatal runtime error
// (null); the create event runs at once and the instance is then marked done.
Instance* createInstanceAt(int32_t object, float x, float y);
Instance* createInstanceAtDepth(int32_t object, float x, float y, float depth);
// No such layer: a line on the output stream and null.
Instance* createInstanceOnLayer(int32_t object, float x, float y, int32_t layerId);
Instance* createInstanceOnNamedLayer(int32_t object, float x, float y, const char* layerName);

// destroyInstance (world/instances/instance.h) is defined with these operations.
// Sets the destroyed flag and counts it; no event.
void markInstanceDestroyed(Instance* instance, bool flag);
void setInstanceCreationDone(Instance* instance, bool flag);
// Switches the object (nothing for the one it has); with performEvents the
// destroy event of the old object runs first and the create event of the new
// one after.
void changeInstanceObject(Instance* instance, int32_t object, bool performEvents);
// A missing sprite is a non-fatal runtime error.
void trySetInstanceSprite(Instance* instance, int32_t sprite);
// Aims the instance at (x, y) with the speed.
void moveInstanceTowards(Instance* instance, double x, double y, double speed);
// A grid of 0 or less leaves that coordinate.
void snapInstanceToGrid(Instance* instance, double hsnap, double vsnap);
// An instance moving out past an edge of the current room comes in at the other.
void wrapInstanceInRoom(Instance* instance, bool horizontal, bool vertical);

// ---- collision-tree query callbacks; each returns false to stop the walk

struct ShapeQuery {
    double x1 = 0, y1 = 0, x2 = 0, y2 = 0;
    uint8_t precise = 0;
};
// -3 any instance; 0 to 99999 an object and its descendants; 100000 and above
// an instance id; any other value passes nothing.
constexpr int32_t QueryAnyInstance = -3;
constexpr int32_t QueryFirstInstanceId = 100000;
extern int32_t QueryObjectFilter;
// Set by a query before its walk, changed only by the callbacks.
extern Instance* QueryFoundInstance;
extern uint8_t QueryPlaceFree;

bool matchRectangleCandidate(Instance* candidate, const ShapeQuery* query);
bool matchLineCandidate(Instance* candidate, const ShapeQuery* query);
// The ellipse inscribed in the query's rectangle.
bool matchEllipseCandidate(Instance* candidate, const ShapeQuery* query);
bool matchInstanceCandidate(Instance* candidate, Instance* instance);
bool placeBlockedByCandidate(Instance* candidate, Instance* instance);
bool placeBlockedBySolidCandidate(Instance* candidate, Instance* instance);

// Inclusive integer boxes that share a pixel or an edge.
bool boxesOverlap(const InstanceBox& a, const InstanceBox& b);
// A segment from (x, y) by (dx, dy) against a box whose right and bottom edges
// lie one unit further out (exclusive).
struct Segment {
    double x = 0, y = 0, dx = 0, dy = 0;
};
bool segmentMeetsBox(const Segment& segment, const InstanceBox& box);

// ---- files

// What the operations read of the graphics code above world/; a null hook fails.
struct ScreenshotHooks {
    // The current colour target at the window's client size, 4 bytes a pixel
    // (blue, green, red, alpha), top row first.
    bool (*readClientPixels)(std::vector<uint8_t>& pixels, int32_t& width, int32_t& height) = nullptr;
    // Writes red, green, blue, alpha pixels as a PNG file in the save area.
    bool (*writePngFile)(const char* name, const uint8_t* pixels, int width, int height) = nullptr;
};
extern ScreenshotHooks screenshotHooks;

// A missing or empty name is a non-fatal runtime error. False when nothing was written.
bool saveScreenshotToFile(const char* name);

// Unpacks the archive (found in the bundle, else the save area) into the
// folder in the save area; returns the archive's entry count (0 when it cannot
// be opened). The output path of entry i < nameCount goes to names + i ×
// nameStride (at most nameStride − 1 bytes; empty for a skipped entry).
// Entries that are absolute, carry a drive, climb out of the folder or are
// symbolic links are skipped with a line on the output stream, and so are
// entries whose data does not match their stated size. Empty entries
// (directories) make no file. Entries are streamed to their files; once the
// bytes of one archive would pass the options' zipExtractionCap, extraction stops.
int32_t extractZipArchive(const char* archivePath, const char* folder, int32_t nameCount, int32_t nameStride,
                          char* names);
