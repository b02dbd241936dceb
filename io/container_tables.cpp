/*
 * Gives each container kind its own handle table and carries a container from creation through
 * lookup to destruction. A create function builds the object and hands it to store, which
 * registers the kind's collector marker, takes a slot and reports failure. Destruction empties the
 * slot first and deletes the object after that. Ownership between containers rests on a serial:
 * place stamps a fresh one on the slot, markNestedChild copies it into the value, and
 * nestedChildOf accepts the mark only while the two agree. destroyChildrenOf uses that test to
 * gather children into a work list, which drain empties.
 */
#include "io/container_tables.h"

#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <new>

#include "base/free_slot.h"
#include "base/tracking_allocator.h"
#include "vm/runtime_error.h"

namespace {

// Creation serials live in flags bits 4..31 of a mark; 0 names nothing.
constexpr uint32_t SerialShift = 4;
// Twenty-eight bits are left above the shift, so serials run from 1 to 268435455 and then start at
// 1 again.
constexpr uint32_t SerialLimit = 1u << (32 - SerialShift);
uint32_t gNextSerial = 1;

uint32_t nextSerial() {
    uint32_t s = gNextSerial;
    gNextSerial = gNextSerial + 1 >= SerialLimit ? 1 : gNextSerial + 1;
    return s;
}

// The tables are never freed: containers may outlive static destruction.
template <typename T>
HandleTable<T>& tableOf() {
    static HandleTable<T>* table = new HandleTable<T>();
    return *table;
}

template <typename T>
void markTable(uint8_t* marks, size_t length) {
    tableOf<T>().forEachLive([&](int32_t, T* c) { c->markValues(marks, length); });
}

template <typename T>
ContainerKind kindOf();
template <> ContainerKind kindOf<ValueMap>() { return ContainerKind::Map; }
template <> ContainerKind kindOf<ValueList>() { return ContainerKind::List; }
template <> ContainerKind kindOf<ValueStack>() { return ContainerKind::Stack; }
template <> ContainerKind kindOf<ValueQueue>() { return ContainerKind::Queue; }
template <> ContainerKind kindOf<ValueGrid>() { return ContainerKind::Grid; }
template <> ContainerKind kindOf<ValuePriorityQueue>() { return ContainerKind::PriorityQueue; }

// Stores a new container; on failure it is deleted and the result is -1.
template <typename T>
int32_t store(T* container) {
    if (!container) {
        containerOutOfMemory("a container");
        return -1;
    }
    setContainerTableMarker(kindOf<T>(), markTable<T>);
    int32_t id = tableOf<T>().allocate(container);
    if (id < 0) {
        delete container;
        containerOutOfMemory("a container id");
    }
    return id;
}

template <typename T>
bool destroy(int32_t id) {
    // take comes before delete: while the destructor runs, the id already finds nothing, so a
    // child whose mark leads back here cannot delete the same object twice.
    T* c = tableOf<T>().take(id);
    delete c;  // lists and maps destroy their children in their destructors
    return c != nullptr;
}

template <typename T>
void destroyAll() {
    HandleTable<T>& table = tableOf<T>();
    for (int32_t id = 0; id < table.count(); ++id) destroy<T>(id);
    // The fresh table restarts ids at 0, but gNextSerial carries on, so until serials wrap a mark
    // left from before does not match a new container under the same id.
    table = HandleTable<T>();
}

// A container waiting in the work list of a child destruction.
struct PendingChild {
    ValueMap* map;
    ValueList* list;
};

// Takes the child a value names out of its table and queues it. The root (the
// holder being cleared, which may still be in its table) is never taken; every
// other container met on the way is already out of its table.
void takeChild(const Value& value, const void* root, std::vector<PendingChild>& work) {
    ContainerKind kind;
    int32_t id;
    if (!nestedChildOf(value, kind, id)) return;
    if (kind == ContainerKind::Map) {
        if (getMap(id) == root) return;
        // Taking the child at once also handles duplicates: a second mark for it finds an empty
        // slot, so it is queued once.
        if (ValueMap* m = getMapTable().take(id)) work.push_back({m, nullptr});
    } else {
        if (getList(id) == root) return;
        if (ValueList* l = getListTable().take(id)) work.push_back({nullptr, l});
    }
}

void takeChildren(const ValueList& list, std::vector<PendingChild>& work, const void* root) {
    for (int32_t i = 0; i < list.length; ++i) takeChild(list.items[i], root, work);
}

void takeChildren(const ValueMap& map, std::vector<PendingChild>& work, const void* root) {
    ValueMapIterator it;
    for (ValueMapEntry* e = it.init(map); e; e = it.next()) takeChild(e->value, root, work);
}

// Every queued child is already out of its table: its own children are taken
// before its values are released, then it is freed. Nothing recurses.
void drain(std::vector<PendingChild>& work, const void* root) {
    // Say the root marks A and A marks B. The list starts as [A]; A is popped, B is taken and
    // queued, A is freed, then B gets the same treatment and the list runs dry. If B marks A
    // again, A's slot is already empty and that mark names nothing.
    while (!work.empty()) {
        PendingChild p = work.back();
        work.pop_back();
        if (p.map) {
            takeChildren(*p.map, work, root);
            p.map->releaseEntries();
            delete p.map;
        } else {
            takeChildren(*p.list, work, root);
            p.list->releaseItems();
            delete p.list;
        }
    }
}

}  // namespace

