#include "world/collision/collision_tree.h"

#include <algorithm>
#include <cstdlib>
#include <cmath>
#include <cstring>
#include <new>
#include <utility>
#include <vector>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "data/game_options.h"
#include "data/object_type.h"
#include "world/rooms/room.h"

InstanceLinkList collisionCandidateList;
InstanceLinkList staleBoxList;
InstanceLinkList posedEntryList;
CollisionTree* collisionTree = nullptr;

bool collisionTreeOption() { return gameOptions.has(kOptionCollisionTree); }

// ---------------------------------------------------------------- node pool

CollisionNodePool::CollisionNodePool(int32_t nodesPerBlock) : nodesPerBlock_(std::max(nodesPerBlock, 1)) { addBlock(); }

CollisionNodePool::~CollisionNodePool() {
    for (int32_t b = 0; b < blockCount_; ++b) std::free(blocks_[b]);
    std::free(blocks_);
}

void CollisionNodePool::addBlock() {
    auto* block = static_cast<CollisionTreeNode*>(std::calloc(size_t(nodesPerBlock_), sizeof(CollisionTreeNode)));
    auto** grown = static_cast<CollisionTreeNode**>(std::realloc(blocks_, sizeof(CollisionTreeNode*) * size_t(blockCount_ + 1)));
    if (!block || !grown) throw std::bad_alloc();
    blocks_ = grown;
    blocks_[blockCount_++] = block;
    usedInLastBlock_ = 0;
}

CollisionTreeNode* CollisionNodePool::take() {
    CollisionTreeNode* node = freeList_;
    if (node) {
        // A freed node holds the next free node in its first word.
        std::memcpy(&freeList_, static_cast<void*>(node), sizeof freeList_);
    } else {
        if (usedInLastBlock_ == nodesPerBlock_) addBlock();
        node = &blocks_[blockCount_ - 1][usedInLastBlock_++];
    }
    node->count = 0;
    node->level = -1;
    node->parent = nullptr;
    return node;
}

void CollisionNodePool::give(CollisionTreeNode* node) {
    std::memcpy(static_cast<void*>(node), &freeList_, sizeof freeList_);
    freeList_ = node;
}

// ---------------------------------------------------------------- leaf index

CollisionLeafIndex::~CollisionLeafIndex() { std::free(slots_); }

uint32_t CollisionLeafIndex::home(const Instance* instance) const {
    const uint64_t h = uint64_t(reinterpret_cast<uintptr_t>(instance)) * 0x9E3779B97F4A7C15ull;
    return uint32_t(h >> 32) & mask_;
}

CollisionTreeNode* CollisionLeafIndex::find(const Instance* instance) const {
    if (!slots_) return nullptr;
    for (uint32_t k = home(instance);; k = (k + 1) & mask_) {
        if (slots_[k].instance == instance) return slots_[k].leaf;
        if (!slots_[k].instance) return nullptr;
    }
}

void CollisionLeafIndex::set(Instance* instance, CollisionTreeNode* leaf) {
    if (!slots_ || (used_ + 1) * 2 > mask_ + 1) grow();
    uint32_t k = home(instance);
    while (slots_[k].instance && slots_[k].instance != instance) k = (k + 1) & mask_;
    if (!slots_[k].instance) ++used_;
    slots_[k] = Slot{instance, leaf};
}

void CollisionLeafIndex::clear() {
    if (slots_) std::memset(static_cast<void*>(slots_), 0, sizeof(Slot) * (size_t(mask_) + 1));
    used_ = 0;
}

void CollisionLeafIndex::erase(const Instance* instance) {
    if (!slots_) return;
    uint32_t k = home(instance);
    while (slots_[k].instance != instance) {
        if (!slots_[k].instance) return;
        k = (k + 1) & mask_;
    }
    // Later slots of the same run move back, so no lookup meets a hole before its key.
    for (uint32_t next = (k + 1) & mask_; slots_[next].instance; next = (next + 1) & mask_) {
        const uint32_t want = home(slots_[next].instance);
        if (((next - want) & mask_) >= ((next - k) & mask_)) {
            slots_[k] = slots_[next];
            k = next;
        }
    }
    slots_[k] = Slot{nullptr, nullptr};
    --used_;
}

void CollisionLeafIndex::grow() {
    Slot* old = slots_;
    const uint32_t oldCapacity = old ? mask_ + 1 : 0;
    const uint32_t capacity = old ? oldCapacity * 2 : 64;
    slots_ = static_cast<Slot*>(std::calloc(capacity, sizeof(Slot)));
    if (!slots_) {
        slots_ = old;
        throw std::bad_alloc();
    }
    mask_ = capacity - 1;
    used_ = 0;
    for (uint32_t k = 0; k < oldCapacity; ++k)
        if (old[k].instance) set(old[k].instance, old[k].leaf);
    std::free(old);
}

