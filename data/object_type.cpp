/*
 * Keeps the table of object types in a hash of 512 buckets and answers which code handles an event
 * for a type. Loading the chunk inserts a type for each nonzero offset, binds its handlers to code
 * entries and then turns parent indices into parent pointers. Event lookup climbs by parent index
 * through the table, while instance bookkeeping climbs by parent pointer, so both must describe
 * the same tree. The dispatch lists and collision pairs are derived from those lookups, and have
 * to be built after the types are in place and again when types or handlers change.
 */
#include "data/object_type.h"

#include <cstdio>
#include <cstring>

#include "base/debug_output.h"
#include "base/tracking_allocator.h"
#include "data/game_data.h"
#include "data/game_options.h"
#include "vm/code_table.h"
#include "vm/runtime_error.h"
#include "vm/value.h"

namespace {

// Has to stay a power of two, because buckets are picked with the mask: index 515 & 511 lands in
// bucket 3, next to index 3.
constexpr int32_t kBucketCount = 512;
constexpr int32_t kBucketMask = kBucketCount - 1;
constexpr const char* kAddedObjectPrefix = "__newobject";  // 11 characters, then the index

struct TypeNode {
    TypeNode* next;
    TypeNode* previous;
    int32_t index;
    ObjectType* type;
};
struct Bucket {
    TypeNode* head = nullptr;
    TypeNode* tail = nullptr;
};

Bucket buckets[kBucketCount];
// This is the upper bound for loops over indices and it counts holes: a chunk with 10 offsets of
// which 2 are zero gives 10 here and 8 in recordCount. Deleting a type lowers only recordCount, so
// addObjectType does not hand out the deleted index again.
int32_t storedObjectCount = 0;  // N of OBJT plus added types
int32_t recordCount = 0;        // types actually in the table

TypeNode* findNode(int32_t index) {
    for (TypeNode* n = buckets[index & kBucketMask].head; n; n = n->next)
        if (n->index == index) return n;
    return nullptr;
}

// Does not look for an existing node, so the caller must know the index is free; findNode would go
// on returning the older of two equal indices. The table takes ownership of the type.
void insertType(int32_t index, ObjectType* type) {
    auto* node = new TypeNode{nullptr, nullptr, index, type};
    Bucket& b = buckets[index & kBucketMask];
    node->previous = b.tail;
    if (b.tail) b.tail->next = node; else b.head = node;
    b.tail = node;
    ++recordCount;
}

// Frees the node but not the type it points to; the caller keeps that pointer and deletes the type
// itself.
void unlinkNode(TypeNode* node) {
    Bucket& b = buckets[node->index & kBucketMask];
    if (node->previous) node->previous->next = node->next; else b.head = node->next;
    if (node->next) node->next->previous = node->previous; else b.tail = node->previous;
    delete node;
    --recordCount;
}

constexpr float kFrictionWithoutPhysics = 0.2f;  // used when physics/ has not installed its default

float defaultFriction() {
    return objectTypeHooks.fixtureDefaultFriction ? objectTypeHooks.fixtureDefaultFriction() : kFrictionWithoutPhysics;
}

// The type a parent index names, by the table (not the pointer).
const ObjectType* parentByIndex(const ObjectType* t) {
    return t->parentIndex >= 0 ? findObjectByIndex(t->parentIndex) : nullptr;
}

// Steps 2 of the lookup: the type, then its ancestors, bounded by the type count.
EventHandler* findUp(const ObjectType* start, int32_t kind, int32_t subtype, int32_t* owner) {
    // The hop limit ends the walk when parent indices form a cycle. It is needed even after
    // linkObjectParents refuses a cycle, since that clears only the pointers and leaves
    // parentIndex as loaded.
    int32_t hops = 0;
    for (const ObjectType* t = start; t && hops <= recordCount; t = parentByIndex(t), ++hops) {
        if (EventHandler* h = t->ownEvent(kind, subtype)) {
            // The owner is the type that defines the handler, which for an inherited one is an
            // ancestor of the type asked about.
            if (owner) *owner = t->objectIndex;
            return h;
        }
    }
    return nullptr;
}

bool badEvent(int32_t kind, int32_t subtype) {
    // Subtype has no upper limit here: a large one is a valid question that simply finds no
    // handler, while a negative one or an unknown kind raises the error.
    if (subtype >= 0 && kind >= 0 && kind < EventKind::Count) return false;
    char message[96];
    std::snprintf(message, sizeof message, "event kind %d with subtype %d does not exist", kind, subtype);
    raiseRuntimeError(message, true);
    return true;
}

// For collisions the exact other object is tried along the whole parent chain before any ancestor
// of the other object. With type 7 (parent 3) meeting object 9 (parent 4), the order is 7 on 9, 3
// on 9, 7 on 4, 3 on 4, so an inherited handler for 9 wins over type 7's own handler for 4.
EventHandler* lookup(const ObjectType* start, int32_t kind, int32_t subtype, int32_t* owner) {
    if (EventHandler* h = findUp(start, kind, subtype, owner)) return h;
    if (kind != EventKind::Collision) return nullptr;
    const ObjectType* other = findObjectByIndex(subtype);
    int32_t hops = 0;
    for (const ObjectType* a = other ? parentByIndex(other) : nullptr; a && hops <= recordCount; a = parentByIndex(a), ++hops)
        if (EventHandler* h = findUp(start, kind, a->objectIndex, owner)) return h;
    return nullptr;
}

// The handlers come from new and the array from the tracked allocator, so each is released by its
// own counterpart. Zeroing the slot makes it ready for reuse, which reset relies on.
void freeSlot(EventSlot& slot) {
    for (int32_t s = 0; s < slot.count; ++s) delete slot.items[s];
    freeTracked(slot.items);
    slot.items = nullptr;
    slot.count = 0;
}

}  // namespace

