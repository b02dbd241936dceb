#pragma once
// Where script variables live and how an access reaches them: variable ids,
// scope codes, globals, one object's variables, instance targets, the scope
// chain of the object model, built-in variables, the global-id flags and the
// debug text of a value. The saved section of globals is io/saved_variables.h's.
#include <cstddef>
#include <cstdint>
#include <string>

#include "vm/value.h"

class DebugOutput;
class VariableMap;
#include "vm/variable_names.h"

struct ScriptObject;

// Variable ids: 0..9999 built-in variables, ScriptVariableBase + n script variable n.
constexpr int32_t BuiltinVariableIdLimit = 10000;
// Targets from this value on are instance ids; below it (and from 0) object indexes.
constexpr int32_t InstanceIdBase = 100000;

// Scope codes carried by the variable instructions (or popped as a target).
enum VariableScope : int32_t {
    ScopeSelf = -1,
    ScopeOther = -2,
    ScopeAll = -3,
    ScopeNoInstance = -4,
    ScopeGlobal = -5,
    ScopeGlobalIfFlagged = -6,      // global when the id is flagged global, else self
    ScopeLocal = -7,
    ScopeLocalOrFlagged = -8,       // local (reads) / global when flagged (writes), else self
    ScopeObjectMember = -9,         // member of an object value on the stack
    ScopeObjectMemberByKey = -10,   // member of an object value by a key value on the stack
    ScopeChainByName = -11,
    ScopeEnclosingLocal = -12,
    ScopeEnclosingSlot = -13,       // id bits 8-15 depth, bits 0-7 slot
    ScopeAlwaysUnset = -14,
};

// ---------------------------------------------------------------- state

// The object model is on (set from the data file before any script object exists).
extern uint8_t ObjectModelMode;
// Set by target reads that found no eligible instance; cleared at the start of each.
extern uint8_t NoInstanceFlag;
// Game option: a missing id in a variable map is a failed read.
extern uint8_t StrictUnsetVariableOption;

// The object holding the global variables; also the head of the scope chain.
extern ScriptObject* GlobalObject;
extern ScriptObject* ScopeChain;
// Number of global variables (the saved section holds exactly this many).
extern int32_t globalVariableCount;

// Makes the global object with max(globals, instance variables) unset slots and
// makes it the scope chain's head. Releases a previous one.
ScriptObject* createGlobalObject(int32_t globalCount, int32_t instanceCount);
void destroyGlobalObject();

// ---------------------------------------------------------------- hooks

// Services of other modules; the integrator points them at the real ones.
// Shows an error box (default: writes the text to the error stream).
extern void (*errorBoxHook)(const char* text);
// The name of a variable id in a scope (default: a placeholder).
extern const char* (*variableNameHook)(int32_t scope, int32_t id);
// The instance-variable slot of a name, or -1 (default: -1).
extern int32_t (*findInstanceVariableSlotHook)(const char* name);
// When the name is a registered built-in function, makes out the function
// object holding its entry point and answers true (default: false).
extern bool (*builtinFunctionObjectHook)(const char* name, Value& out);
// Runs an accessor record's getter / setter with holder as this (default: none).
extern bool (*accessorGetterHook)(ScriptObject* accessor, ScriptObject* holder, Value& out);
extern bool (*accessorSetterHook)(ScriptObject* accessor, ScriptObject* holder, Value& value);

// The placeholder name of a variable that has none.
extern const char* const UnknownVariableName;

// ---------------------------------------------------------------- access

// The cell of global slot n, or null outside the global object's slots.
Value* globalSlotCell(int32_t n);
// Grows the global object's slots to hold script variable id (a variable that
// code reaches by name may lie past the declared ones); false when it cannot.
bool makeGlobalSlotFor(int32_t id);
bool getGlobalVariable(int32_t id, int32_t index, Value& out);
void setGlobalVariable(int32_t id, int32_t index, Value& value);
bool getInstanceVariable(ScriptObject* object, int32_t id, int32_t index, Value& out);
bool setInstanceVariable(ScriptObject* object, int32_t id, int32_t index, Value& value);

bool readTargetVariable(int32_t target, int32_t id, int32_t index, Value& out);
bool readObjectVariable(int32_t objectIndex, int32_t id, int32_t index, Value& out);
bool readInstanceIdVariable(int32_t instanceId, int32_t id, int32_t index, Value& out);
bool writeTargetVariable(int32_t target, int32_t id, int32_t index, Value& value);
const char* targetObjectName(int32_t target);

