#pragma once
// The collision tree: an R-tree over the integer boxes of the current room's
// instances (at most six entries per node, at least two below the root, the
// quadratic split), with the two instance lists that keep it current. With the
// collision-tree game option on, setters only put an instance on the lists;
// its entry is refreshed just before the next query or collision phase, or,
// when a quarter or more of the entries are stale, the tree is packed anew.
// Nothing that uses the tree answers in an order that follows its shape.
#include <cstdint>

#include "world/instances/instance.h"
#include "world/instances/instance_motion.h"

// The game option under which collisions are found through the tree.
bool collisionTreeOption();

// An inclusive box: the pixels minX..maxX and minY..maxY.
struct CollisionRect {
    int32_t minX = 0;
    int32_t minY = 0;
    int32_t maxX = 0;
    int32_t maxY = 0;
};
// The rectangle helpers are inline: the tree calls them for every branch it
// passes, on every insertion, removal and search.

// The box with its bounds put in order (an edge past the opposite one is swapped).
inline CollisionRect normalisedRect(int32_t left, int32_t top, int32_t right, int32_t bottom) {
    return CollisionRect{left < right ? left : right, top < bottom ? top : bottom, left < right ? right : left,
                         top < bottom ? bottom : top};
}
// The instance's current box, normalised.
inline CollisionRect instanceRect(const Instance& i) {
    return normalisedRect(i.bboxLeft, i.bboxTop, i.bboxRight, i.bboxBottom);
}
// Widths and heights without the +1 of the inclusive bounds, taken in 64 bits
// so no extent overflows, each and their product in single precision.
inline float rectArea(const CollisionRect& r) {
    const float width = float(int64_t(r.maxX) - r.minX);
    const float height = float(int64_t(r.maxY) - r.minY);
    return width * height;
}
inline CollisionRect combineRects(const CollisionRect& a, const CollisionRect& b) {
    return CollisionRect{a.minX < b.minX ? a.minX : b.minX, a.minY < b.minY ? a.minY : b.minY,
                         a.maxX > b.maxX ? a.maxX : b.maxX, a.maxY > b.maxY ? a.maxY : b.maxY};
}
// Touching boxes overlap.
inline bool rectsOverlap(const CollisionRect& a, const CollisionRect& b) {
    return a.minX <= b.maxX && b.minX <= a.maxX && a.minY <= b.maxY && b.minY <= a.maxY;
}
// Whether a quarter or more of the tree's entries (and at least 64) take
// part in a step: then one pass over the whole tree (a packed rebuild, a
// self-join) costs less than one tree operation per entry.
inline bool aLargeShareOfTheTree(int32_t part, int32_t entries) { return part >= 64 && int64_t(part) * 4 >= entries; }

// The box of the pixels whose boxes the exact shape tests can accept for a
// shape spanning the real corners (either order): an instance box passes them
// from its left edge up to, not including, right + 1, so the bounds are
// floored, not truncated, and held within 32 bits. A NaN bound reaches every
// pixel on its axis, as the exact tests then reject nothing there.
CollisionRect rectReachedBy(double x1, double y1, double x2, double y2);

inline bool sameRect(const CollisionRect& a, const CollisionRect& b) {
    return a.minX == b.minX && a.minY == b.minY && a.maxX == b.maxX && a.maxY == b.maxY;
}

struct CollisionTreeNode;
struct CollisionTreeBranch {
    CollisionRect rect;
    CollisionTreeNode* child = nullptr;  // internal nodes
    Instance* instance = nullptr;        // leaves
};

constexpr int32_t CollisionTreeMaxBranches = 6;  // the subtree choice takes them as four and two
constexpr int32_t CollisionTreeMinFill = 2;
constexpr int32_t CollisionTreeNodesPerBlock = 1024;

struct CollisionTreeNode {
    int32_t count = 0;
    int32_t level = -1;  // 0 for a leaf; -1 until its creator sets it
    CollisionTreeBranch branches[CollisionTreeMaxBranches];
    CollisionTreeNode* parent = nullptr;  // null for the root (and for free nodes)
};

