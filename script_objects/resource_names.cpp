/*
 * Enters asset names, read through a table of callbacks per asset kind, into a new object and then
 * defines that object on the global object.
 */
#include "script_objects/resource_names.h"

#include "script_objects/object_properties.h"
#include "vm/script_object.h"
#include "vm/script_table.h"
#include "vm/variables.h"

const char* const ResourceNamesMemberName = "__resources";

namespace {

// Null for a free script index, which makes the build loop pass over it.
const char* existingScriptName(int32_t index) { return scriptExists(index) ? scriptName(index) : nullptr; }

}  // namespace

// Rows follow ResourceKind's order, so the filled one is Script at position 8; empty rows fail the
// count and name test in the build loop.
ResourceNameSource resourceNameSources[int32_t(ResourceKind::Count)] = {
    {}, {}, {}, {}, {}, {}, {}, {}, {scriptCount, existingScriptName}, {}, {},
};

void buildResourceNameObject() {
    if (!GlobalObject) return;
    ScriptObject* names = makePlainObject();
    for (const ResourceNameSource& source : resourceNameSources) {
        if (!source.count || !source.name) continue;
        const int32_t count = source.count();
        for (int32_t i = 0; i < count; ++i) {
            if (source.exists && !source.exists(i)) continue;
            const char* name = source.name(i);
            if (!name) continue;
            Value index = Value::makeReal(double(i));
            index.flags = ValueFlags::Enumerable;
            defineOwnProperty(names, name, index, false);
        }
    }
    Value member = Value::makeObject(names);
    member.flags = ValueFlags::Enumerable;
    defineOwnProperty(GlobalObject, ResourceNamesMemberName, member, false);
}
