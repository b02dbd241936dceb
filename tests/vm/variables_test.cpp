#include <gtest/gtest.h>

#include "platform/error_dialog.h"
#include "tests/support/quiet_errors.h"

#include <cmath>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "base/debug_output.h"
#include "data/object_type.h"
#include "vm/runtime_error.h"
#include "vm/script_object.h"
#include "vm/variable_map.h"
#include "vm/variables.h"
#include "world/instances/instance.h"
#include "world/rooms/room.h"

namespace {

Value real(double d) { return Value::makeReal(d); }

// A room of fake instances over three object types (1 is a child of 0), with
// self, other, a locals object with an enclosing one, and the global object.
// Every holder's slot s holds a marker: base + s / 10.
class ScopeWorld : public testing::Test {
protected:
    void SetUp() override {
        instanceVariableCount = 8;
        parent = createObjectType(0, "parent", nullptr);
        child = createObjectType(1, "child", parent);
        other = createObjectType(2, "other", nullptr);
        a = place(100001, 0);
        b = place(100002, 1);
        c = place(100003, 2);
        d = place(100004, 0);
        d->deactivated = 1;
        room.activeInstances.remove(d);
        room.inactiveInstances.append(d);
        currentRoom = &room;
        createGlobalObject(8, 8);
        locals = newScriptObject(8, ValueKind::Unset, true);
        outer = newScriptObject(8, ValueKind::Unset, true);
        locals->scopeLink = outer;
        // The enclosing-slot chain: locals slot 0 -> function, its slot 1 -> frame.
        function = newScriptObject(8, ValueKind::Unset, true);
        frame = newScriptObject(8, ValueKind::Unset, true);
        holders = {{"a", a}, {"b", b}, {"c", c}, {"d", d}, {"global", GlobalObject},
                   {"locals", locals}, {"outer", outer}, {"frame", frame}};
        bases = {{"a", 1}, {"b", 2}, {"c", 3}, {"d", 4}, {"global", 10}, {"locals", 20}, {"outer", 30}, {"frame", 50}};
        resetMarkers();
        resetGlobalIdFlags();
        flagIdGlobal(100002);
    }
    void TearDown() override {
        for (Instance* i : {a, b, c, d}) delete i;
        for (ScriptObject* o : {locals, outer, function, frame}) ScriptObject::release(o);
        destroyGlobalObject();
        freeObjectTypes();
        currentRoom = nullptr;
        PendingObjectChanges.release();
        PendingActivationChanges.release();
        resetGlobalIdFlags();
        instanceVariableCount = 2;
    }

    Instance* place(int32_t id, int32_t objectIndex) {
        auto* instance = new Instance(id, objectIndex);
        instance->objectType->addInstance(instance);
        room.activeInstances.append(instance);
        InstanceIdMap.insert(instance->id, instance);
        return instance;
    }

    void resetMarkers() {
        for (auto& [name, holder] : holders) {
            for (int s = 1; s < 8; ++s) {
                Value v = real(bases[name] + s / 10.0);
                writeValueCell(holder->variableSlot(s), v, WholeValueIndex);
            }
        }
        // Locals slot 3 is unset so that scope -12 reaches the enclosing locals.
        locals->variableSlot(3).clear();
        locals->variableSlot(3).setRaw(ValueKind::Unset);
        Value f = Value::makeObject(function);
        writeValueCell(locals->variableSlot(0), f, WholeValueIndex);
        Value fr = Value::makeObject(frame);
        writeValueCell(function->variableSlot(1), fr, WholeValueIndex);
        snapshot();
    }

    // Names of the holders whose slot s changed since the markers were set.
    std::set<std::string> changed(int s) {
        std::set<std::string> names;
        for (auto& [name, holder] : holders) {
            std::string text;
            appendFormattedValue(text, holder->variableSlot(s));
            if (text != marked[name][size_t(s)]) names.insert(name);
        }
        return names;
    }