// ---------------------------------------------------------------- tree

struct CollisionTree::PartitionState {
    static constexpr int32_t Total = CollisionTreeMaxBranches + 1;
    int32_t group[Total];
    int32_t count[2] = {0, 0};
    CollisionRect cover[2];
    float area[2] = {0, 0};
    CollisionTreeBranch buffer[Total];
    CollisionRect coverAll;
    float coverAllArea = 0;

    void classify(int32_t entry, int32_t g) {
        group[entry] = g;
        cover[g] = count[g] == 0 ? buffer[entry].rect : combineRects(buffer[entry].rect, cover[g]);
        area[g] = rectArea(cover[g]);
        ++count[g];
    }
};

CollisionTree::CollisionTree(int32_t nodesPerBlock) : pool_(nodesPerBlock) {
    root_ = pool_.take();
    root_->level = 0;
}

CollisionTree::~CollisionTree() {
    std::free(packBuffer_);
    std::free(packItems_);
}

CollisionRect CollisionTree::nodeCover(const CollisionTreeNode* node) {
    CollisionRect cover = node->count ? node->branches[0].rect : CollisionRect{};
    for (int32_t i = 1; i < node->count; ++i) cover = combineRects(cover, node->branches[i].rect);
    return cover;
}

void CollisionTree::insert(const CollisionRect& rect, Instance* instance) {
    constexpr int32_t Bound = 1 << 30;
    if (rect.minX < -Bound || rect.minY < -Bound || rect.maxX >= Bound || rect.maxY >= Bound) narrow_ = false;
    insertAtLevel(CollisionTreeBranch{rect, nullptr, instance}, 0);
    ++entryCount;
}

struct CollisionTree::PackItem {
    int64_t key;    // twice the centre on the axis being sorted
    int64_t index;  // into the level's items
};

// Stable, so equal keys keep their order: a radix sort by bytes of the key
// above the least, as many bytes as the keys' spread needs. spare holds as many.
void CollisionTree::sortPackItems(PackItem* items, PackItem* spare, int32_t count) {
    if (count < 2) return;
    if (count < 24) {
        for (int32_t k = 1; k < count; ++k) {
            const PackItem item = items[k];
            int32_t j = k;
            for (; j > 0 && items[j - 1].key > item.key; --j) items[j] = items[j - 1];
            items[j] = item;
        }
        return;
    }
    int64_t least = items[0].key, most = least;
    for (int32_t k = 1; k < count; ++k) {
        least = std::min(least, items[k].key);
        most = std::max(most, items[k].key);
    }
    // Keys are sums of two 32-bit values, so the spread fits 34 bits.
    const uint64_t spread = uint64_t(most - least);
    PackItem* from = items;
    PackItem* to = spare;
    for (int32_t shift = 0; shift < 64 && (spread >> shift) != 0; shift += 8) {
        int32_t starts[257] = {};
        for (int32_t k = 0; k < count; ++k) ++starts[((uint64_t(from[k].key - least) >> shift) & 255) + 1];
        for (int32_t d = 1; d < 257; ++d) starts[d] += starts[d - 1];
        for (int32_t k = 0; k < count; ++k) to[starts[(uint64_t(from[k].key - least) >> shift) & 255]++] = from[k];
        std::swap(from, to);
    }
    if (from != items) std::memcpy(static_cast<void*>(items), from, sizeof(PackItem) * size_t(count));
}

void CollisionTree::releaseNodes(CollisionTreeNode* node) {
    if (node->level > 0)
        for (int32_t i = 0; i < node->count; ++i) releaseNodes(node->branches[i].child);
    pool_.give(node);
}

// One level of the packed build: the items into nodes of the level, whose
// branches (each node's cover) go to out. Returns how many nodes were made.
int32_t CollisionTree::packLevel(CollisionTreeBranch* items, int32_t count, int32_t level, CollisionTreeBranch* out) {
    constexpr int32_t Most = CollisionTreeMaxBranches;
    PackItem* keys = packItems_;
    PackItem* spare = packItems_ + count;
    for (int32_t k = 0; k < count; ++k) keys[k] = PackItem{int64_t(items[k].rect.minX) + items[k].rect.maxX, k};
    sortPackItems(keys, spare, count);
    const int32_t nodes = (count + Most - 1) / Most;
    const int32_t slices = int32_t(std::ceil(std::sqrt(double(nodes))));
    const int32_t sliceSize = (nodes + slices - 1) / slices * Most;
    int32_t made = 0;
    for (int32_t start = 0; start < count;) {
        int32_t end = std::min(count, start + sliceSize);
        if (count - end == 1) end = count;  // a lone last item joins this slice: no node holds one
        for (int32_t k = start; k < end; ++k) {
            const CollisionRect& r = items[keys[k].index].rect;
            keys[k].key = int64_t(r.minY) + r.maxY;
        }
        sortPackItems(keys + start, spare, end - start);
        // The slice's items in runs as even as can be, each of 2 to 6.
        const int32_t size = end - start;
        const int32_t parts = (size + Most - 1) / Most;
        int32_t k = start;
        for (int32_t part = 0; part < parts; ++part) {
            const int32_t take = size / parts + (part < size % parts ? 1 : 0);
            CollisionTreeNode* node = pool_.take();
            node->level = level;
            for (int32_t j = 0; j < take; ++j) {
                node->branches[node->count++] = items[keys[k++].index];
                adopt(node, j);
            }
            out[made++] = CollisionTreeBranch{nodeCover(node), node, nullptr};
        }
        start = end;
    }
    return made;
}