// ---- handlers ----

EventHandler::~EventHandler() = default;

// Follows two offsets, from the action list to its first action record and from there to the code
// index; later actions are not read. It returns true with the handler still unbound when the list
// is empty or the game data carries no code, so true does not mean that code was found.
bool EventHandler::readFromData(ByteReader& chunk, uint32_t actionListOffset) {
    ByteReader list = chunk.restFrom(actionListOffset, "action list");
    uint32_t actions = list.count(4);
    if (list.failed() || actions == 0) return !list.failed();
    uint32_t first = list.u32();
    ByteReader action = chunk.restFrom(first, "action record");
    int32_t codeIndex = action.i32At(32);
    if (action.failed() || !gameData.codePresent) return !action.failed();
    // The sign is tested before the cast, and the reported position, first + 32, is where the code
    // index itself is stored.
    if (codeIndex < 0 || uint32_t(codeIndex) >= gameData.code.codeCount) {
        chunk.fail(first + 32, "code index %d lies outside the code list of %u entries", codeIndex, gameData.code.codeCount);
        return false;
    }
    code = getCodeEntry(addCodeEntry(codeIndex, 0));
    bound = true;
    return true;
}

bool EventHandler::run(ScriptObject* self, ScriptObject* other) {
    // The flag is global state, so it is saved before the code runs and put back afterwards; a
    // nested run therefore leaves the outer handler's setting as it was.
    bool relative = isActionRelative();
    setActionRelative(0);
    Value result = Value::makeReal(0);
    bool ran = runCode(self, other, code, &result, 0);
    result.release();
    if (ScriptErrorState.pending && ScriptErrorState.text && ScriptErrorState.text->text) {
        // Cleared before raising, so that the same pending error is not still marked as waiting
        // while it is being reported.
        ScriptErrorState.pending = 0;
        raiseRuntimeError(ScriptErrorState.text->text, false);
    }
    setActionRelative(relative ? 1 : 0);
    return ran;
}

// ---- instance lists ----

namespace {

// The home slot of an instance: a multiplicative hash of its address.
inline uint32_t homeSlot(const Instance* instance, int32_t capacity) {
    // The shift drops the low address bits, which alignment leaves mostly equal. The
    // multiplication spreads the rest, and the upper half of the product is then masked to the
    // capacity.
    const uint64_t key = uint64_t(reinterpret_cast<uintptr_t>(instance)) >> 4;
    return uint32_t((key * 0x9E3779B97F4A7C15ull) >> 32) & uint32_t(capacity - 1);
}

}  // namespace

int32_t ObjectInstanceList::findSlot(const Instance* instance) const {
    // An index that was never allocated has capacity 0 and no slots, so this test must come before
    // the mask and the hash. The probe loop below has no counter: it ends because insertSlot keeps
    // at least one slot empty.
    if (!used_) return -1;
    const uint32_t mask = uint32_t(capacity_ - 1);
    for (uint32_t s = homeSlot(instance, capacity_);; s = (s + 1) & mask) {
        if (!slots_[s]) return -1;
        if (slots_[s]->instance == instance) return int32_t(s);
    }
}

