#pragma once
// The resource-name object: one member per asset, named by the asset's name
// and holding its index, built after the last chunk of a load.
#include <cstdint>

// The member of the global object that holds the resource-name object.
extern const char* const ResourceNamesMemberName;

// The asset kinds in the order their names are entered (a later kind
// overwrites an earlier member of the same name).
enum class ResourceKind : int32_t {
    Object,
    Sprite,
    LegacySound,
    Sound,
    Background,
    Path,
    Font,
    Timeline,
    Script,
    Room,
    Shader,
    Count
};

// The names of one asset kind, filled by the module that owns its table: the
// count of indexes, and the name at an index (null where no asset exists).
// A kind whose module has not filled it adds nothing; an exists test, when
// given, leaves out the indexes it refuses.
struct ResourceNameSource {
    int32_t (*count)() = nullptr;
    const char* (*name)(int32_t index) = nullptr;
    bool (*exists)(int32_t index) = nullptr;
};
extern ResourceNameSource resourceNameSources[int32_t(ResourceKind::Count)];

// Builds the resource-name object and stores it on the global object.
void buildResourceNameObject();
