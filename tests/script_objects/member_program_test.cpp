// Game code reading and writing object members: a data file with the object
// model's flag, built with tools/, loaded and run by the interpreter over
// objects the test puts in global variables.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "base/debug_output.h"
#include "data/game_data.h"
#include "script_objects/accessor_record.h"
#include "script_objects/object_properties.h"
#include "tests/support/object_model_scope.h"
#include "tests/vm/error_capture.h"
#include "tools/data_file_builder.h"
#include "tools/game_text.h"
#include "vm/builtin_registry.h"
#include "vm/code_table.h"
#include "vm/loop/interpreter.h"
#include "vm/script_object.h"
#include "vm/script_table.h"
#include "vm/variable_names.h"
#include "vm/variables.h"

namespace {

// The program is assembled from this text, and each code block serves one test. An operand of -9
// takes its object from the top of the stack and names the member in the instruction. An operand
// of -10 takes the object from the top and the key from below it. A write pushes the value first,
// so it lies deepest, and popw.v.g leaves the delete's answer on the stack for the next pop.
// Results go to r1 to r3, where the C++ side reads them. The flags value 32768 is 2^15, the bit
// that turns the object model on.
const char* const Game = R"(
general
    version 15
    name "members"
    flags 32768
end
globals obj arr r1 r2 r3 r4 r5 r6 r7
# Slots 0 and 1 have fixed roles in the object model.
instance slot0 slot1 g s hp locked fixed
code read_inherited_getter
    push.v global.obj
    push.v -9.g
    pop.v.v global.r1
    push.s "g"
    conv.s.v
    push.v global.obj
    push.v -10.#0
    pop.v.v global.r2
    exit.i
end
code write_inherited_setter
    push.d 5
    push.v global.obj
    pop.v.d -9.s
    push.d 6
    push.s "s"
    conv.s.v
    push.v global.obj
    pop.v.d -10.#0
    exit.i
end
code read_and_write
    push.d 8
    push.v global.obj
    pop.v.d -9.hp
    push.v global.obj
    push.v -9.hp
    pop.v.v global.r1
    push.d 4
    push.s "k2"
    conv.s.v
    push.v global.obj
    pop.v.d -10.#0
    push.s "k2"
    conv.s.v
    push.v global.obj
    push.v -10.#0
    pop.v.v global.r2
    exit.i
end
code write_read_only
    push.d 9
    push.v global.obj
    pop.v.d -9.locked
    push.d 9
    push.s "locked"
    conv.s.v
    push.v global.obj
    pop.v.d -10.#0
    push.d 9
    push.v global.obj
    pop.v.d -9.fixed
    exit.i
end
code delete_members
    push.s "3"
    conv.s.v
    push.v global.arr
    popw.v.g -10
    pop.v.v global.r1
    push.s "missing"
    conv.s.v
    push.v global.obj
    popw.v.g -10
    pop.v.v global.r2
    push.s "locked"
    conv.s.v
    push.v global.obj
    popw.v.g -10
    pop.v.v global.r3
    exit.i
end
code forge_internal_names
    push.s "Array"
    conv.s.v
    push.s "[[Class]]"
    conv.s.v
    push.v global.obj
    pop.v.v -10.#0
    push.d 0
    push.s "[[Prototype]]"
    conv.s.v
    push.v global.obj
    pop.v.d -10.#0
    push.d 0
    push.s "[[Extensible]]"
    conv.s.v
    push.v global.obj
    pop.v.d -10.#0
    push.s "[[Class]]"
    conv.s.v
    push.v global.obj
    push.v -10.#0
    pop.v.v global.r1
    push.v global.obj
    push.v -9.g
    pop.v.v global.r2
    exit.i
end
)";

// A getter and a setter in the built-in call form that record their this.
ScriptObject* gGetterThis = nullptr;
// The tests set this and its getter counterpart to null before running, so a pointer left by an
// earlier test cannot satisfy the check.
ScriptObject* gSetterThis = nullptr;
// The tag is read through self, and only the object carries a tag, not its prototype. The answer
// "child" therefore shows that the getter ran with the reading object as this, although it was
// found on the prototype.
void getTag(Value* result, ScriptObject* self, ScriptObject*, int32_t, Value*) {
    gGetterThis = self;
    Value tag;
    (void)getProperty(self, tag, "tag");
    *result = tag;
}
// The written value is stored under got on self, so a test can see both which object the setter
// received and which value came last. The count is checked first because arguments[0] exists only
// when n is at least 1.
void setGot(Value*, ScriptObject* self, ScriptObject*, int32_t n, Value* arguments) {
    gSetterThis = self;
    if (n > 0) (void)putProperty(self, arguments[0], "got", false);
}