template <typename T>
int32_t HandleTable<T>::allocate(T* container) {
    return place(container);
}

template <typename T>
int32_t HandleTable<T>::place(T* container) {
    try {
        const int32_t n = count();
        const int32_t i = takeFreeSlot(firstFree_, n, [this](int32_t at) { return !slots_[size_t(at)]; });
        // A reused slot gets a new serial, so a mark that named its former holder no longer
        // matches. With slots 0 and 2 live and 1 empty, the new container gets id 1 rather than 3.
        if (i < n) {
            slots_[size_t(i)] = container;
            serials_[size_t(i)] = nextSerial();
            return i;
        }
        if (n == INT32_MAX) return -1;
        slots_.push_back(container);
        serials_.push_back(nextSerial());
        return n;
    } catch (const std::bad_alloc&) {
        // The first push_back may have succeeded before the second threw. Dropping the extra slot
        // keeps slots_ and serials_ the same length, which serialOf relies on when it checks one
        // and indexes the other.
        if (slots_.size() > serials_.size()) slots_.pop_back();
        return -1;
    }
}

template <typename T>
T* HandleTable<T>::take(int32_t id) {
    T* c = lookup(id);
    if (!c) return nullptr;
    slots_[size_t(id)] = nullptr;
    serials_[size_t(id)] = 0;
    releaseFreeSlot(firstFree_, id);
    return c;
}

// allocate, place and take are defined in this source file, so the six kinds are instantiated here
// for code that sees just the header.
template class HandleTable<ValueList>;
template class HandleTable<ValueMap>;
template class HandleTable<ValueStack>;
template class HandleTable<ValueQueue>;
template class HandleTable<ValuePriorityQueue>;
template class HandleTable<ValueGrid>;

HandleTable<ValueList>& getListTable() { return tableOf<ValueList>(); }
HandleTable<ValueMap>& getMapTable() { return tableOf<ValueMap>(); }
HandleTable<ValueStack>& getStackTable() { return tableOf<ValueStack>(); }
HandleTable<ValueQueue>& getQueueTable() { return tableOf<ValueQueue>(); }
HandleTable<ValuePriorityQueue>& getPriorityQueueTable() { return tableOf<ValuePriorityQueue>(); }
HandleTable<ValueGrid>& getGridTable() { return tableOf<ValueGrid>(); }

ValueList* getList(int32_t id) { return tableOf<ValueList>().lookup(id); }
ValueMap* getMap(int32_t id) { return tableOf<ValueMap>().lookup(id); }
ValueStack* getStack(int32_t id) { return tableOf<ValueStack>().lookup(id); }
ValueQueue* getQueue(int32_t id) { return tableOf<ValueQueue>().lookup(id); }
ValuePriorityQueue* getPriorityQueue(int32_t id) { return tableOf<ValuePriorityQueue>().lookup(id); }
ValueGrid* getGrid(int32_t id) { return tableOf<ValueGrid>().lookup(id); }

