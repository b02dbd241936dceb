// The layer's generated fixed-function programs and its state mapping on the
// real device, against Mesa's own fixed-function pipeline: a compatibility
// context set up as Direct3D 9 sets its defaults draws the same scene, and the
// two images agree within 2 per channel.
#include <gtest/gtest.h>

#include <SDL.h>
#include <epoxy/gl.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "graphics/device/render_device.h"
#include "graphics/draw3d/lights.h"
#include "graphics/draw3d/transforms.h"
#include "platform/fake_render.h"
#include "platform/render_api.h"
#include "tests/support/opengl_test_device.h"

namespace {

using namespace platform;

// Draws each scene twice through one small interface, once with the layer's device and once with
// an OpenGL compatibility context, and compares the bytes read back. A scene is a callable taking
// a Side, so the same calls reach both implementations; OurSide passes Direct3D numbers on,
// MesaSide translates them. The fixture keeps one pair for the whole suite and puts both into the
// same states before every test. Scenes choose the projection first, since it resets the world
// matrix and decides the vertex layout. This constant is the edge of both square targets, and
// eight cells of 4 pixels fill a row.
constexpr int kSize = 32;

// Scenes usually write position and colour alone; the texture coordinates are then 0 and the
// normal is (0, 0, -1), which points back at an eye looking along +z.
struct Vertex {  // what a scene draws; each side takes the fields its layout has
    float x, y, z;
    uint32_t colour;  // 0xAARRGGBB
    float u = 0, v = 0;
    float nx = 0, ny = 0, nz = -1;
};

// One side of the comparison. States and values use Direct3D 9's numbering.
class Side {
public:
    virtual ~Side() = default;
    virtual void clear(uint32_t flags, uint32_t colour, float z, uint32_t stencil) = 0;
    virtual void state(int32_t state, uint32_t value) = 0;
    virtual void sampler(int32_t kind, uint32_t value) = 0;
    virtual void stageOps(uint32_t colourOp, uint32_t alphaOp) = 0;
    virtual void texture(bool on) = 0;
    // Projection: 0 screen pixels (pre-transformed vertices), 1 perspective, 2 orthographic.
    virtual void projection(int kind) = 0;
    // Primitive kinds 1 points, 4 triangles, 6 fan.
    virtual void draw(int kind, const std::vector<Vertex>& vertices, bool textured, bool withNormal) = 0;
    virtual std::vector<uint8_t> read() = 0;  // blue, green, red, alpha; top row first
    // The world transform (after projection, which sets it to the identity).
    virtual void world(const Matrix4& m) = 0;
    // Lights in world space (the view is the identity), their switches and the material.
    virtual void light(int index, const RenderLight& l) = 0;
    virtual void lightOn(int index, bool on) = 0;
    virtual void material(const RenderMaterial& m) = 0;
    // Whether draws carry their vertex colours (else the material's diffuse lights them).
    bool vertexColour = true;
};

// The 2 x 2 texture both sides sample: blue, green, red, alpha bytes.
const uint8_t kTexels[16] = {0x20, 0x40, 0xF0, 0xFF, 0xF0, 0x80, 0x10, 0xC0,
                             0x10, 0xE0, 0x30, 0x60, 0xFF, 0xFF, 0xFF, 0x20};

// Our layer through its device interface.
class OurSide final : public Side {
public:
    explicit OurSide(RenderDeviceApi* device) : d_(device) {
        d_->createTexture(2, 2, 1, 0, kFormatA8R8G8B8, kPoolManaged, &texture_);
        // The last argument is the row pitch: 2 pixels of 4 bytes are 8.
        texture_->writePixels(0, 0, 2, 2, kTexels, 8);
    }
    ~OurSide() override {
        // Unbinds the texture before giving up this side's reference, so stage 0 does not keep
        // using it.
        d_->setTexture(0, nullptr);
        texture_->release();
    }
    void clear(uint32_t flags, uint32_t colour, float z, uint32_t stencil) override { d_->clear(flags, colour, z, stencil); }
    // A fatal failure leaves only this function; the scene goes on drawing and the test is marked
    // as failed.
    void state(int32_t s, uint32_t value) override { ASSERT_EQ(d_->setRenderState(s, value), kRenderOk) << s; }
    void sampler(int32_t kind, uint32_t value) override { d_->setSamplerState(0, kind, value); }
    void stageOps(uint32_t colourOp, uint32_t alphaOp) override {
        d_->setTextureStageState(0, kStageColourOp, colourOp);
        d_->setTextureStageState(0, kStageAlphaOp, alphaOp);
    }
    void texture(bool on) override { d_->setTexture(0, on ? texture_ : nullptr); }
    void projection(int kind) override {
        Matrix4 identity = identityMatrix4();
        d_->setTransform(kTransformStateWorld, identity.m);
        d_->setTransform(kTransformStateView, identity.m);
        // The perspective has a 90 degree view, near 1 and far 100, so at depth z the picture
        // reaches from -z to z. The other matrix shows x and y from -1 to 1; kind 0 gets it too,
        // but its vertices are already in screen space and do not use it.
        Matrix4 p = kind == 1 ? buildPerspectiveFov(float(M_PI) / 2, 1, 1, 100) : buildOrtho(2, 2, 1, 100);
        d_->setTransform(kTransformStateProjection, p.m);
        // draw reads this to choose the position format, so a scene must set the projection before
        // drawing.
        transformed_ = kind != 0;
    }
    // Packs the vertices into one interleaved float stream and draws straight from memory. The
    // order of the pushes is the order Direct3D fixes for a vertex format: position, 1/w, normal,
    // diffuse colour, texture coordinates. The vertex list must not be empty, because the stride
    // is found by dividing by its size.
    void draw(int kind, const std::vector<Vertex>& vertices, bool textured, bool withNormal) override {
        std::vector<float> data;
        for (const Vertex& v : vertices) {
            data.insert(data.end(), {v.x, v.y, v.z});
            if (!transformed_) data.push_back(1.0f);  // 1/w
            if (withNormal) data.insert(data.end(), {v.nx, v.ny, v.nz});
            float colour;
            // The colour's bits travel unchanged in a float slot; a numeric conversion would
            // destroy them.
            std::memcpy(&colour, &v.colour, 4);
            if (vertexColour) data.push_back(colour);
            if (textured) data.insert(data.end(), {v.u, v.v});
        }
        // Each flag has to match a field pushed in the loop above, or the device reads the stream
        // at wrong offsets.
        uint32_t fvf = (transformed_ ? kFvfXyz : kFvfXyzRhw) | (vertexColour ? kFvfDiffuse : 0) |
                       (withNormal ? kFvfNormal : 0) |
                       (textured ? 0x100u : 0u);
        d_->setFvf(fvf);
        int count = int(vertices.size());
        // Points need one vertex each, a list three per triangle, and a fan two fewer triangles
        // than vertices: a quad's 4 vertices make 2.
        int primitives = kind == 1 ? count : kind == 4 ? count / 3 : count - 2;
        // Bytes of the whole stream over the vertex count. A pre-transformed quad with colour has
        // 4 * 5 floats, 80 bytes, so the stride is 20.
        int stride = int(data.size() * 4 / vertices.size());
        ASSERT_EQ(d_->drawPrimitiveUp(kind, primitives, data.data(), stride), kRenderOk);
    }
    std::vector<uint8_t> read() override {
        std::vector<uint8_t> pixels(kSize * kSize * 4);
        EXPECT_EQ(d_->readBackBuffer(0, 0, kSize, kSize, pixels.data()), kRenderOk);
        return pixels;
    }
    void world(const Matrix4& m) override { d_->setTransform(kTransformStateWorld, m.m); }
    void light(int index, const RenderLight& l) override { ASSERT_EQ(d_->setLight(index, l), kRenderOk); }
    void lightOn(int index, bool on) override { ASSERT_EQ(d_->lightEnable(index, on), kRenderOk); }
    void material(const RenderMaterial& m) override { ASSERT_EQ(d_->setMaterial(m), kRenderOk); }

private:
    RenderDeviceApi* d_;
    RenderTexture* texture_ = nullptr;
    bool transformed_ = false;
};

// Direct3D numbers its comparisons from 1, so 4 picks entry 3, less or equal. Values outside 1 to
// 8 count as always.
GLenum comparison(uint32_t v) {
    const GLenum table[8] = {GL_NEVER, GL_LESS, GL_EQUAL, GL_LEQUAL, GL_GREATER, GL_NOTEQUAL, GL_GEQUAL, GL_ALWAYS};
    return v >= 1 && v <= 8 ? table[v - 1] : GL_ALWAYS;
}

// Mesa's fixed-function pipeline in a compatibility context, with Direct3D's
// conventions set up once: rows top-down after the flip of the read, pixel
// centres on whole coordinates, clockwise front faces, the first vertex for
// flat shading, a left-handed eye space, the vertex colour as diffuse material.
class MesaSide final : public Side {
public:
    // Creates the hidden window, its context and an offscreen target, then sets the conventions
    // that no scene changes. It must succeed before any other method is called. On failure it
    // answers false and leaves what was made to the destructor, which checks the window and
    // context first.
    bool start() {
        // Clears attributes left by windows made earlier, which SDL would otherwise apply to this
        // context as well.
        SDL_GL_ResetAttributes();
        SDL_GL_SetAttribute(SDL_GL_CONTEXT_PROFILE_MASK, SDL_GL_CONTEXT_PROFILE_COMPATIBILITY);
        SDL_GL_SetAttribute(SDL_GL_CONTEXT_MAJOR_VERSION, 2);
        SDL_GL_SetAttribute(SDL_GL_CONTEXT_MINOR_VERSION, 1);
        window_ = SDL_CreateWindow("reference", 0, 0, kSize, kSize, SDL_WINDOW_OPENGL | SDL_WINDOW_HIDDEN);
        if (window_) context_ = SDL_GL_CreateContext(window_);
        // The request is for 2.1, but the framebuffer objects used below are core from 3.0, which
        // epoxy reports as 30. Creating the context also made it current, as the query needs.
        if (!context_ || epoxy_gl_version() < 30) return false;
        glGenFramebuffers(1, &framebuffer_);
        glGenRenderbuffers(2, buffers_);
        // Rendering goes to a framebuffer object, which has known formats and defined contents;
        // the pixels of a hidden window are not guaranteed.
        glBindRenderbuffer(GL_RENDERBUFFER, buffers_[0]);
        glRenderbufferStorage(GL_RENDERBUFFER, GL_RGBA8, kSize, kSize);
        glBindRenderbuffer(GL_RENDERBUFFER, buffers_[1]);
        glRenderbufferStorage(GL_RENDERBUFFER, GL_DEPTH24_STENCIL8, kSize, kSize);
        glBindFramebuffer(GL_FRAMEBUFFER, framebuffer_);
        glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_RENDERBUFFER, buffers_[0]);
        glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_DEPTH_STENCIL_ATTACHMENT, GL_RENDERBUFFER, buffers_[1]);
        if (glCheckFramebufferStatus(GL_FRAMEBUFFER) != GL_FRAMEBUFFER_COMPLETE) return false;
        glViewport(0, 0, kSize, kSize);
        glFrontFace(GL_CW);
        glProvokingVertex(GL_FIRST_VERTEX_CONVENTION);
        // Scenes do not set a blend constant, so it is white: constant colour then acts as one,
        // and one minus constant colour as zero.
        glBlendColor(1, 1, 1, 1);
        glHint(GL_FOG_HINT, GL_NICEST);
        // Set before the enable. OpenGL's default lets the current colour drive ambient and
        // diffuse, and enabling first would overwrite the ambient material.
        glColorMaterial(GL_FRONT_AND_BACK, GL_DIFFUSE);
        glEnable(GL_COLOR_MATERIAL);
        // OpenGL starts with an ambient material and a global ambient of 0.2; both are replaced by
        // black so that only values sent by a scene add light.
        const float zero[4] = {0, 0, 0, 1};
        glMaterialfv(GL_FRONT_AND_BACK, GL_AMBIENT, zero);
        glMaterialfv(GL_FRONT_AND_BACK, GL_EMISSION, zero);
        glMaterialfv(GL_FRONT_AND_BACK, GL_SPECULAR, zero);
        glLightModelfv(GL_LIGHT_MODEL_AMBIENT, zero);
        glGenTextures(1, &texture_);
        glBindTexture(GL_TEXTURE_2D, texture_);
        // The same bytes the layer uploads: BGRA order matches kTexels, so neither side swaps
        // channels.
        glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, 2, 2, 0, GL_BGRA, GL_UNSIGNED_BYTE, kTexels);
        // There is one level only. Without this limit a mipmapping filter would make the texture
        // incomplete and sampling would not work.
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAX_LEVEL, 0);
        sampler(kSamplerMagFilter, kFilterPoint);
        sampler(kSamplerMinFilter, kFilterPoint);
        return true;
    }
    ~MesaSide() override {
        if (context_) {
            // OpenGL deletes names in whichever context is current, so this side's has to be
            // current before the calls below. The context then goes before its window.
            current();
            glDeleteTextures(1, &texture_);
            glDeleteFramebuffers(1, &framebuffer_);
            glDeleteRenderbuffers(2, buffers_);
            SDL_GL_DeleteContext(context_);
        }
        if (window_) SDL_DestroyWindow(window_);
    }
    // An OpenGL clear obeys the write masks, so all of them are opened first and put back
    // afterwards. The colour mask is asked from OpenGL, the depth and stencil masks come from the
    // members that state keeps.
    void clear(uint32_t flags, uint32_t colour, float z, uint32_t stencil) override {
        current();
        GLboolean mask[4];
        glGetBooleanv(GL_COLOR_WRITEMASK, mask);
        glColorMask(1, 1, 1, 1);
        glDepthMask(1);
        glStencilMask(0xFF);
        glClearColor(float((colour >> 16) & 0xFF) / 255, float((colour >> 8) & 0xFF) / 255, float(colour & 0xFF) / 255,
                     float(colour >> 24) / 255);
        glClearDepth(z);
        glClearStencil(GLint(stencil));
        glClear((flags & kClearTarget ? GL_COLOR_BUFFER_BIT : 0) | (flags & kClearZBuffer ? GL_DEPTH_BUFFER_BIT : 0) |
                (flags & kClearStencil ? GL_STENCIL_BUFFER_BIT : 0));
        glColorMask(mask[0], mask[1], mask[2], mask[3]);
        glDepthMask(depthWrite_);
        glStencilMask(stencilWriteMask_);
    }
    // Translates one Direct3D render state into OpenGL calls. Where OpenGL sets several values in
    // one call, the single values are kept in members and sent together whenever one changes.
    // States without a case are ignored.
    void state(int32_t s, uint32_t v) override {
        current();
        auto enable = [](GLenum cap, bool on) { on ? glEnable(cap) : glDisable(cap); };
        // Indexed by the Direct3D factor minus 1, so factors start at 1. Entries 11 and 12 stand
        // for the two both-alpha factors, whose pairs are completed below.
        static const GLenum blend[17] = {GL_ZERO, GL_ONE, GL_SRC_COLOR, GL_ONE_MINUS_SRC_COLOR, GL_SRC_ALPHA,
                                         GL_ONE_MINUS_SRC_ALPHA, GL_DST_ALPHA, GL_ONE_MINUS_DST_ALPHA, GL_DST_COLOR,
                                         GL_ONE_MINUS_DST_COLOR, GL_SRC_ALPHA_SATURATE, GL_SRC_ALPHA,
                                         GL_ONE_MINUS_SRC_ALPHA, GL_CONSTANT_COLOR, GL_ONE_MINUS_CONSTANT_COLOR};
        switch (s) {
            case kStateZEnable: enable(GL_DEPTH_TEST, v != 0); break;
            case kStateFillMode: glPolygonMode(GL_FRONT_AND_BACK, v == 1 ? GL_POINT : v == 2 ? GL_LINE : GL_FILL); break;
            case kStateShadeMode: glShadeModel(v == 1 ? GL_FLAT : GL_SMOOTH); break;
            case kStateZWriteEnable: depthWrite_ = v != 0; glDepthMask(depthWrite_); break;
            case kStateAlphaTestEnable: enable(GL_ALPHA_TEST, v != 0); break;
            // OpenGL takes function and reference in one call, and the reference as a fraction:
            // 0x80 becomes 128 / 255, about 0.502.
            case kStateAlphaReference: alphaRef_ = v; glAlphaFunc(comparison(alphaFunction_), float(alphaRef_) / 255); break;
            case kStateAlphaFunction: alphaFunction_ = v; glAlphaFunc(comparison(alphaFunction_), float(alphaRef_) / 255); break;
            case kStateSourceBlend:
            case kStateDestinationBlend: {
                (s == kStateSourceBlend ? source_ : destination_) = v;
                // Source and destination arrive as separate states, so the pair is rebuilt from
                // both members each time.
                GLenum src = blend[source_ - 1], dst = blend[destination_ - 1];
                // The both-alpha factors name the pair through the source factor.
                if (source_ == 12) dst = GL_ONE_MINUS_SRC_ALPHA;
                // Factor 13 turns the pair around: the source is weighted by one minus its alpha
                // and the destination by the source alpha, whatever destination was set.
                if (source_ == 13) src = GL_ONE_MINUS_SRC_ALPHA, dst = GL_SRC_ALPHA;
                glBlendFunc(src, dst);
                break;
            }
            case kStateAlphaBlendEnable: enable(GL_BLEND, v != 0); break;
            case kStateCullMode:
                // Mode 1 culls nothing, 2 removes clockwise faces and 3 counter-clockwise ones.
                enable(GL_CULL_FACE, v == 2 || v == 3);
                glCullFace(v == 2 ? GL_FRONT : GL_BACK);  // front faces are the clockwise ones
                break;
            case kStateZFunction: glDepthFunc(comparison(v)); break;
            case kStateFogEnable: enable(GL_FOG, v != 0); break;
            case kStateFogColour: {
                float c[4] = {float((v >> 16) & 0xFF) / 255, float((v >> 8) & 0xFF) / 255, float(v & 0xFF) / 255, 1};
                glFogfv(GL_FOG_COLOR, c);
                break;
            }
            case kStateFogTableMode: glFogi(GL_FOG_MODE, GL_LINEAR); break;
            // The value sent is not used. Under an orthographic projection the scene passes a
            // device depth, while OpenGL wants an eye distance, so the test stores that in
            // eyeFogStart before it draws.
            case kStateFogStart: glFogf(GL_FOG_START, eyeFogStart); break;
            case kStateFogEnd: glFogf(GL_FOG_END, eyeFogEnd); break;
            case kStateLighting: enable(GL_LIGHTING, v != 0); break;
            case kStateNormalizeNormals: enable(GL_NORMALIZE, v != 0); break;
            case kStateAmbient: {
                float c[4] = {float((v >> 16) & 0xFF) / 255, float((v >> 8) & 0xFF) / 255, float(v & 0xFF) / 255,
                              float(v >> 24) / 255};
                glLightModelfv(GL_LIGHT_MODEL_AMBIENT, c);
                break;
            }
            // Bits 0 to 3 are red, green, blue and alpha, in the order glColorMask takes them.
            case kStateColourWriteEnable: glColorMask(v & 1, (v >> 1) & 1, (v >> 2) & 1, (v >> 3) & 1); break;
            case kStateStencilEnable: enable(GL_STENCIL_TEST, v != 0); break;
            case kStateStencilFail: stencil_[0] = v; applyStencil(); break;
            case kStateStencilZFail: stencil_[1] = v; applyStencil(); break;
            case kStateStencilPass: stencil_[2] = v; applyStencil(); break;
            case kStateStencilFunction: stencilFunction_ = v; applyStencil(); break;
            case kStateStencilReference: stencilReference_ = v; applyStencil(); break;
            case kStateStencilMask: stencilMask_ = v; applyStencil(); break;
            // Kept as well as sent, because clear opens the mask and needs the value to restore
            // it.
            case kStateStencilWriteMask: stencilWriteMask_ = v; glStencilMask(v); break;
            default: break;
        }
    }
    // Values other than linear mean nearest, and addresses other than wrap mean clamp to edge.
    // OpenGL keeps these settings with the texture, so it is bound first.
    void sampler(int32_t kind, uint32_t value) override {
        current();
        glBindTexture(GL_TEXTURE_2D, texture_);
        GLint filter = value == kFilterLinear ? GL_LINEAR : GL_NEAREST;
        GLint wrap = value == kAddressWrap ? GL_REPEAT : GL_CLAMP_TO_EDGE;
        if (kind == kSamplerMagFilter) glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, filter);
        if (kind == kSamplerMinFilter) glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, filter);
        if (kind == kSamplerAddressU) glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, wrap);
        if (kind == kSamplerAddressV) glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, wrap);
    }
    void stageOps(uint32_t colourOp, uint32_t alphaOp) override {
        current();
        // Modulate both, or the texture alone for both: the two pairs scenes use.
        glTexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, colourOp == kOpModulate && alphaOp == kOpModulate ? GL_MODULATE : GL_REPLACE);
    }
    void texture(bool on) override {
        current();
        on ? glEnable(GL_TEXTURE_2D) : glDisable(GL_TEXTURE_2D);
    }
    // Loads both matrices anew, so any world transform set earlier is lost, as on the other side.
    void projection(int kind) override {
        current();
        glMatrixMode(GL_PROJECTION);
        glLoadIdentity();
        // With near 0 and far -1 the device depth becomes 2z - 1, so a vertex at z 0.5 lands at
        // window depth 0.5 and needs no mirrored z.
        if (kind == 0) {
            // Screen pixels: x right, y down, centres on whole coordinates, depth 0 to 1.
            glOrtho(-0.5, kSize - 0.5, kSize - 0.5, -0.5, 0, -1);
        } else if (kind == 1) {
            // Pixel centres on whole coordinates, as the layer draws: half a pixel right and down.
            glTranslatef(1.0f / kSize, -1.0f / kSize, 0);
            // Edges of 1 at near distance 1 give the same 90 degree view as the layer. The
            // translation above was issued first and so acts on the projected position: it is
            // scaled by w and stays the same shift at every depth.
            glFrustum(-1, 1, -1, 1, 1, 100);
        } else {
            glTranslatef(1.0f / kSize, -1.0f / kSize, 0);
            // The device range of 2 covers 32 pixels, so one pixel is 1/16 and the 1/32 above is
            // half a pixel.
            glOrtho(-1, 1, -1, 1, 1, 100);
        }
        glMatrixMode(GL_MODELVIEW);
        glLoadIdentity();
        if (kind != 0) glScalef(1, 1, -1);  // the left-handed eye space looks down +z
    }
    void draw(int kind, const std::vector<Vertex>& vertices, bool textured, bool withNormal) override {
        current();
        // While colour material is on, OpenGL writes the current colour into the diffuse material.
        // When a scene switches vertex colours off, the saved material has to be loaded again or
        // the last colour would go on lighting.
        if (vertexColour) {
            glEnable(GL_COLOR_MATERIAL);
        } else {
            glDisable(GL_COLOR_MATERIAL);
            glMaterialfv(GL_FRONT_AND_BACK, GL_DIFFUSE, &material_.diffuse.r);
        }
        glBegin(kind == 1 ? GL_POINTS : kind == 4 ? GL_TRIANGLES : GL_TRIANGLE_FAN);
        // glVertex emits a vertex with whatever attributes are current, so colour, coordinates and
        // normal come before the position.
        for (const Vertex& v : vertices) {
            if (vertexColour)
                glColor4ub(uint8_t(v.colour >> 16), uint8_t(v.colour >> 8), uint8_t(v.colour), uint8_t(v.colour >> 24));
            if (textured) glTexCoord2f(v.u, v.v);
            if (withNormal) glNormal3f(v.nx, v.ny, v.nz);  // the modelview's mirror turns it
            glVertex3f(v.x, v.y, v.z);
        }
        glEnd();
    }
    std::vector<uint8_t> read() override {
        current();
        std::vector<uint8_t> rows(kSize * kSize * 4), pixels(kSize * kSize * 4);
        glPixelStorei(GL_PACK_ALIGNMENT, 4);
        // OpenGL delivers the bottom row first. The loop below turns the rows round, so image row
        // 0 comes from read row 31.
        glReadPixels(0, 0, kSize, kSize, GL_BGRA, GL_UNSIGNED_BYTE, rows.data());
        for (int y = 0; y < kSize; ++y)
            std::memcpy(&pixels[size_t(y) * kSize * 4], &rows[size_t(kSize - 1 - y) * kSize * 4], kSize * 4);
        return pixels;
    }

    // Composes the mirror with the world matrix, so a vertex is moved into the world first and
    // then turned to OpenGL's view along -z.
    void world(const Matrix4& m) override {
        current();
        glMatrixMode(GL_MODELVIEW);
        glLoadIdentity();
        glScalef(1, 1, -1);
        glMultMatrixf(m.m);  // a row-vector matrix read column-major is the column-vector one
    }
    // Sets one light so that it stays put in world space whatever world matrix the scene has
    // loaded. The range is not passed on, because OpenGL lights have no cut-off distance; compared
    // scenes must keep their vertices within it.
    void light(int index, const RenderLight& l) override {
        current();
        GLenum name = GLenum(GL_LIGHT0 + index);
        // OpenGL transforms a light's position by the modelview current at the call. Loading the
        // mirror alone keeps the object's matrix out of it, and the push and pop bring that matrix
        // back for the draws.
        glMatrixMode(GL_MODELVIEW);
        glPushMatrix();
        glLoadIdentity();
        glScalef(1, 1, -1);  // world space is the left-handed eye space here
        const float zero[4] = {0, 0, 0, 1};
        glLightfv(name, GL_DIFFUSE, &l.diffuse.r);
        glLightfv(name, GL_AMBIENT, &l.ambient.r);
        glLightfv(name, GL_SPECULAR, zero);
        if (l.type == kLightDirectional) {
            // RenderLight gives the direction the light travels, OpenGL wants the vector towards
            // the light, hence the signs. The final 0 marks a light at infinity; a point light has
            // 1 there.
            const float towards[4] = {-l.direction[0], -l.direction[1], -l.direction[2], 0};
            glLightfv(name, GL_POSITION, towards);
            glLightf(name, GL_CONSTANT_ATTENUATION, 1);
            glLightf(name, GL_LINEAR_ATTENUATION, 0);
            glLightf(name, GL_QUADRATIC_ATTENUATION, 0);
        } else {
            const float position[4] = {l.position[0], l.position[1], l.position[2], 1};
            glLightfv(name, GL_POSITION, position);
            glLightf(name, GL_CONSTANT_ATTENUATION, l.attenuation0);
            glLightf(name, GL_LINEAR_ATTENUATION, l.attenuation1);
            glLightf(name, GL_QUADRATIC_ATTENUATION, l.attenuation2);
        }
        glLightf(name, GL_SPOT_CUTOFF, 180);
        glPopMatrix();
    }
    void lightOn(int index, bool on) override {
        current();
        on ? glEnable(GLenum(GL_LIGHT0 + index)) : glDisable(GLenum(GL_LIGHT0 + index));
    }
    void material(const RenderMaterial& m) override {
        current();
        // Saved for draw, since colour material may overwrite the diffuse part before it is
        // needed.
        material_ = m;
        glMaterialfv(GL_FRONT_AND_BACK, GL_AMBIENT, &m.ambient.r);
        glMaterialfv(GL_FRONT_AND_BACK, GL_EMISSION, &m.emissive.r);
        glMaterialfv(GL_FRONT_AND_BACK, GL_DIFFUSE, &m.diffuse.r);
    }

    float eyeFogStart = 0, eyeFogEnd = 1;  // fog distances in eye space