bool ObjectInstanceList::insertSlot(ObjectInstanceNode* node) {
    // Past three quarters the index grows; it may stay as it is while it has room.
    if ((used_ + 1) * 4 > capacity_ * 3 && !growIndex() && used_ + 1 >= capacity_) return false;
    // Computed after the possible growth, which changes both the capacity and the home slots. At
    // capacity 16 the 12th entry still fits (48 > 48 is false) and the 13th triggers growth (52 >
    // 48).
    const uint32_t mask = uint32_t(capacity_ - 1);
    uint32_t s = homeSlot(node->instance, capacity_);
    while (slots_[s]) s = (s + 1) & mask;
    slots_[s] = node;
    ++used_;
    return true;
}

// Linear probing without tombstones: later members of the run move back into the gap.
void ObjectInstanceList::eraseSlot(int32_t slot) {
    const uint32_t mask = uint32_t(capacity_ - 1);
    uint32_t gap = uint32_t(slot);
    for (uint32_t s = (gap + 1) & mask; slots_[s]; s = (s + 1) & mask) {
        const uint32_t home = homeSlot(slots_[s]->instance, capacity_);
        // The entry may fill the gap when its home does not lie cyclically in (gap, s].
        if (((s - home) & mask) >= ((s - gap) & mask)) {
            slots_[gap] = slots_[s];
            gap = s;
        }
    }
    slots_[gap] = nullptr;
    --used_;
}

bool ObjectInstanceList::growIndex() {
    // Doubling from 16 keeps the capacity a power of two, as the probe mask requires.
    const int32_t grown = capacity_ ? capacity_ * 2 : 16;
    auto** fresh = static_cast<ObjectInstanceNode**>(allocateTracked(sizeof(ObjectInstanceNode*) * size_t(grown)));
    if (!fresh) return false;
    ObjectInstanceNode** old = slots_;
    const int32_t oldCapacity = capacity_;
    capacity_ = grown;
    slots_ = fresh;
    for (int32_t s = 0; s < capacity_; ++s) slots_[s] = nullptr;
    used_ = 0;
    // Every entry must be placed anew because its home slot depends on the capacity. These
    // insertions cannot grow the index again: at most the old capacity's worth of entries goes
    // into twice the space, below the three-quarter limit.
    for (int32_t s = 0; s < oldCapacity; ++s)
        if (old[s]) insertSlot(old[s]);
    freeTracked(old);
    return true;
}

void ObjectInstanceList::append(Instance* instance) {
    auto* node = static_cast<ObjectInstanceNode*>(allocateTracked(sizeof(ObjectInstanceNode)));
    if (!node) return;  // out of memory: the instance stays out of the list
    node->next = nullptr;
    node->previous = tail;
    node->instance = instance;
    node->laterCopies = 0;
    // The counter is not set back by clear, so orders keep rising for the lifetime of the list.
    node->order = nextOrder_++;
    if (tail) tail->next = node; else head = node;
    tail = node;
    ++count;
    // If the instance is already listed, the index keeps pointing at its earlier node and only
    // that node's copy count rises. The new node is reachable through the links alone.
    const int32_t slot = findSlot(instance);
    if (slot >= 0) {
        ++slots_[slot]->laterCopies;
    } else if (!insertSlot(node)) {
        // Out of memory: a node the index cannot find would outlive its instance.
        tail = node->previous;
        if (tail) tail->next = nullptr; else head = nullptr;
        --count;
        freeTracked(node);
    }
}

uint64_t ObjectInstanceList::orderOf(const Instance* instance) const {
    const int32_t slot = findSlot(instance);
    return slot < 0 ? UINT64_MAX : slots_[slot]->order;
}

bool ObjectInstanceList::remove(Instance* instance) {
    const int32_t slot = findSlot(instance);
    if (slot < 0) return false;
    ObjectInstanceNode* node = slots_[slot];
    // With three nodes of one instance, laterCopies is 2; the second node takes over the slot with
    // a count of 1. The search for it must run before the unlinking below, and it is sure to end
    // because the count says that a further copy follows. Only this case walks the list.
    if (node->laterCopies) {
        // The next node of the same instance becomes its first.
        ObjectInstanceNode* copy = node->next;
        while (copy->instance != instance) copy = copy->next;
        copy->laterCopies = node->laterCopies - 1;
        slots_[slot] = copy;
    } else {
        // Must happen while the node still exists, since it reads the instances of slots to find
        // their homes.
        eraseSlot(slot);
    }
    if (node->previous) node->previous->next = node->next; else head = node->next;
    if (node->next) node->next->previous = node->previous; else tail = node->previous;
    freeTracked(node);
    --count;
    return true;
}

