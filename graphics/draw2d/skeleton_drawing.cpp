/*
 * Poses a skeleton and turns its visible slots into textured triangles in the vertex batch. The
 * entry points switch the skeleton code to y-down, then pick a state: the instance's own, or a
 * temporary one that lives for a single call. That state is posed for a frame or a time and handed
 * to drawSkeleton, or to drawBounds for the outline. The order matters, because both read the pose
 * left in the state. Sprite drawing enters through the installed hook, which leads to
 * drawForInstance.
 */
#include "graphics/draw2d/skeleton_drawing.h"

#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

#include "data/skeleton_instance.h"
#include "data/skeleton_sprite.h"
#include "data/sprite_table.h"
#include "graphics/device/vertex_batch.h"
#include "graphics/device/vertex_layouts.h"
#include "graphics/draw2d/draw2d.h"
#include "graphics/draw2d/sprite_drawing.h"
#include "graphics/draw3d/draw_depth.h"
#include "graphics/textures/texture_table.h"
#include "platform/skeleton/skeleton.h"
#include "world/instances/instance.h"

namespace {

// Region corners in the order of the two triangles: 2, 3, 4, 4, 1, 2 counted from 1.
constexpr int kRegionCorners[6] = {1, 2, 3, 3, 0, 1};

// A channel of the vertex colour: the product times 255, truncated, low 8 bits kept.
uint32_t channelByte(double product) {
    // Values outside 0..1 wrap instead of being clamped: 0.5 gives 127, 1.2 gives 306 and so 50,
    // and -0.1 gives -25 and so 231.
    const double scaled = std::trunc(product * 255.0);
    // Written as a negated range so that NaN, which fails both comparisons, also returns 0 before
    // the integer conversion.
    if (!(scaled > -2147483648.0 && scaled < 2147483648.0)) return 0;
    return uint32_t(int64_t(scaled)) & 0xFFu;
}

// What a page's texture coordinates are drawn with: its texture, and the
// factors from the page image's 0..1 to the texture's own (a texture may be
// larger than the image it holds).
struct PageTexture {
    // Stays null when the page has no texture in the table; the attachment is still batched, with
    // a null texture and scales of 1.
    const DeviceTexture* texture = nullptr;
    float uScale = 1, vScale = 1;
};
PageTexture pageTexture(const platform::SkeletonAtlasPage* page) {
    PageTexture out;
    if (!page || !textureExists(page->rendererHandle)) return out;
    const TextureTableEntry& slot = *textureTable.entries[size_t(page->rendererHandle)];
    out.texture = slot.texture;
    // A page image 300 wide in a texture 512 wide has a texelWidth of 1/512, so uScale is 300/512,
    // about 0.586, and a u of 1 lands on the image's right edge.
    if (page->width > 0 && slot.texelWidth > 0) out.uScale = float(page->width) * slot.texelWidth;
    if (page->height > 0 && slot.texelHeight > 0) out.vScale = float(page->height) * slot.texelHeight;
    return out;
}

// The state a draw works with: the given one, or a temporary one made from the data.
class StateForDraw {
public:
    // A given state is used as it is, even when it is not ready; get() then returns null and
    // nothing is drawn. A temporary is made when none was given, and a failed init leaves state_
    // null.
    StateForDraw(const SkeletonData& data, SkeletonInstance* given) : state_(given) {
        if (state_) return;
        temporary_ = std::make_unique<SkeletonInstance>();
        if (temporary_->init(data)) state_ = temporary_.get();
    }
    SkeletonInstance* get() const { return state_ && state_->ready() ? state_ : nullptr; }

private:
    std::unique_ptr<SkeletonInstance> temporary_;
    // Borrowed: points either at the caller's state or into temporary_, so what get() returns must
    // not outlive this object when the state is temporary.
    SkeletonInstance* state_ = nullptr;
};

// The animation (null: the first) on track 0 and the skin (null: the default)
// of a temporary state, slots in set-up pose.
void startTemporary(SkeletonInstance& state, const char* animation, const char* skin) {
    state.setAnimationTrack0(animation);
    state.setSkin(skin);
}

}  // namespace

