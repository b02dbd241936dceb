// The collision tree on its own: long random runs of inserts, removals and
// moves against a brute-force model and libspatialindex (python3-rtree), with
// an invariant check after every step, and the edge cases of splitting,
// removal and segment searches.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <map>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "../support/run_process.h"
#include "world/collision/collision_tree.h"

namespace {

// Entries stand for instances; the tree never reads through the pointer.
Instance* fake(int32_t k) { return reinterpret_cast<Instance*>(uintptr_t(0x10000) + uintptr_t(k) * 64); }
// Undoes fake: key 3 becomes 0x10000 + 192, and 192 / 64 gives 3 again. Key -1 survives too,
// because the unsigned sums wrap round and the cast keeps the low 32 bits.
int32_t keyOf(Instance* i) { return int32_t((reinterpret_cast<uintptr_t>(i) - 0x10000) / 64); }

// Search callback: the context is the vector that collects the keys. Returning true lets the
// search go on; a false would end it early and leave hits out.
bool addKey(Instance* i, void* context) {
    static_cast<std::vector<int32_t>*>(context)->push_back(keyOf(i));
    return true;
}

// Sorts the hits, because the order in which a search reports them depends on the shape of the
// tree while the expected lists are in key order. Nothing removes duplicates, so an entry reported
// twice fails the comparison. It also holds the returned count to the number of callback calls.
std::vector<int32_t> sortedHits(CollisionTree& tree, const CollisionRect& r) {
    std::vector<int32_t> hits;
    const int32_t counted = tree.searchRect(r, addKey, &hits);
    EXPECT_EQ(counted, int32_t(hits.size()));
    std::sort(hits.begin(), hits.end());
    return hits;
}

// The same collection for a segment, but without a check on the returned count.
std::vector<int32_t> segmentHits(CollisionTree& tree, int32_t x1, int32_t y1, int32_t x2, int32_t y2) {
    std::vector<int32_t> hits;
    tree.searchSegment(x1, y1, x2, y2, addKey, &hits);
    std::sort(hits.begin(), hits.end());
    return hits;
}

// Levels fall by one to leaves at 0, every branch covers what lies below it,
// nodes below the root hold 2 to 6 entries, each entry once.
void checkNode(const CollisionTreeNode* node, bool isRoot, std::multiset<Instance*>& seen, int32_t& entries) {
    // This comes before the loop, which would otherwise index past the node's branches. An ASSERT
    // leaves only the function it stands in and needs a void one, so the results travel through
    // the reference parameters and callers wrap the check in ASSERT_NO_FATAL_FAILURE where the
    // test must stop.
    ASSERT_LE(node->count, CollisionTreeMaxBranches);
    if (!isRoot) {
        // The root is exempt: an empty tree has a root with no entries, and a tree of one entry
        // has a root with one.
        ASSERT_GE(node->count, CollisionTreeMinFill);
    }
    for (int32_t i = 0; i < node->count; ++i) {
        const CollisionTreeBranch& b = node->branches[i];
        // Equal edges are allowed, since a box of width 0 is a valid one-pixel box.
        ASSERT_LE(b.rect.minX, b.rect.maxX);
        ASSERT_LE(b.rect.minY, b.rect.maxY);
        if (node->level == 0) {
            // Collected in a multiset, so that an entry stored twice stays visible to the count in
            // checkInvariants.
            seen.insert(b.instance);
            ++entries;
            continue;
        }
        ASSERT_NE(b.child, nullptr);
        // A level exactly one lower puts all leaves at the same depth. It also bounds the
        // recursion: a child with a wrong level is never entered, so a damaged link cannot send
        // the walk round in circles.
        ASSERT_EQ(b.child->level, node->level - 1);
        ASSERT_EQ(b.child->parent, node);
        const CollisionRect cover = CollisionTree::nodeCover(b.child);
        // Containment is enough, not equality: a branch rectangle wider than its child's cover
        // still leads searches to every hit, while a narrower one would hide entries.
        ASSERT_TRUE(b.rect.minX <= cover.minX && b.rect.minY <= cover.minY && b.rect.maxX >= cover.maxX &&
                    b.rect.maxY >= cover.maxY);
        checkNode(b.child, false, seen, entries);
    }
}

// Read-only walk from the root. It compares what is really stored with the tree's own counter, so
// an entry lost or kept by a removal shows even when no search happens to touch it.
void checkInvariants(const CollisionTree& tree) {
    std::multiset<Instance*> seen;
    int32_t entries = 0;
    ASSERT_GE(tree.root()->level, 0);
    ASSERT_EQ(tree.root()->parent, nullptr);
    checkNode(tree.root(), true, seen, entries);
    ASSERT_EQ(entries, tree.entryCount);
    for (Instance* i : seen) ASSERT_EQ(seen.count(i), 1u) << "entry " << keyOf(i) << " twice";
}

std::string rectText(const CollisionRect& r) {
    return std::to_string(r.minX) + " " + std::to_string(r.minY) + " " + std::to_string(r.maxX) + " " +
           std::to_string(r.maxY);
}

// No hits give an empty string, which still counts as one answer, so answers and queries stay in
// step line by line.
std::string joined(const std::vector<int32_t>& v) {
    std::string s;
    for (int32_t k : v) s += (s.empty() ? "" : " ") + std::to_string(k);
    return s;
}

// Takes a corner and extents, and both edges belong to the box: box(7, 8, 0, 0) is the single
// pixel (7, 8), and box(8, 8, 4, 4) reaches from 8 to 12.
CollisionRect box(int32_t x, int32_t y, int32_t w, int32_t h) { return CollisionRect{x, y, x + w, y + h}; }

// The whole shape of a tree as text: levels, counts, rectangles and entries in
// node order, which is also the order searches report hits in.
void describe(const CollisionTreeNode* node, std::string& out) {
    // A tree holding only entry 1 at pixel (7, 8) reads "(0: [7 8 7 8]#1)". Below a branch the
    // child's text follows its rectangle directly, so the brackets mirror the nesting.
    out += "(" + std::to_string(node->level) + ":";
    for (int32_t i = 0; i < node->count; ++i) {
        const CollisionTreeBranch& b = node->branches[i];
        out += " [" + rectText(b.rect) + "]";
        if (node->level == 0) {
            out += "#" + std::to_string(keyOf(b.instance));
        } else {
            describe(b.child, out);
        }
    }
    out += ")";
}

// Equal strings mean equal levels, rectangles and entry order. Parent links, the entry counter and
// the leaf index are not in the text, so the tests check those separately.
std::string shapeOf(const CollisionTree& tree) {
    std::string out;
    describe(tree.root(), out);
    return out;
}

// Keeps the order of the search, unlike sortedHits, so two trees can be compared on the order of
// their reports.
std::vector<int32_t> hitsInOrder(CollisionTree& tree, const CollisionRect& r) {
    std::vector<int32_t> hits;
    tree.searchRect(r, addKey, &hits);
    return hits;
}

}  // namespace

