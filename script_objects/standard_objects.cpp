#include "script_objects/standard_objects.h"

#include "script_objects/array_object.h"
#include "script_objects/error_types.h"
#include "script_objects/function_object.h"
#include "script_objects/object_properties.h"
#include "script_objects/string_object.h"

namespace {

struct BuildStep {
    const char* name;
    void (*build)();
};

// The standard objects in build order; each builder reads the prototypes the
// builders before it made.
const BuildStep kStandardObjectSteps[] = {
    {"Function prototype and constructor", buildFunctionConstructor},
    {"global object", nullptr},
    {"Object constructor", nullptr},
    {"Array prototype and constructor", buildArrayConstructor},
    {"String prototype and constructor", buildStringConstructor},
    {"Math object", nullptr},
    {"Boolean constructor", nullptr},
    {"error types", buildErrorTypes},
    {"Number prototype and constructor", nullptr},
    {"Date prototype and constructor", nullptr},
    {"RegExp stub", buildRegExpStub},
    {"JSON object", nullptr},
};
static_assert(sizeof kStandardObjectSteps / sizeof kStandardObjectSteps[0] == 12);

}  // namespace

void installObjectModel() {
    installObjectPropertyHooks();
    installFunctionObjectHooks();
    installStringObjectHooks();
}

void registerStandardObjects() {
    installObjectModel();
    // A game's throws build error objects and unwind to its handlers.
    installErrorTypeHooks();
    StandardPrototypes = StandardPrototypesRecord{};  // rebuilt with the standard objects
    for (const BuildStep& step : kStandardObjectSteps) {
        if (step.build) step.build();
    }
    linkFunctionPrototypeToObjectPrototype();
}

void linkFunctionPrototypeToObjectPrototype() {
    ScriptObject* function = StandardPrototypes.function;
    ScriptObject* object = StandardPrototypes.object;
    if (!function || !object || prototypeOf(function) == object) return;
    setInternalObject(function, InternalMember::Prototype, object);
}