void ObjectInstanceList::clear() {
    for (ObjectInstanceNode* node = head; node;) {
        ObjectInstanceNode* next = node->next;
        freeTracked(node);
        node = next;
    }
    head = tail = nullptr;
    count = 0;
    freeTracked(slots_);
    slots_ = nullptr;
    capacity_ = used_ = 0;
}

// ---- object types ----

ObjectType::ObjectType(int32_t index) {
    reset();
    objectIndex = index;
}

ObjectType::~ObjectType() {
    reset();
}

// Serves as constructor body, destructor body and the start of each read. It frees what the
// pointers hold, so they must already be null or owned, which the member initializers ensure for a
// new type. objectIndex is left alone, so a read does not lose the index the table filed the type
// under.
void ObjectType::reset() {
    flags = ObjectFlag::ResetValue;
    spriteIndex = -1;
    depth = 0;
    parentIndex = -1;
    maskIndex = -1;
    parent = nullptr;
    freeTracked(name);
    name = nullptr;
    usesPhysics = sensor = kinematic = 0;
    awake = 1;
    shapeKind = collisionGroup = 0;
    density = restitution = linearDamping = angularDamping = friction = 0;
    shapePointCount = 0;
    freeTracked(shapePoints);
    shapePoints = nullptr;
    for (EventSlot& slot : events) freeSlot(slot);
    ownInstances.clear();
    allInstances.clear();
}

// Works through the entry in storage order, so each read depends on the ones before it. Fields
// that older layouts lack keep the values from reset, or the default friction. On failure the type
// may be partly filled but still belongs to the table.
bool ObjectType::readFromData(ByteReader& chunk, uint32_t entryOffset, uint8_t version, uint32_t typeCount) {
    reset();
    ByteReader e = chunk.restFrom(entryOffset, "object entry");
    uint32_t nameAt = e.u32();
    uint32_t sprite = e.u32();
    // The top bit is a marker only when the three bits below it are clear: 0x80000005 becomes
    // sprite 5 and sets the overlay flag, while 0xFFFFFFFF is left whole and stays -1, no sprite.
    if ((sprite & 0x70000000u) == 0 && (sprite & 0x80000000u)) {
        sprite &= 0x7FFFFFFFu;
        gameData.debugOverlayMarker = true;
    }
    spriteIndex = int32_t(sprite);
    setVisible(e.bool32());
    setSolid(e.bool32());
    depth = e.i32();
    setPersistent(e.bool32());
    parentIndex = e.i32();
    maskIndex = e.i32();
    if (version >= 6) {
        usesPhysics = e.bool32();
        sensor = e.bool32();
        shapeKind = e.i32();
        density = e.f32();
        restitution = e.f32();
        collisionGroup = e.i32();
        linearDamping = e.f32();
        angularDamping = e.f32();
        // The count is stored ahead of the version 9 fields and the points come after them, so the
        // allocation has to wait until those fields are read.
        uint32_t points = e.u32();
        if (version >= 9) {
            friction = e.f32();
            awake = e.bool32();
            kinematic = e.bool32();
        } else {
            friction = defaultFriction();
        }
        // The product is taken in 64 bits, since 0x20000000 points times 8 would wrap to 0 in 32
        // bits and pass the test.
        if (!e.failed() && uint64_t(points) * 8 > e.remaining()) {
            // Steps back to the count field for the report: 4 bytes for the count itself, plus 12
            // for the three fields read after it from version 9 on.
            e.fail(e.position() - (version >= 9 ? 16 : 4), "%u physics points run past the end of the chunk", points);
        } else if (!e.failed() && points) {
            shapePoints = static_cast<PhysicsPoint*>(allocateTracked(sizeof(PhysicsPoint) * points));
            if (!shapePoints) {
                e.fail(e.position(), "no memory for %u physics points", points);
                return false;
            }
            shapePointCount = int32_t(points);
            for (uint32_t p = 0; p < points; ++p) {
                shapePoints[p].x = e.f32();
                shapePoints[p].y = e.f32();
            }
        }
    } else {
        friction = defaultFriction();
    }
    if (e.failed()) return false;
    if (const char* text = chunk.textAt(nameAt, "object name")) setName(text);

    uint32_t kindsAt = e.position();
    uint32_t kinds = e.u32();
    if (!e.failed() && kinds > uint32_t(EventKind::Count)) {
        e.fail(kindsAt, "%u event kind lists (at most %d)", kinds, EventKind::Count);
        return false;
    }
    for (uint32_t k = 0; k < kinds && !e.failed(); ++k) {
        ByteReader list = chunk.restFrom(e.u32(), "event kind list");
        uint32_t entries = list.count(4);
        for (uint32_t m = 0; m < entries && !list.failed(); ++m) {
            uint32_t entryAt = list.u32();
            ByteReader ev = chunk.restFrom(entryAt, "event entry");
            int32_t subtype = ev.i32();
            if (ev.failed()) break;
            bool collision = int32_t(k) == EventKind::Collision;
            // The limit matches the width of the dispatch table, and for collisions the subtype is
            // an object index and so must also lie below the chunk's object count.
            if (subtype < 0 || subtype > MaxEventSubtype || (collision && uint32_t(subtype) >= typeCount)) {
                ev.fail(entryAt, "event subtype %d of kind %u is out of range", subtype, k);
                break;
            }
            if (!handlerSlot(int32_t(k), subtype)) {
                ev.fail(entryAt, "no memory for the event handlers of kind %u", k);
                break;
            }
            // The reference is taken only after handlerSlot has succeeded, because growing may
            // replace the items array.
            EventHandler*& item = events[k].items[subtype];
            if (!item) item = new EventHandler();
            item->readFromData(chunk, entryAt + 4);
        }
    }
    return !e.failed() && !chunk.failed();
}