void CollisionTree::rebuild(const CollisionTreeBranch* entries, int32_t count) {
    if (count < 0) count = 0;
    if (count > packCapacity_) {
        // Twice the entries: a level's items and the next level's nodes side
        // by side; the sort keys and as many spare ones.
        auto* buffer = static_cast<CollisionTreeBranch*>(std::malloc(sizeof(CollisionTreeBranch) * size_t(count) * 2));
        auto* items = static_cast<PackItem*>(std::malloc(sizeof(PackItem) * size_t(count) * 2));
        if (!buffer || !items) {
            std::free(buffer);
            std::free(items);
            throw std::bad_alloc();
        }
        std::free(packBuffer_);
        std::free(packItems_);
        packBuffer_ = buffer;
        packItems_ = items;
        packCapacity_ = count;
    }
    releaseNodes(root_);
    leaves_.clear();
    constexpr int32_t Bound = 1 << 30;
    narrow_ = true;
    CollisionTreeBranch* level = packBuffer_;
    CollisionTreeBranch* above = packBuffer_ + count;
    for (int32_t k = 0; k < count; ++k) {
        const CollisionRect& r = entries[k].rect;
        if (r.minX < -Bound || r.minY < -Bound || r.maxX >= Bound || r.maxY >= Bound) narrow_ = false;
        level[k] = CollisionTreeBranch{r, nullptr, entries[k].instance};
    }
    int32_t height = 0, items = count;
    while (items > CollisionTreeMaxBranches) {
        items = packLevel(level, items, height++, above);
        std::swap(level, above);
    }
    root_ = pool_.take();
    root_->level = height;
    for (int32_t j = 0; j < items; ++j) {
        root_->branches[root_->count++] = level[j];
        adopt(root_, j);
    }
    entryCount = count;
}

void CollisionTree::insertAtLevel(const CollisionTreeBranch& branch, int32_t level) {
    CollisionTreeNode* sibling = nullptr;
    if (!insertRecursive(branch, root_, level, &sibling)) return;
    CollisionTreeNode* grown = pool_.take();
    grown->level = root_->level + 1;
    grown->branches[0] = CollisionTreeBranch{nodeCover(root_), root_, nullptr};
    grown->branches[1] = CollisionTreeBranch{nodeCover(sibling), sibling, nullptr};
    grown->count = 2;
    root_->parent = grown;
    sibling->parent = grown;
    root_ = grown;
}

void CollisionTree::adopt(CollisionTreeNode* node, int32_t i) {
    CollisionTreeBranch& b = node->branches[i];
    if (node->level == 0) {
        leaves_.set(b.instance, node);
    } else {
        b.child->parent = node;
    }
}

bool CollisionTree::insertRecursive(const CollisionTreeBranch& branch, CollisionTreeNode* node, int32_t level,
                                    CollisionTreeNode** sibling) {
    if (node->level > level) {
        // Only an emptied root can have no branch to descend into; it takes the entry itself.
        if (node->count == 0) {
            node->level = level;
            return addBranch(branch, node, sibling);
        }
        const int32_t i = chooseSubtree(branch.rect, node);
        CollisionTreeNode* childSibling = nullptr;
        if (!insertRecursive(branch, node->branches[i].child, level, &childSibling)) {
            node->branches[i].rect = combineRects(branch.rect, node->branches[i].rect);
            return false;
        }
        node->branches[i].rect = nodeCover(node->branches[i].child);
        return addBranch(CollisionTreeBranch{nodeCover(childSibling), childSibling, nullptr}, node, sibling);
    }
    if (node->level == level) return addBranch(branch, node, sibling);
    return false;
}

bool CollisionTree::addBranch(const CollisionTreeBranch& branch, CollisionTreeNode* node, CollisionTreeNode** sibling) {
    if (node->count < CollisionTreeMaxBranches) {
        node->branches[node->count++] = branch;
        adopt(node, node->count - 1);
        return false;
    }
    splitNode(node, branch, sibling);
    return true;
}

