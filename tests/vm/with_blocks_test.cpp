// With-blocks: the visit order over zero to many instances, both frame shapes,
// the pending lists, instances destroyed during the pass, early exits,
// exceptions and errors inside a block, and the iterator of native code.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "tests/vm/stack_program.h"

namespace {

using namespace stack_test;

// Lets a running program record how many with-arrays are alive at that point, which shows from
// inside a block whether its frame holds one.
void builtinLiveArrays(Value*, ScriptObject*, ScriptObject*, int32_t, Value*) {
    records().push_back("arrays:" + std::to_string(liveWithArrayCount()));
}

// Active list: 100001 (type 0), 100002 (type 1, a child of 0), 100003 (type 2),
// 100004 and 100005 (type 0), 100006 (type 2). Self is 100090, other 100091.
class WithBlocks : public StackWorld {
public:
    // The base fixture supplies a, b and c; the three placed here follow them in the active list,
    // and the expected visit orders depend on that. Global slots 5 and 6 hold instance ids as
    // reals for the programs that destroy an instance. The slot number is not the id:
    // global.#100005 yields 100004, while global.#100006 yields 100006.
    void SetUp() override {
        StackWorld::SetUp();
        registerBuiltin("test_live_arrays", builtinLiveArrays, 0, 0);
        d = place(100004, 0);
        e = place(100005, 0);
        f = place(100006, 2);
        setSlot(GlobalObject, 5, Value::makeReal(100004));
        setSlot(GlobalObject, 6, Value::makeReal(100006));
        plain = newScriptObject(2, ValueKind::Unset, true);
        setSlot(GlobalObject, 3, Value::makeObject(plain));
    }
    // The loose instances were put in no list by the cases that made them, so the fixture keeps
    // the pointers and deletes them itself.
    void TearDown() override {
        for (Instance* i : loose) delete i;
        ScriptObject::release(plain);
        StackWorld::TearDown();
    }
    // A with-block over the target pushed by `target`, recording self/other on
    // every pass and once after the block.
    std::string block(const std::string& target, const std::string& body = "") {
        // pushenv jumps to end when there is nothing to visit, and popenv jumps back to start
        // while instances remain. The call after popenv runs in every case, so an empty block
        // leaves exactly one record. The labels start and end are taken, so a block nested in the
        // body needs other names, such as inner and inner_end.
        return target + "\n pushenv end\n start:\n call.i test_visit(0)\n popz.v\n" + body +
               " end:\n popenv start\n call.i test_visit(0)\n popz.v\n";
    }
    // Undoes what a case did to the shared world. Loose instances keep their flags, but they are
    // reachable only through the pending lists, and clearing those takes them out of later cases.
    void resetFlags() {
        for (Instance* i : placed) i->destroyed = i->deactivated = 0;
        PendingObjectChanges.clear();
        PendingActivationChanges.clear();
    }