// The old name is freed before the text is copied, so the text must not point into this type's
// current name. Null and empty text both leave the name null.
void ObjectType::setName(const char* text) {
    freeTracked(name);
    name = text && *text ? duplicateString(text) : nullptr;
}

// Takes ownership without copying; the text must come from the tracked allocator, because that is
// how it is later freed.
void ObjectType::takeName(char* owned) {
    freeTracked(name);
    name = owned;
}

void ObjectType::setSolid(bool on) { flags = on ? flags | ObjectFlag::Solid : flags & ~ObjectFlag::Solid; }
void ObjectType::setVisible(bool on) { flags = on ? flags | ObjectFlag::Visible : flags & ~ObjectFlag::Visible; }
void ObjectType::setPersistent(bool on) { flags = on ? flags | ObjectFlag::Persistent : flags & ~ObjectFlag::Persistent; }

// Fills the gap up to the subtype with unbound handlers: asking for subtype 5 when the count is 2
// creates items 2 to 5 and sets the count to 6. The count changes last, so a refused growth leaves
// the slot consistent.
EventHandler* ObjectType::handlerSlot(int32_t kind, int32_t subtype) {
    if (kind < 0 || kind >= EventKind::Count || subtype < 0) return nullptr;
    EventSlot& slot = events[kind];
    if (slot.count < subtype + 1) {
        if (!growTracked(slot.items, size_t(subtype) + 1)) return nullptr;
        for (int32_t s = slot.count; s <= subtype; ++s) slot.items[s] = new EventHandler();
        slot.count = subtype + 1;
    }
    return slot.items[subtype];
}

// Looks at this type alone and raises nothing for a bad kind or subtype. The bound test hides the
// filler handlers that handlerSlot creates.
EventHandler* ObjectType::ownEvent(int32_t kind, int32_t subtype) const {
    if (kind < 0 || kind >= EventKind::Count || subtype < 0 || subtype >= events[kind].count) return nullptr;
    EventHandler* h = events[kind].items[subtype];
    return h && h->bound ? h : nullptr;
}

EventHandler* ObjectType::findEvent(int32_t kind, int32_t subtype) const {
    if (badEvent(kind, subtype)) return nullptr;
    return lookup(this, kind, subtype, nullptr);
}

// Climbs this type's own ancestors only. For a collision it can be false where findEvent still
// finds a handler through an ancestor of the other object.
bool ObjectType::hasEvent(int32_t kind, int32_t subtype) const {
    if (badEvent(kind, subtype)) return false;
    return findUp(this, kind, subtype, nullptr) != nullptr;
}

// Starts at the parent, so in a tree without cycles a type does not count as its own descendant.
bool ObjectType::isDescendantOf(int32_t index) const {
    int32_t hops = 0;
    for (const ObjectType* t = parentByIndex(this); t && hops <= recordCount; t = parentByIndex(t), ++hops)
        if (t->objectIndex == index) return true;
    return false;
}