// The fixture builds a small object graph in C++ and hands it to the loaded program through the
// globals obj and arr. The object inherits from proto, which holds the accessors g and s and the
// read-only fixed. The array stands alone. A test calls run with one code name, then checks the r
// globals and the objects themselves.
class MemberPrograms : public testing::Test {
protected:
    // The game data, code tables, name tables and mode are process-wide, so leftovers are cleared
    // before anything is installed. An ASSERT that fails in here makes the test framework skip the
    // test body but still run TearDown, so TearDown cannot count on the objects having been made.
    void SetUp() override {
        capture = std::make_unique<ErrorCapture>(true);
        consoleEchoOff = true;
        freeGameData();
        freeScripts();
        freeBuiltinRegistry();
        resetVariableNameTables();
        installInterpreter();
        clearException();
        GameDescription game;
        std::string error;
        // The text takes the same route as a real game: parsed to a description, built into data
        // file bytes, adopted from memory, prescanned, then loaded chunk by chunk.
        ASSERT_TRUE(parseGameText(Game, game, error)) << error;
        GameFiles files = buildGameFiles(game);
        ASSERT_TRUE(files.error.empty()) << files.error;
        ASSERT_TRUE(adoptGameDataBytes(files.dataFile.data(), files.dataFile.size(), "members.form"));
        // The prescan must come before the chunks are loaded, because it is the step that sets
        // ObjectModelMode from the general chunk's flags. The checks after the load rely on the
        // mode being on by then.
        ASSERT_TRUE(prescanGameData(gameData.bytes, gameData.size)) << gameData.error.message;
        ASSERT_EQ(ObjectModelMode, 1);  // the general chunk's flag turned the object model on
        ASSERT_TRUE(loadGameDataChunks(gameData.bytes, gameData.size)) << gameData.error.message;
        ASSERT_NE(GlobalObject, nullptr);
        ASSERT_NE(GlobalObject->namedProperties, nullptr);
        ASSERT_NE(objectModelHooks.getMember, nullptr);  // registerStandardObjects installed the machinery

        // With no prototype of its own, proto ends the chain, so a name found neither on the
        // object nor here reads as unset.
        proto = plainObject(nullptr);
        ScriptObject* accessors = newBuiltinAccessorPair(getTag, nullptr);
        // The flags are 0, so the member has no attribute at all. That must not stop the getter
        // from running, since the writable bit concerns stored values and not accessors.
        defineOwnProperty(proto, "g", flagged(Value::makeObject(accessors), 0), false);
        defineOwnProperty(proto, "s", flagged(Value::makeObject(newBuiltinAccessorPair(nullptr, setGot)), 0), false);
        // The value 1 lacks the writable bit, 4. A write to fixed through the object must then
        // neither change this value nor create an own member that hides it.
        defineOwnProperty(proto, "fixed", flagged(Value::makeReal(1), 1), false);
        object = plainObject(proto);
        // The local string is released once the member is defined. The member must hold the text
        // on its own after that, as the later reads of "child" show.
        Value child = Value::make(ValueKind::Undefined);
        child.initString("child");
        defineOwnProperty(object, "tag", flagged(child, 7), false);
        child.release();
        defineOwnProperty(object, "locked", flagged(Value::makeReal(1), 3), false);  // configurable, not writable
        array = plainObject(nullptr);
        // The array is made by hand from a plain object: the internal class text marks it as an
        // array, and the own-property hook makes index keys such as "3" look into the element
        // store.
        setInternalString(array, InternalMember::Class, ArrayClassText);
        setInternalPointer(array, InternalMember::GetOwnProperty, reinterpret_cast<void*>(&arrayGetOwnProperty));
        // The store holds the numbers 0 to 4, each equal to its index, so a shifted element would
        // show at once. Flags of 7 let the program delete one.
        ScriptObject* store = newScriptObject(5, ValueKind::Undefined, true);
        for (uint32_t i = 0; i < 5; ++i) store->slots[i] = flagged(Value::makeReal(i), 7);
        // Variable slot 1 of an array is where its element store belongs, which is why the program
        // text reserves the names slot0 and slot1.
        array->variableSlot(1) = Value::makeObject(store);
        // The names can be looked up only after the chunks are loaded, because that is when the
        // program's globals get their slots.
        global("obj") = Value::makeObject(object);
        global("arr") = Value::makeObject(array);
    }
    // The code and the global object go before the game data they came from. The object model
    // scope goes before the sweep over the table, and the error capture goes last so that it is
    // still in place during all the other steps.
    void TearDown() override {
        freeScripts();
        freeCodeTable();
        destroyGlobalObject();
        freeGameData();
        freeBuiltinRegistry();
        resetVariableNameTables();
        model.reset();
        // The fixture keeps its objects as raw pointers and releases none of them by name, so
        // whatever is still in the table is released here. Slots may be empty, hence the null
        // test. The pool is drained only afterwards, when the released objects can have reached
        // it.
        for (size_t i = 0; i < ScriptObjectTable.capacity(); ++i) {
            if (ScriptObject* o = ScriptObjectTable.objects[i]) ScriptObject::release(o);
        }
        drainObjectPool();
        // The mode outlives the fixture, so it is put back to 0 for tests that expect the object
        // model to be off.
        ObjectModelMode = 0;
        clearException();
        consoleEchoOff = false;
        capture.reset();
    }