    Instance *d = nullptr, *e = nullptr, *f = nullptr;
    std::vector<Instance*> loose;  // instances outside every list
    ScriptObject* plain = nullptr;
};

// Self and other as they are outside any block; as the last record of a run it shows that both
// were restored.
const std::string After = "100090/100091";

// One program run. The text in before comes ahead of the target push, so its records lead the
// visits. The record made after the block is not listed, since the loop adds it.
struct WithCase {
    const char* what;
    std::string target;
    std::function<void(WithBlocks&)> prepare;
    std::vector<std::string> visits;  // self/other on each pass
    std::string body = "";
    std::string before = "";  // program text before the block
};

// One or two instances are visited in collection order, but from three on the collected array is
// walked from its end. Object 0 collects 100001, 100002, 100004, 100005 and so visits 100005
// first. An instance moved to the tail by a pending list is then visited first: with 100001 moved,
// the order is 100001, 100005, 100004, 100002.
TEST_F(WithBlocks, VisitOrderOverEveryKindOfTarget) {
    const std::vector<WithCase> cases = {
        {"an object without instances", "pushi.e 3", nullptr, {}},
        {"an object index without a type", "pushi.e 7", nullptr, {}},
        {"noone", "pushi.e -4", nullptr, {}},
        {"a code below -7", "pushi.e -8", nullptr, {}},
        {"one instance of an object", "pushi.e 1", nullptr, {"100002/100090"}},
        {"two instances in collection order", "pushi.e 2", nullptr, {"100003/100090", "100006/100090"}},
        {"three and more: the last collected first, then backwards", "pushi.e 0", nullptr,
         {"100005/100090", "100004/100090", "100002/100090", "100001/100090"}},
        {"all active instances", "pushi.e -3", nullptr,
         {"100006/100090", "100005/100090", "100004/100090", "100003/100090", "100002/100090", "100001/100090"}},
        {"all skips destroyed and deactivated instances", "pushi.e -3",
         [](WithBlocks& w) {
             w.c->destroyed = 1;
             w.f->deactivated = 1;
         },
         {"100005/100090", "100004/100090", "100002/100090", "100001/100090"}},
        {"all with two eligible", "pushi.e -3",
         [](WithBlocks& w) {
             // Leaves only 100001 and 100006. Two instances run forwards, the opposite direction
             // to the case with all six.
             for (Instance* i : {w.b, w.c, w.d, w.e}) i->destroyed = 1;
         },
         {"100001/100090", "100006/100090"}},
        {"self", "pushi.e -1", nullptr, {"100090/100090"}},
        {"scope -6 runs as self", "pushi.e -6", nullptr, {"100090/100090"}},
        {"other: self and other exchanged", "pushi.e -2", nullptr, {"100091/100090"}},
        {"an instance id", "push.i 100003", nullptr, {"100003/100090"}},
        {"a destroyed instance id", "push.i 100003", [](WithBlocks& w) { w.c->destroyed = 1; }, {}},
        {"a deactivated instance id, whose variables stay readable by id", "push.i 100003",
         [](WithBlocks& w) { w.c->deactivated = 1; }, {"r:3"}, "", rec("100003.#100001")},
        {"a missing instance id", "push.i 100077", nullptr, {}},
        {"an object without its destroyed instances", "pushi.e 0", [](WithBlocks& w) { w.b->destroyed = 1; },
         {"100005/100090", "100004/100090", "100001/100090"}},
        {"an instance found again in a pending list moves to the tail, visited once", "pushi.e 0",
         [](WithBlocks& w) { PendingObjectChanges.add(w.a); },
         {"100001/100090", "100005/100090", "100004/100090", "100002/100090"}},
        {"pending lists match the object index exactly, not by ancestry", "pushi.e 0",
         [](WithBlocks& w) { PendingActivationChanges.add(w.b); },
         {"100005/100090", "100004/100090", "100002/100090", "100001/100090"}},
        {"an instance in both pending lists is visited once", "pushi.e 1",
         [](WithBlocks& w) {
             // The instance now turns up three times, in its type's list and in both pending
             // lists, and must still count as one.
             PendingObjectChanges.add(w.b);
             PendingActivationChanges.add(w.b);
         },
         {"100002/100090"}},
        {"an instance only in a pending list joins at the tail", "pushi.e 2",
         [](WithBlocks& w) {
             // The third instance changes the direction as well: 100003, 100006, 100007 is walked
             // from the end, whereas the two placed ones alone run forwards.
             w.loose.push_back(new Instance(100007, 2));
             PendingActivationChanges.add(w.loose.back());
         },
         {"100007/100090", "100006/100090", "100003/100090"}},
        {"ineligible pending instances are left out", "pushi.e 2",
         [](WithBlocks& w) {
             // Being destroyed, it must not raise the count to three, so the two placed instances
             // keep their forward order.
             w.loose.push_back(new Instance(100008, 2));
             w.loose.back()->destroyed = 1;
             PendingObjectChanges.add(w.loose.back());
         },
         {"100003/100090", "100006/100090"}},
        {"an instance destroyed during an earlier pass is still visited (list)", "pushi.e 0", nullptr,
         {"100005/100090", "100004/100090", "100002/100090", "100001/100090"},
         " push.v global.#100005\n call.i test_destroy(1)\n popz.v\n"},
        {"an instance destroyed during an earlier pass is still visited (chain)", "pushi.e 2", nullptr,
         {"100003/100090", "100006/100090"}, " push.v global.#100006\n call.i test_destroy(1)\n popz.v\n"},
        {"nested blocks restore the outer block's self and other", "pushi.e 2", nullptr,
         {"100003/100090", "100090/100003", "100003/100090", "100006/100090", "100090/100006", "100006/100090"},
         " pushi.e -2\n pushenv inner_end\n inner:\n call.i test_visit(0)\n popz.v\n inner_end:\n popenv inner\n"
         " call.i test_visit(0)\n popz.v\n"},
    };
    for (const WithCase& c : cases) {
        SCOPED_TRACE(c.what);
        // Earlier cases, and the programs that call test_destroy, leave flags and pending entries
        // behind, so the reset must come before prepare.
        resetFlags();
        records().clear();
        if (c.prepare) c.prepare(*this);
        std::vector<std::string> expected = c.visits;
        expected.push_back(After);
        run(c.before + block(c.target, c.body));
        EXPECT_EQ(records(), expected);
        // Targets with nobody to visit, such as noone, object 7 or id 100077, skip the block
        // without raising an error.
        EXPECT_TRUE(ErrorCapture::exitCodes().empty()) << ErrorCapture::lastReport();
        // Nothing collected may outlive the run: a leftover entry in the global list could show up
        // in the next case's visits.
        EXPECT_EQ(liveWithArrayCount(), 0);
        EXPECT_EQ(collectedInstances.count(), 0);
    }
}

TEST_F(WithBlocks, AnObjectValueRunsTheBlockOnceWithTheObjectAsSelf) {
    Program* p = assemble("push.v global.#100003\n at:\n pushenv end\n start:\n call.i test_visit(0)\n popz.v\n"
                          " end:\n popenv start\n call.i test_visit(0)\n popz.v\n");
    // The label marks the pushenv word, so its bit 23 can be set after assembly. With that bit the
    // instruction takes the pushed value itself as the target object.
    p->orWordAt("at", 1u << 23);
    run(p);
    EXPECT_EQ(records(), (std::vector<std::string>{"obj/100090", After}));
}

// The exit form is followed by a branch past the looping popenv, so the block ends in its first
// pass however many instances remain.
TEST_F(WithBlocks, TheExitFormLeavesEitherShapeAndFreesTheArray) {
    for (const char* target : {"pushi.e 0", "pushi.e 2", "pushi.e -1"}) {
        SCOPED_TRACE(target);
        records().clear();
        run(std::string(target) +
            "\n pushenv end\n start:\n call.i test_visit(0)\n popz.v\n call.i test_live_arrays(0)\n popz.v\n"
            " popenv 0 [0xBBF00000]\n b after\n end:\n popenv start\n after:\n call.i test_visit(0)\n popz.v\n"
            " call.i test_live_arrays(0)\n popz.v\n");
        // Two records come from the single pass and two from after the block; a second pass would
        // add more.
        ASSERT_EQ(records().size(), 4u);
        // Only object 0, with four instances, needs an array. The two instances of object 2 and
        // the single self run without one.
        EXPECT_EQ(records()[1], std::string("arrays:") + (std::string(target) == "pushi.e 0" ? "1" : "0"));
        EXPECT_EQ(records()[2], After);
        EXPECT_EQ(records()[3], "arrays:0");
    }
    EXPECT_TRUE(ErrorCapture::exitCodes().empty());
}

// The outer block over four instances and the inner one over six each hold an array when the throw
// happens. Neither popenv is reached, so dropping the frames has to free both, taking the count
// from 2 to 0.
TEST_F(WithBlocks, AnExceptionThatResetsTheStackFreesTheArraysOfDiscardedFrames) {
    Program* p = assemble("pushi.e 0\n pushenv end\n start:\n pushi.e -3\n pushenv inner_end\n inner:\n"
                          " call.i test_live_arrays(0)\n popz.v\n push.v global.#100001\n call.i test_throw(1)\n popz.v\n"
                          " inner_end:\n popenv inner\n end:\n popenv start\n exit.i\n"
                          " catch:\n call.i test_live_arrays(0)\n popz.v\n exit.i\n");
    // Execution resumes here after test_throw. The offset is known only once the program is
    // assembled, and must be set before the run.
    catchOffset() = p->assembly.labelOffset("catch");
    run(p);
    EXPECT_EQ(records(), (std::vector<std::string>{"arrays:2", "arrays:0"}));
    EXPECT_TRUE(ErrorCapture::exitCodes().empty());
}

TEST_F(WithBlocks, AnErrorInsideABlockEndsTheRunAndFreesItsArray) {
    // Reading local.#100002 fails in the first pass, after the array was counted, so popenv never
    // gets to free it.
    run("pushi.e -3\n pushenv end\n start:\n call.i test_live_arrays(0)\n popz.v\n" + rec("local.#100002") +
        " end:\n popenv start\n");
    EXPECT_EQ(records(), std::vector<std::string>{"arrays:1"});
    EXPECT_EQ(ErrorCapture::exitCodes(), std::vector<int>{InterpreterErrorExitCode});
    EXPECT_EQ(liveWithArrayCount(), 0);
}

// Unlike noone or a missing id, which are skipped quietly, these targets stop the program with an
// error.
TEST_F(WithBlocks, TargetsThatCannotHoldInstancesAreErrors) {
    struct Case {
        std::string program;
        const char* message;
    };
    const Case cases[] = {
        {"pushi.e -7\n pushenv end\n end:\n popenv end\n", "local variables"},
        {"pushi.e -5\n pushenv end\n end:\n popenv end\n", "global variables"},
        {"push.v self.#100001\n at:\n pushenv end\n end:\n popenv end\n", "needs an object"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        // The codes and error state of the previous case would otherwise carry over into this
        // one's checks.
        ErrorCapture::exitCodes().clear();
        resetRuntimeErrorState();
        Program* p = assemble(c.program + " call.i test_visit(0)\n");
        // labelOffset is negative for a label the program lacks, so only the third program gets
        // the bit that demands an object value.
        if (p->assembly.labelOffset("at") >= 0) p->orWordAt("at", 1u << 23);
        records().clear();
        run(p);
        EXPECT_EQ(ErrorCapture::exitCodes(), std::vector<int>{InterpreterErrorExitCode});
        EXPECT_NE(ErrorCapture::lastReport().find(c.message), std::string::npos) << ErrorCapture::lastReport();
        // The call after the block must not have run: the error ends the program instead of just
        // skipping the block.
        EXPECT_TRUE(records().empty());
    }
}

// ---------------------------------------------------------------- native code bodies

struct IteratorCase {
    const char* what;
    int32_t target;
    std::function<void(WithBlocks&)> prepare;
    // What begin returns: the number of instances to visit, 0 when none are found, or -1 for the
    // codes -4, -5 and -7. Other unknown negative codes give 0.
    int32_t count;
    std::vector<std::string> visits;
};

// Differs from the bytecode blocks in a few ways: two instances are visited last first (100006,
// then 100003), and the global and local codes are reported by the return value instead of an
// error.
TEST_F(WithBlocks, TheNativeIteratorVisitsTheLastCollectedFirstForEveryCount) {
    const std::vector<IteratorCase> cases = {
        {"self", -1, nullptr, 1, {"100090/100090"}},
        {"scope -6", -6, nullptr, 1, {"100090/100090"}},
        {"other", -2, nullptr, 1, {"100091/100090"}},
        {"all", -3, nullptr, 6,
         {"100006/100090", "100005/100090", "100004/100090", "100003/100090", "100002/100090", "100001/100090"}},
        {"all without eligible instances", -3,
         [](WithBlocks& w) {
             for (Instance* i : w.placed) i->deactivated = 1;
         },
         0, {}},
        {"noone", -4, nullptr, -1, {}},
        {"global", -5, nullptr, -1, {}},
        {"local", -7, nullptr, -1, {}},
        {"another negative code", -9, nullptr, 0, {}},
        {"two instances: the array order", 2, nullptr, 2, {"100006/100090", "100003/100090"}},
        {"an object with descendants", 0, nullptr, 4,
         {"100005/100090", "100004/100090", "100002/100090", "100001/100090"}},
        {"duplicates through the pending lists", 0,
         [](WithBlocks& w) {
             // Together with its type's list this makes three finds of 100001. The count stays 4,
             // and its place at the tail makes it the first visit.
             PendingObjectChanges.add(w.a);
             PendingActivationChanges.add(w.a);
         },
         4, {"100001/100090", "100005/100090", "100004/100090", "100002/100090"}},
        {"an object without instances", 3, nullptr, 0, {}},
        {"an object index without a type", 9, nullptr, 0, {}},
        {"an instance id", 100004, nullptr, 1, {"100004/100090"}},
        {"a deactivated instance id", 100004, [](WithBlocks& w) { w.d->deactivated = 1; }, 0, {}},
    };
    for (const IteratorCase& c : cases) {
        SCOPED_TRACE(c.what);
        resetFlags();
        if (c.prepare) c.prepare(*this);
        // The iterator changes self and other through references, so it works on copies and the
        // fixture's own pointers remain for comparison.
        ScriptObject* s = self;
        ScriptObject* o = other;
        WithIterator iterator;
        int32_t n = iterator.begin(s, o, c.target);
        EXPECT_EQ(n, c.count);
        std::vector<std::string> visits;
        if (n > 0) {
            // begin has already made the first instance self and the former self other, so this
            // visit is recorded before any call to next.
            visits.push_back(objectLabel(s) + "/" + objectLabel(o));
            ScriptObject* next;
            // next supplies only the new self; other keeps the value that begin gave it for the
            // whole pass.
            while (iterator.next(next)) {
                s = next;
                visits.push_back(objectLabel(s) + "/" + objectLabel(o));
            }
        } else {
            // With nothing to visit, begin must leave both pointers as they were.
            EXPECT_EQ(s, self);
            EXPECT_EQ(o, other);
        }
        EXPECT_EQ(visits, c.visits);
        // Called for every result of begin, including 0 and -1, and must always leave the original
        // pair in place.
        iterator.end(s, o);
        EXPECT_EQ(s, self);
        EXPECT_EQ(o, other);
        EXPECT_EQ(liveWithArrayCount(), 0);
        EXPECT_EQ(collectedInstances.count(), 0);
    }
}

}  // namespace