private:
    // Both sides draw on the same thread, and OpenGL calls go to the context that is current
    // there, so the public drawing calls of this class begin with this.
    void current() { SDL_GL_MakeCurrent(window_, context_); }
    // OpenGL groups these six states into two calls, so any change sends them all. Operations are
    // numbered from 1: 4 and 5 saturate, 7 and 8 wrap, and a number out of range keeps the value.
    void applyStencil() {
        static const GLenum ops[8] = {GL_KEEP, GL_ZERO, GL_REPLACE, GL_INCR, GL_DECR, GL_INVERT, GL_INCR_WRAP, GL_DECR_WRAP};
        auto op = [](uint32_t v) { return v >= 1 && v <= 8 ? ops[v - 1] : GL_KEEP; };
        glStencilFunc(comparison(stencilFunction_), GLint(stencilReference_), stencilMask_);
        glStencilOp(op(stencil_[0]), op(stencil_[1]), op(stencil_[2]));
    }

    SDL_Window* window_ = nullptr;
    SDL_GLContext context_ = nullptr;
    GLuint framebuffer_ = 0, buffers_[2] = {}, texture_ = 0;
    // Values for states not yet sent: alpha function always, source one, destination zero. The
    // factors must start at 1 or more, because state looks both up minus 1 as soon as either
    // arrives.
    uint32_t alphaRef_ = 0, alphaFunction_ = 8, source_ = 2, destination_ = 1;
    uint32_t stencil_[3] = {1, 1, 1}, stencilFunction_ = 8, stencilReference_ = 0, stencilMask_ = 0xFFFFFFFF,
             stencilWriteMask_ = 0xFFFFFFFF;
    bool depthWrite_ = true;
    RenderMaterial material_;
};

