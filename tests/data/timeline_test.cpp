// Timelines: the searches on double positions, the run-time edits (checked
// against a model on Python's bisect), and the table with its named slots.
#include <gtest/gtest.h>

#include <sstream>
#include <string>

#include "data/object_type.h"
#include "data/timeline.h"
#include "tests/support/run_process.h"

namespace {

// Exercises a timeline at three levels. Short timelines with results worked out by hand pin the
// position searches and the edits. Then commands printed by a Python script are replayed line by
// line, most of them carrying the answer the timeline must give. The last test works on the global
// table, which it creates first and frees at the end. withSteps hands back a raw pointer, so its
// callers take ownership with a unique_ptr.
Timeline* withSteps(std::initializer_list<int32_t> steps) {
    auto* t = new Timeline();
    for (int32_t s : steps) t->addMoment(s);
    return t;
}

}  // namespace

TEST(Timeline, SearchesCompareStepsWithDoublePositions) {
    std::unique_ptr<Timeline> t(withSteps({0, 10, 20}));
    // The three moments have indices 0 to 2. The forward search answers 3, the count, when the
    // position lies past the last step, while the backward search answers -1 before the first.
    EXPECT_EQ(t->firstMomentAtOrAfter(10), 1);
    EXPECT_EQ(t->firstMomentAtOrAfter(10.5), 2);
    EXPECT_EQ(t->firstMomentAtOrAfter(25), 3);
    EXPECT_EQ(t->firstMomentAtOrAfter(-5), 0);
    EXPECT_EQ(t->lastMomentAtOrBefore(9.9), 0);
    EXPECT_EQ(t->lastMomentAtOrBefore(-1), -1);
    EXPECT_EQ(t->lastMomentAtOrBefore(20), 2);
    EXPECT_EQ(t->findMoment(10), 1);
    EXPECT_EQ(t->findMoment(11), -1);
    // Indices 3 and -1 lie outside the list, and both getters answer 0 for them.
    EXPECT_EQ(t->momentStep(3), 0);
    EXPECT_EQ(t->momentEvents(-1), 0u);
    Timeline empty;
    EXPECT_EQ(empty.firstMomentAtOrAfter(3), 0);
    EXPECT_EQ(empty.lastMomentAtOrBefore(3), -1);
}

TEST(Timeline, EditsKeepStepsAscendingAndOwnOnlyHandlers) {
    std::unique_ptr<Timeline> t(withSteps({0, 10}));
    // Step 5 belongs between 0 and 10, so the new moment gets index 1 and step 10 moves up to
    // index 2.
    EXPECT_EQ(t->insertScriptMoment(5, 7), 1);
    EXPECT_EQ(t->momentStep(1), 5);
    EXPECT_TRUE(isScriptMoment(t->momentEvents(1)));
    EXPECT_EQ(momentScriptIndex(t->momentEvents(1)), 7);
    MomentEvent before = t->momentEvents(2);
    EXPECT_EQ(t->insertScriptMoment(10, 3), 2);  // a step that exists changes nothing
    EXPECT_EQ(t->momentEvents(2), before);
    EXPECT_EQ(t->findMoment(10), 2);
    EXPECT_EQ(t->momentCount(), 3);

    // Keeps both events from before the deletion, to show that each event moves down together with
    // its step.
    MomentEvent five = t->momentEvents(1), ten = t->momentEvents(2);
    t->deleteMoment(0);
    EXPECT_EQ(t->momentCount(), 2);
    EXPECT_EQ(t->momentStep(0), 5);
    EXPECT_EQ(t->momentEvents(0), five);
    EXPECT_EQ(t->momentEvents(1), ten);
    // The argument is a step, and no moment has step 99, so nothing is removed.
    t->deleteMoment(99);
    EXPECT_EQ(t->momentCount(), 2);

    // Replacing a handler by a script frees the handler (ASan would report a leak).
    EXPECT_FALSE(isScriptMoment(t->momentEvents(1)));
    t->setMomentScript(10, 4);
    EXPECT_EQ(momentScriptIndex(t->momentEvents(1)), 4);
    t->setMomentScript(11, 4);  // no such moment
    EXPECT_EQ(t->momentCount(), 2);
    // The lowest bit marks a script moment, and the index must keep its sign through the packing.
    EXPECT_EQ(scriptMomentEvent(-3) & 1, 1u);
    EXPECT_EQ(momentScriptIndex(scriptMomentEvent(-3)), -3);
}

