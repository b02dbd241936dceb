#pragma once
// Lists the member names of an object for for-in and the standard functions
// that list properties: numbered slots, elements, then named members, and with
// walkChain the prototypes' names that nearer objects do not shadow.
//
// The named members are snapshot by key when the enumerator reaches them, and
// each key is looked up again when its turn comes: members deleted before they
// are reached are not listed, members added meanwhile are not, and no cursor
// points into a map that the loop changes.
#include <cstdint>
#include <vector>

#include "vm/value.h"

struct ScriptObject;

class PropertyEnumerator {
public:
    enum State : int32_t { NumberedSlots = 0, Elements = 1, NamedMembers = 2, Done = 3 };

    // Filter 1: enumerable members only.
    explicit PropertyEnumerator(ScriptObject* object);
    PropertyEnumerator(ScriptObject* object, uint32_t attributeFilter);
    ~PropertyEnumerator();
    PropertyEnumerator(const PropertyEnumerator&) = delete;
    PropertyEnumerator& operator=(const PropertyEnumerator&) = delete;

    // Makes the enumerator fresh over an object.
    static void init(PropertyEnumerator& enumerator, ScriptObject* object, uint32_t attributeFilter);

    // True with out (a String value holding its own reference) set to the next
    // name; false when exhausted, out then Undefined.
    bool next(Value& outName);

    ScriptObject* object = nullptr;
    int32_t state = Done;
    int32_t index = 2;
    uint32_t attributeFilter = 1;
    uint8_t walkChain = 0;
    uint8_t includeInternal = 0;  // the debugger's member lists only
    ScriptObject* startingObject = nullptr;
    PropertyEnumerator* chainEnumerator = nullptr;

private:
    // One raw step: false when nothing was produced; name and value are set otherwise
    // (name owned by the caller, value borrowed and valid until the next change).
    bool rawStep(Value& name, Value& value);
    void releaseSnapshot();
    int32_t depth = 0;
    bool snapshotTaken = false;
    size_t snapshotPosition = 0;
    std::vector<Value> snapshot;  // keys of the named members (references held)
};
