/*
 * Keeps 3D models as lists of drawing commands, saves and loads them as text, and draws them from
 * cached vertices. Models are addressed by an index into modelTable, and an index without a model
 * is ignored. The first draw with a texture replays the commands through the 3D primitive and
 * shape functions and catches their vertices in a cache node for that texture; later draws reuse
 * the node and at most recolour it. A slot does not record whether it holds a float or an integer,
 * so isModelIntegerSlot, the replay in draw and the add functions must agree on the slot layout.
 */
#include "graphics/draw3d/models_3d.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>

#include "base/free_slot.h"
#include "base/path_layer.h"
#include "graphics/draw2d/draw2d.h"
#include "graphics/draw3d/model_buffers.h"
#include "graphics/draw3d/primitives_3d.h"
#include "graphics/draw3d/shapes_3d.h"

// A null entry is a free index; the others point to models that the table owns.
ModelTable modelTable;

namespace {

constexpr int32_t kModelFileVersion = 100;

ModelSlot real(float f) {
    ModelSlot s;
    s.f = f;
    return s;
}
ModelSlot integer(int32_t i) {
    ModelSlot s;
    s.i = i;
    return s;
}

// The device texture a draw's texture argument names, or none; never trusted past the table's checks.
DeviceTexture* deviceTextureOfKey(TextureHandle key) {
    if (key == kNoTextureHandle) return nullptr;
    const int32_t slot = textureSlotOfHandle(key);
    return slot >= 0 && textureExists(slot) ? getDeviceTexture(slot) : nullptr;
}

// Has the signature of the appendModelCacheVertices hook, through which the 3D functions hand over
// finished vertices.
void appendToNode(ModelCacheNode* node, int32_t kind, int32_t count, const LitTexturedVertex* vertices) {
    if (node) node->appendVertices(kind, count, vertices);
}

// Resetting the list also forgets its device buffer, so the buffer must be released before this is
// called.
void freeList(ModelVertexList& list) {
    delete[] list.vertices;
    list = ModelVertexList{};
}

// Lines end at CR, LF or NUL; runs of them between lines are skipped.
class ModelLineReader {
public:
    ModelLineReader(const uint8_t* data, size_t size) : data_(data), size_(size) {}
    // The next non-empty line as [begin, end); false at the end of the data.
    bool next(const char*& begin, const char*& end) {
        while (at_ < size_ && isLineEnd(data_[at_])) ++at_;
        if (at_ >= size_) return false;
        const size_t start = at_;
        while (at_ < size_ && !isLineEnd(data_[at_])) ++at_;
        begin = reinterpret_cast<const char*>(data_ + start);
        end = reinterpret_cast<const char*>(data_ + at_);
        return true;
    }

private:
    // Counting NUL as a line end lets the reader also take data whose lines are separated by zero
    // bytes.
    static bool isLineEnd(uint8_t c) { return c == '\r' || c == '\n' || c == 0; }
    const uint8_t* data_;
    size_t size_;
    size_t at_ = 0;
};

bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\v' || c == '\f'; }

// A number past the range of Real: too large saturates to an infinity, too small to a zero, each with its sign.
template <typename Real>
Real outOfRange(const char* begin, const char* end) {
    const bool negative = begin < end && *begin == '-';
    long double wide = 0;
    bool large = true;
    if (std::from_chars(begin, end, wide).ec == std::errc()) {
        large = std::fabs(wide) >= 1;
    } else {
        // Even long double could not hold the number, so the sign of the exponent decides:
        // 1e-99999 becomes 0 and 1e99999 infinity.
        for (const char* c = begin; c + 1 < end; ++c)
            if ((*c == 'e' || *c == 'E') && c[1] == '-') large = false;
    }
    const Real magnitude = large ? std::numeric_limits<Real>::infinity() : Real(0);
    return negative ? -magnitude : magnitude;
}

// The next number of a line, parsed from its bytes only; false when none is there.
template <typename Real>
bool nextReal(const char*& at, const char* end, Real& out) {
    while (at < end && isBlank(*at)) ++at;
    // std::from_chars does not accept a leading plus, so it is stepped over here.
    if (at < end && *at == '+') ++at;
    const auto [rest, error] = std::from_chars(at, end, out);
    if (error == std::errc::result_out_of_range) {
        // On a range error from_chars leaves the output unset but still reports where the number
        // ends, so parsing can go on from there.
        out = outOfRange<Real>(at, rest);
        at = rest;
        return true;
    }
    // Nothing was parsed, so the output keeps the value it had.
    if (error != std::errc()) return false;
    at = rest;
    return true;
}

// The leading decimal integer of a line, 0 when there is none.
int64_t leadingInteger(const char* at, const char* end) {
    while (at < end && isBlank(*at)) ++at;
    if (at < end && *at == '+') ++at;
    int64_t value = 0;
    const auto [rest, error] = std::from_chars(at, end, value);
    // The caller clamps the count to zero or above, so any negative value serves for a number too
    // far below zero.
    if (error == std::errc::result_out_of_range) return (at < end && *at == '-') ? -1 : INT64_MAX;
    return error == std::errc() ? value : 0;
}

void appendNumber(std::string& out, float value) {
    char text[64];
    // Without a precision, to_chars writes the shortest text that reads back as the same float,
    // and it ignores the locale.
    const auto [end, error] = std::to_chars(text, text + sizeof text, value);
    out.append(text, error == std::errc() ? end : text);
}
void appendNumber(std::string& out, int32_t value) {
    // The longest value, -2147483648, takes 11 characters.
    char text[16];
    const auto [end, error] = std::to_chars(text, text + sizeof text, value);
    out.append(text, error == std::errc() ? end : text);
}

}  // namespace

