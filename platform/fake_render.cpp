/*
 * A render backend without graphics hardware: calls are written to a text log, and the data that
 * matters to a test is kept for it to read. useFakeRender resets the recordings and installs
 * createFakeInterface as the factory; the interface then makes a FakeDevice, which makes surfaces,
 * textures, buffers and shaders. fakeRenderConfig steers the answers and failures, and the calls
 * themselves change it, by counting failures down or storing an applied mode. Recordings live in
 * globals, so they outlast the objects that wrote them. Shader text goes through the translator,
 * so its errors are real ones.
 */
#include "platform/fake_render.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <utility>

#include "platform/shader_translator.h"

namespace platform {

// Set this after useFakeRender, which puts the defaults back, and before the call it should
// affect.
FakeRenderConfig fakeRenderConfig;

namespace {

std::vector<std::string> callLog;
PresentParameters lastParameters;
// Indexed by transformIndex: view 0, projection 1, world 2.
float transforms[3][16];
RenderLight fakeLights[kLightCount];
bool fakeLightsEnabled[kLightCount];
RenderMaterial fakeMaterialRecord;
std::vector<uint8_t> lastUpdatedBytes;
std::vector<RenderVertexElement> lastDeclaration;
// FakeVertexBuffer holds an index into this list and not the bytes themselves, so the contents can
// still be read after the buffer is released.
std::vector<std::vector<uint8_t>> vertexBufferBytes;  // by creation order
std::vector<FakeDraw> memoryDraws;
FakeShaderRegisters shaderRegisters[2];  // vertex, pixel
int32_t shadersMade = 0;

// Vertices of a draw of the kind with that many primitives.
int64_t verticesOfDraw(int32_t kind, int64_t primitives) {
    // Two primitives take 4 vertices of kind 2, 3 of kind 3, 6 of kind 4 and 4 of kinds 5 and 6.
    // An unknown kind gives 0, which makes drawPrimitiveUp store no bytes.
    switch (kind) {
        case 1: return primitives;
        case 2: return primitives * 2;
        case 3: return primitives + 1;
        case 4: return primitives * 3;
        case 5: case 6: return primitives + 2;
        default: return 0;
    }
}

// The separate declaration carries the printf attribute, so the compiler checks each format string
// against its arguments.
void logLine(const char* format, ...) __attribute__((format(printf, 1, 2)));
void logLine(const char* format, ...) {
    char line[512];
    va_list args;
    va_start(args, format);
    // A line longer than 511 characters is cut, not overrun.
    vsnprintf(line, sizeof line, format, args);
    va_end(args);
    callLog.emplace_back(line);
}

std::string describe(const PresentParameters& p) {
    char text[256];
    snprintf(text, sizeof text, "%dx%d count=%d swap=%d ms=%d windowed=%d depth=%d interval=0x%x",
             p.backBufferWidth, p.backBufferHeight, p.backBufferCount, p.swapEffect, p.multiSampleType,
             p.windowed ? 1 : 0, p.autoDepthStencilFormat, p.presentationInterval);
    return text;
}

// Counts down a "fail this many times" setting; -1 fails always.
bool consumeFailure(int32_t& count) {
    // A count of 2 fails two calls and lets the third through. Callers place this after the checks
    // that should not use up a failure, so its position in each method decides which calls count.
    if (count < 0) return true;
    if (count == 0) return false;
    --count;
    return true;
}

// Returns -1 for a state that is not recorded; setTransform refuses it and fakeTransform answers
// null.
int32_t transformIndex(int32_t state) {
    return state == kTransformStateView ? 0 : state == kTransformStateProjection ? 1 : state == kTransformStateWorld ? 2 : -1;
}

// Surfaces and textures are numbered in creation order so that log lines name them.
int32_t nextObjectNumber = 1;

// A reference-counted surface that starts with one reference, owned by its creator. Its kind text
// and number form the name seen in the log, such as depth3.
class FakeSurface final : public RenderSurface {
public:
    FakeSurface(const char* kind, int32_t w, int32_t h, int32_t format, int32_t samples)
        : number_(nextObjectNumber++), kind_(kind), w_(w), h_(h), format_(format), samples_(samples) {}
    int32_t width() const override { return w_; }
    int32_t height() const override { return h_; }
    int32_t format() const override { return format_; }
    int32_t samples() const override { return samples_; }
    int32_t lockRect(LockedRect& locked, const RenderRect* rect, uint32_t flags) override {
        RenderRect r = rect ? *rect : RenderRect{0, 0, w_, h_};
        // Logged before any check, so refused locks show up in the log too.
        logLine("%s%d.lock %d %d %d %d %s", kind_, number_, r.left, r.top, r.right, r.bottom,
                flags & kLockReadOnly ? "read" : "write");
        // Cleared first, so that a refused lock leaves no stale pointer with the caller.
        locked = LockedRect{};
        if (consumeFailure(fakeRenderConfig.failSurfaceLockCount)) return kRenderInvalidCall;
        // An empty rectangle is refused as well as one that reaches outside the surface.
        if (r.left < 0 || r.top < 0 || r.left >= r.right || r.top >= r.bottom || r.right > w_ || r.bottom > h_)
            return kRenderInvalidCall;
        // The pixels are allocated at the first good lock and keep their contents after that,
        // since resizing to the same size changes nothing.
        bytes_.resize(size_t(w_) * size_t(h_) * 4);
        locked.pitch = w_ * 4;
        // On a surface 8 wide, a rectangle starting at left 2, top 1 begins at byte (1 * 8 + 2) *
        // 4 = 40, with a pitch of 32.
        locked.bits = bytes_.data() + (size_t(r.top) * size_t(w_) + size_t(r.left)) * 4;
        return kRenderOk;
    }
    int32_t unlockRect() override {
        logLine("%s%d.unlock", kind_, number_);
        return kRenderOk;
    }
    void addRef() override { ++refs_; }
    void release() override {
        // The last release deletes the object, so a holder must not touch it after giving up its
        // reference.
        if (--refs_ > 0) return;
        logLine("%s%d.destroy", kind_, number_);
        delete this;
    }
    std::string name() const { return kind_ + std::to_string(number_); }

private:
    int32_t number_;
    const char* kind_;
    int32_t w_, h_, format_, samples_;
    int32_t refs_ = 1;
    std::vector<uint8_t> bytes_;
};

std::string nameOf(RenderSurface* surface) {
    // The cast is unchecked: any surface given to this device must have come from the fake
    // backend.
    return surface ? static_cast<FakeSurface*>(surface)->name() : std::string("none");
}

// A texture with a single owner: there is no reference count, and the first release destroys it.
// Its bytes are allocated at construction, so updateTexture has zeros to copy even when nothing
// was locked.
class FakeTexture final : public RenderTexture {
public:
    FakeTexture(int32_t w, int32_t h, int32_t levels, int32_t format, int32_t pool)
        : number_(nextObjectNumber++), w_(w), h_(h), levels_(levels), format_(format), pool_(pool),
          bytes_(size_t(w) * size_t(h) * 4) {}
    int32_t width() const override { return w_; }
    int32_t height() const override { return h_; }
    int32_t format() const override { return format_; }
    int32_t levelCount() const override { return levels_; }
    int32_t pool() const override { return pool_; }
    int32_t writePixels(int32_t x, int32_t y, int32_t w, int32_t h, const uint8_t*, int32_t) override {
        logLine("texture%d.writePixels %d %d %d %d", number_, x, y, w, h);
        return kRenderOk;
    }
    int32_t lockRect(int32_t level, LockedRect& locked, const RenderRect* rect, uint32_t) override {
        RenderRect r = rect ? *rect : RenderRect{0, 0, w_, h_};
        logLine("texture%d.lock %d %d %d %d %d", number_, level, r.left, r.top, r.right, r.bottom);
        if (consumeFailure(fakeRenderConfig.failTextureLockCount)) return kRenderInvalidCall;
        locked.pitch = w_ * 4;
        // Points straight into bytes_, so what the caller writes is there at once and unlockRect
        // has nothing to copy.
        locked.bits = bytes_.data() + (size_t(r.top) * size_t(w_) + size_t(r.left)) * 4;
        return kRenderOk;
    }
    int32_t unlockRect(int32_t level) override {
        logLine("texture%d.unlock %d", number_, level);
        return kRenderOk;
    }
    int32_t getSurfaceLevel(int32_t level, RenderSurface** surface) override {
        *surface = new FakeSurface("level", w_, h_, format_, 0);
        // Each call makes a separate surface with its own number and one reference, which the
        // caller must release.
        logLine("texture%d.getSurfaceLevel %d -> %s", number_, level, nameOf(*surface).c_str());
        return kRenderOk;
    }
    uint32_t setPriority(uint32_t priority) override {
        uint32_t previous = priority_;
        priority_ = priority;
        return previous;
    }
    void preLoad() override { logLine("texture%d.preLoad", number_); }
    void release() override {
        logLine("texture%d.release", number_);
        delete this;
    }
    int32_t number() const { return number_; }
    const std::vector<uint8_t>& bytes() const { return bytes_; }

private:
    int32_t number_;
    int32_t w_, h_, levels_, format_, pool_;
    uint32_t priority_ = 0;
    std::vector<uint8_t> bytes_;  // 4 bytes a pixel whatever the format
};

// A view of one entry of vertexBufferBytes that allows a single lock at a time.
class FakeVertexBuffer final : public RenderVertexBuffer {
public:
    FakeVertexBuffer(size_t index, uint32_t length) : index_(index), length_(length) {}
    uint32_t length() const override { return length_; }
    int32_t lock(uint32_t offset, uint32_t size, void** data, uint32_t flags) override {
        logLine("vb%zu.lock %u %u 0x%x", index_, offset, size, flags);
        // Comparing size with length_ - offset avoids a sum that could wrap: with length 16 and
        // offset 8, a size of 0xFFFFFFFC exceeds 8 and is refused, while offset + size would wrap
        // to 4. Size 0 is accepted at any offset up to the length.
        if (!data || locked_ || offset > length_ || (size != 0 && size > length_ - offset)) return kRenderInvalidCall;
        // Reached by valid locks alone, so a refused range does not use up a configured failure.
        // The buffer stays unlocked when this fails.
        if (consumeFailure(fakeRenderConfig.failLockCount)) return kRenderInvalidCall;
        *data = vertexBufferBytes[index_].data() + offset;
        locked_ = true;
        return kRenderOk;
    }
    int32_t unlock() override {
        logLine("vb%zu.unlock", index_);
        if (!locked_) return kRenderInvalidCall;
        // Cleared before the configured failure, so a failed unlock still ends the lock and the
        // buffer can be locked again.
        locked_ = false;
        if (consumeFailure(fakeRenderConfig.failUnlockCount)) return kRenderInvalidCall;
        return kRenderOk;
    }
    void release() override {
        logLine("vb%zu.release", index_);
        delete this;
    }
    size_t index() const { return index_; }

private:
    size_t index_;
    uint32_t length_;
    bool locked_ = false;
};

// Holds no elements; createVertexDeclaration keeps those in lastDeclaration.
class FakeDeclaration final : public RenderVertexDeclaration {
public:
    void release() override {
        logLine("declaration.release");
        delete this;
    }
};

// A shader translated as the OpenGL device translates it, numbered in creation order.
class FakeShader final : public RenderShader {
public:
    // The counter is raised before use, so the first shader after useFakeRender is shader1.
    FakeShader(bool pixel, std::vector<ShaderConstantInfo> constants)
        : pixel_(pixel), number_(++shadersMade), constants_(std::move(constants)) {}
    bool isPixelShader() const override { return pixel_; }
    const std::vector<ShaderConstantInfo>& constants() const override { return constants_; }
    void release() override {
        logLine("shader%d.release", number_);
        delete this;
    }
    int32_t number() const { return number_; }

private:
    bool pixel_;
    int32_t number_;
    std::vector<ShaderConstantInfo> constants_;
};

std::string shaderName(RenderShader* shader) {
    return shader ? "shader" + std::to_string(static_cast<FakeShader*>(shader)->number()) : "none";
}

// The device tracks bound targets, the depth surface, lights, material, transforms and shader
// registers; for other state it logs the call and reports success. Bindings hold references, as a
// holder outside the device would.
class FakeDevice final : public RenderDeviceApi {
public:
    int32_t testCooperativeLevel() override {
        // The level stays as configured until a successful reset sets it back to kRenderOk.
        logLine("testCooperativeLevel -> 0x%08x", uint32_t(fakeRenderConfig.cooperativeLevel));
        return fakeRenderConfig.cooperativeLevel;
    }
    int32_t reset(PresentParameters& p) override {
        logLine("reset %s", describe(p).c_str());
        // A refused swap effect returns before the failure counter, so a retry with another swap
        // effect still meets the configured failures.
        if (fakeRenderConfig.refuseFlipEx && p.swapEffect == kSwapFlipEx) return kRenderInvalidCall;
        if (consumeFailure(fakeRenderConfig.failResetCount)) return kRenderDeviceLost;
        // Written into the caller's parameters, which is how the caller learns that it got a
        // window in place of full screen.
        if (fakeRenderConfig.refuseFullScreen) p.windowed = true;
        lastParameters = p;
        fakeRenderConfig.cooperativeLevel = kRenderOk;
        // A successful reset forgets lights and material, but textures, buffers, transforms and
        // bindings stay as they were.
        for (int i = 0; i < kLightCount; ++i) fakeLights[i] = RenderLight{}, fakeLightsEnabled[i] = false;
        fakeMaterialRecord = RenderMaterial{};
        return kRenderOk;
    }
    int32_t getCaps(RenderCaps& caps) override {
        logLine("getCaps");
        caps = RenderCaps{};
        caps.hardwareDevice = true;
        caps.maxTextureWidth = fakeRenderConfig.maxTextureWidth;
        caps.maxTextureHeight = fakeRenderConfig.maxTextureHeight;
        caps.simultaneousRenderTargets = 8;
        // These limits come from the configuration's device fields, not from the adapter's caps
        // that getDeviceCaps returns, so a test can make the two differ.
        caps.rasterCaps = fakeRenderConfig.deviceRasterCaps;
        caps.vertexShaderVersion = kVertexShaderVersion3;
        caps.pixelShaderVersion = kPixelShaderVersion3;
        return kRenderOk;
    }
    int32_t beginScene() override {
        logLine("beginScene");
        return kRenderOk;
    }
    int32_t endScene() override {
        logLine("endScene");
        return kRenderOk;
    }
    int32_t present() override {
        logLine("present");
        return fakeRenderConfig.presentResult;
    }
    int32_t clear(uint32_t flags, uint32_t colour, float z, uint32_t stencil) override {
        logLine("clear flags=%u colour=0x%08x z=%g stencil=%u", flags, colour, double(z), stencil);
        return kRenderOk;
    }
    int32_t setViewport(const RenderViewport& v) override {
        logLine("setViewport %d %d %d %d %g %g", v.x, v.y, v.width, v.height, double(v.minZ), double(v.maxZ));
        return kRenderOk;
    }
    int32_t setTransform(int32_t state, const float* matrix) override {
        logLine("setTransform %d", state);
        int i = transformIndex(state);
        if (i < 0 || !matrix) return kRenderInvalidCall;
        // Copies all 16 floats, so the caller's matrix must have that many.
        std::memcpy(transforms[i], matrix, sizeof transforms[i]);
        return kRenderOk;
    }
    int32_t getRasterStatus(int32_t swapChain, bool& inVerticalBlank) override {
        logLine("getRasterStatus %d", swapChain);
        // With a setting of 2, two polls report no blank and the third one does; from then on the
        // count stays at 0 and each poll reports a blank.
        inVerticalBlank = fakeRenderConfig.rasterPollsUntilBlank <= 0;
        if (fakeRenderConfig.rasterPollsUntilBlank > 0) --fakeRenderConfig.rasterPollsUntilBlank;
        return kRenderOk;
    }
    int32_t createTexture(int32_t w, int32_t h, int32_t levels, uint32_t usage, int32_t format, int32_t pool,
                          RenderTexture** texture) override {
        if (!texture) return kRenderInvalidCall;
        *texture = nullptr;
        // The pointer is already null here, so a failed creation leaves the caller nothing to
        // release, and the failure gets its own log line.
        if (consumeFailure(fakeRenderConfig.failTextureCount)) {
            logLine("createTexture %d %d %d usage=%u format=%d pool=%d -> failed", w, h, levels, usage, format, pool);
            return kRenderOutOfVideoMemory;
        }
        auto* made = new FakeTexture(w, h, levels, format, pool);
        logLine("createTexture %d %d %d usage=%u format=%d pool=%d -> texture%d", w, h, levels, usage, format, pool,
                made->number());
        *texture = made;
        return kRenderOk;
    }
    int32_t createRenderTarget(int32_t w, int32_t h, int32_t format, int32_t samples, bool lockable,
                               RenderSurface** surface) override {
        *surface = new FakeSurface(lockable ? "lockable" : "target", w, h, format, samples);
        // The name tells the kinds apart in the log: lockable for a surface that was asked to be
        // lockable, target otherwise.
        logLine("createRenderTarget %d %d %d ms=%d -> %s", w, h, format, samples, nameOf(*surface).c_str());
        return kRenderOk;
    }
    int32_t createDepthStencilSurface(int32_t w, int32_t h, int32_t format, int32_t samples, bool,
                                      RenderSurface** surface) override {
        *surface = new FakeSurface("depth", w, h, format, samples);
        logLine("createDepthStencilSurface %d %d %d ms=%d -> %s", w, h, format, samples, nameOf(*surface).c_str());
        return kRenderOk;
    }
    int32_t setRenderTarget(int32_t slot, RenderSurface* surface) override {
        logLine("setRenderTarget %d %s", slot, nameOf(surface).c_str());
        // Slot 0 must hold a surface at all times; slots 1 to 3 may be emptied with null.
        if (slot < 0 || slot >= 4 || (slot == 0 && !surface)) return kRenderInvalidCall;
        // The new reference is taken before the old one is dropped. In the other order, binding a
        // surface again whose last reference is this slot would destroy it first.
        if (surface) surface->addRef();
        if (targets_[slot]) targets_[slot]->release();
        targets_[slot] = surface;
        return kRenderOk;
    }
    int32_t getRenderTarget(int32_t slot, RenderSurface** surface) override {
        if (slot < 0 || slot >= 4) return kRenderInvalidCall;
        *surface = targets_[slot];
        // An empty slot gives null and kRenderNotAvailable. Otherwise the caller gets a reference
        // of its own and must release it.
        if (!*surface) return kRenderNotAvailable;
        (*surface)->addRef();
        return kRenderOk;
    }
    int32_t setDepthStencilSurface(RenderSurface* surface) override {
        logLine("setDepthStencilSurface %s", nameOf(surface).c_str());
        // Same order as in setRenderTarget, for the same reason; null unbinds the depth surface.
        if (surface) surface->addRef();
        if (depth_) depth_->release();
        depth_ = surface;
        return kRenderOk;
    }
    int32_t getDepthStencilSurface(RenderSurface** surface) override {
        *surface = depth_;
        if (!*surface) return kRenderNotAvailable;
        (*surface)->addRef();
        return kRenderOk;
    }
    int32_t getBackBuffer(RenderSurface** surface) override {
        *surface = back_;
        back_->addRef();
        return kRenderOk;
    }
    int32_t stretchRect(RenderSurface* source, const RenderRect*, RenderSurface* destination, const RenderRect*,
                        int32_t filter) override {
        logLine("stretchRect %s %s %d", nameOf(source).c_str(), nameOf(destination).c_str(), filter);
        // No pixels move between the surfaces; the log line is the whole effect of a successful
        // call.
        if (consumeFailure(fakeRenderConfig.failStretchCount)) return kRenderInvalidCall;
        return kRenderOk;
    }
    int32_t updateTexture(RenderTexture* source, RenderTexture* destination) override {
        logLine("updateTexture texture%d texture%d", static_cast<FakeTexture*>(source)->number(),
                static_cast<FakeTexture*>(destination)->number());
        auto* to = static_cast<FakeTexture*>(destination);
        const auto& from = static_cast<FakeTexture*>(source)->bytes();
        // A copy, so the bytes can be read through fakeLastUpdatedTextureBytes after the source
        // texture is gone. Each call replaces the previous copy.
        lastUpdatedBytes = from;
        (void)to;
        return kRenderOk;
    }
    FakeDevice() {
        // The back buffer and its depth surface start with one reference held by back_ and
        // backDepth_, and get a second one for being bound. Unbinding them therefore never
        // destroys them while the device lives.
        back_ = new FakeSurface("back", 1024, 768, kFormatA8R8G8B8, 0);
        backDepth_ = new FakeSurface("backdepth", 1024, 768, kFormatD24S8, 0);
        targets_[0] = back_;
        back_->addRef();
        depth_ = backDepth_;
        backDepth_->addRef();
    }
    // Drops the references of the bindings and then the device's own two. A surface still held by
    // someone else survives this, and its destroy line appears later or not at all.
    ~FakeDevice() override {
        for (RenderSurface* t : targets_)
            if (t) t->release();
        if (depth_) depth_->release();
        back_->release();
        backDepth_->release();
    }
    RenderSurface* targets_[4] = {};
    RenderSurface* depth_ = nullptr;
    RenderSurface* back_ = nullptr;
    RenderSurface* backDepth_ = nullptr;
    int32_t setTexture(int32_t stage, RenderTexture* texture) override {
        // Logs whether a texture was bound but not its number, and takes no reference.
        logLine("setTexture %d %s", stage, texture ? "texture" : "none");
        return kRenderOk;
    }
    int32_t setTextureFilter(int32_t stage, bool linear) override {
        logLine("setTextureFilter %d %d", stage, linear ? 1 : 0);
        return kRenderOk;
    }
    int32_t setRenderState(int32_t state, uint32_t value) override {
        logLine("setRenderState %d %u", state, value);
        return kRenderOk;
    }
    int32_t setSamplerState(int32_t stage, int32_t kind, uint32_t value) override {
        logLine("setSamplerState %d %d %u", stage, kind, value);
        return kRenderOk;
    }
    int32_t setTextureStageState(int32_t stage, int32_t kind, uint32_t value) override {
        logLine("setTextureStageState %d %d %u", stage, kind, value);
        return kRenderOk;
    }
    int32_t setLight(int32_t index, const RenderLight& l) override {
        logLine("setLight %d type=%d diffuse=%g,%g,%g position=%g,%g,%g direction=%g,%g,%g range=%g att=%g,%g,%g",
                index, l.type, double(l.diffuse.r), double(l.diffuse.g), double(l.diffuse.b), double(l.position[0]),
                double(l.position[1]), double(l.position[2]), double(l.direction[0]), double(l.direction[1]),
                double(l.direction[2]), double(l.range), double(l.attenuation0), double(l.attenuation1),
                double(l.attenuation2));
        // A refused light leaves the earlier record for that index unchanged, though the refused
        // values are in the log.
        if (index < 0 || index >= kLightCount || !isUsableLight(l)) return kRenderInvalidCall;
        fakeLights[index] = l;
        return kRenderOk;
    }
    int32_t lightEnable(int32_t index, bool on) override {
        logLine("lightEnable %d %d", index, int(on));
        if (index < 0 || index >= kLightCount) return kRenderInvalidCall;
        // The switch is kept apart from the light's values, so a light can be enabled before it is
        // set.
        fakeLightsEnabled[index] = on;
        return kRenderOk;
    }
    int32_t setMaterial(const RenderMaterial& m) override {
        logLine("setMaterial diffuse=%g,%g,%g,%g ambient=%g,%g,%g,%g specular=%g,%g,%g,%g emissive=%g,%g,%g,%g "
                "power=%g",
                double(m.diffuse.r), double(m.diffuse.g), double(m.diffuse.b), double(m.diffuse.a),
                double(m.ambient.r), double(m.ambient.g), double(m.ambient.b), double(m.ambient.a),
                double(m.specular.r), double(m.specular.g), double(m.specular.b), double(m.specular.a),
                double(m.emissive.r), double(m.emissive.g), double(m.emissive.b), double(m.emissive.a),
                double(m.power));
        fakeMaterialRecord = m;
        return kRenderOk;
    }
    int32_t setFvf(uint32_t fvf) override {
        logLine("setFvf 0x%x", fvf);
        return kRenderOk;
    }
    int32_t drawPrimitiveUp(int32_t kind, int32_t count, const void* data, int32_t stride) override {
        logLine("drawPrimitiveUp %d %d %d", kind, count, stride);
        FakeDraw draw{kind, count, stride, {}};
        // Computed in 64 bits, so a large count cannot overflow: kind 4 with 2 primitives and a
        // stride of 20 gives 6 * 20 = 120 bytes, which must be readable at data.
        const int64_t bytes = verticesOfDraw(kind, count) * stride;
        if (data && bytes > 0) {
            const auto* start = static_cast<const uint8_t*>(data);
            draw.bytes.assign(start, start + bytes);
        }
        // The draw is recorded even with null data or an unknown kind; its byte list is then
        // empty.
        memoryDraws.push_back(std::move(draw));
        return kRenderOk;
    }
    int32_t createVertexBuffer(uint32_t length, uint32_t usage, uint32_t fvf, int32_t pool,
                               RenderVertexBuffer** buffer) override {
        logLine("createVertexBuffer %u usage=0x%x fvf=0x%x pool=%d", length, usage, fvf, pool);
        if (!buffer) return kRenderInvalidCall;
        *buffer = nullptr;
        if (length == 0) return kRenderInvalidCall;
        // Each bit refuses one pool: a value of 4 refuses pool 2. The range test comes first
        // because a shift by a negative or too large amount is undefined.
        if (pool >= 0 && pool < 32 && (fakeRenderConfig.refusedVertexBufferPools >> pool & 1))
            return kRenderOutOfVideoMemory;
        // Growing the outer list moves the inner vectors without moving their bytes, so a pointer
        // from a lock still open on another buffer stays valid.
        vertexBufferBytes.emplace_back(length, uint8_t(0));
        *buffer = new FakeVertexBuffer(vertexBufferBytes.size() - 1, length);
        return kRenderOk;
    }
    int32_t createVertexDeclaration(const RenderVertexElement* elements,
                                    RenderVertexDeclaration** declaration) override {
        if (!elements || !declaration) return kRenderInvalidCall;
        lastDeclaration.clear();
        // The array has no length; reading stops at the element whose stream is 0xFF, which must
        // be present and is not stored.
        for (const RenderVertexElement* e = elements; e->stream != 0xFF; ++e) lastDeclaration.push_back(*e);
        logLine("createVertexDeclaration %zu", lastDeclaration.size());
        *declaration = new FakeDeclaration;
        return kRenderOk;
    }
    int32_t setVertexDeclaration(RenderVertexDeclaration* declaration) override {
        logLine("setVertexDeclaration %s", declaration ? "declaration" : "none");
        return kRenderOk;
    }
    int32_t setStreamSource(int32_t stream, RenderVertexBuffer* buffer, uint32_t offset, uint32_t stride) override {
        // The two branches exist because the buffer's index can be read only when there is a
        // buffer.
        if (buffer)
            logLine("setStreamSource %d vb%zu %u %u", stream, static_cast<FakeVertexBuffer*>(buffer)->index(), offset,
                    stride);
        else
            logLine("setStreamSource %d none %u %u", stream, offset, stride);
        return kRenderOk;
    }
    int32_t drawPrimitive(int32_t kind, int32_t startVertex, int32_t count) override {
        logLine("drawPrimitive %d %d %d", kind, startVertex, count);
        return kRenderOk;
    }
    // Shared by createVertexShader and createPixelShader. The translation really runs, so invalid
    // text fails here and messages carries the translator's output.
    int32_t createShader(bool pixel, std::string_view text, RenderShader** shader, std::string& messages) {
        if (!shader) return kRenderInvalidCall;
        *shader = nullptr;
        TranslatedShader translated;
        if (!translateShaderCached(pixel, text, translated, messages)) {
            logLine("create%sShader -> failed", pixel ? "Pixel" : "Vertex");
            return kRenderInvalidCall;
        }
        std::vector<ShaderConstantInfo> constants;
        // Keeps the constant descriptions, which are what constants() gives back, and drops the
        // rest of the translation.
        for (const TranslatedUniform& u : translated.uniforms) constants.push_back(u.info);
        *shader = new FakeShader(pixel, std::move(constants));
        logLine("create%sShader -> %s", pixel ? "Pixel" : "Vertex", shaderName(*shader).c_str());
        return kRenderOk;
    }
    int32_t createVertexShader(std::string_view text, RenderShader** shader, std::string& messages) override {
        return createShader(false, text, shader, messages);
    }
    int32_t createPixelShader(std::string_view text, RenderShader** shader, std::string& messages) override {
        return createShader(true, text, shader, messages);
    }
    int32_t linkShaders(RenderShader* vertex, RenderShader* pixel, std::string&) override {
        // Needs one shader of each kind in the right order; swapped arguments are refused. Nothing
        // is logged.
        return vertex && pixel && !vertex->isPixelShader() && pixel->isPixelShader() ? kRenderOk : kRenderInvalidCall;
    }
    int32_t setVertexShader(RenderShader* shader) override {
        logLine("setVertexShader %s", shaderName(shader).c_str());
        return kRenderOk;
    }
    int32_t setPixelShader(RenderShader* shader) override {
        logLine("setPixelShader %s", shaderName(shader).c_str());
        return kRenderOk;
    }
    // Logs the call and its values; a range past the registers is refused and writes nothing.
    template <typename T>
    int32_t setConstants(const char* call, T* registers, uint32_t limit, uint32_t width, uint32_t start,
                         const T* values, uint32_t count) {
        std::string line = std::string(call) + " " + std::to_string(start) + " " + std::to_string(count);
        // The sum is made in 64 bits: start 0xFFFFFFFF with count 1 would wrap to 0 in 32 bits and
        // pass the test.
        if (!values || uint64_t(start) + count > limit) {
            logLine("%s -> refused", line.c_str());
            return kRenderInvalidCall;
        }
        // The log shows at most 16 values, four registers of width 4, while the copy below takes
        // all of them.
        for (uint32_t i = 0; i < count * width && i < 16; ++i) {
            char number[32];
            snprintf(number, sizeof number, " %g", double(values[i]));
            line += number;
        }
        logLine("%s", line.c_str());
        // Start and count are in registers and width is the values in each: start 2, width 4,
        // count 1 writes elements 8 to 11.
        std::memcpy(registers + size_t(start) * width, values, sizeof(T) * width * count);
        return kRenderOk;
    }
    // The six setters differ in register set, limit and width. Set 0 belongs to the vertex shader
    // and set 1 to the pixel shader; passing the first element lets setConstants treat the rows as
    // one flat array.
    int32_t setVertexShaderConstantF(uint32_t start, const float* values, uint32_t count) override {
        return setConstants("setVertexShaderConstantF", &shaderRegisters[0].f[0][0], kFloatRegisterCount, 4, start,
                            values, count);
    }
    int32_t setVertexShaderConstantI(uint32_t start, const int32_t* values, uint32_t count) override {
        return setConstants("setVertexShaderConstantI", &shaderRegisters[0].i[0][0], kIntRegisterCount, 4, start,
                            values, count);
    }
    int32_t setVertexShaderConstantB(uint32_t start, const int32_t* values, uint32_t count) override {
        // Boolean registers hold one value each, so the width is 1 and count equals the number of
        // values read.
        return setConstants("setVertexShaderConstantB", shaderRegisters[0].b, kBoolRegisterCount, 1, start, values,
                            count);
    }
    int32_t setPixelShaderConstantF(uint32_t start, const float* values, uint32_t count) override {
        return setConstants("setPixelShaderConstantF", &shaderRegisters[1].f[0][0], kFloatRegisterCount, 4, start,
                            values, count);
    }
    int32_t setPixelShaderConstantI(uint32_t start, const int32_t* values, uint32_t count) override {
        return setConstants("setPixelShaderConstantI", &shaderRegisters[1].i[0][0], kIntRegisterCount, 4, start,
                            values, count);
    }
    int32_t setPixelShaderConstantB(uint32_t start, const int32_t* values, uint32_t count) override {
        return setConstants("setPixelShaderConstantB", shaderRegisters[1].b, kBoolRegisterCount, 1, start, values,
                            count);
    }
    int32_t readBackBuffer(int32_t x, int32_t y, int32_t w, int32_t h, uint8_t* pixels) override {
        logLine("readBackBuffer %d %d %d %d", x, y, w, h);
        // Answers with zero bytes, 4 for each pixel and without padding between rows, so the
        // caller's buffer needs w * h * 4 bytes.
        if (pixels && w > 0 && h > 0) std::memset(pixels, 0, size_t(w) * size_t(h) * 4);
        return kRenderOk;
    }
    void release() override {
        logLine("device.release");
        delete this;
    }
};

class FakeInterface final : public RenderInterface {
public:
    explicit FakeInterface(bool extended) : extended_(extended) {
        // A test that lists no adapters gets one whose current mode is among its listed modes, so
        // a request that leaves every field open finds a match. It is stored in the configuration,
        // where tests can see it and later interfaces reuse it.
        if (fakeRenderConfig.adapters.empty()) {
            FakeAdapter adapter;
            adapter.caps.hardwareDevice = true;
            adapter.caps.maxTextureWidth = adapter.caps.maxTextureHeight = 8192;
            adapter.identity = {"Fake adapter", "fake0"};
            adapter.settings.mode = {1024, 768, 32, 60, false};
            adapter.modes = {{640, 480, 32, 60, false}, {1024, 768, 32, 60, false}};
            fakeRenderConfig.adapters.push_back(adapter);
        }
    }
    bool isExtended() const override { return extended_; }
    int32_t adapterCount() override { return int32_t(fakeRenderConfig.adapters.size()); }
    // Null for an index outside the list, which the callers turn into an error. The pointer is
    // good until the adapter list changes.
    const FakeAdapter* adapter(int32_t i) const {
        return i >= 0 && size_t(i) < fakeRenderConfig.adapters.size() ? &fakeRenderConfig.adapters[size_t(i)] : nullptr;
    }
    int32_t getDeviceCaps(int32_t a, RenderCaps& caps) override {
        if (!adapter(a)) return kRenderInvalidCall;
        caps = adapter(a)->caps;
        return kRenderOk;
    }
    int32_t getAdapterIdentity(int32_t a, AdapterIdentity& identity) override {
        if (!adapter(a)) return kRenderInvalidCall;
        identity = adapter(a)->identity;
        return kRenderOk;
    }
    int32_t getDisplaySettings(int32_t a, DisplaySettings& settings) override {
        // An adapter can exist and still refuse this query; getAdapterDisplayMode goes on
        // answering in that case.
        if (!adapter(a) || !adapter(a)->settingsReadable) return kRenderInvalidCall;
        settings = adapter(a)->settings;
        return kRenderOk;
    }
    bool enumDisplayMode(int32_t a, int32_t index, DisplayMode& mode) override {
        if (!adapter(a) || index < 0 || size_t(index) >= adapter(a)->modes.size()) return false;
        mode = adapter(a)->modes[size_t(index)];
        return true;
    }
    int32_t getAdapterDisplayMode(int32_t a, DisplayMode& mode, int32_t& format) override {
        if (!adapter(a)) return kRenderInvalidCall;
        mode = adapter(a)->settings.mode;
        format = kFormatX8R8G8B8;
        return kRenderOk;
    }
    int32_t checkMultiSampleType(int32_t a, int32_t, bool, int32_t samples) override {
        logLine("checkMultiSampleType %d %d", a, samples);
        // The sample count itself is the mask bit: a mask of 6 accepts 2 and 4 samples. Zero
        // samples always pass.
        if (samples == 0 || (samples > 0 && samples <= 16 && (fakeRenderConfig.supportedSamplesMask & samples)))
            return kRenderOk;
        return kRenderNotAvailable;
    }
    int32_t testDisplayMode(int32_t a, const DisplayModeRequest& r) override {
        logLine("testDisplayMode %d %d %d %d %d", a, r.width, r.height, r.refreshRate, r.bitsPerPixel);
        // Uses the same match as applyDisplayMode, so a mode that passes the test can be applied
        // as long as the current mode and the list stay the same.
        return matchingMode(a, r) ? kRenderOk : kRenderNotAvailable;
    }
    // An applied mode becomes the adapter's current one.
    int32_t applyDisplayMode(int32_t a, void* window, const DisplayModeRequest& r) override {
        logLine("applyDisplayMode %d %d %d %d %d%s", a, r.width, r.height, r.refreshRate, r.bitsPerPixel,
                window ? "" : " no-window");
        const DisplayMode* mode = matchingMode(a, r);
        if (!mode) return kRenderNotAvailable;
        // The change shows up in getDisplaySettings and getAdapterDisplayMode, and becomes the
        // base for the fields the next request leaves open.
        fakeRenderConfig.adapters[size_t(a)].settings.mode = *mode;
        return kRenderOk;
    }
    // The first listed mode equal to the current one in every field not asked for.
    const DisplayMode* matchingMode(int32_t a, const DisplayModeRequest& r) const {
        if (!adapter(a)) return nullptr;
        const DisplayMode& now = adapter(a)->settings.mode;
        // A field of 0 or less means keep the current value. At 1024x768, asking for width 640
        // alone looks for 640x768, which the default adapter does not list, while 640 with 480
        // matches.
        const int32_t w = r.width > 0 ? r.width : now.width, h = r.height > 0 ? r.height : now.height;
        const int32_t rate = r.refreshRate > 0 ? r.refreshRate : now.refreshRate;
        const int32_t bits = r.bitsPerPixel > 0 ? r.bitsPerPixel : now.bitsPerPixel;
        for (const DisplayMode& m : adapter(a)->modes)
            if (m.width == w && m.height == h && m.refreshRate == rate && m.bitsPerPixel == bits) return &m;
        return nullptr;
    }
    int32_t createDevice(int32_t a, void*, uint32_t behaviour, PresentParameters& p, RenderDeviceApi** device) override {
        logLine("createDevice adapter=%d behaviour=0x%x %s", a, behaviour, describe(p).c_str());
        *device = nullptr;
        // Checked in the same order as in reset, so a refused swap effect does not use up a
        // configured creation failure.
        if (fakeRenderConfig.refuseFlipEx && p.swapEffect == kSwapFlipEx) return kRenderInvalidCall;
        if (consumeFailure(fakeRenderConfig.failCreateCount)) return kRenderNotAvailable;
        if (fakeRenderConfig.refuseFullScreen) p.windowed = true;
        // Recorded after windowed may have been forced, so fakeLastParameters shows what was
        // granted and not what was asked for. Refused attempts leave the earlier record.
        lastParameters = p;
        *device = new FakeDevice;
        return kRenderOk;
    }
    void release() override {
        logLine("interface.release");
        delete this;
    }

private:
    bool extended_;
};

// Matches the factory's signature so that useFakeRender can install it. The attempt is logged even
// when it is set to fail, and a failure is a null interface.
RenderInterface* createFakeInterface(bool extended) {
    logLine("create%s", extended ? "Extended" : "Plain");
    if (fakeRenderConfig.failInterface) return nullptr;
    return new FakeInterface(extended);
}

}  // namespace

const std::vector<uint8_t>& fakeLastUpdatedTextureBytes() { return lastUpdatedBytes; }

std::vector<FakeDraw> takeFakeMemoryDraws() {
    std::vector<FakeDraw> taken;
    // Taking the draws empties the list, so each call returns those made since the last one.
    taken.swap(memoryDraws);
    return taken;
}

std::vector<std::string> takeFakeRenderLog() {
    std::vector<std::string> taken;
    taken.swap(callLog);
    return taken;
}

const PresentParameters& fakeLastParameters() { return lastParameters; }

// The mask folds an index into 0..7, so 8 reads light 0 and -1 reads light 7.
const RenderLight& fakeLight(int32_t index) { return fakeLights[index & 7]; }
bool fakeLightEnabled(int32_t index) { return fakeLightsEnabled[index & 7]; }
const RenderMaterial& fakeMaterial() { return fakeMaterialRecord; }

const float* fakeTransform(int32_t state) {
    int i = transformIndex(state);
    // Points at the live record, so a later setTransform for the same state changes what the
    // caller sees.
    return i < 0 ? nullptr : transforms[i];
}

const std::vector<RenderVertexElement>& fakeLastDeclaration() { return lastDeclaration; }

const std::vector<uint8_t>& fakeVertexBufferBytes(size_t index) {
    // Static, so that the reference returned for an unknown index stays valid after the call.
    static const std::vector<uint8_t> none;
    return index < vertexBufferBytes.size() ? vertexBufferBytes[index] : none;
}

// Call it before creating any fake object. Buffers made earlier must not be locked afterwards
// because their bytes are dropped here, and numbering starts again, so older objects would share
// names with new ones.
void useFakeRender() {
    fakeRenderConfig = FakeRenderConfig{};
    callLog.clear();
    nextObjectNumber = 1;
    lastUpdatedBytes.clear();
    lastDeclaration.clear();
    vertexBufferBytes.clear();
    memoryDraws.clear();
    lastParameters = PresentParameters{};
    for (int i = 0; i < kLightCount; ++i) fakeLights[i] = RenderLight{}, fakeLightsEnabled[i] = false;
    fakeMaterialRecord = RenderMaterial{};
    std::memset(shaderRegisters, 0, sizeof shaderRegisters);
    shadersMade = 0;
    // Takes effect for interfaces created from now on; those that exist already are not replaced.
    renderInterfaceFactory = createFakeInterface;
}

const FakeShaderRegisters& fakeShaderRegisters(bool pixel) { return shaderRegisters[pixel ? 1 : 0]; }

// Changes the factory alone; the fake's configuration and recordings stay and can still be read.
void useOpenGlRender() { renderInterfaceFactory = createOpenGlInterface; }

}  // namespace platform
