#pragma once
// The image memory budget's running total: decodes charge what an image costs
// (graphics/images/image_decoders.h), and the sprite or background that keeps
// the image gives its charge back when the image is freed or replaced.
#include <cstdint>

// Bytes of image memory charged so far, for the textures loaded at start-up and
// the images read at run time and still kept.
extern int64_t imageBytesUsed;

// Charges a decoded image's cost.
void chargeImageBytes(int64_t bytes);
// Gives back an image's charge and clears it.
void refundImageBytes(int64_t& charge);
// Every charge made so far, never lowered: what one load charged is the change in it.
extern int64_t imageBytesChargedInAll;

// Runs a load that may decode images: on success what it charged becomes the
// holder's charge, in place of what the replaced image held; on failure
// nothing is kept and its charge is given back at once.
template <typename Load>
bool loadChargingImage(int64_t& held, Load load) {
    const int64_t before = imageBytesChargedInAll;
    const bool ok = load();
    int64_t added = imageBytesChargedInAll - before;
    if (!ok) {
        refundImageBytes(added);
        return false;
    }
    refundImageBytes(held);
    held = added;
    return true;
}