// Appending, saving and loading all ask this function how to treat a slot. The position follows
// the argument order: a textured, coloured vertex is x, y, z, u, v in slots 0 to 4, the colour in
// 5 and alpha in 6.
bool isModelIntegerSlot(int32_t type, int32_t k) {
    switch (type) {
        case kModelVertexColour: return k == 3;
        case kModelVertexTextureColour: return k == 5;
        case kModelVertexNormalColour: return k == 6;
        case kModelVertexNormalTextureColour: return k == 8;
        case kModelCylinder:
        case kModelCone: return k == 8 || k == 9;
        case kModelEllipsoid: return k == 8;
        default: return false;
    }
}

int32_t saturatingInt32(double value) {
    // NaN fails both comparisons below and would reach the cast, which is undefined for it as for
    // values out of range.
    if (std::isnan(value)) return 0;
    if (value >= 2147483647.0) return INT32_MAX;
    if (value <= -2147483648.0) return INT32_MIN;
    return int32_t(value);
}

// Makes room for n more vertices and counts them at once, so the caller must fill the new places
// from the old count on. Zero changes nothing, -1 trims the array to its count, and other negative
// values are ignored. Null for a positive n means the size limit was reached, with the list left
// as it was.
LitTexturedVertex* growVertexArray(ModelVertexList& list, int32_t n) {
    if (n == 0) return list.vertices;
    if (n == -1) {
        if (list.capacity == list.count) return list.vertices;
        // An empty list is trimmed to a null array with capacity 0.
        LitTexturedVertex* fitted = list.count > 0 ? new LitTexturedVertex[size_t(list.count)] : nullptr;
        if (fitted) std::memcpy(fitted, list.vertices, sizeof(LitTexturedVertex) * size_t(list.count));
        delete[] list.vertices;
        list.vertices = fitted;
        list.capacity = list.count;
        return list.vertices;
    }
    if (n < 0) return list.vertices;
    const int64_t needed = int64_t(list.count) + n;
    // Keeps the array's size in bytes within a 32-bit signed integer.
    if (needed > INT32_MAX / int32_t(sizeof(LitTexturedVertex))) return nullptr;
    if (needed > list.capacity) {
        // The first append allocates exactly n. Later ones double: with 24 of 24 used, adding 6
        // needs 30 and gives 48.
        int64_t capacity = list.capacity > 0 ? list.capacity : n;
        while (capacity < needed) capacity *= 2;
        // Doubling can overshoot the limit, but the needed count was checked against it, so the
        // capped array still fits.
        capacity = std::min<int64_t>(capacity, INT32_MAX / int32_t(sizeof(LitTexturedVertex)));
        auto* grown = new LitTexturedVertex[size_t(capacity)];
        if (list.count > 0) std::memcpy(grown, list.vertices, sizeof(LitTexturedVertex) * size_t(list.count));
        delete[] list.vertices;
        list.vertices = grown;
        list.capacity = int32_t(capacity);
    }
    list.count += n;
    return list.vertices;
}