// The type itself is the first stop of the walk, so the instance enters its own type's
// allInstances as well as ownInstances.
void ObjectType::addInstance(Instance* instance) {
    ownInstances.append(instance);
    int32_t hops = 0;
    for (ObjectType* t = this; t && hops <= recordCount; t = t->parent, ++hops) t->allInstances.append(instance);
}

// Walks the parent pointers as they are now, so they must be the same as when the instance was
// added; otherwise a former ancestor would keep listing it. deleteObjectType clears the ancestors'
// lists itself for that reason.
void ObjectType::removeInstance(Instance* instance) {
    ownInstances.remove(instance);
    int32_t hops = 0;
    for (ObjectType* t = this; t && hops <= recordCount; t = t->parent, ++hops) t->allInstances.remove(instance);
}

// Overwrites the kind and subtype of the current event and does not restore them;
// prepareObjectEvents saves and restores the whole record around it.
bool ObjectType::prepareEvents() {
    for (int32_t kind = 0; kind < EventKind::Count; ++kind) {
        for (int32_t s = 0; s < events[kind].count; ++s) {
            CurrentEvent.kind = kind;
            CurrentEvent.subtype = s;
            if (events[kind].items[s] && !events[kind].items[s]->prepare()) return false;
        }
    }
    return true;
}

// ---- the table ----

void createObjectTable() {
    freeObjectTypes();
}

bool loadObjectChunk(ByteReader& chunk) {
    createObjectTable();
    uint32_t n = chunk.count(4);
    std::vector<uint32_t> offsets(n);
    for (uint32_t i = 0; i < n; ++i) offsets[i] = chunk.u32();
    for (uint32_t i = 0; i < n && !chunk.failed(); ++i) {
        // A zero offset leaves a hole: the index counts towards the object count but has no type.
        if (!offsets[i]) continue;
        auto* type = new ObjectType(int32_t(i));
        // The type enters the table before it is read, so the table owns it even if the read
        // fails.
        insertType(int32_t(i), type);
        type->readFromData(chunk, offsets[i], gameData.version, n);
    }
    if (chunk.failed()) return false;
    storedObjectCount = int32_t(n);
    std::string error;
    if (!linkObjectParents(&error)) {
        chunk.fail(chunk.begin(), "%s", error.c_str());
        return false;
    }
    return true;
}

// Works in two passes, because a parent can come later in table order than its child and all
// pointers must be set before chains can be checked.
bool linkObjectParents(std::string* error) {
    ObjectTypeMapIterator it;
    while (ObjectType* t = it.next())
        t->parent = uint32_t(t->parentIndex) <= 99999u ? findObjectByIndex(t->parentIndex) : nullptr;
    ObjectTypeMapIterator check;
    while (ObjectType* t = check.next()) {
        int32_t hops = 0;
        const ObjectType* p = t->parent;
        // Among N types a chain without a cycle has at most N - 1 ancestors, so a pointer that is
        // still set after N hops proves that the chain never ends.
        while (p && hops < recordCount) {
            p = p->parent;
            ++hops;
        }
        if (!p) continue;
        if (error) {
            char text[160];
            std::snprintf(text, sizeof text, "the parents of object %d (%s) form a cycle", t->objectIndex, t->name ? t->name : "");
            *error = text;
        }
        // Every link is cleared, not just those of the cycle, so no later walk by pointer can meet
        // it.
        ObjectTypeMapIterator clear;
        while (ObjectType* c = clear.next()) c->parent = nullptr;
        return false;
    }
    return true;
}

bool prepareObjectEvents() {
    debugOutputStream.print("Object types: %d\n", storedObjectCount);
    CurrentEventRecord saved = CurrentEvent;  // the context names the type being prepared, then is restored
    ObjectTypeMapIterator it;
    while (ObjectType* t = it.next()) {
        debugOutputStream.print("Object %d: %s\n", t->objectIndex, t->name ? t->name : "");
        CurrentEvent.objectIndex = t->objectIndex;
        if (!t->prepareEvents()) {
            CurrentEvent = saved;
            return false;
        }
    }
    CurrentEvent = saved;
    std::string error;
    if (!linkObjectParents(&error)) {
        debugErrorStream.print("%s\n", error.c_str());
        return false;
    }
    return true;
}

bool objectExists(int32_t index) { return findNode(index) != nullptr; }

const char* objectName(int32_t index) {
    ObjectType* type = findObjectByIndex(index);
    return type && type->name ? type->name : "";
}

