#include "script_objects/standard_objects.h"

#include "script_objects/object_properties.h"

namespace {

struct BuildStep {
    const char* name;
    void (*build)();
};

// The standard objects in build order; each builder reads the prototypes the
// builders before it made.
const BuildStep kStandardObjectSteps[] = {
    {"Function prototype and constructor", nullptr},
    {"global object", nullptr},
    {"Object constructor", nullptr},
    {"Array prototype and constructor", nullptr},
    {"String prototype and constructor", nullptr},
    {"Math object", nullptr},
    {"Boolean constructor", nullptr},
    {"error types", nullptr},
    {"Number prototype and constructor", nullptr},
    {"Date prototype and constructor", nullptr},
    {"RegExp stub", nullptr},
    {"JSON object", nullptr},
};
static_assert(sizeof kStandardObjectSteps / sizeof kStandardObjectSteps[0] == 12);

}  // namespace

void installObjectModel() { installObjectPropertyHooks(); }

void registerStandardObjects() {
    installObjectModel();
    StandardPrototypes = StandardPrototypesRecord{};  // rebuilt with the standard objects
    for (const BuildStep& step : kStandardObjectSteps) {
        if (step.build) step.build();
    }
}