// Breaks strips and fans into plain lists, so that geometry from many primitives can share one
// array per kind and one draw call. Input too short to form a primitive adds nothing.
void ModelCacheNode::appendVertices(int32_t kind, int32_t n, const LitTexturedVertex* v) {
    if (!v || n <= 0) return;
    auto reserve = [](ModelVertexList& list, int32_t count) -> LitTexturedVertex* {
        // The old count is saved first because growing raises it, and the start is worked out from
        // the returned array because growing may move it.
        const int32_t at = list.count;
        LitTexturedVertex* array = growVertexArray(list, count);
        return array ? array + at : nullptr;
    };
    switch (kind) {
        case 2:  // line list
            if (LitTexturedVertex* out = reserve(lines, n)) std::copy(v, v + n, out);
            break;
        case 3:  // line strip: each pair of neighbours
            if (n < 2) break;
            // A strip of 5 vertices has 4 segments and becomes 8 list vertices.
            if (LitTexturedVertex* out = reserve(lines, 2 * (n - 1)))
                for (int32_t i = 0; i + 1 < n; ++i) {
                    *out++ = v[i];
                    *out++ = v[i + 1];
                }
            break;
        case 4:  // triangle list
            if (LitTexturedVertex* out = reserve(triangles, n)) std::copy(v, v + n, out);
            break;
        case 5:  // triangle strip: odd triangles reversed so every one keeps the strip's facing
            if (n < 3) break;
            if (LitTexturedVertex* out = reserve(triangles, 3 * (n - 2)))
                for (int32_t k = 0; k + 2 < n; ++k) {
                    // A strip of 4 becomes the triangles 0, 1, 2 and 3, 2, 1; without the swap the
                    // second would face the other way and could be culled.
                    const bool even = k % 2 == 0;
                    *out++ = even ? v[k] : v[k + 2];
                    *out++ = v[k + 1];
                    *out++ = even ? v[k + 2] : v[k];
                }
            break;
        case 6:  // triangle fan: every triangle shares the first vertex
            if (n < 3) break;
            // A fan of 5 becomes 3 triangles: 0, 1, 2, then 0, 2, 3, then 0, 3, 4.
            if (LitTexturedVertex* out = reserve(triangles, 3 * (n - 2)))
                for (int32_t j = 1; j + 1 < n; ++j) {
                    *out++ = v[0];
                    *out++ = v[j];
                    *out++ = v[j + 1];
                }
            break;
        // Any kind not listed above is stored as points too.
        default:  // point list
            if (LitTexturedVertex* out = reserve(points, n)) std::copy(v, v + n, out);
            break;
    }
}

