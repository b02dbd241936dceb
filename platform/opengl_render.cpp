// The render layer over OpenGL 3.3 core. Direct3D 9's conventions are mapped
// here once: the back buffer is a framebuffer object whose rows run top-down,
// pixel centres lie on whole coordinates, clip depth runs 0..w, and the vertex
// stage is generated from the vertex layout.
#include <SDL.h>
#include <epoxy/gl.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "platform/dxt_decode.h"
#include "platform/gl_device_shaders.h"
#include "platform/gl_fixed_function.h"
#include "platform/render_api.h"
#include "platform/display_facts.h"
#include "platform/sdl_video.h"
#include "platform/sdl_window.h"

namespace platform {

// Answers null for a code outside the list, so a caller can tell an unknown code from a known one.
// The texts are literals and need no freeing.
const char* knownRenderResultText(int32_t code) {
    switch (code) {
        case kRenderOk: return "no error";
        case kRenderDeviceLost: return "the device is lost and cannot be reset yet";
        case kRenderDeviceNotReset: return "the device is lost and can be reset";
        case kRenderNotAvailable: return "the requested mode or format is not available";
        case kRenderInvalidCall: return "invalid call (a bad argument or state)";
        case kRenderOutOfVideoMemory: return "out of video memory";
        case kRenderOutOfMemory: return "out of memory";
        case kRenderNoContext: return "no OpenGL context could be made on the window";
        case kRenderOldOpenGl: return "the OpenGL context is older than 3.3";
        default: return nullptr;
    }
}

// The form for messages: it falls back to a fixed text, so the result can be printed without a
// null check.
const char* renderResultText(int32_t code) {
    const char* text = knownRenderResultText(code);
    return text ? text : "unknown render result";
}

// A switch and not a loaded library: the function below just reports it, and clearing it makes the
// extended interface look absent.
bool extendedInterfaceAvailable = true;
bool loadExtendedInterfaceLibrary() { return extendedInterfaceAvailable; }

namespace {
// SDL counts loads of the OpenGL library. This flag keeps the layer at one load and one matching
// unload however many windows are made.
bool libraryHeld = false;
}  // namespace

// Sets the state a fresh context needs before any render-state call arrives. It works on the
// current context, so init runs it after the context was made current.
void setFixedGlState() {
    // Direct3D's front faces are clockwise on screen; with rows top-down they are counter-clockwise here.
    glFrontFace(GL_CCW);
    // Culling and depth testing start off; setRenderState turns them on. The less-or-equal
    // function is set ahead so that enabling the depth test alone gives Direct3D's default
    // comparison.
    glDisable(GL_CULL_FACE);
    glDisable(GL_DEPTH_TEST);
    glDepthFunc(GL_LEQUAL);
    // Flat shading takes the first vertex's colour; the constant blend colour is white.
    glProvokingVertex(GL_FIRST_VERTEX_CONVENTION);
    glBlendColor(1, 1, 1, 1);
}

// SDL reads these attributes when it creates a window and its context, so the call must come
// before SDL_CreateWindow; setting them later would not change an existing window.
bool setOpenGlWindowAttributes() {
    if (!ensureVideoSubsystem()) return false;
    // Hold the OpenGL library while the video subsystem runs: destroying the last
    // window would otherwise unload the driver, and a later window load it again.
    if (!libraryHeld) libraryHeld = SDL_GL_LoadLibrary(nullptr) == 0;
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_MAJOR_VERSION, 3);
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_MINOR_VERSION, 3);
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_PROFILE_MASK, SDL_GL_CONTEXT_PROFILE_CORE);
    SDL_GL_SetAttribute(SDL_GL_DOUBLEBUFFER, 1);
    SDL_GL_SetAttribute(SDL_GL_RED_SIZE, 8);
    SDL_GL_SetAttribute(SDL_GL_GREEN_SIZE, 8);
    SDL_GL_SetAttribute(SDL_GL_BLUE_SIZE, 8);
    // The window needs no depth or stencil of its own: drawing happens in the device's
    // framebuffer, and present copies just colour to the window.
    SDL_GL_SetAttribute(SDL_GL_DEPTH_SIZE, 0);
    SDL_GL_SetAttribute(SDL_GL_STENCIL_SIZE, 0);
    return true;
}

// Gives back the one load taken above. A second call does nothing, and the next window setup takes
// the library again.
void releaseOpenGlLibrary() {
    if (libraryHeld) SDL_GL_UnloadLibrary();
    libraryHeld = false;
}

// Without a current context the three strings stay untouched and the answer is false. A name the
// driver does not report becomes an empty string, since building a std::string from null is
// undefined.
bool currentOpenGlStrings(std::string& vendor, std::string& renderer, std::string& version) {
    if (!SDL_GL_GetCurrentContext()) return false;
    auto text = [](GLenum name) {
        const GLubyte* value = glGetString(name);
        return value ? std::string(reinterpret_cast<const char*>(value)) : std::string();
    };
    vendor = text(GL_VENDOR);
    renderer = text(GL_RENDERER);
    version = text(GL_VERSION);
    return true;
}

// The window starts hidden, so no empty frame shows while the device is being made;
// showOpenGlWindow reveals it. Null means the video subsystem or SDL's window creation failed.
void* createOpenGlWindow(const char* title, int32_t width, int32_t height) {
    if (!setOpenGlWindowAttributes()) return nullptr;
    return SDL_CreateWindow(title ? title : "", SDL_WINDOWPOS_UNDEFINED, SDL_WINDOWPOS_UNDEFINED, width, height,
                            SDL_WINDOW_OPENGL | SDL_WINDOW_HIDDEN);
}

void destroyOpenGlWindow(void* window) {
    if (window) SDL_DestroyWindow(static_cast<SDL_Window*>(window));
}

void showOpenGlWindow(void* window) {
    if (!window) return;
    SDL_ShowWindow(static_cast<SDL_Window*>(window));
    SDL_RaiseWindow(static_cast<SDL_Window*>(window));
}

// Measures in pixels, which on a high-density display can exceed the window size SDL was asked
// for. A null window gives 0 by 0.
void openGlWindowSize(void* window, int32_t& width, int32_t& height) {
    width = height = 0;
    if (window) SDL_GL_GetDrawableSize(static_cast<SDL_Window*>(window), &width, &height);
}

namespace {

// The layer's largest texture side: the packed size word holds 13 bits.
constexpr int32_t kLargestTexture = 8192;
// Texture stages: eight of the fixed pipeline, and one more a shader may sample.
constexpr int32_t kShaderStageCount = 9;

// Direct3D 9's comparison functions 1..8.
GLenum comparisonOf(uint32_t value) {
    // Direct3D counts from 1, so the index is the value less one: 4 reads table[3], less-or-equal.
    // Values outside 1..8 fall back to a test that passes.
    static const GLenum table[8] = {GL_NEVER, GL_LESS, GL_EQUAL, GL_LEQUAL, GL_GREATER, GL_NOTEQUAL, GL_GEQUAL, GL_ALWAYS};
    return value >= 1 && value <= 8 ? table[value - 1] : GL_ALWAYS;
}

// Blend factors 1..17; 14 and 15 read the constant colour, 16 and 17 the second output.
GLenum blendFactorOf(uint32_t value) {
    // Value 5 reads table[4], source alpha. Entries 12 and 13 hold just the source half of a
    // combined setting; applyBlend adds the matching destination half.
    static const GLenum table[17] = {
        GL_ZERO, GL_ONE, GL_SRC_COLOR, GL_ONE_MINUS_SRC_COLOR, GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA, GL_DST_ALPHA,
        GL_ONE_MINUS_DST_ALPHA, GL_DST_COLOR, GL_ONE_MINUS_DST_COLOR, GL_SRC_ALPHA_SATURATE, GL_SRC_ALPHA,
        GL_ONE_MINUS_SRC_ALPHA, GL_CONSTANT_COLOR, GL_ONE_MINUS_CONSTANT_COLOR, GL_SRC1_COLOR,
        GL_ONE_MINUS_SRC1_COLOR};
    return value >= 1 && value <= 17 ? table[value - 1] : GL_ZERO;
}

// Stencil operations 1..8: saturating increment and decrement apart from the wrapping ones.
GLenum stencilOperationOf(uint32_t value) {
    // Value 4 reads table[3], the increment that stops at the top, while 7 reads table[6], the one
    // that wraps to zero. Unknown values keep the stencil as it is.
    static const GLenum table[8] = {GL_KEEP, GL_ZERO, GL_REPLACE, GL_INCR, GL_DECR, GL_INVERT, GL_INCR_WRAP, GL_DECR_WRAP};
    return value >= 1 && value <= 8 ? table[value - 1] : GL_KEEP;
}

// Wrap and mirror have direct counterparts; other modes, including ones with a border, clamp to
// the edge texel.
GLint addressModeOf(uint32_t value) {
    if (value == kAddressWrap) return GL_REPEAT;
    if (value == kAddressMirror) return GL_MIRRORED_REPEAT;
    return GL_CLAMP_TO_EDGE;
}

// Render states carry floats as their bit pattern in a 32-bit word: 0x3F800000 becomes 1.0.
// Copying the bytes avoids both a numeric conversion and the undefined pointer cast.
float floatOfBits(uint32_t bits) {
    float value;
    std::memcpy(&value, &bits, sizeof value);
    return value;
}

// How a device format is held in GL: internal format, upload format and type,
// bytes a pixel (or a 4 x 4 block when compressed) and whether the missing
// channels read as one (R16F and R32F read as (r, 1, 1, 1)). A DXT format the
// GL cannot hold is decoded: it keeps its block layout for locks and uploads,
// and its GL texture holds the decoded pixels.
struct GlFormat {
    // The default members matter: the short initialiser lists in glFormatOf name the leading
    // fields and leave the flags after them false.
    GLint internal = 0;
    GLenum format = 0, type = 0;
    // Counts a pixel for plain formats and a 4 x 4 block for compressed ones, so sizes should be
    // worked out through levelPitch and levelRows and not by multiplying with the width.
    int32_t bytes = 0;
    bool compressed = false;
    bool redOnly = false;
    bool depth = false;
    // Set together with compressed. Code that uploads must test this one first, because the GL
    // texture then holds plain pixels and would reject block data.
    bool decoded = false;
    // Has a meaning just for compressed formats; for others it keeps its default.
    DxtKind dxt = DxtKind::Dxt1;
};

// Translates a device format or answers false for one the layer does not hold. The DXT branch asks
// the driver for an extension, so those formats need a current context.
bool glFormatOf(int32_t format, GlFormat& f) {
    switch (format) {
        case kFormatA8R8G8B8: f = {GL_RGBA8, GL_BGRA, GL_UNSIGNED_BYTE, 4}; return true;
        // The pixels take four bytes in memory, but the GL format stores no alpha: the fourth byte
        // is dropped on upload and samples read alpha as one.
        case kFormatX8R8G8B8: f = {GL_RGB8, GL_BGRA, GL_UNSIGNED_BYTE, 4}; return true;
        // A4R4G4B4: the reversed 4-4-4-4 packing in BGRA order puts B in bits 0-3 and A in 12-15.
        case kFormatA4R4G4B4: f = {GL_RGBA4, GL_BGRA, GL_UNSIGNED_SHORT_4_4_4_4_REV, 2}; return true;
        // The last value sets redOnly, which makes createTexture swizzle the missing channels to
        // one; without it GL would give green and blue as zero.
        case kFormatR16F: f = {GL_R16F, GL_RED, GL_HALF_FLOAT, 2, false, true}; return true;
        case kFormatR32F: f = {GL_R32F, GL_RED, GL_FLOAT, 4, false, true}; return true;
        case kFormatD32: f = {GL_DEPTH_COMPONENT32, GL_DEPTH_COMPONENT, GL_UNSIGNED_INT, 4, false, false, true}; return true;
        case kFormatD24S8:
            f = {GL_DEPTH24_STENCIL8, GL_DEPTH_STENCIL, GL_UNSIGNED_INT_24_8, 4, false, false, true};
            return true;
        case kFormatD16: f = {GL_DEPTH_COMPONENT16, GL_DEPTH_COMPONENT, GL_UNSIGNED_SHORT, 2, false, false, true}; return true;
        default: break;
    }
    DxtKind kind;
    if (!dxtKindOf(format, kind)) return false;
    // The flag can force decoding even where the driver has the extension, so both paths can run
    // on one machine.
    if (!dxtDecodingForced && epoxy_has_gl_extension("GL_EXT_texture_compression_s3tc")) {
        GLint internal = kind == DxtKind::Dxt1   ? GL_COMPRESSED_RGBA_S3TC_DXT1_EXT
                         : kind == DxtKind::Dxt3 ? GL_COMPRESSED_RGBA_S3TC_DXT3_EXT
                                                 : GL_COMPRESSED_RGBA_S3TC_DXT5_EXT;
        f = {internal, GL_BGRA, GL_UNSIGNED_BYTE, dxtBlockBytes(kind), true};
    } else {
        // The block size stays that of the DXT kind although the GL format is RGBA8: locks and
        // copies still see blocks, and upload expands them.
        f = {GL_RGBA8, GL_BGRA, GL_UNSIGNED_BYTE, dxtBlockBytes(kind), true};
        f.decoded = true;
    }
    f.dxt = kind;
    return true;
}

// Bytes of a rows x columns rectangle of a format, and its pitch.
int32_t levelPitch(const GlFormat& f, int32_t width) { return f.compressed ? (width + 3) / 4 * f.bytes : width * f.bytes; }
// A compressed row is a row of blocks. A height of 10 gives 13 / 4 = 3 rows, and a height of 1
// still gives 1, since a small level occupies a whole block.
int32_t levelRows(const GlFormat& f, int32_t height) { return f.compressed ? (height + 3) / 4 : height; }

class GlDevice;

// Comes in two kinds. A system-memory texture has GL name 0 and keeps its levels in memory_; the
// others have a GL name and are reached through a temporary lock buffer. Objects start with one
// reference and delete themselves when the last is released.
class GlTexture final : public RenderTexture {
public:
    // Takes over the GL name it is given. For the system-memory pool each level gets its own
    // zeroed block of pitch times rows, so a lock can hand out a direct pointer.
    GlTexture(GLuint name, int32_t w, int32_t h, int32_t levels, int32_t format, int32_t pool, const GlFormat& f)
        : name_(name), width_(w), height_(h), levels_(levels), format_(format), pool_(pool), gl_(f) {
        if (pool == kPoolSystemMemory)
            for (int32_t l = 0; l < levels; ++l)
                memory_.emplace_back(size_t(levelPitch(f, levelWidth(l))) * size_t(levelRows(f, levelHeight(l))), 0);
    }
    int32_t width() const override { return width_; }
    int32_t height() const override { return height_; }
    int32_t format() const override { return format_; }
    int32_t levelCount() const override { return levels_; }
    int32_t pool() const override { return pool_; }
    int32_t writePixels(int32_t x, int32_t y, int32_t w, int32_t h, const uint8_t* pixels, int32_t pitch) override;
    int32_t lockRect(int32_t level, LockedRect& locked, const RenderRect* rect, uint32_t flags) override;
    int32_t unlockRect(int32_t level) override;
    int32_t getSurfaceLevel(int32_t level, RenderSurface** surface) override;
    // Remembers the number so that the next call can answer it; residency in video memory is left
    // to the driver.
    uint32_t setPriority(uint32_t priority) override {
        uint32_t previous = priority_;
        priority_ = priority;
        return previous;
    }
    void preLoad() override {}
    void addRef() { ++refs_; }
    void release() override;
    GLuint name() const { return name_; }
    const GlFormat& gl() const { return gl_; }
    // Halves once per level and stops at 1. An 8 x 2 texture has level 2 at 2 x 1, where plain
    // shifting would make the height 0.
    int32_t levelWidth(int32_t level) const { return std::max(1, width_ >> level); }
    int32_t levelHeight(int32_t level) const { return std::max(1, height_ >> level); }
    // Null for textures held by GL, whose memory_ is empty. The cast turns a negative level into a
    // huge index, so one comparison covers both ends.
    const std::vector<uint8_t>* levelMemory(int32_t level) const {
        return size_t(level) < memory_.size() ? &memory_[size_t(level)] : nullptr;
    }
    // Writes rows of the texture's own layout into a GL level.
    bool upload(int32_t level, const RenderRect& r, const uint8_t* data, int32_t pitch);
    // A surface handed out for a level is kept (not counted) so that asking
    // again gives the same object, as blits compare surfaces by identity.
    void forgetLevelSurface(int32_t level, RenderSurface* surface) {
        // Compares before clearing, so a surface that is not the kept one for its level cannot
        // erase the entry of another.
        if (size_t(level) < levelSurfaces_.size() && levelSurfaces_[size_t(level)] == surface)
            levelSurfaces_[size_t(level)] = nullptr;
    }
    // Set by createTexture for textures with a GL name. System-memory textures keep null, as their
    // release needs no context.
    GlDevice* owner = nullptr;
    int appliedFilter = 0;  // 0 point, 1 linear: the parameters the texture holds

private:
    GLuint name_;
    int32_t width_, height_, levels_, format_, pool_;
    GlFormat gl_;
    // Counts the creator and the level surfaces, which hold a reference while they live; a stage
    // the texture is set on does not count.
    int32_t refs_ = 1;
    uint32_t priority_ = 0;
    std::vector<std::vector<uint8_t>> memory_;  // system-memory levels
    // Holds the locked rectangle of a GL texture between lockRect and unlockRect, and is freed at
    // the unlock.
    std::vector<uint8_t> lockBuffer_;
    // -1 while nothing is locked. There is one slot for the whole texture, so a second level
    // cannot be locked before the first is unlocked.
    int32_t lockedLevel_ = -1;
    RenderRect lockedRect_;
    int32_t lockedPitch_ = 0;
    bool lockedReadOnly_ = false;
    // Bare pointers without a reference. A surface removes itself here when it dies; counting it
    // instead would keep texture and surface alive in a circle.
    std::vector<RenderSurface*> levelSurfaces_;
};

// A surface is a renderbuffer (render targets, depth-stencil surfaces, the
// back buffer's) or a level of a texture.
class GlSurface final : public RenderSurface {
public:
    // Wraps a renderbuffer. The surface deletes it at the last release unless ownsRenderbuffer is
    // cleared afterwards, as is done for the back buffer.
    GlSurface(GlDevice* owner, GLuint renderbuffer, int32_t w, int32_t h, int32_t format, int32_t samples)
        : owner_(owner), renderbuffer_(renderbuffer), width_(w), height_(h), format_(format), samples_(samples) {}
    // Takes its size from the level, not from the texture, so level 1 of a 256 x 256 texture is a
    // 128 x 128 surface.
    GlSurface(GlTexture* texture, int32_t level)
        : texture_(texture), level_(level), width_(texture->levelWidth(level)), height_(texture->levelHeight(level)),
          format_(texture->format()) {
        // Keeps the texture alive for as long as the surface exists, even when its creator has let
        // go of it.
        texture->addRef();
    }
    int32_t width() const override { return width_; }
    int32_t height() const override { return height_; }
    int32_t format() const override { return format_; }
    int32_t samples() const override { return samples_; }
    // Only a texture-backed (lockable) target locks: its level's lock.
    int32_t lockRect(LockedRect& locked, const RenderRect* rect, uint32_t flags) override {
        // Clears the answer first, so a refused lock leaves no old pointer for the caller to write
        // through.
        locked = LockedRect{};
        if (!texture_ || !lockable) return kRenderInvalidCall;
        return texture_->lockRect(level_, locked, rect, flags);
    }
    int32_t unlockRect() override { return texture_ && lockable ? texture_->unlockRect(level_) : kRenderInvalidCall; }
    void addRef() override { ++refs_; }
    void release() override;
    // Guards the binding calls: a depth surface is refused as a colour target and a colour surface
    // as the depth-stencil one.
    bool isDepth() const {
        return format_ == kFormatD24S8 || format_ == kFormatD16 || format_ == kFormatD32;
    }
    // Attaches the surface to the bound framebuffer's attachment point.
    void attach(GLenum target, GLenum attachment) const {
        // Both kinds of storage attach to the same point, so the target and blit code need not
        // know which one they have.
        if (texture_) glFramebufferTexture2D(target, attachment, GL_TEXTURE_2D, texture_->name(), level_);
        else glFramebufferRenderbuffer(target, attachment, GL_RENDERBUFFER, renderbuffer_);
    }
    // The device remade the back buffer: this wrapper names nothing now.
    void orphan() { renderbuffer_ = 0; owner_ = nullptr; }
    // False for the back buffer's wrappers, whose renderbuffers deleteTargets frees; deleting in
    // both places would free a name that GL may have given out again.
    bool ownsRenderbuffer = true;
    bool lockable = false;  // a lockable render target (texture-backed)

private:
    GlDevice* owner_ = nullptr;
    GLuint renderbuffer_ = 0;
    GlTexture* texture_ = nullptr;
    int32_t level_ = 0;
    int32_t width_, height_, format_, samples_ = 0;
    int32_t refs_ = 1;
};

class GlDevice;

// A vertex buffer is a GL buffer object; the pools are only usage hints.
class GlVertexBuffer final : public RenderVertexBuffer {
public:
    // The length is fixed for life, but the name is not: a discarding lock can swap the store, so
    // callers must ask for name() at each draw.
    GlVertexBuffer(GlDevice* owner, GLuint name, uint32_t length, uint32_t usage)
        : owner_(owner), name_(name), length_(length), usage_(usage) {}
    uint32_t length() const override { return length_; }
    int32_t lock(uint32_t offset, uint32_t size, void** data, uint32_t flags) override;
    int32_t unlock() override;
    void release() override;
    GLuint name() const { return name_; }
    bool mapped() const { return mapped_; }
    // Deletes the current store, the spare ones and their fences (the context is current).
    void deleteStores();
    // The device went away with its context: nothing is left to delete.
    void orphan() {
        // Clearing the owner makes later lock and unlock calls answer device lost, and lets
        // release skip GL and just free the object.
        owner_ = nullptr;
        name_ = 0;
        spares_.clear();
        mapped_ = false;
    }

private:
    // A store given up by a discarding lock, with the fence after the last draw that may read it.
    struct SpareStore {
        GLuint name;
        GLsync fence;
    };
    // Stores a buffer may hold at once: the one written and those the GPU still reads.
    static constexpr size_t kMostStores = 3;
    bool takeFreshStore();