// Holds both sides for the whole suite, since devices and contexts are costly to open, and resets
// them per test. Tests describe a scene and leave running it and comparing the images to compare.
class FixedFunction : public testing::Test {
protected:
    static void SetUpTestSuite() {
        openTestDevice(window, "fixed-function test", kSize, kSize);
        mesa = new MesaSide;
        // On failure ours stays null, and every test then stops at the check at the start of
        // SetUp.
        ASSERT_TRUE(mesa->start()) << "no compatibility context on this driver";
        ours = new OurSide(renderDevice.device);
    }
    static void TearDownTestSuite() {
        // Goes before the device is closed, because its destructor unbinds and releases a texture
        // through that device.
        delete ours;
        delete mesa;
        ours = nullptr;
        mesa = nullptr;
        closeTestDevice(window);
    }
    void SetUp() override {
        ASSERT_NE(ours, nullptr);
        // Every scene starts from the same states on both sides.
        for (Side* side : {static_cast<Side*>(ours), static_cast<Side*>(mesa)}) {
            // The numbers are Direct3D's and include full write masks. Fog colour, mode and
            // distances are not reset, so a scene that enables fog sets them itself.
            const std::pair<int32_t, uint32_t> defaults[] = {
                {kStateZEnable, 0},          {kStateFillMode, 3},        {kStateShadeMode, 2},
                {kStateZWriteEnable, 1},     {kStateAlphaTestEnable, 0}, {kStateSourceBlend, 2},
                {kStateDestinationBlend, 1}, {kStateCullMode, 1},        {kStateZFunction, 4},
                {kStateAlphaFunction, 8},    {kStateAlphaReference, 0},  {kStateAlphaBlendEnable, 0},
                {kStateFogEnable, 0},        {kStateLighting, 0},        {kStateStencilEnable, 0},
                {kStateStencilFail, 1},      {kStateStencilZFail, 1},    {kStateStencilPass, 1},
                {kStateStencilFunction, 8},  {kStateStencilReference, 0}, {kStateStencilMask, 0xFF},
                {kStateStencilWriteMask, 0xFF}, {kStateColourWriteEnable, 15}, {kStateAmbient, 0},
                {kStateNormalizeNormals, 0}};
            for (auto [s, v] : defaults) side->state(s, v);
            side->vertexColour = true;
            side->material(RenderMaterial{});
            for (int i = 0; i < kLightCount; ++i) side->lightOn(i, false);
            side->stageOps(kOpModulate, kOpModulate);
            side->texture(false);
            for (int32_t kind : {kSamplerMagFilter, kSamplerMinFilter}) side->sampler(kind, kFilterPoint);
            for (int32_t kind : {kSamplerAddressU, kSamplerAddressV}) side->sampler(kind, kAddressWrap);
            // Also returns the world matrix to the identity, on both sides.
            side->projection(0);
            // Comes after the states, when depth writes and the colour and stencil masks are open
            // again: opaque black, farthest depth, stencil 0.
            side->clear(kClearTarget | kClearZBuffer | kClearStencil, 0xFF000000, 1, 0);
        }
    }
    // Runs the whole scene on one side and then on the other, so a scene must not change anything
    // it captures. Nothing is cleared here: a test that calls this in a loop draws over the
    // earlier picture, which is the same on both sides.
    template <typename Scene>
    void compare(Scene scene, const char* what) {
        scene(*ours);
        scene(*mesa);
        expectSame(ours->read(), mesa->read(), what);
    }
    // Allows a difference of 2 per byte for rounding and stops after five bad bytes, so a broken
    // scene does not flood the log. The byte number names the channel: 0 blue, 1 green, 2 red, 3
    // alpha.
    static void expectSame(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b, const std::string& what) {
        int bad = 0;
        for (size_t i = 0; i < a.size() && bad < 5; ++i)
            if (std::abs(int(a[i]) - int(b[i])) > 2) {
                ++bad;
                size_t pixel = i / 4;
                ADD_FAILURE() << what << ": pixel " << pixel % kSize << "," << pixel / kSize << " byte " << i % 4
                              << " ours " << int(a[i]) << " Mesa " << int(b[i]);
            }
    }

