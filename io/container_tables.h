#pragma once
// The id tables of the six container kinds. Scripts and native code name a
// container by its index in its kind's table; a lookup checks the id and the
// slot, so a stale, negative or out-of-range id finds nothing. Each table
// registers its garbage-collector marker (io/container_roots.h) once it holds
// a container.
//
// Nested children: a list or map value marked with NestedContainerFlag names a
// child container it owns. The mark carries the child's creation serial (flags
// bits 4..31), and clearing or destroying the holder destroys the child only
// while the id still names that same container, so a copy destroyed after its
// source never takes down a container that has reused the id. A mark without a
// serial (copied by a path that drops flags) names no child. A marked Real that
// is NaN, infinite or outside int32 names none either.
#include <cstdint>
#include <vector>

#include "io/container_roots.h"
#include "io/value_containers.h"

template <typename T>
class HandleTable {
public:
    // Stores the container in the first free slot, charging it with its slot to
    // the memory ceiling (take gives that back); -1 when no id can be had.
    int32_t allocate(T* container);
    // The container of a live id, or null.
    T* lookup(int32_t id) const {
        return id >= 0 && id < count() ? slots_[size_t(id)] : nullptr;
    }
    // Empties the slot of a live id and hands back its container (null if none).
    T* take(int32_t id);
    // The creation serial of the container in a live slot, 0 for none.
    uint32_t serialOf(int32_t id) const { return lookup(id) ? serials_[size_t(id)] : 0; }
    // Ids handed out so far (the high-water mark; never decreases).
    int32_t count() const { return int32_t(slots_.size()); }
    int32_t capacity() const { return int32_t(slots_.capacity()); }

    template <typename F>
    void forEachLive(F&& f) const {
        for (size_t i = 0; i < slots_.size(); ++i) {
            if (slots_[i]) f(int32_t(i), slots_[i]);
        }
    }

private:
    // allocate's placing, once the container is charged to the memory ceiling.
    int32_t place(T* container);
    std::vector<T*> slots_;
    std::vector<uint32_t> serials_;
    int32_t firstFree_ = 0;  // no free slot lies below it
};

// The tables (debugger and built-ins read them directly).
HandleTable<ValueList>& getListTable();
HandleTable<ValueMap>& getMapTable();
HandleTable<ValueStack>& getStackTable();
HandleTable<ValueQueue>& getQueueTable();
HandleTable<ValuePriorityQueue>& getPriorityQueueTable();
HandleTable<ValueGrid>& getGridTable();

// Lookups: null for a negative id, an id outside the table or a free slot.
ValueList* getList(int32_t id);
ValueMap* getMap(int32_t id);
ValueStack* getStack(int32_t id);
ValueQueue* getQueue(int32_t id);
ValuePriorityQueue* getPriorityQueue(int32_t id);
ValueGrid* getGrid(int32_t id);

// Creation: the id of a new empty container, -1 when none could be made (the
// out-of-memory error is raised). A grid of negative size is refused with -1
// and no error: its built-in reports it.
int32_t createValueList();
int32_t createValueMap();
int32_t createValueStack();
int32_t createValueQueue();
int32_t createValuePriorityQueue();
int32_t createValueGrid(int32_t width, int32_t height);
// Stores a map already filled (builders fill before the id is taken); on
// failure the map is destroyed and the result is -1.
int32_t adoptValueMap(ValueMap* map);

// Destruction: false when the id names no live container. Lists and maps
// destroy the children they mark.
bool destroyValueList(int32_t id);
bool destroyValueMap(int32_t id);
bool destroyValueStack(int32_t id);
bool destroyValueQueue(int32_t id);
bool destroyValuePriorityQueue(int32_t id);
bool destroyValueGrid(int32_t id);
// Every container of every kind (game restart, tests); ids start again at 0.
void destroyAllContainers();

// Makes value (released first) the Real id marked as naming the child map or
// list with that id, carrying the child's creation serial. A kind other than
// Map or List, or an id that names no live container, leaves a plain Real.
void markNestedChild(Value& value, ContainerKind kind, int32_t id);
// The child a marked value names while its id still holds the container that
// was marked: the kind (Map or List) and id; false for anything else.
bool nestedChildOf(const Value& value, ContainerKind& kind, int32_t& id);

// The data-structure runtime error: a non-fatal report of a bad id or argument
// (formatted into at most 1023 characters); the game goes on.
void raiseContainerError(const char* format, ...) __attribute__((format(printf, 1, 2)));

// Destroy the children marked in a holder's values (each freed from its slot
// before it is cleared, through a work list, so cycles and deep chains end).
// The holder itself is never destroyed by its own marks.
void destroyChildrenOf(ValueList& holder);
void destroyChildrenOf(ValueMap& holder);