#if defined(__SSE2__)
namespace {

// The lanes' smaller and larger values (SSE2 has no 32-bit min and max).
__m128i lanesMin(__m128i a, __m128i b) {
    const __m128i aGreater = _mm_cmpgt_epi32(a, b);
    return _mm_or_si128(_mm_and_si128(aGreater, b), _mm_andnot_si128(aGreater, a));
}
__m128i lanesMax(__m128i a, __m128i b) {
    const __m128i aGreater = _mm_cmpgt_epi32(a, b);
    return _mm_or_si128(_mm_and_si128(aGreater, a), _mm_andnot_si128(aGreater, b));
}

// rectArea of four branches and of each combined with the box, as rectArea
// computes them: extents that fit 32 bits convert to the same floats as
// through 64 bits, and the products round the same.
[[gnu::always_inline]] inline void fourAreas(const CollisionTreeBranch* b0, const CollisionTreeBranch* b1, const CollisionTreeBranch* b2,
               const CollisionTreeBranch* b3, const CollisionRect& rect, float* areas, float* increases) {
    const __m128i r0 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(&b0->rect));
    const __m128i r1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(&b1->rect));
    const __m128i r2 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(&b2->rect));
    const __m128i r3 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(&b3->rect));
    // Transposed: one register per field, one lane per branch.
    const __m128i t0 = _mm_unpacklo_epi32(r0, r1), t1 = _mm_unpacklo_epi32(r2, r3);
    const __m128i t2 = _mm_unpackhi_epi32(r0, r1), t3 = _mm_unpackhi_epi32(r2, r3);
    const __m128i minX = _mm_unpacklo_epi64(t0, t1), minY = _mm_unpackhi_epi64(t0, t1);
    const __m128i maxX = _mm_unpacklo_epi64(t2, t3), maxY = _mm_unpackhi_epi64(t2, t3);
    const __m128 area = _mm_mul_ps(_mm_cvtepi32_ps(_mm_sub_epi32(maxX, minX)), _mm_cvtepi32_ps(_mm_sub_epi32(maxY, minY)));
    const __m128i cMinX = lanesMin(minX, _mm_set1_epi32(rect.minX)), cMinY = lanesMin(minY, _mm_set1_epi32(rect.minY));
    const __m128i cMaxX = lanesMax(maxX, _mm_set1_epi32(rect.maxX)), cMaxY = lanesMax(maxY, _mm_set1_epi32(rect.maxY));
    const __m128 combined =
        _mm_mul_ps(_mm_cvtepi32_ps(_mm_sub_epi32(cMaxX, cMinX)), _mm_cvtepi32_ps(_mm_sub_epi32(cMaxY, cMinY)));
    _mm_storeu_ps(areas, area);
    _mm_storeu_ps(increases, _mm_sub_ps(combined, area));
}

}  // namespace
#endif

int32_t CollisionTree::chooseSubtree(const CollisionRect& rect, const CollisionTreeNode* node) const {
    float areas[8], increases[8];
    const CollisionTreeBranch* b = node->branches;
#if defined(__SSE2__)
    const bool fourAtATime = narrow_;
#else
    const bool fourAtATime = false;
#endif
    if (fourAtATime) {
#if defined(__SSE2__)
        // Lanes past the count read branches that are there but unused; their results are ignored.
        fourAreas(&b[0], &b[1], &b[2], &b[3], rect, areas, increases);
        if (node->count > 4) fourAreas(&b[4], &b[5], &b[4], &b[5], rect, areas + 4, increases + 4);
#endif
    } else {
        for (int32_t i = 0; i < node->count; ++i) {
            areas[i] = rectArea(b[i].rect);
            increases[i] = rectArea(combineRects(rect, b[i].rect)) - areas[i];
        }
    }
    int32_t best = 0;
    float bestIncrease = 0, bestArea = 0;
    for (int32_t i = 0; i < node->count; ++i) {
        const float area = areas[i];
        const float increase = increases[i];
        if (i == 0 || increase < bestIncrease || (increase == bestIncrease && area < bestArea)) {
            best = i;
            bestIncrease = increase;
            bestArea = area;
        }
    }
    return best;
}

