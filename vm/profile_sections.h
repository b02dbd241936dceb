#pragma once
// The keys of the profiler's sections: a category and an id inside it. Every
// folder that opens a section names it from here.
#include <cstdint>

// What every caller tests before it opens or closes a section; the profiler
// (host/) sets it for each frame it measures.
extern bool profilerActiveThisFrame;

// Categories of a section's key.
constexpr int32_t kProfileBuiltinCall = 0;
constexpr int32_t kProfileCodeRun = 1;
constexpr int32_t kProfileEngineStep = 6;

// Engine-step ids (category 6).
enum ProfileEngineStep : int32_t {
    kProfileCollisionEvents = 0,
    kProfileInstanceCollision = 1,
    kProfileBoundingBoxes = 2,
    kProfileMaskOverlap = 3,
    kProfileStepEvents = 4,
    kProfileMotion = 5,
    kProfilePhysicsStep = 6,
    kProfilePendingChanges = 7,
    kProfileAlarmEvents = 8,
    kProfileMouseEvents = 9,
    kProfileOtherEvents = 10,
    kProfileParticles = 11,
    kProfileFrameDrawing = 12,
    kProfileViewDrawing = 13,
    kProfileBatchFlush = 14,
    kProfileTransformedSprite = 15,
    kProfileSprite = 16,
    kProfileAudioUpdate = 17,
    kProfileFrameSleep = 20,
    kProfileGameStep = 21,
    kProfileBeginDeviceFrame = 25,
    kProfileEndDeviceFrame = 26,
};