    static void* window;
    static OurSide* ours;
    static MesaSide* mesa;
};
void* FixedFunction::window = nullptr;
OurSide* FixedFunction::ours = nullptr;
MesaSide* FixedFunction::mesa = nullptr;

// A quad of screen pixels as a fan, a quarter pixel off the grid: no pixel
// centre lies on an edge, where the two sides' tie rules would part.
std::vector<Vertex> quad(float x0, float y0, float x1, float y1, uint32_t colour, float z = 0.5f, float u0 = 0,
                         float v0 = 0, float u1 = 1, float v1 = 1) {
    // A cell from 0 to 4 becomes 0.25 to 4.25 and covers the centres 1, 2, 3 and 4. Neighbouring
    // cells therefore meet without a gap or an overlap.
    x0 += 0.25f, y0 += 0.25f, x1 += 0.25f, y1 += 0.25f;
    return {{x0, y0, z, colour, u0, v0}, {x1, y0, z, colour, u1, v0}, {x1, y1, z, colour, u1, v1}, {x0, y1, z, colour, u0, v1}};
}

TEST_F(FixedFunction, AlphaTestAroundTheReference) {
    compare(
        [](Side& s) {
            s.state(kStateShadeMode, 1);
            s.state(kStateAlphaTestEnable, 1);
            s.state(kStateAlphaReference, 0x80);
            // One below, equal to and one above the reference. Columns are the eight functions and
            // rows these alphas, so less draws just the first row and less or equal the first two.
            const uint32_t alphas[3] = {0x7F, 0x80, 0x81};
            for (uint32_t function = 1; function <= 8; ++function) {
                s.state(kStateAlphaFunction, function);
                for (int row = 0; row < 3; ++row)
                    s.draw(6, quad(float(function - 1) * 4, float(row) * 4, float(function) * 4, float(row + 1) * 4,
                                   alphas[row] << 24 | 0x00FF8040),
                           false, false);
            }
        },
        "alpha test");
}