// Walks the slots in draw order, so later ones land over earlier ones. The skeleton must already
// be posed, since the world vertices are computed from its bones and slots as they stand.
void SkeletonData::drawSkeleton(const platform::Skeleton& skeleton, int32_t colour, float alpha) const {
    // The engine colour has red in its low byte; the vertex colour built below has red in bits 16
    // to 23, so red and blue change places.
    const double r = double(colour & 0xFF) / 255.0, g = double((colour >> 8) & 0xFF) / 255.0,
                 b = double((colour >> 16) & 0xFF) / 255.0;
    const float z = getDrawDepth();
    // Shared by the mesh slots of this call, so its storage is reused from one to the next.
    std::vector<float> world;
    for (const platform::SkeletonSlot* slot : skeleton.drawOrder) {
        if (!slot || !slot->attachment) continue;
        // Each channel is slot times skeleton times the caller's colour or alpha. A slot alpha of
        // 0.5, a skeleton alpha of 1 and a caller alpha of 0.5 give 0.25, stored as 63.
        const uint32_t vertexColour = channelByte(double(slot->a) * skeleton.a * alpha) << 24 |
                                      channelByte(double(slot->r) * skeleton.r * r) << 16 |
                                      channelByte(double(slot->g) * skeleton.g * g) << 8 |
                                      channelByte(double(slot->b) * skeleton.b * b);
        const platform::SkeletonAttachment& attachment = *slot->attachment;
        if (attachment.type == platform::SkeletonAttachmentType::Region) {
            const auto& region = static_cast<const platform::SkeletonRegionAttachment&>(attachment);
            float corners[8];
            region.computeWorldVertices(*slot->bone, corners);
            const PageTexture page = pageTexture(region.page);
            auto* v = static_cast<TexturedVertex*>(
                allocBatchVertices(PrimitiveKind::TriangleList, page.texture, int32_t(sizeof(TexturedVertex)), 6));
            // No room in the batch drops this attachment alone; the slots after it are still
            // tried.
            if (!v) continue;
            for (int k = 0; k < 6; ++k) {
                const int c = kRegionCorners[k];
                v[k] = TexturedVertex{corners[2 * c], corners[2 * c + 1], z, vertexColour,
                                      region.uvs[2 * c] * page.uScale, region.uvs[2 * c + 1] * page.vScale};
            }
            continue;
        }
        // Both mesh kinds are reduced to a page, texture coordinates and triangle indices here, so
        // the code after the branches serves either one.
        const platform::SkeletonAtlasPage* pagePointer = nullptr;
        const std::vector<float>* uvs = nullptr;
        const std::vector<int32_t>* triangles = nullptr;
        if (attachment.type == platform::SkeletonAttachmentType::Mesh) {
            const auto& mesh = static_cast<const platform::SkeletonMeshAttachment&>(attachment);
            pagePointer = mesh.page;
            uvs = &mesh.uvs;
            triangles = &mesh.triangles;
        } else if (attachment.type == platform::SkeletonAttachmentType::SkinnedMesh) {
            const auto& mesh = static_cast<const platform::SkeletonSkinnedMeshAttachment&>(attachment);
            pagePointer = mesh.page;
            uvs = &mesh.uvs;
            triangles = &mesh.triangles;
        } else {
            continue;
        }
        const size_t floats = platform::attachmentWorldVertexFloats(attachment);
        // Positions and texture coordinates are indexed alike below, so requiring at least as many
        // uvs as world floats lets the one bounds check on the index cover both arrays.
        if (triangles->empty() || uvs->size() < floats) continue;
        world.resize(floats);
        platform::computeAttachmentWorldVertices(attachment, *slot, world.data());
        const PageTexture page = pageTexture(pagePointer);
        auto* v = static_cast<TexturedVertex*>(allocBatchVertices(PrimitiveKind::TriangleList, page.texture,
                                                                  int32_t(sizeof(TexturedVertex)),
                                                                  int32_t(triangles->size())));
        if (!v) continue;
        for (size_t k = 0; k < triangles->size(); ++k) {
            // Two floats per vertex: index 5 reads floats 10 and 11. A negative index turns into a
            // huge unsigned value and is caught by the same check.
            const size_t at = size_t((*triangles)[k]) * 2;
            // The reader keeps indices below the vertex count; an index past it draws at the origin.
            if (at + 1 >= floats) {
                v[k] = TexturedVertex{0, 0, z, 0, 0, 0};
                continue;
            }
            v[k] = TexturedVertex{world[at], world[at + 1], z, vertexColour, (*uvs)[at] * page.uScale,
                                  (*uvs)[at + 1] * page.vScale};
        }
    }
}