// Replaces the draw colour baked into the vertices without replaying the commands. Only vertices
// that still carry the recorded colour change; those with a different colour keep it.
void ModelCacheNode::recolour(uint32_t colour) {
    // A set low bit marks a node that must not be recoloured.
    if (recordedColour & 1u) return;
    // The low bit is given up so that a real colour cannot look like that mark: 0xFF0000FF is
    // stored as 0xFF0000FE.
    const uint32_t marked = colour & ~1u;
    for (ModelVertexList* list : {&triangles, &lines, &points})
        for (int32_t i = 0; i < list->count; ++i)
            if (list->vertices[i].colour == recordedColour) list->vertices[i].colour = marked;
    // The device buffers still hold the old colours; releasing them makes the next draw upload the
    // arrays again.
    releaseModelBuffers(this);
    recordedColour = marked;
}

// Frees what the node holds but not the node, which clear deletes afterwards. The buffers go first
// because freeList drops the pointers to them.
void ModelCacheNode::destroy() {
    releaseModelBuffers(this);
    freeList(triangles);
    freeList(lines);
    freeList(points);
}

// Copies the slots into a new command owned by the model. The pointer array grows from 32 by
// doubling, and since it holds only pointers, existing commands stay at their addresses.
void Model3D::appendCommand(int32_t type, const ModelSlot (&slots)[kModelSlotCount]) {
    if (count >= capacity) {
        const int32_t grown = capacity == 0 ? 32 : capacity * 2;
        auto** array = new Model3DCommand*[size_t(grown)];
        if (count > 0) std::memcpy(array, commands, sizeof(Model3DCommand*) * size_t(count));
        delete[] commands;
        commands = array;
        capacity = grown;
    }
    auto* command = new Model3DCommand;
    command->type = type;
    std::copy(slots, slots + kModelSlotCount, command->s);
    commands[count++] = command;
}

// Takes values in slot order and converts those that belong in integer slots. Slots without a
// value stay zero, and values beyond the last slot are dropped.
void Model3D::appendCommand(int32_t type, std::initializer_list<float> reals) {
    ModelSlot slots[kModelSlotCount] = {};
    int32_t k = 0;
    for (float f : reals) {
        if (k >= kModelSlotCount) break;
        slots[k] = isModelIntegerSlot(type, k) ? integer(saturatingInt32(f)) : real(f);
        ++k;
    }
    appendCommand(type, slots);
}

// Drops the commands and the cached nodes together, so the next draw cannot show geometry of the
// old commands.
void Model3D::clear() {
    for (int32_t i = 0; i < count; ++i) delete commands[i];
    delete[] commands;
    commands = nullptr;
    count = capacity = 0;
    for (ModelCacheNode* node = nodes.head; node;) {
        // The link is read before the node is deleted.
        ModelCacheNode* next = node->next;
        node->destroy();
        delete node;
        node = next;
    }
    nodes = ModelNodeList{};
}

std::string Model3D::text() const {
    std::string out = std::to_string(kModelFileVersion) + "\n" + std::to_string(count) + "\n";
    for (int32_t c = 0; c < count; ++c) {
        const Model3DCommand& command = *commands[c];
        appendNumber(out, command.type);
        // Unused slots are written as well, so each command line has the same number of fields.
        for (int32_t k = 0; k < kModelSlotCount; ++k) {
            out += ' ';
            if (isModelIntegerSlot(command.type, k))
                appendNumber(out, command.s[k].i);
            else
                appendNumber(out, command.s[k].f);
        }
        out += '\n';
    }
    return out;
}

// Written beside the file and renamed over it, so a failed write never leaves half a model.
bool Model3D::saveText(const std::string& path) const {
    const std::string bytes = text();
    const std::string temporary = path + ".saving";
    if (!writeWholeFile(temporary, bytes.data(), bytes.size())) {
        // Both failure paths delete the temporary file, which may be incomplete.
        std::remove(temporary.c_str());
        return false;
    }
    if (std::rename(temporary.c_str(), path.c_str()) != 0) {
        std::remove(temporary.c_str());
        return false;
    }
    return true;
}