    void snapshot() {
        for (auto& [name, holder] : holders) {
            marked[name].assign(8, "");
            for (int s = 0; s < 8; ++s) appendFormattedValue(marked[name][size_t(s)], holder->variableSlot(s));
        }
    }

    Room room;
    ObjectType *parent = nullptr, *child = nullptr, *other = nullptr;
    Instance *a = nullptr, *b = nullptr, *c = nullptr, *d = nullptr;
    ScriptObject *locals = nullptr, *outer = nullptr, *function = nullptr, *frame = nullptr;
    std::map<std::string, ScriptObject*> holders;
    std::map<std::string, double> bases;
    std::map<std::string, std::vector<std::string>> marked;
};

// Which holder a read reaches for each scope code.
TEST_F(ScopeWorld, ReadsReachTheInstanceOfEachScope) {
    VariableAccessContext context{b, c, locals};
    struct Case {
        int32_t scope;
        int32_t id;
        bool found;
        double marker;  // NaN: unset; ignored when not found
        bool noInstance;
    };
    const double unset = NAN;
    const Case cases[] = {
        {-1, 100001, true, 2.1, false},      // self
        {-2, 100001, true, 3.1, false},      // other
        {-3, 100001, true, 1.1, false},      // first eligible of the active list
        {-4, 100001, false, 0, true},        // no instance
        {-5, 100001, true, 10.1, false},     // global
        {-6, 100001, true, 2.1, false},      // not flagged: self
        {-6, 100002, true, 10.2, false},     // flagged: global
        {-7, 100001, true, 20.1, false},     // local
        {-8, 100001, true, 20.1, false},     // local when it has the slot
        {-11, 100001, true, 10.1, false},    // scope chain: the global object
        {-12, 100001, true, 20.1, false},    // locals first
        {-12, 100003, true, 30.3, false},    // unset in locals: the enclosing locals
        {-13, 2, true, 50.2, false},         // depth 0, slot 2 of the frame
        {-13, (2 << 8) | 2, false, 0, false},  // the chain is too short
        {-14, 100001, true, unset, false},   // always unset
        {0, 100001, true, 1.1, false},       // object 0: first of it and its descendants
        {1, 100001, true, 2.1, false},       // object 1
        {2, 100001, true, 3.1, false},       // object 2
        {5, 100001, false, 0, true},         // an object without instances
        {100004, 100001, true, 4.1, false},  // a deactivated instance by id
        {100003, 100004, true, 3.4, false},  // instance by id
        {100009, 100001, false, 0, true},    // no such instance
        {-20, 100001, false, 0, true},       // below the scope codes
    };
    for (const Case& k : cases) {
        Value out = Value::make(ValueKind::Unset);
        NoInstanceFlag = 0;
        bool found = readVariableInScope(context, k.scope, k.id, WholeValueIndex, out);
        SCOPED_TRACE("scope " + std::to_string(k.scope) + " id " + std::to_string(k.id));
        EXPECT_EQ(found, k.found);
        EXPECT_EQ(NoInstanceFlag != 0, k.noInstance);
        if (found && std::isnan(k.marker)) {
            EXPECT_EQ(out.kind(), ValueKind::Unset);
        }
        if (found && !std::isnan(k.marker)) {
            EXPECT_EQ(out.kind(), ValueKind::Real);
            EXPECT_DOUBLE_EQ(out.real, k.marker);
        }
        out.release();
    }
}

// Which holders a write reaches for each scope code.
TEST_F(ScopeWorld, WritesReachTheInstancesOfEachScope) {
    VariableAccessContext context{b, c, locals};
    using S = VariableWriteStatus;
    struct Case {
        int32_t scope;
        int32_t id;
        S status;
        std::set<std::string> holders;
    };
    const Case cases[] = {
        {-1, 100001, S::Written, {"b"}},
        {-2, 100001, S::Written, {"c"}},
        {-3, 100001, S::Written, {"a", "b", "c"}},  // every eligible active instance
        {-4, 100001, S::InvalidScope, {}},
        {-5, 100001, S::Written, {"global"}},
        {-6, 100001, S::Written, {"b"}},
        {-6, 100002, S::Written, {"global"}},
        {-7, 100001, S::Written, {"locals"}},
        {-8, 100001, S::Written, {"b"}},        // writes go to self unless flagged
        {-8, 100002, S::Written, {"global"}},
        {-9, 100001, S::MemberScope, {}},
        {-11, 100001, S::Written, {"global"}},
        {-12, 100001, S::Written, {"locals"}},
        {-12, 100003, S::Written, {"outer"}},
        {-13, 2, S::Written, {"frame"}},
        {-13, (2 << 8) | 2, S::ScopeChainTooShort, {}},
        {-14, 100001, S::InvalidScope, {}},
        {0, 100001, S::Written, {"a", "b"}},     // the object and its descendants, eligible only
        {1, 100001, S::Written, {"b"}},
        {100004, 100001, S::Written, {"d"}},     // deactivated, but addressed by id
        {-20, 100001, S::InvalidScope, {}},
    };
    for (const Case& k : cases) {
        resetMarkers();
        Value v = real(99);
        S status = writeVariableInScope(context, k.scope, k.id, WholeValueIndex, v);
        const int slot = k.scope == -13 ? (k.id & 0xFF) : k.id - 100000;
        SCOPED_TRACE("scope " + std::to_string(k.scope) + " id " + std::to_string(k.id));
        EXPECT_EQ(int(status), int(k.status));
        EXPECT_EQ(changed(slot), k.holders);
    }
}

TEST_F(ScopeWorld, LocalsScopesWithoutLocalsDropTheValue) {
    VariableAccessContext context{b, c, nullptr};
    Value v = real(99);
    EXPECT_EQ(writeVariableInScope(context, -7, 100001, WholeValueIndex, v), VariableWriteStatus::Dropped);
    EXPECT_EQ(writeVariableInScope(context, -12, 100001, WholeValueIndex, v), VariableWriteStatus::Dropped);
    Value out = Value::make(ValueKind::Unset);
    EXPECT_FALSE(readVariableInScope(context, -7, 100001, WholeValueIndex, out));
    // -8 reads self when there is no locals object.
    EXPECT_TRUE(readVariableInScope(context, -8, 100001, WholeValueIndex, out));
    EXPECT_DOUBLE_EQ(out.real, 2.1);
    EXPECT_TRUE(changed(1).empty());
}

TEST_F(ScopeWorld, ObjectReadsSkipDeactivatedInstancesButIdsReachThem) {
    // Object 0's eligible instances are a and b; deactivate both.
    a->deactivated = 1;
    b->deactivated = 1;
    Value out = Value::make(ValueKind::Unset);
    EXPECT_FALSE(readTargetVariable(0, 100001, WholeValueIndex, out));
    EXPECT_TRUE(NoInstanceFlag);
    EXPECT_TRUE(readTargetVariable(100004, 100001, WholeValueIndex, out));
    EXPECT_DOUBLE_EQ(out.real, 4.1);
    EXPECT_FALSE(NoInstanceFlag);
    // A destroyed instance is not reached by id any more, though still found.
    d->destroyed = 1;
    EXPECT_FALSE(readTargetVariable(100004, 100001, WholeValueIndex, out));
    EXPECT_EQ(findInstanceById(100004), d);
    EXPECT_EQ(findInstanceById(-5), nullptr);
}

TEST_F(ScopeWorld, PendingObjectChangesAreReadAndWritten) {
    // c's object changed to a child of object 0 during this step: its lists are
    // updated only at the next flush, but it already counts as an instance of 0.
    c->objectType->removeInstance(c);
    c->objectIndex = 1;
    c->objectType = child;
    PendingObjectChanges.add(c);
    Value v = real(99);
    EXPECT_TRUE(writeTargetVariable(0, 100001, WholeValueIndex, v));
    EXPECT_EQ(changed(1), (std::set<std::string>{"a", "b", "c"}));
    // With a and b gone from the object's list, a read falls through to the pending list.
    a->deactivated = 1;
    b->deactivated = 1;
    Value out = Value::make(ValueKind::Unset);
    EXPECT_TRUE(readObjectVariable(0, 100002, WholeValueIndex, out));
    EXPECT_DOUBLE_EQ(out.real, 3.2);
    // The slot family matches the pending instance's own index exactly.
    EXPECT_FALSE(readObjectSlot(0, 2, WholeValueIndex, out));
    EXPECT_TRUE(readObjectSlot(1, 2, WholeValueIndex, out));
    EXPECT_DOUBLE_EQ(out.real, 3.2);
}

TEST_F(ScopeWorld, TargetWritesWithNobodyToWriteRaiseFatalErrors) {
    QuietErrors quiet;
    Value v = real(1);
    for (int32_t target : {-3, 5, 100077}) {
        if (target == -3) {
            for (Instance* i : {a, b, c}) i->deactivated = 1;
        }
        ScriptErrorState.pending = 0;
        writeTargetVariable(target, 100001, WholeValueIndex, v);
        EXPECT_TRUE(quiet.raised()) << target;
    }
    ScriptErrorState.pending = 0;
    EXPECT_FALSE(writeTargetVariable(-20, 100001, WholeValueIndex, v));
    EXPECT_FALSE(quiet.raised());
    EXPECT_STREQ(targetObjectName(1), "child");
    EXPECT_STREQ(targetObjectName(100004), "parent");
    NoInstanceFlag = 0;
    targetObjectName(-3);
    EXPECT_TRUE(NoInstanceFlag);
}

// ---------------------------------------------------------------- globals

class Globals : public testing::Test {
protected:
    void SetUp() override { createGlobalObject(4, 2); }
    void TearDown() override {
        destroyGlobalObject();
        ObjectModelMode = 0;
        variableNameHook = previousName;
        builtinFunctionObjectHook = nullptr;
    }
    decltype(variableNameHook) previousName = variableNameHook;
};

TEST_F(Globals, FirstAssignmentSetsFlagsLaterOnesKeepThem) {
    Value v = real(1);
    v.flags = 0;
    setGlobalVariable(100001, WholeValueIndex, v);
    Value& cell = GlobalObject->variableSlot(1);
    EXPECT_EQ(cell.flags, 7u);
    cell.flags = ValueFlags::Enumerable;
    Value w = real(2);
    w.flags = ValueFlags::Writable;
    setGlobalVariable(100001, WholeValueIndex, w);
    EXPECT_EQ(cell.flags, ValueFlags::Enumerable);
    EXPECT_EQ(cell.real, 2.0);
    // An instance write takes the value's flags.
    Instance* instance = new Instance(100010, -1);
    EXPECT_EQ(instance->objectIndex, 0);
    EXPECT_TRUE(setInstanceVariable(instance, 100001, WholeValueIndex, w));
    EXPECT_EQ(instance->variableSlot(1).flags, ValueFlags::Writable);
    delete instance;
}

TEST_F(Globals, SlotsOutsideTheObjectFailOrAreIgnored) {
    Value out = Value::make(ValueKind::Unset);
    EXPECT_FALSE(getGlobalVariable(100004, WholeValueIndex, out));
    EXPECT_FALSE(getGlobalVariable(99999, WholeValueIndex, out));
    Value v = real(3);
    setGlobalVariable(100400, WholeValueIndex, v);  // nothing to write, nothing broken
    EXPECT_EQ(GlobalObject->slotCount, 4u);
}

TEST_F(Globals, GlobalIdFlagsGrowAndBound) {
    resetGlobalIdFlags();
    EXPECT_EQ(GlobalIdFlags.count, 10000);
    EXPECT_FALSE(isGlobalId(99999));
    EXPECT_FALSE(isGlobalId(100000 + 10000));
    flagIdGlobal(99999);  // below the script ids: nothing
    flagIdGlobal(100000 + 13500);  // 3500 past the end: grows in steps of 1000
    EXPECT_EQ(GlobalIdFlags.count, 14000);
    EXPECT_TRUE(isGlobalId(113500));
    EXPECT_FALSE(isGlobalId(113499));
    resetGlobalIdFlags();
}

const char* globalNames(int32_t, int32_t id) {
    switch (id) {
        case 100001: return "score";
        case 100002: return "fixed";
        case 100003: return "len";
        default: return UnknownVariableName;
    }
}

TEST_F(Globals, ObjectModelFindsNamesAndDeletesOnlyConfigurableOnes) {
    destroyGlobalObject();
    ObjectModelMode = 1;
    createGlobalObject(4, 2);
    variableNameHook = globalNames;
    ASSERT_NE(GlobalObject->namedProperties, nullptr);
    // A named property of an unset global slot is found by the global's name.
    VariableNode* score = newVariableNode("score");
    score->value = real(12);
    score->value.flags = ValueFlags::Configurable;
    GlobalObject->namedProperties->insertNode(score);
    Value out = Value::make(ValueKind::Unset);
    EXPECT_TRUE(getGlobalVariable(100001, WholeValueIndex, out));
    EXPECT_EQ(out.real, 12.0);
    // A non-configurable slot is not deleted; a name found nowhere deletes fine.
    Value v = real(5);
    setGlobalVariable(100002, WholeValueIndex, v);
    GlobalObject->variableSlot(2).flags = ValueFlags::Writable;
    EXPECT_FALSE(deleteScopeChainVariable(100002, WholeValueIndex));
    EXPECT_EQ(GlobalObject->variableSlot(2).real, 5.0);
    EXPECT_TRUE(deleteScopeChainVariable(100000 + 7, WholeValueIndex));
    // A configurable named property is removed.
    EXPECT_TRUE(deleteScopeChainVariable(100001, WholeValueIndex));
    EXPECT_EQ(GlobalObject->namedProperties->find("score"), nullptr);
    // Scope -11 reads an unset name as unset, or as a built-in function when one has the name.
    out = Value::make(ValueKind::Real);
    EXPECT_TRUE(readScopeChainVariable(100003, WholeValueIndex, out));
    EXPECT_EQ(out.kind(), ValueKind::Unset);
    builtinFunctionObjectHook = [](const char* name, Value& result) {
        if (std::string(name) != "len") return false;
        result = Value::makeInt32(4242);
        return true;
    };
    EXPECT_TRUE(readScopeChainVariable(100003, WholeValueIndex, out));
    EXPECT_EQ(out.kind(), ValueKind::Int32);
    // A chain write into an unset slot gives it flags 7.
    Value w = real(8);
    writeScopeChainVariable(100003, WholeValueIndex, w);
    EXPECT_EQ(GlobalObject->variableSlot(3).flags, 7u);
}

TEST_F(Globals, ScopeChainSearchesOutwardAndCallsAccessors) {
    destroyGlobalObject();
    ObjectModelMode = 1;
    createGlobalObject(4, 2);
    variableNameHook = globalNames;
    ScriptObject* inner = newScriptObject(0, ValueKind::Unset, false);  // a scope without slots
    inner->scopeLink = GlobalObject;
    ScopeChain = inner;
    Value v = real(3);
    setGlobalVariable(100001, WholeValueIndex, v);
    Value out = Value::make(ValueKind::Unset);
    EXPECT_TRUE(readScopeChainVariable(100001, WholeValueIndex, out));
    EXPECT_EQ(out.real, 3.0);
    // An accessor record named in the inner scope runs its getter with the inner scope as this.
    ScriptObject* accessor = newScriptObject(0, ValueKind::Unset, false);
    accessor->accessorMarker = AccessorRecordMarker;
    VariableNode* node = newVariableNode("score");
    node->value = Value::makeObject(accessor);
    inner->namedProperties->insertNode(node);
    static ScriptObject* seenHolder = nullptr;
    accessorGetterHook = [](ScriptObject*, ScriptObject* holder, Value& result) {
        seenHolder = holder;
        result = Value::makeReal(77);
        return true;
    };
    EXPECT_TRUE(readScopeChainVariable(100001, WholeValueIndex, out));
    EXPECT_EQ(out.real, 77.0);
    EXPECT_EQ(seenHolder, inner);
    accessorGetterHook = nullptr;
    // With nothing found, a write to a head without slots goes into its map by id.
    Value w = real(6);
    writeScopeChainVariable(100003, WholeValueIndex, w);
    ASSERT_NE(inner->namedProperties->findById(100003), nullptr);
    ScopeChain = GlobalObject;
    ScriptObject::release(inner);
    ScriptObject::release(accessor);
}

// ---------------------------------------------------------------- built-in variables

class BuiltinVariables : public testing::Test {
protected:
    void SetUp() override {
        freeBuiltinVariables();
        errorBoxHook = [](const char* text) { boxes.push_back(text); };
        boxes.clear();
    }
    void TearDown() override {
        freeBuiltinVariables();
        errorBoxHook = previousBox;
    }
    static inline std::vector<std::string> boxes;
    decltype(errorBoxHook) previousBox = errorBoxHook;
};

bool readSelfId(ScriptObject* self, int32_t, Value& out) {
    if (!self || !self->isInstance) return false;
    out = Value::makeReal(static_cast<Instance*>(self)->id);
    return true;
}
bool refuseWrite(ScriptObject*, int32_t, Value&) { return false; }

TEST_F(BuiltinVariables, TheFiveHundredAndFirstIsRefusedWithAnErrorBox) {
    for (int i = 0; i < 500; ++i) registerBuiltinVariable(("v" + std::to_string(i)).c_str(), readSelfId, nullptr);
    EXPECT_EQ(BuiltinVariableTable.count, 500);
    EXPECT_TRUE(boxes.empty());
    registerBuiltinVariable("extra", readSelfId, nullptr);
    EXPECT_EQ(BuiltinVariableTable.count, 500);
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_NE(boxes[0].find("extra"), std::string::npos);
    EXPECT_EQ(findBuiltinVariable("extra"), -1);
    EXPECT_EQ(findBuiltinVariable("v499"), 499);
}

TEST_F(BuiltinVariables, TheRefusalReachesTheDialogLayer) {
    errorBoxHook = previousBox;  // the default: error stream and message box
    platform::setErrorDialogBackend(platform::ErrorDialogBackend::Scripted);
    platform::clearErrorDialogAnswers();
    for (int i = 0; i < 501; ++i) registerBuiltinVariable(("w" + std::to_string(i)).c_str(), readSelfId, nullptr);
    auto showings = platform::takeErrorDialogShowings();
    platform::setErrorDialogBackend(platform::ErrorDialogBackend::System);
    ASSERT_EQ(showings.size(), 1u);
    EXPECT_NE(showings[0].text.find("w500"), std::string::npos);
    EXPECT_FALSE(showings[0].canIgnore);
}

TEST_F(BuiltinVariables, LookupIsExactAndFirstMatchWins) {
    registerBuiltinVariable("x", readSelfId, refuseWrite);
    registerBuiltinVariable("id", readSelfId, nullptr);
    registerBuiltinVariable("x", readSelfId, nullptr);
    EXPECT_EQ(findBuiltinVariable("x"), 0);
    EXPECT_EQ(findBuiltinVariable("X"), -1);
    EXPECT_STREQ(builtinVariableName(1), "id");
    EXPECT_STREQ(builtinVariableName(3), UnknownVariableName);
    EXPECT_STREQ(builtinVariableName(-1), UnknownVariableName);
    EXPECT_EQ(BuiltinVariableTable.entries[0].settable, 1);
    EXPECT_EQ(BuiltinVariableTable.entries[1].settable, 0);
}

TEST_F(BuiltinVariables, AccessGoesThroughGetterAndSetter) {
    registerBuiltinVariable("id", readSelfId, nullptr);
    registerBuiltinVariable("locked", readSelfId, refuseWrite);
    Instance* instance = new Instance(100123, 0);
    Value out = Value::make(ValueKind::Unset);
    EXPECT_TRUE(getInstanceVariable(instance, 0, WholeValueIndex, out));
    EXPECT_EQ(out.real, 100123.0);
    Value v = real(1);
    EXPECT_FALSE(setInstanceVariable(instance, 0, WholeValueIndex, v));   // read-only
    EXPECT_FALSE(setInstanceVariable(instance, 1, WholeValueIndex, v));   // setter refuses
    EXPECT_FALSE(getInstanceVariable(instance, 2, WholeValueIndex, out)); // past the table
    VariableAccessContext context{instance, nullptr, nullptr};
    EXPECT_EQ(writeVariableInScope(context, -1, 0, WholeValueIndex, v), VariableWriteStatus::Failed);
    delete instance;
}

// ---------------------------------------------------------------- text

TEST(FormatValueText, WritesEveryKind) {
    Value s;
    s.flags = 0;
    s.initString("hello");
    Value arr = Value::make(ValueKind::Undefined);
    Value one = real(1), half = real(0.5);
    writeValueCell(arr, one, 0);
    writeValueCell(arr, half, 1);
    writeValueCell(arr, s, 32000);
    struct Case {
        Value value;
        const char* text;
    } cases[] = {
        {real(3), "3"},
        {real(-2147483648.0), "-2147483648"},
        {real(2.5), "2.5"},
        {real(1e10), "1e+10"},
        {s, "hello"},
        {arr, "{ { 1,0.5 },{ hello }, }"},
        {Value::make(ValueKind::Undefined), "undefined"},
        {Value::makeInt32(-7), "-7"},
        {Value::makeInt64(1LL << 40), "1099511627776"},
        {Value::makeBool(true), "true"},
        {Value::makeBool(false), "false"},
        {Value::make(ValueKind::Unset), "<unset>"},
        {Value::make(ValueKind::Null), ""},
    };
    for (auto& k : cases) {
        std::string text;
        appendFormattedValue(text, k.value);
        EXPECT_EQ(text, k.text);
    }
    testing::internal::CaptureStdout();
    formatValueText(debugOutputStream, s);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "hello");
    s.release();
    arr.release();
}

