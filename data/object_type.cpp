#include "data/object_type.h"

#include <unordered_map>

#include "vm/tracking_allocator.h"
#include "vm/value.h"

namespace {
std::unordered_map<int32_t, ObjectType*>& typeTable() {
    static std::unordered_map<int32_t, ObjectType*> table;
    return table;
}
}  // namespace

void ObjectInstanceList::append(Instance* instance) {
    auto* node = static_cast<ObjectInstanceNode*>(allocateTracked(sizeof(ObjectInstanceNode)));
    node->next = nullptr;
    node->previous = tail;
    node->instance = instance;
    if (tail) {
        tail->next = node;
    } else {
        head = node;
    }
    tail = node;
    ++count;
}

bool ObjectInstanceList::remove(Instance* instance) {
    for (ObjectInstanceNode* node = head; node; node = node->next) {
        if (node->instance != instance) continue;
        if (node->previous) node->previous->next = node->next; else head = node->next;
        if (node->next) node->next->previous = node->previous; else tail = node->previous;
        freeTracked(node);
        --count;
        return true;
    }
    return false;
}

void ObjectInstanceList::clear() {
    for (ObjectInstanceNode* node = head; node;) {
        ObjectInstanceNode* next = node->next;
        freeTracked(node);
        node = next;
    }
    head = tail = nullptr;
    count = 0;
}

ObjectType::~ObjectType() {
    allInstances.clear();
    freeTracked(name);
}

void ObjectType::addInstance(Instance* instance) {
    for (ObjectType* type = this; type; type = type->parent) type->allInstances.append(instance);
}

void ObjectType::removeInstance(Instance* instance) {
    for (ObjectType* type = this; type; type = type->parent) type->allInstances.remove(instance);
}

ObjectType* createObjectType(int32_t objectIndex, const char* name, ObjectType* parent) {
    auto& table = typeTable();
    if (table.count(objectIndex)) return nullptr;
    auto* type = new ObjectType();
    type->objectIndex = objectIndex;
    type->parent = parent;
    type->name = duplicateString(name ? name : "");
    table.emplace(objectIndex, type);
    return type;
}

ObjectType* findObjectByIndex(int32_t objectIndex) {
    auto& table = typeTable();
    auto it = table.find(objectIndex);
    return it == table.end() ? nullptr : it->second;
}

const char* objectName(int32_t objectIndex) {
    ObjectType* type = findObjectByIndex(objectIndex);
    return type && type->name ? type->name : "";
}

void freeObjectTypes() {
    auto& table = typeTable();
    for (auto& [index, type] : table) delete type;
    table.clear();
}