    GlDevice* owner_;
    GLuint name_;
    uint32_t length_;
    uint32_t usage_;
    // Set between lock and unlock. Drawing from a mapped buffer is an error in GL, so
    // drawPrimitive refuses it by this flag.
    bool mapped_ = false;
    std::vector<SpareStore> spares_;  // oldest first
};

// A declaration is its element list; the attribute bindings are made at each draw.
class GlDeclaration final : public RenderVertexDeclaration {
public:
    explicit GlDeclaration(std::vector<RenderVertexElement> elements) : elements(std::move(elements)) {
        // The counter starts answering at 1, which leaves 0 free in the input key to mean that no
        // declaration is set.
        static uint64_t made = 0;
        id = ++made;
    }
    void release() override;
    std::vector<RenderVertexElement> elements;
    uint64_t id;  // never reused, so a binding made for an earlier declaration is never taken for it
    GlDevice* owner = nullptr;
};


// Where one vertex element goes: a location, its components and how they are read.
struct VertexAttribute {
    GLuint location;
    // Ordinarily a count of 1 to 4. GL accepts the BGRA constant in its place, with normalised
    // unsigned bytes, to swap blue and red while reading.
    GLint components;  // GL_BGRA for packed colours
    GLenum type;
    // True maps a byte of 255 to 1.0, as colours need; false passes 255 as 255.0.
    GLboolean normalised;
    uint32_t offset;
};

struct VertexLayout {
    VertexAttribute attributes[16];
    int count = 0;
    uint32_t size = 0;  // bytes the elements need
    bool preTransformed = false;
    bool hasTexCoord = false;
    bool hasDiffuse = false;
    bool hasNormal = false;
    // Records one input and widens the size to its last byte. An element for a location already
    // taken changes neither, as it is not read.
    void add(GLuint location, GLint components, GLenum type, GLboolean normalised, uint32_t offset, uint32_t bytes) {
        for (int i = 0; i < count; ++i)
            if (attributes[i].location == location) return;  // the first element of a location wins
        // The array matches the sixteen attribute locations that GL 3.3 guarantees, so the guard
        // keeps the write inside it.
        if (count < 16) attributes[count++] = VertexAttribute{location, components, type, normalised, offset};
        if (offset + bytes > size) size = offset + bytes;
    }
};

// The vertex stage's input from a layout word: position, normal, point size,
// diffuse, specular, then texture coordinate pairs.
bool layoutFromFvf(uint32_t fvf, VertexLayout& layout) {
    layout = VertexLayout{};
    // The position kind is a small code, not a set of separate flags, so the masked bits are
    // compared as a whole. Any other combination makes the layout unusable.
    uint32_t position = fvf & 0x400E;
    uint32_t offset;
    if (position == kFvfXyz) {
        layout.add(GLuint(kAttributePosition), 3, GL_FLOAT, GL_FALSE, 0, 12);
        offset = 12;
    } else if (position == kFvfXyzRhw) {
        layout.add(GLuint(kAttributePosition), 4, GL_FLOAT, GL_FALSE, 0, 16);
        // These positions are screen coordinates already; the flag makes the generated program
        // skip the matrices.
        layout.preTransformed = true;
        offset = 16;
    } else if (position == 0x4002) {  // x, y, z, w
        layout.add(GLuint(kAttributePosition), 4, GL_FLOAT, GL_FALSE, 0, 16);
        offset = 16;
    } else {
        return false;
    }
    // From here on the order of the blocks is the order in memory. Each present field moves the
    // offset, so swapping two blocks would shift what comes after.
    if (fvf & kFvfNormal) {
        layout.add(GLuint(kAttributeNormal), 3, GL_FLOAT, GL_FALSE, offset, 12);
        layout.hasNormal = true;
        offset += 12;
    }
    if (fvf & kFvfPointSize) {
        layout.add(GLuint(kAttributePointSize), 1, GL_FLOAT, GL_FALSE, offset, 4);
        offset += 4;
    }
    if (fvf & kFvfDiffuse) {
        // 0xAARRGGBB in memory is blue, green, red, alpha.
        layout.add(GLuint(kAttributeDiffuse), GL_BGRA, GL_UNSIGNED_BYTE, GL_TRUE, offset, 4);
        layout.hasDiffuse = true;
        offset += 4;
    }
    if (fvf & kFvfSpecular) {
        layout.add(GLuint(kAttributeSpecular), GL_BGRA, GL_UNSIGNED_BYTE, GL_TRUE, offset, 4);
        offset += 4;
    }
    // The count sits above the low byte of the layout word. More sets than there are attribute
    // locations fail the layout and with it the draw.
    int texCount = int((fvf & kFvfTexCountMask) >> 8);
    if (texCount > kAttributeTexCoordCount) return false;
    // Reads each set as two floats, eight bytes apart.
    for (int set = 0; set < texCount; ++set) {
        layout.add(GLuint(texCoordAttribute(set)), 2, GL_FLOAT, GL_FALSE, offset, 8);
        offset += 8;
    }
    layout.hasTexCoord = texCount > 0;
    // The full vertex size: position 12, diffuse 4 and one texture set 8 put the texture pair at
    // 16 and give 24 bytes.
    layout.size = offset;
    return true;
}

// The input from a declaration: each element bound by its usage and usage
// index to the fixed location of that meaning; elements of a meaning the
// program does not read are skipped.
bool layoutFromDeclaration(const GlDeclaration& declaration, VertexLayout& layout) {
    layout = VertexLayout{};
    for (const RenderVertexElement& e : declaration.elements) {
        // Just stream 0 can be given a buffer, so elements of other streams have nothing to read
        // from.
        if (e.stream != 0) continue;
        GLint components;
        GLenum type = GL_FLOAT;
        GLboolean normalised = GL_FALSE;
        uint32_t bytes;
        switch (e.type) {
            case kDeclTypeFloat1: case kDeclTypeFloat2: case kDeclTypeFloat3: case kDeclTypeFloat4:
                // The float types are numbered from 0 upwards, so the type plus one is the
                // component count: three floats give 3 components and 12 bytes.
                components = e.type + 1;
                bytes = 4u * uint32_t(components);
                break;
            case kDeclTypeColour:
                components = GL_BGRA;
                type = GL_UNSIGNED_BYTE;
                normalised = GL_TRUE;
                bytes = 4;
                break;
            case kDeclTypeUbyte4:
                // Not normalised: a byte of 3 reaches the program as 3.0, which suits indices. The
                // colour type of the same size is scaled to 0..1 instead.
                components = 4;
                type = GL_UNSIGNED_BYTE;
                bytes = 4;
                break;
            default:
                // An element whose size is unknown fails the whole layout; skipping it could make
                // the stride check accept vertices that are too short.
                return false;
        }
        // Stays -1 for a meaning without a location. Such an element is not bound but still counts
        // towards the vertex size.
        int32_t location = -1;
        switch (e.usage) {
            case kDeclUsagePositionT:
                // Falls through on purpose: a transformed position is bound like any other and
                // differs just in this flag.
                if (e.usageIndex == 0) layout.preTransformed = true;
                [[fallthrough]];
            case kDeclUsagePosition: location = e.usageIndex == 0 ? kAttributePosition : -1; break;
            case kDeclUsageNormal:
                location = e.usageIndex == 0 ? kAttributeNormal : -1;
                if (e.usageIndex == 0) layout.hasNormal = true;
                break;
            case kDeclUsageColour:
                // Colour index 0 is diffuse and 1 is specular; higher indices have no location.
                location = e.usageIndex == 0 ? kAttributeDiffuse : e.usageIndex == 1 ? kAttributeSpecular : -1;
                if (e.usageIndex == 0) layout.hasDiffuse = true;
                break;
            case kDeclUsageTexCoord:
                location = texCoordAttribute(e.usageIndex);
                if (e.usageIndex == 0) layout.hasTexCoord = true;
                break;
            case kDeclUsagePointSize: location = e.usageIndex == 0 ? kAttributePointSize : -1; break;
            case kDeclUsageBlendWeight: location = e.usageIndex == 0 ? kAttributeBlendWeight : -1; break;
            case kDeclUsageBlendIndices: location = e.usageIndex == 0 ? kAttributeBlendIndices : -1; break;
            case kDeclUsageTangent: location = e.usageIndex == 0 ? kAttributeTangent : -1; break;
            default: break;  // binormal, tessellation factor, fog, depth, sample: no program reads them
        }
        // Binds the element, or else widens the size, so that the stride check covers elements no
        // program reads.
        if (location >= 0) layout.add(GLuint(location), components, type, normalised, e.offset, bytes);
        else if (e.offset + bytes > layout.size) layout.size = e.offset + bytes;
    }
    return true;
}

// Turns a primitive count into a vertex count: 4 triangles need 12 vertices as a list but 6 as a
// strip. Working in 64 bits keeps three times a large count from overflowing before the callers
// check it.
bool primitiveMode(int32_t kind, int32_t count, GLenum& mode, int64_t& vertexCount) {
    switch (kind) {
        case 1: mode = GL_POINTS; vertexCount = count; return true;
        case 2: mode = GL_LINES; vertexCount = int64_t(count) * 2; return true;
        case 3: mode = GL_LINE_STRIP; vertexCount = int64_t(count) + 1; return true;
        case 4: mode = GL_TRIANGLES; vertexCount = int64_t(count) * 3; return true;
        case 5: mode = GL_TRIANGLE_STRIP; vertexCount = int64_t(count) + 2; return true;
        case 6: mode = GL_TRIANGLE_FAN; vertexCount = int64_t(count) + 2; return true;
        default: return false;
    }
}

// Owns the GL context and everything made in it. Setters check their arguments, then either change
// GL at once or store a value; a draw gathers the stored values into a layout, a program and
// uniforms. Arguments are checked before GL is touched, so a refused call leaves the state as it
// was.
class GlDevice final : public RenderDeviceApi {
public:
    GlDevice(SDL_Window* window, SDL_GLContext context) : window_(window), context_(context) {}