void CollisionTree::splitNode(CollisionTreeNode* node, const CollisionTreeBranch& extra, CollisionTreeNode** sibling) {
    constexpr int32_t Total = PartitionState::Total;
    PartitionState p;
    for (int32_t i = 0; i < CollisionTreeMaxBranches; ++i) p.buffer[i] = node->branches[i];
    p.buffer[Total - 1] = extra;
    p.coverAll = p.buffer[0].rect;
    for (int32_t i = 1; i < Total; ++i) p.coverAll = combineRects(p.coverAll, p.buffer[i].rect);
    p.coverAllArea = rectArea(p.coverAll);
    for (int32_t& g : p.group) g = -1;

    // Seeds: the pair that would waste the most area together; the earliest pair wins ties.
    float areas[Total];
    for (int32_t i = 0; i < Total; ++i) areas[i] = rectArea(p.buffer[i].rect);
    float worst = -p.coverAllArea - 1;
    int32_t seed0 = 0, seed1 = 1;
    for (int32_t i = 0; i < Total - 1; ++i) {
        for (int32_t j = i + 1; j < Total; ++j) {
            const float waste = rectArea(combineRects(p.buffer[i].rect, p.buffer[j].rect)) - areas[i] - areas[j];
            if (waste > worst) {
                worst = waste;
                seed0 = i;
                seed1 = j;
            }
        }
    }
    p.classify(seed0, 0);
    p.classify(seed1, 1);

    const int32_t limit = Total - CollisionTreeMinFill;
    while (p.count[0] + p.count[1] < Total && p.count[0] < limit && p.count[1] < limit) {
        int32_t chosen = -1, chosenGroup = 0;
        float biggest = 0;
        for (int32_t i = 0; i < Total; ++i) {
            if (p.group[i] != -1) continue;
            const float growth0 = rectArea(combineRects(p.buffer[i].rect, p.cover[0])) - p.area[0];
            const float growth1 = rectArea(combineRects(p.buffer[i].rect, p.cover[1])) - p.area[1];
            float difference = growth1 - growth0;
            int32_t preferred = 0;
            if (!(difference >= 0)) {
                preferred = 1;
                difference = -difference;
            }
            if (chosen == -1 || difference > biggest ||
                (difference == biggest && p.count[preferred] < p.count[chosenGroup])) {
                chosen = i;
                chosenGroup = preferred;
                biggest = difference;
            }
        }
        p.classify(chosen, chosenGroup);
    }
    if (p.count[0] + p.count[1] < Total) {
        const int32_t rest = p.count[0] >= limit ? 1 : 0;
        for (int32_t i = 0; i < Total; ++i)
            if (p.group[i] == -1) p.classify(i, rest);
    }

    CollisionTreeNode* other = pool_.take();
    other->level = node->level;
    node->count = 0;
    for (int32_t i = 0; i < Total; ++i) {
        CollisionTreeNode* target = p.group[i] == 0 ? node : other;
        target->branches[target->count++] = p.buffer[i];
        adopt(target, target->count - 1);
    }
    *sibling = other;
}

void CollisionTree::remove(const CollisionRect& rect, Instance* instance, bool retry) {
    if (removeBranch(rect, instance)) return;
    if (retry) removeAnywhere(instance);
}

void CollisionTree::removeAnywhere(Instance* instance) { removeBranch(nodeCover(root_), instance); }

namespace {
// Deep enough for any tree: each level eliminates at most one node, and a
// tree of 2^31 entries has fewer levels than this.
constexpr int32_t MaxEliminated = 64;

void disconnectBranch(CollisionTreeNode* node, int32_t i) { node->branches[i] = node->branches[--node->count]; }
}  // namespace

bool CollisionTree::removeBranch(const CollisionRect& rect, Instance* instance) {
    CollisionTreeNode* eliminated[MaxEliminated];
    int32_t eliminatedCount = 0;
    if (!removeRecursive(rect, instance, root_, eliminated, eliminatedCount)) return false;
    leaves_.erase(instance);
    reinsertEliminated(eliminated, eliminatedCount);
    return true;
}

bool CollisionTree::removeEntry(Instance* instance) {
    CollisionTreeNode* leaf = leaves_.find(instance);
    int32_t slot = -1;
    if (leaf && leaf->level == 0) {
        for (int32_t i = 0; i < leaf->count && slot < 0; ++i)
            if (leaf->branches[i].instance == instance) slot = i;
    }
    if (slot < 0) {
        // Not where the index says: only a caller that entered one instance twice gets here.
        const int32_t before = entryCount;
        removeAnywhere(instance);
        return entryCount != before;
    }
    leaves_.erase(instance);
    disconnectBranch(leaf, slot);
    // Up the path, as the search's way back up does it: a child still holding
    // two entries gets its cover recomputed, a smaller one is cut off for reinsertion.
    CollisionTreeNode* eliminated[MaxEliminated];
    int32_t eliminatedCount = 0;
    for (CollisionTreeNode* node = leaf; node->parent; node = node->parent) {
        CollisionTreeNode* parent = node->parent;
        int32_t i = 0;
        while (parent->branches[i].child != node) ++i;
        if (node->count >= CollisionTreeMinFill) {
            // Every branch holds its child's exact cover, so an unchanged one
            // leaves every cover above unchanged too.
            const CollisionRect cover = nodeCover(node);
            if (sameRect(cover, parent->branches[i].rect)) break;
            parent->branches[i].rect = cover;
        } else {
            if (eliminatedCount < MaxEliminated) eliminated[eliminatedCount++] = node;
            disconnectBranch(parent, i);
        }
    }
    reinsertEliminated(eliminated, eliminatedCount);
    return true;
}