// Each operation goes to the tree and the model at once and is also written down as text. The
// model judges every query on the spot; the text is replayed through the Python reference after
// the loop, and its answers are compared line by line with the ones stored here.
TEST(CollisionTree, RandomRunsAgreeWithTheModelAndLibspatialindex) {
    std::mt19937 random(2101);
    std::uniform_int_distribution<int32_t> coordinate(-500, 500), extent(0, 40), op(0, 9);
    CollisionTree tree(8);  // small blocks, so the pool grows and recycles
    std::map<int32_t, CollisionRect> model;
    std::ostringstream replay;
    std::vector<std::string> answers;
    int32_t nextKey = 1;
    for (int32_t step = 0; step < 6000; ++step) {
        const int32_t what = op(random);
        // Of ten equally likely values, 0 to 3 insert, 4 and 5 move, 6 and 7 remove, 8 and 9
        // query. Below ten entries every step inserts, so the later branches never pick from an
        // empty model.
        if (what < 4 || model.size() < 10) {
            // Only the lower corner of the box spanned with the origin is used, so fresh entries
            // start between -500 and 0: a draw of 300 gives 0, a draw of -200 stays -200. Moves
            // below can land anywhere in the range.
            const CollisionRect r = normalisedRect(coordinate(random), coordinate(random), 0, 0);
            const CollisionRect b = box(r.minX, r.minY, extent(random), extent(random));
            tree.insert(b, fake(nextKey));
            model[nextKey] = b;
            replay << "I " << nextKey << " " << rectText(b) << "\n";
            ++nextKey;
        } else if (what < 8) {
            auto it = model.begin();
            std::advance(it, std::uniform_int_distribution<size_t>(0, model.size() - 1)(random));
            // Written before the model changes, because the line must carry the rectangle the
            // entry has now. A move becomes this line followed by an "I" line with the same key.
            replay << "D " << it->first << " " << rectText(it->second) << "\n";
            if (what < 6) {
                // A move: out under a box it no longer has (the retry finds it), in under the new one.
                const CollisionRect moved = box(coordinate(random), coordinate(random), extent(random), extent(random));
                tree.remove(box(it->second.maxX + 900, 0, 1, 1), fake(it->first), true);
                tree.insert(moved, fake(it->first));
                it->second = moved;
                replay << "I " << it->first << " " << rectText(moved) << "\n";
            } else {
                // Without the retry the box has to be the one the entry is stored under, which the
                // model supplies.
                tree.remove(it->second, fake(it->first), false);
                model.erase(it);
            }
        } else {
            const CollisionRect q = box(coordinate(random), coordinate(random), extent(random) * 3, extent(random) * 3);
            std::vector<int32_t> expected;
            // The map runs in key order, so this list is already sorted as sortedHits sorts its
            // own.
            for (const auto& [k, r] : model)
                if (rectsOverlap(r, q)) expected.push_back(k);
            const std::vector<int32_t> got = sortedHits(tree, q);
            ASSERT_EQ(got, expected) << "step " << step;
            answers.push_back(joined(got));
            replay << "Q " << rectText(q) << "\n";
        }
        // The check visits every node of the tree, so here it runs on one step in 50 and once more
        // after the loop.
        if (step % 50 == 0) {
            ASSERT_NO_FATAL_FAILURE(checkInvariants(tree));
        }
    }
    ASSERT_NO_FATAL_FAILURE(checkInvariants(tree));
    // Moves take one entry out and put one in, so only inserts and plain removals change this
    // number.
    ASSERT_EQ(tree.entryCount, int32_t(model.size()));

    std::string output;
    // The interpreter in /usr/bin is taken first, since the python3-rtree package installs for the
    // system's Python and another python3 on the path may not have the module.
    const std::string python = std::filesystem::exists("/usr/bin/python3") ? "/usr/bin/python3" : "python3";
    ASSERT_EQ(runProcessWithInput(python + " " + PLAYFORM_SOURCE_DIR + "/tests/world/rtree_reference.py", replay.str(),
                                  testing::TempDir() + "rtree_input", output),
              0)
        << output;
    std::istringstream lines(output);
    size_t k = 0;
    // One output line answers one query. The check inside stops an output that is too long before
    // it indexes past the answers, and the comparison after the loop catches one that is too
    // short.
    for (std::string line; std::getline(lines, line); ++k) {
        ASSERT_LT(k, answers.size());
        EXPECT_EQ(answers[k], line) << "query " << k;
    }
    EXPECT_EQ(k, answers.size());
}