bool Model3D::loadText(const std::string& path) {
    // Clearing comes before reading, so a failed load leaves the model empty and not with its
    // former commands.
    clear();
    const std::optional<std::vector<uint8_t>> bytes = readWholeFile(path);
    if (!bytes || bytes->empty()) return false;
    return loadTextBytes(bytes->data(), bytes->size());
}

bool Model3D::loadTextBytes(const uint8_t* data, size_t size) {
    // Repeated here because this function can also be called directly with bytes in memory.
    clear();
    if (!data || size == 0) return false;
    ModelLineReader lines(data, size);
    const char* begin = nullptr;
    const char* end = nullptr;
    // The first line must be exactly 100; even a trailing blank makes the load fail.
    if (!lines.next(begin, end) || std::string_view(begin, size_t(end - begin)) != "100") return false;
    int64_t wanted = lines.next(begin, end) ? leadingInteger(begin, end) : 0;
    // No file asks for more commands than it has bytes.
    wanted = std::clamp<int64_t>(wanted, 0, int64_t(size));
    for (int64_t c = 0; c < wanted; ++c) {
        int32_t type = 0;
        ModelSlot slots[kModelSlotCount] = {};
        // When lines run out or cannot be read, a command of type 0 with zero slots is still
        // appended, so the model ends up with the full wanted count.
        if (lines.next(begin, end)) {
            const char* at = begin;
            double number = 0;
            if (nextReal(at, end, number)) {
                type = saturatingInt32(number);
                // Reals are read as floats directly, so a written float comes back bit for bit.
                for (int32_t k = 0; k < kModelSlotCount; ++k) {
                    float f = 0;
                    // Integer slots are parsed as double, which holds every 32-bit integer
                    // exactly; a float would turn 16777217 into 16777216.
                    const bool read = isModelIntegerSlot(type, k) ? nextReal(at, end, number) : nextReal(at, end, f);
                    // A short line ends the command early, and its remaining slots stay zero.
                    if (!read) break;
                    slots[k] = isModelIntegerSlot(type, k) ? integer(saturatingInt32(number)) : real(f);
                }
            }
        }
        appendCommand(type, slots);
    }
    return true;
}