TEST_F(FixedFunction, FogUnderBothProjections) {
    // Linear fog from 10 to 60 in eye space; the orthographic side takes them
    // as device depths, as the render-state cache sends them.
    mesa->eyeFogStart = 10;
    mesa->eyeFogEnd = 60;
    for (int kind : {1, 2}) {
        // One depth before the fog, two within it and one past its end. At 20 the surface keeps
        // (60 - 20) / 50 = 0.8 of its colour, at 45 it keeps 0.3, and at 80 only fog is left.
        for (float depth : {2.0f, 20.0f, 45.0f, 80.0f}) {
            // With near 1 and far 100 an orthographic device depth is (z - 1) / 99, so 10 and 60
            // become 9/99 and 59/99.
            float start = kind == 1 ? 10.0f : 9.0f / 99.0f, end = kind == 1 ? 60.0f : 59.0f / 99.0f;
            uint32_t startBits, endBits;
            std::memcpy(&startBits, &start, 4);
            std::memcpy(&endBits, &end, 4);
            compare(
                [&](Side& s) {
                    s.projection(kind);
                    s.state(kStateFogEnable, 1);
                    s.state(kStateFogColour, 0xFF3060C0);
                    s.state(kStateFogTableMode, 3);
                    s.state(kStateFogStart, startBits);
                    s.state(kStateFogEnd, endBits);
                    // The visible half width is the depth itself under the perspective and 1 under
                    // the other projection, so the quad is twice as large as needed and covers
                    // every pixel, including those of the round before.
                    float half = kind == 1 ? depth * 2 : 2.0f;
                    s.draw(6,
                           {{-half, -half, depth, 0xFFF0F020}, {half, -half, depth, 0xFFF0F020},
                            {half, half, depth, 0xFFF0F020}, {-half, half, depth, 0xFFF0F020}},
                           false, false);
                },
                (std::string(kind == 1 ? "perspective" : "orthographic") + " fog at " + std::to_string(depth)).c_str());
        }
    }
}