TEST(Timeline, LongRandomRunsMatchABisectModel) {
    for (int seed : {1, 2, 3}) {
        std::string output;
        ASSERT_EQ(runProcess("python3 " + std::string(PLAYFORM_SOURCE_DIR) + "/tests/data/timeline_model.py " +
                                 std::to_string(seed) + " 4000",
                             output),
                  0);
        // One timeline takes all the commands of a seed, so a wrong edit also upsets the lines
        // after it.
        Timeline t;
        std::istringstream lines(output);
        std::string line;
        int checks = 0;
        while (std::getline(lines, line)) {
            std::istringstream w(line);
            std::string op;
            w >> op;
            if (op == "insert") {
                int32_t step, script, index;
                w >> step >> script >> index;
                ASSERT_EQ(t.insertScriptMoment(step, script), index) << line;
            } else if (op == "add") {
                int32_t step, index;
                w >> step >> index;
                ASSERT_EQ(t.addMoment(step), index) << line;
            } else if (op == "delete") {
                int32_t step;
                w >> step;
                // Deleting and setting carry no expected answer; a later check line shows their
                // effect.
                t.deleteMoment(step);
            } else if (op == "set") {
                int32_t step, script;
                w >> step >> script;
                t.setMomentScript(step, script);
            } else if (op == "find") {
                int32_t step, index;
                w >> step >> index;
                ASSERT_EQ(t.findMoment(step), index) << line;
            } else if (op == "after" || op == "before") {
                double position;
                int32_t index;
                w >> position >> index;
                ASSERT_EQ(op == "after" ? t.firstMomentAtOrAfter(position) : t.lastMomentAtOrBefore(position), index) << line;
            } else if (op == "check") {
                int32_t count;
                w >> count;
                ASSERT_EQ(t.momentCount(), count) << line;
                for (int32_t m = 0; m < count; ++m) {
                    std::string pair;
                    w >> pair;
                    MomentEvent e = t.momentEvents(m);
                    // A script moment is written as step and script index, such as 5:7, and a
                    // handler moment as 5:h.
                    std::string mine = std::to_string(t.momentStep(m)) + ":" +
                                       (isScriptMoment(e) ? std::to_string(momentScriptIndex(e)) : std::string("h"));
                    ASSERT_EQ(mine, pair) << "moment " << m << " of " << line;
                }
                ++checks;
            }
        }
        // Guards against a run that passes because the script printed little or nothing.
        EXPECT_GT(checks, 70);
    }
}

TEST(TimelineTable, AddedAndDeletedTimelinesKeepLaterIndices) {
    createTimelineTable();
    EXPECT_EQ(addTimeline(), 0);
    EXPECT_TRUE(timelineExists(0));
    EXPECT_EQ(addTimeline(), 1);
    EXPECT_EQ(addTimeline(), 2);
    EXPECT_STREQ(timelineName(2), "timeline2");
    EXPECT_EQ(findTimelineByName("timeline1"), 1);
    EXPECT_TRUE(deleteTimeline(1));
    // The slot is already empty here, and index 7 was never in use; both are refused.
    EXPECT_FALSE(deleteTimeline(1));
    EXPECT_FALSE(deleteTimeline(7));
    EXPECT_FALSE(timelineExists(1));
    EXPECT_STREQ(timelineName(1), "");
    EXPECT_EQ(findTimelineByName("timeline1"), -1);
    EXPECT_EQ(findTimelineByName("timeline2"), 2);
    EXPECT_EQ(getTimeline(2)->self, getTimeline(2));
    // The emptied slot 1 still counts, and the next timeline gets index 3 instead of filling the
    // gap.
    EXPECT_EQ(timelineCount(), 3);
    EXPECT_EQ(getTimeline(-1), nullptr);
    EXPECT_EQ(addTimeline(), 3);
    // Sets values that differ from the default record, so that a preparation which left its own
    // behind would show.
    CurrentEvent = CurrentEventRecord{5, 3, 0};
    EXPECT_TRUE(prepareTimelines());
    EXPECT_EQ(CurrentEvent.objectIndex, 5);  // restored after the preparation
    EXPECT_EQ(CurrentEvent.kind, 3);
    CurrentEvent = CurrentEventRecord{};
    freeTimelineTable();
    EXPECT_EQ(timelineCount(), 0);
}