// Finds the cache node for this texture or records one, then draws it at the offset. A node is
// recorded once per texture, from the commands present at that moment, and lasts until clear.
void Model3D::draw(float x, float y, float z, TextureHandle texture) {
    // Compared without its low bit, as recorded colours are stored that way.
    const uint32_t drawColour = drawState.drawColour & ~1u;
    ModelCacheNode* node = nodes.head;
    while (node && node->textureKey != texture) node = node->next;
    if (node) {
        // Skipped when the colour is unchanged, since recolouring walks all the vertices and costs
        // a new upload.
        if (!(node->recordedColour & 1u) && node->recordedColour != drawColour) node->recolour(drawState.drawColour);
    } else {
        node = new ModelCacheNode;
        node->recordedColour = drawColour;
        node->textureKey = texture;
        // The new node goes to the tail; the statement below also sets the head when the list was
        // empty.
        node->previous = nodes.tail;
        (nodes.tail ? nodes.tail->next : nodes.head) = node;
        nodes.tail = node;
        ++nodes.count;

        appendModelCacheVertices = appendToNode;
        // While this is set, the vertices produced by the calls below are collected in the node.
        vertexStore3D.recordingNode = node;
        bool takesDrawColour = false;
        for (int32_t c = 0; c < count; ++c) {
            const Model3DCommand& m = *commands[c];
            const ModelSlot* s = m.s;
            switch (m.type) {
                // The kind was stored as a float, so it is rounded before conversion: 3.9999 from
                // a file gives 4, where plain truncation would give 3.
                case kModelPrimitiveBegin: beginPrimitive3D(saturatingInt32(std::round(s[0].f)), texture); break;
                case kModelPrimitiveEnd: endPrimitive3D(); break;
                case kModelVertex: addVertex3D(s[0].f, s[1].f, s[2].f); break;
                // The colour sits in an integer slot, so the cast keeps all 32 bits.
                case kModelVertexColour: addVertexColour3D(s[0].f, s[1].f, s[2].f, uint32_t(s[3].i), s[4].f); break;
                case kModelVertexTexture: addVertexTexture3D(s[0].f, s[1].f, s[2].f, s[3].f, s[4].f); break;
                case kModelVertexTextureColour:
                    addVertexTextureColour3D(s[0].f, s[1].f, s[2].f, s[3].f, s[4].f, uint32_t(s[5].i), s[6].f);
                    break;
                case kModelVertexNormal: addVertexNormal3D(s[0].f, s[1].f, s[2].f, s[3].f, s[4].f, s[5].f); break;
                case kModelVertexNormalColour:
                    addVertexNormalColour3D(s[0].f, s[1].f, s[2].f, s[3].f, s[4].f, s[5].f, uint32_t(s[6].i), s[7].f);
                    break;
                case kModelVertexNormalTexture:
                    addVertexNormalTexture3D(s[0].f, s[1].f, s[2].f, s[3].f, s[4].f, s[5].f, s[6].f, s[7].f);
                    break;
                case kModelVertexNormalTextureColour:
                    addVertexNormalTextureColour3D(s[0].f, s[1].f, s[2].f, s[3].f, s[4].f, s[5].f, s[6].f, s[7].f,
                                                   uint32_t(s[8].i), s[9].f);
                    break;
                case kModelBlock:
                    drawBlock3D(s[0].f, s[1].f, s[2].f, s[3].f, s[4].f, s[5].f, texture, s[6].f, s[7].f);
                    break;
                case kModelCylinder:
                    // Slot 8 is the closed flag, where any non-zero value counts as closed, and
                    // slot 9 the number of steps.
                    drawCylinder3D(s[0].f, s[1].f, s[2].f, s[3].f, s[4].f, s[5].f, texture, s[6].f, s[7].f,
                                   s[8].i != 0, s[9].i);
                    break;
                case kModelCone:
                    drawCone3D(s[0].f, s[1].f, s[2].f, s[3].f, s[4].f, s[5].f, texture, s[6].f, s[7].f, s[8].i != 0,
                               s[9].i);
                    break;
                case kModelEllipsoid:
                    drawEllipsoid3D(s[0].f, s[1].f, s[2].f, s[3].f, s[4].f, s[5].f, texture, s[6].f, s[7].f, s[8].i);
                    break;
                case kModelWall:
                    drawWall3D(s[0].f, s[1].f, s[2].f, s[3].f, s[4].f, s[5].f, texture, s[6].f, s[7].f);
                    break;
                case kModelFloor:
                    drawFloor3D(s[0].f, s[1].f, s[2].f, s[3].f, s[4].f, s[5].f, texture, s[6].f, s[7].f);
                    break;
                // The continue also skips the colour test below, so an unknown type above
                // kModelBlock does not count as using the draw colour.
                default: continue;  // kept in the model, skipped here
            }
            // These are the commands that carry no colour of their own: plain vertices and, from
            // kModelBlock up, the shapes.
            if (m.type == kModelVertex || m.type == kModelVertexTexture || m.type == kModelVertexNormal ||
                m.type == kModelVertexNormalTexture || m.type >= kModelBlock)
                takesDrawColour = true;
        }
        // When each command brought its own colours, this mark stops later draws from recolouring
        // the node.
        if (!takesDrawColour) node->recordedColour = kModelNodeOwnColours;
        // Ends the recording; left set, vertices of later 3D drawing would still be aimed at this
        // node.
        vertexStore3D.recordingNode = nullptr;
    }
    // Looked up at every draw, so a texture freed since is never bound.
    node->deviceTexture = deviceTextureOfKey(texture);
    // New and cached nodes both pass here, and lists without a device buffer are uploaded on the
    // way.
    drawModelBuffers(node, x, y, z);
}