// Every entry moves every step, as in a game where everything is in motion.
// One tree takes each move through removeEntry (the leaf index and the path
// above the leaf), its twin through remove under the old box with the retry;
// both must stay the same tree, node for node, so every search reports the
// same hits in the same order, and those hits must be the brute-force ones.
TEST(CollisionTree, EveryEntryMovingEveryStepKeepsTheSameTreeAsRemoveAndInsert) {
    struct Run {
        const char* what;
        int32_t entries;
        int32_t steps;
        int32_t spread;     // entries start in a square this wide
        int32_t maxShift;   // each step moves an entry by up to this much each way
        int32_t jumpEvery;  // every this many steps, each entry jumps anywhere instead (0: never)
        int32_t churnEvery; // every this many steps, some entries go and new ones come (0: never)
    };
    const Run runs[] = {
        {"small shifts in a crowd", 300, 40, 400, 3, 0, 0},
        {"boxes standing still (same box back in)", 120, 10, 300, 0, 0, 0},
        {"large jumps empty leaves and shrink the root", 250, 30, 2000, 6, 3, 0},
        {"entries come and go while all move", 200, 40, 500, 4, 0, 5},
        {"a tiny tree around its first split", 7, 60, 30, 5, 4, 7},
    };
    for (const Run& run : runs) {
        SCOPED_TRACE(run.what);
        // Each run has a seed made from its own row, so adding or reordering rows leaves the draws
        // of the others alone.
        std::mt19937 random(uint32_t(run.entries * 31 + run.steps));
        std::uniform_int_distribution<int32_t> place(0, run.spread), extent(0, 20),
            shift(-run.maxShift, run.maxShift);
        CollisionTree fast(8), plain(8);
        std::map<int32_t, CollisionRect> model;
        int32_t nextKey = 0;
        // Draws one box and gives it to both trees, so they see the same sequence. Keys only count
        // up and are never handed out twice.
        auto add = [&] {
            const CollisionRect b = box(place(random), place(random), extent(random), extent(random));
            fast.insert(b, fake(nextKey));
            plain.insert(b, fake(nextKey));
            model[nextKey++] = b;
        };
        for (int32_t k = 0; k < run.entries; ++k) add();
        for (int32_t step = 1; step <= run.steps; ++step) {
            // The order of the moves changes from step to step.
            std::vector<int32_t> order;
            for (const auto& entry : model) order.push_back(entry.first);
            std::shuffle(order.begin(), order.end(), random);
            // The first test keeps a 0 from reaching the modulo. Steps start at 1, so a value of 3
            // makes steps 3, 6, 9 and so on jump.
            const bool jump = run.jumpEvery && step % run.jumpEvery == 0;
            for (int32_t k : order) {
                CollisionRect& r = model[k];
                // A copy, because r refers into the model and is overwritten below, while the
                // twin's removal still needs the box the entry was stored under.
                const CollisionRect old = r;
                if (jump) {
                    r = box(place(random), place(random), extent(random), extent(random));
                } else {
                    const int32_t dx = shift(random), dy = shift(random);
                    // Both corners shift by the same amount, so the size stays. With a maxShift of
                    // 0 the same box goes back in.
                    r = CollisionRect{old.minX + dx, old.minY + dy, old.maxX + dx, old.maxY + dy};
                }
                // Out before in, or the entry would be stored twice for a while. Both trees take
                // the same order of operations, because the shape of a tree depends on it.
                ASSERT_TRUE(fast.removeEntry(fake(k)));
                fast.insert(r, fake(k));
                plain.remove(old, fake(k), true);
                plain.insert(r, fake(k));
            }
            if (run.churnEvery && step % run.churnEvery == 0) {
                // Three go and two come, so each round costs one entry. The tiny run falls from 7
                // to 2 over its first five rounds; after that the empty test ends the removals at
                // two and the two new ones keep it at 2. No run ends with an empty model, which
                // the lookup of the first entry after the loop relies on.
                for (int32_t gone = 0; gone < 3 && !model.empty(); ++gone) {
                    auto it = model.begin();
                    std::advance(it, std::uniform_int_distribution<size_t>(0, model.size() - 1)(random));
                    ASSERT_TRUE(fast.removeEntry(fake(it->first)));
                    plain.remove(it->second, fake(it->first), true);
                    model.erase(it);
                }
                for (int32_t born = 0; born < 2; ++born) add();
            }
            ASSERT_EQ(shapeOf(fast), shapeOf(plain)) << "step " << step;
            ASSERT_NO_FATAL_FAILURE(checkInvariants(fast));
            ASSERT_EQ(fast.entryCount, int32_t(model.size()));
            for (int32_t q = 0; q < 8; ++q) {
                const CollisionRect query = box(place(random), place(random), extent(random) * 3, extent(random) * 3);
                std::vector<int32_t> expected;
                for (const auto& [k, r] : model)
                    if (rectsOverlap(r, query)) expected.push_back(k);
                const std::vector<int32_t> got = hitsInOrder(fast, query);
                // First the order of the hits against the twin, then the set of hits against the
                // brute force: two trees that are wrong in the same way would pass the first
                // comparison alone.
                ASSERT_EQ(got, hitsInOrder(plain, query)) << "step " << step;
                ASSERT_EQ(sortedHits(fast, query), expected) << "step " << step;
            }
        }
        // The index forgets removed entries: a second removal finds nothing and changes nothing.
        const int32_t first = model.begin()->first;
        ASSERT_TRUE(fast.removeEntry(fake(first)));
        EXPECT_FALSE(fast.removeEntry(fake(first)));
        // This key was never handed out, so here the index is asked for an entry it has never
        // held.
        EXPECT_FALSE(fast.removeEntry(fake(nextKey + 1)));
        EXPECT_EQ(fast.entryCount, int32_t(model.size()) - 1);
    }
}

