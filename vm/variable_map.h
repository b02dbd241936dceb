#pragma once
// The 64-bucket hash map in which script objects keep members by variable id,
// by name or (object model) by any value. Nodes move between maps and one
// program-wide free list; they are never given back to the allocator.
#include <cstdint>

#include "vm/value.h"

class DebugOutput;
class Buffer;

// Keys of the object model's internal members: this kind, with the member's
// number as payload. No script name, variable id or key value matches them.
constexpr ValueKind InternalKeyKind = ValueKind::Reserved9;

struct VariableNode {
    VariableNode* bucketLink;  // next node of the same bucket
    VariableNode* secondLink;  // previously newest node while in a map; free-list link while free
    Value key;
    Value value;
    uint32_t hash;  // bucket = hash & 63
};

class VariableMap {
public:
    static constexpr int32_t BucketCount = 64;

    VariableMap();
    virtual ~VariableMap();
    VariableMap(const VariableMap&) = delete;
    VariableMap& operator=(const VariableMap&) = delete;

    // Lookups by the three key kinds.
    VariableNode* find(const char* name) const;
    VariableNode* findById(int32_t id) const;
    bool containsId(int32_t id) const { return findById(id) != nullptr; }
    VariableNode* findByValue(const Value& key) const;
    // The node of internal member number n.
    VariableNode* findInternal(int32_t n) const;

    // Reads the id's value (array index honoured) into out. A missing id gives
    // Real 0 and true, or with the strict option a fixed number and false.
    bool readById(int32_t id, int32_t index, Value& out) const;
    // Writes the value into the id's node, creating it (Real 0) when missing.
    bool writeById(int32_t id, int32_t index, Value& value);
    void ensureId(int32_t id);

    // Links a node at the head of its bucket; no duplicate check.
    void insertNode(VariableNode* node);
    // Unlinks a node of this map, releases its key and value, frees it to the list.
    void removeNode(VariableNode* node);
    void clear();
    void copyFrom(const VariableMap& other);

    // Saved form: count, then per node (bucket order) its name as a String
    // value and its value. Reading maps names back to instance-variable ids.
    // The saved form belongs to the buffers: io/saved_variables.cpp.
    void writeToBuffer(Buffer& buffer) const;
    bool readFromBuffer(Buffer& buffer);

    // One line per node: name, separator, value text.
    void writeText(DebugOutput& stream) const;
    void writeNodeText(DebugOutput& stream, const VariableNode* node) const;

    int32_t count = 0;
    VariableNode* newest = nullptr;
    VariableNode* buckets[BucketCount];

private:
    VariableNode* addIdNode(int32_t id);
};

// Each new node is null when the memory ceiling refuses it.
// A node keyed by a copy of the name, value Real 0.
VariableNode* newVariableNode(const char* name);
// A node keyed by a copy of the key (hash by valueKeyHash), with a copy of the value or Real 0.
VariableNode* newValueKeyNode(const Value& key);
VariableNode* newValueKeyNode(const Value& key, const Value& value);

// A node keyed by a variable id (hashed as the id), value Undefined.
VariableNode* newIdKeyNode(int32_t id);

// A node keyed as internal member number n, value Unset.
VariableNode* newInternalKeyNode(int32_t n);
// The stored hash of internal member number n.
inline uint32_t internalKeyHash(int32_t n) { return (uint32_t(n) + 1u) * 0x9E3779B1u; }

// Buckets 0 to 63 in order, each chain from its head; the end is a null node.
struct VariableMapIterator {
    const VariableMap* map = nullptr;
    int32_t bucket = 0;
    VariableNode* node = nullptr;

    static VariableMapIterator begin(const VariableMap& map);
    void advance();
};

// The name an id-keyed node stands for (its instance variable name), a
// name-keyed node's text, or the text form of another key. Caller frees.
char* variableNodeName(const VariableNode* node);

// Number of nodes waiting in the shared free list, and of nodes ever allocated.
int32_t freeVariableNodeCount();
int32_t allocatedVariableNodeCount();

// The number a failed strict read leaves in its out value.
constexpr double StrictUnsetDefaultNumber = 0.0;
