/*
 * Holds one animated skeleton: builds it from skeleton data, poses it by frame and transform, and
 * exposes its animations, skins, bones and attachments. initFrom has to succeed first; until then
 * the posing and changing methods return without effect. Posing goes through pose, which advances
 * the animation by the frame difference, lets an instance's event move bones, and then computes
 * the world transform and the bounds. The skeleton data is only pointed to, so it must outlive the
 * state, and states built from it share it. Attachments made at run time belong to the state
 * together with their atlases.
 */
#include "data/skeleton_instance.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "base/debug_output.h"
#include "data/object_type.h"
#include "data/skeleton_sprite.h"
#include "data/sprite_table.h"
#include "data/texture_pages.h"
#include "io/container_tables.h"
#include "io/value_containers.h"
#include "vm/value.h"

// Either hook may be unset: the code here tests each one before calling it.
SkeletonInstanceHooks skeletonInstanceHooks;

namespace {

// Map keys of the bone exchanges.
constexpr const char* kKeyLength = "length";
constexpr const char* kKeyX = "x";
constexpr const char* kKeyY = "y";
constexpr const char* kKeyRotation = "rotation";
constexpr const char* kKeyScaleX = "scale_x";
constexpr const char* kKeyScaleY = "scale_y";
// The world and parent keys are only written by the getters; the setters do not read them back.
constexpr const char* kKeyWorldX = "world_x";
constexpr const char* kKeyWorldY = "world_y";
constexpr const char* kKeyWorldRotation = "world_rotation";
constexpr const char* kKeyWorldScaleX = "world_scale_x";
constexpr const char* kKeyWorldScaleY = "world_scale_y";
constexpr const char* kKeyParent = "parent";

// The key is a temporary string value, released here once the map has been changed. The value
// stays the caller's to release, as putText does.
void putValue(ValueMap& map, const char* key, const Value& value) {
    Value k = Value::makeReal(0);
    k.initString(key);
    map.replace(k, value);
    k.release();
}

void putReal(ValueMap& map, const char* key, double number) { putValue(map, key, Value::makeReal(number)); }

void putText(ValueMap& map, const char* key, const char* text) {
    Value v = Value::makeReal(0);
    v.initString(text);
    putValue(map, key, v);
    v.release();
}

// The map's value under key as a float into out; nothing when the key is absent.
void takeFloat(const ValueMap& map, const char* key, float& out) {
    Value k = Value::makeReal(0);
    k.initString(key);
    if (const ValueMapEntry* entry = map.find(k)) {
        // The conversion runs on a copy, since the map is const here.
        Value copy = entry->value;
        out = float(copy.toReal());
    }
    k.release();
}

void putParent(ValueMap& map, const platform::SkeletonBoneData& data) {
    if (data.parent) putText(map, kKeyParent, data.parent->name.c_str());
}

// A real truncated toward zero into an int32; out of range or NaN gives 0.
int32_t truncateToInt(double value) {
    // The limits lie one past the int32 range because truncation pulls fractions back in:
    // 2147483647.9 becomes 2147483647. NaN fails both comparisons.
    return value > -2147483649.0 && value < 2147483648.0 ? int32_t(value) : 0;
}

// States whose animation-update event is running, innermost last, and those of
// them freed meanwhile.
std::vector<SkeletonInstance*> statesPosing;
std::vector<SkeletonInstance*> statesRetired;

bool listed(const std::vector<SkeletonInstance*>& list, const SkeletonInstance* state) {
    return std::find(list.begin(), list.end(), state) != list.end();
}

// Installed as the animation state's listener by initFrom, so track events end here without
// effect.
void ignoreTrackEvent(platform::SkeletonAnimationState&, int32_t, platform::SkeletonTrackEvent) {}

}  // namespace

// A state must be deleted through this function, because the animation-update event can run code
// that deletes the very state being posed. In that case the state is only listed, and pose deletes
// it once its outermost event has returned.
void deleteSkeletonInstance(SkeletonInstance* state) {
    if (!state) return;
    if (listed(statesPosing, state)) {
        // Listed once however often deletion is asked for, since pose erases a single entry before
        // deleting.
        if (!listed(statesRetired, state)) statesRetired.push_back(state);
        return;
    }
    delete state;
}

int32_t skeletonFrameRate() {
    // A missing hook, zero and a negative rate all lead to the default, so callers can rely on a
    // positive rate.
    const int32_t rate = skeletonInstanceHooks.frameRate ? skeletonInstanceHooks.frameRate() : 0;
    return rate > 0 ? rate : kSkeletonDefaultFrameRate;
}

