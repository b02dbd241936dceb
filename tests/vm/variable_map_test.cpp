/*
 * Tests a map that keeps nodes under integer ids, names and typed value keys. The random test puts
 * one map and three standard hash maps through the same operations and compares them as it goes,
 * with nodesInBuckets and valueKey as its helpers. The shorter tests each pin down a narrower
 * rule, such as node reuse, element access or reading a missing id. The node counters, the strict
 * option and the index fault flag live outside the maps, so what one test leaves there is seen by
 * the next.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <unordered_map>
#include <vector>

#include "base/debug_output.h"
#include "base/tracking_allocator.h"
#include "tests/support/variable_name_hooks.h"
#include "vm/builtin_registry.h"
#include "vm/runtime_error.h"
#include "vm/variable_map.h"
#include "vm/variables.h"

namespace {

// Walks the buckets until the iterator's node is null and never looks at the count field, so the
// two can be checked against each other.
int32_t nodesInBuckets(const VariableMap& map) {
    int32_t n = 0;
    for (auto it = VariableMapIterator::begin(map); it.node; it.advance()) ++n;
    return n;
}

// A value key of one of three kinds: a real, a 64-bit integer or a string.
Value valueKey(int k) {
    // The caller releases the result, because one kind in three holds a string.
    Value v;
    // The remainder picks the kind and k goes into the payload, so different k never give equal
    // keys: 0 gives the real 0.5, 1 gives the integer 5000000001 and 2 gives the string "val:2".
    switch (k % 3) {
        case 0: v = Value::makeReal(k + 0.5); break;
        case 1: v = Value::makeInt64(5000000000LL + k); break;
        default: v.flags = 0; v.initString(("val:" + std::to_string(k)).c_str()); break;
    }
    return v;
}

// Long random sequences of inserts, reads, overwrites and removals with id,
// name and value keys, checked against plain hash maps.
TEST(VariableMap, MatchesHashMapModelUnderRandomOperations) {
    for (uint32_t seed = 1; seed <= 6; ++seed) {
        // The generator's output is fixed by its seed, so a failure reported with seed and step
        // can be replayed.
        std::mt19937 rng(seed);
        VariableMap map;
        std::unordered_map<int32_t, double> ids;
        std::unordered_map<std::string, double> names;
        std::unordered_map<int, double> values;
        auto pick = [&](int n) { return int(rng() % uint32_t(n)); };
        for (int step = 0; step < 6000; ++step) {
            // Eighths have an exact binary form, so the stored doubles can be compared with plain
            // equality.
            const double number = double(pick(100000)) / 8.0;
            const int op = pick(12);
            // Ids, names and value keys each come from a pool of 300. Over 6000 steps the same
            // keys keep coming back, so overwrites and removals often meet an existing node.
            const int32_t id = 100000 + pick(300);
            const std::string name = "name:" + std::to_string(pick(300));
            const int vk = pick(300);
            switch (op) {
                case 0: case 1: {  // write by id (insert or overwrite)
                    Value v = Value::makeReal(number);
                    ASSERT_TRUE(map.writeById(id, WholeValueIndex, v));
                    ids[id] = number;
                    break;
                }
                case 2: {  // read by id
                    // Starting from Unset proves that the read itself filled in the Real checked
                    // below.
                    Value out = Value::make(ValueKind::Unset);
                    ASSERT_TRUE(map.readById(id, WholeValueIndex, out));
                    ASSERT_EQ(out.kind(), ValueKind::Real);
                    auto it = ids.find(id);
                    // A missing id still reads successfully, as 0.0. The containsId check after it
                    // shows that the read did not insert the id. This holds only while
                    // StrictUnsetVariableOption is 0.
                    ASSERT_EQ(out.real, it == ids.end() ? 0.0 : it->second) << "seed " << seed << " step " << step;
                    ASSERT_EQ(map.containsId(id), it != ids.end());
                    break;
                }
                case 3: {  // ensure / remove by id
                    if (pick(2)) {
                        map.ensureId(id);
                        // try_emplace leaves an existing entry alone, which is the behaviour
                        // expected of ensureId: a new id starts at 0.0 and an old one keeps its
                        // number.
                        ids.try_emplace(id, 0.0);
                    } else if (VariableNode* node = map.findById(id)) {
                        map.removeNode(node);
                        ASSERT_EQ(ids.erase(id), 1u);
                    } else {
                        ASSERT_EQ(ids.count(id), 0u);
                    }
                    break;
                }
                case 4: case 5: {  // insert or overwrite by name
                    VariableNode* node = map.find(name.c_str());
                    // Insertion by name is done only after a failed lookup, so the map is never
                    // handed a second node with the same name.
                    if (!node) {
                        node = newVariableNode(name.c_str());
                        EXPECT_EQ(node->value.real, 0.0);
                        map.insertNode(node);
                    }
                    node->value = Value::makeReal(number);
                    names[name] = number;
                    break;
                }
                case 6: {  // read or remove by name
                    VariableNode* node = map.find(name.c_str());
                    auto it = names.find(name);
                    ASSERT_EQ(node != nullptr, it != names.end());
                    // The removal and the value check are separate branches, so the node is not
                    // read after removeNode has taken it.
                    if (node && pick(2)) {
                        map.removeNode(node);
                        names.erase(it);
                    } else if (node) {
                        ASSERT_EQ(node->value.real, it->second);
                    }
                    break;
                }
                case 7: case 8: {  // insert or overwrite by value
                    Value key = valueKey(vk);
                    VariableNode* node = map.findByValue(key);
                    if (!node) {
                        Value v = Value::makeReal(number);
                        map.insertNode(newValueKeyNode(key, v));
                    } else {
                        node->value = Value::makeReal(number);
                    }
                    values[vk] = number;
                    // The local key is released even when a node was just made from it. Later
                    // steps look the entry up with a newly built key, so the node must not depend
                    // on this one.
                    key.release();
                    break;
                }
                case 9: {  // read or remove by value
                    Value key = valueKey(vk);
                    VariableNode* node = map.findByValue(key);
                    auto it = values.find(vk);
                    ASSERT_EQ(node != nullptr, it != values.end()) << "value key " << vk;
                    if (node && pick(2)) {
                        map.removeNode(node);
                        values.erase(it);
                    } else if (node) {
                        ASSERT_EQ(node->value.real, it->second);
                    }
                    key.release();
                    break;
                }
                case 10: {  // copy into a second map: same contents
                    VariableMap copy;
                    copy.copyFrom(map);
                    ASSERT_EQ(copy.count, map.count);
                    // Ids and names are compared one by one, while value keys are covered only by
                    // the count above.
                    for (auto& [i, d] : ids) ASSERT_EQ(copy.findById(i)->value.real, d);
                    for (auto& [n, d] : names) ASSERT_EQ(copy.find(n.c_str())->value.real, d);
                    break;
                }
                default:
                    // Clearing is kept rare, at 1 in 12 * 40 = 480 steps or about a dozen times
                    // per seed, so the map has time to fill up in between.
                    if (pick(40) == 0) {
                        map.clear();
                        ids.clear();
                        names.clear();
                        values.clear();
                    }
                    break;
            }
            // All three key kinds share one map, so its count has to equal the sum of the three
            // models after every step.
            ASSERT_EQ(map.count, int32_t(ids.size() + names.size() + values.size()));
        }
        ASSERT_EQ(nodesInBuckets(map), map.count);
        for (auto& [i, d] : ids) ASSERT_EQ(map.findById(i)->value.real, d);
        for (auto& [n, d] : names) ASSERT_EQ(map.find(n.c_str())->value.real, d);
        for (auto& [k, d] : values) {
            Value key = valueKey(k);
            ASSERT_EQ(map.findByValue(key)->value.real, d);
            key.release();
        }
    }
}

TEST(VariableMap, NamesAreCaseSensitiveAndIdKeysIgnoreStrings) {
    VariableMap map;
    map.insertNode(newVariableNode("Speed"));
    EXPECT_NE(map.find("Speed"), nullptr);
    EXPECT_EQ(map.find("speed"), nullptr);
    // A name key is never found as an id, whatever its payload.
    VariableNode* node = map.find("Speed");
    EXPECT_EQ(map.findById(node->key.i32), nullptr);
}

TEST(VariableMap, FreedNodesAreReusedBeforeAllocating) {
    VariableMap map;
    Value v = Value::makeReal(1);
    for (int32_t i = 0; i < 200; ++i) map.writeById(100000 + i, WholeValueIndex, v);
    map.clear();
    // Taken after clear, when the 200 nodes are already on the free list. The list may also hold
    // nodes from earlier tests, hence "at least 200" below.
    const int32_t allocated = allocatedVariableNodeCount();
    EXPECT_GE(freeVariableNodeCount(), 200);
    for (int32_t i = 0; i < 200; ++i) map.writeById(100000 + i, WholeValueIndex, v);
    EXPECT_EQ(allocatedVariableNodeCount(), allocated);
    // A reused node starts clean: no stale key or value shows through.
    map.clear();
    // The nodes freed just above held the real 1, so reading 0.0 here shows that the value was
    // reset.
    VariableNode* fresh = newVariableNode("x");
    EXPECT_EQ(fresh->value.kind(), ValueKind::Real);
    EXPECT_EQ(fresh->value.real, 0.0);
    map.insertNode(fresh);
}

TEST(VariableMap, ElementWritesAndReadsByIdGoThroughTheCell) {
    VariableMap map;
    Value seven = Value::makeReal(7);
    // The element index packs row and column as row * 32000 + column, so 32002 is row 1, column 2,
    // and the 5 read below is row 0, column 5.
    map.writeById(100003, 32000 * 1 + 2, seven);
    Value out = Value::make(ValueKind::Undefined);
    EXPECT_TRUE(map.readById(100003, 32000 + 2, out));
    EXPECT_EQ(out.real, 7.0);
    EXPECT_FALSE(map.readById(100003, 5, out));  // row 0 is empty
    EXPECT_TRUE(ArrayIndexFault.pending);
    out.release();
}

TEST(VariableMap, StrictOptionTurnsMissingIdsIntoFailures) {
    VariableMap map;
    Value out = Value::make(ValueKind::Unset);
    EXPECT_TRUE(map.readById(100001, WholeValueIndex, out));
    EXPECT_EQ(out.kind(), ValueKind::Real);
    StrictUnsetVariableOption = 1;
    // Reset so that the checks below cannot pass on the Real left by the first read. That read
    // must not have created the id either, or this one would succeed.
    out = Value::make(ValueKind::Unset);
    EXPECT_FALSE(map.readById(100001, WholeValueIndex, out));
    EXPECT_EQ(out.kind(), ValueKind::Real);
    // The strict read returns false but still writes a usable number to out.
    EXPECT_EQ(out.real, StrictUnsetDefaultNumber);
    // The option is global, and other tests here rely on lenient reads of missing ids.
    StrictUnsetVariableOption = 0;
}

TEST(VariableMap, WriteTextListsEveryNode) {
    NameHooks hooks;
    VariableMap map;
    Value v = Value::makeReal(2.5);
    map.writeById(100004, WholeValueIndex, v);
    VariableNode* named = newVariableNode("label");
    named->value.setString("hi");
    map.insertNode(named);
    // Capture has to start before writeText, since the text is taken back from standard output.
    testing::internal::CaptureStdout();
    map.writeText(debugOutputStream);
    std::string text = testing::internal::GetCapturedStdout();
    // Each line is searched for separately, so the order in which the nodes are listed does not
    // matter.
    EXPECT_NE(text.find("var4 = 2.5\n"), std::string::npos) << text;
    EXPECT_NE(text.find("label = hi\n"), std::string::npos) << text;
}

}  // namespace
