#pragma once
// The fixed attribute locations every vertex layout binds its elements to and
// every generated or translated shader program reads from. The render layer
// declares them (platform/render_api.h); this is the graphics side's name.
#include "platform/render_api.h"

constexpr int32_t kAttributePosition = platform::kAttributePosition;        // xyz, or xyzw pre-transformed
constexpr int32_t kAttributeNormal = platform::kAttributeNormal;            // xyz
constexpr int32_t kAttributeDiffuse = platform::kAttributeDiffuse;          // colour 0, 0xAARRGGBB as 4 bytes
constexpr int32_t kAttributeSpecular = platform::kAttributeSpecular;        // colour 1
constexpr int32_t kAttributeTexCoord0 = platform::kAttributeTexCoord0;      // texture coordinates n at 4 + n
constexpr int32_t kAttributeTexCoordCount = platform::kAttributeTexCoordCount;
constexpr int32_t kAttributePointSize = platform::kAttributePointSize;
constexpr int32_t kAttributeBlendWeight = platform::kAttributeBlendWeight;
constexpr int32_t kAttributeBlendIndices = platform::kAttributeBlendIndices;
constexpr int32_t kAttributeTangent = platform::kAttributeTangent;
constexpr int32_t kAttributeCount = platform::kAttributeCount;

// The attribute location of texture coordinate set n (0..7); -1 outside that range.
constexpr int32_t texCoordAttribute(int32_t n) { return platform::texCoordAttribute(n); }