// Reuses a free index when there is one and otherwise extends the table, so an index from a
// destroyed model can later name a new one.
int32_t createModel() {
    std::vector<Model3D*>& slots = modelTable.slots;
    const size_t i = takeFreeSlot(modelTable.firstFree, slots.size(), [&slots](size_t at) { return !slots[at]; });
    // The search returns the table's size when no entry is free, which is then the index of the
    // added entry.
    if (i == slots.size()) slots.push_back(nullptr);
    slots[i] = new Model3D;
    return int32_t(i);
}

// Null for a negative index, one past the end, or one whose model was destroyed; the functions
// taking an index rely on this check.
Model3D* getModel(int32_t index) {
    return index >= 0 && size_t(index) < modelTable.slots.size() ? modelTable.slots[size_t(index)] : nullptr;
}

void destroyModel(int32_t index) {
    Model3D* model = getModel(index);
    if (!model) return;
    delete model;
    // The entry must be null before it is handed back, because createModel takes a null entry as
    // free.
    modelTable.slots[size_t(index)] = nullptr;
    releaseFreeSlot(modelTable.firstFree, size_t(index));
}

void destroyAllModels() {
    for (Model3D*& model : modelTable.slots) {
        delete model;
        model = nullptr;
    }
    // With the table emptied and the search start reset, the next model created gets index 0.
    modelTable.slots.clear();
    modelTable.firstFree = 0;
}

void clearModel(int32_t index) {
    if (Model3D* model = getModel(index)) model->clear();
}

// False both when there is no such model and when the file could not be written.
bool saveModel(int32_t index, const std::string& path) {
    const Model3D* model = getModel(index);
    return model && model->saveText(path);
}

// False when there is no such model; when the file itself cannot be loaded, the model is left
// empty.
bool loadModel(int32_t index, const std::string& path) {
    Model3D* model = getModel(index);
    return model && model->loadText(path);
}

void drawModel(int32_t index, float x, float y, float z, TextureHandle texture) {
    if (Model3D* model = getModel(index)) model->draw(x, y, z, texture);
}

namespace {
// Reals meant for integer slots are converted by appendCommand, which suits small numbers such as
// step counts.
void add(int32_t index, int32_t type, std::initializer_list<float> reals) {
    if (Model3D* model = getModel(index)) model->appendCommand(type, reals);
}
// Colours travel as 32-bit integers; a float would round them.
void addColoured(int32_t index, int32_t type, std::initializer_list<float> reals, int32_t colourSlot, int32_t colour) {
    Model3D* model = getModel(index);
    if (!model) return;
    ModelSlot slots[kModelSlotCount] = {};
    int32_t k = 0;
    for (float f : reals) {
        // The colour is slipped in just before the real that would have taken its place: x, y, z,
        // alpha with slot 3 becomes x, y, z, colour, alpha. It therefore needs a real after it,
        // and each caller ends with alpha.
        if (k == colourSlot) slots[k++] = integer(colour);
        if (k < kModelSlotCount) slots[k++] = real(f);
    }
    model->appendCommand(type, slots);
}
}  // namespace