    // Runs once with the context current. A failed result still leaves an object that release can
    // take apart, which is how createDevice cleans up.
    int32_t init(PresentParameters& parameters) {
        // Programs are compiled at their first draw: a game that never draws a
        // kind of primitive never pays for its program at start-up.
        shaders_.makeCurrent = [this] { return makeCurrent(); };
        // Called when a shader goes away. The device keeps bare pointers to the pair in use, and a
        // stale one would be followed at the next draw.
        shaders_.onForget = [this](GlShader* shader) {
            if (vertexShader_ == shader) vertexShader_ = nullptr;
            if (pixelShader_ == shader) pixelShader_ = nullptr;
        };
        // A core profile refuses to draw without a vertex array object, so one is made here and
        // used for every draw.
        glGenVertexArrays(1, &vertexArray_);
        glGenBuffers(1, &vertexBuffer_);
        glBindVertexArray(vertexArray_);
        glBindBuffer(GL_ARRAY_BUFFER, vertexBuffer_);
        // Both limits must be known before applyParameters runs, because it checks the sample
        // count against the first.
        glGetIntegerv(GL_MAX_SAMPLES, &maxSamples_);
        glGetIntegerv(GL_MAX_TEXTURE_SIZE, &maxTexture_);
        setFixedGlState();
        // Equals the starting values of the blend fields, 2 for one and 1 for zero, so GL and the
        // fields agree before the first applyBlend.
        glBlendFunc(GL_ONE, GL_ZERO);
        // One sampler object per stage: point filtering, wrapping, no mip filtering.
        // The extra shader stage keeps its defaults, linear and wrapping.
        glGenSamplers(kShaderStageCount, samplers_);
        for (GLuint stage = 0; stage < GLuint(kShaderStageCount); ++stage) {
            // Stages 0 to 7 start with point filtering. The ninth gets linear, and the setters
            // refuse it, so it keeps this for the device's life.
            const uint32_t filter = stage < 8 ? kFilterPoint : kFilterLinear;
            for (int kind : {kSamplerMagFilter, kSamplerMinFilter}) applySampler(int32_t(stage), kind, filter);
            for (int kind : {kSamplerAddressU, kSamplerAddressV}) applySampler(int32_t(stage), kind, kAddressWrap);
            glBindSampler(stage, samplers_[stage]);
        }
        for (float& m : world_) m = 0;
        // Index i * 5 walks the diagonal 0, 5, 10, 15 of a 4 x 4 matrix, giving the identity that
        // view and projection are then copied from.
        for (int i = 0; i < 4; ++i) world_[i * 5] = 1;
        std::memcpy(view_, world_, sizeof view_);
        std::memcpy(projection_, world_, sizeof projection_);
        // Comes before the back buffer is made and may set windowed to true in the caller's
        // parameters when full screen is refused.
        applyWindowMode(parameters);
        return applyParameters(parameters);
    }

    // This device does not enter a lost state on its own, so a polling caller is told to carry on.
    int32_t testCooperativeLevel() override { return kRenderOk; }

    // Remakes the back buffer with new parameters. Textures, buffers and shaders survive, unlike
    // in Direct3D 9 where default-pool objects must be freed first.
    int32_t reset(PresentParameters& parameters) override {
        if (!makeCurrent()) return kRenderDeviceLost;
        // Lights and the material do not survive a reset.
        for (int i = 0; i < kLightCount; ++i) ff_.lights[i] = RenderLight{}, ff_.lightEnabled[i] = false;
        ff_.material = RenderMaterial{};
        applyWindowMode(parameters);
        return applyParameters(parameters);
    }

    // Reports the smaller of the driver's texture limit and the layer's own, which is the same
    // limit createTexture enforces.
    int32_t getCaps(RenderCaps& caps) override {
        caps = RenderCaps{};
        caps.hardwareDevice = true;
        caps.maxTextureWidth = caps.maxTextureHeight = std::min(maxTexture_, kLargestTexture);
        caps.simultaneousRenderTargets = 4;
        caps.rasterCaps = 0x80 | 0x100;
        caps.vertexShaderVersion = kVertexShaderVersion3;
        caps.pixelShaderVersion = kPixelShaderVersion3;
        return kRenderOk;
    }

    // Keeps begin and end calls paired: a second begin without an end is refused. The drawing
    // calls do not look at the flag.
    int32_t beginScene() override {
        if (inScene_) return kRenderInvalidCall;
        if (!makeCurrent()) return kRenderDeviceLost;
        inScene_ = true;
        return kRenderOk;
    }
    int32_t endScene() override {
        if (!inScene_) return kRenderInvalidCall;
        inScene_ = false;
        return kRenderOk;
    }

    int32_t present() override {
        if (!makeCurrent()) return kRenderDeviceLost;
        // Must come before the bindings below, since resolving a multisampled back buffer changes
        // the framebuffer bindings itself.
        GLuint source = resolve();
        int windowWidth = 0, windowHeight = 0;
        // Asked at each present, so a window resized since the last frame gets the picture
        // stretched to its new size.
        SDL_GL_GetDrawableSize(window_, &windowWidth, &windowHeight);
        glBindFramebuffer(GL_READ_FRAMEBUFFER, source);
        glBindFramebuffer(GL_DRAW_FRAMEBUFFER, 0);
        // Rows are top-down in the back buffer and bottom-up in the window: flip while stretching.
        bool stretched = windowWidth != width_ || windowHeight != height_;
        glBlitFramebuffer(0, 0, width_, height_, 0, windowHeight, windowWidth, 0, GL_COLOR_BUFFER_BIT,
                          stretched ? GL_LINEAR : GL_NEAREST);
        SDL_GL_SwapWindow(window_);
        // The drawing and clearing calls assume that the active framebuffer is bound, so whatever
        // borrows the binding has to put it back.
        glBindFramebuffer(GL_FRAMEBUFFER, activeFramebuffer_);
        // GL holds an error until it is asked for, so one raised by an earlier unchecked call is
        // also reported, and cleared, here.
        return glGetError() == GL_NO_ERROR ? kRenderOk : kRenderInvalidCall;
    }

    // glClear ignores the viewport but obeys the scissor box, so the viewport's rectangle is lent
    // to the scissor test for the length of the call.
    int32_t clear(uint32_t flags, uint32_t colour, float z, uint32_t stencil) override {
        if (!(flags & (kClearTarget | kClearZBuffer | kClearStencil))) return kRenderInvalidCall;
        if (!makeCurrent()) return kRenderDeviceLost;
        // Clears cover the viewport's rectangle whatever the write masks say.
        glEnable(GL_SCISSOR_TEST);
        glScissor(viewport_.x, viewport_.y, viewport_.width, viewport_.height);
        GLboolean colourMask[4];
        GLboolean depthMask;
        GLint stencilMask;
        // The masks belong to the game's render states and are saved to be put back. With colour
        // writes off, a clear would otherwise leave the old colours standing.
        glGetBooleanv(GL_COLOR_WRITEMASK, colourMask);
        glGetBooleanv(GL_DEPTH_WRITEMASK, &depthMask);
        glGetIntegerv(GL_STENCIL_WRITEMASK, &stencilMask);
        glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
        glDepthMask(GL_TRUE);
        glStencilMask(0xFF);
        GLbitfield bits = 0;
        if (flags & kClearTarget) {
            // Takes the word apart as alpha, red, green, blue from the top: 0x80FF0000 clears to
            // red 1 with alpha 128 / 255, about 0.5.
            glClearColor(float((colour >> 16) & 0xFF) / 255.0f, float((colour >> 8) & 0xFF) / 255.0f,
                         float(colour & 0xFF) / 255.0f, float(colour >> 24) / 255.0f);
            bits |= GL_COLOR_BUFFER_BIT;
        }
        if (flags & kClearZBuffer) {
            // Keeps the stored depth in the range a depth buffer can hold.
            glClearDepth(std::clamp(z, 0.0f, 1.0f));
            bits |= GL_DEPTH_BUFFER_BIT;
        }
        if (flags & kClearStencil) {
            // The stencil buffer has eight bits, so the value is cut to its low byte.
            glClearStencil(GLint(stencil & 0xFF));
            bits |= GL_STENCIL_BUFFER_BIT;
        }
        glClear(bits);
        glColorMask(colourMask[0], colourMask[1], colourMask[2], colourMask[3]);
        glDepthMask(depthMask);
        glStencilMask(GLuint(stencilMask));
        // The scissor test stays off outside this call; left on, it would also cut the blits in
        // present, resolve and stretchRect.
        glDisable(GL_SCISSOR_TEST);
        return kRenderOk;
    }

    // Sums are taken in 64 bits, so a large x and width cannot wrap and pass. The depth range is
    // tested as the negation of what is allowed, which makes a NaN fail as well.
    int32_t setViewport(const RenderViewport& viewport) override {
        // Refused when it leaves the target, as Direct3D 9 does.
        if (viewport.x < 0 || viewport.y < 0 || viewport.width <= 0 || viewport.height <= 0 ||
            int64_t(viewport.x) + viewport.width > targetWidth_ || int64_t(viewport.y) + viewport.height > targetHeight_ ||
            !(viewport.minZ >= 0 && viewport.maxZ <= 1 && viewport.minZ <= viewport.maxZ))
            return kRenderInvalidCall;
        if (!makeCurrent()) return kRenderDeviceLost;
        viewport_ = viewport;
        applyViewport();
        return kRenderOk;
    }

    // Copies the sixteen floats, so the caller may reuse its matrix. Nothing goes to GL here:
    // prepareDraw multiplies the three matrices at the next draw.
    int32_t setTransform(int32_t state, const float* matrix) override {
        if (!matrix) return kRenderInvalidCall;
        float* target = state == kTransformStateView         ? view_
                        : state == kTransformStateProjection ? projection_
                        : state == kTransformStateWorld      ? world_
                                                             : nullptr;
        if (!target) return kRenderInvalidCall;
        std::memcpy(target, matrix, sizeof(float) * 16);
        return kRenderOk;
    }

    int32_t getRasterStatus(int32_t, bool& inVerticalBlank) override {
        // OpenGL reports no raster position: the blank is always "now".
        inVerticalBlank = true;
        return kRenderOk;
    }