// The leaf that holds each entry, so an entry is found without a search: an
// open-addressed table keyed by the instance. It grows with the entries and
// keeps its storage, so a tree of steady size makes no allocator calls.
class CollisionLeafIndex {
public:
    CollisionLeafIndex() = default;
    ~CollisionLeafIndex();
    CollisionLeafIndex(const CollisionLeafIndex&) = delete;
    CollisionLeafIndex& operator=(const CollisionLeafIndex&) = delete;

    CollisionTreeNode* find(const Instance* instance) const;
    void set(Instance* instance, CollisionTreeNode* leaf);
    void erase(const Instance* instance);
    // Forgets every entry, keeping the storage.
    void clear();

private:
    struct Slot {
        Instance* instance;
        CollisionTreeNode* leaf;
    };
    Slot* slots_ = nullptr;
    uint32_t mask_ = 0;  // capacity - 1; capacity is a power of two
    uint32_t used_ = 0;
    uint32_t home(const Instance* instance) const;
    void grow();
};

// Nodes handed out from blocks that live as long as the pool; freed nodes are
// reused through a free list, so a grown tree never calls the allocator.
class CollisionNodePool {
public:
    explicit CollisionNodePool(int32_t nodesPerBlock);
    ~CollisionNodePool();
    CollisionNodePool(const CollisionNodePool&) = delete;
    CollisionNodePool& operator=(const CollisionNodePool&) = delete;

    CollisionTreeNode* take();
    void give(CollisionTreeNode* node);
    int32_t blockCount() const { return blockCount_; }

private:
    int32_t nodesPerBlock_;
    CollisionTreeNode** blocks_ = nullptr;
    int32_t blockCount_ = 0;
    int32_t usedInLastBlock_ = 0;
    CollisionTreeNode* freeList_ = nullptr;
    void addBlock();
};

// Called for each entry a search meets; false stops the search.
using CollisionTreeCallback = bool (*)(Instance* instance, void* context);

class CollisionTree {
public:
    explicit CollisionTree(int32_t nodesPerBlock = CollisionTreeNodesPerBlock);
    // Frees the pool's blocks at once; nodes are never walked one by one.
    virtual ~CollisionTree();
    CollisionTree(const CollisionTree&) = delete;
    CollisionTree& operator=(const CollisionTree&) = delete;

    void insert(const CollisionRect& rect, Instance* instance);
    // Replaces every entry by the given ones, packed bottom-up: entries sorted
    // into vertical slices by their centres' x, each slice by y, runs of up to
    // six neighbours made leaves, each level above made the same way from the
    // nodes below. Far cheaper than moving most entries one by one, and the
    // packed tree is searched faster. Ties keep the given order.
    void rebuild(const CollisionTreeBranch* entries, int32_t count);
    // Looks only under branches that overlap the rectangle; with retry, a
    // miss is followed by a search of the whole tree.
    void remove(const CollisionRect& rect, Instance* instance, bool retry);
    void removeAnywhere(Instance* instance);
    // The same as removeAnywhere, the same tree after it, without the search:
    // the entry's leaf is looked up and only the path above it is condensed.
    // False when the instance has no entry.
    bool removeEntry(Instance* instance);
    // The number of overlapping entries met, each counted before its callback
    // runs; a null callback only counts.
    int32_t searchRect(const CollisionRect& rect, CollisionTreeCallback callback, void* context);
    // searchRect with the callback inlined, for the collision phase's many
    // searches: the same entries in the same order.
    template <class F>
    void searchRectWith(const CollisionRect& rect, F f) {
        SearchGuard guard(searching_);
        searchIn(root_, rect, f);
    }
    // Calls f(a, b) once for every two entries whose boxes overlap: each node
    // against itself, and two overlapping branches' subtrees against each other.
    template <class F>
    void forEachOverlappingPair(F f) {
        SearchGuard guard(searching_);
        joinWithin(root_, f);
    }
    // The entries whose box the segment between the two points crosses.
    int32_t searchSegment(int32_t x1, int32_t y1, int32_t x2, int32_t y2, CollisionTreeCallback callback,
                          void* context);
    // The entries whose box the segment between two real points can meet as
    // the exact line test sees a box, its pixels up to right + 1 and bottom + 1
    // (with a margin for rounding): every entry that test can accept, and few more.
    int32_t searchSegmentReaching(double x1, double y1, double x2, double y2, CollisionTreeCallback callback,
                                  void* context);

