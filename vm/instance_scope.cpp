/*
 * Lets the VM ask about instances through a table of function pointers, each checked before use.
 * An unfilled member gives a fixed neutral answer, so callers need no check.
 */
#include "vm/instance_scope.h"

InstanceScopeHooks instanceScopeHooks;

int32_t visitTargetInstances(int32_t target, uint32_t walk, TargetVisitor visit, void* context) {
    // -1 rather than 0: no set was named, which differs from visiting nobody.
    return instanceScopeHooks.forEachTarget ? instanceScopeHooks.forEachTarget(target, walk, visit, context) : -1;
}

ScriptObject* firstTargetInstance(int32_t target, uint32_t walk) {
    return instanceScopeHooks.firstOfTarget ? instanceScopeHooks.firstOfTarget(target, walk) : nullptr;
}

ScriptObject* findLiveInstance(int32_t id) {
    return instanceScopeHooks.findInstance ? instanceScopeHooks.findInstance(id) : nullptr;
}

const char* objectTypeName(int32_t objectIndex) {
    return instanceScopeHooks.objectName ? instanceScopeHooks.objectName(objectIndex) : "";
}

const char* instanceObjectTypeName(const ScriptObject* instance) {
    if (!instance || !instanceScopeHooks.objectIndexOf) return "";
    return objectTypeName(instanceScopeHooks.objectIndexOf(instance));
}