// The same targets addressed by slot number (no built-in variables, no map,
// no flag, no error); true when an instance was read or written.
bool readTargetSlot(int32_t target, int32_t slot, int32_t index, Value& out);
bool readObjectSlot(int32_t objectIndex, int32_t slot, int32_t index, Value& out);
bool readInstanceIdSlot(int32_t instanceId, int32_t slot, int32_t index, Value& out);
bool writeTargetSlot(int32_t target, int32_t slot, int32_t index, Value& value);

bool readScopeChainVariable(int32_t id, int32_t index, Value& out);
void writeScopeChainVariable(int32_t id, int32_t index, Value& value);
bool deleteScopeChainVariable(int32_t id, int32_t index);

// ---------------------------------------------------------------- by scope

// The run that accesses a variable: its self and other instances and its
// locals object (null when the run has none).
struct VariableAccessContext {
    ScriptObject* self;
    ScriptObject* other;
    ScriptObject* locals;
};

// Reads a variable as the push handler does for every scope except the two
// member scopes (-9, -10, which need the object on the stack): false when not
// found; NoInstanceFlag and ArrayIndexFault tell why.
bool readVariableInScope(const VariableAccessContext& context, int32_t scope, int32_t id, int32_t index, Value& out);

enum class VariableWriteStatus {
    Written,
    Failed,              // refused (read-only built-in, none found): the cannot-set or array error
    Dropped,             // nothing stored and nothing to report (locals scopes without locals)
    InvalidScope,        // -4, -14 and below: the invalid-scope error
    ScopeChainTooShort,  // -13 ran out of enclosing scopes
    MemberScope,         // -9 / -10: the object model's member write
};
// Writes a variable as the assign handler does (fatal target errors are raised here).
VariableWriteStatus writeVariableInScope(const VariableAccessContext& context, int32_t scope, int32_t id,
                                         int32_t index, Value& value);
// What holds a variable as the game's code wrote it, for messages: "global",
// "local", or the object name of the instance the scope reaches.
const char* variableHolderName(const VariableAccessContext& context, int32_t scope, int32_t id);
// The cell a scope -13 access reaches, or null when the chain is too short.
Value* enclosingSlotCell(ScriptObject* locals, int32_t id);

// ---------------------------------------------------------------- built-in variables

// Getter and setter of a built-in variable. self is the instance the access
// runs on (null for instance-independent reads).
using BuiltinVariableGetter = bool (*)(ScriptObject* self, int32_t index, Value& out);
using BuiltinVariableSetter = bool (*)(ScriptObject* self, int32_t index, Value& value);
// Whether a built-in variable that takes an index holds the element it names.
using BuiltinVariableIndexCheck = bool (*)(int32_t index);

struct BuiltinVariableEntry {
    char* name;
    BuiltinVariableGetter getter;
    BuiltinVariableSetter setter;
    uint8_t settable;
    // N when the getter reads argument N of the running script as it stands
    // (the fast loop then reads it in place), else -1.
    int8_t argumentNumber = -1;
    // Set for a variable that takes an index and has no element for others;
    // null when every index (the whole-value index too) reaches the getter.
    BuiltinVariableIndexCheck holdsIndex = nullptr;
};

constexpr int32_t BuiltinVariableCapacity = 500;
struct BuiltinVariableTableRecord {
    BuiltinVariableEntry entries[BuiltinVariableCapacity];
    int32_t count;
};
extern BuiltinVariableTableRecord BuiltinVariableTable;

// Appends an entry; a full table shows an error box and registers nothing.
void registerBuiltinVariable(const char* name, BuiltinVariableGetter getter, BuiltinVariableSetter setter);
int32_t findBuiltinVariable(const char* name);
// Marks a registered variable as a plain reader of argument n (see argumentNumber).
void markArgumentVariable(int32_t index, int32_t n);
void setBuiltinVariableIndexCheck(int32_t index, BuiltinVariableIndexCheck check);
// False when variable id is a built-in variable with no element at the index
// (a read by name then finds nothing instead of raising the getter's error).
bool builtinVariableHoldsIndex(int32_t id, int32_t index);
const char* builtinVariableName(int32_t index);
void freeBuiltinVariables();

// ---------------------------------------------------------------- global ids

struct GlobalIdFlagsRecord {
    int32_t count;
    uint8_t* bytes;
};
extern GlobalIdFlagsRecord GlobalIdFlags;

bool isGlobalId(int32_t id);
void flagIdGlobal(int32_t id);
void resetGlobalIdFlags();
// Makes the flags hold count ids, keeping those below (new ones unflagged); 0 or less frees them.
// False, the flags as they were, when the memory ceiling refuses the growth.
bool resizeGlobalIdFlags(int32_t count);

// ---------------------------------------------------------------- text

// Debug text of a value.
void formatValueText(DebugOutput& stream, const Value& value);
void appendFormattedValue(std::string& text, const Value& value);