// The subtree choice takes four branches at a time while every entry lies
// within +-2^30, one at a time once an entry lay outside. Both must build the
// same tree: one tree is sent to the one-at-a-time path by an entry far out,
// removed again before anything else goes in.
TEST(CollisionTree, TheSubtreeChoiceIsTheSameFourAtATimeAndOneAtATime) {
    for (int32_t spread : {60, 400, 100000}) {
        SCOPED_TRACE(spread);
        // Braces, because with parentheses this line would declare a function taking a uint32_t
        // named spread.
        std::mt19937 random{uint32_t(spread)};
        std::uniform_int_distribution<int32_t> place(-spread, spread), extent(0, 30), shift(-4, 4);
        CollisionTree fourWide(8), oneByOne(8);
        // Five below -2^30, so just outside the range. The key -1 cannot clash with the keys from
        // 0 up used below.
        oneByOne.insert(CollisionRect{-(1 << 30) - 5, 0, 0, 0}, fake(-1));
        ASSERT_TRUE(oneByOne.removeEntry(fake(-1)));
        // Both trees are empty and alike here, so a later difference in shape can only come from
        // the way the subtree is chosen.
        ASSERT_EQ(shapeOf(fourWide), shapeOf(oneByOne));
        std::vector<CollisionRect> boxes;
        for (int32_t k = 0; k < 400; ++k) {
            boxes.push_back(box(place(random), place(random), extent(random), extent(random)));
            fourWide.insert(boxes.back(), fake(k));
            oneByOne.insert(boxes.back(), fake(k));
        }
        ASSERT_EQ(shapeOf(fourWide), shapeOf(oneByOne));
        // Even at the widest spread, five rounds of shifts by up to 4 keep coordinates within
        // about 100050, far inside 2^30, so the first tree stays on the four-at-a-time path
        // throughout.
        for (int32_t step = 0; step < 5; ++step) {
            for (int32_t k = 0; k < int32_t(boxes.size()); ++k) {
                CollisionRect& r = boxes[size_t(k)];
                const int32_t dx = shift(random), dy = shift(random);
                r = CollisionRect{r.minX + dx, r.minY + dy, r.maxX + dx, r.maxY + dy};
                // Each tree finishes the move of one entry before the next entry moves, so both
                // see the same sequence.
                for (CollisionTree* tree : {&fourWide, &oneByOne}) {
                    ASSERT_TRUE(tree->removeEntry(fake(k)));
                    tree->insert(r, fake(k));
                }
            }
            ASSERT_EQ(shapeOf(fourWide), shapeOf(oneByOne)) << "step " << step;
        }
    }
}