TEST(FormatValueText, LongAndSelfContainingArraysStayBounded) {
    Value arr = Value::make(ValueKind::Undefined);
    for (int32_t i = 0; i < 40; ++i) {
        Value v = real(i);
        writeValueCell(arr, v, i);
        writeValueCell(arr, v, 40 * 32000);
    }
    std::string text;
    appendFormattedValue(text, arr);
    EXPECT_NE(text.find("29,..."), std::string::npos);
    EXPECT_EQ(text.find(",30"), std::string::npos);
    EXPECT_EQ(text.substr(text.size() - 5), "... }");  // 41 rows: 30 shown
    // An array that holds itself in three cells prints each record once: the
    // inner occurrences are an empty pair, not three to the power of the depth.
    Value loop = Value::make(ValueKind::Undefined);
    Value zero = real(0);
    writeValueCell(loop, zero, 0);
    for (int32_t k = 1; k <= 3; ++k) writeValueCell(loop, loop, k);
    ASSERT_EQ(loop.arr->rows[0].elements[1].arr, loop.arr);
    text.clear();
    appendFormattedValue(text, loop);
    EXPECT_EQ(text, "{ { 0,{  },{  },{  } }, }");
    // Break the cycles before releasing.
    for (int32_t k = 1; k <= 3; ++k) {
        Value* inner = &loop.arr->rows[0].elements[k];
        inner->arr->refCount -= 1;
        inner->setRaw(ValueKind::Undefined);
    }
    loop.release();
    arr.release();
}

}  // namespace
