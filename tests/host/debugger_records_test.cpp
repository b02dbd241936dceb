// The debugger's records, written into a buffer and read back by
// tests/host/debugger_decode.py, a reader built with struct from the record
// tables; every field is compared with state set up through the runtime.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "../support/run_process.h"
#include "data/sprite_table.h"
#include "graphics/draw2d/draw2d.h"
#include "host/debugger_records.h"
#include "io/buffer.h"
#include "io/container_tables.h"
#include "io/value_containers.h"
#include "tests/vm/stack_program.h"
#include "vm/builtin_registry.h"
#include "vm/code_table.h"
#include "vm/debugger_handles.h"
#include "vm/debugger_protocol.h"
#include "vm/script_object.h"
#include "vm/script_table.h"
#include "vm/value.h"
#include "world/instances/instance.h"

using namespace stack_test;

namespace {

// The decoder's "path=value" lines for the records written to a buffer.
using Fields = std::map<std::string, std::string>;

// Hands the bytes up to the buffer's position, which after writing marks the end of the output, to
// the Python decoder along with the record names in the order they were written. Each line is
// split at its last equals sign, so the paths may contain one but the values compared in this file
// must not. A decoder failure is reported with its output and the test goes on with whatever
// fields were parsed.
Fields decode(Buffer& buffer, const std::string& records) {
    std::string bytes(reinterpret_cast<const char*>(buffer.data()), size_t(buffer.position));
    std::string output;
    int status = runProcessWithInput(std::string("python3 ") + PLAYFORM_SOURCE_DIR + "/tests/host/debugger_decode.py " +
                                         records,
                                     bytes, "/tmp/playform-debugger-records", output);
    EXPECT_EQ(status, 0) << output;
    Fields fields;
    std::istringstream in(output);
    for (std::string line; std::getline(in, line);) {
        size_t equals = line.rfind('=');
        if (equals != std::string::npos) fields[line.substr(0, equals)] = line.substr(equals + 1);
    }
    // The decoder reports how many bytes it did not consume. If it stopped before printing that
    // line, the lookup yields an empty string, which also differs from "0", so a broken decode
    // fails here too.
    EXPECT_EQ(fields["left"], "0") << "every byte belongs to a record";
    return fields;
}

// Handles are printed as decimal 64-bit numbers, so they are parsed unsigned. A path that was not
// printed gives 0, which is why a check that a handle differs from some value needs a second check
// against 0.
uint64_t handleIn(const Fields& fields, const std::string& path) {
    auto found = fields.find(path);
    return found == fields.end() ? 0 : std::stoull(found->second);
}

// The decoder prints strings between double quotes. Nothing is escaped here, so a caller spells
// out the escapes the decoder would print. The same form covers its word "missing" for a section
// that was left out.
std::string quoted(const std::string& text) { return "\"" + text + "\""; }

// Makes an entry the loaded code table for the test's length.
class LoadedEntry {
public:
    // Saves the whole table record before replacing it with a table of one entry. The program that
    // owns the entry has to outlive this object.
    explicit LoadedEntry(CodeEntry* entry) : entry_(entry) {
        saved_ = CodeTable;
        // The table points at this object's own member, so the object must stay in place, and must
        // not be copied, while it is in force.
        CodeTable.entries = &entry_;
        CodeTable.count = CodeTable.capacity = 1;
    }
    // Puts the whole record back, so the entry is no longer reachable through the table once the
    // scope ends. A test that later resolves a handle to that code has to load the entry again.
    ~LoadedEntry() { CodeTable = saved_; }

private:
    CodeEntry* entry_;
    CodeTableRecord saved_;
};

// Each test starts with no containers and no handles, because some tests compare container counts
// and ids with exact numbers. Teardown runs in the opposite order, with the base class last, so
// containers and handles are gone before the world they were made in.
class DebuggerRecords : public StackWorld {
public:
    void SetUp() override {
        StackWorld::SetUp();
        destroyAllContainers();
        buffer.initEmpty();
        clearDebuggerHandles();
    }
    void TearDown() override {
        clearDebuggerHandles();
        destroyAllContainers();
        StackWorld::TearDown();
    }
    Buffer buffer;
    // Declared after the buffer because members are built in declaration order and the writer is
    // bound to it. Records written through it follow one another in that one buffer, so a test can
    // write several and decode them together.
    BufferDebuggerWriter out{buffer};
};

// Makes a string value that holds a reference to its string record. The caller releases it, even
// after pushing it into a container, which keeps a reference of its own.
Value text(const char* t) {
    Value v = Value::make(ValueKind::Undefined);
    v.initString(t);
    return v;
}

// ---------------------------------------------------------------- values

TEST_F(DebuggerRecords, ValueRecordsOfEveryKind) {
    Value array = Value::make(ValueKind::Undefined);
    // The array record is attached while the value still has the undefined kind, and the kind word
    // is switched afterwards, so the value does not claim to be an array before its pointer is
    // set.
    array.arr = newRefArray(&array);
    array.kindWord = uint32_t(ValueKind::Array);
    ScriptObject* object = newScriptObject(1, ValueKind::Unset, true);
    int32_t listId = createValueList();
    int32_t childId = createValueMap();
    Value marked = Value::makeReal(0);
    markNestedChild(marked, ContainerKind::Map, childId);
    getList(listId)->add(marked);
    // Reads the item back from the list instead of using the local value, so the record is written
    // from what the list really stores, marker bit included.
    const Value& item = *getList(listId)->itemAt(0);
    int local = 0;
    const int64_t big = (int64_t(1) << 60) + 3;  // above 2^53: a double would lose it

    // The position of a value in this list is its record number in the decoded fields, and it has
    // to match the table of kinds below. The list item comes last because its kind word carries an
    // extra bit and is checked on its own.
    std::vector<Value> values = {
        Value::makeReal(1.5), text("h\xC3\xA9llo"), array, Value::makePointer(&local), Value::make(ValueKind::Undefined),
        Value::makeObject(object), Value::makeInt32(-7), Value::makeInt64(big), Value::make(ValueKind::Null),
        Value::makeBool(true), Value::make(ValueKind::Unset), item};
    for (const Value& v : values) writeValueForDebugger(v, out);
    std::string records;
    for (size_t i = 0; i < values.size(); ++i) records += "value ";
    Fields f = decode(buffer, records);

    EXPECT_EQ(f["#"], std::to_string(values.size()));
    // Kind words as the decoder prints them, in the order of the first eleven values. The last,
    // 16777215, is 0xFFFFFF, the unset kind at index 10.
    const char* kinds[] = {"0", "1", "2", "3", "5", "6", "7", "10", "12", "13", "16777215"};
    for (int i = 0; i < 11; ++i) EXPECT_EQ(f[std::to_string(i) + ".kind"], kinds[i]) << i;
    EXPECT_EQ(f["0.v"], "1.5");
    // The two UTF-8 bytes C3 A9 are one character, U+00E9, which the decoder prints as an escape.
    EXPECT_EQ(f["1.v"], quoted("h\\u00e9llo"));
    EXPECT_EQ(resolveArrayHandle(handleIn(f, "2.v")), array.arr);
    EXPECT_NE(handleIn(f, "3.v"), uint64_t(reinterpret_cast<uintptr_t>(&local))) << "no raw address";
    EXPECT_NE(handleIn(f, "3.v"), 0u);
    // Kinds without a payload must have no value field at all. Counting the key tells an absent
    // field from an empty one, which indexing the map would not.
    EXPECT_EQ(f.count("4.v"), 0u);
    EXPECT_EQ(resolveObjectHandle(handleIn(f, "5.v")), object);
    EXPECT_EQ(f["6.v"], "-7");
    EXPECT_EQ(f["7.v"], std::to_string(big));
    EXPECT_EQ(f.count("8.v"), 0u);
    // A boolean's payload is written as a real, so true is read back as 1.0.
    EXPECT_EQ(f["9.v"], "1.0");
    EXPECT_EQ(f.count("10.v"), 0u);
    // The list item naming a child map keeps its marker bit.
    EXPECT_EQ(f["11.kind"], std::to_string(item.kindWord));
    // Makes sure the stored item really has the marker; otherwise the comparison above would hold
    // for an ordinary real as well.
    EXPECT_NE(item.kindWord & NestedContainerFlag::Map, 0u);
    EXPECT_EQ(std::stod(f["11.v"]), double(childId));

    // The string, the array and the object are each released once, although the array also sits in
    // the vector. The list and the map are left to the fixture's teardown.
    values[1].release();
    array.release();
    ScriptObject::release(object);
}

// ---------------------------------------------------------------- instances

TEST_F(DebuggerRecords, InstanceRecordsWithAndWithoutASprite) {
    int32_t spriteIndex = addEmptySprite();
    Sprite* sprite = getSprite(spriteIndex);
    ASSERT_NE(sprite, nullptr);
    sprite->width = 32;
    sprite->height = 16;
    sprite->xOrigin = 4;
    sprite->yOrigin = 8;
    sprite->frameCount = 3;

    Instance* with = a;
    with->setSprite(spriteIndex);
    with->setPosition(10, 20);
    // The two scales differ so that a mixed-up axis shows. Width is 32 * 2 = 64, height 16 * 0.5 =
    // 8, x offset 4 * 2 = 8 and y offset 8 * 0.5 = 4; unscaled offsets would come out as 4 and 8.
    with->imageXScale = 2;
    with->imageYScale = 0.5f;
    with->imageIndex = 1;
    with->setAlarm(0, 30);
    with->setAlarm(11, 2);
    with->pathIndex = 4;
    with->pathPosition = 0.25f;
    with->pathSpeed = 3;
    with->pathEndAction = 2;
    with->timelineIndex = 6;
    with->timelineRunning = 1;
    with->timelinePosition = 12;
    with->timelineLoop = 1;
    with->depth = -5;
    with->visible = 1;
    with->persistent = 1;
    // A box out of date: the record must recompute it first.
    with->bboxLeft = with->bboxTop = with->bboxRight = with->bboxBottom = -999;
    // Without the flag the stale -999 edges would count as current, and nothing would ask for the
    // recompute that is tested here.
    with->setBoundsDirty(true);
    writeInstanceForDebugger(out, with);
    writeInstanceForDebugger(out, b);  // no sprite
    Fields f = decode(buffer, "instance instance");

    EXPECT_EQ(f["0.id"], "100001");
    EXPECT_EQ(f["0.object"], "0");
    EXPECT_EQ(f["0.x"], "10.0");
    EXPECT_EQ(f["0.y"], "20.0");
    EXPECT_EQ(f["0.sprite"], std::to_string(spriteIndex));
    EXPECT_EQ(f["0.image_number"], "3");
    EXPECT_EQ(f["0.image_index"], "1.0");
    EXPECT_EQ(f["0.alarm0"], "30");
    // This alarm was not set. It holds -1, and the decoder prints the 32-bit word as unsigned,
    // hence 4294967295. The missing sprite of the second instance reads the same way.
    EXPECT_EQ(f["0.alarm1"], "4294967295");
    EXPECT_EQ(f["0.alarm11"], "2");
    EXPECT_EQ(f["0.path"], "4");
    EXPECT_EQ(f["0.path_position"], "0.25");
    EXPECT_EQ(f["0.path_speed"], "3.0");
    EXPECT_EQ(f["0.path_end"], "2");
    EXPECT_EQ(f["0.timeline"], "6");
    EXPECT_EQ(f["0.timeline_running"], "1");
    EXPECT_EQ(f["0.timeline_position"], "12.0");
    EXPECT_EQ(f["0.timeline_loop"], "1");
    EXPECT_EQ(f["0.depth"], "-5.0");
    EXPECT_EQ(f["0.visible"], "1");
    EXPECT_EQ(f["0.persistent"], "1");
    // Writing the record changes the instance: the box is recomputed and the flag cleared. That is
    // why the edges below are compared with the instance as it stands after the write.
    EXPECT_EQ(with->boundsDirty, 0);
    EXPECT_NE(with->bboxLeft, -999);
    EXPECT_EQ(f["0.bbox_left"], std::to_string(with->bboxLeft));
    EXPECT_EQ(f["0.bbox_top"], std::to_string(with->bboxTop));
    EXPECT_EQ(f["0.bbox_right"], std::to_string(with->bboxRight));
    EXPECT_EQ(f["0.bbox_bottom"], std::to_string(with->bboxBottom));
    EXPECT_EQ(f["0.sprite_width"], "64.0");
    EXPECT_EQ(f["0.sprite_height"], "8.0");
    EXPECT_EQ(f["0.sprite_xoffset"], "8.0");
    EXPECT_EQ(f["0.sprite_yoffset"], "4.0");
    EXPECT_EQ(f["0.physics_mass"], "0.0");
    EXPECT_EQ(f["0.physics_active"], "0");
    // Instance slot 1 holds id - 100000.
    EXPECT_EQ(f["0.vars.0.0"], "100001");
    EXPECT_EQ(f["0.vars.0.1.v"], "1.0");

    EXPECT_EQ(f["1.id"], "100002");
    EXPECT_EQ(f["1.sprite"], "4294967295");
    EXPECT_EQ(f["1.image_number"], "0");
    for (const char* field : {"1.sprite_width", "1.sprite_height", "1.sprite_xoffset", "1.sprite_yoffset"})
        EXPECT_EQ(f[field], "0.0") << field;
    // The instance lets go of the sprite before the sprite table is emptied, so it does not keep
    // an index to a sprite that is gone.
    with->setSprite(-1);
    resetSprites();
}

// ---------------------------------------------------------------- call state

// The probe built-in writes the call state while the script runs.
int32_t gProbeFlags = 0;
// A built-in's signature has no room for test data, so the flags and the target buffer reach the
// probe through these globals. Each test sets both before it runs a script.
Buffer* gProbeBuffer = nullptr;
void probe(Value*, ScriptObject*, ScriptObject*, int32_t, Value*) {
    BufferDebuggerWriter writer(*gProbeBuffer);
    writeCallStackForDebugger(writer, gProbeFlags);
}

// The script calls the probe once for each flag word, so every record is written while a context
// is running. The records pile up in one buffer and are decoded by position: record k belongs to
// flags[k], and one more follows that is written with nothing running.
TEST_F(DebuggerRecords, CallStateFromInsideARunningScript) {
    registerBuiltin("test_probe", probe, 0, 0);
    debuggerLinkTexts.capturedOutput = [] { return "out"; };
    debuggerLinkTexts.pendingError = [] { return "boom"; };
    int32_t listId = createValueList();
    createValueGrid(2, 2);
    // The colour has its top bit set, so a record read as signed would print a negative number.
    // The alpha 0x80 is 128.
    drawState.drawColour = 0x80112233;
    drawState.drawAlpha = 0x80;

    const int32_t all = 0x7F;
    // Nine flag words: none, all seven bits (127), then 1, 2, 4 up to 64 alone. The single bits
    // show that each section depends on its own flag and on no other.
    std::vector<int32_t> flags = {0, all};
    for (int bit = 0; bit < 7; ++bit) flags.push_back(1 << bit);
    // One record per flag word, all written first and decoded in one go.
    std::vector<Program*> programs;
    std::string names;
    for (int32_t flag : flags) {
        gProbeBuffer = &buffer;
        gProbeFlags = flag;
        // The first two instructions take 8 bytes, which puts the call at offset 8. An offset of 0
        // would not show whether the record names the running instruction or just the start of the
        // code.
        Program* p = assemble("pushi.e 1\n popz.i\n call.i test_probe(0)\n popz.v\n pushi.e 0\n ret.i\n");
        LoadedEntry loaded(&p->entry);
        run(p);
        programs.push_back(p);
        names += "callstack:" + std::to_string(flag) + " ";
    }
    // With no context running: the all-ones code address and the rest.
    writeCallStackForDebugger(out, all);
    names += "callstack:127";
    Fields f = decode(buffer, names);
    for (size_t k = 0; k < flags.size(); ++k) {
        const int32_t flag = flags[k];
        const std::string r = std::to_string(k) + ".";
        SCOPED_TRACE("flags " + std::to_string(flag));
        Program* p = programs[k];
        // Each entry was loaded just for its own run, so it is loaded again here for its handle to
        // resolve.
        LoadedEntry loaded(&p->entry);
        // The running code as a handle that resolves to the call instruction.
        int32_t offset = -1;
        EXPECT_EQ(resolveCodeHandle(handleIn(f, r + "code"), nullptr, &offset), p->bytes.data() + 8);
        EXPECT_EQ(offset, 8);
        EXPECT_EQ(f[r + "pos"], "8");
        EXPECT_EQ(f[r + "self"], "100090");
        EXPECT_EQ(f[r + "other"], "100091");
        EXPECT_EQ(f[r + "locals#"], flag & DebuggerStateFlag::Locals ? "2" : "0");
        if (flag & DebuggerStateFlag::Locals) {
            EXPECT_EQ(f[r + "locals.0.0"], "200000");  // slot 0: the function object
            EXPECT_EQ(f[r + "locals.1.0"], "200001");
            EXPECT_EQ(f[r + "locals.1.1.v"], "100.0");
        }
        if (flag & DebuggerStateFlag::SelfInstance) {
            EXPECT_EQ(f[r + "self_record.id"], "100090");
        } else {
            EXPECT_EQ(f[r + "self_record"], "null");
        }
        // Sections that were not asked for show up in different ways: locals, globals and
        // instances as empty lists, the self record and draw state as null, the call frames as
        // "missing", and the surface fields not at all.
        if (flag & DebuggerStateFlag::CallFrames) {
            EXPECT_EQ(f[r + "frames.arguments#"], "0");
            EXPECT_EQ(f[r + "frames.frames#"], "0");  // the top level of a run has no caller
        } else {
            EXPECT_EQ(f[r + "frames"], quoted("missing"));
        }
        EXPECT_EQ(f[r + "globals#"], flag & DebuggerStateFlag::Globals ? "2" : "0");
        if (flag & DebuggerStateFlag::Globals) {
            EXPECT_EQ(f[r + "globals.0.0"], "1");
            EXPECT_EQ(f[r + "globals.0.1.v"], "10.0");
            EXPECT_EQ(f[r + "globals.1.1.v"], "20.0");
        }
        EXPECT_EQ(f[r + "output"], quoted("out"));
        // List ids start at 0 here, so the count is one more than the last id made. The counts,
        // the output and the error text are expected for every flag word.
        EXPECT_EQ(f[r + "counts.list"], std::to_string(listId + 1));
        EXPECT_EQ(f[r + "counts.grid"], "1");
        EXPECT_EQ(f[r + "counts.map"], "0");
        if (flag & DebuggerStateFlag::InstanceList) {
            EXPECT_EQ(f[r + "instances#"], "3");
            EXPECT_EQ(f[r + "instances.1.0"], "100002");
            EXPECT_EQ(f[r + "instances.1.1"], "1");
        } else {
            EXPECT_EQ(f[r + "instances#"], "0");
        }
        if (flag & DebuggerStateFlag::DrawState) {
            EXPECT_EQ(f[r + "draw.states#"], "35");
            EXPECT_EQ(f[r + "draw.colour"], std::to_string(0x80112233u));
            EXPECT_EQ(f[r + "draw.alpha"], "128");
        } else {
            EXPECT_EQ(f[r + "draw"], "null");
        }
        EXPECT_EQ(f.count(r + "surfaces.textures"), flag & DebuggerStateFlag::Surfaces ? 1u : 0u);
        EXPECT_EQ(f[r + "error"], quoted("boom"));
    }

    const std::string last = std::to_string(flags.size()) + ".";
    // With no context the code address is the all-ones value and there is no self field, yet the
    // flagged sections such as the instance list are still written.
    EXPECT_EQ(f[last + "code"], std::to_string(DebuggerNoCodeAddress));
    EXPECT_EQ(f.count(last + "self"), 0u);
    EXPECT_EQ(f[last + "instances#"], "3");
    // The link texts and the draw state are globals shared with later tests in the process, so
    // they are put back to their defaults.
    debuggerLinkTexts = DebuggerLinkTexts{};
    drawState = DrawState{};
}

// The run is started directly with two arguments, so they belong to the top-level call itself. The
// decoder is given the number 64 because it must know the flag the record was written with, here
// the call frames alone.
TEST_F(DebuggerRecords, CallFramesCarryTheRunningCallsArguments) {
    registerBuiltin("test_probe", probe, 0, 0);
    gProbeBuffer = &buffer;
    gProbeFlags = DebuggerStateFlag::CallFrames;
    Program* p = assemble("call.i test_probe(0)\n popz.v\n pushi.e 0\n ret.i\n");
    Value arguments[2] = {Value::makeReal(4), text("arg")};
    Value result = Value::make(ValueKind::Undefined);
    executeCode(&p->entry, self, other, &result, locals, 2, arguments, nullptr);
    result.release();
    arguments[1].release();
    Fields f = decode(buffer, "callstack:64");
    EXPECT_EQ(f["0.frames.arguments#"], "2");
    EXPECT_EQ(f["0.frames.arguments.0.v"], "4.0");
    EXPECT_EQ(f["0.frames.arguments.1.v"], quoted("arg"));
}

TEST_F(DebuggerRecords, ACalledScriptsFrameNamesItsCallerAndTheCallersArguments) {
    // main(7) calls s0(4, 5), which probes: the running call's arguments are
    // s0's, and the one frame above it is main's, at its call, with main's argument.
    registerBuiltin("test_probe", probe, 0, 0);
    gProbeBuffer = &buffer;
    gProbeFlags = DebuggerStateFlag::CallFrames;
    resizeScriptTable(1);
    auto* script = new ScriptAsset();
    script->name = "s0";
    setScript(0, script);
    // Arguments are pushed last first: 5, then 4, so the script receives 4 as argument 0 and 5 as
    // argument 1. The label stands right behind the call, which is where the call returns to.
    Program* main = assemble("pushi.e 5\n conv.i.v\n pushi.e 4\n conv.i.v\n call.i s0(2)\nback:\n popz.v\n"
                             " pushi.e 0\n ret.i\n");
    Program* called = assemble("call.i test_probe(0)\n popz.v\n pushi.e 0\n ret.i\n");
    script->codeEntry = &called->entry;
    // The script record was changed in place after it was put in the table, so the change has to
    // be announced before the script is called.
    noteScriptTableChange();
    LoadedEntry loaded(&main->entry);
    Value arguments[1] = {Value::makeReal(7)};
    Value result = Value::make(ValueKind::Undefined);
    executeCode(&main->entry, self, other, &result, locals, 1, arguments, nullptr);
    result.release();
    script->codeEntry = nullptr;  // the program owns the entry, not the record
    resizeScriptTable(0);

    Fields f = decode(buffer, "callstack:64");
    EXPECT_EQ(f["0.frames.arguments#"], "2");
    EXPECT_EQ(f["0.frames.arguments.0.v"], "4.0");
    EXPECT_EQ(f["0.frames.arguments.1.v"], "5.0");
    ASSERT_EQ(f["0.frames.frames#"], "1");
    // The caller's code as a handle to its start, and the place its call returns to.
    int32_t offset = -1;
    // In the running call the handle carries the offset of the instruction; in a caller's frame
    // the handle has offset 0 and the place is given by the position alone.
    EXPECT_EQ(resolveCodeHandle(handleIn(f, "0.frames.frames.0.code"), nullptr, &offset), main->bytes.data());
    EXPECT_EQ(offset, 0);
    EXPECT_EQ(f["0.frames.frames.0.pos"], std::to_string(main->assembly.labelOffset("back")));
    EXPECT_EQ(f["0.frames.frames.0.self"], "100090");
    EXPECT_EQ(f["0.frames.frames.0.other"], "100091");
    EXPECT_EQ(f["0.frames.frames.0.arguments#"], "1");
    EXPECT_EQ(f["0.frames.frames.0.arguments.0.v"], "7.0");
}

// Without any flag the block is still written, with both counts at zero, so a reader can rely on
// its layout.
TEST_F(DebuggerRecords, GlobalsBlockWhileRunning) {
    writeGlobalsForDebugger(out, DebuggerStateFlag::Globals | DebuggerStateFlag::InstanceList);
    writeGlobalsForDebugger(out, 0);
    Fields f = decode(buffer, "globals globals");
    EXPECT_EQ(f["0.globals#"], "2");
    EXPECT_EQ(f["0.instances#"], "3");
    EXPECT_EQ(f["1.globals#"], "0");
    EXPECT_EQ(f["1.instances#"], "0");
}

// ---------------------------------------------------------------- data-structure windows

TEST_F(DebuggerRecords, DataStructureWindows) {
    // The two lists lie on either side of the size limit for a start of -1: the one with 30 items
    // is sent whole, the one with 120 is sent with a count of 0 but its true size.
    int32_t big = createValueList();
    for (int i = 0; i < 120; ++i) getList(big)->add(Value::makeReal(i));
    int32_t small = createValueList();
    for (int i = 0; i < 30; ++i) getList(small)->add(Value::makeReal(i));
    int32_t stack = createValueStack();
    for (const char* t : {"a", "b", "c"}) {
        Value v = text(t);
        getStack(stack)->push(v);
        v.release();
    }
    // With a start of -1 the 20 by 20 grid comes with all its columns, while one column more
    // yields none. The small grid is for a start inside the grid: asking from column 3 gives that
    // single column.
    int32_t square = createValueGrid(20, 20);
    int32_t wide = createValueGrid(21, 20);
    int32_t five = createValueGrid(5, 2);
    getGrid(five)->setCell(3, 1, Value::makeReal(31));
    int32_t queue = createValueQueue();
    for (int i = 0; i < 5; ++i) getQueue(queue)->enqueue(Value::makeReal(i));
    getQueue(queue)->dequeue();
    getQueue(queue)->dequeue();  // head 2, length 5
    int32_t map = createValueMap();
    getMap(map)->add(Value::makeReal(1), Value::makeReal(10));
    int32_t priority = createValuePriorityQueue();
    getPriorityQueue(priority)->add(Value::makeReal(7), Value::makeReal(2.5));

    // One row per window: the writer, the decoder's name for the record, the arguments, and the
    // fields to compare. Field paths are relative to the record, and an empty path stands for the
    // record itself, used where the whole structure is missing.
    struct Window {
        void (*write)(DebuggerWriter&, int32_t, int32_t);
        const char* kind;
        int32_t id, start;
        std::vector<std::pair<std::string, std::string>> expected;
    };
    // A window's count is what remains from the start: 120 - 100 = 20, and 0 for a start of 130.
    // The stack is read from the top, so after pushing a, b, c a start of 1 skips c and gives b,
    // then a.
    const std::vector<Window> windows = {
        {writeListForDebugger, "list", big, 100, {{"size", "120"}, {"count", "20"}, {"items.0.v", "100.0"}, {"items.19.v", "119.0"}}},
        {writeListForDebugger, "list", big, 130, {{"size", "120"}, {"count", "0"}}},
        {writeListForDebugger, "list", big, -1, {{"size", "120"}, {"count", "0"}}},
        {writeListForDebugger, "list", small, -1, {{"count", "30"}, {"items.29.v", "29.0"}}},
        {writeListForDebugger, "list", 99, 0, {{"", quoted("missing")}}},
        {writeStackForDebugger, "stack", stack, 1, {{"size", "3"}, {"count", "2"}, {"items.0.v", quoted("b")}, {"items.1.v", quoted("a")}}},
        {writeGridForDebugger, "grid", square, -1, {{"columns#", "20"}, {"columns.19#", "20"}}},
        {writeGridForDebugger, "grid", wide, -1, {{"width", "21"}, {"columns#", "0"}}},
        {writeGridForDebugger, "grid", five, 3, {{"columns#", "1"}, {"columns.0.1.v", "31.0"}}},
        {writeGridForDebugger, "grid", five, 5, {{"columns#", "0"}}},
        {writeQueueForDebugger, "queue", queue, -1, {{"size", "3"}, {"count", "3"}, {"items.0.v", "2.0"}}},
        {writeMapForDebugger, "map", map, -1, {{"size", "1"}, {"items.0.0.v", "1.0"}, {"items.0.1.v", "10.0"}}},
        {writePriorityQueueForDebugger, "pq", priority, 0, {{"count", "1"}, {"items.0.0.v", "7.0"}, {"items.0.1", "2.5"}}},
        {writeMapForDebugger, "map", -1, 0, {{"", quoted("missing")}}},
    };
    std::string records;
    for (const Window& w : windows) {
        w.write(out, w.id, w.start);
        records += std::string(w.kind) + " ";
    }
    Fields f = decode(buffer, records);
    for (size_t i = 0; i < windows.size(); ++i) {
        for (const auto& [field, value] : windows[i].expected) {
            // The dot is left out for an empty path, since the decoder prints a missing structure
            // under the bare record number.
            std::string path = std::to_string(i) + (field.empty() ? "" : "." + field);
            EXPECT_EQ(f[path], value) << windows[i].kind << " window " << i << " field " << path;
        }
    }
}

TEST_F(DebuggerRecords, EntrySettersStayInsideTheirStructures) {
    int32_t queue = createValueQueue();
    for (int i = 0; i < 5; ++i) getQueue(queue)->enqueue(Value::makeReal(i));
    getQueue(queue)->dequeue();
    getQueue(queue)->dequeue();
    Value s = text("new");
    // Positions count from the head of the queue. Two of five items were removed, so the head is
    // at 2 and positions 0 to 2 reach items 2 to 4; position 3 is past the end.
    for (int32_t position : {0, 1, 2}) EXPECT_TRUE(setDebuggerQueueEntry(queue, position, s)) << position;
    EXPECT_FALSE(setDebuggerQueueEntry(queue, 3, s));
    EXPECT_FALSE(setDebuggerQueueEntry(queue, -1, s));
    EXPECT_STREQ(getQueue(queue)->items[4].stringText(), "new");
    // One reference is the test's own and three come from the queue entries written above.
    EXPECT_EQ(s.str->refCount, 4) << "each entry shares the record with a reference taken";

    int32_t list = createValueList();
    getList(list)->add(Value::makeReal(1));
    EXPECT_TRUE(setDebuggerListEntry(list, 0, s));
    EXPECT_FALSE(setDebuggerListEntry(list, 1, s));
    EXPECT_FALSE(setDebuggerListEntry(list + 5, 0, s));
    int32_t stack = createValueStack();
    getStack(stack)->push(Value::makeReal(1));
    getStack(stack)->push(Value::makeReal(2));
    // Position 0 is the top of the stack, so position 1 of two items is the bottom one, items[0].
    EXPECT_TRUE(setDebuggerStackEntry(stack, 1, Value::makeReal(9)));
    EXPECT_EQ(getStack(stack)->items[0].real, 9);
    EXPECT_FALSE(setDebuggerStackEntry(stack, 2, s));
    int32_t map = createValueMap();
    getMap(map)->add(Value::makeReal(1), Value::makeReal(10));
    // The position picks the entry and just its value is replaced; looking it up by the old key
    // must still find it.
    EXPECT_TRUE(setDebuggerMapEntry(map, 0, Value::makeReal(11)));
    EXPECT_EQ(getMap(map)->find(Value::makeReal(1))->value.real, 11);
    EXPECT_FALSE(setDebuggerMapEntry(map, 1, s));
    int32_t priority = createValuePriorityQueue();
    getPriorityQueue(priority)->add(Value::makeReal(7), Value::makeReal(2.5));
    EXPECT_TRUE(setDebuggerPriorityEntry(priority, 0, Value::makeReal(8)));
    EXPECT_EQ(getPriorityQueue(priority)->values[0].real, 8);
    EXPECT_EQ(getPriorityQueue(priority)->priorities[0].real, 2.5) << "the priority stays";
    EXPECT_FALSE(setDebuggerPriorityEntry(priority, 1, s));
    int32_t grid = createValueGrid(3, 2);
    // The column comes before the row. In a grid 3 wide and 2 high, (2, 1) is the last cell, while
    // column 3 and row 2 are each one too far.
    EXPECT_TRUE(setDebuggerGridCell(grid, 2, 1, Value::makeReal(5)));
    EXPECT_EQ(getGrid(grid)->cellAt(2, 1)->real, 5);
    EXPECT_FALSE(setDebuggerGridCell(grid, 3, 0, s));
    EXPECT_FALSE(setDebuggerGridCell(grid, 0, 2, s));
    // Drops the test's own reference; the containers give up theirs when they are destroyed.
    s.release();
}

}  // namespace