// The expected hits come from the same segment search on trees with a single entry. This therefore
// tests that descending through branches neither loses nor adds entries; the rule for one box is
// pinned by fixed cases in EdgeCases.
TEST(CollisionTree, SegmentSearchesAgreeWithTheRule) {
    // A brute-force form of the segment rule over every entry, each way round.
    std::mt19937 random(77);
    std::uniform_int_distribution<int32_t> coordinate(-200, 200), extent(0, 30);
    CollisionTree tree;
    std::vector<CollisionRect> boxes;
    for (int32_t k = 0; k < 300; ++k) {
        boxes.push_back(box(coordinate(random), coordinate(random), extent(random), extent(random)));
        tree.insert(boxes.back(), fake(k));
    }
    // One-entry trees answer whether the segment crosses that entry alone.
    std::vector<CollisionTree*> singles;
    for (int32_t k = 0; k < 300; ++k) {
        // The vector holds plain pointers; the loop at the end of the test deletes the trees.
        singles.push_back(new CollisionTree(1));
        singles.back()->insert(boxes[size_t(k)], fake(k));
    }
    for (int32_t q = 0; q < 300; ++q) {
        const int32_t x1 = coordinate(random), y1 = coordinate(random), x2 = coordinate(random),
                      y2 = coordinate(random);
        std::vector<int32_t> expected;
        for (int32_t k = 0; k < 300; ++k)
            if (segmentHits(*singles[size_t(k)], x1, y1, x2, y2).size() == 1) expected.push_back(k);
        ASSERT_EQ(segmentHits(tree, x1, y1, x2, y2), expected);
        // Compared with the list found for the first direction, so swapping the ends must not
        // change a single hit.
        ASSERT_EQ(segmentHits(tree, x2, y2, x1, y1), expected) << "the other way round";
    }
    for (CollisionTree* t : singles) delete t;
}

// The packed rebuild at sizes around a node's capacity and its powers, with
// boxes apart, all on one spot and reaching past 2^30: a sound tree holding
// exactly the given entries, searched as the brute force says, whose leaf
// index and incremental moves work on from there; a second rebuild forgets
// the entries it is not given.
TEST(CollisionTree, APackedRebuildIsASoundTreeOfExactlyItsEntries) {
    struct Layout {
        const char* what;
        int32_t spread;  // 0: every box the same
        bool far;        // one box reaches past 2^30
    };
    const Layout layouts[] = {{"apart", 3000, false}, {"on one spot", 0, false}, {"one far out", 500, true}};
    for (const Layout& layout : layouts) {
        // Nodes hold 6, so 6 and 36 fill their levels exactly, while 7, 37, 217 and 1297 are one
        // more than a power of 6. Such a remainder is the hard case: 7 packed as 6 and 1 would
        // leave a node below the minimum of 2, which checkInvariants would report.
        for (int32_t count : {0, 1, 2, 6, 7, 8, 13, 36, 37, 43, 217, 1297, 2000}) {
            SCOPED_TRACE(std::string(layout.what) + ", " + std::to_string(count) + " entries");
            std::mt19937 random(uint32_t(count * 7 + layout.spread));
            std::uniform_int_distribution<int32_t> place(0, layout.spread), extent(0, 24), shift(-6, 6);
            std::map<int32_t, CollisionRect> model;
            std::vector<CollisionTreeBranch> entries;
            for (int32_t k = 0; k < count; ++k) {
                CollisionRect b = layout.spread ? box(place(random), place(random), extent(random), extent(random))
                                                : box(10, 10, 5, 5);
                // The middle entry is the far one; with a count of 1 that is entry 0. Its box runs
                // from beyond -2^30 to 3, so it covers a great deal of empty space.
                if (layout.far && k == count / 2) b = CollisionRect{-(1 << 30) - 9, 0, 3, 3};
                model[k] = b;
                // Entries at leaf level: the child is null and the instance is set.
                entries.push_back(CollisionTreeBranch{b, nullptr, fake(k)});
            }
            CollisionTree tree(8);
            // Entries left from before are replaced, not kept.
            for (int32_t k = 0; k < 20; ++k) tree.insert(box(k * 3, 0, 2, 2), fake(count + k));
            // With a count of 0 the vector is empty and the rebuild must leave an empty tree,
            // although the 20 inserts above had split the root.
            tree.rebuild(entries.data(), count);
            ASSERT_NO_FATAL_FAILURE(checkInvariants(tree));
            ASSERT_EQ(tree.entryCount, count);
            // The old entries had keys from count upwards, so none of them is among the entries
            // just given.
            EXPECT_FALSE(tree.removeEntry(fake(count))) << "an entry from before the rebuild";
            // Reads the model by reference, so each call judges the tree against the model as it
            // stands then. Queries start up to 20 outside the spread on either side, so some can
            // miss everything.
            const auto checkSearches = [&](const char* when) {
                std::uniform_int_distribution<int32_t> at(-20, layout.spread + 20), size(0, 80);
                for (int32_t q = 0; q < 40; ++q) {
                    const CollisionRect query = box(at(random), at(random), size(random), size(random));
                    std::vector<int32_t> expected;
                    for (const auto& [k, r] : model)
                        if (rectsOverlap(r, query)) expected.push_back(k);
                    ASSERT_EQ(sortedHits(tree, query), expected) << when;
                }
            };
            ASSERT_NO_FATAL_FAILURE(checkSearches("after the rebuild"));
            // Every entry moves once through the leaf index, then a third go.
            for (auto& [k, r] : model) {
                // By remainder of the key: 2 stays untouched, 1 is taken out and put back shifted,
                // 0 is only taken out.
                if (k % 3 == 2) continue;
                ASSERT_TRUE(tree.removeEntry(fake(k)));
                if (k % 3 == 1) {
                    const int32_t dx = shift(random), dy = shift(random);
                    r = CollisionRect{r.minX + dx, r.minY + dy, r.maxX + dx, r.maxY + dy};
                    tree.insert(r, fake(k));
                }
            }
            // The model drops these keys only now, because erasing the current element inside the
            // range loop above would break its iteration.
            for (auto it = model.begin(); it != model.end();) it = it->first % 3 == 0 ? model.erase(it) : std::next(it);
            ASSERT_NO_FATAL_FAILURE(checkInvariants(tree));
            ASSERT_EQ(tree.entryCount, int32_t(model.size()));
            ASSERT_NO_FATAL_FAILURE(checkSearches("after the moves"));
            // A second rebuild of fewer entries.
            std::vector<CollisionTreeBranch> fewer;
            for (const auto& [k, r] : model)
                if (k % 2) fewer.push_back(CollisionTreeBranch{r, nullptr, fake(k)});
            // Only odd keys are handed over; the model loses its even ones on the next line to
            // match.
            tree.rebuild(fewer.data(), int32_t(fewer.size()));
            for (auto it = model.begin(); it != model.end();) it = it->first % 2 == 0 ? model.erase(it) : std::next(it);
            ASSERT_NO_FATAL_FAILURE(checkInvariants(tree));
            ASSERT_EQ(tree.entryCount, int32_t(model.size()));
            ASSERT_NO_FATAL_FAILURE(checkSearches("after the second rebuild"));
            if (count > 4) {
                // Key 4 was moved and put back, since 4 % 3 is 1, so it was in the tree until the
                // second rebuild left it out for being even. Counts up to 4 have no such key.
                EXPECT_FALSE(tree.removeEntry(fake(4))) << "not given to the second rebuild";
            }
        }
    }
}