    // Creates storage for the whole chain of levels at once, with undefined contents for GL
    // textures and zeroes for system memory. The null written first means a failed call leaves no
    // pointer behind.
    int32_t createTexture(int32_t width, int32_t height, int32_t levels, uint32_t usage, int32_t format, int32_t pool,
                          RenderTexture** texture) override {
        if (!texture) return kRenderInvalidCall;
        *texture = nullptr;
        int32_t largest = std::min(maxTexture_, kLargestTexture);
        if (width <= 0 || height <= 0 || width > largest || height > largest || levels < 0 || levels > 14 ||
            pool < kPoolDefault || pool > kPoolSystemMemory)
            return kRenderInvalidCall;
        // A render target has to live in the default pool; a system-memory texture has no GL name
        // to attach.
        if ((usage & kUsageRenderTarget) && pool != kPoolDefault) return kRenderInvalidCall;
        if (!makeCurrent()) return kRenderDeviceLost;
        GlFormat f;
        if (!glFormatOf(format, f)) return kRenderNotAvailable;
        // Counts levels until both sides have shifted away: 256 x 64 still has 1 x 0 at shift 8
        // and nothing at shift 9, so the chain is 9 levels long.
        int32_t chain = 1;
        while ((width >> chain) > 0 || (height >> chain) > 0) ++chain;
        // Zero asks for the full chain, and a larger request than the chain is cut down to it.
        if (levels == 0 || levels > chain) levels = chain;
        // No GL object and no owner: the texture is a staging area that updateTexture copies from.
        if (pool == kPoolSystemMemory) {
            *texture = new GlTexture(0, width, height, levels, format, pool, f);
            return kRenderOk;
        }
        GLuint name = 0;
        glGenTextures(1, &name);
        // The bind below works on whichever unit is active, so the texture found there is
        // remembered and bound again at the end.
        GLint previous = 0;
        glGetIntegerv(GL_TEXTURE_BINDING_2D, &previous);
        glBindTexture(GL_TEXTURE_2D, name);
        for (int32_t l = 0; l < levels; ++l) {
            int32_t w = std::max(1, width >> l), h = std::max(1, height >> l);
            // A decoded DXT format takes the other branch: its storage is plain RGBA8 although it
            // counts as compressed for locks.
            if (f.compressed && !f.decoded)
                glCompressedTexImage2D(GL_TEXTURE_2D, l, GLenum(f.internal), w, h, 0,
                                       levelPitch(f, w) * levelRows(f, h), nullptr);
            else
                glTexImage2D(GL_TEXTURE_2D, l, f.internal, w, h, 0, f.format, f.type, nullptr);
        }
        // GL assumes a chain down to 1 x 1. Stating the real last level keeps a shorter chain
        // complete and stops glGenerateMipmap at the levels that exist.
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAX_LEVEL, levels - 1);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
        // Makes a sample read (r, 1, 1, 1). Without the swizzle GL would supply 0 for green and
        // blue.
        if (f.redOnly) {
            glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_SWIZZLE_G, GL_ONE);
            glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_SWIZZLE_B, GL_ONE);
            glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_SWIZZLE_A, GL_ONE);
        }
        glBindTexture(GL_TEXTURE_2D, GLuint(previous));
        // One check covers the calls above. On failure the name is deleted, and running out of
        // memory is told apart from a format or size the driver rejects.
        GLenum error = glGetError();
        if (error != GL_NO_ERROR) {
            glDeleteTextures(1, &name);
            return error == GL_OUT_OF_MEMORY ? kRenderOutOfVideoMemory : kRenderNotAvailable;
        }
        auto* made = new GlTexture(name, width, height, levels, format, pool, f);
        made->owner = this;
        *texture = made;
        return kRenderOk;
    }

    int32_t createRenderTarget(int32_t width, int32_t height, int32_t format, int32_t samples, bool lockable,
                               RenderSurface** surface) override {
        if (!lockable) return makeRenderbuffer(width, height, format, samples, false, surface);
        // A lockable target is level 0 of a texture, which reads and writes its pixels.
        if (!surface) return kRenderInvalidCall;
        *surface = nullptr;
        GlFormat f;
        // Excludes what cannot be both drawn to and locked here: multisampled, compressed and
        // depth formats.
        if (samples != 0 || !glFormatOf(format, f) || f.compressed || f.depth) return kRenderInvalidCall;
        RenderTexture* texture = nullptr;
        int32_t result = createTexture(width, height, 1, kUsageRenderTarget, format, kPoolDefault, &texture);
        if (renderFailed(result)) return result;
        auto* made = new GlSurface(static_cast<GlTexture*>(texture), 0);
        made->lockable = true;
        // The count was 1 from creation and 2 after the surface took its own, so this brings it
        // back to 1 and the texture dies with the surface.
        texture->release();  // the surface holds it
        *surface = made;
        return kRenderOk;
    }

    int32_t createDepthStencilSurface(int32_t width, int32_t height, int32_t format, int32_t samples, bool,
                                      RenderSurface** surface) override {
        return makeRenderbuffer(width, height, format, samples, true, surface);
    }

    // Slot 0 must hold a surface, while slots 1 to 3 may be emptied with null.
    int32_t setRenderTarget(int32_t slot, RenderSurface* surface) override {
        if (slot < 0 || slot >= 4 || (slot == 0 && !surface)) return kRenderInvalidCall;
        auto* s = static_cast<GlSurface*>(surface);
        if (s && s->isDepth()) return kRenderInvalidCall;
        if (!makeCurrent()) return kRenderDeviceLost;
        // Taking the new reference before dropping the old one matters when the same surface is
        // set again: the other order could delete it in between.
        if (s) s->addRef();
        if (targets_[slot]) targets_[slot]->release();
        targets_[slot] = s;
        int32_t result = applyTargets();
        // Setting the first target resets the viewport to the whole of it, as Direct3D 9 does. A
        // game that wants another viewport has to set it after the target.
        if (slot == 0) {
            viewport_ = RenderViewport{0, 0, targetWidth_, targetHeight_, 0, 1};
            applyViewport();
        }
        return result;
    }

    // Hands out a reference the caller must release. An empty slot answers not available with a
    // null pointer.
    int32_t getRenderTarget(int32_t slot, RenderSurface** surface) override {
        if (!surface || slot < 0 || slot >= 4) return kRenderInvalidCall;
        *surface = targets_[slot];
        if (!targets_[slot]) return kRenderNotAvailable;
        targets_[slot]->addRef();
        return kRenderOk;
    }

    // Null unbinds the depth-stencil surface. The order of addRef and release guards the
    // re-binding of the same surface, as for the colour targets.
    int32_t setDepthStencilSurface(RenderSurface* surface) override {
        auto* s = static_cast<GlSurface*>(surface);
        if (s && !s->isDepth()) return kRenderInvalidCall;
        if (!makeCurrent()) return kRenderDeviceLost;
        if (s) s->addRef();
        if (depthSurface_) depthSurface_->release();
        depthSurface_ = s;
        return applyTargets();
    }

    int32_t getDepthStencilSurface(RenderSurface** surface) override {
        if (!surface) return kRenderInvalidCall;
        *surface = depthSurface_;
        if (!depthSurface_) return kRenderNotAvailable;
        depthSurface_->addRef();
        return kRenderOk;
    }

    // Answers the wrapper of the present back buffer even while another target is bound. After a
    // reset that wrapper names nothing, so it has to be asked for again.
    int32_t getBackBuffer(RenderSurface** surface) override {
        if (!surface) return kRenderInvalidCall;
        *surface = backColour_;
        if (!backColour_) return kRenderInvalidCall;
        backColour_->addRef();
        return kRenderOk;
    }

    // Copies between colour surfaces with scaling. Missing rectangles mean the whole surface; a
    // rectangle that is empty, reversed or outside is refused before GL sees it.
    int32_t stretchRect(RenderSurface* source, const RenderRect* sourceRect, RenderSurface* destination,
                        const RenderRect* destinationRect, int32_t filter) override {
        auto* from = static_cast<GlSurface*>(source);
        auto* to = static_cast<GlSurface*>(destination);
        if (!from || !to || from == to || from->isDepth() || to->isDepth() || to->samples() > 0)
            return kRenderInvalidCall;
        RenderRect a = sourceRect ? *sourceRect : RenderRect{0, 0, from->width(), from->height()};
        RenderRect b = destinationRect ? *destinationRect : RenderRect{0, 0, to->width(), to->height()};
        auto inside = [](const RenderRect& r, const GlSurface* s) {
            return r.left >= 0 && r.top >= 0 && r.left < r.right && r.top < r.bottom && r.right <= s->width() &&
                   r.bottom <= s->height();
        };
        if (!inside(a, from) || !inside(b, to)) return kRenderInvalidCall;
        // Samples are resolved only one to one.
        if (from->samples() > 0 && (a.right - a.left != b.right - b.left || a.bottom - a.top != b.bottom - b.top))
            return kRenderInvalidCall;
        if (!makeCurrent()) return kRenderDeviceLost;
        // Made at the first blit and kept. Two are needed because source and destination are bound
        // at the same time.
        if (!blitFramebuffers_[0]) glGenFramebuffers(2, blitFramebuffers_);
        glBindFramebuffer(GL_READ_FRAMEBUFFER, blitFramebuffers_[0]);
        from->attach(GL_READ_FRAMEBUFFER, GL_COLOR_ATTACHMENT0);
        glBindFramebuffer(GL_DRAW_FRAMEBUFFER, blitFramebuffers_[1]);
        to->attach(GL_DRAW_FRAMEBUFFER, GL_COLOR_ATTACHMENT0);
        glBlitFramebuffer(a.left, a.top, a.right, a.bottom, b.left, b.top, b.right, b.bottom, GL_COLOR_BUFFER_BIT,
                          filter == kStretchPoint ? GL_NEAREST : GL_LINEAR);
        // Puts back the framebuffer that drawing expects, for both the read and the draw binding.
        glBindFramebuffer(GL_FRAMEBUFFER, activeFramebuffer_);
        return glGetError() == GL_NO_ERROR ? kRenderOk : kRenderInvalidCall;
    }

    // Moves a staging texture into a GL one. Size and format must match exactly, as no scaling or
    // conversion takes place.
    int32_t updateTexture(RenderTexture* source, RenderTexture* destination) override {
        auto* from = static_cast<GlTexture*>(source);
        auto* to = static_cast<GlTexture*>(destination);
        if (!from || !to || from->pool() != kPoolSystemMemory || to->pool() == kPoolSystemMemory ||
            from->width() != to->width() || from->height() != to->height() || from->format() != to->format())
            return kRenderInvalidCall;
        if (!makeCurrent()) return kRenderDeviceLost;
        // Chains of different length are allowed; the levels both have are copied and the rest
        // stay as they were.
        for (int32_t l = 0; l < std::min(from->levelCount(), to->levelCount()); ++l) {
            // System-memory levels are packed without gaps, so the pitch worked out from the
            // level's width is also the pitch of the source.
            RenderRect all{0, 0, to->levelWidth(l), to->levelHeight(l)};
            if (!to->upload(l, all, from->levelMemory(l)->data(), levelPitch(to->gl(), all.right)))
                return kRenderInvalidCall;
        }
        return kRenderOk;
    }

    // Stores a bare pointer without a reference. A texture that dies while set is removed from its
    // stages by forgetTexture, and binding happens at the draw.
    int32_t setTexture(int32_t stage, RenderTexture* texture) override {
        if (stage < 0 || stage >= kShaderStageCount) return kRenderInvalidCall;
        stageTextures_[stage] = static_cast<GlTexture*>(texture);
        return kRenderOk;
    }

    // Sets both filters of a stage at once. The filter lives in the stage's sampler object, so it
    // stays when another texture is set.
    int32_t setTextureFilter(int32_t stage, bool linear) override {
        if (stage < 0 || stage >= 8) return kRenderInvalidCall;
        if (!makeCurrent()) return kRenderDeviceLost;
        applySampler(stage, kSamplerMagFilter, linear ? kFilterLinear : kFilterPoint);
        applySampler(stage, kSamplerMinFilter, linear ? kFilterLinear : kFilterPoint);
        return kRenderOk;
    }

    int32_t setSamplerState(int32_t stage, int32_t kind, uint32_t value) override {
        // Leaves out the ninth stage, which keeps the sampling that init gave it.
        if (stage < 0 || stage >= 8) return kRenderInvalidCall;
        if (kind != kSamplerMagFilter && kind != kSamplerMinFilter && kind != kSamplerAddressU &&
            kind != kSamplerAddressV)
            return kRenderInvalidCall;
        if (!makeCurrent()) return kRenderDeviceLost;
        applySampler(stage, kind, value);
        return kRenderOk;
    }

    // The generated programs combine one texture, so stage 0 alone is accepted, with either
    // multiplying by the texture or taking it as it is.
    int32_t setTextureStageState(int32_t stage, int32_t kind, uint32_t value) override {
        if (stage != 0 || (kind != kStageColourOp && kind != kStageAlphaOp)) return kRenderInvalidCall;
        if (value != kOpModulate && value != kOpSelectTexture) return kRenderInvalidCall;
        (kind == kStageColourOp ? ff_.colourOp : ff_.alphaOp) = value;
        return kRenderOk;
    }

    // States fall into two groups. Those GL knows are applied at once; those the fixed pipeline
    // had and GL lacks, such as fog, lighting and alpha test, are stored in ff_ and shape the
    // program and uniforms at the next draw.
    int32_t setRenderState(int32_t state, uint32_t value) override {
        if (!makeCurrent()) return kRenderDeviceLost;
        switch (state) {
            case kStateZEnable: value ? glEnable(GL_DEPTH_TEST) : glDisable(GL_DEPTH_TEST); break;
            case kStateFillMode:
                // 1 draws corner points, 2 outlines, and other values fill.
                glPolygonMode(GL_FRONT_AND_BACK, value == 1 ? GL_POINT : value == 2 ? GL_LINE : GL_FILL);
                break;
            case kStateShadeMode: ff_.shadeMode = value; break;
            case kStateZWriteEnable: glDepthMask(value ? GL_TRUE : GL_FALSE); break;
            case kStateAlphaTestEnable: ff_.alphaTest = value != 0; break;
            // Keeps the Direct3D number and rebuilds the whole blend setting, because a source
            // factor of 12 or 13 also decides the destination factor.
            case kStateSourceBlend: sourceBlend_ = value; applyBlend(); break;
            case kStateDestinationBlend: destinationBlend_ = value; applyBlend(); break;
            case kStateSeparateAlphaBlendEnable: separateAlphaBlend_ = value != 0; applyBlend(); break;
            case kStateSourceBlendAlpha: sourceBlendAlpha_ = value; applyBlend(); break;
            case kStateDestinationBlendAlpha: destinationBlendAlpha_ = value; applyBlend(); break;
            case kStateCullMode:
                // Clockwise on Direct3D's screen is counter-clockwise, OpenGL's front, here.
                if (value == 2 || value == 3) {
                    glEnable(GL_CULL_FACE);
                    glCullFace(value == 2 ? GL_FRONT : GL_BACK);
                } else {
                    glDisable(GL_CULL_FACE);
                }
                break;
            case kStateZFunction: glDepthFunc(comparisonOf(value)); break;
            case kStateAlphaReference: ff_.alphaReference = value; break;
            case kStateAlphaFunction: ff_.alphaFunction = value; break;
            case kStateAlphaBlendEnable: value ? glEnable(GL_BLEND) : glDisable(GL_BLEND); break;
            case kStateFogEnable: ff_.fog = value != 0; break;
            case kStateFogColour: ff_.fogColour = value; break;
            case kStateFogTableMode: ff_.fogTableMode = value; break;
            // The value word holds the bits of a float, here and for the fog end and density.
            case kStateFogStart: ff_.fogStart = floatOfBits(value); break;
            case kStateFogEnd: ff_.fogEnd = floatOfBits(value); break;
            case kStateFogDensity: ff_.fogDensity = floatOfBits(value); break;
            case kStateRangeFogEnable: ff_.rangeFog = value != 0; break;
            case kStateStencilEnable: value ? glEnable(GL_STENCIL_TEST) : glDisable(GL_STENCIL_TEST); break;
            case kStateStencilFail: stencilFail_ = value; applyStencil(); break;
            case kStateStencilZFail: stencilZFail_ = value; applyStencil(); break;
            case kStateStencilPass: stencilPass_ = value; applyStencil(); break;
            case kStateStencilFunction: stencilFunction_ = value; applyStencil(); break;
            case kStateStencilReference: stencilReference_ = value; applyStencil(); break;
            case kStateStencilMask: stencilMask_ = value; applyStencil(); break;
            // Goes straight to GL and is separate from the mask in applyStencil, which limits the
            // comparison and not the writing.
            case kStateStencilWriteMask: glStencilMask(value); break;
            case kStateLighting: ff_.lighting = value != 0; break;
            case kStateAmbient: ff_.ambient = value; break;
            case kStateFogVertexMode: ff_.fogVertexMode = value; break;
            case kStateNormalizeNormals: ff_.normalizeNormals = value != 0; break;
            case kStateColourWriteEnable:
                // Bits 1, 2, 4 and 8 stand for red, green, blue and alpha: 7 writes colour and
                // leaves alpha alone.
                glColorMask(value & 1 ? GL_TRUE : GL_FALSE, value & 2 ? GL_TRUE : GL_FALSE,
                            value & 4 ? GL_TRUE : GL_FALSE, value & 8 ? GL_TRUE : GL_FALSE);
                break;
            case kStateBlendFactor:
                // Sets the constant colour read by blend factors 14 and 15, from a word laid out
                // alpha, red, green, blue.
                glBlendColor(float((value >> 16) & 0xFF) / 255.0f, float((value >> 8) & 0xFF) / 255.0f,
                             float(value & 0xFF) / 255.0f, float(value >> 24) / 255.0f);
                break;
            default: return kRenderInvalidCall;
        }
        return kRenderOk;
    }

    int32_t setLight(int32_t index, const RenderLight& light) override {
        // A light the equation cannot use would turn pixels NaN: refused, the old one stays.
        if (index < 0 || index >= kLightCount || !isUsableLight(light)) return kRenderInvalidCall;
        // Stores the light without switching it on; lightEnable keeps its own flag, so the two
        // calls may come in either order.
        ff_.lights[index] = light;
        return kRenderOk;
    }
    int32_t lightEnable(int32_t index, bool on) override {
        if (index < 0 || index >= kLightCount) return kRenderInvalidCall;
        ff_.lightEnabled[index] = on;
        return kRenderOk;
    }
    int32_t setMaterial(const RenderMaterial& material) override {
        ff_.material = material;
        return kRenderOk;
    }

    // The layout word and the declaration exclude each other: setting one drops the other, and
    // currentLayout prefers a declaration when there is one.
    int32_t setFvf(uint32_t fvf) override {
        fvf_ = fvf;
        declaration_ = nullptr;
        return kRenderOk;
    }

    int32_t setVertexDeclaration(RenderVertexDeclaration* declaration) override {
        declaration_ = static_cast<GlDeclaration*>(declaration);
        // A null declaration leaves the layout word untouched, so the earlier word applies again
        // if it was not cleared before.
        if (declaration_) fvf_ = 0;
        return kRenderOk;
    }

    int32_t createVertexBuffer(uint32_t length, uint32_t usage, uint32_t, int32_t pool,
                               RenderVertexBuffer** buffer) override {
        if (!buffer) return kRenderInvalidCall;
        *buffer = nullptr;
        // Caps a buffer at 1 GiB, which keeps later offsets and lengths well inside 32 bits.
        if (length == 0 || length > (uint32_t(1) << 30) || pool < kPoolDefault || pool > kPoolSystemMemory)
            return kRenderInvalidCall;
        if (!makeCurrent()) return kRenderDeviceLost;
        GLuint name = 0;
        glGenBuffers(1, &name);
        bindArrayBuffer(name);
        // Reserves the store without contents; the usage flag becomes just a hint to the driver
        // about how often it will be rewritten.
        glBufferData(GL_ARRAY_BUFFER, GLsizeiptr(length), nullptr, glUsage(usage));
        if (glGetError() == GL_OUT_OF_MEMORY) {
            glDeleteBuffers(1, &name);
            boundArrayBuffer_ = 0;
            return kRenderOutOfVideoMemory;
        }
        auto* made = new GlVertexBuffer(this, name, length, usage);
        // Listed so that the device can cut its ties to buffers still held when it is released.
        buffers_.push_back(made);
        *buffer = made;
        return kRenderOk;
    }

    int32_t createVertexDeclaration(const RenderVertexElement* elements,
                                    RenderVertexDeclaration** declaration) override {
        if (!elements || !declaration) return kRenderInvalidCall;
        *declaration = nullptr;
        std::vector<RenderVertexElement> list;
        // The list has no length: it ends at an element whose stream is 0xFF, which is not copied.
        for (const RenderVertexElement* e = elements; e->stream != 0xFF; ++e) {
            // The cap of 64 also stops the walk through a list whose end mark is absent. Types
            // past the four-byte kind are turned away here, before a draw could meet them.
            if (list.size() >= 64 || e->type > kDeclTypeUbyte4) return kRenderInvalidCall;
            list.push_back(*e);
        }
        auto* made = new GlDeclaration(std::move(list));
        made->owner = this;
        declarations_.push_back(made);
        *declaration = made;
        return kRenderOk;
    }

    // Records the buffer and how to step through it; nothing is bound until a draw. The buffer is
    // not counted, and forgetBuffer clears the pointer when it goes.
    int32_t setStreamSource(int32_t stream, RenderVertexBuffer* buffer, uint32_t offset, uint32_t stride) override {
        if (stream != 0) return kRenderInvalidCall;
        streamSource_ = static_cast<GlVertexBuffer*>(buffer);
        streamOffset_ = offset;
        streamStride_ = stride;
        return kRenderOk;
    }

    // Checks from cheap to costly, with GL last: the source, the primitive, the layout and then
    // the range. Nothing is bound for a draw that will be refused.
    int32_t drawPrimitive(int32_t kind, int32_t startVertex, int32_t count) override {
        GlVertexBuffer* source = streamSource_;
        if (!source || !source->name() || source->mapped() || count <= 0 || startVertex < 0 || streamStride_ == 0)
            return kRenderInvalidCall;
        GLenum mode;
        int64_t vertexCount;
        if (!primitiveMode(kind, count, mode, vertexCount)) return kRenderInvalidCall;
        VertexLayout layout;
        // A stride shorter than the layout would make neighbouring vertices overlap and read each
        // other's fields.
        if (!currentLayout(layout) || streamStride_ < layout.size) return kRenderInvalidCall;
        // Every vertex read must lie inside the buffer.
        uint64_t end = uint64_t(streamOffset_) + (uint64_t(startVertex) + uint64_t(vertexCount) - 1) * streamStride_ +
                       layout.size;
        // Two triangles from the start with stride and size 24 end at 5 * 24 + 24 = 144. The last
        // vertex counts by its layout size and not its stride, so a buffer may end right after its
        // last field.
        if (end > source->length()) return kRenderInvalidCall;
        if (!makeCurrent()) return kRenderDeviceLost;
        // The binding may turn the stream offset into a starting vertex, so the two are added
        // rather than using startVertex alone.
        GLint first = bindLayout(layout, source->name(), streamOffset_, streamStride_) + startVertex;
        if (!prepareDraw(layout)) return kRenderInvalidCall;
        glDrawArrays(mode, first, GLsizei(vertexCount));
        return glGetError() == GL_NO_ERROR ? kRenderOk : kRenderInvalidCall;
    }

    // Draws straight from the caller's memory, which is copied into the streaming buffer before
    // the call returns and can be reused at once.
    int32_t drawPrimitiveUp(int32_t kind, int32_t count, const void* vertices, int32_t stride) override {
        if (!vertices || count <= 0 || stride <= 0) return kRenderInvalidCall;
        GLenum mode;
        int64_t vertexCount;
        if (!primitiveMode(kind, count, mode, vertexCount)) return kRenderInvalidCall;
        VertexLayout layout;
        if (!currentLayout(layout) || uint32_t(stride) < layout.size) return kRenderInvalidCall;
        if (vertexCount * stride > (int64_t(1) << 30)) return kRenderInvalidCall;
        if (!makeCurrent()) return kRenderDeviceLost;
        uint32_t offset = 0;
        if (!streamUpload(vertices, uint32_t(vertexCount * stride), uint32_t(stride), offset))
            return kRenderOutOfVideoMemory;
        // The offset is a whole number of strides, so it becomes the first vertex and a run of
        // such draws keeps one set of attribute pointers.
        GLint first = bindLayout(layout, vertexBuffer_, offset, uint32_t(stride));
        if (!prepareDraw(layout)) return kRenderInvalidCall;
        glDrawArrays(mode, first, GLsizei(vertexCount));
        return glGetError() == GL_NO_ERROR ? kRenderOk : kRenderInvalidCall;
    }

    int32_t createVertexShader(std::string_view text, RenderShader** shader, std::string& messages) override {
        if (!makeCurrent()) return kRenderDeviceLost;
        return shaders_.create(false, text, shader, messages);
    }
    int32_t createPixelShader(std::string_view text, RenderShader** shader, std::string& messages) override {
        if (!makeCurrent()) return kRenderDeviceLost;
        return shaders_.create(true, text, shader, messages);
    }
    int32_t linkShaders(RenderShader* vertex, RenderShader* pixel, std::string& messages) override {
        // Checks which kind each shader is before the casts, so a swapped pair is refused.
        if (!vertex || !pixel || vertex->isPixelShader() || !pixel->isPixelShader()) return kRenderInvalidCall;
        if (!makeCurrent()) return kRenderDeviceLost;
        return shaders_.link(static_cast<GlShader*>(vertex), static_cast<GlShader*>(pixel), messages);
    }
    // Null goes back to the generated programs once the pixel shader is null too. With just one of
    // the pair set, a draw takes the shader path and fails.
    int32_t setVertexShader(RenderShader* shader) override {
        if (shader && shader->isPixelShader()) return kRenderInvalidCall;
        vertexShader_ = static_cast<GlShader*>(shader);
        return kRenderOk;
    }
    int32_t setPixelShader(RenderShader* shader) override {
        if (shader && !shader->isPixelShader()) return kRenderInvalidCall;
        pixelShader_ = static_cast<GlShader*>(shader);
        return kRenderOk;
    }
    // The six constant setters differ in the value type and in the flag, which is false for the
    // vertex stage and true for the pixel stage. None asks for the context: the registers are kept
    // in the shader set.
    int32_t setVertexShaderConstantF(uint32_t start, const float* values, uint32_t count) override {
        return shaders_.setFloat(false, start, values, count);
    }
    int32_t setVertexShaderConstantI(uint32_t start, const int32_t* values, uint32_t count) override {
        return shaders_.setInt(false, start, values, count);
    }
    int32_t setVertexShaderConstantB(uint32_t start, const int32_t* values, uint32_t count) override {
        return shaders_.setBool(false, start, values, count);
    }
    int32_t setPixelShaderConstantF(uint32_t start, const float* values, uint32_t count) override {
        return shaders_.setFloat(true, start, values, count);
    }
    int32_t setPixelShaderConstantI(uint32_t start, const int32_t* values, uint32_t count) override {
        return shaders_.setInt(true, start, values, count);
    }
    int32_t setPixelShaderConstantB(uint32_t start, const int32_t* values, uint32_t count) override {
        return shaders_.setBool(true, start, values, count);
    }

    // Reads the back buffer even while another target is bound. The caller's block must hold w * h
    // * 4 bytes, in the order blue, green, red, alpha.
    int32_t readBackBuffer(int32_t x, int32_t y, int32_t w, int32_t h, uint8_t* pixels) override {
        if (!pixels || x < 0 || y < 0 || w <= 0 || h <= 0 || x + w > width_ || y + h > height_)
            return kRenderInvalidCall;
        if (!makeCurrent()) return kRenderDeviceLost;
        // GL cannot read pixels from a multisampled framebuffer, so they come from the resolved
        // copy.
        GLuint source = resolve();
        glBindFramebuffer(GL_READ_FRAMEBUFFER, source);
        glPixelStorei(GL_PACK_ALIGNMENT, 4);
        // Rows are stored top-down, so row y is the y-th from the top.
        glReadPixels(x, y, w, h, GL_BGRA, GL_UNSIGNED_BYTE, pixels);
        glBindFramebuffer(GL_FRAMEBUFFER, activeFramebuffer_);
        return glGetError() == GL_NO_ERROR ? kRenderOk : kRenderInvalidCall;
    }

    bool ensureCurrent() { return makeCurrent(); }

    // One texture may sit on several stages, so the search goes on after the first match.
    void forgetTexture(GlTexture* texture) {
        for (auto& t : stageTextures_)
            if (t == texture) t = nullptr;
    }

    // Takes everything apart in an order that keeps the context until the end: surfaces,
    // framebuffers, buffers, programs, samplers and then the context itself. The object deletes
    // itself last, so the caller's pointer is dead afterwards.
    void release() override {
        makeCurrent();
        releaseTargetSurfaces();
        if (targetFramebuffer_) glDeleteFramebuffers(1, &targetFramebuffer_);
        if (blitFramebuffers_[0]) glDeleteFramebuffers(2, blitFramebuffers_);
        deleteTargets();
        // Buffers and declarations still held elsewhere lose their device with it.
        for (GlVertexBuffer* buffer : buffers_) {
            // The stores have to go first, because orphan clears the names that deleteStores
            // needs.
            buffer->deleteStores();
            buffer->orphan();
        }
        // A declaration has no GL object; without an owner its release will not reach back into
        // the deleted device.
        for (GlDeclaration* declaration : declarations_) declaration->owner = nullptr;
        if (vertexBuffer_) glDeleteBuffers(1, &vertexBuffer_);
        if (vertexArray_) glDeleteVertexArrays(1, &vertexArray_);
        programs_.release();
        shaders_.release();
        glDeleteSamplers(kShaderStageCount, samplers_);
        // Unbinds the context from the window before deleting it, so no context stays current that
        // no longer exists.
        SDL_GL_MakeCurrent(window_, nullptr);
        SDL_GL_DeleteContext(context_);
        delete this;
    }