// The old skeleton goes before the data is checked, so a failed init leaves the state empty and
// not on its former skeleton.
bool SkeletonInstance::init(const SkeletonData& data) {
    free();
    if (!data.isComplete()) return false;
    return initFrom(*data.data);
}

bool SkeletonInstance::initFrom(const platform::SkeletonData& data) {
    free();
    lastFrame = 0;
    drawBounds = 0;
    skeletonData = &data;
    skeleton = std::make_unique<platform::Skeleton>(data);
    platform::SkeletonBone* root = skeleton->root();
    if (!root) {
        free();
        return false;
    }
    // The root's set-up scale is kept aside because pose overwrites the root's scale; each pose
    // multiplies the requested scale by these values.
    baseScaleX = root->scaleX;
    baseScaleY = root->scaleY;
    animationStateData = std::make_unique<platform::SkeletonAnimationStateData>(data);
    // The animation state is built on the mix data made just before it, which is why free drops
    // the two in the opposite order.
    animationState = std::make_unique<platform::SkeletonAnimationState>(*animationStateData);
    animationState->userData = this;
    animationState->listener = ignoreTrackEvent;
    if (!data.animations.empty()) {
        // Track 0 starts looping the first animation, and currentAnimation follows it because pose
        // takes the cycle length from there.
        currentAnimation = data.findAnimation(data.animations[0]->name);
        animationState->setAnimation(0, currentAnimation, true);
    }
    // Skin first, then the slots' set-up pose, so the slots are set with the skin in place;
    // setSkin and copyFrom keep the same order.
    if (data.defaultSkin) skeleton->setSkinByName(data.defaultSkin->name);
    skeleton->setSlotsToSetupPose();
    bounds = std::make_unique<platform::SkeletonBounds>();
    return true;
}

void SkeletonInstance::free() {
    animationState.reset();
    animationStateData.reset();
    bounds.reset();
    skeleton.reset();
    // Attachments point at their atlases' pages: the atlases go last.
    customAttachments.clear();
    customAtlases.clear();
    customAttachmentCount = 0;
    currentAnimation = nullptr;
    skeletonData = nullptr;
}

// Builds a new skeleton on the same data and replays the other's settings on it, so the two states
// share no skeleton or custom attachment. If the other state is not ready or the build fails, this
// one ends up empty.
void SkeletonInstance::copyFrom(const SkeletonInstance& other) {
    // Copying onto itself would free the source before it was read.
    if (&other == this) return;
    if (!other.ready() || !other.skeletonData || !initFrom(*other.skeletonData)) {
        free();
        return;
    }
    const platform::Skeleton& theirs = *other.skeleton;
    // Only track 0 is carried over; animations on higher tracks are not copied.
    if (!other.animationState->tracks.empty() && other.animationState->tracks[0] &&
        other.animationState->tracks[0]->animation)
        setAnimation(other.animationState->tracks[0]->animation->name.c_str(), 0);

    // An unnamed skin cannot be found by name, so the default skin takes its place; no skin at all
    // is passed on as the empty name.
    if (theirs.skin) {
        if (!theirs.skin->name.empty()) {
            skeleton->setSkinByName(theirs.skin->name);
        } else if (skeletonData->defaultSkin) {
            skeleton->setSkinByName(skeletonData->defaultSkin->name);
        }
    } else {
        skeleton->setSkinByName("");
    }
    skeleton->setSlotsToSetupPose();

    for (const auto& attachment : other.customAttachments)
        if (attachment->type == platform::SkeletonAttachmentType::Region) copyCustomAttachment(*attachment);
    // Every slot shows what the other's shows: the same skin attachment (both
    // share the skeleton data), this state's copy of a custom one, or nothing.
    // Looked up by name, another skin's attachment of that name could win.
    for (size_t i = 0; i < skeleton->slots.size() && i < theirs.slots.size(); ++i) {
        const platform::SkeletonAttachment* attachment = theirs.slots[i]->attachment;
        // Originals and copies are matched by index, which relies on the loop above having
        // appended the copies in the same order.
        for (size_t k = 0; k < other.customAttachments.size() && k < customAttachments.size(); ++k)
            if (attachment == other.customAttachments[k].get()) attachment = customAttachments[k].get();
        skeleton->slots[i]->attachment = attachment;
    }
    for (const platform::SkeletonMix& mix : other.animationStateData->mixes)
        animationStateData->setMix(mix.from, mix.to, mix.duration);

    drawBounds = other.drawBounds;
    // Posed whatever the values, so a copy at x = 0 leaves its set-up pose too.
    const platform::SkeletonBone& root = *theirs.root();
    // lastFrame is still 0 from initFrom or setAnimation, so this pose advances the animation from
    // its start to the other's frame.
    pose(other.lastFrame, theirs.x, theirs.y, root.scaleX, root.scaleY, root.rotation, nullptr, true);
}