// A packed tree's nodes are full, so it has the fewest levels that hold its
// entries; and a rebuild from the same boxes given in the same order makes the
// same tree.
TEST(CollisionTree, APackedRebuildIsShallowAndRepeatable) {
    std::mt19937 random(31);
    std::uniform_int_distribution<int32_t> place(0, 5000), extent(0, 16);
    std::vector<CollisionTreeBranch> entries;
    for (int32_t k = 0; k < 5000; ++k)
        entries.push_back(CollisionTreeBranch{box(place(random), place(random), extent(random), extent(random)), nullptr, fake(k)});
    CollisionTree once(8), twice(8);
    once.rebuild(entries.data(), int32_t(entries.size()));
    // Fills the second tree with other boxes under some of the same keys, so equal shapes show
    // that nothing of the earlier contents influences a rebuild.
    for (int32_t k = 0; k < 300; ++k) twice.insert(box(k, k, 3, 3), fake(k));
    twice.rebuild(entries.data(), int32_t(entries.size()));
    EXPECT_EQ(shapeOf(once), shapeOf(twice));
    // 834 leaves, then 139, 24 and 4 nodes, then the root.
    EXPECT_EQ(once.height(), 4);
}

// The join of a tree with itself meets every two overlapping entries once,
// on trees grown one entry at a time and packed, crowded and sparse.
TEST(CollisionTree, EveryOverlappingPairIsMetOnce) {
    // With a spread of 0 every box contains pixel (0, 0), so all 400 * 399 / 2 = 79800 pairs
    // overlap.
    for (int32_t spread : {0, 40, 300, 3000}) {
        for (bool packed : {false, true}) {
            SCOPED_TRACE(std::to_string(spread) + (packed ? " packed" : " grown"));
            std::mt19937 random(uint32_t(spread + packed));
            std::uniform_int_distribution<int32_t> place(0, spread), extent(0, 20);
            std::vector<CollisionTreeBranch> entries;
            CollisionTree tree(8);
            for (int32_t k = 0; k < 400; ++k) {
                entries.push_back(CollisionTreeBranch{box(place(random), place(random), extent(random), extent(random)), nullptr, fake(k)});
                if (!packed) tree.insert(entries.back().rect, fake(k));
            }
            if (packed) tree.rebuild(entries.data(), int32_t(entries.size()));
            std::vector<std::pair<int32_t, int32_t>> expected, got;
            // With b starting above a, each pair appears once, smaller key first, and the list
            // comes out sorted.
            for (size_t a = 0; a < entries.size(); ++a)
                for (size_t b = a + 1; b < entries.size(); ++b)
                    if (rectsOverlap(entries[a].rect, entries[b].rect)) expected.emplace_back(int32_t(a), int32_t(b));
            tree.forEachOverlappingPair([&](Instance* a, Instance* b) {
                // The join may hand over a pair either way round, so the smaller key goes first.
                // Nothing is deduplicated: a pair met twice or an entry paired with itself makes
                // the lists differ.
                got.emplace_back(std::min(keyOf(a), keyOf(b)), std::max(keyOf(a), keyOf(b)));
            });
            std::sort(got.begin(), got.end());
            ASSERT_EQ(got, expected);
        }
    }
}