TEST_F(FixedFunction, ShadingAndFill) {
    // Uneven coordinates keep the edges away from pixel centres. Different colours at the corners
    // tell the shade modes apart: flat takes the first corner's red for the whole triangle, smooth
    // blends all three.
    const std::vector<Vertex> triangle = {{2.13f, 1.37f, 0.5f, 0xFFFF0000}, {29.71f, 6.29f, 0.5f, 0xFF00FF00},
                                          {9.37f, 27.83f, 0.5f, 0xFF0000FF}};
    for (uint32_t shade : {1u, 2u})
        for (uint32_t fill : {1u, 3u})
            compare(
                [&](Side& s) {
                    s.state(kStateShadeMode, shade);
                    s.state(kStateFillMode, fill);
                    s.draw(4, triangle, false, false);
                },
                ("shade " + std::to_string(shade) + " fill " + std::to_string(fill)).c_str());
}

TEST_F(FixedFunction, CullingByDirect3DsWinding) {
    compare(
        [](Side& s) {
            // One column per cull mode: the first shows both triangles, the second only the lower
            // one and the third only the upper.
            for (uint32_t mode = 1; mode <= 3; ++mode) {
                s.state(kStateCullMode, mode);
                float x = float(mode - 1) * 10 + 0.31f;
                // Clockwise on screen (y down), then counter-clockwise.
                s.draw(4, {{x, 1.17f, 0.5f, 0xFFFF8000}, {x + 8, 1.17f, 0.5f, 0xFFFF8000}, {x, 9.41f, 0.5f, 0xFFFF8000}},
                       false, false);
                s.draw(4, {{x, 15.17f, 0.5f, 0xFF00A0FF}, {x, 23.41f, 0.5f, 0xFF00A0FF}, {x + 8, 15.17f, 0.5f, 0xFF00A0FF}},
                       false, false);
            }
        },
        "culling");
}

TEST_F(FixedFunction, BlendPairs) {
    // Sources 1 to 15 all occur, and the 16 pairs fill two rows of eight cells. For sources 12 and
    // 13 the listed destination has no effect, as the source factor names the pair.
    const std::pair<uint32_t, uint32_t> pairs[] = {{5, 6}, {2, 2},  {3, 4},  {9, 1},  {7, 8},   {10, 3},  {11, 2}, {12, 1},
                                                   {13, 5}, {14, 15}, {15, 14}, {2, 14}, {4, 10}, {6, 5},  {8, 7},   {1, 9}};
    compare(
        [&](Side& s) {
            int cell = 0;
            for (auto [source, destination] : pairs) {
                float x = float(cell % 8) * 4, y = float(cell / 8) * 4;
                // Lays down a known colour and alpha with blending off. For the pair 5, 6 the red
                // result is 48 * 176/255 + 128 * 79/255, about 73.
                s.state(kStateAlphaBlendEnable, 0);
                s.draw(6, quad(x, y, x + 4, y + 4, 0x608040C0), false, false);
                s.state(kStateAlphaBlendEnable, 1);
                s.state(kStateSourceBlend, source);
                s.state(kStateDestinationBlend, destination);
                s.draw(6, quad(x, y, x + 4, y + 4, 0xB030A050), false, false);
                ++cell;
            }
        },
        "blend pairs");
}

TEST_F(FixedFunction, ColourMasks) {
    compare(
        [](Side& s) {
            // Starts from a colour that differs from the quads in all four channels, so a wrongly
            // masked channel shows. Mask 5 writes red and blue: the cell ends with red 0xF0, green
            // 0x40, blue 0xD0 and alpha 0x80.
            s.clear(kClearTarget, 0x80204060, 1, 0);
            for (uint32_t mask = 0; mask < 16; ++mask) {
                s.state(kStateColourWriteEnable, mask);
                float x = float(mask % 8) * 4, y = float(mask / 8) * 4;
                s.draw(6, quad(x, y, x + 4, y + 4, 0xC0F0E0D0), false, false);
            }
        },
        "colour masks");
}

TEST_F(FixedFunction, StencilOperationsSaturatingAndWrapping) {
    compare(
        [](Side& s) {
            // The two ends of the 8-bit range and its middle. From 0xFF operation 4 stays at 0xFF
            // while 7 wraps to 0; from 0 operation 5 stays at 0 while 8 wraps to 0xFF; inverting
            // 0x7F gives 0x80.
            const uint32_t starts[3] = {0x00, 0x7F, 0xFF};
            s.state(kStateStencilEnable, 1);
            for (uint32_t op = 1; op <= 8; ++op)
                for (int row = 0; row < 3; ++row) {
                    float x = float(op - 1) * 4, y = float(row) * 4;
                    // The cell's starting value, then the operation with reference 0x40.
                    s.state(kStateStencilFunction, 8);
                    // Operation 3 replaces the stored value with the reference, which is how the
                    // cell gets its start.
                    s.state(kStateStencilPass, 3);
                    s.state(kStateStencilReference, starts[row]);
                    s.draw(6, quad(x, y, x + 4, y + 4, 0xFF000000), false, false);
                    // Applied once to the prepared cell by a second quad; 0x40 is not one of the
                    // starts, so a replace is told apart from a keep.
                    s.state(kStateStencilPass, op);
                    s.state(kStateStencilReference, 0x40);
                    s.draw(6, quad(x, y, x + 4, y + 4, 0xFF000000), false, false);
                }
            // Show every value an operation can leave as its own colour.
            s.state(kStateStencilPass, 1);
            // Equal, with the keep operation set just above: the quad colours those pixels whose
            // stencil holds the reference and leaves the stencil unchanged for the next value.
            s.state(kStateStencilFunction, 3);
            for (uint32_t value : {0x00u, 0x01u, 0x40u, 0x7Eu, 0x7Fu, 0x80u, 0xFEu, 0xFFu}) {
                s.state(kStateStencilReference, value);
                // Covers the three rows of 4 pixels. The value goes into red and its complement
                // into green, so 0x40 shows as 0xFF40BF33.
                s.draw(6, quad(0, 0, 32, 12, 0xFF000000 | value << 16 | (255 - value) << 8 | 0x33), false, false);
            }
        },
        "stencil operations");
}

TEST_F(FixedFunction, DepthFunctions) {
    compare(
        [](Side& s) {
            s.clear(kClearZBuffer, 0, 0.5f, 0);
            s.state(kStateZEnable, 1);
            // Keeps the buffer at 0.5, so each quad is tested against the cleared value: the rows
            // lie nearer, equal and farther.
            s.state(kStateZWriteEnable, 0);
            const float depths[3] = {0.25f, 0.5f, 0.75f};
            for (uint32_t function = 1; function <= 8; ++function) {
                s.state(kStateZFunction, function);
                for (int row = 0; row < 3; ++row) {
                    float x = float(function - 1) * 4, y = float(row) * 4;
                    // The subtraction gives the rows red values of 0x20, 0xF0 and 0xC0; its borrow
                    // takes alpha to 0xFE in the last two.
                    s.draw(6, quad(x, y, x + 4, y + 4, 0xFF20C0F0 - uint32_t(row) * 0x300000, depths[row]), false, false);
                }
            }
        },
        "depth functions");
}

TEST_F(FixedFunction, ModulateSelectAndSamplingModes) {
    for (uint32_t op : {kOpModulate, kOpSelectTexture})
        for (uint32_t filter : {kFilterPoint, kFilterLinear})
            for (uint32_t address : {kAddressWrap, kAddressClamp})
                compare(
                    [&](Side& s) {
                        s.texture(true);
                        // Both channels get the same operation, since MesaSide maps only equal
                        // pairs to a texture environment.
                        s.stageOps(op, op);
                        s.sampler(kSamplerMagFilter, filter);
                        s.sampler(kSamplerMinFilter, filter);
                        s.sampler(kSamplerAddressU, address);
                        s.sampler(kSamplerAddressV, address);
                        // The coordinates run from -0.5 to 1.5, two texture widths over 32 pixels,
                        // so a texel is 8 pixels wide. The outer quarter on each side lies outside
                        // 0 to 1, where wrapping repeats the texture and clamping stretches its
                        // edge.
                        s.draw(6, quad(0, 0, 32, 32, 0x80FF40C0, 0.5f, -0.5f, -0.5f, 1.5f, 1.5f), true, false);
                    },
                    ("op " + std::to_string(op) + " filter " + std::to_string(filter) + " address " +
                     std::to_string(address))
                        .c_str());
}