private:
    bool makeCurrent() {
        // Skips the switch when the context is already current, as it is for almost each call in a
        // program with one device; the switch itself can be slow.
        if (SDL_GL_GetCurrentContext() == context_) return true;
        return SDL_GL_MakeCurrent(window_, context_) == 0;
    }

    // Row-major product for row vectors, as in Direct3D: the result applies a first and then b.
    // The output must not be one of the inputs, since they are still read while it is written.
    static void multiply(const float* a, const float* b, float* out) {
        for (int r = 0; r < 4; ++r)
            for (int c = 0; c < 4; ++c) {
                float s = 0;
                for (int k = 0; k < 4; ++k) s += a[r * 4 + k] * b[k * 4 + c];
                out[r * 4 + c] = s;
            }
    }

    void deleteTargets() {
        if (framebuffer_) glDeleteFramebuffers(1, &framebuffer_);
        if (resolveFramebuffer_) glDeleteFramebuffers(1, &resolveFramebuffer_);
        GLuint buffers[3] = {colourBuffer_, depthBuffer_, resolveBuffer_};
        // GL ignores the name 0 here, so buffers that were not made need no test.
        glDeleteRenderbuffers(3, buffers);
        // Zeroing the names lets this run again without deleting names that GL has since given to
        // others.
        framebuffer_ = resolveFramebuffer_ = colourBuffer_ = depthBuffer_ = resolveBuffer_ = 0;
    }

    // Windowed or full screen as the parameters ask. A window that cannot go
    // full screen stays a window and the parameters say so (windowed = true);
    // one that leaves full screen gets the back buffer's size as its own again.
    // Full screen is asked for again while in it: a display mode applied since
    // turns desktop full screen into the exclusive kind.
    void applyWindowMode(PresentParameters& p) {
        const bool full = sdlWindowIsFullScreen(window_);
        if (!p.windowed) {
            // When the switch fails but the window is full screen already, it stays so and the
            // parameters are left alone.
            if (!setSdlWindowFullScreen(window_, true) && !full) p.windowed = true;
        } else if (full) {
            // The size is restored just after full screen was really left, and just when the
            // parameters name one.
            if (setSdlWindowFullScreen(window_, false) && p.backBufferWidth > 0 && p.backBufferHeight > 0)
                SDL_SetWindowSize(window_, p.backBufferWidth, p.backBufferHeight);
        }
    }

    // The back buffer: RGBA8 and D24S8 (multisampled when asked), rows top-down.
    int32_t applyParameters(const PresentParameters& p) {
        // The checks stand before deleteTargets, so refused parameters leave the old back buffer
        // in place and usable.
        if (p.backBufferWidth <= 0 || p.backBufferHeight <= 0 || p.backBufferWidth > kLargestTexture ||
            p.backBufferHeight > kLargestTexture || p.multiSampleType < 0 || p.multiSampleType > maxSamples_)
            return kRenderInvalidCall;
        if (p.backBufferFormat != kFormatA8R8G8B8 && p.backBufferFormat != kFormatX8R8G8B8) return kRenderNotAvailable;
        deleteTargets();
        width_ = p.backBufferWidth;
        height_ = p.backBufferHeight;
        samples_ = p.multiSampleType;
        glGenFramebuffers(1, &framebuffer_);
        glGenRenderbuffers(1, &colourBuffer_);
        glBindRenderbuffer(GL_RENDERBUFFER, colourBuffer_);
        // With 0 samples this call makes an ordinary renderbuffer, so one path serves both cases.
        glRenderbufferStorageMultisample(GL_RENDERBUFFER, samples_, GL_RGBA8, width_, height_);
        glBindFramebuffer(GL_FRAMEBUFFER, framebuffer_);
        glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_RENDERBUFFER, colourBuffer_);
        if (p.enableAutoDepthStencil) {
            glGenRenderbuffers(1, &depthBuffer_);
            glBindRenderbuffer(GL_RENDERBUFFER, depthBuffer_);
            // The choice is between two: 16-bit depth without stencil, or else 24-bit depth with 8
            // bits of stencil. Format and attachment point must agree, hence the one flag for
            // both.
            bool d16 = p.autoDepthStencilFormat == kFormatD16;
            glRenderbufferStorageMultisample(GL_RENDERBUFFER, samples_, d16 ? GL_DEPTH_COMPONENT16 : GL_DEPTH24_STENCIL8,
                                             width_, height_);
            glFramebufferRenderbuffer(GL_FRAMEBUFFER, d16 ? GL_DEPTH_ATTACHMENT : GL_DEPTH_STENCIL_ATTACHMENT,
                                      GL_RENDERBUFFER, depthBuffer_);
        }
        // A multisampled buffer cannot be shown or read directly, so a plain one of the same size
        // is kept to receive its averaged pixels.
        if (samples_ > 0) {
            glGenFramebuffers(1, &resolveFramebuffer_);
            glGenRenderbuffers(1, &resolveBuffer_);
            glBindRenderbuffer(GL_RENDERBUFFER, resolveBuffer_);
            glRenderbufferStorage(GL_RENDERBUFFER, GL_RGBA8, width_, height_);
            glBindFramebuffer(GL_FRAMEBUFFER, resolveFramebuffer_);
            glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_RENDERBUFFER, resolveBuffer_);
            // Binds the drawing framebuffer again so that the completeness check below looks at it
            // and not at the resolve one.
            glBindFramebuffer(GL_FRAMEBUFFER, framebuffer_);
        }
        if (glCheckFramebufferStatus(GL_FRAMEBUFFER) != GL_FRAMEBUFFER_COMPLETE || glGetError() == GL_OUT_OF_MEMORY) {
            deleteTargets();
            return kRenderOutOfVideoMemory;
        }
        // The back buffer's surfaces, bound again in place of any render target.
        releaseTargetSurfaces();
        backColour_ = new GlSurface(this, colourBuffer_, width_, height_, kFormatA8R8G8B8, samples_);
        // The renderbuffer belongs to the device, which frees it in deleteTargets; the wrapper is
        // just a handle for callers.
        backColour_->ownsRenderbuffer = false;
        if (depthBuffer_) {
            backDepth_ = new GlSurface(this, depthBuffer_, width_, height_, p.autoDepthStencilFormat == kFormatD16 ? kFormatD16 : kFormatD24S8, samples_);
            backDepth_->ownsRenderbuffer = false;
        }
        // The back buffer's wrapper ends up with two references, one for backColour_ and one for
        // its place as target 0, so binding another target does not destroy it.
        targets_[0] = backColour_;
        backColour_->addRef();
        // Null when no automatic depth buffer was asked for; applyTargets then sees equal pointers
        // and still takes the back buffer's own framebuffer.
        depthSurface_ = backDepth_;
        if (backDepth_) backDepth_->addRef();
        applyTargets();
        uint32_t interval = p.presentationInterval;
        // Only the immediate setting turns waiting off; other intervals wait for one vertical
        // blank.
        SDL_GL_SetSwapInterval(interval == kIntervalImmediate ? 0 : 1);
        viewport_ = RenderViewport{0, 0, width_, height_, 0, 1};
        applyViewport();
        return kRenderOk;
    }

    // Drops the bound targets and the back buffer's wrappers (the device's references).
    void releaseTargetSurfaces() {
        for (GlSurface*& t : targets_) {
            if (t) t->release();
            t = nullptr;
        }
        if (depthSurface_) depthSurface_->release();
        depthSurface_ = nullptr;
        // Orphaned before being released: a caller may still hold a reference, and its wrapper
        // must no longer name a renderbuffer that is gone.
        for (GlSurface** back : {&backColour_, &backDepth_}) {
            if (!*back) continue;
            (*back)->orphan();
            (*back)->release();
            *back = nullptr;
        }
    }

    // Shared by colour and depth surfaces. The depth flag must match the format's own, so neither
    // kind can be made through the call for the other.
    int32_t makeRenderbuffer(int32_t width, int32_t height, int32_t format, int32_t samples, bool depth,
                             RenderSurface** surface) {
        if (!surface) return kRenderInvalidCall;
        *surface = nullptr;
        GlFormat f;
        if (width <= 0 || height <= 0 || width > kLargestTexture || height > kLargestTexture || samples < 0 ||
            samples > maxSamples_ || !glFormatOf(format, f) || f.compressed || f.depth != depth)
            return kRenderInvalidCall;
        if (!makeCurrent()) return kRenderDeviceLost;
        GLuint name = 0;
        glGenRenderbuffers(1, &name);
        glBindRenderbuffer(GL_RENDERBUFFER, name);
        glRenderbufferStorageMultisample(GL_RENDERBUFFER, samples, GLenum(f.internal), width, height);
        // On failure the name is freed and the caller keeps the null written above.
        GLenum error = glGetError();
        if (error != GL_NO_ERROR) {
            glDeleteRenderbuffers(1, &name);
            return error == GL_OUT_OF_MEMORY ? kRenderOutOfVideoMemory : kRenderNotAvailable;
        }
        *surface = new GlSurface(this, name, width, height, format, samples);
        return kRenderOk;
    }

    // Draws into the back buffer's framebuffer while its own surfaces are
    // bound, else into the target framebuffer with the bound surfaces.
    int32_t applyTargets() {
        GlSurface* first = targets_[0];
        // These sizes bound later viewports, so they follow the first target and not the back
        // buffer.
        targetWidth_ = first ? first->width() : width_;
        targetHeight_ = first ? first->height() : height_;
        // The back buffer's framebuffer already has the right attachments, so it is just bound.
        // One extra target or another depth surface is enough to need the second framebuffer.
        if (first == backColour_ && !targets_[1] && !targets_[2] && !targets_[3] && depthSurface_ == backDepth_) {
            activeFramebuffer_ = framebuffer_;
            glBindFramebuffer(GL_FRAMEBUFFER, framebuffer_);
            return kRenderOk;
        }
        if (!targetFramebuffer_) glGenFramebuffers(1, &targetFramebuffer_);
        activeFramebuffer_ = targetFramebuffer_;
        glBindFramebuffer(GL_FRAMEBUFFER, targetFramebuffer_);
        GLenum buffers[4];
        for (int slot = 0; slot < 4; ++slot) {
            GLenum attachment = GLenum(GL_COLOR_ATTACHMENT0 + slot);
            if (targets_[slot]) targets_[slot]->attach(GL_FRAMEBUFFER, attachment);
            else glFramebufferRenderbuffer(GL_FRAMEBUFFER, attachment, GL_RENDERBUFFER, 0);
            // An empty slot gets GL_NONE, so output for it is thrown away while the numbers of the
            // others stay: targets 0 and 2 keep slots 0 and 2.
            buffers[slot] = targets_[slot] ? attachment : GL_NONE;
        }
        // GL keeps this list per framebuffer, so the back buffer's own framebuffer still writes
        // its single colour attachment.
        glDrawBuffers(4, buffers);
        // Clears depth and stencil together first. Going from a depth-stencil surface to a
        // depth-only one would otherwise leave the old stencil attached.
        glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_DEPTH_STENCIL_ATTACHMENT, GL_RENDERBUFFER, 0);
        if (depthSurface_)
            depthSurface_->attach(GL_FRAMEBUFFER,
                                  depthSurface_->format() == kFormatD24S8 ? GL_DEPTH_STENCIL_ATTACHMENT : GL_DEPTH_ATTACHMENT);
        return glCheckFramebufferStatus(GL_FRAMEBUFFER) == GL_FRAMEBUFFER_COMPLETE ? kRenderOk : kRenderInvalidCall;
    }

    // No flip of y is needed, as the rows of the targets run top-down like Direct3D's coordinates.
    void applyViewport() {
        glViewport(viewport_.x, viewport_.y, viewport_.width, viewport_.height);
        glDepthRange(viewport_.minZ, viewport_.maxZ);
    }

    void applySampler(int32_t stage, int32_t kind, uint32_t value) {
        GLuint sampler = samplers_[stage];
        // Direct3D's point filter is 1, linear 2; other filters sample as linear, mip filtering is off.
        GLint filter = value == kFilterPoint || value == 0 ? GL_NEAREST : GL_LINEAR;
        if (kind == kSamplerMagFilter) glSamplerParameteri(sampler, GL_TEXTURE_MAG_FILTER, filter);
        if (kind == kSamplerMinFilter) glSamplerParameteri(sampler, GL_TEXTURE_MIN_FILTER, filter);
        if (kind == kSamplerAddressU) glSamplerParameteri(sampler, GL_TEXTURE_WRAP_S, addressModeOf(value));
        if (kind == kSamplerAddressV) glSamplerParameteri(sampler, GL_TEXTURE_WRAP_T, addressModeOf(value));
    }

    void applyBlend() {
        // Both factors are worked out together because a combined source setting overrides the
        // destination chosen separately.
        GLenum source = blendFactorOf(sourceBlend_), destination = blendFactorOf(destinationBlend_);
        // Both-alpha source factors set the destination factor too.
        if (sourceBlend_ == 12) destination = GL_ONE_MINUS_SRC_ALPHA;
        // Setting 13 weighs the source by one minus alpha and the destination by alpha: with alpha
        // 0.25 the new colour counts 0.75 and the old 0.25. Setting 12 is the other way round.
        if (sourceBlend_ == 13) destination = GL_SRC_ALPHA;
        if (sourceBlend_ == 13) source = GL_ONE_MINUS_SRC_ALPHA;
        // With separate alpha on, the alpha channel blends by its own pair.
        if (separateAlphaBlend_)
            glBlendFuncSeparate(source, destination, blendFactorOf(sourceBlendAlpha_),
                                blendFactorOf(destinationBlendAlpha_));
        else
            glBlendFunc(source, destination);
        // These factors read a second colour output, which the fragment program must provide, so
        // the need is stored with the states that choose the program.
        ff_.dualSourceBlend = sourceBlend_ == 16 || sourceBlend_ == 17 || destinationBlend_ == 16 ||
                              destinationBlend_ == 17;
    }

    void applyStencil() {
        // The reference is cut to the eight bits the stencil buffer holds, and the mask applies to
        // both it and the stored value before they are compared.
        glStencilFunc(comparisonOf(stencilFunction_), GLint(stencilReference_ & 0xFF), stencilMask_);
        glStencilOp(stencilOperationOf(stencilFail_), stencilOperationOf(stencilZFail_),
                    stencilOperationOf(stencilPass_));
    }

    // The single-sampled framebuffer holding the back buffer's pixels.
    GLuint resolve() {
        // Without samples the back buffer can be read as it is and nothing is copied.
        if (samples_ == 0) return framebuffer_;
        glBindFramebuffer(GL_READ_FRAMEBUFFER, framebuffer_);
        glBindFramebuffer(GL_DRAW_FRAMEBUFFER, resolveFramebuffer_);
        glBlitFramebuffer(0, 0, width_, height_, 0, 0, width_, height_, GL_COLOR_BUFFER_BIT, GL_NEAREST);
        // Leaves the drawing framebuffer bound, so a caller that wants to read the result has to
        // bind the returned name itself.
        glBindFramebuffer(GL_FRAMEBUFFER, activeFramebuffer_);
        return resolveFramebuffer_;
    }

    SDL_Window* window_;
    SDL_GLContext context_;
    // The one vertex array for drawing and the streaming buffer for vertices given from memory;
    // buffers made for the game are separate.
    GLuint vertexArray_ = 0, vertexBuffer_ = 0;
    FixedFunctionPrograms programs_;
    // Collects what the fixed pipeline would have remembered. Each draw derives a program key and
    // uniforms from it, so setters need no GL call.
    FixedFunctionState ff_;
    // Translated shaders: both stages set draw with them, neither with the generated programs.
    GlShaderSet shaders_;
    GlShader* vertexShader_ = nullptr;
    GlShader* pixelShader_ = nullptr;
    GLuint samplers_[kShaderStageCount] = {};
    // Kept in Direct3D's numbering, where 2 is one and 1 is zero: the source replaces the
    // destination.
    uint32_t sourceBlend_ = 2, destinationBlend_ = 1;
    bool separateAlphaBlend_ = false;
    uint32_t sourceBlendAlpha_ = 2, destinationBlendAlpha_ = 1;
    // Starting values keep the stencil in every outcome (1) and let the comparison pass (8) with a
    // full mask.
    uint32_t stencilFail_ = 1, stencilZFail_ = 1, stencilPass_ = 1, stencilFunction_ = 8, stencilReference_ = 0,
             stencilMask_ = 0xFFFFFFFFu;
    GLuint framebuffer_ = 0, colourBuffer_ = 0, depthBuffer_ = 0, resolveFramebuffer_ = 0, resolveBuffer_ = 0;
    GLint maxSamples_ = 0, maxTexture_ = 0;
    int32_t width_ = 0, height_ = 0, samples_ = 0;
    RenderViewport viewport_;
    // Row-major matrices, set to the identity by init and multiplied at the draw.
    float world_[16], view_[16], projection_[16];
    bool inScene_ = false;
    uint32_t fvf_ = 0;
    GlDeclaration* declaration_ = nullptr;
    // Bare pointers, cleared through forgetTexture when a texture is deleted.
    GlTexture* stageTextures_[kShaderStageCount] = {};
    // Colour targets and the depth-stencil surface bound, the back buffer's own
    // surfaces, and the framebuffers for targets and for blits.
    GlSurface* targets_[4] = {};
    // Counted like the entries of targets_: the device holds one reference while the surface is
    // bound.
    GlSurface* depthSurface_ = nullptr;
    GlSurface* backColour_ = nullptr;
    GlSurface* backDepth_ = nullptr;
    // The active framebuffer is the one drawing goes to, either the back buffer's or the target
    // one. Calls that bind another for a copy return to this name.
    GLuint activeFramebuffer_ = 0, targetFramebuffer_ = 0, blitFramebuffers_[2] = {};
    int32_t targetWidth_ = 0, targetHeight_ = 0;

    // Drawing from memory: one streaming buffer, appended to and orphaned when full.
    uint32_t streamCapacity_ = 0, streamPosition_ = 0;
    // Objects made by this device and not yet released. They are not counted; the list exists to
    // clear their owner pointers when the device goes.
    std::vector<GlVertexBuffer*> buffers_;
    std::vector<GlDeclaration*> declarations_;
    GlVertexBuffer* streamSource_ = nullptr;
    uint32_t streamOffset_ = 0, streamStride_ = 0;
    GLuint boundArrayBuffer_ = 0;
    // What the vertex array holds, so an unchanged input is not bound again.
    struct InputKey {
        // Two draws with equal keys read the same fields from the same places, so the attribute
        // pointers of the first serve the second.
        uint32_t fvf = 0;
        uint64_t declaration = 0;
        GLuint buffer = 0;
        uint32_t base = 0, stride = 0;
        bool operator==(const InputKey&) const = default;
    };
    InputKey input_;
    // False until the first binding and after a buffer goes away; the key is then not trusted even
    // if it compares equal.
    bool inputValid_ = false;
    // One bit per attribute location whose array is switched on in the vertex array.
    uint32_t enabledAttributes_ = 0;