    // Sets the attribute bits of a copy, replacing any that were there. 7 is every attribute, and
    // 4 is the writable bit, so 3 and 1 both describe members that cannot be written.
    static Value flagged(Value v, uint32_t flags) {
        v.flags = flags;
        return v;
    }
    // The prototype is set even when it is null, so that the chain is exactly what the caller
    // asked for and not what makePlainObject may have chosen.
    static ScriptObject* plainObject(ScriptObject* prototype) {
        ScriptObject* o = makePlainObject();
        setInternalObject(o, InternalMember::Prototype, prototype);
        return o;
    }
    // Gives a reference into the global object's slot, so the same helper serves for storing an
    // object before a run and for reading a result after it. The reference must not be kept past
    // TearDown, which destroys the global object.
    static Value& global(const char* name) {
        int32_t slot = findGlobalVariableSlot(name);
        EXPECT_GE(slot, 0) << name;
        return GlobalObject->variableSlot(slot);
    }
    // Turns a value into text that also tells its kind, so a missing member ("unset") differs from
    // a stored undefined. Numbers are cut to an integer, 8.0 giving "8", so this suits only tests
    // with whole numbers.
    static std::string text(const Value& v) {
        if (v.is(ValueKind::String)) return v.stringText();
        if (v.is(ValueKind::Real)) return std::to_string(int(v.real));
        if (v.is(ValueKind::Bool)) return v.real != 0 ? "true" : "false";
        if (v.is(ValueKind::Undefined)) return "undefined";
        if (v.is(ValueKind::Unset)) return "unset";
        return "kind " + std::to_string(int(v.kind()));
    }
    // Reads through the prototype chain, unlike the own-property calls some tests use next to it.
    // A missing member leaves out as it was constructed, which reads as "unset". The text is taken
    // before the release because the release may free the string.
    static std::string member(ScriptObject* o, const char* name) {
        Value out;
        (void)getProperty(o, out, name);
        std::string t = text(out);
        out.release();
        return t;
    }
    // Finds a code block by name, runs it with the global object as both self and other, and
    // demands that nothing was reported and no exception is pending. Refused writes and deletes of
    // missing members must therefore pass silently.
    void run(const char* codeName) {
        CodeEntry* entry = nullptr;
        // The bound matches the six code blocks of the program text. A seventh block needs a
        // larger bound here, or it will not be found.
        for (int32_t i = 0; i < 6 && !entry; ++i) {
            CodeEntry* e = getCodeEntry(addCodeEntry(i, 0));
            if (e && e->name && std::string(e->name) == codeName) entry = e;
        }
        // A failed ASSERT leaves only this helper, so the calling test goes on to its own checks,
        // which then fail as well.
        ASSERT_NE(entry, nullptr) << codeName;
        Value result = Value::makeReal(0);
        runCode(GlobalObject, GlobalObject, entry, &result, 0);
        result.release();
        EXPECT_TRUE(ErrorCapture::exitCodes().empty()) << codeName << ": " << ErrorCapture::lastReport();
        EXPECT_FALSE(ExceptionState.exceptionPending) << codeName;
    }

    std::unique_ptr<ErrorCapture> capture;
    // The scope is created together with the fixture, before SetUp runs. It is held by pointer so
    // that TearDown can end it at a chosen point instead of leaving that to the destructor.
    std::unique_ptr<ObjectModelScope> model = std::make_unique<ObjectModelScope>();
    ScriptObject* proto = nullptr;
    ScriptObject* object = nullptr;
    ScriptObject* array = nullptr;
};

// Both forms of read must find g on the prototype and still pass the object that was read. The
// by-name form fills r1 and the by-key form fills r2.
TEST_F(MemberPrograms, AnInheritedGetterRunsWithTheReaderAsThisByNameAndByKey) {
    gGetterThis = nullptr;
    run("read_inherited_getter");
    EXPECT_EQ(text(global("r1")), "child");
    EXPECT_EQ(text(global("r2")), "child");
    EXPECT_EQ(gGetterThis, object);
}