// With an instance given, the state may be gone when this returns, because the event can have
// asked for its deletion.
void SkeletonInstance::updateSkeletonPose(int32_t frame, float x, float y, float xs, float ys, float angle,
                                          Instance* instance) {
    pose(frame, x, y, xs, ys, angle, instance, false);
}

void SkeletonInstance::pose(int32_t frame, float x, float y, float xs, float ys, float angle, Instance* instance,
                            bool force) {
    if (!ready()) return;
    platform::SkeletonBone& root = *skeleton->root();
    // The sign of the combined scale becomes a flip and its size the root's scale: a set-up scale
    // of 2 with xs -0.5 gives -1, so scale 1 with flipX set.
    const float signedX = xs * baseScaleX, signedY = baseScaleY * ys;
    const float sx = std::fabs(signedX), sy = std::fabs(signedY);
    const bool flipX = signedX < 0, flipY = signedY < 0;
    // The flips count too: turning round at the same frame must mirror the pose.
    const bool unchanged = frame == lastFrame && skeleton->x == x && skeleton->y == y && root.scaleX == sx &&
                           root.scaleY == sy && root.rotation == angle && skeleton->flipX == flipX &&
                           skeleton->flipY == flipY;
    // With an instance the work goes on even when nothing changed, because its event may move
    // bones and the world transform must follow.
    if (unchanged && !instance && !force) return;
    if (!unchanged || force) {
        const float duration = currentAnimation ? currentAnimation->duration : 0.0f;
        // The number of whole frames in one cycle, rounded: at 30 frames a second, 1.5 seconds
        // give 45. Without an animation or length it is 0, and only the transform below is set.
        const int32_t n = truncateToInt(double(skeletonFrameRate()) * double(duration) + 0.5);
        if (n > 0) {
            // The step is taken around the cycle: with n 45, going from frame 43 to 47 gives a 2,
            // b 43, d -41 + 45 = 4, or 0.133 of 1.5 seconds. A step back from 10 to 9 likewise
            // runs forward by 44 frames.
            const int32_t a = frame % n, b = lastFrame % n;
            int32_t d = a - b;
            if (b > a) d += n;
            animationState->update(float(double(d) / double(n) * double(duration)));
            animationState->apply(*skeleton);
        }
        // Stored after apply, so the requested transform replaces whatever the animation wrote to
        // the root bone. The unchanged test of the next call compares against these values.
        lastFrame = frame;
        skeleton->x = x;
        skeleton->y = y;
        skeleton->flipX = flipX;
        skeleton->flipY = flipY;
        root.scaleX = sx;
        root.scaleY = sy;
        root.rotation = angle;
    }
    // The instance's code may move bones before the world transform.
    if (instance) {
        // The event may pose this same state again, which lists it twice. Only the outermost call
        // finds it no longer listed as posing and may delete it.
        statesPosing.push_back(this);
        performEventForInstance(instance, instance, EventKind::Other, kAnimationUpdateEvent);
        statesPosing.pop_back();
        if (listed(statesRetired, this) && !listed(statesPosing, this)) {
            statesRetired.erase(std::find(statesRetired.begin(), statesRetired.end(), this));
            // No member may be touched after this, hence the immediate return.
            delete this;
            return;
        }
    }
    // Bounds are taken from world positions, so they come after the world transform.
    skeleton->updateWorldTransform();
    bounds->update(*skeleton, true);
}

// Turns a time into the frame number pose expects, using the same frame count: at 30 frames a
// second and 1.5 seconds, n is 45 and 0.5 seconds become frame 15. Times past the end are not
// wrapped here, as pose takes the frame modulo n.
void SkeletonInstance::poseAtTime(float seconds, float x, float y, float xs, float ys, float angle) {
    if (!ready()) return;
    const double duration = currentAnimation ? currentAnimation->duration : 0.0;
    int32_t frame = 0;
    // An animation without length has only frame 0.
    if (duration > 0) {
        const int32_t n = truncateToInt(double(skeletonFrameRate()) * duration + 0.5);
        frame = truncateToInt(double(n) * (double(seconds) / duration) + 0.5);
    }
    updateSkeletonPose(frame, x, y, xs, ys, angle, nullptr);
}