// With duplicate names the first in table order wins, which is not always the lowest index: 512
// lies in bucket 0 and is met before 1.
int32_t findObjectByName(const char* text) {
    if (!text) return -1;
    ObjectTypeMapIterator it;
    while (ObjectType* t = it.next())
        if (t->name && std::strcmp(t->name, text) == 0) return t->objectIndex;
    return -1;
}

ObjectType* findObjectByIndex(int32_t index) {
    TypeNode* n = findNode(index);
    return n ? n->type : nullptr;
}

int32_t addObjectType() {
    int32_t index = storedObjectCount;
    auto* type = new ObjectType(index);
    char name[32];
    std::snprintf(name, sizeof name, "%s%d", kAddedObjectPrefix, index);
    type->setName(name);
    insertType(index, type);
    ++storedObjectCount;
    return index;
}

// An index without a type counts as success. The instance lists have to be walked first, while the
// doomed type and its parent link still exist, and the node and the type go last.
bool deleteObjectType(int32_t index) {
    TypeNode* node = findNode(index);
    if (!node) return true;
    ObjectType* doomed = node->type;
    // Instances of it and of its descendants leave the ancestors' lists: the
    // chain is cut here, so nothing could remove them later.
    for (ObjectInstanceNode* n = doomed->allInstances.head; n; n = n->next) {
        int32_t hops = 0;
        for (ObjectType* a = doomed->parent; a && hops <= recordCount; a = a->parent, ++hops) a->allInstances.remove(n->instance);
    }
    // Only instances of exactly this type lose their type; those of descendants keep theirs and
    // stay in the descendants' lists.
    for (ObjectInstanceNode* n = doomed->ownInstances.head; n; n = n->next)
        if (objectTypeHooks.forgetObjectType) objectTypeHooks.forgetObjectType(n->instance);
    ObjectTypeMapIterator it;
    while (ObjectType* t = it.next())
        if (t->parent == doomed) t->parent = nullptr;
    unlinkNode(node);
    delete doomed;
    return true;
}

int32_t objectCount() { return storedObjectCount; }
int32_t objectTypeRecordCount() { return recordCount; }

void clearObjectInstanceLists() {
    ObjectTypeMapIterator it;
    while (ObjectType* t = it.next()) {
        t->ownInstances.clear();
        t->allInstances.clear();
    }
}

void freeObjectTypes() {
    for (Bucket& b : buckets) {
        for (TypeNode* n = b.head; n;) {
            // The successor is read before the node that holds it is deleted.
            TypeNode* next = n->next;
            delete n->type;
            delete n;
            n = next;
        }
        b = Bucket{};
    }
    recordCount = 0;
    storedObjectCount = 0;
}

ObjectType* createObjectType(int32_t index, const char* name, ObjectType* parent) {
    if (findNode(index)) return nullptr;
    auto* type = new ObjectType(index);
    type->setName(name);
    type->parent = parent;
    type->parentIndex = parent ? parent->objectIndex : -1;
    insertType(index, type);
    // An index past the end raises the count and leaves holes: index 9 with a count of 4 makes it
    // 10.
    if (index >= storedObjectCount) storedObjectCount = index + 1;
    return type;
}

ObjectTypeMapIterator::ObjectTypeMapIterator() : node_(buckets[0].head) {}

ObjectType* ObjectTypeMapIterator::next() {
    while (!node_) {
        if (++bucket_ >= kBucketCount) {
            // Pinned at the end so that further calls keep returning null instead of counting on.
            bucket_ = kBucketCount;
            return nullptr;
        }
        node_ = buckets[bucket_].head;
    }
    auto* n = static_cast<TypeNode*>(node_);
    // Advances before returning, so the iterator already holds the following node; the caller may
    // remove the type it was given but not the one after it.
    node_ = n->next;
    return n->type;
}

// ---- dispatch lists and collision pairs ----

namespace {

EventDispatchList dispatchLists[EventKind::Count][MaxEventSubtype + 1];
CollisionPair* pairs = nullptr;
int32_t pairCount = 0;
int32_t pairCapacity = 0;
uint32_t pairGeneration = 0;

bool appendIndex(EventDispatchList& list, int32_t index) {
    if (list.count == list.capacity) {
        if (!growTracked(list.items, size_t(list.capacity) + 5)) return false;
        list.capacity += 5;
    }
    list.items[list.count++] = index;
    return true;
}

void clearKind(int32_t kind) {
    // Only the counts are zeroed; the arrays and their capacities are kept for the next build.
    for (EventDispatchList& list : dispatchLists[kind]) list.count = 0;
}

bool buildEventListForKind(int32_t kind, int32_t lastSubtype) {
    clearKind(kind);
    // The last subtype is included, so 12 fills 13 lists. Objects are visited by rising index,
    // which is what keeps each list sorted, and findEvent brings in inherited handlers. After a
    // refused growth the remaining lists stay empty, as they were cleared first.
    for (int32_t s = 0; s <= lastSubtype; ++s)
        for (int32_t i = 0; i < storedObjectCount; ++i)
            if (ObjectType* t = findObjectByIndex(i); t && t->findEvent(kind, s) && !appendIndex(dispatchLists[kind][s], i))
                return false;
    return true;
}

}  // namespace

