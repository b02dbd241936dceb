/*
 * Puts the object model in place: first the hooks, then the builders in the order of one table,
 * then one late link between two prototypes. The shared state is StandardPrototypes, which is
 * emptied before the steps and which the builders fill as they go.
 */
#include "script_objects/standard_objects.h"

#include "script_objects/array_object.h"
#include "script_objects/boolean_object.h"
#include "script_objects/date_object.h"
#include "script_objects/error_types.h"
#include "script_objects/function_object.h"
#include "script_objects/global_object.h"
#include "script_objects/json_object.h"
#include "script_objects/math_object.h"
#include "script_objects/number_object.h"
#include "script_objects/object_constructor.h"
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
    /* 1 */ {"Function prototype and constructor", buildFunctionConstructor},
    /* 2 */ {"global object", buildGlobalObject},
    /* 3 */ {"Object constructor", buildObjectConstructor},
    /* 4 */ {"Array prototype and constructor", buildArrayConstructor},
    /* 5 */ {"String prototype and constructor", buildStringConstructor},
    /* 6 */ {"Math object", buildMathObject},
    /* 7 */ {"Boolean constructor", buildBooleanConstructor},
    /* 8 */ {"error types", buildErrorTypes},
    /* 9 */ {"Number prototype and constructor", buildNumberConstructor},
    /* 10 */ {"Date prototype and constructor", registerDateObject},
    /* 11 */ {"RegExp stub", buildRegExpStub},
    /* 12 */ {"JSON object", buildJsonObject},
};
// Guards the table against a lost or added row; adding a step means raising this number too.
static_assert(sizeof kStandardObjectSteps / sizeof kStandardObjectSteps[0] == 12);

}  // namespace

void installObjectModel() {
    installObjectPropertyHooks();
    installFunctionObjectHooks();
    installStringObjectHooks();
    installNumberObjectHooks();
    installErrorTextHooks();
}

void registerStandardObjects() {
    installObjectModel();
    // A game's throws build error objects and unwind to its handlers.
    installErrorTypeHooks();
    // Emptied first, so that a repeated run does not link new objects to the prototypes of the run
    // before.
    StandardPrototypes = StandardPrototypesRecord{};  // rebuilt with the standard objects
    for (const BuildStep& step : kStandardObjectSteps) {
        if (step.build) step.build();
    }
    linkFunctionPrototypeToObjectPrototype();
}

void linkFunctionPrototypeToObjectPrototype() {
    ScriptObject* function = StandardPrototypes.function;
    ScriptObject* object = StandardPrototypes.object;
    // The equality test makes a repeated call do nothing. Function is step 1 and Object step 3, so
    // the link cannot be made while Function.prototype is being built.
    if (!function || !object || prototypeOf(function) == object) return;
    setInternalObject(function, InternalMember::Prototype, object);
}