int32_t createValueList() { return store(new (std::nothrow) ValueList()); }
int32_t createValueStack() { return store(new (std::nothrow) ValueStack()); }
int32_t createValueQueue() { return store(new (std::nothrow) ValueQueue()); }
int32_t createValuePriorityQueue() { return store(new (std::nothrow) ValuePriorityQueue()); }

int32_t createValueMap() {
    ValueMap* map = new (std::nothrow) ValueMap();
    if (map && !map->table.buckets) {  // the bucket array could not be had
        delete map;
        map = nullptr;
    }
    return store(map);
}

int32_t adoptValueMap(ValueMap* map) { return store(map); }

int32_t createValueGrid(int32_t width, int32_t height) {
    if (width < 0 || height < 0) return -1;
    ValueGrid* grid = new (std::nothrow) ValueGrid();
    if (grid && !grid->init(width, height)) {
        delete grid;
        return -1;  // init raised the out-of-memory error
    }
    return store(grid);
}

bool destroyValueList(int32_t id) { return destroy<ValueList>(id); }
bool destroyValueMap(int32_t id) { return destroy<ValueMap>(id); }
bool destroyValueStack(int32_t id) { return destroy<ValueStack>(id); }
bool destroyValueQueue(int32_t id) { return destroy<ValueQueue>(id); }
bool destroyValuePriorityQueue(int32_t id) { return destroy<ValuePriorityQueue>(id); }
bool destroyValueGrid(int32_t id) { return destroy<ValueGrid>(id); }

void destroyAllContainers() {
    // A list owned by a map goes down with the map, and the later pass over lists meets an empty
    // slot there. In the same way, a list's mark for a map finds the map table already cleared.
    destroyAll<ValueMap>();
    destroyAll<ValueList>();
    destroyAll<ValueStack>();
    destroyAll<ValueQueue>();
    destroyAll<ValuePriorityQueue>();
    destroyAll<ValueGrid>();
}

void markNestedChild(Value& value, ContainerKind kind, int32_t id) {
    value.release();
    value = Value::makeReal(double(id));
    uint32_t serial = 0;
    if (kind == ContainerKind::Map) {
        serial = getMapTable().serialOf(id);
        value.kindWord |= NestedContainerFlag::Map;
    } else if (kind == ContainerKind::List) {
        serial = getListTable().serialOf(id);
        value.kindWord |= NestedContainerFlag::List;
    } else {
        return;
    }
    // Serial 5 becomes flags 0x50, with the low four bits zero. A dead id yields serial 0, which
    // nestedChildOf turns down.
    value.flags = serial << SerialShift;
}

bool nestedChildOf(const Value& value, ContainerKind& kind, int32_t& id) {
    const uint32_t word = value.kindWord;
    if ((word & 0xFFFFu) != 0 || (word & NestedContainerFlag::Both) == 0) return false;
    const double r = value.real;
    // The lower bound lies one below int32 because the cast truncates: -2147483648.5 still fits as
    // -2147483648. The negated form also turns NaN away, since its comparisons are false.
    if (!(r > -2147483649.0 && r < 2147483648.0)) return false;  // NaN, infinities, past int32
    id = int32_t(r);                                                 // truncated toward zero
    const uint32_t serial = value.flags >> SerialShift;
    if (serial == 0) return false;
    if (word & NestedContainerFlag::Map) {
        kind = ContainerKind::Map;
        // id and kind may have been written even when the result is false, so callers should read
        // them only after true.
        return getMapTable().serialOf(id) == serial;
    }
    kind = ContainerKind::List;
    return getListTable().serialOf(id) == serial;
}

void destroyChildrenOf(ValueList& holder) {
    std::vector<PendingChild> work;
    // Children are collected while the holder's marks are still readable, so this must run before
    // its values are released. The holder's own values are just read here.
    takeChildren(holder, work, &holder);
    drain(work, &holder);
}

void destroyChildrenOf(ValueMap& holder) {
    std::vector<PendingChild> work;
    takeChildren(holder, work, &holder);
    drain(work, &holder);
}

void raiseContainerError(const char* format, ...) {
    char message[1024];
    va_list args;
    va_start(args, format);
    std::vsnprintf(message, sizeof message, format, args);
    va_end(args);
    raiseRuntimeError(message, false);
}