// The setter lives on the prototype, so the write must find it there and call it on the object,
// without creating an own member s.
TEST_F(MemberPrograms, AnInheritedSetterRunsWithTheWriterAsThisByNameAndByKey) {
    gSetterThis = nullptr;
    run("write_inherited_setter");
    EXPECT_EQ(gSetterThis, object);
    EXPECT_EQ(member(object, "got"), "6");  // 5 by name, then 6 by key
    EXPECT_EQ(member(proto, "got"), "unset");
    Value own;
    EXPECT_EQ(defaultGetOwnProperty(object, own, "s"), ValueKind::Unset);  // the setter stored nothing under s
}

// hp is among the declared instance names, but k2 appears only as a string built at run time, so
// the by-key path must also create and find a name that no declaration introduced.
TEST_F(MemberPrograms, MembersAreWrittenAndReadByNameAndByKey) {
    run("read_and_write");
    EXPECT_EQ(text(global("r1")), "8");
    EXPECT_EQ(text(global("r2")), "4");
    Value hp;
    getOwnPropertyViaHook(object, hp, "hp");
    EXPECT_EQ(hp.flags & 7u, 7u);  // a new member gets every attribute
    EXPECT_EQ(member(proto, "hp"), "unset");
}

// The program tries to store 9 three times: in the object's own locked by name and by key, and in
// the inherited fixed by name. The values stay at 1, and run also checks that the refusals raise
// nothing.
TEST_F(MemberPrograms, MembersThatAreNotWritableStayUnchanged) {
    run("write_read_only");
    EXPECT_EQ(member(object, "locked"), "1");
    EXPECT_EQ(member(object, "fixed"), "1");
    Value own;
    EXPECT_EQ(defaultGetOwnProperty(object, own, "fixed"), ValueKind::Unset);  // not shadowed either
}

// Each delete answers true: element "3" and locked because they were removed, and "missing"
// because there was nothing to remove. Member locked can go although it is not writable, since
// deletion depends on the configurable attribute.
TEST_F(MemberPrograms, DeletingAnElementAMissingMemberAndAConfigurableOne) {
    run("delete_members");
    EXPECT_EQ(text(global("r1")), "true");
    EXPECT_EQ(text(global("r2")), "true");
    EXPECT_EQ(text(global("r3")), "true");
    EXPECT_EQ(elementStore(array)->slotCount, 5u);  // the element keeps its place
    EXPECT_EQ(member(array, "3"), "unset");  // a hole: no element, and nothing inherited
    EXPECT_EQ(member(array, "4"), "4");
    EXPECT_EQ(member(object, "locked"), "unset");
}

// Game code can build any key text, including the bracketed names used for internal members. Such
// a write must land in an ordinary member, so r1 reads back "Array" while the real class,
// prototype and extensible state stay untouched.
TEST_F(MemberPrograms, ForgedInternalNamesStayOrdinaryMembers) {
    run("forge_internal_names");
    EXPECT_EQ(text(global("r1")), "Array");
    EXPECT_EQ(text(global("r2")), "child");  // the prototype still supplies the getter
    EXPECT_EQ(prototypeOf(object), proto);
    EXPECT_FALSE(hasClass(object, ArrayClassText));
    EXPECT_TRUE(isExtensibleObject(object));
}

TEST(ObjectModelFlag, ALaterGameWithoutTheFlagTurnsTheObjectModelOff) {
    ErrorCapture capture(true);
    consoleEchoOff = true;
    ObjectModelScope model;
    // The order matters: the flag is on in the first pass and off in the second. Starting with "0"
    // would pass even if the prescan never switched the mode off again.
    for (const char* flags : {"32768", "0"}) {
        freeGameData();
        GameDescription game;
        std::string error;
        ASSERT_TRUE(parseGameText(std::string("general\n version 15\n name \"flag\"\n flags ") + flags + "\nend\n", game,
                                  error))
            << error;
        GameFiles files = buildGameFiles(game);
        ASSERT_TRUE(adoptGameDataBytes(files.dataFile.data(), files.dataFile.size(), "flag.form"));
        ASSERT_TRUE(prescanGameData(gameData.bytes, gameData.size));
        // Only the prescan is needed here, as it alone decides the mode. The chunks are never
        // loaded.
        EXPECT_EQ(ObjectModelMode, std::string(flags) == "0" ? 0 : 1) << flags;
    }
    freeGameData();
    freeBuiltinRegistry();
    ObjectModelMode = 0;
    consoleEchoOff = false;
}

}  // namespace