    const CollisionTreeNode* root() const { return root_; }
    // The levels above the leaves.
    int32_t height() const { return root_->level; }
    static CollisionRect nodeCover(const CollisionTreeNode* node);
    // Calls f(instance) for every leaf entry.
    template <class F>
    void forEachEntry(F f) const {
        auto each = [&f](const CollisionTreeBranch& b) { f(b.instance); };
        forEachIn(root_, each);
    }
    // Calls f(branch) for every leaf entry: its box as the tree holds it, and its instance.
    template <class F>
    void forEachEntryBranch(F f) const {
        forEachIn(root_, f);
    }

    int32_t entryCount = 0;  // leaf entries
    int32_t removals = 0;    // entries taken out since the tree was made
    const CollisionNodePool& pool() const { return pool_; }
    // True while a search walks the tree: entry changes then wait on the stale list.
    bool searching() const { return searching_ > 0; }

private:
    struct PartitionState;
    struct PackItem;
    struct SearchGuard {
        int32_t& depth;
        explicit SearchGuard(int32_t& d) : depth(d) { ++depth; }
        ~SearchGuard() { --depth; }
    };
    CollisionNodePool pool_;
    CollisionTreeNode* root_;
    int32_t searching_ = 0;
    // While every entry lies within +-2^30, every extent fits 32 bits and the
    // subtree choice can take four branches at a time.
    bool narrow_ = true;
    CollisionLeafIndex leaves_;

    // Records that the node now holds its branch i: the entry's leaf, or the child's parent.
    void adopt(CollisionTreeNode* node, int32_t i);
    void reinsertEliminated(CollisionTreeNode** eliminated, int32_t eliminatedCount);
    void releaseNodes(CollisionTreeNode* node);
    static void sortPackItems(PackItem* items, PackItem* spare, int32_t count);
    int32_t packLevel(CollisionTreeBranch* items, int32_t count, int32_t level, CollisionTreeBranch* out);
    // The rebuild's working storage, kept between rebuilds.
    CollisionTreeBranch* packBuffer_ = nullptr;
    PackItem* packItems_ = nullptr;
    int32_t packCapacity_ = 0;