const EventDispatchList& eventDispatchList(int32_t kind, int32_t subtype) {
    static const EventDispatchList empty;
    if (kind < 0 || kind >= EventKind::Count || subtype < 0 || subtype > MaxEventSubtype) return empty;
    return dispatchLists[kind][subtype];
}

int32_t collisionPairCount() { return pairCount; }
const CollisionPair* collisionPairs() { return pairs; }
uint32_t collisionPairGeneration() { return pairGeneration; }

bool buildEventDispatchLists() {
    bool built = true;
    // The &= does not short-circuit, so a kind that fails does not keep the others from being
    // built; the result only remembers that something fell short.
    for (int32_t kind : {EventKind::Create, EventKind::Destroy}) built &= buildEventListForKind(kind, 0);
    built &= buildEventListForKind(EventKind::Alarm, 12);
    built &= buildEventListForKind(EventKind::Step, 16);
    clearKind(EventKind::Collision);
    built &= buildEventListForKind(EventKind::Keyboard, 128);
    built &= buildEventListForKind(EventKind::Mouse, 128);
    built &= buildEventListForKind(EventKind::Other, 128);
    built &= buildEventListForKind(EventKind::Draw, 0);
    built &= buildEventListForKind(EventKind::KeyPress, 128);
    built &= buildEventListForKind(EventKind::KeyRelease, 128);
    built &= buildCollisionPairs();
    return built;
}

// Built whatever the collision-tree option says: the tree-on phase never walks
// it, but physics takes its collision categories from it, and without it a
// game's bodies would collide with nothing.
bool buildCollisionPairs() {
    pairCount = 0;
    // Advanced before the work, so even a build that stops halfway is seen as a new list.
    ++pairGeneration;
    for (int32_t i = 0; i < storedObjectCount; ++i) {
        ObjectType* a = findObjectByIndex(i);
        if (!a) continue;
        for (int32_t j = 0; j < storedObjectCount; ++j) {
            ObjectType* b = findObjectByIndex(j);
            if (!b || !a->findEvent(EventKind::Collision, j)) continue;
            // Looking for the lower index first is enough. If 2 handles 5, the pair {2, 5} was
            // stored while i was 2 and is found again at i = 5, j = 2. If only 5 handles 2,
            // nothing is found and {5, 2} is stored, once, because each i and j combination is
            // visited once.
            int32_t first = i < j ? i : j, second = i < j ? j : i;
            bool listed = false;
            for (int32_t p = 0; p < pairCount && !listed; ++p)
                listed = pairs[p].objectIndex == first && pairs[p].otherIndex == second;
            if (listed) continue;
            if (pairCount == pairCapacity) {
                if (!growTracked(pairs, size_t(pairCapacity) + 5)) return false;
                pairCapacity += 5;
            }
            // Keeps the order in which the handler was found, so objectIndex is the side whose
            // lookup succeeded. The type pointers are not owned and hold only while both types
            // stay in the table.
            pairs[pairCount++] = CollisionPair{i, j, a, b, 1};
            a->markCollisionHandlers();
            b->markCollisionHandlers();
        }
    }
    return true;
}

void freeEventDispatchLists() {
    for (auto& kind : dispatchLists)
        for (EventDispatchList& list : kind) {
            freeTracked(list.items);
            list = EventDispatchList{};
        }
    freeTracked(pairs);
    pairs = nullptr;
    pairCount = pairCapacity = 0;
    ++pairGeneration;
}

// ---- running events ----

EventHandler* findObjectEvent(int32_t objectIndex, int32_t kind, int32_t subtype, int32_t* ownerIndex) {
    if (badEvent(kind, subtype)) return nullptr;
    ObjectType* type = findObjectByIndex(objectIndex);
    return type ? lookup(type, kind, subtype, ownerIndex) : nullptr;
}
