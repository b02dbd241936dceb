/*
 * Keeps script variables in 64 hash buckets, keyed by id, name, value or internal number. A lookup
 * works only if it derives the same hash that the node was given when made: the id itself,
 * textHash, valueKeyHash or internalKeyHash. Nodes come from takeNode and go back through giveNode
 * to a free list that all maps share. The newVariableNode family returns nodes that are in no map
 * yet; insertNode links them in, and from then on removeNode or clear recycles them.
 */
#include "vm/variable_map.h"

#include <cstring>
#include <string>

#include "base/debug_output.h"
#include "base/tracking_allocator.h"
#include "vm/builtin_registry.h"
#include "vm/comparison_epsilon.h"
#include "vm/value_compare.h"
#include "vm/variables.h"

namespace {

VariableNode* gFreeNodes = nullptr;
int32_t gFreeCount = 0;
// Grows only when the free list is empty, and nothing here lowers it, so allocated minus free is
// the number of nodes in use.
int32_t gAllocatedCount = 0;

// Takes a node from the free list (key and value already Undefined) or allocates
// one; null when the memory ceiling refuses it.
VariableNode* takeNode() {
    VariableNode* node = gFreeNodes;
    if (node) {
        gFreeNodes = node->secondLink;
        --gFreeCount;
    } else {
        node = static_cast<VariableNode*>(allocateTracked(sizeof(VariableNode)));
        if (!node) return nullptr;
        // Fresh memory holds no valid kind, so setRaw is used; clear would first try to release
        // whatever the bytes happen to say.
        node->key.setRaw(ValueKind::Undefined);
        node->value.setRaw(ValueKind::Undefined);
        ++gAllocatedCount;
    }
    node->bucketLink = nullptr;
    node->secondLink = nullptr;
    node->hash = 0;
    return node;
}

// The node must already be off its bucket chain, or the caller must have saved bucketLink, which
// is reset here. Key and value are released before the node joins the free list, so code run by a
// release cannot be handed this node half cleared.
void giveNode(VariableNode* node) {
    node->key.clear();
    node->value.clear();
    node->bucketLink = nullptr;
    node->secondLink = gFreeNodes;
    gFreeNodes = node;
    ++gFreeCount;
}

// An id key matches by its 32-bit payload. A string key's payload is a
// pointer, which must never pass for an id, and an internal member's key is
// out of reach of ids.
bool idKeyMatches(const VariableNode* node, int32_t id) {
    return node->key.i32 == id && node->key.kind() != ValueKind::String && node->key.kind() != InternalKeyKind;
}

}  // namespace

int32_t freeVariableNodeCount() { return gFreeCount; }
int32_t allocatedVariableNodeCount() { return gAllocatedCount; }

VariableMap::VariableMap() {
    for (auto& head : buckets) head = nullptr;
}

// Returns the nodes to the shared free list, not to the allocator.
VariableMap::~VariableMap() { clear(); }

VariableNode* VariableMap::find(const char* name) const {
    if (!name) return nullptr;
    uint32_t hash = textHash(name);
    for (VariableNode* node = buckets[hash & 63u]; node; node = node->bucketLink) {
        // Comparing the full hash first leaves strcmp for keys that agree in all 32 bits. An id
        // can equal a text's hash, hence the kind test.
        if (node->hash != hash || node->key.kind() != ValueKind::String) continue;
        const char* text = node->key.stringText();
        if (text && std::strcmp(text, name) == 0) return node;
    }
    return nullptr;
}

// The id is its own hash: 100 looks in bucket 36 (100 & 63), and -1 in bucket 63. An Int32 key
// made by newValueKeyNode hashes the same way and is found here too.
VariableNode* VariableMap::findById(int32_t id) const {
    for (VariableNode* node = buckets[uint32_t(id) & 63u]; node; node = node->bucketLink) {
        if (idKeyMatches(node, id)) return node;
    }
    return nullptr;
}

VariableNode* VariableMap::findByValue(const Value& key) const {
    uint32_t hash = uint32_t(valueKeyHash(key));
    for (VariableNode* node = buckets[hash & 63u]; node; node = node->bucketLink) {
        // Keys 3.2 and 3.7 both hash to 3, so equal hashes still need compareValues. Real 3.0
        // finds a node keyed by Int32 3.
        if (node->hash == hash && compareValues(node->key, key, ComparisonEpsilon) == 0) return node;
    }
    return nullptr;
}

VariableNode* VariableMap::findInternal(int32_t n) const {
    for (VariableNode* node = buckets[internalKeyHash(n) & 63u]; node; node = node->bucketLink) {
        // An id key may hold the same number n, so the kind has to match as well.
        if (node->key.kind() == InternalKeyKind && node->key.i32 == n) return node;
    }
    return nullptr;
}

bool VariableMap::readById(int32_t id, int32_t index, Value& out) const {
    // Both marks are reset first so that a fault left by an earlier access is not taken for one
    // from this read.
    ArrayIndexFault.pending = 0;
    NoInstanceFlag = 0;
    if (VariableNode* node = findById(id)) return readValueCell(out, node->value, index);
    // Releases what out held, since the assignments below overwrite it without a release; out must
    // therefore come in as a valid value.
    out.clear();
    if (!StrictUnsetVariableOption) {
        out = Value::makeReal(0.0);
        return true;
    }
    out = Value::makeReal(StrictUnsetDefaultNumber);
    return false;
}

// Callers check findById first: insertNode does not look for duplicates, and a second node for the
// id would hide the older one.
VariableNode* VariableMap::addIdNode(int32_t id) {
    VariableNode* node = takeNode();
    if (!node) return nullptr;
    node->key = Value::makeInt32(id);
    node->value = Value::makeReal(0.0);
    node->hash = uint32_t(id);
    insertNode(node);
    return node;
}