// A null name means the first animation, but only on track 0; on another track it does nothing. An
// unknown name leaves the running animation as it is. Animations set here loop.
void SkeletonInstance::setAnimation(const char* name, int32_t track) {
    if (!ready()) return;
    const platform::SkeletonAnimation* animation = nullptr;
    if (name) {
        animation = skeletonData->findAnimation(name);
    } else if (track == 0 && !skeletonData->animations.empty()) {
        animation = skeletonData->animations[0].get();
    }
    if (!animation) return;
    if (!animationState->setAnimation(track, animation, true)) return;
    // Only track 0 sets the cycle length and restarts the frame count, so the next pose measures
    // its step from frame 0. Other tracks advance by the same time step.
    if (track == 0) {
        lastFrame = 0;
        currentAnimation = animation;
    }
}

// currentAnimation is left alone even for track 0, so pose goes on counting frames by that
// animation's length.
void SkeletonInstance::clearTrack(int32_t track) {
    if (!ready() || track < 0 || size_t(track) >= animationState->tracks.size()) return;
    animationState->clearTrack(track);
}

void SkeletonInstance::setMix(const char* from, const char* to, float seconds) {
    if (!ready() || !from || !to) return;
    animationStateData->setMix(from, to, seconds);
}

// A null name chooses the default skin, or keeps the present one if the data has none. Either way
// the slots return to their set-up pose.
void SkeletonInstance::setSkin(const char* name) {
    if (!ready()) return;
    if (name) {
        skeleton->setSkinByName(name);
    } else if (skeletonData->defaultSkin) {
        skeleton->setSkinByName(skeletonData->defaultSkin->name);
    }
    skeleton->setSlotsToSetupPose();
}

// A null attachment name empties the slot. Otherwise all skins are searched in order, not just the
// current one, and custom attachments come last, so a skin's attachment hides a custom one of the
// same name. An unknown name changes nothing.
void SkeletonInstance::setAttachment(const char* slotName, const char* attachmentName) {
    if (!ready() || !slotName) return;
    const int32_t index = skeleton->findSlotIndex(slotName);
    if (index < 0) return;
    platform::SkeletonSlot& slot = *skeleton->slots[size_t(index)];
    if (!attachmentName) {
        slot.attachment = nullptr;
        return;
    }
    for (const auto& skin : skeletonData->skins) {
        if (const platform::SkeletonAttachment* found = skin->attachment(index, attachmentName)) {
            slot.attachment = found;
            return;
        }
    }
    for (const auto& custom : customAttachments) {
        if (custom->name == attachmentName) {
            slot.attachment = custom.get();
            return;
        }
    }
}

// This and the two name lookups below give an empty text, not null, when there is nothing to name.
// Other results point into strings held by the skeleton's objects, so the caller must not free
// them.
const char* SkeletonInstance::skinName() const {
    return skeleton && skeleton->skin ? skeleton->skin->name.c_str() : "";
}

const char* SkeletonInstance::trackAnimationName(int32_t track) const {
    if (!animationState || track < 0 || size_t(track) >= animationState->tracks.size()) return "";
    const platform::SkeletonTrackEntry* entry = animationState->tracks[size_t(track)].get();
    return entry && entry->animation ? entry->animation->name.c_str() : "";
}

const char* SkeletonInstance::slotAttachmentName(const char* slotName) const {
    if (!skeleton || !slotName) return "";
    const platform::SkeletonSlot* slot = skeleton->findSlot(slotName);
    return slot && slot->attachment ? slot->attachment->name.c_str() : "";
}

// An unknown or null name is reported to the debug output and counts as length 0.
float SkeletonInstance::animationDuration(const char* name) const {
    const platform::SkeletonAnimation* animation = skeletonData && name ? skeletonData->findAnimation(name) : nullptr;
    if (!animation) {
        debugOutputStream.print("Skeleton animation %s not found\n", name ? name : "(none)");
        return 0;
    }
    return animation->duration;
}

double SkeletonInstance::animationSeconds() const { return currentAnimation ? currentAnimation->duration : 0.0; }