TEST_F(FixedFunction, LightingWithoutALight) {
    compare(
        [](Side& s) {
            // Lighting needs untransformed vertices with normals, which the screen-pixel
            // projection does not supply.
            s.projection(2);
            s.state(kStateLighting, 1);
            s.state(kStateAmbient, 0xFF408020);
            s.draw(6,
                   {{-2, -2, 5, 0x9010F080}, {2, -2, 5, 0x9010F080}, {2, 2, 5, 0x9010F080}, {-2, 2, 5, 0x9010F080}},
                   false, true);
        },
        "lighting without a light");
}

// --- lights ---------------------------------------------------------------------------

RenderLight directional(float x, float y, float z, RenderColour diffuse) {
    RenderLight l;
    l.type = kLightDirectional;
    l.diffuse = diffuse;
    l.direction[0] = x, l.direction[1] = y, l.direction[2] = z;
    return l;
}

// A point light as the engine makes one: attenuation 1 and 1 / range.
RenderLight point(float x, float y, float z, float range, RenderColour diffuse) {
    RenderLight l;
    l.type = kLightPoint;
    l.diffuse = diffuse;
    l.position[0] = x, l.position[1] = y, l.position[2] = z;
    // A point light has no direction, so the field is set to zero instead of keeping its default.
    l.direction[0] = l.direction[1] = l.direction[2] = 0;
    l.range = range;
    l.attenuation0 = 1;
    // With range 6 a vertex 3 units away gets 1 / (1 + 3/6), two thirds of the light. A range of 0
    // would divide by zero, so the linear term is then 0.
    l.attenuation1 = range > 0 ? 1 / range : 0;
    return l;
}

// Render states are 32-bit integers; Direct3D expects fog distances as the bit pattern of a float,
// not as a rounded number.
uint32_t float4Bits(float f) {
    uint32_t bits;
    std::memcpy(&bits, &f, 4);
    return bits;
}

// A unit cube about the origin, two triangles a face, each face its own colour.
std::vector<Vertex> cube(float half) {
    const float normals[6][3] = {{1, 0, 0}, {-1, 0, 0}, {0, 1, 0}, {0, -1, 0}, {0, 0, 1}, {0, 0, -1}};
    const uint32_t colours[6] = {0xFFF04020, 0xFF20F040, 0xFF4020F0, 0xC0F0F020, 0xFF20F0F0, 0xE0F020F0};
    std::vector<Vertex> out;
    for (int f = 0; f < 6; ++f) {
        const float* n = normals[f];
        // An axis lying in the face: y for the x faces, x for the others. The cross product with
        // the normal gives the second axis; for +z these are (1, 0, 0) and (0, 1, 0), so with half
        // 2 the first corner is (-2, -2, 2).
        float u[3] = {n[1] != 0 || n[2] != 0 ? 1.0f : 0.0f, n[0] != 0 ? 1.0f : 0.0f, 0};
        float v[3] = {n[1] * u[2] - n[2] * u[1], n[2] * u[0] - n[0] * u[2], n[0] * u[1] - n[1] * u[0]};
        auto corner = [&](float a, float b) {
            Vertex vertex{};
            vertex.x = half * (n[0] + a * u[0] + b * v[0]);
            vertex.y = half * (n[1] + a * u[1] + b * v[1]);
            vertex.z = half * (n[2] + a * u[2] + b * v[2]);
            vertex.colour = colours[f];
            vertex.nx = n[0], vertex.ny = n[1], vertex.nz = n[2];
            return vertex;
        };
        Vertex c[4] = {corner(-1, -1), corner(1, -1), corner(1, 1), corner(-1, 1)};
        out.insert(out.end(), {c[0], c[1], c[2], c[0], c[2], c[3]});
    }
    return out;
}

// A sphere of radius r with per-vertex normals, as a triangle list.
std::vector<Vertex> sphere(float r, int stacks, int slices) {
    std::vector<Vertex> out;
    // Step i goes from the pole at +y to the one at -y and j goes round the axis. The unit vector
    // serves as the normal and, times r, as the position. The colour changes with both steps, so
    // interpolation has something to show.
    auto at = [&](int i, int j) {
        float t = float(M_PI) * float(i) / float(stacks), p = 2 * float(M_PI) * float(j) / float(slices);
        Vertex v{};
        v.nx = std::sin(t) * std::cos(p), v.ny = std::cos(t), v.nz = std::sin(t) * std::sin(p);
        v.x = r * v.nx, v.y = r * v.ny, v.z = r * v.nz;
        v.colour = 0xFF000000u | uint32_t(0x40 + 0x20 * (i % 4)) << 16 | uint32_t(0xF0 - 0x10 * (j % 8)) << 8 | 0x90;
        return v;
    };
    for (int i = 0; i < stacks; ++i)
        for (int j = 0; j < slices; ++j) {
            // Next to a pole two of the four corners coincide, and one of the two triangles
            // shrinks to a line that covers no pixel.
            Vertex a = at(i, j), b = at(i, j + 1), c = at(i + 1, j + 1), d = at(i + 1, j);
            out.insert(out.end(), {a, b, c, a, c, d});
        }
    return out;
}

// A grid of quads on the plane z = depth facing the eye, cells of size cell
// from about -extent to extent; keep chooses the cells by their four corners.
template <typename Keep>
std::vector<Vertex> wall(float extent, float cell, float depth, uint32_t colour, Keep keep) {
    std::vector<Vertex> out;
    // Off the pixel grid, so that no pixel centre lies on an edge.
    for (float y = -extent + 0.07f; y < extent - 1e-3f; y += cell)
        for (float x = -extent + 0.13f; x < extent - 1e-3f; x += cell) {
            Vertex c[4] = {{x, y, depth, colour}, {x + cell, y, depth, colour}, {x + cell, y + cell, depth, colour},
                           {x, y + cell, depth, colour}};
            // Decided for the whole cell, so keep sees all four corners and a cell is never cut.
            // The vertices carry the default normal, which faces the eye.
            if (!keep(c)) continue;
            out.insert(out.end(), {c[0], c[1], c[2], c[0], c[2], c[3]});
        }
    return out;
}

// Vectors are rows, so the left factor acts first: turn about x, then about y, then move to z 6. A
// cube of half size 2 reaches at most 3.47 from its centre and so stays beyond the near plane at
// 1. The lambda turns the builder's output argument into a value.
Matrix4 cubeWorld() {
    return multiplyMatrix4(multiplyMatrix4(buildRotationX(0.5f), buildRotationY(0.6f)), [] {
        Matrix4 t;
        buildTranslation(t, 0.3f, -0.2f, 6);
        return t;
    }());
}