public:
    bool makeCurrentForObjects() { return makeCurrent(); }

    void bindArrayBuffer(GLuint name) {
        glBindBuffer(GL_ARRAY_BUFFER, name);
        boundArrayBuffer_ = name;
    }

    void forgetBuffer(GlVertexBuffer* buffer) {
        // Called from the buffer's release, so the device does not orphan an object that has been
        // deleted.
        buffers_.erase(std::remove(buffers_.begin(), buffers_.end(), buffer), buffers_.end());
        if (streamSource_ == buffer) streamSource_ = nullptr;
        inputValid_ = false;  // a new buffer may take the name
    }

    void forgetDeclaration(GlDeclaration* declaration) {
        // Clears the current declaration as well, after which draws go by the layout word, which
        // is 0 and fits no layout until it is set.
        if (declaration_ == declaration) declaration_ = nullptr;
        declarations_.erase(std::remove(declarations_.begin(), declarations_.end(), declaration), declarations_.end());
    }

private:
    static GLenum glUsage(uint32_t usage) { return (usage & kUsageDynamic) ? GL_DYNAMIC_DRAW : GL_STATIC_DRAW; }

    // Works the layout out afresh at each draw from the declaration if one is set, else from the
    // layout word; false refuses the draw.
    bool currentLayout(VertexLayout& layout) const {
        return declaration_ ? layoutFromDeclaration(*declaration_, layout) : layoutFromFvf(fvf_, layout);
    }

    // Points the attributes at the buffer; answers the first vertex to draw. An
    // offset that is a whole number of vertices becomes that first vertex, so
    // successive draws from one buffer keep the same bindings.
    GLint bindLayout(const VertexLayout& layout, GLuint buffer, uint32_t offset, uint32_t stride) {
        GLint first = 0;
        uint32_t base = offset;
        // With stride 24 an offset of 240 gives first vertex 10 and base 0, while 250 is no
        // multiple and stays as base 250 with first vertex 0. The remainder needs a stride above
        // zero, which both draw calls check.
        if (offset % stride == 0) {
            first = GLint(offset / stride);
            base = 0;
        }
        InputKey key{fvf_, declaration_ ? declaration_->id : 0, buffer, base, stride};
        glBindVertexArray(vertexArray_);
        // The name is part of the key, so a buffer whose store was swapped by a discarding lock is
        // bound again.
        if (inputValid_ && key == input_) return first;
        bindArrayBuffer(buffer);
        uint32_t enabled = 0;
        for (int i = 0; i < layout.count; ++i) {
            const VertexAttribute& a = layout.attributes[i];
            glEnableVertexAttribArray(a.location);
            // With a buffer bound GL takes the pointer argument as a byte offset: the base plus
            // the element's place in the vertex.
            glVertexAttribPointer(a.location, a.components, a.type, a.normalised, GLsizei(stride),
                                  reinterpret_cast<const void*>(uintptr_t(base) + a.offset));
            enabled |= 1u << a.location;
        }
        // Switches off arrays left on by the previous layout. With locations 0, 1 and 3 on before
        // and 0 and 1 needed now, just 3 is disabled; left on, it would read from an old buffer.
        for (GLuint location = 0; location < 16; ++location)
            if ((enabledAttributes_ & ~enabled) >> location & 1) glDisableVertexAttribArray(location);
        enabledAttributes_ = enabled;
        if (!layout.hasDiffuse) glVertexAttrib4f(GLuint(kAttributeDiffuse), 1, 1, 1, 1);  // no diffuse colour: white
        // A switched-off array makes GL use the constant value of that attribute, so absent inputs
        // get a defined zero instead of whatever was set before.
        if (!layout.hasTexCoord) glVertexAttrib2f(GLuint(kAttributeTexCoord0), 0, 0);
        if (!layout.hasNormal) glVertexAttrib3f(GLuint(kAttributeNormal), 0, 0, 0);
        // Recorded last, when the vertex array really holds what the key says.
        input_ = key;
        inputValid_ = true;
        return first;
    }

    // The generated program for the states and this input, its uniforms, and
    // the stage-0 texture; false when no program can be made.
    bool prepareDraw(const VertexLayout& layout) {
        // One shader of the pair is enough to leave the generated programs; the shader path then
        // decides whether the pair is complete.
        if (vertexShader_ || pixelShader_) return prepareShaderDraw();
        GlTexture* texture = stageTextures_[0];
        FixedFunctionDraw draw;
        draw.preTransformed = layout.preTransformed;
        // A texture without coordinates in the vertices is not applied, so the program needs both.
        draw.textured = texture && layout.hasTexCoord;
        draw.hasNormal = layout.hasNormal;
        draw.hasDiffuse = layout.hasDiffuse;
        // Pixel fog reads w unless the projection is affine (an orthographic one).
        draw.wFog = !(projection_[3] == 0 && projection_[7] == 0 && projection_[11] == 0 && projection_[15] == 1);
        // The key gathers the states that change the program's text; values such as colours and
        // matrices go in as uniforms, so changing them needs no new program.
        const FixedFunctionProgram* program = programs_.get(fixedFunctionKey(ff_, draw));
        if (!program) return false;
        glUseProgram(program->name);
        float wv[16], wvp[16];
        // World, then view, then projection, in the order row vectors meet them. The world-view
        // product is kept apart because it is uploaded on its own too.
        multiply(world_, view_, wv);
        multiply(wv, projection_, wvp);
        float viewport[4] = {float(viewport_.x), float(viewport_.y), float(viewport_.width), float(viewport_.height)};
        uploadFixedFunctionUniforms(*program, ff_, wvp, wv, view_, viewport);
        if (texture) {
            glActiveTexture(GL_TEXTURE0);
            glBindTexture(GL_TEXTURE_2D, texture->name());
        }
        return true;
    }

    // The pair's program with its registers, and a texture on every stage a
    // sampler may read. One stage without a shader draws nothing.
    bool prepareShaderDraw() {
        float viewport[4] = {float(viewport_.x), float(viewport_.y), float(viewport_.width), float(viewport_.height)};
        if (!shaders_.use(vertexShader_, pixelShader_, viewport)) return false;
        // Runs from the highest stage down, so unit 0 is the active one at the end, just as after
        // a generated-program draw. Stages without a texture are unbound, so a sampler cannot see
        // one from an earlier draw.
        for (int stage = kShaderStageCount - 1; stage >= 0; --stage) {
            glActiveTexture(GLenum(GL_TEXTURE0 + stage));
            glBindTexture(GL_TEXTURE_2D, stageTextures_[stage] ? stageTextures_[stage]->name() : 0);
        }
        return true;
    }

    // Copies the vertices into the streaming buffer at a whole number of
    // strides; a full buffer is orphaned and filled again from the start.
    bool streamUpload(const void* data, uint32_t bytes, uint32_t stride, uint32_t& offset) {
        // Rounds the position up to a multiple of the stride: at 100 with stride 24 it is (100 +
        // 23) / 24 * 24 = 120. Other strides may have been used before, so the old end need not
        // fit.
        uint64_t at = (uint64_t(streamPosition_) + stride - 1) / stride * stride;
        bindArrayBuffer(vertexBuffer_);
        if (bytes > streamCapacity_) {
            // Starts at 4 MiB and doubles until the data fits: 5 MiB leads to a buffer of 8 MiB.
            uint32_t capacity = 4u << 20;
            while (capacity < bytes) capacity *= 2;
            glBufferData(GL_ARRAY_BUFFER, GLsizeiptr(capacity), nullptr, GL_STREAM_DRAW);
            if (glGetError() == GL_OUT_OF_MEMORY) {
                // Forgetting the capacity makes the next call ask for storage again instead of
                // writing into a store that may not exist.
                streamCapacity_ = 0;
                return false;
            }
            streamCapacity_ = capacity;
            at = 0;
        } else if (at + bytes > streamCapacity_) {
            // Asking for storage of the same size gives the buffer a new store, while draws still
            // under way keep reading the old one.
            glBufferData(GL_ARRAY_BUFFER, GLsizeiptr(streamCapacity_), nullptr, GL_STREAM_DRAW);
            at = 0;
        }
        // The map does not wait for the GPU. That is sound because this range lies after
        // everything written since the store was made, so no earlier draw reads it.
        void* target = glMapBufferRange(GL_ARRAY_BUFFER, GLintptr(at), GLsizeiptr(bytes),
                                        GL_MAP_WRITE_BIT | GL_MAP_UNSYNCHRONIZED_BIT | GL_MAP_INVALIDATE_RANGE_BIT);
        if (!target) return false;
        std::memcpy(target, data, bytes);
        glUnmapBuffer(GL_ARRAY_BUFFER);
        // Moves on past this batch, so the next one cannot overwrite vertices a draw may still be
        // reading.
        streamPosition_ = uint32_t(at + bytes);
        offset = uint32_t(at);
        return true;
    }
};