// Every row builds its own tree, so rows do not depend on their order. The lambdas capture nothing
// and so convert to plain function pointers. A failed ASSERT ends only its own row, and the loop
// at the bottom goes on with the next.
TEST(CollisionTree, EdgeCases) {
    struct Row {
        const char* what;
        void (*run)();
    };
    const Row rows[] = {
        {"seven boxes split the root into two leaves of 2 to 5",
         [] {
             CollisionTree tree;
             // The seventh entry is one more than a node holds. With at least 2 on each side,
             // neither leaf can get more than 5.
             for (int32_t k = 0; k < 7; ++k) tree.insert(box(k * 10, 0, 5, 5), fake(k));
             ASSERT_EQ(tree.height(), 1);
             ASSERT_EQ(tree.root()->count, 2);
             for (int32_t i = 0; i < 2; ++i) {
                 const CollisionTreeNode* leaf = tree.root()->branches[i].child;
                 EXPECT_EQ(leaf->level, 0);
                 EXPECT_GE(leaf->count, 2);
                 EXPECT_LE(leaf->count, 5);
             }
             checkInvariants(tree);
         }},
        {"the far pair becomes the seeds",
         [] {
             CollisionTree tree;
             for (int32_t k = 0; k < 6; ++k) tree.insert(box(k, k, 2, 2), fake(k));
             // Box 0 and this one span 0 to 1002, an area of 1004004; box 5 and this one span 5 to
             // 1002, only 994009. So the pair with box 0 wastes the most.
             tree.insert(box(1000, 1000, 2, 2), fake(6));
             const CollisionTreeNode* sibling = tree.root()->branches[1].child;
             bool farInSibling = false;
             for (int32_t i = 0; i < sibling->count; ++i) farInSibling |= sibling->branches[i].instance == fake(6);
             EXPECT_TRUE(farInSibling);
             // The seed of the kept node is the cluster box wasting most with the far one: box 0.
             EXPECT_EQ(tree.root()->branches[0].child->branches[0].instance, fake(0));
         }},
        {"equal waste: the earliest pair seeds, ties go to the first group until it holds 5",
         [] {
             CollisionTree tree;
             for (int32_t k = 0; k < 7; ++k) tree.insert(box(3, 3, 0, 0), fake(k));
             std::vector<int32_t> kept, split;
             const CollisionTreeNode* a = tree.root()->branches[0].child;
             const CollisionTreeNode* b = tree.root()->branches[1].child;
             for (int32_t i = 0; i < a->count; ++i) kept.push_back(keyOf(a->branches[i].instance));
             for (int32_t i = 0; i < b->count; ++i) split.push_back(keyOf(b->branches[i].instance));
             // All wastes are 0, so 0 and 1 become the seeds. Entries 2 to 5 tie and join the
             // first group, which then holds 5; 6 has to go to the second, or that would stay
             // below the minimum of 2.
             EXPECT_EQ(kept, (std::vector<int32_t>{0, 2, 3, 4, 5}));
             EXPECT_EQ(split, (std::vector<int32_t>{1, 6}));
         }},
        {"a leaf left with one entry is eliminated, and a root of one branch gives way to its child",
         [] {
             CollisionTree tree;
             for (int32_t k = 0; k < 7; ++k) tree.insert(box(3, 3, 0, 0), fake(k));
             // The second leaf held 1 and 6, so it is left with 1 alone and dissolved. Entry 1
             // joins the other five, and the root, down to one branch, is replaced by that leaf.
             tree.remove(box(3, 3, 0, 0), fake(6), false);
             EXPECT_EQ(tree.height(), 0);
             EXPECT_EQ(tree.entryCount, 6);
             EXPECT_EQ(tree.root()->count, 6);
             EXPECT_EQ(sortedHits(tree, box(3, 3, 0, 0)), (std::vector<int32_t>{0, 1, 2, 3, 4, 5}));
             checkInvariants(tree);
         }},
        {"condensing a deep tree keeps every entry",
         [] {
             CollisionTree tree;
             for (int32_t k = 0; k < 400; ++k) tree.insert(box((k * 37) % 700, (k * 91) % 500, 4, 4), fake(k));
             // Three levels hold at most 6 * 6 * 6 = 216 entries, so 400 need at least a fourth.
             EXPECT_GE(tree.height(), 3);
             for (int32_t k = 0; k < 400; k += 2) tree.remove(box((k * 37) % 700, (k * 91) % 500, 4, 4), fake(k), false);
             checkInvariants(tree);
             EXPECT_EQ(tree.entryCount, 200);
             EXPECT_EQ(int32_t(sortedHits(tree, box(-10, -10, 1000, 1000)).size()), 200);
             for (int32_t k = 1; k < 400; k += 2) tree.removeAnywhere(fake(k));
             EXPECT_EQ(tree.entryCount, 0);
             EXPECT_EQ(tree.height(), 0);
         }},
        {"removal after a move: only the retry finds the entry",
         [] {
             CollisionTree tree;
             for (int32_t k = 0; k < 20; ++k) tree.insert(box(k * 20, 0, 5, 5), fake(k));
             tree.remove(box(900, 900, 1, 1), fake(4), false);
             EXPECT_EQ(tree.entryCount, 20);
             tree.remove(box(900, 900, 1, 1), fake(4), true);
             EXPECT_EQ(tree.entryCount, 19);
             tree.remove(box(900, 900, 1, 1), fake(4), true);  // no entry: nothing changes
             EXPECT_EQ(tree.entryCount, 19);
             // Entry 4 stood at x 80 to 85, and its neighbours end at 65 and start at 100, so an
             // empty result means that this very entry is gone.
             EXPECT_TRUE(sortedHits(tree, box(80, 0, 5, 5)).empty());
             checkInvariants(tree);
         }},
        {"a one-pixel box has area 0 and is found at its pixel; shared edges overlap",
         [] {
             EXPECT_EQ(rectArea(box(7, 8, 0, 0)), 0.0f);
             CollisionTree tree;
             tree.insert(box(7, 8, 0, 0), fake(1));
             tree.insert(box(8, 8, 4, 4), fake(2));
             EXPECT_EQ(sortedHits(tree, box(7, 8, 0, 0)), (std::vector<int32_t>{1}));
             EXPECT_EQ(sortedHits(tree, box(12, 12, 3, 3)), (std::vector<int32_t>{2}));
             // The query ends at x 7, touching entry 1 at its corner and stopping one pixel short
             // of entry 2, which starts at 8. One column and row more, in the next check, reaches
             // both.
             EXPECT_EQ(sortedHits(tree, box(0, 0, 7, 8)), (std::vector<int32_t>{1}));
             EXPECT_EQ(sortedHits(tree, box(0, 0, 8, 8)), (std::vector<int32_t>{1, 2}));
         }},
        {"extents past 32 bits: areas stay positive and reversed boxes are put in order",
         [] {
             // Each side is 2^32 - 1, which as a signed 32-bit difference would wrap to -1.
             // Computed wide enough, the area is about 1.84e19.
             EXPECT_GT(rectArea(CollisionRect{INT32_MIN, INT32_MIN, INT32_MAX, INT32_MAX}), 1.8e19f);
             const CollisionRect r = normalisedRect(10, 20, -5, 3);
             EXPECT_EQ(rectText(r), "-5 3 10 20");
             CollisionTree tree;
             for (int32_t k = 0; k < 9; ++k)
                 tree.insert(CollisionRect{INT32_MIN + k, INT32_MIN, INT32_MAX - k, INT32_MAX}, fake(k));
             checkInvariants(tree);
             EXPECT_EQ(sortedHits(tree, box(0, 0, 0, 0)).size(), 9u);
         }},
        {"segments both ways, and one pixel off each side",
         [] {
             CollisionTree tree;
             tree.insert(CollisionRect{2, 0, 4, 10}, fake(1));
             EXPECT_EQ(segmentHits(tree, 10, 5, 0, 5), (std::vector<int32_t>{1}));
             EXPECT_EQ(segmentHits(tree, 0, 5, 10, 5), (std::vector<int32_t>{1}));
             EXPECT_TRUE(segmentHits(tree, -5, 5, 1, 5).empty()) << "ends one pixel left of minX";
             EXPECT_EQ(segmentHits(tree, -5, 5, 2, 5), (std::vector<int32_t>{1}));
             EXPECT_TRUE(segmentHits(tree, 5, -3, 5, 20).empty()) << "at maxX + 1";
             EXPECT_EQ(segmentHits(tree, 4, -3, 4, 20), (std::vector<int32_t>{1}));
             EXPECT_TRUE(segmentHits(tree, 0, 11, 10, 11).empty()) << "at maxY + 1";
             EXPECT_TRUE(segmentHits(tree, 0, -1, 10, -1).empty()) << "one above minY";
             // The line climbs 2 for each step in x, so it enters the box at its corner (2, 0) and
             // is at (4, 4) when it leaves on the right.
             EXPECT_EQ(segmentHits(tree, 0, -4, 10, 16), (std::vector<int32_t>{1})) << "diagonal through";
         }},
        {"a search stops at the first false and counts what it met",
         [] {
             CollisionTree tree;
             for (int32_t k = 0; k < 30; ++k) tree.insert(box(0, 0, 5, 5), fake(k));
             int32_t calls = 0;
             // The callback counts through the context pointer and returns true, true, then false.
             // The entry that ends the search is included in the result, hence 3 and not 2.
             const int32_t met = tree.searchRect(
                 box(0, 0, 1, 1), [](Instance*, void* c) { return ++*static_cast<int32_t*>(c) < 3; }, &calls);
             EXPECT_EQ(calls, 3);
             EXPECT_EQ(met, 3);
             // Without a callback nothing can stop the search, so it simply counts all 30
             // overlapping entries.
             EXPECT_EQ(tree.searchRect(box(0, 0, 1, 1), nullptr, nullptr), 30);
         }},
        {"freed nodes are reused: a grown pool gains no block",
         [] {
             CollisionTree tree(16);
             for (int32_t k = 0; k < 500; ++k) tree.insert(box(k % 50 * 10, k / 50 * 10, 3, 3), fake(k));
             // Taken once the tree is fully grown, as the baseline. Each round below empties the
             // tree and fills it again with the same boxes in the same order; if removed nodes
             // were not handed out again, this number would climb.
             const int32_t blocks = tree.pool().blockCount();
             for (int32_t round = 0; round < 5; ++round) {
                 for (int32_t k = 0; k < 500; ++k) tree.removeAnywhere(fake(k));
                 for (int32_t k = 0; k < 500; ++k) tree.insert(box(k % 50 * 10, k / 50 * 10, 3, 3), fake(k));
             }
             EXPECT_EQ(tree.pool().blockCount(), blocks);
         }},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        r.run();
    }
}