// Draws with the instance's state when there is one, otherwise with a temporary one. Changes made
// to an instance's animation or skin here stay in its state after the call.
void SkeletonData::draw(Instance* instance, const char* animation, const char* skin, int32_t frame, float x, float y,
                        float xs, float ys, float angle, int32_t colour, float alpha) const {
    platform::setSkeletonYDown(true);
    const StateForDraw holder(*this, instance ? instance->skeletonState() : nullptr);
    SkeletonInstance* state = holder.get();
    if (!state) return;
    // A name that already matches leaves track 0 alone; a null name goes through to the setter
    // each time. The skin follows the same rule.
    if (!animation || std::strcmp(animation, state->trackAnimationName(0)) != 0) state->setAnimationTrack0(animation);
    if (!skin || std::strcmp(skin, state->skinName()) != 0) state->setSkin(skin);
    state->updateSkeletonPose(frame, x, y, xs, ys, angle, nullptr);
    drawSkeleton(*state->skeleton, colour, alpha);
}

// Draws for the instance whose draw event is running, and falls back to a temporary state when
// that instance has no ready state for this skeleton.
void SkeletonData::drawForInstance(int32_t frame, float x, float y, float xs, float ys, float angle, int32_t colour,
                                   float alpha) const {
    Instance* instance = drawingInstance;
    SkeletonInstance* state = instance ? instance->skeletonState() : nullptr;
    // The instance's state poses only its own skeleton: another skeletal sprite
    // drawn from its draw event draws as without an instance.
    if (!state || !state->ready() || state->skeletonData != data.get()) {
        draw(nullptr, nullptr, nullptr, frame, x, y, xs, ys, angle, colour, alpha);
        return;
    }
    platform::setSkeletonYDown(true);
    // Passing the instance lets the pose update reach its animation-update event, unlike in draw,
    // which passes null.
    state->updateSkeletonPose(frame, x, y, xs, ys, angle, instance);
    // The animation-update event may have changed the instance's sprite and freed the state.
    if (instance->skeleton != state) return;
    drawSkeleton(*state->skeleton, colour, alpha);
    if (state->drawBounds) drawBounds(*state->bounds);
}

// Uses a temporary state even while an instance is drawing, so the instance's animation, skin and
// pose stay untouched.
void SkeletonData::drawAtTime(const char* animation, const char* skin, float seconds, float x, float y, float xs,
                              float ys, float angle, int32_t colour, float alpha) const {
    platform::setSkeletonYDown(true);
    const StateForDraw holder(*this, nullptr);
    SkeletonInstance* state = holder.get();
    if (!state) return;
    startTemporary(*state, animation, skin);
    state->poseAtTime(seconds, x, y, xs, ys, angle);
    drawSkeleton(*state->skeleton, colour, alpha);
}

// Poses a temporary state with the default skin and draws the outline without the skeleton itself.
void SkeletonData::drawBoundsAt(const char* animation, int32_t frame, float x, float y, float xs, float ys,
                                float angle) const {
    platform::setSkeletonYDown(true);
    const StateForDraw holder(*this, nullptr);
    SkeletonInstance* state = holder.get();
    if (!state) return;
    startTemporary(*state, animation, nullptr);
    state->updateSkeletonPose(frame, x, y, xs, ys, angle, nullptr);
    drawBounds(*state->bounds);
}

// Draws the enclosing rectangle as four lines, then each polygon as a closed loop in the current
// draw colour.
void SkeletonData::drawBounds(const platform::SkeletonBounds& bounds) {
    drawLine(bounds.minX, bounds.minY, bounds.minX, bounds.maxY);
    drawLine(bounds.minX, bounds.maxY, bounds.maxX, bounds.maxY);
    drawLine(bounds.maxX, bounds.maxY, bounds.maxX, bounds.minY);
    drawLine(bounds.maxX, bounds.minY, bounds.minX, bounds.minY);
    for (const std::vector<float>& polygon : bounds.polygons) {
        const size_t n = polygon.size() / 2;
        for (size_t j = 0; j < n; ++j) {
            // The modulo joins the last point to the first: three points give 0-1, 1-2 and 2-0. An
            // empty polygon never gets here, so n is not 0.
            const size_t k = (j + 1) % n;
            drawLine(polygon[2 * j], polygon[2 * j + 1], polygon[2 * k], polygon[2 * k + 1]);
        }
    }
}

void installSkeletonSpriteDrawing() {
    spriteDrawHooks.drawSkeleton = [](const Sprite& sprite, int32_t frame, float x, float y, float xs, float ys,
                                      float angle, int32_t colour, float alpha) {
        // A sprite whose skeleton is absent or incomplete draws nothing.
        if (sprite.skeleton && sprite.skeleton->isComplete())
            sprite.skeleton->drawForInstance(frame, x, y, xs, ys, angle, colour, alpha);
    };
}