// Takes 32-bit pixels in the order blue, green, red, alpha, whatever the texture's own format, and
// lets GL convert. Textures without a GL name, which are the system-memory ones, and depth formats
// are refused.
int32_t GlTexture::writePixels(int32_t x, int32_t y, int32_t w, int32_t h, const uint8_t* pixels, int32_t pitch) {
    if (!pixels || x < 0 || y < 0 || w <= 0 || h <= 0 || x + w > width_ || y + h > height_ || pitch < w * 4 ||
        pitch % 4 != 0 || gl_.depth || !name_)
        return kRenderInvalidCall;
    if (owner && !owner->ensureCurrent()) return kRenderDeviceLost;
    GLint previous = 0;
    glGetIntegerv(GL_TEXTURE_BINDING_2D, &previous);
    glBindTexture(GL_TEXTURE_2D, name_);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
    // GL counts the row length in pixels, which is why the pitch must be a multiple of 4: 1024
    // bytes are 256 pixels, even if fewer are used.
    glPixelStorei(GL_UNPACK_ROW_LENGTH, pitch / 4);
    // Rows are stored top-down: texture coordinate v 0 is the first row.
    if (gl_.compressed) {
        // The driver compresses 32-bit pixels given for the whole level.
        if (x != 0 || y != 0 || w != width_ || h != height_) {
            glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
            glBindTexture(GL_TEXTURE_2D, GLuint(previous));
            return kRenderInvalidCall;
        }
        // Gives level 0 new contents in the texture's internal format. For a decoded DXT texture
        // that format is RGBA8, so the pixels are stored without compression.
        glTexImage2D(GL_TEXTURE_2D, 0, gl_.internal, w, h, 0, GL_BGRA, GL_UNSIGNED_BYTE, pixels);
    } else {
        glTexSubImage2D(GL_TEXTURE_2D, 0, x, y, w, h, GL_BGRA, GL_UNSIGNED_BYTE, pixels);
        // A texture with a chain gets its smaller levels from the new pixels.
        if (levels_ > 1) glGenerateMipmap(GL_TEXTURE_2D);
    }
    // The row length is global state; left set, it would skew the next upload that counts on
    // tightly packed rows.
    glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
    glBindTexture(GL_TEXTURE_2D, GLuint(previous));
    return glGetError() == GL_NO_ERROR ? kRenderOk : kRenderInvalidCall;
}

// Expects data in the layout of the device format, unlike writePixels: blocks for DXT, two bytes
// for 16-bit pixels. unlockRect and updateTexture both end here.
bool GlTexture::upload(int32_t level, const RenderRect& r, const uint8_t* data, int32_t pitch) {
    if (!name_) return false;
    if (owner && !owner->ensureCurrent()) return false;
    GLint previous = 0;
    glGetIntegerv(GL_TEXTURE_BINDING_2D, &previous);
    glBindTexture(GL_TEXTURE_2D, name_);
    // Rows may be packed tightly: three pixels of two bytes make 6, which GL's usual alignment of
    // 4 would read as 8.
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    int32_t w = r.right - r.left, h = r.bottom - r.top;
    // Tested before compressed, since both flags are set for these formats. The blocks are
    // unpacked to 32-bit pixels in memory and uploaded as such.
    if (gl_.decoded) {
        std::vector<uint8_t> pixels(size_t(w) * size_t(h) * 4);
        if (!decodeDxt(gl_.dxt, data, size_t(pitch) * size_t(levelRows(gl_, h)), pitch, w, h, pixels.data(),
                       pixels.size(), w * 4)) {
            // The early way out has to restore the alignment and the binding just like the normal
            // end does.
            glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
            glBindTexture(GL_TEXTURE_2D, GLuint(previous));
            return false;
        }
        glTexSubImage2D(GL_TEXTURE_2D, level, r.left, r.top, w, h, GL_BGRA, GL_UNSIGNED_BYTE, pixels.data());
    } else if (gl_.compressed) {
        // Takes the byte count of the blocks, pitch times block rows, so the rows must follow each
        // other without gaps.
        glCompressedTexSubImage2D(GL_TEXTURE_2D, level, r.left, r.top, w, h, GLenum(gl_.internal),
                                  pitch * levelRows(gl_, h), data);
    } else {
        // Turns the pitch into pixels of this format, so a rectangle can be taken out of wider
        // rows.
        glPixelStorei(GL_UNPACK_ROW_LENGTH, pitch / gl_.bytes);
        glTexSubImage2D(GL_TEXTURE_2D, level, r.left, r.top, w, h, gl_.format, gl_.type, data);
        glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
    }
    glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
    glBindTexture(GL_TEXTURE_2D, GLuint(previous));
    return glGetError() == GL_NO_ERROR;
}

// Hands out memory for a rectangle of a level. System-memory textures give a pointer into the
// level itself; GL textures give a copy, which unlockRect sends back.
int32_t GlTexture::lockRect(int32_t level, LockedRect& locked, const RenderRect* rect, uint32_t flags) {
    locked = LockedRect{};
    // One lock at a time for the whole texture, as there is one buffer and one remembered
    // rectangle.
    if (level < 0 || level >= levels_ || lockedLevel_ >= 0) return kRenderInvalidCall;
    int32_t lw = levelWidth(level), lh = levelHeight(level);
    RenderRect r = rect ? *rect : RenderRect{0, 0, lw, lh};
    if (r.left < 0 || r.top < 0 || r.left >= r.right || r.top >= r.bottom || r.right > lw || r.bottom > lh)
        return kRenderInvalidCall;
    // Compressed levels lock whole blocks.
    if (gl_.compressed && (r.left % 4 || r.top % 4 || (r.right % 4 && r.right != lw) || (r.bottom % 4 && r.bottom != lh)))
        return kRenderInvalidCall;
    // Remembered for the unlock, which then skips sending the pixels back.
    lockedReadOnly_ = (flags & kLockReadOnly) != 0;
    if (pool_ == kPoolSystemMemory) {
        // The pitch is that of the whole level even for a small rectangle, since the pointer leads
        // into the full image.
        int32_t pitch = levelPitch(gl_, lw);
        uint8_t* base = memory_[size_t(level)].data();
        locked.pitch = pitch;
        // For 64-pixel rows of 4 bytes, a rectangle at left 8, top 2 starts at 2 * 256 + 8 * 4 =
        // 544. With 8-byte blocks, left 8, top 4 is block row 1, block 2: 128 + 16 = 144.
        locked.bits = base + size_t(levelRows(gl_, r.top)) * size_t(pitch) +
                      size_t(gl_.compressed ? r.left / 4 * gl_.bytes : r.left * gl_.bytes);
        lockedLevel_ = level;
        lockedRect_ = r;
        return kRenderOk;
    }
    // Here the pitch fits the rectangle and not the level, so callers must use the returned pitch
    // and not one worked out from the texture's width.
    int32_t pitch = levelPitch(gl_, r.right - r.left);
    // Starts as zeroes. Where the contents are not read back, the unlock sends the whole
    // rectangle, so the caller has to fill all of it.
    lockBuffer_.assign(size_t(pitch) * size_t(levelRows(gl_, r.bottom - r.top)), 0);
    if (!(flags & kLockNoRead) && !gl_.compressed && !gl_.depth && name_) {
        // The level's current contents, so a lock reads what is there.
        if (owner && !owner->ensureCurrent()) return kRenderDeviceLost;
        // GL 3.3 can read back just a whole level, so it is fetched entire and the rectangle is
        // cut out row by row below. Small locks on a large texture are therefore costly.
        std::vector<uint8_t> whole(size_t(levelPitch(gl_, lw)) * size_t(lh));
        GLint previous = 0;
        glGetIntegerv(GL_TEXTURE_BINDING_2D, &previous);
        glBindTexture(GL_TEXTURE_2D, name_);
        // Matches the tight rows of the temporary copy; the usual 4 is put back right after the
        // read.
        glPixelStorei(GL_PACK_ALIGNMENT, 1);
        glGetTexImage(GL_TEXTURE_2D, level, gl_.format, gl_.type, whole.data());
        glPixelStorei(GL_PACK_ALIGNMENT, 4);
        glBindTexture(GL_TEXTURE_2D, GLuint(previous));
        for (int32_t row = 0; row < r.bottom - r.top; ++row)
            std::memcpy(lockBuffer_.data() + size_t(row) * size_t(pitch),
                        whole.data() + (size_t(r.top + row) * size_t(lw) + size_t(r.left)) * size_t(gl_.bytes),
                        size_t(pitch));
    }
    locked.pitch = pitch;
    locked.bits = lockBuffer_.data();
    // Marked as locked at the end, so a refused or failed lock needs no unlock.
    lockedLevel_ = level;
    lockedRect_ = r;
    lockedPitch_ = pitch;
    return kRenderOk;
}

int32_t GlTexture::unlockRect(int32_t level) {
    if (level != lockedLevel_) return kRenderInvalidCall;
    // Cleared before the upload, so a failed one does not leave the texture locked for good.
    lockedLevel_ = -1;
    // The caller wrote into the level itself, so there is nothing to send.
    if (pool_ == kPoolSystemMemory) return kRenderOk;
    // A read-only lock counts as written without an upload. Otherwise the rectangle goes back with
    // the pitch it was handed out with.
    bool written = lockedReadOnly_ || upload(level, lockedRect_, lockBuffer_.data(), lockedPitch_);
    lockBuffer_.clear();
    // Gives the memory back, as clearing a vector alone keeps its capacity.
    lockBuffer_.shrink_to_fit();
    return written ? kRenderOk : kRenderInvalidCall;
}

int32_t GlTexture::getSurfaceLevel(int32_t level, RenderSurface** surface) {
    if (!surface) return kRenderInvalidCall;
    *surface = nullptr;
    // Needs a GL texture that can be attached to a framebuffer, which rules out system memory and
    // compressed formats.
    if (level < 0 || level >= levels_ || !name_ || gl_.compressed) return kRenderInvalidCall;
    if (levelSurfaces_.size() < size_t(levels_)) levelSurfaces_.resize(size_t(levels_), nullptr);
    // A reference into the list, so the new surface below is stored there by the assignment.
    RenderSurface*& kept = levelSurfaces_[size_t(level)];
    if (kept) {
        // The list itself holds no reference, so each caller gets one of its own; a new surface
        // starts with the one its creator owns.
        kept->addRef();
    } else {
        kept = new GlSurface(this, level);
    }
    *surface = kept;
    return kRenderOk;
}

// At the last reference the texture first leaves the stages it is set on, so the next draw cannot
// follow a dead pointer, and then frees its GL name with the context current.
void GlTexture::release() {
    if (--refs_ > 0) return;
    if (owner) {
        owner->forgetTexture(this);
        owner->ensureCurrent();
    }
    if (name_) glDeleteTextures(1, &name_);
    delete this;
}

void GlSurface::release() {
    if (--refs_ > 0) return;
    if (texture_) {
        // Has to happen while the texture is alive: the release on the next line may delete it,
        // and this surface can be its last holder.
        texture_->forgetLevelSurface(level_, this);
        texture_->release();
    } else if (renderbuffer_ && ownsRenderbuffer && owner_ && owner_->ensureCurrent()) glDeleteRenderbuffers(1, &renderbuffer_);
    delete this;
}