void CollisionTree::reinsertEliminated(CollisionTreeNode** eliminated, int32_t eliminatedCount) {
    --entryCount;
    ++removals;
    // The node eliminated last (nearest the root) is reinserted first; whole
    // subtrees go back at their own level.
    for (int32_t k = eliminatedCount - 1; k >= 0; --k) {
        CollisionTreeNode* node = eliminated[k];
        for (int32_t i = 0; i < node->count; ++i) insertAtLevel(node->branches[i], node->level);
        pool_.give(node);
    }
    if (root_->count == 1 && root_->level > 0) {
        CollisionTreeNode* old = root_;
        root_ = old->branches[0].child;
        root_->parent = nullptr;
        pool_.give(old);
    }
}

bool CollisionTree::removeRecursive(const CollisionRect& rect, Instance* instance, CollisionTreeNode* node,
                                    CollisionTreeNode** eliminated, int32_t& eliminatedCount) {
    if (node->level < 1) {
        for (int32_t i = 0; i < node->count; ++i) {
            if (node->branches[i].instance != instance) continue;
            disconnectBranch(node, i);
            return true;
        }
        return false;
    }
    for (int32_t i = 0; i < node->count; ++i) {
        if (!rectsOverlap(rect, node->branches[i].rect)) continue;
        CollisionTreeNode* child = node->branches[i].child;
        if (!removeRecursive(rect, instance, child, eliminated, eliminatedCount)) continue;
        if (child->count >= CollisionTreeMinFill) {
            node->branches[i].rect = nodeCover(child);
        } else {
            if (eliminatedCount < MaxEliminated) eliminated[eliminatedCount++] = child;
            disconnectBranch(node, i);
        }
        return true;
    }
    return false;
}

namespace {

// The segment from (x0, y0) to (x1, y1), x0 <= x1, in single precision.
struct TreeSegment {
    float x0, y0, x1, y1;
};

bool segmentAccepts(const TreeSegment& s, const CollisionRect& r) {
    const double x0 = s.x0, y0 = s.y0, x1 = s.x1, y1 = s.y1;
    const double minX = r.minX, minY = r.minY, maxX = r.maxX, maxY = r.maxY;
    if (x0 >= maxX + 1 || minX > x1) return false;
    if (std::min(y0, y1) >= maxY + 1 || minY > std::max(y0, y1)) return false;
    double ya = y0, xa = x0;
    if (minX > x0) {
        ya = float(y0 + (minX - x0) * (y1 - y0) / (x1 - x0));
        xa = minX;
    }
    double yb = y1;
    if (x1 > maxX) yb = float(y1 + (maxX - x1) * (y1 - ya) / (x1 - xa));
    if (minY > ya && minY > yb) return false;
    if (ya >= maxY + 1 && yb >= maxY + 1) return false;
    return true;
}

// The entries under the node whose box, and every branch's above it, the
// test accepts: each counted, then handed to the callback; false once it stops.
template <class Accepts>
bool searchAcceptedIn(const CollisionTreeNode* node, const Accepts& accepts, CollisionTreeCallback callback,
                      void* context, int32_t& hits) {
    for (int32_t i = 0; i < node->count; ++i) {
        const CollisionTreeBranch& b = node->branches[i];
        if (!accepts(b.rect)) continue;
        if (node->level > 0) {
            if (!searchAcceptedIn(b.child, accepts, callback, context, hits)) return false;
        } else {
            ++hits;
            if (callback && !callback(b.instance, context)) return false;
        }
    }
    return true;
}

// A real segment against boxes as the exact line test sees them.
struct RealSegment {
    double x0, y0, dx, dy;
};

// The margin, in pixels, by which a box is widened against rounding in the
// exact test's clipping; a wider box only hands that test a few more entries.
constexpr double SegmentMargin = 0.5;

// Whether the segment meets the closed box minX..maxX + 1, minY..maxY + 1
// widened by the margin (parametric clipping against each axis's slab).
bool segmentReaches(const RealSegment& s, const CollisionRect& r) {
    double t0 = 0, t1 = 1;
    auto slab = [&](double start, double delta, double lo, double hi) {
        if (delta == 0) return start >= lo && start <= hi;
        double a = (lo - start) / delta, b = (hi - start) / delta;
        if (a > b) std::swap(a, b);
        t0 = std::max(t0, a);
        t1 = std::min(t1, b);
        return t0 <= t1;
    };
    return slab(s.x0, s.dx, double(r.minX) - SegmentMargin, double(r.maxX) + 1 + SegmentMargin) &&
           slab(s.y0, s.dy, double(r.minY) - SegmentMargin, double(r.maxY) + 1 + SegmentMargin);
}

// floor(v) within 32 bits; false for NaN.
bool flooredPixel(double v, int32_t& out) {
    if (!(v == v)) return false;
    const double f = std::floor(v);
    out = f <= double(INT32_MIN) ? INT32_MIN : f >= double(INT32_MAX) ? INT32_MAX : int32_t(f);
    return true;
}

// The pixels from the lower bound's to the upper bound's; every pixel when either is NaN.
void reachedSpan(double a, double b, int32_t& lo, int32_t& hi) {
    if (!flooredPixel(std::min(a, b), lo) || !flooredPixel(std::max(a, b), hi) || a != a || b != b) {
        lo = INT32_MIN;
        hi = INT32_MAX;
    }
}

}  // namespace