// Gives the bone's set-up values, whereas getBoneState gives its present ones. Bone and map are
// both checked before anything is written, so a failure leaves the map as it was.
bool SkeletonInstance::getBoneData(const char* boneName, int32_t mapId) const {
    const platform::SkeletonBone* bone = skeleton && boneName ? skeleton->findBone(boneName) : nullptr;
    ValueMap* map = getMap(mapId);
    if (!bone || !map) return false;
    const platform::SkeletonBoneData& data = *bone->data;
    putReal(*map, kKeyLength, data.length);
    putReal(*map, kKeyX, data.x);
    putReal(*map, kKeyY, data.y);
    putReal(*map, kKeyRotation, data.rotation);
    putReal(*map, kKeyScaleX, data.scaleX);
    putReal(*map, kKeyScaleY, data.scaleY);
    putParent(*map, data);
    return true;
}

// Keys absent from the map keep their present values, so a partial map changes only what it names.
bool SkeletonInstance::setBoneData(const char* boneName, int32_t mapId) {
    const platform::SkeletonBone* bone = skeleton && boneName ? skeleton->findBone(boneName) : nullptr;
    const ValueMap* map = getMap(mapId);
    if (!bone || !map) return false;
    // Set-up values belong to the sprite's skeleton data: every skeleton made from it sees them.
    auto& data = const_cast<platform::SkeletonBoneData&>(*bone->data);
    takeFloat(*map, kKeyLength, data.length);
    takeFloat(*map, kKeyX, data.x);
    takeFloat(*map, kKeyY, data.y);
    takeFloat(*map, kKeyRotation, data.rotation);
    takeFloat(*map, kKeyScaleX, data.scaleX);
    takeFloat(*map, kKeyScaleY, data.scaleY);
    return true;
}

// The world values are those of the last world transform; local values changed through
// setBoneState since then do not show in them yet.
bool SkeletonInstance::getBoneState(const char* boneName, int32_t mapId) const {
    const platform::SkeletonBone* bone = skeleton && boneName ? skeleton->findBone(boneName) : nullptr;
    ValueMap* map = getMap(mapId);
    if (!bone || !map) return false;
    putReal(*map, kKeyX, bone->x);
    putReal(*map, kKeyY, bone->y);
    putReal(*map, kKeyRotation, bone->rotation);
    putReal(*map, kKeyScaleX, bone->scaleX);
    putReal(*map, kKeyScaleY, bone->scaleY);
    putReal(*map, kKeyWorldX, bone->worldX);
    putReal(*map, kKeyWorldY, bone->worldY);
    putReal(*map, kKeyWorldRotation, bone->worldRotation());
    putReal(*map, kKeyWorldScaleX, bone->worldScaleX());
    putReal(*map, kKeyWorldScaleY, bone->worldScaleY());
    putParent(*map, *bone->data);
    return true;
}

// Changes local values only. Called from the animation-update event, they take effect in the world
// transform that pose computes right after it; a later pose that applies the animation may
// overwrite them.
bool SkeletonInstance::setBoneState(const char* boneName, int32_t mapId) {
    platform::SkeletonBone* bone = skeleton && boneName ? skeleton->findBone(boneName) : nullptr;
    const ValueMap* map = getMap(mapId);
    if (!bone || !map) return false;
    takeFloat(*map, kKeyX, bone->x);
    takeFloat(*map, kKeyY, bone->y);
    takeFloat(*map, kKeyRotation, bone->rotation);
    takeFloat(*map, kKeyScaleX, bone->scaleX);
    takeFloat(*map, kKeyScaleY, bone->scaleY);
    return true;
}

bool SkeletonInstance::attachmentFromSprite(const char* name, const Sprite& sprite, int32_t frame, float x, float y,
                                            float xs, float ys, float rotation) {
    const char* spriteText = sprite.name ? sprite.name : "";
    if (!sprite.pageEntries || sprite.frameCount <= 0) {
        debugOutputStream.print("Sprite %s has no texture pages for a skeleton attachment\n", spriteText);
        return false;
    }
    int32_t n = frame % sprite.frameCount;
    // The remainder of a negative frame is negative: with 4 frames, frame -1 becomes 3.
    if (n < 0) n += sprite.frameCount;
    const TexturePageEntry* entry = sprite.pageEntries[n];
    int32_t width = 0, height = 0;
    float texelWidth = 0, texelHeight = 0;
    if (!entry || !skeletonInstanceHooks.textureSize ||
        !skeletonInstanceHooks.textureSize(entry->texture(), &width, &height, &texelWidth, &texelHeight)) {
        debugOutputStream.print("Sprite %s has no texture for frame %d of a skeleton attachment\n", spriteText, n);
        return false;
    }
    // Pixel positions on the page become texture coordinates: x 64 on a texture 256 wide, with
    // texel width 1/256, gives 0.25.
    const float u = float(entry->sourceX()) * texelWidth, v = float(entry->sourceY()) * texelHeight;
    const float u2 = float(entry->sourceX() + entry->sourceWidth()) * texelWidth;
    const float v2 = float(entry->sourceY() + entry->sourceHeight()) * texelHeight;
    createCustomAttachment(name, spriteText, entry->texture(), sprite.width, sprite.height, u, v, u2, v2, x, y, xs,
                           ys, rotation);
    return true;
}

