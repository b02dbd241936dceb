#pragma once
// Object types as the variable store and the instance code see them: the index,
// the parent link, the name and the list of every instance of the type and of
// its descendant types. The data-file loader fills the table.
#include <cstdint>

struct Instance;

struct ObjectInstanceNode {
    ObjectInstanceNode* next;
    ObjectInstanceNode* previous;
    Instance* instance;  // null ends a walk
};

// Instances of a type and of all its descendants, in insertion order.
struct ObjectInstanceList {
    ObjectInstanceNode* head = nullptr;
    ObjectInstanceNode* tail = nullptr;
    int32_t count = 0;

    void append(Instance* instance);
    bool remove(Instance* instance);
    void clear();
};

struct ObjectType {
    int32_t objectIndex = -1;
    ObjectType* parent = nullptr;
    char* name = nullptr;
    ObjectInstanceList allInstances;

    ~ObjectType();
    // The instance joins this type's list and every ancestor's.
    void addInstance(Instance* instance);
    void removeInstance(Instance* instance);
};

// Makes and registers the type of an index; null when the index already has one.
ObjectType* createObjectType(int32_t objectIndex, const char* name, ObjectType* parent);
// The type of an index, or null.
ObjectType* findObjectByIndex(int32_t objectIndex);
// The type's name; the shared empty text when the index names no type.
const char* objectName(int32_t objectIndex);
// Frees every type (shutdown, game end).
void freeObjectTypes();