CollisionRect rectReachedBy(double x1, double y1, double x2, double y2) {
    CollisionRect r;
    reachedSpan(x1, x2, r.minX, r.maxX);
    reachedSpan(y1, y2, r.minY, r.maxY);
    return r;
}

int32_t CollisionTree::searchSegmentReaching(double x1, double y1, double x2, double y2,
                                             CollisionTreeCallback callback, void* context) {
    SearchGuard guard(searching_);
    int32_t hits = 0;
    // A NaN end: the exact test cannot reject on that axis, so the search spans all of it.
    if (!(x1 == x1 && y1 == y1 && x2 == x2 && y2 == y2)) {
        searchRectWith(rectReachedBy(x1, y1, x2, y2), [&](Instance* instance) {
            ++hits;
            return !callback || callback(instance, context);
        });
        return hits;
    }
    const RealSegment s{x1, y1, x2 - x1, y2 - y1};
    searchAcceptedIn(root_, [&s](const CollisionRect& r) { return segmentReaches(s, r); }, callback, context, hits);
    return hits;
}

int32_t CollisionTree::searchRect(const CollisionRect& rect, CollisionTreeCallback callback, void* context) {
    int32_t hits = 0;
    searchRectWith(rect, [&](Instance* instance) {
        ++hits;
        return !callback || callback(instance, context);
    });
    return hits;
}

int32_t CollisionTree::searchSegment(int32_t x1, int32_t y1, int32_t x2, int32_t y2, CollisionTreeCallback callback,
                                     void* context) {
    SearchGuard guard(searching_);
    TreeSegment s;
    float dx, dy;
    if (x1 < x2) {
        s.x0 = float(x1);
        s.y0 = float(y1);
        dx = float(int64_t(x2) - x1);
        dy = float(int64_t(y2) - y1);
    } else {
        s.x0 = float(x2);
        s.y0 = float(y2);
        dx = float(int64_t(x1) - x2);
        dy = float(int64_t(y1) - y2);
    }
    s.x1 = s.x0 + dx;
    s.y1 = s.y0 + dy;
    int32_t hits = 0;
    searchAcceptedIn(root_, [&s](const CollisionRect& r) { return segmentAccepts(s, r); }, callback, context, hits);
    return hits;
}

// ---------------------------------------------------------------- instance upkeep