// The kind travels as a float and is rounded back to an integer when the model is drawn.
void addModelPrimitiveBegin(int32_t index, int32_t kind) { add(index, kModelPrimitiveBegin, {float(kind)}); }
// The command needs no values, so its slots are all zero.
void addModelPrimitiveEnd(int32_t index) { add(index, kModelPrimitiveEnd, {}); }
void addModelVertex(int32_t index, float x, float y, float z) { add(index, kModelVertex, {x, y, z}); }
void addModelVertexColour(int32_t index, float x, float y, float z, int32_t colour, float alpha) {
    // The slot number must match isModelIntegerSlot for this type, or saving would write the
    // colour's bits as a float.
    addColoured(index, kModelVertexColour, {x, y, z, alpha}, 3, colour);
}
void addModelVertexTexture(int32_t index, float x, float y, float z, float u, float v) {
    add(index, kModelVertexTexture, {x, y, z, u, v});
}
void addModelVertexTextureColour(int32_t index, float x, float y, float z, float u, float v, int32_t colour,
                                 float alpha) {
    // Texture coordinates come before the colour, which moves it to slot 5 and alpha to slot 6.
    addColoured(index, kModelVertexTextureColour, {x, y, z, u, v, alpha}, 5, colour);
}
void addModelVertexNormal(int32_t index, float x, float y, float z, float nx, float ny, float nz) {
    add(index, kModelVertexNormal, {x, y, z, nx, ny, nz});
}
void addModelVertexNormalColour(int32_t index, float x, float y, float z, float nx, float ny, float nz,
                                int32_t colour, float alpha) {
    // The normal fills slots 3 to 5, so the colour goes to 6 and alpha to 7.
    addColoured(index, kModelVertexNormalColour, {x, y, z, nx, ny, nz, alpha}, 6, colour);
}
void addModelVertexNormalTexture(int32_t index, float x, float y, float z, float nx, float ny, float nz, float u,
                                 float v) {
    add(index, kModelVertexNormalTexture, {x, y, z, nx, ny, nz, u, v});
}
void addModelVertexNormalTextureColour(int32_t index, float x, float y, float z, float nx, float ny, float nz,
                                       float u, float v, int32_t colour, float alpha) {
    // The longest vertex form: the normal in slots 3 to 5, u and v in 6 and 7, the colour in 8 and
    // alpha in 9, as the replay reads them.
    addColoured(index, kModelVertexNormalTextureColour, {x, y, z, nx, ny, nz, u, v, alpha}, 8, colour);
}
void addModelBlock(int32_t index, float x1, float y1, float z1, float x2, float y2, float z2, float hrepeat,
                   float vrepeat) {
    // The texture is not part of the command; it is given at draw time, so one model can be drawn
    // with several.
    add(index, kModelBlock, {x1, y1, z1, x2, y2, z2, hrepeat, vrepeat});
}
void addModelCylinder(int32_t index, float x1, float y1, float z1, float x2, float y2, float z2, float hrepeat,
                      float vrepeat, bool closed, int32_t steps) {
    // The flag and the step count are passed as floats and become integers in slots 8 and 9. A
    // float holds whole numbers exactly up to 16777216.
    add(index, kModelCylinder, {x1, y1, z1, x2, y2, z2, hrepeat, vrepeat, closed ? 1.0f : 0.0f, float(steps)});
}
void addModelCone(int32_t index, float x1, float y1, float z1, float x2, float y2, float z2, float hrepeat,
                  float vrepeat, bool closed, int32_t steps) {
    // Uses the same slot layout as the cylinder, so both share one case in isModelIntegerSlot.
    add(index, kModelCone, {x1, y1, z1, x2, y2, z2, hrepeat, vrepeat, closed ? 1.0f : 0.0f, float(steps)});
}
void addModelEllipsoid(int32_t index, float x1, float y1, float z1, float x2, float y2, float z2, float hrepeat,
                       float vrepeat, int32_t steps) {
    // There is no closed flag here, so the step count takes slot 8 and not 9.
    add(index, kModelEllipsoid, {x1, y1, z1, x2, y2, z2, hrepeat, vrepeat, float(steps)});
}
void addModelWall(int32_t index, float x1, float y1, float z1, float x2, float y2, float z2, float hrepeat,
                  float vrepeat) {
    // All eight values are reals, so no slot is converted.
    add(index, kModelWall, {x1, y1, z1, x2, y2, z2, hrepeat, vrepeat});
}
void addModelFloor(int32_t index, float x1, float y1, float z1, float x2, float y2, float z2, float hrepeat,
                   float vrepeat) {
    add(index, kModelFloor, {x1, y1, z1, x2, y2, z2, hrepeat, vrepeat});
}
