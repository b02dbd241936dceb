#pragma once
// The skeleton file reader of the skeleton runtime: the JSON form of
// docs/skeleton-format.md, its attachment images taken from one atlas. Every
// count, index and nesting depth is checked; a file that breaks a rule gives
// no data and an error text naming the place.
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/skeleton/skeleton_data.h"

namespace platform {

// Limits of what a skeleton file may hold.
constexpr int kSkeletonJsonMaxDepth = 32;
constexpr size_t kSkeletonJsonMaxText = size_t(64) << 20;
constexpr size_t kSkeletonMaxBones = 1024;
constexpr size_t kSkeletonMaxSlots = 4096;
constexpr size_t kSkeletonMaxSkins = 1024;
constexpr size_t kSkeletonMaxAttachments = 65536;  // over all skins
constexpr size_t kSkeletonMaxVertices = 65536;     // per attachment
constexpr size_t kSkeletonMaxTriangleIndices = 3 * 131072;
constexpr size_t kSkeletonMaxWeights = 64;  // per skinned vertex
constexpr size_t kSkeletonMaxAnimations = 1024;
constexpr size_t kSkeletonMaxKeys = 100000;  // per timeline

class SkeletonJsonReader {
public:
    explicit SkeletonJsonReader(const SkeletonAtlas& atlas) : atlas_(atlas) {}
    // The data of a skeleton text; null with error() set when it breaks a rule.
    std::unique_ptr<SkeletonData> readText(std::string_view text);
    // The same for a file read through the runtime's readFile callback.
    std::unique_ptr<SkeletonData> readFile(const std::string& path);
    const std::string& error() const { return error_; }
    // Attachments left out (their region is not in the atlas), one line each.
    const std::vector<std::string>& warnings() const { return warnings_; }

private:
    const SkeletonAtlas& atlas_;
    std::string error_;
    std::vector<std::string> warnings_;
};

}  // namespace platform