// The attachment is made by the regular atlas loader, which needs an atlas to look in, so a
// one-page, one-region atlas is built under the attachment's own name. Repeated calls with one
// name add further attachments, and setAttachment finds the earliest.
void SkeletonInstance::createCustomAttachment(const char* name, const char* pageName, int32_t texture,
                                              int32_t width, int32_t height, float u, float v, float u2, float v2,
                                              float x, float y, float xs, float ys, float rotation) {
    if (!ready()) return;
    const std::string attachmentName = name ? name : "";
    int32_t pageWidth = 0, pageHeight = 0;
    float texelWidth = 0, texelHeight = 0;
    if (skeletonInstanceHooks.textureSize)
        skeletonInstanceHooks.textureSize(texture, &pageWidth, &pageHeight, &texelWidth, &texelHeight);
    // The page is the whole texture, which may be larger than its image: the
    // coordinates above are the texture's own, and drawing scales by page size x texel size.
    if (texelWidth > 0 && texelHeight > 0) {
        // The reciprocal is rounded because the texel size is a float: 1/512 must give exactly
        // 512, not 511 after truncation.
        pageWidth = int32_t(std::lround(1.0 / double(texelWidth)));
        pageHeight = int32_t(std::lround(1.0 / double(texelHeight)));
    }
    auto page = platform::newAtlasPage(pageName ? pageName : "", texture, pageWidth, pageHeight);
    auto region = platform::newAtlasRegion(attachmentName, page.get(), u, v, u2, v2, width, height);
    auto atlas = platform::newOnePageAtlas(std::move(page), std::move(region));
    platform::SkeletonAtlasAttachmentLoader loader(*atlas);
    // The loader wants a skin argument, so an empty one is passed when the data has no skins.
    const platform::SkeletonSkin noSkin("");
    const platform::SkeletonSkin& skin = skeletonData->skins.empty() ? noSkin : *skeletonData->skins[0];
    std::unique_ptr<platform::SkeletonRegionAttachment> attachment =
        loader.newRegionAttachment(skin, attachmentName, attachmentName);
    if (!attachment) return;
    attachment->width = float(width);
    attachment->height = float(height);
    attachment->x = x;
    attachment->y = y;
    attachment->scaleX = xs;
    attachment->scaleY = ys;
    attachment->rotation = rotation;
    // The corner offsets are worked out from the size, position, scale and rotation, so this must
    // follow the assignments above.
    attachment->updateOffset();
    addCustomAttachment(std::move(attachment), std::move(atlas));
}

// Both lists grow together, so an attachment and its atlas share an index. The atlas has to be
// kept because the attachment points at its page.
void SkeletonInstance::addCustomAttachment(std::unique_ptr<platform::SkeletonRegionAttachment> attachment,
                                           std::unique_ptr<platform::SkeletonAtlas> atlas) {
    customAttachments.push_back(std::move(attachment));
    customAtlases.push_back(std::move(atlas));
    customAttachmentCount = int32_t(customAttachments.size());
}

// Rebuilds the attachment from the values it carries, with an atlas of its own, so the copy does
// not depend on the source state staying alive. Without a page there is no texture to refer to,
// and nothing is added.
void SkeletonInstance::copyCustomAttachment(const platform::SkeletonRegionAttachment& attachment) {
    const platform::SkeletonAtlasPage* page = attachment.page;
    if (!page) return;
    // The corners' coordinates run bottom-left (u, v2), top-left (u, v), top-right (u2, v), bottom-right.
    createCustomAttachment(attachment.name.c_str(), page->name.c_str(), page->rendererHandle,
                           int32_t(attachment.regionOriginalWidth), int32_t(attachment.regionOriginalHeight),
                           attachment.uvs[2], attachment.uvs[3], attachment.uvs[4], attachment.uvs[1], attachment.x,
                           attachment.y, attachment.scaleX, attachment.scaleY, attachment.rotation);
}