    void insertAtLevel(const CollisionTreeBranch& branch, int32_t level);
    bool insertRecursive(const CollisionTreeBranch& branch, CollisionTreeNode* node, int32_t level,
                         CollisionTreeNode** sibling);
    bool addBranch(const CollisionTreeBranch& branch, CollisionTreeNode* node, CollisionTreeNode** sibling);
    int32_t chooseSubtree(const CollisionRect& rect, const CollisionTreeNode* node) const;
    void splitNode(CollisionTreeNode* node, const CollisionTreeBranch& extra, CollisionTreeNode** sibling);
    bool removeBranch(const CollisionRect& rect, Instance* instance);
    bool removeRecursive(const CollisionRect& rect, Instance* instance, CollisionTreeNode* node,
                         CollisionTreeNode** eliminated, int32_t& eliminatedCount);
    template <class F>
    static bool searchIn(const CollisionTreeNode* node, const CollisionRect& rect, F& f) {
        for (int32_t i = 0; i < node->count; ++i) {
            const CollisionTreeBranch& b = node->branches[i];
            if (!rectsOverlap(rect, b.rect)) continue;
            if (node->level > 0 ? !searchIn(b.child, rect, f) : !f(b.instance)) return false;
        }
        return true;
    }
    template <class F>
    static void joinWithin(const CollisionTreeNode* node, F& f) {
        for (int32_t i = 0; i < node->count; ++i) {
            const CollisionTreeBranch& a = node->branches[i];
            if (node->level > 0) joinWithin(a.child, f);
            for (int32_t j = i + 1; j < node->count; ++j) {
                const CollisionTreeBranch& b = node->branches[j];
                if (rectsOverlap(a.rect, b.rect)) joinBranches(node->level, a, b, f);
            }
        }
    }
    // Two overlapping branches of a node at the level: their subtrees meet, or their entries.
    template <class F>
    static void joinBranches(int32_t level, const CollisionTreeBranch& a, const CollisionTreeBranch& b, F& f) {
        if (level > 0) {
            joinBetween(a.child, a.rect, b.child, b.rect, f);
        } else {
            f(a.instance, b.instance);
        }
    }
    // Two nodes of one level whose covers overlap: only branches that reach
    // into the other's cover can meet.
    template <class F>
    static void joinBetween(const CollisionTreeNode* p, const CollisionRect& pCover, const CollisionTreeNode* q,
                            const CollisionRect& qCover, F& f) {
        int32_t ps[CollisionTreeMaxBranches], qs[CollisionTreeMaxBranches];
        int32_t pCount = 0, qCount = 0;
        for (int32_t i = 0; i < p->count; ++i)
            if (rectsOverlap(p->branches[i].rect, qCover)) ps[pCount++] = i;
        if (!pCount) return;
        for (int32_t j = 0; j < q->count; ++j)
            if (rectsOverlap(q->branches[j].rect, pCover)) qs[qCount++] = j;
        for (int32_t i = 0; i < pCount; ++i) {
            const CollisionTreeBranch& a = p->branches[ps[i]];
            for (int32_t j = 0; j < qCount; ++j) {
                const CollisionTreeBranch& b = q->branches[qs[j]];
                if (rectsOverlap(a.rect, b.rect)) joinBranches(p->level, a, b, f);
            }
        }
    }
    template <class F>
    static void forEachIn(const CollisionTreeNode* node, F& f) {
        for (int32_t i = 0; i < node->count; ++i) {
            if (node->level > 0) {
                forEachIn(node->branches[i].child, f);
            } else {
                f(node->branches[i]);
            }
        }
    }
};

// Null until the first instance needs an entry; replaced only by the rebuild
// after a mass destruction.
extern CollisionTree* collisionTree;

// Instances whose box the next collision phase checks against the tree.
extern InstanceLinkList collisionCandidateList;
// Instances whose tree entry is refreshed before the next query.
extern InstanceLinkList staleBoxList;
// Skeletal instances with tree entries: their pose can move their box while
// they stand still (an animation plays), so their entries are refreshed from
// the pose before every query and phase.
extern InstanceLinkList posedEntryList;

// On creation in a room (and on entering one): with the option on, makes the
// tree when there is none, recomputes the box into the tree and makes the
// instance a collision candidate.
void addInstanceToCollisionTree(Instance* instance);
// After the box was recomputed: with the option on, for a live instance whose
// type keeps tree entries, replaces its entry (found under the box it was made
// with, which the previous box may no longer be) by one under the current box.
void updateInstanceInCollisionTree(Instance* instance, const InstanceBox& previousBox);
// Takes the instance's entry out of the tree and the instance off both lists.
void removeInstanceFromCollisionTree(Instance* instance);
// With the option on, to the front of the candidate list.
void markCollisionCandidate(Instance* instance);
// Takes the posed boxes of the posed list's live instances into the tree,
// then recomputes the boxes of the stale list's live instances into the tree
// and empties that list; with many stale, the tree is rebuilt packed.
void refreshStaleBoxes();
// Deletes the tree; the instances forget their entries.
void deleteCollisionTree();
// A fresh tree holding the current room's live instances whose types keep
// entries, in active-list order.
void rebuildCollisionTree();