// False means that no node could be had for a new id. A failed element access does not show in the
// result.
bool VariableMap::writeById(int32_t id, int32_t index, Value& value) {
    ArrayIndexFault.pending = 0;
    VariableNode* node = findById(id);
    if (!node) node = addIdNode(id);
    if (!node) return false;
    writeValueCell(node->value, value, index);
    return true;
}

void VariableMap::ensureId(int32_t id) {
    if (!findById(id)) addIdNode(id);
}

// The hash must be set before this call, as it picks the bucket. The node goes to the head of its
// chain.
void VariableMap::insertNode(VariableNode* node) {
    VariableNode*& head = buckets[node->hash & 63u];
    node->bucketLink = head;
    head = node;
    node->secondLink = newest;
    newest = node;
    ++count;
}

void VariableMap::removeNode(VariableNode* node) {
    // Walks the links rather than the nodes, so a head and a later node are unlinked the same way.
    // A node that is not in the chain is left alone.
    for (VariableNode** link = &buckets[node->hash & 63u]; *link; link = &(*link)->bucketLink) {
        if (*link != node) continue;
        *link = node->bucketLink;
        --count;
        if (newest == node) newest = nullptr;
        giveNode(node);
        return;
    }
}

void VariableMap::clear() {
    for (auto& head : buckets) {
        for (VariableNode* node = head; node;) {
            // Read before giveNode, which resets bucketLink.
            VariableNode* next = node->bucketLink;
            giveNode(node);
            node = next;
        }
        head = nullptr;
    }
    newest = nullptr;
    count = 0;
}

void VariableMap::copyFrom(const VariableMap& other) {
    // Without this test, copying a map onto itself would empty it in clear.
    if (&other == this) return;
    clear();
    for (auto it = VariableMapIterator::begin(other); it.node; it.advance()) {
        VariableNode* node = takeNode();
        if (!node) return;  // refused: the copy ends short, each node it holds whole
        copyValue(node->key, it.node->key);
        copyValue(node->value, it.node->value);
        // The hash is carried over, not recomputed, so each copy lands in the same bucket number.
        // Head insertion reverses a chain: A, B becomes B, A.
        node->hash = it.node->hash;
        insertNode(node);
    }
}

VariableNode* newVariableNode(const char* name) {
    VariableNode* node = takeNode();
    if (!node) return nullptr;
    node->key.clear();
    node->key.initString(name ? name : "");
    node->key.flags = 0;
    node->value = Value::makeReal(0.0);
    node->hash = textHash(name ? name : "");
    return node;
}

// The value stays Undefined for the caller to fill, unlike the 0.0 that addIdNode sets.
VariableNode* newIdKeyNode(int32_t id) {
    VariableNode* node = takeNode();
    if (!node) return nullptr;
    node->key = Value::makeInt32(id);
    node->hash = uint32_t(id);
    return node;
}

VariableNode* newInternalKeyNode(int32_t n) {
    VariableNode* node = takeNode();
    if (!node) return nullptr;
    node->key.clear();
    node->key.setRaw(InternalKeyKind);
    // Must follow setRaw, which zeroes the whole payload.
    node->key.i32 = n;
    node->value.clear();
    node->value.setRaw(ValueKind::Unset);
    node->hash = internalKeyHash(n);
    return node;
}

VariableNode* newValueKeyNode(const Value& key) {
    VariableNode* node = takeNode();
    if (!node) return nullptr;
    node->hash = uint32_t(valueKeyHash(key));
    copyValue(node->key, key);
    node->value = Value::makeReal(0.0);
    return node;
}

VariableNode* newValueKeyNode(const Value& key, const Value& value) {
    VariableNode* node = newValueKeyNode(key);
    // The 0.0 being overwritten holds nothing counted, so no release is needed.
    if (node) copyValue(node->value, value);
    return node;
}

VariableMapIterator VariableMapIterator::begin(const VariableMap& map) {
    VariableMapIterator it;
    it.map = &map;
    it.bucket = 0;
    it.node = map.buckets[0];
    while (!it.node && ++it.bucket < VariableMap::BucketCount) it.node = map.buckets[it.bucket];
    return it;
}

// The current node must still be in the map: a recycled one has a null bucketLink, and the walk
// would skip the rest of its bucket.
void VariableMapIterator::advance() {
    if (!node) return;
    node = node->bucketLink;
    while (!node && ++bucket < VariableMap::BucketCount) node = map->buckets[bucket];
}

// The caller frees the text with freeTracked. It can be null, for instance when valueText is
// refused memory.
char* variableNodeName(const VariableNode* node) {
    switch (node->key.kind()) {
        case ValueKind::Int32:
            return duplicateString(variableNameHook(-1, node->key.i32));
        case ValueKind::String:
            return duplicateString(node->key.stringText() ? node->key.stringText() : "");
        default: {
            Value key;
            // valueText takes a non-const value, so it works on a copy whose reference is dropped
            // afterwards.
            copyValue(key, node->key);
            char* text = valueText(key);
            key.release();
            return text;
        }
    }
}

// ---------------------------------------------------------------- text

void VariableMap::writeNodeText(DebugOutput& stream, const VariableNode* node) const {
    char* name = variableNodeName(node);
    std::string line = name ? name : "";
    freeTracked(name);
    line += " = ";
    appendFormattedValue(line, node->value);
    line += "\n";
    stream.write(line.c_str());
}

// Lines come out in bucket order, not insertion order: id 64 (bucket 0) prints before id 1 even if
// added later.
void VariableMap::writeText(DebugOutput& stream) const {
    for (auto it = VariableMapIterator::begin(*this); it.node; it.advance()) writeNodeText(stream, it.node);
}