TEST_F(FixedFunction, LitCubeWithADirectionalLightAndAmbient) {
    // The second round draws over the first without a clear. The depth function is less or equal,
    // so the same faces at the same depth pass again and replace the colours.
    for (bool colours : {true, false})
        compare(
            [&](Side& s) {
                s.projection(1);
                s.world(cubeWorld());
                s.vertexColour = colours;
                // Culling is off, so the depth test alone keeps the far faces behind the near
                // ones.
                s.state(kStateZEnable, 1);
                s.state(kStateLighting, 1);
                s.state(kStateAmbient, 0xFF203848);
                s.material(engineMaterial());
                s.light(0, directional(0.4f, -0.6f, 1, {0.9f, 0.7f, 0.5f, 0}));
                s.lightOn(0, true);
                s.draw(4, cube(2), false, true);
            },
            colours ? "lit cube, vertex colours" : "lit cube, material colour");
}

TEST_F(FixedFunction, PointLightInsideItsRangeAndAmbientBeyondIt) {
    // Light 3 units in front of a wall 8 away, range 6: a corner is in range when x^2 + y^2 <= 27.
    auto inRange = [](const Vertex& v) { return v.x * v.x + v.y * v.y + 9 <= 36 - 0.5f; };
    // The light is 3 in front of the wall, which adds 9 to the squared distance, and the range
    // squared is 36. The margin of 0.5 leaves out corners so close to the limit that rounding
    // would decide.
    auto beyond = [](const Vertex& v) { return v.x * v.x + v.y * v.y + 9 > 36 + 0.5f; };
    auto setUpLight = [](Side& s) {
        s.projection(1);
        s.state(kStateLighting, 1);
        s.state(kStateAmbient, 0xFF403020);
        s.material(engineMaterial());
        s.light(2, point(0, 0, 5, 6, {1, 0.8f, 0.6f, 0}));
        s.lightOn(2, true);
    };
    compare(
        [&](Side& s) {
            setUpLight(s);
            // All four corners must be in range: light is computed per vertex, and a cell with one
            // dark corner would fade across on our side but not on Mesa's.
            s.draw(4, wall(8, 1, 8, 0xFFC0D0E0, [&](const Vertex* c) { return std::all_of(c, c + 4, inRange); }),
                   false, true);
        },
        "point light in range");
    // Beyond the range only the ambient lights: material ambient (1) x the global ambient.
    ours->clear(kClearTarget | kClearZBuffer, 0xFF000000, 1, 0);
    // Run on our side alone, because OpenGL has no range and would still light these cells. The
    // result is checked against computed values instead.
    setUpLight(*ours);
    ours->draw(4, wall(8, 1, 8, 0xFFC0D0E0, [&](const Vertex* c) { return std::all_of(c, c + 4, beyond); }), false,
               true);
    std::vector<uint8_t> pixels = ours->read();
    int lit = 0;
    for (size_t i = 0; i < pixels.size(); i += 4) {
        if (pixels[i] == 0 && pixels[i + 1] == 0 && pixels[i + 2] == 0) continue;  // the black clear
        ++lit;
        // The ambient 0xFF403020 read in byte order: blue 0x20, green 0x30, red 0x40. The light's
        // own colour must not show.
        EXPECT_NEAR(pixels[i], 0x20, 1) << "pixel " << i / 4;
        EXPECT_NEAR(pixels[i + 1], 0x30, 1) << "pixel " << i / 4;
        EXPECT_NEAR(pixels[i + 2], 0x40, 1) << "pixel " << i / 4;
    }
    // Without this a blank picture would pass, as the loop skips every black pixel.
    EXPECT_GT(lit, 100);
}

TEST_F(FixedFunction, EightLightsAtOnce) {
    compare(
        [](Side& s) {
            s.projection(1);
            s.world([] {
                Matrix4 t;
                buildTranslation(t, 0, 0, 7);
                return t;
            }());
            s.state(kStateZEnable, 1);
            s.state(kStateLighting, 1);
            s.state(kStateAmbient, 0xFF101010);
            s.material(engineMaterial());
            for (int i = 0; i < 8; ++i) {
                // About an eighth of a turn for each light, so they surround the sphere.
                float a = float(i) * 0.785f;
                // Each light gets its own colour, so two lights mixed up would change the picture.
                RenderColour c{0.15f + 0.1f * float(i % 3), 0.1f + 0.08f * float(i % 4), 0.3f - 0.03f * float(i), 0};
                // Even indices are directional and odd ones point lights, so both kinds are summed
                // in one draw. The range of 1000 is far beyond the sphere, which keeps the cut-off
                // out of the comparison.
                if (i % 2 == 0) s.light(i, directional(std::cos(a), std::sin(a), 0.8f, c));
                else s.light(i, point(3 * std::cos(a), 3 * std::sin(a), 2, 1000, c));
                s.lightOn(i, true);
            }
            s.draw(4, sphere(3, 10, 16), false, true);
        },
        "eight lights");
}

TEST_F(FixedFunction, ScaledWorldWithAndWithoutNormalisation) {
    for (uint32_t normalise : {0u, 1u})
        compare(
            [&](Side& s) {
                s.projection(1);
                Matrix4 scale;
                // The uneven scale acts before the rotation. Normals go through the inverse
                // transpose, so a unit normal along x shrinks to 0.625 and one along y grows to
                // about 1.67; unless normalised, the brightness changes with them.
                buildScaling(scale, 1.6f, 0.6f, 1);
                s.world(multiplyMatrix4(scale, cubeWorld()));
                s.state(kStateZEnable, 1);
                s.state(kStateLighting, 1);
                s.state(kStateNormalizeNormals, normalise);
                s.state(kStateAmbient, 0xFF181818);
                s.material(engineMaterial());
                s.light(0, directional(0.2f, -0.3f, 1, {0.5f, 0.45f, 0.4f, 0}));
                s.lightOn(0, true);
                s.draw(4, sphere(2, 8, 12), false, true);
            },
            normalise ? "scaled world, normalised" : "scaled world, not normalised");
}

TEST_F(FixedFunction, FoggedLitPlaneUnderAPerspective) {
    // MesaSide takes its fog distances from here. They must equal the 10 and 60 the scene sends
    // below, which reach only our side.
    mesa->eyeFogStart = 10;
    mesa->eyeFogEnd = 60;
    compare(
        [](Side& s) {
            s.projection(1);
            s.state(kStateZEnable, 1);
            s.state(kStateLighting, 1);
            s.state(kStateAmbient, 0xFF202020);
            s.material(engineMaterial());
            s.light(1, directional(0.3f, -1, 0.5f, {0.8f, 0.8f, 0.7f, 0}));
            s.lightOn(1, true);
            s.state(kStateFogEnable, 1);
            s.state(kStateFogColour, 0xFF6080A0);
            s.state(kStateFogTableMode, 3);
            // Under a perspective the layer takes the distances in eye space, so they go in as
            // they are and not as device depths.
            s.state(kStateFogStart, float4Bits(10));
            s.state(kStateFogEnd, float4Bits(60));
            std::vector<Vertex> floor;
            // Thirteen rows from z 2 to 80 pass through the clear zone, the ramp and full fog.
            // With a 90 degree view the plane at y -2 enters the picture at its bottom edge at z
            // 2.
            for (float z = 2; z < 80; z += 6)
                for (float x = -40; x < 40; x += 10) {
                    Vertex c[4] = {{x, -2, z, 0xFFD0C080}, {x + 10, -2, z, 0xFFD0C080}, {x + 10, -2, z + 6, 0xFFD0C080},
                                   {x, -2, z + 6, 0xFFD0C080}};
                    // The floor faces up, so the default normal towards the eye is replaced; the
                    // light travels mostly downwards and meets it.
                    for (Vertex& v : c) v.nx = 0, v.ny = 1, v.nz = 0;
                    floor.insert(floor.end(), {c[0], c[1], c[2], c[0], c[2], c[3]});
                }
            s.draw(4, floor, false, true);
        },
        "fogged lit plane");
}

}  // namespace