// Maps a range for the caller to write. Discard, no-overwrite and plain locks differ in whether
// the map may wait for draws that still read the buffer.
int32_t GlVertexBuffer::lock(uint32_t offset, uint32_t size, void** data, uint32_t flags) {
    if (!data) return kRenderInvalidCall;
    *data = nullptr;
    if (!owner_) return kRenderDeviceLost;
    if (mapped_ || offset > length_) return kRenderInvalidCall;
    // A size of zero means everything from the offset to the end; at the very end that leaves
    // nothing, which the next check refuses.
    if (size == 0) size = length_ - offset;
    // Compares with the room left instead of adding offset and size, whose sum could wrap around
    // in 32 bits.
    if (size == 0 || size > length_ - offset) return kRenderInvalidCall;
    if (!owner_->makeCurrentForObjects()) return kRenderDeviceLost;
    // GL maps the buffer that is bound, so the name is bound first; a discard may bind another
    // store after this.
    owner_->bindArrayBuffer(name_);
    GLbitfield access = GL_MAP_WRITE_BIT;
    if (flags & kLockDiscard) {
        // Discard moves to a store no pending draw reads, so the map never waits.
        if (!takeFreshStore()) return kRenderOutOfVideoMemory;
        // The new store is read by no pending draw, so neither a wait nor the old contents are
        // needed. Discard is tested first and wins when both flags are given.
        access |= GL_MAP_UNSYNCHRONIZED_BIT | GL_MAP_INVALIDATE_RANGE_BIT;
    } else if (flags & kLockNoOverwrite) {
        // The caller promises not to touch what earlier draws read: no wait.
        access |= GL_MAP_UNSYNCHRONIZED_BIT;
    } else if (!(usage_ & kUsageWriteOnly)) {
        // Reached by a plain lock alone. Reading is asked for unless the buffer was declared
        // write-only, and such a map may wait for the GPU.
        access |= GL_MAP_READ_BIT;
    }
    void* mapped = glMapBufferRange(GL_ARRAY_BUFFER, GLintptr(offset), GLsizeiptr(size), access);
    // No memory is told apart from other failures, and the buffer stays unmapped either way.
    if (!mapped) return glGetError() == GL_OUT_OF_MEMORY ? kRenderOutOfVideoMemory : kRenderInvalidCall;
    mapped_ = true;
    *data = mapped;
    return kRenderOk;
}

// Fences the current store and takes a spare the GPU has finished with, a new
// one while there are fewer than kMostStores, or else waits for the oldest.
// Reusing stores spares the driver a fresh, zero-filled allocation per discard.
bool GlVertexBuffer::takeFreshStore() {
    // The fence follows the draws sent so far, so once it has passed, none of them reads the
    // current store any more.
    GLsync fence = glFenceSync(GL_SYNC_GPU_COMMANDS_COMPLETE, 0);
    if (!fence) return false;
    // The current store joins the list at its end, which keeps the oldest in front.
    spares_.push_back(SpareStore{name_, fence});
    // The list size stands for no choice yet, since it is one past the last valid index.
    size_t pick = spares_.size();
    // Leaves out the last entry, the store fenced a moment ago. Going from the front tries the
    // oldest first, which is the likeliest to be finished.
    for (size_t k = 0; k + 1 < spares_.size() && pick == spares_.size(); ++k) {
        // A timeout of zero just asks for the state and does not wait.
        GLenum state = glClientWaitSync(spares_[k].fence, 0, 0);
        if (state == GL_ALREADY_SIGNALED || state == GL_CONDITION_SATISFIED) pick = k;
    }
    // The list includes the store just given up: the first discard sees 1 and the second at most
    // 2, so each may make another. With 3 listed, no more are made.
    if (pick == spares_.size() && spares_.size() < kMostStores) {
        GLuint made = 0;
        glGenBuffers(1, &made);
        owner_->bindArrayBuffer(made);
        glBufferData(GL_ARRAY_BUFFER, GLsizeiptr(length_), nullptr,
                     (usage_ & kUsageDynamic) ? GL_DYNAMIC_DRAW : GL_STATIC_DRAW);
        if (made && glGetError() != GL_OUT_OF_MEMORY) {
            // The old name lives on in the spare list, so replacing it here loses nothing.
            name_ = made;
            return true;
        }
        if (made) glDeleteBuffers(1, &made);
    }
    if (pick == spares_.size()) {
        // Every store is in flight (or no new one could be made): wait for the oldest.
        pick = 0;
        // Waits up to 5,000,000,000 nanoseconds, five seconds. The flush flag sends the fence to
        // the GPU first; without it the wait could be for a command still queued here.
        glClientWaitSync(spares_[0].fence, GL_SYNC_FLUSH_COMMANDS_BIT, GLuint64(5) * 1000000000);
    }
    // The fence has served its purpose; the store gets a new one when it is given up again.
    glDeleteSync(spares_[pick].fence);
    name_ = spares_[pick].name;
    spares_.erase(spares_.begin() + std::ptrdiff_t(pick));
    // The lock maps whatever is bound, so the chosen store has to be bound before returning.
    owner_->bindArrayBuffer(name_);
    return true;
}

// Frees the spares with their fences and then the current store. Deleting a store the GPU still
// reads is allowed, as GL keeps it until the draws are done.
void GlVertexBuffer::deleteStores() {
    for (const SpareStore& spare : spares_) {
        glDeleteSync(spare.fence);
        glDeleteBuffers(1, &spare.name);
    }
    spares_.clear();
    if (name_) glDeleteBuffers(1, &name_);
    name_ = 0;
}

int32_t GlVertexBuffer::unlock() {
    if (!owner_) return kRenderDeviceLost;
    if (!mapped_) return kRenderInvalidCall;
    // Cleared before the context is asked for, so the buffer does not count as mapped after a
    // failed unlock.
    mapped_ = false;
    if (!owner_->makeCurrentForObjects()) return kRenderDeviceLost;
    owner_->bindArrayBuffer(name_);
    // GL answers false when the store's contents were lost while mapped, for instance at a display
    // change; the vertices must then be written again.
    return glUnmapBuffer(GL_ARRAY_BUFFER) ? kRenderOk : kRenderInvalidCall;
}

// Not counted: one release ends the object. The device forgets it first, so neither its list nor
// the current declaration keeps the pointer.
void GlDeclaration::release() {
    if (owner) owner->forgetDeclaration(this);
    delete this;
}

// Also uncounted. After the device is gone there is no owner, its stores were deleted with it, and
// just the object remains to be freed.
void GlVertexBuffer::release() {
    if (owner_) {
        owner_->forgetBuffer(this);
        if (owner_->makeCurrentForObjects()) deleteStores();
    }
    delete this;
}

// Answers questions about displays through SDL and creates devices. It keeps no GL state, so most
// of it works before a context exists.
class GlInterface final : public RenderInterface {
public:
    explicit GlInterface(bool extended) : extended_(extended) {}
    bool isExtended() const override { return extended_; }

    // SDL answers a negative number on failure, which becomes no adapters, so every index check
    // then refuses.
    int32_t adapterCount() override { return std::max(0, SDL_GetNumVideoDisplays()); }

    // Runs without a context, so the texture limit is the layer's own and the shader versions keep
    // their defaults; a device's getCaps gives the figures of the real driver.
    int32_t getDeviceCaps(int32_t adapter, RenderCaps& caps) override {
        if (adapter < 0 || adapter >= adapterCount()) return kRenderInvalidCall;
        caps = RenderCaps{};
        caps.hardwareDevice = true;
        caps.maxTextureWidth = caps.maxTextureHeight = kLargestTexture;
        caps.simultaneousRenderTargets = 4;
        caps.rasterCaps = 0x80 | 0x100;
        return kRenderOk;
    }

    int32_t getAdapterIdentity(int32_t adapter, AdapterIdentity& identity) override {
        if (adapter < 0 || adapter >= adapterCount()) return kRenderInvalidCall;
        const char* driver = SDL_GetCurrentVideoDriver();
        const char* name = SDL_GetDisplayName(adapter);
        // Null texts from SDL are replaced, since adding a null pointer to a std::string is
        // undefined.
        identity.description = std::string("OpenGL on ") + (driver ? driver : "?") + " display " + (name ? name : "");
        identity.deviceName = "display" + std::to_string(adapter);
        return kRenderOk;
    }

    int32_t getDisplaySettings(int32_t adapter, DisplaySettings& settings) override {
        SDL_Rect bounds;
        SDL_DisplayMode mode;
        // No index check is needed here: SDL refuses a display that does not exist.
        if (SDL_GetDisplayBounds(adapter, &bounds) != 0 || SDL_GetCurrentDisplayMode(adapter, &mode) != 0)
            return kRenderInvalidCall;
        settings.x = bounds.x;
        settings.y = bounds.y;
        settings.mode = convert(mode);
        return kRenderOk;
    }

    // The bool is the end mark for callers that count the index upwards until it answers false.
    bool enumDisplayMode(int32_t adapter, int32_t index, DisplayMode& mode) override {
        SDL_DisplayMode m;
        if (index < 0 || index >= SDL_GetNumDisplayModes(adapter) || SDL_GetDisplayMode(adapter, index, &m) != 0)
            return false;
        // The offscreen driver lists one mode without size or format: it is the desktop's.
        SDL_DisplayMode desktop;
        if ((m.w <= 0 || m.h <= 0 || m.format == SDL_PIXELFORMAT_UNKNOWN) &&
            SDL_GetDesktopDisplayMode(adapter, &desktop) == 0)
            m = desktop;
        mode = convert(m);
        return true;
    }

    int32_t getAdapterDisplayMode(int32_t adapter, DisplayMode& mode, int32_t& format) override {
        SDL_DisplayMode m;
        if (SDL_GetCurrentDisplayMode(adapter, &m) != 0) return kRenderInvalidCall;
        mode = convert(m);
        // Reported as 32-bit without alpha, whatever the display's own pixel format.
        format = kFormatX8R8G8B8;
        return kRenderOk;
    }

    int32_t checkMultiSampleType(int32_t adapter, int32_t, bool, int32_t samples) override {
        if (adapter < 0 || adapter >= adapterCount()) return kRenderInvalidCall;
        if (samples == 0) return kRenderOk;
        GLint most = 4;  // OpenGL 3.3 promises 4 samples; a context tells the real figure
        // With a context the real limit replaces the promised one, so the answer can grow once a
        // device exists.
        if (SDL_GL_GetCurrentContext()) glGetIntegerv(GL_MAX_SAMPLES, &most);
        return samples <= most ? kRenderOk : kRenderNotAvailable;
    }

    // Runs the same search as applyDisplayMode without touching a window, so the two agree on what
    // is available.
    int32_t testDisplayMode(int32_t adapter, const DisplayModeRequest& request) override {
        SDL_DisplayMode found;
        return closestMatchingMode(adapter, request, found) ? kRenderOk : kRenderNotAvailable;
    }

    int32_t applyDisplayMode(int32_t adapter, void* window, const DisplayModeRequest& request) override {
        SDL_DisplayMode found;
        if (!window) return kRenderInvalidCall;
        if (!closestMatchingMode(adapter, request, found)) return kRenderNotAvailable;
        auto* sdlWindow = static_cast<SDL_Window*>(window);
        // Only the window's full-screen mode changes; SDL puts the desktop's
        // mode back when the window leaves full screen or is destroyed.
        if (SDL_SetWindowDisplayMode(sdlWindow, &found) != 0) return kRenderNotAvailable;
        // Makes the next switch to full screen use the mode just set instead of keeping the
        // desktop's.
        markExclusiveFullScreenMode(sdlWindow);
        return kRenderOk;
    }

    // Makes a context on the window, checks its version and then builds the device around it. Each
    // failure frees what was made so far and leaves the caller with null.
    int32_t createDevice(int32_t adapter, void* window, uint32_t, PresentParameters& parameters,
                         RenderDeviceApi** device) override {
        if (!device) return kRenderInvalidCall;
        *device = nullptr;
        if (adapter < 0 || adapter >= adapterCount() || !window) return kRenderInvalidCall;
        auto* sdlWindow = static_cast<SDL_Window*>(window);
        SDL_GLContext context = SDL_GL_CreateContext(sdlWindow);
        if (!context) return kRenderNoContext;
        // epoxy gives the version as ten times major plus minor, so 3.3 is 33. The context must be
        // current before it can be asked.
        if (SDL_GL_MakeCurrent(sdlWindow, context) != 0 || epoxy_gl_version() < 33) {
            SDL_GL_DeleteContext(context);
            return kRenderOldOpenGl;
        }
        auto* made = new GlDevice(sdlWindow, context);
        int32_t result = made->init(parameters);
        if (renderFailed(result)) {
            // The device owns the context by now, so its release frees both; deleting the context
            // here as well would free it twice.
            made->release();
            return result;
        }
        *device = made;
        return kRenderOk;
    }

    void release() override { delete this; }

private:
    // The display's mode closest to the request (unasked fields from the
    // current mode); false unless it matches every asked field exactly.
    bool closestMatchingMode(int32_t adapter, const DisplayModeRequest& r, SDL_DisplayMode& found) {
        // Each lookup below needs a valid display, so the index is checked once at the start.
        if (adapter < 0 || adapter >= adapterCount()) return false;
        SDL_DisplayMode wanted;
        // Starting from the current mode means that fields the request leaves at zero keep the
        // values in use.
        if (SDL_GetCurrentDisplayMode(adapter, &wanted) != 0) return false;
        if (r.width > 0) wanted.w = r.width;
        if (r.height > 0) wanted.h = r.height;
        if (r.refreshRate > 0) wanted.refresh_rate = r.refreshRate;
        if (r.bitsPerPixel > 0) {
            // SDL asks for a pixel format, not a depth: the first listed format of that depth.
            wanted.format = SDL_PIXELFORMAT_UNKNOWN;
            // Walks the display's own list, because several formats share one depth and just a
            // listed one can be matched.
            const int count = SDL_GetNumDisplayModes(adapter);
            for (int i = 0; i < count && wanted.format == SDL_PIXELFORMAT_UNKNOWN; ++i) {
                SDL_DisplayMode m;
                if (SDL_GetDisplayMode(adapter, i, &m) == 0 && m.format != SDL_PIXELFORMAT_UNKNOWN &&
                    convert(m).bitsPerPixel == r.bitsPerPixel)
                    wanted.format = m.format;
            }
            if (wanted.format == SDL_PIXELFORMAT_UNKNOWN) return false;
        }
        // SDL looks for a mode at least as large as asked, so its answer may differ from the
        // request and is compared again below.
        if (!SDL_GetClosestDisplayMode(adapter, &wanted, &found)) return false;
        const DisplayMode got = convert(found);
        // A request for 1000 x 700 may come back as 1024 x 768 and is refused. Fields left at zero
        // accept what was found.
        return (r.width <= 0 || got.width == r.width) && (r.height <= 0 || got.height == r.height) &&
               (r.refreshRate <= 0 || got.refreshRate == r.refreshRate) &&
               (r.bitsPerPixel <= 0 || got.bitsPerPixel == r.bitsPerPixel);
    }

    // Brings SDL's description into the layer's form; the search above relies on it for comparing
    // depths as well.
    static DisplayMode convert(const SDL_DisplayMode& m) {
        DisplayMode mode;
        mode.width = m.w;
        mode.height = m.h;
        // Depth from bytes per pixel: 24-bit colour in 32-bit pixels counts as 32.
        mode.bitsPerPixel = int32_t(SDL_BYTESPERPIXEL(m.format)) * 8;
        mode.refreshRate = m.refresh_rate;
        return mode;
    }
    bool extended_;
};

// Adapts the OpenGL factory to the function pointer below, which starts out with it.
RenderInterface* createDefaultInterface(bool extended) { return createOpenGlInterface(extended); }

}  // namespace

// Null when video cannot be started, so callers must check before using the interface. The caller
// ends it with release, which deletes it.
RenderInterface* createOpenGlInterface(bool extended) {
    if (!ensureVideoSubsystem()) return nullptr;
    return new GlInterface(extended);
}

// A replaceable pointer: code that creates its interface through it gets whichever factory is set
// at that moment.
RenderInterface* (*renderInterfaceFactory)(bool extended) = createDefaultInterface;

}  // namespace platform