namespace {

bool keepsTreeEntry(const Instance* instance) {
    return !instance->scriptStandIn && !instance->destroyed && !instance->deactivated && instance->objectType &&
           (instance->objectType->flags & ObjectFlag::CollisionTree);
}

// A skeletal instance's entry follows its pose from now on; any other's does not.
void notePosedEntry(Instance* instance) {
    if (instance->skeletonState()) {
        if (!posedEntryList.contains(instance->posedLink)) posedEntryList.pushFront(instance->posedLink);
    } else {
        posedEntryList.unlink(instance->posedLink);
    }
}

void enterIntoTree(Instance* instance) {
    const CollisionRect r = instanceRect(*instance);
    collisionTree->insert(r, instance);
    instance->inCollisionTree = 1;
    notePosedEntry(instance);
}

void ensureTree() {
    if (!collisionTree) collisionTree = new CollisionTree(CollisionTreeNodesPerBlock);
}

// The entries the packed rebuild is given; kept between phases.
std::vector<CollisionTreeBranch> rebuildEntries;

// With a large share of the entries stale, the tree is packed anew rather
// than each stale entry moved on its own.
bool worthRebuilding() {
    return collisionTree && collisionTreeOption() && !collisionTree->searching() &&
           aLargeShareOfTheTree(staleBoxList.count, collisionTree->entryCount);
}

// The same entries and boxes as moving each stale entry on its own, in one packed build.
void rebuildWithStaleBoxes() {
    const InstanceLink* end = &staleBoxList.head;
    for (InstanceLink* link = staleBoxList.head.next; link != end; link = link->next)
        if (!link->instance->destroyed && !link->instance->deactivated) link->instance->computeBoundingBox(false);
    rebuildEntries.clear();
    collisionTree->forEachEntryBranch([](const CollisionTreeBranch& b) {
        Instance* i = b.instance;
        const bool fresh = staleBoxList.contains(i->staleBoxLink) && keepsTreeEntry(i);
        rebuildEntries.push_back(CollisionTreeBranch{fresh ? instanceRect(*i) : b.rect, nullptr, i});
    });
    for (InstanceLink* link = staleBoxList.head.next; link != end; link = link->next) {
        Instance* i = link->instance;
        if (i->inCollisionTree || !keepsTreeEntry(i)) continue;
        rebuildEntries.push_back(CollisionTreeBranch{instanceRect(*i), nullptr, i});
        i->inCollisionTree = 1;
        notePosedEntry(i);
    }
    while (Instance* i = staleBoxList.first()) staleBoxList.unlink(i->staleBoxLink);
    collisionTree->rebuild(rebuildEntries.data(), int32_t(rebuildEntries.size()));
}

}  // namespace

void Instance::markMoved() {
    if (!collisionTreeOption() || scriptStandIn) return;
    staleBoxList.pushFront(staleBoxLink);
    markCollisionCandidate(this);
}

void markCollisionCandidate(Instance* instance) {
    if (collisionTreeOption() && !instance->scriptStandIn) collisionCandidateList.pushFront(instance->candidateLink);
}

void addInstanceToCollisionTree(Instance* instance) {
    if (!collisionTreeOption() || instance->scriptStandIn) return;
    ensureTree();
    instance->computeBoundingBox(true);
    markCollisionCandidate(instance);
}

void updateInstanceInCollisionTree(Instance* instance, const InstanceBox&) {
    if (!collisionTreeOption() || !keepsTreeEntry(instance)) return;
    ensureTree();
    // A box recomputed by a shape test inside a search waits for the next
    // refresh, so the search never walks a tree that changes under it.
    if (collisionTree->searching()) {
        staleBoxList.pushFront(instance->staleBoxLink);
        return;
    }
    // Found through the leaf index, not under a box: the box fields may have
    // been recomputed since without the tree, and the previous box would miss it.
    if (instance->inCollisionTree) collisionTree->removeEntry(instance);
    enterIntoTree(instance);
}

void removeInstanceFromCollisionTree(Instance* instance) {
    if (collisionTree && instance->inCollisionTree) collisionTree->removeEntry(instance);
    instance->inCollisionTree = 0;
    // Unlinked even when the option changed since, so no list keeps a freed instance.
    staleBoxList.unlink(instance->staleBoxLink);
    collisionCandidateList.unlink(instance->candidateLink);
    posedEntryList.unlink(instance->posedLink);
}

void refreshStaleBoxes() {
    // A pose that moved the box updates the entry (refreshBoundingBox); an unchanged pose costs a comparison.
    if (collisionTreeOption()) {
        const InstanceLink* end = &posedEntryList.head;
        for (InstanceLink* link = posedEntryList.head.next, *next; link != end; link = next) {
            // Taken first: an instance no longer skeletal leaves the list on its refresh.
            next = link->next;
            if (!link->instance->destroyed && !link->instance->deactivated) link->instance->refreshBoundingBox();
        }
    }
    if (worthRebuilding()) {
        rebuildWithStaleBoxes();
        return;
    }
    while (Instance* instance = staleBoxList.first()) {
        staleBoxList.unlink(instance->staleBoxLink);
        if (!instance->destroyed && !instance->deactivated) instance->computeBoundingBox(true);
    }
}

void deleteCollisionTree() {
    if (!collisionTree) return;
    collisionTree->forEachEntry([](Instance* instance) { instance->inCollisionTree = 0; });
    delete collisionTree;
    collisionTree = nullptr;
    std::vector<CollisionTreeBranch>().swap(rebuildEntries);
}

void rebuildCollisionTree() {
    deleteCollisionTree();
    if (!collisionTreeOption()) return;
    collisionTree = new CollisionTree(CollisionTreeNodesPerBlock);
    if (!currentRoom) return;
    for (Instance* i = currentRoom->activeInstances.head; i; i = i->nextInRoom) {
        if (!keepsTreeEntry(i)) continue;
        if (i->boundsDirty) {
            i->computeBoundingBox(true);
        } else if (!i->inCollisionTree) {
            enterIntoTree(i);
        }
    }
}
