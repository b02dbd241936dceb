// The fast loop over a translated form of each code object. Translation runs
// once per code object, after the pre-decoder, and gives every instruction a
// record with its operands decoded (a slot number, a constant, a branch
// target's index). The hot shapes (int32 pushes, local and self variables
// holding Reals, Real arithmetic, constant compares with their branch, and the
// branches) run inline in one function dispatched by computed goto, with the
// instruction pointer and the stack top kept in locals. Anything else, or a hot shape whose values are not the
// plain case, runs its pre-decoded handler exactly as the plain loop does:
// pc and the handler index are written back first, and the flags and the
// stack room are checked after it. So the inline forms never raise an error
// themselves, and every error and exception takes the plain path: a built-in
// call, the one form that calls out to what may fail, first writes back what
// the handler would find, and after an error, a throw or a run's end goes on
// as after a handler.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "base/interrupt.h"
#include "base/main_thread.h"
#include "base/tracking_allocator.h"
#include "vm/builtin_registry.h"
#include "vm/comparison_epsilon.h"
#include "vm/loaded_code.h"
#include "vm/locals_pool.h"
#include "vm/loop/arithmetic_handlers.h"
#include "vm/loop/interpreter_loop.h"
#include "vm/loop/opcode_handlers.h"
#include "vm/loop/stack_handlers.h"
#include "vm/loop/vm_stack.h"
#include "vm/object_hooks.h"
#include "vm/runtime_error.h"
#include "vm/script_object.h"
#include "vm/script_table.h"
#include "vm/value_quick.h"
#include "vm/variable_names.h"
#include "vm/variables.h"

namespace {

using namespace VMStack;

// The translated ops, one row each: X(op, the label of its form in
// runTranslated). The enum and the loop's dispatch table are both made from
// this table, so a new op is one row here and its labelled form in the loop.
#define TRANSLATED_OPS(X)                                                                                           \
    X(OpGeneric, generic)                                       /* the pre-decoded handler */                       \
    X(OpEnd, end)                                               /* past the last instruction */                     \
    X(OpPushInt32, pushInt32)                                   /* a: the constant */                               \
    X(OpPushLocal, pushLocal)                                   /* a: the slot */                                   \
    X(OpPopLocal, popLocal)                                     /* a: the slot */                                   \
    X(OpPushSelf, pushSelf)                                     /* a: the slot */                                   \
    X(OpPopSelf, popSelf)                                       /* a: the slot */                                   \
    X(OpConvertInt32, convertInt32)                             /* int32 item to a Real Value */                    \
    /* k: the constant; second: the word after the push; covers two instructions */                                 \
    X(OpConstAdd, constAdd)                                                                                         \
    X(OpConstSubtract, constSubtract)                                                                               \
    X(OpConstMultiply, constMultiply)                                                                               \
    X(OpConstCompare, constCompare)                             /* a: the relation */                               \
    /* a: the relation, b: the target's index, c: branchCode's; three instructions */                               \
    X(OpConstCompareBranch, constCompareBranch)                                                                     \
    X(OpAddValues, addValues)                                                                                       \
    X(OpSubtractValues, subtractValues)                                                                             \
    X(OpMultiplyValues, multiplyValues)                                                                             \
    X(OpBranch, branchAlways)                                   /* b: the target's index */                         \
    X(OpBranchIfFalse, branchIfFalse)                                                                               \
    X(OpBranchIfTrue, branchIfTrue)                                                                                 \
    /* Fused over the records that follow, which keep their own forms (a jump may land on them, and a fused form    \
       that cannot run inline runs its first instruction alone and goes on with the next record): */                \
    /* a local pushed, then the OpConstCompareBranch record after it */                                             \
    X(OpLocalConstCompareBranch, localConstCompareBranch)                                                           \
    /* a local, then OpConstAdd, then OpPopLocal (b: its slot) */                                                   \
    X(OpLocalConstAdd, localConstAdd)                                                                               \
    X(OpLocalConstSubtract, localConstSubtract)                 /* the same with OpConstSubtract */                 \
    X(OpLocalConstMultiply, localConstMultiply)                 /* the same with OpConstMultiply */                 \
    /* a: the script index, b: the argument count, second: this record's index + 2 (the caller's resume index +     \
       1), third: the offset after the call, site: its call site */                                                 \
    X(OpCallScript, callScript)                                                                                     \
    /* a: the built-in's function id, b: the argument count */                                                      \
    X(OpCallBuiltin, callBuiltin)                                                                                   \
    X(OpReturnValue, returnValue)                               /* a return with a Value on top */                  \
    /* a: the built-in variable, c: the argument it reads in place */                                               \
    X(OpPushBuiltin, pushBuiltin)                                                                                   \
    X(OpValueToInt32, valueToInt32)                             /* a Value item to an int32 item */                 \
    X(OpPushLocalElement, pushLocalElement)                     /* a: the slot; the element index on top */         \
    /* a: the slot; the element index on top, the value below it */                                                 \
    X(OpPopLocalElement, popLocalElement)                                                                           \
    /* Fused as the two local forms above, over an argument variable pushed: */                                     \
    X(OpArgumentConstCompareBranch, argumentConstCompareBranch) /* then the OpConstCompareBranch record */          \
    X(OpArgumentConstAdd, argumentConstAdd)                     /* then OpConstAdd (and so on) */                   \
    X(OpArgumentConstSubtract, argumentConstSubtract)                                                               \
    X(OpArgumentConstMultiply, argumentConstMultiply)                                                               \
    /* a local pushed, then OpValueToInt32 (second: its word) */                                                    \
    X(OpLocalToInt32, localToInt32)                                                                                 \
    /* an argument variable pushed, then the OpReturnValue record */                                                \
    X(OpArgumentReturn, argumentReturn)                                                                             \
    X(OpLocalReturn, localReturn)                               /* a local pushed, then the OpReturnValue record */ \
    X(OpAddReturn, addReturn)                                   /* OpAddValues, then the OpReturnValue record */    \
    /* A local pushed, then OpConstAdd (and so on), the result left on the stack: */                                \
    X(OpLocalConstAddPush, localConstAddPush)                                                                       \
    X(OpLocalConstSubtractPush, localConstSubtractPush)                                                             \
    X(OpLocalConstMultiplyPush, localConstMultiplyPush)                                                             \
    /* OpConstAdd (and so on), then OpPopLocal (a: its slot): */                                                    \
    X(OpConstAddToLocal, constAddToLocal)                                                                           \
    X(OpConstSubtractToLocal, constSubtractToLocal)                                                                 \
    X(OpConstMultiplyToLocal, constMultiplyToLocal)                                                                 \
    /* OpAddValues (and so on), then OpPopLocal (a: its slot): */                                                   \
    X(OpAddToLocal, addToLocal)                                                                                     \
    X(OpSubtractToLocal, subtractToLocal)                                                                           \
    X(OpMultiplyToLocal, multiplyToLocal)                                                                           \
    /* OpLocalToInt32 (a: the index's slot), then OpPushLocalElement or OpPopLocalElement (b: the array's slot): */ \
    X(OpLocalIndexPush, localIndexPush)                                                                             \
    X(OpLocalIndexPop, localIndexPop)                                                                               \
    /* OpAddValues (and so on), then OpConstAdd (and so on; c: which, plus 4 when an OpPopLocal follows, b: its     \
       slot), the result left on the stack or stored: */                                                            \
    X(OpAddValuesConst, addValuesConst)                                                                             \
    X(OpSubtractValuesConst, subtractValuesConst)                                                                   \
    X(OpMultiplyValuesConst, multiplyValuesConst)                                                                   \
    /* OpLocalConstAdd (and so on), then an OpBranch whose target is an OpLocalConstCompareBranch: a loop's step,   \
       its jump back and its test in one go. */                                                                     \
    X(OpLocalConstAddLoop, localConstAddLoop)                                                                       \
    X(OpLocalConstSubtractLoop, localConstSubtractLoop)                                                             \
    X(OpLocalConstMultiplyLoop, localConstMultiplyLoop)                                                             \
    /* A local pushed, a text pushed (c: 1 a constant, b: its index; 2 a local, b: its slot), the add, then          \
       OpPopLocal of the same local: the piece is appended in place when the local alone holds its text. */          \
    X(OpLocalAppendText, localAppendText)                                                                           \
    /* OpAddValues, then zero to three times a text pushed and added as above, then OpPopLocal (a: its slot): the   \
       sum goes onto the end of that local's record when the left item is a copy of that local's text. */          \
    X(OpAddAppendLocal, addAppendLocal)                                                                             \
    /* A text compared with a text constant for (in)equality and a branch on it, nothing left on the stack (a:      \
       the constant's index, b: the target's index, c: 1 when the branch goes on equal texts): over dup.v 0 (a       \
       switch's case, the Value on top kept) and over a local pushed (second: the local's slot). */                  \
    X(OpTextCaseBranch, textCaseBranch)                                                                             \
    X(OpLocalTextCompareBranch, localTextCompareBranch)                                                             \
    /* The element forms over self's variables: a: the slot, the index on top (the value below it for the pop); */ \
    X(OpPushSelfElement, pushSelfElement)                                                                           \
    X(OpPopSelfElement, popSelfElement)                                                                             \
    /* and fused as OpLocalIndexPush and OpLocalIndexPop (a: the index's local, b: self's slot): */                 \
    X(OpLocalIndexPushSelf, localIndexPushSelf)                                                                     \
    X(OpLocalIndexPopSelf, localIndexPopSelf)                                                                       \
    /* push.s K; conv.s.v: the constant's shared record pushed as a String Value (a: the constant's index) */       \
    X(OpPushText, pushText)                                                                                         \
    X(OpDiscardValue, discardValue)                             /* popz.v */                                        \
    /* cmp.v.v over two Values (a: the relation), alone or with the bt/bf after it (b: its target's index, c:       \
       branchCode's) */                                                                                             \
    X(OpCompareValues, compareValues)                                                                               \
    X(OpCompareValuesBranch, compareValuesBranch)                                                                   \
    /* push K (a: K, never 0), then rem.i.v of a Value by it: the remainder left as a Real Value */                  \
    X(OpConstRemainder, constRemainder)                                                                            \
    /* push K (a: K), then an element form at that constant index (b: the variable's slot): */                       \
    X(OpConstIndexPush, constIndexPush)                                                                             \
    X(OpConstIndexPushSelf, constIndexPushSelf)                                                                     \
    X(OpConstIndexPop, constIndexPop)                                                                               \
    X(OpConstIndexPopSelf, constIndexPopSelf)                                                                       \
    /* OpValueToInt32, then an element form at that index (b: the variable's slot): */                              \
    X(OpValueIndexPush, valueIndexPush)                                                                             \
    X(OpValueIndexPushSelf, valueIndexPushSelf)                                                                     \
    X(OpValueIndexPop, valueIndexPop)                                                                               \
    X(OpValueIndexPopSelf, valueIndexPopSelf)                                                                       \
    /* push K (a: K), then OpConvertInt32: K as a Real Value; with the OpReturnValue record after it, returned */    \
    X(OpPushReal, pushReal)                                                                                         \
    X(OpRealReturn, realReturn)                                                                                     \
    /* OpPushBuiltin (c: the argument), then OpPopLocal (b: its slot): an argument copied into a local */           \
    X(OpArgumentToLocal, argumentToLocal)                                                                           \
    /* OpPushLocal (a: its slot), then OpPopLocal (b: its slot): a local copied into another */                     \
    X(OpLocalToLocal, localToLocal)                                                                                 \
    /* two OpPushLocal records (a, b: their slots) that hold Reals, pushed in one go */                             \
    X(OpPushTwoLocals, pushTwoLocals)                                                                               \
    /* push.s K; add.s.v over a text Value: the joined text (a: the constant's index) */                            \
    X(OpTextConstantAdd, textConstantAdd)                                                                           \
    /* OpPushTwoLocals (a, b: the slots), then the OpCompareValuesBranch record: two Reals or two texts compared   \
       in place and the branch taken on it */                                                                      \
    X(OpLocalsCompareBranch, localsCompareBranch)                                                                 \
    /* push.d or push.l K: its 8 bytes pushed (k holds them; c: 1 for a Double) */                                \
    X(OpPushWide, pushWide)

enum TranslatedOp : uint8_t {
#define TRANSLATED_OP_ENUMERATOR(op, label) op,
    TRANSLATED_OPS(TRANSLATED_OP_ENUMERATOR)
#undef TRANSLATED_OP_ENUMERATOR
    OpCount
};

// The translator picks a group's subtract and multiply forms by adding 1 and 2
// to its add form: the three rows of each group stay together in this order.
constexpr bool inARow(TranslatedOp add, TranslatedOp subtract, TranslatedOp multiply) {
    return subtract == add + 1 && multiply == add + 2;
}
static_assert(inARow(OpConstAdd, OpConstSubtract, OpConstMultiply) &&
              inARow(OpAddValues, OpSubtractValues, OpMultiplyValues) &&
              inARow(OpLocalConstAdd, OpLocalConstSubtract, OpLocalConstMultiply) &&
              inARow(OpArgumentConstAdd, OpArgumentConstSubtract, OpArgumentConstMultiply) &&
              inARow(OpLocalConstAddPush, OpLocalConstSubtractPush, OpLocalConstMultiplyPush) &&
              inARow(OpConstAddToLocal, OpConstSubtractToLocal, OpConstMultiplyToLocal) &&
              inARow(OpAddToLocal, OpSubtractToLocal, OpMultiplyToLocal) &&
              inARow(OpAddValuesConst, OpSubtractValuesConst, OpMultiplyValuesConst) &&
              inARow(OpLocalConstAddLoop, OpLocalConstSubtractLoop, OpLocalConstMultiplyLoop));

struct TranslatedInstruction {
    uint8_t op;
    uint8_t c;
    uint16_t length;   // bytes of the word and its operand
    int32_t pc;        // offset of the word
    int32_t a;
    int32_t b;
    InstructionWord second;  // fused forms: the word that follows the push (code bytes never change,
                             // so the inline forms trust what translation read)
    InstructionWord third;   // the compare-and-branch form: the branch word
    union {
        double k;
        struct CallSite* site;  // OpCallScript: what the call resolved to
        RefString* text;        // the text forms: the constant's shared record while third holds
                                // stringConstantGeneration (see textConstant)
    };
};
static_assert(sizeof(TranslatedInstruction) == 32, "one record per half cache line");

// What a script call resolved to, kept while scriptTableGeneration stays the
// same (records, code entries and their names can change only with it).
struct CallSite {
    uint32_t generation;  // 0: not resolved
    int32_t localSlots;
    const TranslatedInstruction* entry;  // the callee's record at its entry offset
    TranslatedInstruction* calleeBase;
    CodeObject* callee;
    LineTable* lineTable;
    const char* debugSource;
    const char* codeName;
};

inline uint32_t readWord(const uint8_t* at) { return read<uint32_t>(at); }

// A compare-and-branch as one code: the relation (1 to 6, as relationHolds
// takes it) times two, plus 1 when it branches on true. A relation outside
// them never holds: its code is the sense alone.
inline uint8_t branchCode(int32_t relation, bool onTrue) {
    return uint8_t((relation >= 1 && relation <= 6 ? relation * 2 : 0) + (onTrue ? 1 : 0));
}
// Whether the branch of a compare-and-branch code is taken for the difference d
// (NaN holds no relation, so a branch on false is taken for it).
inline bool branchTaken(uint8_t code, double d) {
    const double e = ComparisonEpsilon;
    // "Less than, else branch" closes most loops and guards: decided before the switch.
    if (__builtin_expect(code == 2, 1)) return !(d < -e);
    switch (code) {
        case 3: return d < -e;
        case 4: return !(d <= e);
        case 5: return d <= e;
        case 6: return !(d >= -e && d <= e);
        case 7: return d >= -e && d <= e;
        case 8: return !(d < -e || d > e);
        case 9: return d < -e || d > e;
        case 10: return !(d >= -e);
        case 11: return d >= -e;
        case 12: return !(d > e);
        case 13: return d > e;
        default: return (code & 1) == 0;
    }
}



// Stack room an inline call needs below the arguments: the frame, the 4 bytes
// that align them, and the margin the loop keeps (roomLimit holds the margin).
constexpr int64_t CallRoom = int64_t(sizeof(CallFrame)) + 4;

// The index of the instruction at a branch target, or -1.
int32_t targetIndex(const CodeObject* code, int32_t length, int32_t target) {
    if (target < 0 || target > length || (target & 3) || !code->offsetMap) return -1;
    return code->offsetMap[target / 4];
}

// The 4-byte operand of the instruction at pc of `size` bytes (its length taken
// from the word), or null when its type carries fewer bytes or the code ends first.
const uint8_t* wordOperand(const uint8_t* bytes, int32_t length, int32_t pc, int32_t size) {
    if (size < 8 || int64_t(pc) + size > length) return nullptr;
    return bytes + pc + 4;
}

// The slot of a variable operand (null: none) naming a whole variable with its
// scope in the word (scope `scope`), or -1.
int32_t wholeVariableSlot(InstructionWord word, const uint8_t* operand, int32_t scope, bool scriptOnly) {
    if (!operand || immediate16(word) != scope) return -1;
    uint32_t ref = read<uint32_t>(operand);
    constexpr uint32_t Shape = VariableRef::WholeVariable | VariableRef::ScopeInWord | VariableRef::InstanceRelative;
    if ((ref & Shape) != (VariableRef::WholeVariable | VariableRef::ScopeInWord)) return -1;
    int64_t id = int64_t(ref & VariableRef::IdMask);
    if (scriptOnly && id < BuiltinVariableIdLimit) return -1;
    int64_t n = id - ScriptVariableBase;
    return n >= 0 && n < INT32_MAX ? int32_t(n) : -1;
}

// The slot of a variable operand (null: none) naming an element of a variable
// (its index on the stack) with the scope in the word, or -1. Of self, only
// the game's own variables: built-in ones have their own getters and setters.
int32_t elementVariableSlot(InstructionWord word, const uint8_t* operand, int32_t scope) {
    if (!operand || immediate16(word) != scope) return -1;
    uint32_t ref = read<uint32_t>(operand);
    constexpr uint32_t Shape = VariableRef::WholeVariable | VariableRef::ScopeInWord | VariableRef::InstanceRelative;
    if ((ref & Shape) != VariableRef::ScopeInWord) return -1;
    if (scope == ScopeSelf && int64_t(ref & VariableRef::IdMask) < BuiltinVariableIdLimit) return -1;
    int64_t n = int64_t(ref & VariableRef::IdMask) - ScriptVariableBase;
    return n >= 0 && n < INT32_MAX ? int32_t(n) : -1;
}

// Whether a duplicate's word is dup.v 0: the Value on top once more (no count, no rotation).
constexpr bool duplicatesTopValue(InstructionWord word) {
    return ((word >> 16) & 0xFF) == uint8_t(OperandType::Variable) && (word & 0xFFFF) == 0;
}

// Builds the translated form from the pre-decoded handlers; null when out of memory.
// Kept out of the loop's function: it is cold there and would crowd its registers.
__attribute__((noinline)) TranslatedInstruction* translate(CodeObject* code) {
    auto* handlers = reinterpret_cast<OpcodeHandler*>(code->handlerArray);
    const uint8_t* bytes = code->bytecode();
    int32_t length = bytes ? std::max(code->length(), 0) : 0;
    int32_t count = 0, calls = 0;
    for (int32_t pc = 0; pc + 4 <= length; ++count) {
        if (handlers[count] == callScriptFast) ++calls;
        pc += standingInstructionSize(bytes + pc);
    }
    // The records, then one call site per script call, in one block.
    const size_t bytesNeeded = sizeof(TranslatedInstruction) * size_t(count + 1) + sizeof(CallSite) * size_t(calls);
    auto* out = static_cast<TranslatedInstruction*>(allocateTracked(bytesNeeded));
    if (!out) return nullptr;
    std::memset(static_cast<void*>(out), 0, bytesNeeded);
    auto* sites = reinterpret_cast<CallSite*>(out + count + 1);
    // A constant k pushed, then the Value's add, subtract or multiply (which 0 to
    // 2), compare (3) or compare and branch (4) at pc + size: the fused record.
    auto fuseConstant = [&](TranslatedInstruction& t, int32_t index, int32_t pc, int32_t size, int which, double k) {
        t.k = k;
        t.second = readWord(bytes + pc + size);
        t.a = int32_t((t.second >> 8) & 0xF);
        if (which <= 2) {
            t.op = which == 0 ? OpConstAdd : which == 1 ? OpConstSubtract : OpConstMultiply;
        } else if (which == 3) {
            t.op = OpConstCompare;
        } else if (pc + size + 8 <= length && index + 2 < count) {
            int32_t third = pc + size + 4;
            InstructionWord branchWord = readWord(bytes + third);
            OpcodeHandler bh = handlers[index + 2];
            int32_t target = targetIndex(code, length, third + branchOffset(branchWord) * 4);
            if ((bh == branchIfFalse || bh == branchIfTrue) && !hasOperand(branchWord) && target >= 0) {
                t.op = OpConstCompareBranch;
                t.third = branchWord;
                t.b = target;
                t.c = branchCode(t.a, bh == branchIfTrue);
            }
        }
    };
    int32_t index = 0;
    int32_t pc = 0;
    for (; pc + 4 <= length; ++index) {
        InstructionWord word = readWord(bytes + pc);
        int32_t size = instructionSize(word);
        // A breakpoint's word runs as itself; the next record starts after the instruction it replaced.
        const int32_t advance = standingInstructionSize(bytes + pc);
        bool whole = pc + size <= length;
        TranslatedInstruction& t = out[index];
        t.op = OpGeneric;
        t.pc = pc;
        t.length = uint16_t(size);
        // Null unless a whole 4-byte operand follows the word inside the code.
        const uint8_t* operand = wordOperand(bytes, length, pc, size);
        OpcodeHandler h = handlers[index];
        int which = 0;
        bool immediate = false;
        if (!whole) {
            // The handler reports the truncated instruction.
        } else if (h == pushInt16) {
            t.op = OpPushInt32;
            t.a = immediate16(word);
        } else if (h == static_cast<OpcodeHandler>(pushValue) && operand &&
                   (firstType(word) == uint8_t(OperandType::Int32) || firstType(word) == uint8_t(OperandType::Float) ||
                    firstType(word) == uint8_t(OperandType::Bool))) {
            // A 4-byte constant pushed as its bytes.
            t.op = OpPushInt32;
            t.a = read<int32_t>(operand);
        } else if (h == static_cast<OpcodeHandler>(pushValue) && firstType(word) == uint8_t(OperandType::Variable)) {
            if ((t.a = wholeVariableSlot(word, operand, ScopeSelf, true)) >= 0) {
                t.op = OpPushSelf;
            } else if ((t.a = elementVariableSlot(word, operand, ScopeLocal)) >= 0) {
                t.op = OpPushLocalElement;
            } else if ((t.a = elementVariableSlot(word, operand, ScopeSelf)) >= 0) {
                t.op = OpPushSelfElement;
            }
        } else if (h == static_cast<OpcodeHandler>(pushValue) && operand &&
                   firstType(word) == uint8_t(OperandType::String)) {
            // A text constant made a Value at once: push.s K; conv.s.v.
            const int32_t next = pc + advance;
            if (index + 1 < count && handlers[index + 1] == convertValue && next + 4 <= length) {
                const InstructionWord convert = readWord(bytes + next);
                if ((convert & 0xF00u) == 0 && ((convert >> 16) & 0xFF) == 0x56) {
                    t.op = OpPushText;
                    t.a = read<int32_t>(operand);
                }
            }
            // A text constant added to the Value below it: push.s K; add.s.v.
            if (t.op == OpGeneric && index + 1 < count && handlers[index + 1] == addValues && next + 4 <= length) {
                const InstructionWord add = readWord(bytes + next);
                if ((add & 0xF00u) == 0 && ((add >> 16) & 0xFF) == 0x56) {
                    t.op = OpTextConstantAdd;
                    t.a = read<int32_t>(operand);
                }
            }
        } else if (h == popDiscard && opcodeOf(word) == Opcode::PopDiscard &&
                   firstType(word) == uint8_t(OperandType::Variable)) {
            t.op = OpDiscardValue;
        } else if (h == compareSetValues && ((word >> 16) & 0xFF) == 0x55) {
            const int32_t relation = int32_t((word >> 8) & 0xF);
            if (relation >= 1 && relation <= 6) {
                t.op = OpCompareValues;
                t.a = relation;
            }
        } else if (h == pushLocal && operand) {
            int64_t n = int64_t(read<uint32_t>(operand) & VariableRef::IdMask) - ScriptVariableBase;
            if (n >= 0) {
                t.op = OpPushLocal;
                t.a = int32_t(n);
            }
        } else if (h == popToLocalFast) {
            if ((t.a = wholeVariableSlot(word, operand, ScopeLocal, false)) >= 0) {
                t.op = OpPopLocal;
            } else if ((t.a = elementVariableSlot(word, operand, ScopeLocal)) >= 0) {
                t.op = OpPopLocalElement;
            }
        } else if (h == popAssign && firstType(word) == 5 && secondType(word) == 5) {
            if ((t.a = wholeVariableSlot(word, operand, ScopeSelf, true)) >= 0) {
                t.op = OpPopSelf;
            } else if ((t.a = elementVariableSlot(word, operand, ScopeSelf)) >= 0) {
                t.op = OpPopSelfElement;
            }
        } else if (h == convertInt32Fast) {
            t.op = OpConvertInt32;
        } else if (h == convertValue && (word & 0xF00u) == 0 && ((word >> 16) & 0xFF) == 0x25) {
            t.op = OpValueToInt32;
        } else if (h == callScriptFast && operand) {
            t.op = OpCallScript;
            t.a = read<int32_t>(operand) - FunctionIdScriptBase;
            t.b = int32_t(word & 0xFFFF);
            t.second = InstructionWord(index + 2);
            t.third = InstructionWord(pc + size);
            t.site = sites++;
        } else if (h == callBuiltinFast && operand) {
            t.op = OpCallBuiltin;
            t.a = read<int32_t>(operand);
            t.b = int32_t(word & 0xFFFF);
        } else if (h == returnWithValue && ((word >> 16) & 0xFF) == 5) {
            t.op = OpReturnValue;
        } else if (h == pushBuiltinVariable && operand) {
            // Only argument variables: their number is fixed by the registry, so it is resolved here.
            const int32_t variable = int32_t(read<uint32_t>(operand) & VariableRef::IdMask);
            if (variable < BuiltinVariableTable.count && BuiltinVariableTable.entries[variable].argumentNumber >= 0) {
                t.op = OpPushBuiltin;
                t.a = variable;
                t.c = uint8_t(BuiltinVariableTable.entries[variable].argumentNumber);
            }
        } else if (h == addValues || h == subtractValues || h == multiplyValues) {
            if ((word & 0xF00u) == 0 && ((word >> 16) & 0xFF) == 0x55) {
                t.op = h == addValues ? OpAddValues : h == subtractValues ? OpSubtractValues : OpMultiplyValues;
            }
        } else if (h == branch || h == branchIfFalse || h == branchIfTrue) {
            int32_t target = targetIndex(code, length, pc + branchOffset(word) * 4);
            if (target >= 0) {
                t.op = h == branch ? OpBranch : h == branchIfFalse ? OpBranchIfFalse : OpBranchIfTrue;
                t.b = target;
            }
        } else if (h == static_cast<OpcodeHandler>(pushValue) && size >= 12 &&
                   (firstType(word) == uint8_t(OperandType::Double) || firstType(word) == uint8_t(OperandType::Int64))) {
            // An 8-byte constant pushed as its bytes; a Double that a Value's add, subtract, multiply or
            // compare takes next fuses with it as a whole constant does.
            std::memcpy(&t.k, bytes + pc + 4, sizeof t.k);
            t.op = OpPushWide;
            t.c = firstType(word) == uint8_t(OperandType::Double) ? 1 : 0;
            if (firstType(word) == uint8_t(OperandType::Double) && index + 1 < count && pc + size + 4 <= length) {
                which = fusedConstantForm(readWord(bytes + pc + size), handlers[index + 1], 0x50);
                if (which == 3 && pc + size + 8 <= length && index + 2 < count &&
                    (handlers[index + 2] == branchIfFalse || handlers[index + 2] == branchIfTrue)) {
                    which = 4;
                }
                if (which >= 0) fuseConstant(t, index, pc, size, which, t.k);
            }
        } else if (describeFusedConstant(h, which, immediate) && (immediate || operand) && pc + size + 4 <= length) {
            fuseConstant(t, index, pc, size, which,
                         double(immediate ? int32_t(immediate16(word)) : read<int32_t>(operand)));
        }
        pc += advance;
    }
    out[count].op = OpEnd;
    out[count].pc = pc;
    // Which of the three arithmetic forms an op is (0, 1, 2), or -1.
    auto constForm = [](uint8_t op) {
        return op == OpConstAdd ? 0 : op == OpConstSubtract ? 1 : op == OpConstMultiply ? 2 : -1;
    };
    auto valueForm = [](uint8_t op) {
        return op == OpAddValues ? 0 : op == OpSubtractValues ? 1 : op == OpMultiplyValues ? 2 : -1;
    };
    // The form of an index family (its push, push-to-self, pop and pop-from-self
    // ops) that takes in the element record `element`; -1 when it is none.
    auto elementForm = [](uint8_t element, uint8_t push, uint8_t pushSelf, uint8_t pop, uint8_t popSelf) {
        return element == OpPushLocalElement  ? int(push)
               : element == OpPushSelfElement ? int(pushSelf)
               : element == OpPopLocalElement ? int(pop)
               : element == OpPopSelfElement  ? int(popSelf)
                                              : -1;
    };
    // Up to three text pieces from record `at` on, each a text constant or a
    // local other than `slot` pushed and added, then a pop to `slot`: the head
    // record keeps them (b, second, third; c: the count in bits 0-1, a
    // constant's bit at 2 + k) for the in-place forms. -1 when no pop to the
    // slot ends them; else the piece count.
    auto gatherTextPieces = [&](TranslatedInstruction& t, int32_t at, int32_t slot) {
        int32_t pieces = 0;
        int32_t slots[3] = {};
        uint8_t constants = 0;
        while (pieces < 3 && at + 1 < count && handlers[at + 1] == addValues) {
            const InstructionWord add = readWord(bytes + out[at + 1].pc);
            const InstructionWord push = readWord(bytes + out[at].pc);
            const uint32_t types = (add >> 16) & 0xFF;
            if ((add & 0xF00u) != 0) break;
            if (types == 0x56 && handlers[at] == static_cast<OpcodeHandler>(pushValue) &&
                firstType(push) == uint8_t(OperandType::String) && out[at].length >= 8) {
                slots[pieces] = read<int32_t>(bytes + out[at].pc + 4);
                constants = uint8_t(constants | 1u << pieces);
            } else if (types == 0x55 && out[at].op == OpPushLocal && out[at].a != slot) {
                slots[pieces] = out[at].a;
            } else {
                break;
            }
            ++pieces;
            at += 2;
        }
        if (at >= count || out[at].op != OpPopLocal || out[at].a != slot) return -1;
        t.c = uint8_t(pieces | constants << 2);
        t.b = slots[0];
        t.second = InstructionWord(slots[1]);
        t.third = InstructionWord(slots[2]);
        return pieces;
    };
    // local = local + piece + piece ..., one to three pieces.
    auto fuseLocalAppend = [&](int32_t i) {
        TranslatedInstruction& t = out[i];
        const TranslatedInstruction kept = t;
        if (gatherTextPieces(t, i + 1, t.a) > 0) {
            t.op = OpLocalAppendText;
            return true;
        }
        t = kept;
        return false;
    };
    // An add whose sum, with up to three pieces after it, is popped to a local:
    // local = local + (a call's result, say) + piece ...
    auto fuseAddAppend = [&](int32_t i) {
        TranslatedInstruction& t = out[i];
        const TranslatedInstruction kept = t;
        int32_t pieces = 0;
        // The local the chain ends in: the first pop after the pieces' pushes and adds.
        int32_t at = i + 1;
        while (pieces < 3 && at + 1 < count && handlers[at + 1] == addValues) {
            at += 2;
            ++pieces;
        }
        if (at >= count || out[at].op != OpPopLocal) return false;
        const int32_t slot = out[at].a;
        if (gatherTextPieces(t, i + 1, slot) < 0) {
            t = kept;
            return false;
        }
        t.op = OpAddAppendLocal;
        t.a = slot;
        return true;
    };
    // Records i + 1 to i + 3: push.s K, cmp.s.v eq or ne, then bt or bf: the
    // text-compare-and-branch forms' fields in t (false: not that shape).
    auto textCompareBranch = [&](TranslatedInstruction& t, int32_t i) {
        if (i + 3 >= count || handlers[i + 1] != static_cast<OpcodeHandler>(pushValue) || out[i + 1].length < 8 ||
            firstType(readWord(bytes + out[i + 1].pc)) != uint8_t(OperandType::String) ||
            handlers[i + 2] != compareSetValues) {
            return false;
        }
        const InstructionWord compare = readWord(bytes + out[i + 2].pc);
        const uint32_t relation = (compare >> 8) & 0xF;
        const uint8_t branchOp = out[i + 3].op;
        if (((compare >> 16) & 0xFF) != 0x56 || (relation != 3 && relation != 4) ||
            (branchOp != OpBranchIfTrue && branchOp != OpBranchIfFalse)) {
            return false;
        }
        t.a = read<int32_t>(bytes + out[i + 1].pc + 4);
        t.b = out[i + 3].b;
        t.c = uint8_t((relation == 3) == (branchOp == OpBranchIfTrue) ? 1 : 0);
        return true;
    };
    for (int32_t i = 0; i + 1 < count; ++i) {
        TranslatedInstruction& t = out[i];
        uint8_t next = out[i + 1].op;
        if (t.op == OpGeneric && handlers[i] == duplicateTop && duplicatesTopValue(readWord(bytes + t.pc)) &&
            textCompareBranch(t, i)) {
            t.op = OpTextCaseBranch;
            continue;
        }
        if (t.op == OpPushLocal) {
            const TranslatedInstruction kept = t;
            t.second = InstructionWord(t.a);
            if (textCompareBranch(t, i)) {
                t.op = OpLocalTextCompareBranch;
                continue;
            }
            t = kept;
        }
        if (t.op == OpPushInt32 && t.a != 0 && handlers[i + 1] == remainderValues) {
            const InstructionWord remainder = readWord(bytes + out[i + 1].pc);
            if ((remainder & 0xF00u) == 0 && ((remainder >> 16) & 0xFF) == 0x52) {
                t.op = OpConstRemainder;
                continue;
            }
        }
        if (t.op == OpPushInt32) {
            const int form =
                elementForm(next, OpConstIndexPush, OpConstIndexPushSelf, OpConstIndexPop, OpConstIndexPopSelf);
            if (form >= 0) {
                t.op = uint8_t(form);
                t.b = out[i + 1].a;
                continue;
            }
            if (next == OpConvertInt32) {
                t.op = i + 2 < count && out[i + 2].op == OpReturnValue ? OpRealReturn : OpPushReal;
                t.k = double(t.a);
                continue;
            }
        }
        if (t.op == OpPushWide && t.c == 1 && handlers[i + 1] == convertValue) {
            // push.d K; conv.d.v: K as a Real Value.
            const InstructionWord convert = readWord(bytes + out[i + 1].pc);
            if ((convert & 0xF00u) == 0 && ((convert >> 16) & 0xFF) == 0x50) {
                t.op = i + 2 < count && out[i + 2].op == OpReturnValue ? OpRealReturn : OpPushReal;
                continue;
            }
        }
        if (t.op == OpValueToInt32) {
            const int form =
                elementForm(next, OpValueIndexPush, OpValueIndexPushSelf, OpValueIndexPop, OpValueIndexPopSelf);
            if (form >= 0) {
                t.op = uint8_t(form);
                t.b = out[i + 1].a;
                continue;
            }
        }
        if (t.op == OpCompareValues && (next == OpBranchIfTrue || next == OpBranchIfFalse)) {
            t.op = OpCompareValuesBranch;
            t.b = out[i + 1].b;
            t.c = branchCode(t.a, next == OpBranchIfTrue);
            continue;
        }
        if (t.op == OpAddValues && next == OpReturnValue) {
            t.op = OpAddReturn;
            continue;
        }
        if (t.op == OpAddValues && next != OpPopLocal && fuseAddAppend(i)) continue;
        if (valueForm(t.op) >= 0 && constForm(next) >= 0) {
            const bool stores = i + 3 < count && out[i + 3].op == OpPopLocal;
            t.c = uint8_t(constForm(next) | (stores ? 4 : 0));
            t.b = stores ? out[i + 3].a : 0;
            t.op = uint8_t(OpAddValuesConst + valueForm(t.op));
            continue;
        }
        if (valueForm(t.op) >= 0 && next == OpPopLocal) {
            t.a = out[i + 1].a;
            t.op = uint8_t(OpAddToLocal + valueForm(t.op));
            continue;
        }
        if (constForm(t.op) >= 0 && i + 2 < count && out[i + 2].op == OpPopLocal) {
            t.b = out[i + 2].a;
            t.op = uint8_t(OpConstAddToLocal + constForm(t.op));
            continue;
        }
        if (t.op == OpPushBuiltin) {
            if (next == OpPopLocal) {
                t.op = OpArgumentToLocal;
                t.b = out[i + 1].a;
            } else if (next == OpReturnValue) {
                t.op = OpArgumentReturn;
            } else if (next == OpConstCompareBranch) {
                t.op = OpArgumentConstCompareBranch;
            } else if (constForm(next) >= 0) {
                t.op = uint8_t(OpArgumentConstAdd + constForm(next));
            }
            continue;
        }
        if (t.op != OpPushLocal) continue;
        if (next == OpReturnValue) {
            t.op = OpLocalReturn;
            continue;
        }
        if (fuseLocalAppend(i)) continue;
        if (next == OpPopLocal && out[i + 1].a != t.a) {
            t.op = OpLocalToLocal;
            t.b = out[i + 1].a;
            continue;
        }
        if (next == OpValueToInt32) {
            t.op = OpLocalToInt32;
            t.second = readWord(bytes + out[i + 1].pc);
            const uint8_t element = i + 2 < count ? out[i + 2].op : uint8_t(OpGeneric);
            const int form =
                elementForm(element, OpLocalIndexPush, OpLocalIndexPushSelf, OpLocalIndexPop, OpLocalIndexPopSelf);
            if (form >= 0) {
                t.op = uint8_t(form);
                t.b = out[i + 2].a;
            }
        } else if (next == OpConstCompareBranch) {
            t.op = OpLocalConstCompareBranch;
        } else if (constForm(next) >= 0 && i + 3 < count && out[i + 3].op == OpPopLocal) {
            t.b = out[i + 3].a;
            t.op = uint8_t(OpLocalConstAdd + constForm(next));
        } else if (constForm(next) >= 0) {
            t.op = uint8_t(OpLocalConstAddPush + constForm(next));
        }
    }
    // Two locals pushed one after the other, neither record fused with what follows it.
    for (int32_t i = 0; i + 1 < count; ++i) {
        if (out[i].op == OpPushLocal && out[i + 1].op == OpPushLocal) {
            const bool compared = i + 2 < count && out[i + 2].op == OpCompareValuesBranch;
            out[i].op = compared ? OpLocalsCompareBranch : OpPushTwoLocals;
            out[i].b = out[i + 1].a;
        }
    }
    // A local step followed by a jump back to a local compare-and-branch (final
    // only now: the jump may go forward) becomes the loop form.
    for (int32_t i = 0; i + 4 < count; ++i) {
        const uint8_t op = out[i].op;
        if (op >= OpLocalConstAdd && op <= OpLocalConstMultiply && out[i + 4].op == OpBranch &&
            out[out[i + 4].b].op == OpLocalConstCompareBranch) {
            out[i].op = uint8_t(OpLocalConstAddLoop + (op - OpLocalConstAdd));
        }
    }
    return out;
}

TranslatedInstruction* translationOf(CodeObject* code) {
    if (!code || !code->handlerArray) return nullptr;
    if (!code->translatedCode) code->translatedCode = translate(code);
    return static_cast<TranslatedInstruction*>(code->translatedCode);
}

// The slot array of an object and how many of its slots may be used in place:
// none when the object has no slot array (its cells then take the plain path).
struct SlotWindow {
    Value* slots = nullptr;
    uint32_t count = 0;
    void look(const ScriptObject* object) {
        if (object && object->slots) {
            slots = object->slots;
            count = std::min(object->slotCount, object->slotCapacity);
        } else {
            slots = nullptr;
            count = 0;
        }
    }
};

inline bool isRealKind(uint32_t kindWord) { return (kindWord & 0xFFFFFFu) == uint32_t(ValueKind::Real); }

// Copies a 16-byte Value between the stack and a cell in two 8-byte halves
// (the halves were written that way: one 16-byte load would stall on them).
inline void copyValueBytes(uint8_t* to, const uint8_t* from) {
    write(to, read<uint64_t>(from));
    write(to + 8, read<uint64_t>(from + 8));
}

// Real, String or Array: the kinds the hot forms copy and move with their references.
inline bool isSharedKind(uint32_t kindWord) { return (kindWord & 0xFFFFFFu) <= uint32_t(ValueKind::Array); }

// Pushes a copy of a Real, String or Array cell as a read of the whole cell
// gives it: an ownerless array record is claimed by the cell first, and the
// copy holds a reference without the owner mark.
inline uint8_t* pushSharedCopy(uint8_t* sp, Value* cell) {
    if (cell->is(ValueKind::String)) {
        // A text's copy is its bytes with one more reference.
        addStringRef(cell->str);
        sp -= ValueSize;
        copyValueBytes(sp, reinterpret_cast<const uint8_t*>(cell));
        return sp;
    }
    Value copy;
    if (cell->is(ValueKind::Array) && cell->arr && !cell->arr->owned) claimArray(*cell);
    copyValueQuickly(copy, *cell);
    sp -= ValueSize;
    write(sp, copy);
    return sp;
}

// A Real's copy pushed: its bytes.
inline uint8_t* pushRealCopy(uint8_t* sp, const Value* cell) {
    sp -= ValueSize;
    copyValueBytes(sp, reinterpret_cast<const uint8_t*>(cell));
    return sp;
}

// An item moved from the stack into a cell that held nothing counted leaves
// the array's owner mark as copying it in and releasing the item would: an
// owning item gives the ownership up, an item of an ownerless record claims it.
inline void settleMovedArray(Value& moved) {
    if (!moved.is(ValueKind::Array) || !moved.arr) return;
    if (ownsArray(moved)) {
        disownArray(moved);
    } else if (!moved.arr->owned) {
        claimArray(moved);
    }
}

// Moves the Value item at from into a cell that holds nothing counted.
inline void moveItemInto(Value* cell, const uint8_t* from) {
    Value moved = read<Value>(from);
    settleMovedArray(moved);
    *cell = moved;
}

// The first element write to a local that holds nothing counted, as the plain
// assignment makes it: a new array owned by the local, the item moved in (or
// released when no block is left, the error raised). True when the write
// ended the game (the run must end).
__attribute__((noinline)) bool startLocalArray(Value* cell, const uint8_t* item, int32_t index) {
    if (Value* element = Value::arrayElementForWrite(*cell, index)) {
        moveItemInto(element, item);
    } else {
        Value value = read<Value>(item);
        value.release();
    }
    return gameAborting;
}

// Argument n of the running function when it holds a Real, or null (the
// argument variable's getter then reads it).
inline const Value* realArgument(int32_t n) {
    if (currentArgumentCount <= n || !currentArguments) return nullptr;
    const Value* cell = currentArguments + n;
    return isRealKind(cell->kindWord) ? cell : nullptr;
}

// Argument n when it holds a Real, String or Array, or null.
inline Value* sharedArgument(int32_t n) {
    if (currentArgumentCount <= n || !currentArguments) return nullptr;
    Value* cell = currentArguments + n;
    return isSharedKind(cell->kindWord) ? cell : nullptr;
}

// The context fields that follow from the running code object. Inline calls
// and returns leave them behind; every hand-over to a handler (and the run's
// end) writes them first, so handlers, errors and the collector see them current.
inline void handOverCode(VMContext* context, CodeObject* code) {
    if (context->codeObject == code) return;
    context->codeObject = code;
    context->codeBytes = code->bytecode();
    context->codeLength = context->codeBytes ? std::max(code->length(), 0) : 0;
    context->handlerArray = reinterpret_cast<OpcodeHandler*>(code->handlerArray);
    context->offsetMap = code->offsetMap;
}

// Whether a call must open a profiler section (the plain path then makes it).
inline bool profilerWanted() {
    const InterpreterHooks& h = interpreterHooks;
    return h.profilerOn && h.beginProfilerSection && h.profilerOn();
}

// The element of an array record at a non-negative index, or null when it lies outside the rows.
inline Value* existingElement(RefArray* record, int32_t index) {
    int32_t row = 0, column = 0;
    splitArrayIndex(index, row, column);
    if (row >= record->rowCount || column >= record->rows[row].count) return nullptr;
    return record->rows[row].elements + column;
}

// Where a run that ends at a call-out from the loop stands: before the
// instruction at offset, with the stack top at sp.
inline void stopBefore(VMContext* context, int32_t offset, uint8_t* sp) {
    context->instructionOffset = offset;
    context->instructionSp = stoppedBefore(sp);
}

// The fast loop's calls out of its hot forms go through these, and the loop
// reads its state back from the context after them: no hot value has to live
// across a call, so the compiler can keep them all in registers.

// Gives a script entered inline its own locals object.
__attribute__((noinline)) void enterWithLocals(VMContext* context, int32_t slots) {
    context->locals = newLocalsObject(slots);
    context->localsKept = context->locals ? 0 : 1;
}

// Ends an inline return whose callee owned its locals or had arguments holding
// references: releases them (locals first), then writes the result over the
// arguments' end and returns the new stack top.
__attribute__((noinline)) uint8_t* releaseAfterReturn(ScriptObject* ownLocals, uint8_t* arguments, int32_t count,
                                                      uint8_t* resultAt, uint64_t low, uint64_t high) {
    if (ownLocals) releaseLocalsObject(ownLocals);
    for (uint8_t *at = arguments, *const last = arguments + int64_t(count) * ValueSize; at != last; at += ValueSize) {
        Value argument = read<Value>(at);
        releaseValueQuickly(argument);
        write(at, Value::make(ValueKind::Undefined));
    }
    write(resultAt, low);
    write(resultAt + 8, high);
    return resultAt;
}

// A Real stack item inside the 32-bit range as conv.v.i truncates it; false otherwise.
inline bool itemIndex(const uint8_t* item, int32_t& index) {
    const double d = read<double>(item);
    if (!isRealKind(read<uint32_t>(item + 12)) || !(d > -2147483649.0 && d < 2147483648.0)) return false;
    index = int32_t(d);
    return true;
}

// Releases the n values in place, as far as releasing changes a count or frees
// a text (neither runs a script nor raises): each released value, and with
// Clears every value, is left Unset. False at the first value that needs
// Value's own release (an array's last reference, another counted kind); it
// and the values after it are left as they were.
template <bool Clears>
inline bool releaseInPlace(Value* values, uint32_t n) {
    for (Value *value = values, *const last = values + n; value != last; ++value) {
        if (value->needsRelease()) {
            if (value->is(ValueKind::String)) {
                releaseValueQuickly(*value);
            } else if (value->is(ValueKind::Array) && value->arr && value->arr->refCount > 1) {
                disownArray(*value);
                --value->arr->refCount;
            } else {
                return false;
            }
            value->setRaw(ValueKind::Unset);
        } else if (Clears) {
            value->setRaw(ValueKind::Unset);
        }
    }
    return true;
}

// A Real local inside the 32-bit range as conv.v.i truncates it; false otherwise.
inline bool localIndex(const Value* cell, int32_t& index) {
    const double d = cell->real;
    if (!isRealKind(cell->kindWord) || !(d > -2147483649.0 && d < 2147483648.0)) return false;
    index = int32_t(d);
    return true;
}

// The Real, String or Array element at index of the array the variable holds,
// inside its rows; or null. A record nobody owns is claimed by the variable
// first, as every read of a cell claims it.
inline const Value* readableElement(Value* cell, int32_t index) {
    if (!cell->is(ValueKind::Array) || !cell->arr || index < 0) return nullptr;
    if (__builtin_expect(!cell->arr->owned, 0)) claimArray(*cell);
    const Value* element = existingElement(cell->arr, index);
    return element && isSharedKind(element->kindWord) ? element : nullptr;
}

// Writes the copy of a readable element to the stack item at to: a Real as
// its bytes, a counted kind with its reference taken as a read copies it.
inline void copyElementTo(uint8_t* to, const Value* element) {
    if (__builtin_expect(isRealKind(element->kindWord), 1)) {
        copyValueBytes(to, reinterpret_cast<const uint8_t*>(element));
        return;
    }
    if (element->is(ValueKind::String)) {
        addStringRef(element->str);
        copyValueBytes(to, reinterpret_cast<const uint8_t*>(element));
        return;
    }
    Value copy;
    copyValueQuickly(copy, *element);
    write(to, copy);
}

// Drops one reference to a text record: a count in place while others hold
// it, the release path for the last one.
inline void dropTextReference(RefString* record) {
    if (__builtin_expect(record && record->refCount > 1, 1)) {
        --record->refCount;
        return;
    }
    releaseString(record);
}

// Where a value goes at index of an array the local owns: an element inside its
// rows that holds a Real, a text, an array or nothing counted (see
// replaceElement), or one past a row's end while the row's block has room (the
// row grows by one, as growing it would, without a new block). Null: the plain path.
inline Value* storableElement(Value* cell, int32_t index) {
    if (!cell->is(ValueKind::Array) || !cell->arr || !ownsArray(*cell) || index < 0) return nullptr;
    RefArray* record = cell->arr;
    if (Value* element = existingElement(record, index)) {
        return element->needsRelease() && !isSharedKind(element->kindWord) ? nullptr : element;
    }
    int32_t row = 0, column = 0;
    splitArrayIndex(index, row, column);
    if (row >= record->rowCount) return nullptr;
    ArrayRow& r = record->rows[row];
    if (column != r.count || !r.elements || size_t(column) >= TrackingAllocator::blockSize(r.elements) / sizeof(Value)) {
        return nullptr;
    }
    r.count = column + 1;
    r.elements[column].kindWord = uint32_t(ValueKind::Unset);  // past the row's end the block holds no Value yet
    return r.elements + column;
}

// Stores the Value item at from into a local that holds a text or an array,
// which is released after the store: the counts and owner marks end as the
// plain assignment leaves them (an array item moved over an array keeps a
// record nobody owns unowned; over a text it claims it). False, nothing
// changed, for other counted cells and for an array stored over itself.
inline bool storeOverCounted(Value* cell, const uint8_t* from) {
    const bool overArray = cell->is(ValueKind::Array);
    if (!overArray && !cell->is(ValueKind::String)) return false;
    const Value old = *cell;
    if ((read<uint32_t>(from + 12) & 0xFFFFFFu) == uint32_t(ValueKind::Array)) {
        Value moved = read<Value>(from);
        if (moved.arr) {
            if (overArray && moved.arr == old.arr) return false;
            if (ownsArray(moved)) {
                disownArray(moved);
            } else if (!moved.arr->owned && !overArray) {
                claimArray(moved);
            }
        }
        *cell = moved;
    } else {
        copyValueBytes(reinterpret_cast<uint8_t*>(cell), from);  // the references move with it
    }
    if (overArray) {
        Value released = old;
        releaseValueQuickly(released);
    } else {
        dropTextReference(old.str);
    }
    return true;
}

// Moves the Value item at from into a storable element holding a text or an
// array; what it held is released after the store, as the plain assignment's
// release of it before the store leaves every count and owner mark.
__attribute__((noinline)) void replaceCountedElement(Value* element, const uint8_t* from) {
    Value old = *element;
    moveItemInto(element, from);
    releaseValueQuickly(old);
}

// Moves the Value item at from into a storable element.
inline void replaceElement(Value* element, const uint8_t* from) {
    if (__builtin_expect(element->needsRelease(), 0)) {
        replaceCountedElement(element, from);
        return;
    }
    moveItemInto(element, from);
}

// The texts of an in-place append record's pieces (see gatherTextPieces), or
// false when one is not a text or is the appended record itself.
inline bool textPieces(const TranslatedInstruction* ip, const SlotWindow& locals, const RefString* own,
                       const char** piece, size_t* pieceLength) {
    const int32_t slots[3] = {ip->b, int32_t(ip->second), int32_t(ip->third)};
    for (int32_t k = 0; k < (ip->c & 3); ++k) {
        if (ip->c & (4 << k)) {
            piece[k] = stringConstantText(slots[k]);
            if (!piece[k]) return false;
            pieceLength[k] = std::strlen(piece[k]);
            continue;
        }
        if (uint32_t(slots[k]) >= locals.count) return false;
        const Value* other = locals.slots + slots[k];
        if (!other->is(ValueKind::String) || other->str == own) return false;
        piece[k] = other->str && other->str->text ? other->str->text : "";
        pieceLength[k] = other->str && other->str->text ? size_t(other->str->length) : 0;
    }
    return true;
}

// The room a text made by a join or a copy gets at least: such a text is
// often appended to next, and small appends then stay in its block.
constexpr size_t GrowableTextRoom = 32;

// A record of its own (count 1) holding the text of a shared one, with room to
// grow in place; null when no memory is left.
RefString* growableCopy(const RefString* shared) {
    const bool hasText = shared && shared->text;
    return newStringRecord(hasText ? shared->text : "", hasText ? size_t(shared->length) : 0, GrowableTextRoom);
}

// Appends the pieces to an unshared record in one go: several are joined
// first, so the record either takes them all or stays as it was (false).
inline bool appendTextPieces(RefString* record, const char* const* piece, const size_t* pieceLength, int32_t pieces) {
    if (pieces == 1) return appendToUnsharedString(record, piece[0], pieceLength[0]);
    char joined[256];
    size_t total = 0;
    for (int32_t k = 0; k < pieces; ++k) {
        if (pieceLength[k] > sizeof joined - total) return false;
        std::memcpy(joined + total, piece[k], pieceLength[k]);
        total += pieceLength[k];
    }
    return appendToUnsharedString(record, joined, total);
}

// An add of two text items whose sum, with the record's pieces, is popped to
// local a, while the left item is a copy of that local's own text and the two
// are its only holders: the right item and the pieces go onto the end of the
// local's record (the left item's reference goes with the add, the right
// item is released) and the local keeps it with flags 0, as the pop would
// store the sum. False, with nothing changed: the records one by one.
__attribute__((noinline)) bool appendSumToLocal(const TranslatedInstruction* ip, uint8_t* sp, const SlotWindow& locals,
                                                uint32_t storableLocals) {
    if (uint32_t(ip->a) >= storableLocals) return false;
    Value* cell = locals.slots + ip->a;
    RefString* own = cell->is(ValueKind::String) ? cell->str : nullptr;
    if (!own || own->refCount < 2) return false;
    Value left = read<Value>(sp + ValueSize), right = read<Value>(sp);
    if (!left.is(ValueKind::String) || left.str != own || !right.is(ValueKind::String) || right.str == own) return false;
    const char* piece[4];
    size_t pieceLength[4];
    piece[0] = right.str && right.str->text ? right.str->text : "";
    pieceLength[0] = right.str && right.str->text ? size_t(right.str->length) : 0;
    if (!textPieces(ip, locals, own, piece + 1, pieceLength + 1)) return false;
    if (own->refCount > 2) {
        // Others hold the local's text too (a shared constant, say): the sum is a record of the local's own.
        RefString* fresh = growableCopy(own);
        if (!fresh || !appendTextPieces(fresh, piece, pieceLength, 1 + (ip->c & 3))) {
            releaseString(fresh);
            return false;
        }
        own->refCount -= 2;  // the left item's reference and the cell's
        cell->str = fresh;
        cell->flags = 0;
        right.release();
        return true;
    }
    own->refCount = 1;
    if (!appendTextPieces(own, piece, pieceLength, 1 + (ip->c & 3))) {
        own->refCount = 2;
        return false;
    }
    cell->flags = 0;
    right.release();
    return true;
}

// The in-place append of a local whose text others hold too (a shared
// constant, say): the local takes a growable copy with the pieces on its end.
// False, nothing changed, where the records must run one by one.
__attribute__((noinline)) bool appendToSharedLocal(const TranslatedInstruction* ip, Value* cell, const SlotWindow& locals) {
    const char* piece[3];
    size_t pieceLength[3];
    if (!textPieces(ip, locals, cell->str, piece, pieceLength)) return false;
    RefString* fresh = growableCopy(cell->str);
    if (!fresh || !appendTextPieces(fresh, piece, pieceLength, ip->c & 3)) {
        releaseString(fresh);
        return false;
    }
    cell->str->release();
    cell->str = fresh;
    cell->flags = 0;
    return true;
}

// fmod(x, k) for a whole k other than 0: a whole x within 2^53 takes the
// integer remainder (exact, the sign of x kept on a zero), others fmod itself.
inline double remainderByWhole(double x, int32_t k) {
    constexpr double Exact = 9007199254740992.0;
    if (x > -Exact && x < Exact && x == double(int64_t(x))) {
        const int64_t r = int64_t(x) % int64_t(k);
        return r != 0 ? double(r) : std::copysign(0.0, x);
    }
    return std::fmod(x, double(k));
}

// A text Value's record with another text after it (a constant's, or a
// second Value's), the reference the left Value held going with it (a record
// held by that Value alone takes the text in place): what add.s.v and add.v.v
// leave. The right text's reference stays with its holder. Null, with nothing
// changed, when no memory is left or the sum would be too long; the plain
// path then gives its error.
__attribute__((noinline)) RefString* joinTexts(RefString* left, const RefString* right) {
    const bool rightHasText = right && right->text;
    const char* const rightText = rightHasText ? right->text : "";
    const size_t n2 = rightHasText ? size_t(right->length) : 0;
    if (left && left != right && left->refCount == 1 && appendToUnsharedString(left, rightText, n2)) return left;
    const size_t n1 = left && left->text ? size_t(left->length) : 0;
    RefString* joined = newStringRecord(n1 + n2, GrowableTextRoom);  // null past the length limit too
    if (!joined) return nullptr;
    if (n1) std::memcpy(joined->text, left->text, n1);
    if (n2) std::memcpy(joined->text + n1, rightText, n2);
    countJoinedCharacters(joined, left, right);
    dropTextReference(left);
    return joined;
}

// The two Values on top (the left one below), when both are texts, replaced by
// their sum as the typed add leaves it (flags 0); false, nothing changed, for
// other kinds or where the plain path must run.
inline bool joinTopTexts(uint8_t*& sp) {
    if ((read<uint32_t>(sp + 12) & 0xFFFFFFu) != uint32_t(ValueKind::String) ||
        (read<uint32_t>(sp + 28) & 0xFFFFFFu) != uint32_t(ValueKind::String)) {
        return false;
    }
    RefString* const right = read<RefString*>(sp);
    RefString* const joined = joinTexts(read<RefString*>(sp + ValueSize), right);
    if (__builtin_expect(!joined, 0)) return false;
    dropTextReference(right);
    sp += ValueSize;
    write(sp, joined);
    write<uint64_t>(sp + 8, uint64_t(ValueKind::String) << 32);
    return true;
}

// Whether a relation (1 to 6) holds between two texts in their order, 1 or 0;
// both references are dropped, as the comparison's release of its operands drops them.
__attribute__((noinline)) int textsRelation(RefString* a, RefString* b, int32_t relation) {
    const bool holds = relationHolds(relation, double(compareTexts(a, b)), 0.0);
    dropTextReference(a);
    dropTextReference(b);
    return holds ? 1 : 0;
}

// Whether a relation (1 to 6) holds between the two Values on top (the left
// one below), 1 or 0, as the typed comparison finds it: two Reals within the
// comparison epsilon, two texts in their order. -1 for any other pair.
inline int valuesRelation(const uint8_t* sp, int32_t relation) {
    const uint32_t right = read<uint32_t>(sp + 12) & 0xFFFFFFu, left = read<uint32_t>(sp + 28) & 0xFFFFFFu;
    if (__builtin_expect(right == uint32_t(ValueKind::Real) && left == uint32_t(ValueKind::Real), 1)) {
        return relationHolds(relation, read<double>(sp + 16) - read<double>(sp), ComparisonEpsilon) ? 1 : 0;
    }
    if (right != uint32_t(ValueKind::String) || left != uint32_t(ValueKind::String)) return -1;
    return textsRelation(read<RefString*>(sp + 16), read<RefString*>(sp), relation);
}

// The shared record of a text form's constant (a: its index), looked up again
// once the shared records were dropped; null where the records must run one
// by one (no record for the text, or not the thread that shares them).
__attribute__((noinline)) RefString* lookUpTextConstant(const TranslatedInstruction* ip) {
    auto* record = const_cast<TranslatedInstruction*>(ip);  // the translation is the loop's own block
    record->text = sharedStringConstant(ip->a);
    record->third = record->text ? stringConstantGeneration : 0;
    return record->text;
}
inline RefString* textConstant(const TranslatedInstruction* ip) {
    if (__builtin_expect(ip->third == stringConstantGeneration, 1)) return ip->text;
    return lookUpTextConstant(ip);
}

// Whether a text equals a constant's record as compareTexts finds it: one
// record, or first bytes that differ, decide at once.
inline bool equalsTextConstant(const RefString* text, const RefString* constant) {
    if (text == constant) return true;
    if (text && text->text && text->text[0] != constant->text[0]) return false;
    return compareTexts(text, constant) == 0;
}

// Whether a text-compare-and-branch record's branch is taken for the value:
// 1 or 0, or -1 when the value is not a text (or the constant has no record)
// and the records must run one by one.
inline int textBranchTaken(const Value* value, const TranslatedInstruction* ip) {
    if (!value->is(ValueKind::String)) return -1;
    const RefString* constant = textConstant(ip);
    if (!constant) return -1;
    return equalsTextConstant(value->str, constant) == (ip->c != 0) ? 1 : 0;
}

}  // namespace

void runTranslated(VMContext* context, Value* result) {
    // One label per op, in the table's order.
#define TRANSLATED_OP_LABEL(op, label) &&label,
    static void* const labels[OpCount] = {TRANSLATED_OPS(TRANSLATED_OP_LABEL)};
#undef TRANSLATED_OP_LABEL

    uint8_t* sp = reinterpret_cast<uint8_t*>(context->framePointer);
    currentVMContext = context;
    int32_t savedArgumentCount = currentArgumentCount;
    CodeObject* code = nullptr;
    TranslatedInstruction* base = nullptr;
    const TranslatedInstruction* ip = nullptr;
    const uint8_t* roomLimit = nullptr;
    // Slot windows of the locals and of self, read again after every plain step
    // (only those can change the objects, their slot arrays or the object-model mode).
    SlotWindow locals, self;
    uint32_t storableLocals = 0;  // locals' count, or 0 in object-model mode (assignments take the plain path)
    uint32_t storableSelf = 0;    // the same for self's element forms
    bool inlineCalls = false;     // no tracing, object model or profiler asks calls to take the plain path

    // Text forms keep the shared records of constants: other loaded code drops them first.
    if (isMainThread()) refreshStringConstantRecords();
    if (nativeStackNearlyExhausted()) {
        context->stackOverflowed = 1;
        context->overflowCodeName = context->codeName;
        endRun(context);
    } else if (!context->endingRun) {
        jumpTo(context, context->pc);
    }
    if (context->endingRun) goto finish;

#define DISPATCH() goto* labels[ip->op]
#define NEXT(n)    \
    do {           \
        ip += (n); \
        DISPATCH(); \
    } while (0)
// After a push: the plain loop keeps RoomMargin bytes free below the top.
#define NEXT_AFTER_PUSH()                      \
    do {                                       \
        ++ip;                                  \
        if (__builtin_expect(sp < roomLimit, 0)) goto grow; \
        DISPATCH();                            \
    } while (0)
// Counts a taken or untaken conditional branch and goes on at its target or
// after the fused records.
#define BRANCH_OR_NEXT(taken, target, width) \
    do {                                     \
        ++branchCounter;                     \
        if (taken) {                         \
            ip = base + (target);            \
            DISPATCH();                      \
        }                                    \
        NEXT(width);                         \
    } while (0)
// The next branch would run a message-pump step: the plain handler does that.
#define PUMP_DUE() __builtin_expect(((branchCounter + 1) & BranchPumpMask) == 0, 0)

resume:
    // context->pc and the handler index say where to go on, as the plain loop keeps them.
    // Where the last plain step stood is stale once the fast forms run on: a run they end
    // records its own place, and one that records none releases nothing twice.
    context->instructionSp = nullptr;
    if (context->codeObject != code || !base) {
        code = context->codeObject;
        base = translationOf(code);
    }
    roomLimit = context->stackBlock + RoomMargin;
    locals.look(context->locals);
    self.look(context->self);
    storableLocals = ObjectModelMode ? 0 : locals.count;
    storableSelf = ObjectModelMode ? 0 : self.count;
    // Only a handler can change these, and every handler comes back through here.
    // The profiler's question may end the run: it then stops before the next instruction.
    stopBefore(context, context->pc, sp);
    inlineCalls = !scriptTracing && !ObjectModelMode && !profilerWanted();
    if (__builtin_expect(context->endingRun, 0)) goto finish;
    context->instructionSp = nullptr;
    if (!base) goto plainStep;
    if (context->pc + 4 > context->codeLength) goto codeEnd;
    ip = base + context->handlerIndex;
    DISPATCH();

generic: {
    // One instruction by its pre-decoded handler, with what the plain loop keeps in the context.
    handOverCode(context, code);
    const int32_t pc = ip->pc;
    const InstructionWord word = readWord(context->codeBytes + pc);
    const int32_t index = int32_t(ip - base);
    context->instructionOffset = pc;
    context->instructionSp = sp;
    context->pc = pc + ip->length;
    context->handlerIndex = index + 1;
    sp = context->handlerArray[index](word, sp, context->codeBytes + pc + 4, context);
    goto afterHandler;
}
plainStep: {
    // One instruction by its pre-decoded handler, as the plain loop runs it.
    if (context->pc + 4 > context->codeLength) goto codeEnd;
    int32_t pc = context->pc;
    context->instructionOffset = pc;
    context->instructionSp = sp;
    InstructionWord word = readWord(context->codeBytes + pc);
    OpcodeHandler handler = context->handlerArray[context->handlerIndex++];
    context->pc = pc + (hasOperand(word) ? 4 + operandSize(firstType(word)) : 4);
    sp = handler(word, sp, context->codeBytes + pc + 4, context);
}
afterHandler: {
    if (__builtin_expect(ExceptionState.exceptionUnwinding || context->endingRun, 0)) {
        uint8_t* landed = sp;  // sp itself stays a register: its address never escapes
        bool goesOn = landException(context, landed);
        sp = landed;
        if (!goesOn) goto finish;
    }
    if (__builtin_expect(sp < context->stackBlock + RoomMargin, 0)) {
        stopBefore(context, context->pc, sp);
        sp = growVMStack(sp, context);
        if (context->endingRun) goto finish;
    }
    goto resume;
}

grow:
    handOverCode(context, code);
    context->pc = ip->pc;
    context->handlerIndex = int32_t(ip - base);
    stopBefore(context, ip->pc, sp);
    sp = growVMStack(sp, context);
    if (context->endingRun) goto finish;
    goto resume;

end:
    handOverCode(context, code);
    context->pc = ip->pc;
    context->handlerIndex = int32_t(ip - base);
codeEnd:
    if (context->endingRun || context->callDepth == 0) goto finish;
    sp = leaveCodeEnd(context, sp);
    if (context->endingRun) goto finish;
    goto resume;

pushInt32:
    sp = push<int32_t>(sp, ip->a);
    NEXT_AFTER_PUSH();

pushWide:
    sp = push<double>(sp, ip->k);
    NEXT_AFTER_PUSH();

pushLocal: {
    if (__builtin_expect(uint32_t(ip->a) >= locals.count, 0)) goto generic;
    Value* cell = locals.slots + ip->a;
    if (__builtin_expect(!isRealKind(cell->kindWord), 0)) {
        if (!isSharedKind(cell->kindWord)) goto generic;
        sp = pushSharedCopy(sp, cell);
        NEXT_AFTER_PUSH();
    }
    sp -= ValueSize;
    copyValueBytes(sp, reinterpret_cast<const uint8_t*>(cell));
    NEXT_AFTER_PUSH();
}

popLocal: {
    if (__builtin_expect(uint32_t(ip->a) >= storableLocals, 0)) goto generic;
    Value* cell = locals.slots + ip->a;
    if (__builtin_expect(cell->needsRelease(), 0)) {
        // A text or an array the local held goes after the store; other counted cells take the handler.
        if (!storeOverCounted(cell, sp)) goto generic;
        sp += ValueSize;
        NEXT(1);
    }
    if (__builtin_expect((read<uint32_t>(sp + 12) & 0xFFFFFFu) == uint32_t(ValueKind::Array), 0)) {
        moveItemInto(cell, sp);
    } else {
        copyValueBytes(reinterpret_cast<uint8_t*>(cell), sp);  // the references move with it
    }
    sp += ValueSize;
    NEXT(1);
}

pushSelf: {
    // As getInstanceVariable reads it: self's slot array holds the variable.
    if (__builtin_expect(uint32_t(ip->a) >= self.count, 0)) goto generic;
    const Value* cell = self.slots + ip->a;
    if (__builtin_expect(!isRealKind(cell->kindWord), 0)) goto generic;
    NoInstanceFlag = 0;
    ArrayIndexFault.pending = 0;
    sp -= ValueSize;
    copyValueBytes(sp, reinterpret_cast<const uint8_t*>(cell));
    NEXT_AFTER_PUSH();
}

popSelf: {
    // A Real replaces a cell that holds no array; flags and kind word travel with the item.
    if (__builtin_expect(uint32_t(ip->a) >= self.count || !isRealKind(read<uint32_t>(sp + 12)), 0)) goto generic;
    Value* cell = self.slots + ip->a;
    if (__builtin_expect(cell->needsRelease(), 0)) goto generic;
    ArrayIndexFault.pending = 0;
    copyValueBytes(reinterpret_cast<uint8_t*>(cell), sp);
    sp += ValueSize;
    NEXT(1);
}

convertInt32: {
    double d = double(read<int32_t>(sp));
    sp -= ValueSize - 4;
    write(sp, d);
    write<uint64_t>(sp + 8, uint64_t(ValueKind::Real) << 32);
    NEXT_AFTER_PUSH();
}

#define CONST_ARITHMETIC(expression)                                                               \
    {                                                                                              \
        const uint32_t kindWord = read<uint32_t>(sp + 12);                                         \
        if (__builtin_expect(!isRealKind(kindWord), 0)) goto generic;                              \
        const double x = read<double>(sp), y = ip->k;                                              \
        write(sp, (expression));                                                                   \
        write<uint64_t>(sp + 8, uint64_t(kindWord) << 32);                                         \
        NEXT(2);                                                                                   \
    }

constAdd:
    CONST_ARITHMETIC(x + y)
constSubtract:
    CONST_ARITHMETIC(x - y)
constMultiply:
    CONST_ARITHMETIC(x * y)

constCompare: {
    if (__builtin_expect(!isRealKind(read<uint32_t>(sp + 12)), 0)) {
        goto generic;
    }
    bool r = relationHolds(ip->a, read<double>(sp) - ip->k, ComparisonEpsilon);
    sp += ValueSize - 4;
    write<int32_t>(sp, r ? 1 : 0);
    NEXT(2);
}

textCaseBranch: {
    // dup.v 0; push.s K; cmp.s.v; bt/bf: the Value on top stays.
    const int taken = PUMP_DUE() ? -1 : textBranchTaken(reinterpret_cast<const Value*>(sp), ip);
    if (__builtin_expect(taken < 0, 0)) goto generic;
    BRANCH_OR_NEXT(taken, ip->b, 4);
}

localTextCompareBranch: {
    // pushloc X; push.s K; cmp.s.v; bt/bf with nothing left on the stack.
    const int taken = ip->second >= locals.count || PUMP_DUE() ? -1 : textBranchTaken(locals.slots + ip->second, ip);
    if (__builtin_expect(taken < 0, 0)) goto generic;
    BRANCH_OR_NEXT(taken, ip->b, 4);
}

constCompareBranch: {
    if (__builtin_expect(!isRealKind(read<uint32_t>(sp + 12)) || PUMP_DUE(), 0)) {
        goto generic;
    }
    const bool taken = branchTaken(ip->c, read<double>(sp) - ip->k);
    sp += ValueSize;
    BRANCH_OR_NEXT(taken, ip->b, 3);
}

// The two Values on top must both be Reals for the inline forms below.
#define TWO_REALS_OR_GENERIC()                                                                         \
    if (__builtin_expect(!isRealKind(read<uint32_t>(sp + 12)) || !isRealKind(read<uint32_t>(sp + 28)), 0)) \
    goto generic;
// The two Values on top replaced by the Real z.
#define POP_TWO_PUSH_REAL(z)  \
    sp += ValueSize;          \
    write(sp, z);             \
    write<uint64_t>(sp + 8, uint64_t(ValueKind::Real) << 32);

#define VALUE_ARITHMETIC(operator_)                                                                        \
    {                                                                                                      \
        TWO_REALS_OR_GENERIC()                                                                             \
        double z = read<double>(sp + 16) operator_ read<double>(sp);                                      \
        POP_TWO_PUSH_REAL(z)                                                                              \
        NEXT(1);                                                                                           \
    }

addValues: {
    // Two Reals, or two texts joined inline; other pairs take the handler.
    if (__builtin_expect(!isRealKind(read<uint32_t>(sp + 12)) || !isRealKind(read<uint32_t>(sp + 28)), 0)) {
        if (!joinTopTexts(sp)) goto generic;
        NEXT(1);
    }
    const double z = read<double>(sp + 16) + read<double>(sp);
    POP_TWO_PUSH_REAL(z)
    NEXT(1);
}
subtractValues:
    VALUE_ARITHMETIC(-)
multiplyValues:
    VALUE_ARITHMETIC(*)

branchAlways:
    if (PUMP_DUE()) goto generic;
    ++branchCounter;
    ip = base + ip->b;
    DISPATCH();

branchIfFalse:
    if (PUMP_DUE()) goto generic;
    BRANCH_OR_NEXT(pop<int32_t>(sp) == 0, ip->b, 1);

branchIfTrue:
    if (PUMP_DUE()) goto generic;
    BRANCH_OR_NEXT(pop<int32_t>(sp) != 0, ip->b, 1);

localConstCompareBranch: {
    // pushloc; push K; cmp; bt/bf with nothing left on the stack.
    const TranslatedInstruction& compare = ip[1];
    if (__builtin_expect(uint32_t(ip->a) >= locals.count || sp < roomLimit + ValueSize || PUMP_DUE(), 0)) goto generic;
    const Value* cell = locals.slots + ip->a;
    if (__builtin_expect(!isRealKind(cell->kindWord), 0)) {
        goto generic;
    }
    BRANCH_OR_NEXT(branchTaken(compare.c, cell->real - compare.k), compare.b, 4);
}

// Stores a Real result into local slot `slot` as pop.v.v would (flags 0, the
// item's kind word); a cell holding a reference, or a slot the fast loop may not
// store to, takes the plain path.
#define STORE_LOCAL_OR_GENERIC(slot, value, kindWord)                                    \
    {                                                                                    \
        if (__builtin_expect(uint32_t(slot) >= storableLocals, 0)) goto generic;         \
        Value* target = locals.slots + (slot);                                           \
        if (__builtin_expect(target->needsRelease(), 0)) goto generic;                   \
        target->real = (value);                                                          \
        write<uint64_t>(reinterpret_cast<uint8_t*>(target) + 8, uint64_t(kindWord) << 32); \
    }

// pushloc X; push K; op; pop Y: the result goes straight into Y.
#define LOCAL_CONST_STEP(operator_)                                                                       \
    {                                                                                                     \
        if (__builtin_expect(uint32_t(ip->a) >= locals.count || sp < roomLimit + ValueSize, 0)) goto generic; \
        const Value* cell = locals.slots + ip->a;                                                         \
        const uint32_t kindWord = cell->kindWord;                                                         \
        if (__builtin_expect(!isRealKind(kindWord), 0)) goto generic;                                     \
        STORE_LOCAL_OR_GENERIC(ip->b, cell->real operator_ ip[1].k, kindWord)                             \
    }
#define LOCAL_CONST_ARITHMETIC(operator_) \
    {                                     \
        LOCAL_CONST_STEP(operator_)       \
        NEXT(4);                          \
    }
localConstAdd:
    LOCAL_CONST_ARITHMETIC(+)
localConstSubtract:
    LOCAL_CONST_ARITHMETIC(-)
localConstMultiply:
    LOCAL_CONST_ARITHMETIC(*)

// pushloc X; push K; op; pop Y; b HEAD, where HEAD is pushloc Z; push K2; cmp;
// bt/bf: the step, the jump and the test with the loop's own two branches
// counted. When the test cannot run inline (or the next branch would pump
// messages) it goes on with the jump's record, which does it all one by one.
#define LOCAL_CONST_LOOP(operator_)                                                                        \
    {                                                                                                      \
        LOCAL_CONST_STEP(operator_)                                                                        \
        const TranslatedInstruction* head = base + ip[4].b;                                                \
        const Value* tested = locals.slots + head->a;                                                      \
        if (__builtin_expect(uint32_t(head->a) >= locals.count || !isRealKind(tested->kindWord) ||         \
                                 ((branchCounter + 1) & BranchPumpMask) == 0 ||                            \
                                 ((branchCounter + 2) & BranchPumpMask) == 0, 0)) {                        \
            NEXT(4);                                                                                       \
        }                                                                                                  \
        branchCounter += 2;                                                                                \
        const TranslatedInstruction& compare = head[1];                                                    \
        ip = branchTaken(compare.c, tested->real - compare.k) ? base + compare.b : head + 4;               \
        DISPATCH();                                                                                        \
    }
localConstAddLoop:
    LOCAL_CONST_LOOP(+)
localConstSubtractLoop:
    LOCAL_CONST_LOOP(-)
localConstMultiplyLoop:
    LOCAL_CONST_LOOP(*)

// pushloc X; then one to three times push a text (a constant or another local)
// and add; pop X, while X alone holds its text: the pieces go onto the end of
// X's own record, growing it geometrically, and X keeps the record with flags 0
// as the adds' result would be stored. A text that is shared, a piece that is
// not a text or is X's own, or no memory: the records one by one.
localAppendText: {
    if (__builtin_expect(uint32_t(ip->a) >= storableLocals, 0)) goto generic;
    Value* cell = locals.slots + ip->a;
    if (!cell->is(ValueKind::String) || !cell->str) goto generic;
    if (cell->str->refCount != 1) {
        if (!appendToSharedLocal(ip, cell, locals)) goto generic;
        NEXT(2 + 2 * (ip->c & 3));
    }
    const char* piece[3];
    size_t pieceLength[3];
    if (!textPieces(ip, locals, cell->str, piece, pieceLength) ||
        !appendTextPieces(cell->str, piece, pieceLength, ip->c & 3)) {
        goto generic;
    }
    cell->flags = 0;
    NEXT(2 + 2 * (ip->c & 3));
}

addAppendLocal:
    // Texts whose sum goes back to the left one's local: appended in place.
    // Anything else adds as addValues does; the records after it run as written.
    if (!isRealKind(read<uint32_t>(sp + 12)) && appendSumToLocal(ip, sp, locals, storableLocals)) {
        sp += 2 * ValueSize;
        NEXT(2 + 2 * (ip->c & 3));
    }
    goto addValues;

// A Real variable's cell and the next record's constant: the result pushed as
// push, push K and op would leave it (flags 0, the cell's kind word), three records on.
#define PUSH_CONST_RESULT(cell, operator_)                          \
    sp -= ValueSize;                                                \
    write(sp, (cell)->real operator_ ip[1].k);                      \
    write<uint64_t>(sp + 8, uint64_t((cell)->kindWord) << 32);      \
    NEXT(3);

// pushloc X; push K; op: the result pushed as the three would leave it.
#define LOCAL_CONST_ARITHMETIC_PUSH(operator_)                                                            \
    {                                                                                                     \
        if (__builtin_expect(uint32_t(ip->a) >= locals.count || sp < roomLimit + ValueSize, 0)) goto generic; \
        const Value* cell = locals.slots + ip->a;                                                         \
        if (__builtin_expect(!isRealKind(cell->kindWord), 0)) goto generic;                               \
        PUSH_CONST_RESULT(cell, operator_)                                                                \
    }
localConstAddPush:
    LOCAL_CONST_ARITHMETIC_PUSH(+)
localConstSubtractPush:
    LOCAL_CONST_ARITHMETIC_PUSH(-)
localConstMultiplyPush:
    LOCAL_CONST_ARITHMETIC_PUSH(*)

// push K; op; pop X: the item on top and the constant, the result into X.
#define CONST_ARITHMETIC_TO_LOCAL(operator_)                                      \
    {                                                                             \
        const uint32_t kindWord = read<uint32_t>(sp + 12);                        \
        if (__builtin_expect(!isRealKind(kindWord), 0)) goto generic;             \
        STORE_LOCAL_OR_GENERIC(ip->b, read<double>(sp) operator_ ip->k, kindWord) \
        sp += ValueSize;                                                          \
        NEXT(3);                                                                  \
    }
constAddToLocal:
    CONST_ARITHMETIC_TO_LOCAL(+)
constSubtractToLocal:
    CONST_ARITHMETIC_TO_LOCAL(-)
constMultiplyToLocal:
    CONST_ARITHMETIC_TO_LOCAL(*)

// op; pop X over two Reals: the result into X.
#define VALUE_ARITHMETIC_TO_LOCAL(operator_)                                                               \
    {                                                                                                      \
        TWO_REALS_OR_GENERIC()                                                                             \
        STORE_LOCAL_OR_GENERIC(ip->a, read<double>(sp + 16) operator_ read<double>(sp), uint32_t(ValueKind::Real)) \
        sp += 2 * ValueSize;                                                                               \
        NEXT(2);                                                                                           \
    }
// op; push K; op2 [; pop X] over two Reals: both steps with the value kept in a
// register between them, the result pushed or stored into X.
#define VALUE_CONST_ARITHMETIC(operator_)                                                                  \
    {                                                                                                      \
        TWO_REALS_OR_GENERIC()                                                                             \
        double z = read<double>(sp + 16) operator_ read<double>(sp);                                      \
        const double k = ip[1].k;                                                                          \
        const uint8_t form = ip->c;                                                                        \
        z = (form & 3) == 0 ? z + k : (form & 3) == 1 ? z - k : z * k;                                     \
        if (form & 4) {                                                                                    \
            STORE_LOCAL_OR_GENERIC(ip->b, z, uint32_t(ValueKind::Real))                                    \
            sp += 2 * ValueSize;                                                                           \
            NEXT(4);                                                                                       \
        }                                                                                                  \
        POP_TWO_PUSH_REAL(z)                                                                               \
        NEXT(3);                                                                                           \
    }
addValuesConst:
    VALUE_CONST_ARITHMETIC(+)
subtractValuesConst:
    VALUE_CONST_ARITHMETIC(-)
multiplyValuesConst:
    VALUE_CONST_ARITHMETIC(*)

addToLocal:
    // Two texts whose sum goes back to the left one's local: appended in place.
    // Other texts join inline and the pop's own record stores the sum.
    if (__builtin_expect(!isRealKind(read<uint32_t>(sp + 12)), 0)) {
        if (appendSumToLocal(ip, sp, locals, storableLocals)) {
            sp += 2 * ValueSize;
            NEXT(2);
        }
        if (joinTopTexts(sp)) NEXT(1);
    }
    VALUE_ARITHMETIC_TO_LOCAL(+)
subtractToLocal:
    VALUE_ARITHMETIC_TO_LOCAL(-)
multiplyToLocal:
    VALUE_ARITHMETIC_TO_LOCAL(*)

callScript: {
    // A script with translated code, entered as enterScript does it when no
    // tracing, profiling or object model asks for more: its frame right below
    // the arguments (arguments that are not 8-byte aligned take the handler).
    // The verifier saw the arguments on the stack, so they lie inside the block.
    const CallSite* site = ip->site;
    if (__builtin_expect(site->generation != scriptTableGeneration, 0)) goto resolveCall;
    if (__builtin_expect(!inlineCalls || sp < roomLimit + CallRoom || (reinterpret_cast<uintptr_t>(sp) & 7), 0)) {
        goto generic;
    }
    // A call is a safe point: with the interrupt word set the handler takes it.
    if (__builtin_expect(interruptWord.load(std::memory_order_relaxed) != 0, 0)) goto generic;
    const int32_t n = ip->b;
    uint8_t* const top = context->stackBlock + context->stackSize;
    auto* frame = reinterpret_cast<CallFrame*>(sp - sizeof(CallFrame));
    frame->callerPc = int32_t(ip->third);
    frame->callerArgumentCount = currentArgumentCount;
    frame->callerFrameDistance =
        context->framePointer ? top - reinterpret_cast<uint8_t*>(context->framePointer) : -1;
    frame->callerSelf = context->self;
    frame->callerOther = context->other;
    frame->argumentsObject = nullptr;
    frame->callerCode = code;
    frame->callerLineTable = context->lineTable;
    frame->callerDebugSource = context->debugSource;
    frame->callerCodeName = context->codeName;
    frame->tryRecords = nullptr;
    frame->callerLocalsKept = context->localsKept;
    frame->callerInstructionOffset = ip->pc;
    frame->callerLocals = context->locals;
    const uint8_t* callerArguments = reinterpret_cast<uint8_t*>(currentArguments);
    // Inside the block when 0 <= top - callerArguments <= the block's size (null lies outside).
    const uintptr_t callerArgumentsDistance = uintptr_t(top) - uintptr_t(callerArguments);
    frame->callerArgumentsDistance =
        callerArgumentsDistance <= uintptr_t(context->stackSize) ? int64_t(callerArgumentsDistance) : -1;
    frame->calleeArgumentCount = n;
    frame->argumentShift = 0;
    frame->profiled = 0;
    frame->callerResume = int32_t(ip->second);

    // pc, the handler index and the code fields wait for the next hand-over.
    context->lineTable = site->lineTable;
    context->debugSource = site->debugSource;
    context->codeName = site->codeName;
    context->framePointer = frame;
    ++context->callDepth;
    currentArgumentCount = n;
    currentArguments = reinterpret_cast<Value*>(sp);

    code = site->callee;
    base = site->calleeBase;
    ip = site->entry;
    sp = reinterpret_cast<uint8_t*>(frame);
    if (site->localSlots > 0) {
        // The pooled locals object on top, taken inline when it shows enough slots.
        if (ScriptObject* const taken = takePooledLocals(uint32_t(site->localSlots))) {
            context->locals = taken;
            context->localsKept = 0;
            locals.look(taken);
            storableLocals = locals.count;  // inline calls run only outside object-model mode
            DISPATCH();
        }
        // Else the locals object comes from a call: hand over, make it, and read the state back.
        context->locals = nullptr;
        context->localsKept = 1;
        handOverCode(context, code);
        context->pc = ip->pc;
        context->handlerIndex = int32_t(ip - base);
        enterWithLocals(context, site->localSlots);
        if (__builtin_expect(ExceptionState.exceptionUnwinding || context->endingRun, 0)) {
            stopBefore(context, ip->pc, sp);
            goto afterHandler;
        }
        locals.look(context->locals);
        storableLocals = locals.count;  // inline calls run only outside object-model mode
        DISPATCH();
    }
    context->locals = nullptr;
    context->localsKept = 1;
    locals.look(nullptr);
    storableLocals = 0;
    DISPATCH();
}

resolveCall: {
    // The call site's first run, or the scripts changed since: find the callee
    // again. A callee without translated code yet is entered by the handler.
    CallSite* site = ip->site;
    ScriptAsset* script = uint32_t(ip->a) < uint32_t(ScriptTable.count) ? ScriptTable.records[ip->a] : nullptr;
    CodeEntry* entry = script ? script->codeEntry : nullptr;
    CodeObject* callee = entry ? entry->codeObject : nullptr;
    if (!callee || !callee->translatedCode || !callee->offsetMap) goto generic;
    const int32_t entryOffset = entry->entryOffset;
    const uint8_t* calleeBytes = callee->bytecode();
    const int32_t calleeLength = calleeBytes ? std::max(callee->length(), 0) : 0;
    if (uint32_t(entryOffset) > uint32_t(calleeLength) || (entryOffset & 3)) goto generic;
    const int32_t entryIndex = callee->offsetMap[entryOffset / 4];
    if (entryIndex < 0) goto generic;
    site->localSlots = std::max(entry->localsCount, callee->localsCount());
    site->callee = callee;
    site->calleeBase = static_cast<TranslatedInstruction*>(callee->translatedCode);
    site->entry = site->calleeBase + entryIndex;
    site->lineTable = entry->lineTable;
    site->debugSource = entry->debugSource;
    site->codeName = entry->name ? entry->name : script->name;
    site->generation = scriptTableGeneration;
    goto callScript;
}

callBuiltin: {
    // A built-in called as its handler calls it, after the context is given
    // what error reports and a run's end read of it: the code, the call's
    // offset and the stack top. pc and the handler index wait: a throw that
    // lands in this run sets them to its catch, and nothing else reads them
    // while a built-in runs. Under tracing, the profiler or the object model
    // the handler runs it.
    if (__builtin_expect(!inlineCalls, 0)) goto generic;
    handOverCode(context, code);
    context->instructionOffset = ip->pc;
    context->instructionSp = sp;
    sp = callBuiltinAt(ip->a, ip->b, sp, context);
    // A throw or a run's end (or the code moved, which nothing else does): on
    // as after any handler.
    if (__builtin_expect(ExceptionState.exceptionUnwinding || context->endingRun || context->codeObject != code, 0)) {
        goto afterHandler;
    }
    // Else only the windows may be stale: a script the built-in ran may have
    // grown self's (or the locals') slot array. The profiler and the modes
    // stay as they were (a frame, never a call, switches the profiler on).
    context->instructionSp = nullptr;
    locals.look(context->locals);
    self.look(context->self);
    storableLocals = locals.count;
    storableSelf = self.count;
    ++ip;
    if (__builtin_expect(sp < roomLimit, 0)) goto grow;
    DISPATCH();
}

returnValue: {
    // As returnWithValue and returnFromFunction do it, back into a caller that
    // the fast loop called (its frame holds where it goes on), when no try
    // record is open (such frames never open a profiler section).
    CallFrame* frame = context->framePointer;
    if (__builtin_expect(!frame || frame->callerResume <= 0 || frame->tryRecords, 0)) goto generic;

    const uint64_t low = read<uint64_t>(sp), high = read<uint64_t>(sp + 8);
    uint8_t* const top = context->stackBlock + context->stackSize;
    uint8_t* const end = reinterpret_cast<uint8_t*>(frame + 1);
    const int32_t n = frame->calleeArgumentCount;
    uint8_t* const past = end + int64_t(n) * ValueSize + frame->argumentShift;
    ScriptObject* const ownLocals = context->localsKept == 0 ? context->locals : nullptr;
    // Slots and arguments that hold Reals, texts, or arrays others hold too, are released
    // here; an array's last reference or a locals object of another shape calls out.
    uint32_t kinds = 0;  // Real is kind 0: arguments that are all Reals hold nothing to release
    for (uint8_t* at = end, *const last = end + int64_t(n) * ValueSize; at != last; at += ValueSize) {
        kinds |= read<uint32_t>(at + 12);
    }
    const bool argumentsCounted = (kinds & 0xFFFFFFu) != 0;
    --context->callDepth;
    ScriptObject* const callerSelf = frame->callerSelf;
    if (callerSelf != context->self) {
        context->self = callerSelf;
        self.look(callerSelf);
        storableSelf = self.count;  // frames the fast loop made run outside object-model mode
    }
    context->other = frame->callerOther;
    context->lineTable = frame->callerLineTable;
    context->debugSource = frame->callerDebugSource;
    context->codeName = frame->callerCodeName;
    context->framePointer =
        frame->callerFrameDistance < 0 ? nullptr : reinterpret_cast<CallFrame*>(top - frame->callerFrameDistance);
    context->locals = frame->callerLocals;
    context->localsKept = frame->callerLocalsKept;
    currentArguments =
        frame->callerArgumentsDistance < 0 ? nullptr : reinterpret_cast<Value*>(top - frame->callerArgumentsDistance);
    currentArgumentCount = frame->callerArgumentCount;
    code = frame->callerCode;
    base = static_cast<TranslatedInstruction*>(code->translatedCode);
    ip = base + (frame->callerResume - 1);
    // The locals, then the arguments, released in place; the first value whose
    // release may run more (or a locals object of another shape) hands the rest
    // to a call: hand over, release, and read the state back.
    ScriptObject* rest = ownLocals;
    bool released = !ownLocals || (plainPooledShape(ownLocals) &&
                                   releaseInPlace<true>(ownLocals->slots, ownLocals->slotCapacity));
    if (released && ownLocals) {
        poolClearedLocals(ownLocals);
        rest = nullptr;
    }
    if (released && __builtin_expect(argumentsCounted, 0)) {
        released = releaseInPlace<false>(reinterpret_cast<Value*>(end), uint32_t(n));
    }
    if (__builtin_expect(!released, 0)) {
        handOverCode(context, code);
        context->pc = ip->pc;
        context->handlerIndex = int32_t(ip - base);
        sp = releaseAfterReturn(rest, end, n, past - ValueSize, low, high);
        if (__builtin_expect(ExceptionState.exceptionUnwinding || context->endingRun, 0)) {
            stopBefore(context, ip->pc, sp);
            goto afterHandler;
        }
    } else {
        // The result may land on the frame itself (a call without arguments): it was read first.
        sp = past - ValueSize;
        write(sp, low);
        write(sp + 8, high);
    }
    locals.look(context->locals);
    storableLocals = locals.count;
    DISPATCH();
}

pushBuiltin: {
    // An argument variable holding a Real is copied from the arguments as its getter would.
    Value* cell = sharedArgument(ip->c);
    if (__builtin_expect(!cell, 0)) goto generic;
    if (__builtin_expect(!isRealKind(cell->kindWord), 0)) {
        sp = pushSharedCopy(sp, cell);
        NEXT_AFTER_PUSH();
    }
    sp -= ValueSize;
    copyValueBytes(sp, reinterpret_cast<const uint8_t*>(cell));
    NEXT_AFTER_PUSH();
}

argumentReturn: {
    // pushbltn argumentN; ret.v: the argument pushed as pushBuiltin does it, then the return.
    const Value* cell = realArgument(ip->c);
    if (__builtin_expect(!cell || sp < roomLimit + ValueSize, 0)) goto generic;
    sp -= ValueSize;
    copyValueBytes(sp, reinterpret_cast<const uint8_t*>(cell));
    ++ip;
    goto returnValue;
}

localReturn: {
    // pushloc X; ret.v returning inline from a call that owns its locals: they
    // are freed by the return, so the local's value moves out instead of being
    // copied and released, its array's owner mark left as that would leave it.
    CallFrame* const frame = context->framePointer;
    if (__builtin_expect(uint32_t(ip->a) >= locals.count || context->localsKept != 0 || !frame ||
                             frame->callerResume <= 0 || frame->tryRecords || sp < roomLimit + ValueSize,
                         0)) {
        goto pushLocal;
    }
    Value* const cell = locals.slots + ip->a;
    if (__builtin_expect(!isSharedKind(cell->kindWord), 0)) goto pushLocal;
    Value moved = read<Value>(reinterpret_cast<const uint8_t*>(cell));
    if (moved.is(ValueKind::Array)) disownArray(moved);
    cell->setRaw(ValueKind::Unset);
    sp -= ValueSize;
    write(sp, moved);
    ++ip;
    goto returnValue;
}

addReturn: {
    // add.v.v; ret.v: two Reals added as addValues does it, or two texts joined, then the return.
    if (__builtin_expect(!isRealKind(read<uint32_t>(sp + 12)) || !isRealKind(read<uint32_t>(sp + 28)), 0)) {
        if (!joinTopTexts(sp)) goto generic;
        ++ip;
        goto returnValue;
    }
    const double z = read<double>(sp + 16) + read<double>(sp);
    POP_TWO_PUSH_REAL(z)
    ++ip;
    goto returnValue;
}

argumentConstCompareBranch: {
    // pushbltn argumentN; push K; cmp; bt/bf with nothing left on the stack.
    const TranslatedInstruction& compare = ip[1];
    const Value* cell = realArgument(ip->c);
    if (__builtin_expect(!cell || sp < roomLimit + ValueSize || PUMP_DUE(),
                         0)) {
        goto generic;
    }
    BRANCH_OR_NEXT(branchTaken(compare.c, cell->real - compare.k), compare.b, 4);
}

// pushbltn argumentN; push K; op: the result pushed as the three would leave it.
#define ARGUMENT_CONST_ARITHMETIC(operator_)                                                   \
    {                                                                                          \
        const Value* cell = realArgument(ip->c);                                               \
        if (__builtin_expect(!cell || sp < roomLimit + ValueSize, 0)) goto generic;            \
        PUSH_CONST_RESULT(cell, operator_)                                                     \
    }
argumentConstAdd:
    ARGUMENT_CONST_ARITHMETIC(+)
argumentConstSubtract:
    ARGUMENT_CONST_ARITHMETIC(-)
argumentConstMultiply:
    ARGUMENT_CONST_ARITHMETIC(*)

valueToInt32: {
    // A Real inside the 32-bit range truncates toward zero; anything else takes the handler.
    if (__builtin_expect(!isRealKind(read<uint32_t>(sp + 12)), 0)) goto generic;
    const double d = read<double>(sp);
    if (__builtin_expect(!(d > -2147483649.0 && d < 2147483648.0), 0)) goto generic;
    sp += ValueSize - 4;
    write<int32_t>(sp, int32_t(d));
    NEXT(1);
}

localToInt32: {
    // pushloc X; conv.v.i: a Real local inside the 32-bit range pushed as its int32.
    int32_t index = 0;
    if (__builtin_expect(uint32_t(ip->a) >= locals.count || sp < roomLimit + ValueSize ||
                             !localIndex(locals.slots + ip->a, index), 0)) {
        goto generic;
    }
    sp -= 4;
    write<int32_t>(sp, index);
    NEXT(2);
}

// An element of an array the variable (a local, or one of self's) owns, inside its rows.
#define PUSH_ELEMENT(window)                                                            \
    {                                                                                   \
        if (__builtin_expect(uint32_t(ip->a) >= window.count, 0)) goto generic;        \
        const Value* element = readableElement(window.slots + ip->a, read<int32_t>(sp)); \
        if (__builtin_expect(!element, 0)) goto generic;                                \
        NoInstanceFlag = 0;                                                             \
        ArrayIndexFault.pending = 0;                                                    \
        sp -= ValueSize - 4;                                                            \
        copyElementTo(sp, element);                                                     \
        NEXT_AFTER_PUSH();                                                              \
    }
pushLocalElement:
    PUSH_ELEMENT(locals)
pushSelfElement:
    PUSH_ELEMENT(self)

popSelfElement: {
    // A Real, String or Array into an element of an array self's variable owns.
    if (__builtin_expect(uint32_t(ip->a) >= storableSelf || !isSharedKind(read<uint32_t>(sp + 4 + 12)), 0)) {
        goto generic;
    }
    Value* element = storableElement(self.slots + ip->a, read<int32_t>(sp));
    if (__builtin_expect(!element, 0)) goto generic;
    ArrayIndexFault.pending = 0;
    replaceElement(element, sp + 4);
    sp += 4 + ValueSize;
    NEXT(1);
}

popLocalElement: {
    // A Real, String or Array into an element of an array the local owns; the
    // first element write to a local holding nothing counted makes its array.
    if (__builtin_expect(uint32_t(ip->a) >= storableLocals || !isSharedKind(read<uint32_t>(sp + 4 + 12)), 0)) {
        goto generic;
    }
    Value* const cell = locals.slots + ip->a;
    const int32_t index = read<int32_t>(sp);
    Value* element = storableElement(cell, index);
    if (__builtin_expect(!element, 0)) {
        if (cell->needsRelease() || uint32_t(index) >= 4u) goto generic;
        ArrayIndexFault.pending = 0;
        const bool aborted = startLocalArray(cell, sp + 4, index);
        sp += 4 + ValueSize;
        if (__builtin_expect(aborted, 0)) {
            handOverCode(context, code);
            context->pc = ip->pc + ip->length;
            context->handlerIndex = int32_t(ip - base) + 1;
            stopBefore(context, context->pc, sp);
            endRun(context);
            goto afterHandler;
        }
        NEXT(1);
    }
    ArrayIndexFault.pending = 0;
    replaceElement(element, sp + 4);
    sp += 4 + ValueSize;
    NEXT(1);
}

// An element of a local's array (window locals) or of self's (window self) at the
// index `ready` finds, pushed (grows: ValueSize) or put in place of the index on
// top (grows: 0); else the fallback record runs the first record alone.
#define ELEMENT_PUSH(window, ready, grows, fallback, steps)                                                            \
    {                                                                                                                  \
        int32_t index = 0;                                                                                             \
        if (__builtin_expect(uint32_t(ip->b) >= window.count || !(ready), 0)) goto fallback;                           \
        const Value* element = readableElement(window.slots + ip->b, index);                                           \
        if (__builtin_expect(!element, 0)) goto fallback;                                                              \
        NoInstanceFlag = 0;                                                                                            \
        ArrayIndexFault.pending = 0;                                                                                   \
        sp -= grows;                                                                                                   \
        copyElementTo(sp, element);                                                                                    \
        NEXT(steps);                                                                                                   \
    }

// The Real, String or Array at `value` into the element at the index `ready`
// finds, then popped items taken off; else the fallback record runs the first alone.
#define ELEMENT_POP(window, storable, ready, value, popped, fallback, steps)                                           \
    {                                                                                                                  \
        int32_t index = 0;                                                                                             \
        if (__builtin_expect(uint32_t(ip->b) >= storable || !(ready) || !isSharedKind(read<uint32_t>((value) + 12)),   \
                             0))                                                                                       \
            goto fallback;                                                                                             \
        Value* element = storableElement(window.slots + ip->b, index);                                                 \
        if (__builtin_expect(!element, 0)) goto fallback;                                                              \
        ArrayIndexFault.pending = 0;                                                                                   \
        replaceElement(element, value);                                                                                \
        sp += popped;                                                                                                  \
        NEXT(steps);                                                                                                   \
    }

// pushloc I; conv.v.i; push.v V.A[] and pop.v.v V.A[]: at a Real local's index.
#define LOCAL_INDEX_READY \
    (uint32_t(ip->a) < locals.count && sp >= roomLimit + ValueSize && localIndex(locals.slots + ip->a, index))
localIndexPush:
    ELEMENT_PUSH(locals, LOCAL_INDEX_READY, ValueSize, generic, 3)
localIndexPushSelf:
    ELEMENT_PUSH(self, LOCAL_INDEX_READY, ValueSize, generic, 3)
localIndexPop:
    ELEMENT_POP(locals, storableLocals, LOCAL_INDEX_READY, sp, ValueSize, generic, 3)
localIndexPopSelf:
    ELEMENT_POP(self, storableSelf, LOCAL_INDEX_READY, sp, ValueSize, generic, 3)

// push K; push.v V.A[] and pop.v.v V.A[]: at a constant index.
#define CONST_INDEX_READY ((index = ip->a), sp >= roomLimit + ValueSize)
constIndexPush:
    ELEMENT_PUSH(locals, CONST_INDEX_READY, ValueSize, pushInt32, 2)
constIndexPushSelf:
    ELEMENT_PUSH(self, CONST_INDEX_READY, ValueSize, pushInt32, 2)
constIndexPop:
    ELEMENT_POP(locals, storableLocals, ((index = ip->a), true), sp, ValueSize, pushInt32, 2)
constIndexPopSelf:
    ELEMENT_POP(self, storableSelf, ((index = ip->a), true), sp, ValueSize, pushInt32, 2)

// conv.v.i; push.v V.A[] and pop.v.v V.A[]: at the Real index on top, which the
// element takes the place of (a push) or which goes with the value below it (a pop).
valueIndexPush:
    ELEMENT_PUSH(locals, itemIndex(sp, index), 0, valueToInt32, 2)
valueIndexPushSelf:
    ELEMENT_PUSH(self, itemIndex(sp, index), 0, valueToInt32, 2)
valueIndexPop:
    ELEMENT_POP(locals, storableLocals, itemIndex(sp, index), sp + ValueSize, 2 * ValueSize, valueToInt32, 2)
valueIndexPopSelf:
    ELEMENT_POP(self, storableSelf, itemIndex(sp, index), sp + ValueSize, 2 * ValueSize, valueToInt32, 2)

pushReal:
    // push K; conv.i.v (or push.d K; conv.d.v): K as a Real Value.
    if (__builtin_expect(sp < roomLimit + ValueSize, 0)) goto generic;
    sp -= ValueSize;
    write(sp, ip->k);
    write<uint64_t>(sp + 8, uint64_t(ValueKind::Real) << 32);
    NEXT(2);

realReturn:
    // push K; conv.i.v; ret.v: K pushed as a Real Value, then the return's own form.
    if (__builtin_expect(sp < roomLimit + ValueSize, 0)) goto generic;
    sp -= ValueSize;
    write(sp, ip->k);
    write<uint64_t>(sp + 8, uint64_t(ValueKind::Real) << 32);
    ip += 2;
    goto returnValue;

argumentToLocal: {
    // pushbltn argumentN; pop.v.v local: a Real, String or Array argument
    // copied into a local holding nothing counted, as the push and the pop leave it.
    Value* argument = sharedArgument(ip->c);
    if (__builtin_expect(!argument || uint32_t(ip->b) >= storableLocals, 0)) goto pushBuiltin;
    Value* cell = locals.slots + ip->b;
    if (__builtin_expect(cell->needsRelease(), 0)) goto pushBuiltin;
    if (__builtin_expect(isRealKind(argument->kindWord), 1)) {
        copyValueBytes(reinterpret_cast<uint8_t*>(cell), reinterpret_cast<const uint8_t*>(argument));
    } else if (argument->is(ValueKind::String)) {
        addStringRef(argument->str);
        copyValueBytes(reinterpret_cast<uint8_t*>(cell), reinterpret_cast<const uint8_t*>(argument));
    } else {
        if (argument->arr && !argument->arr->owned) claimArray(*argument);
        Value copy;
        copyValueQuickly(copy, *argument);
        settleMovedArray(copy);
        *cell = copy;
    }
    NEXT(2);
}

localToLocal: {
    // pushloc X; pop.v.v Y: a Real, String or Array copied into a local holding
    // nothing counted (or a text), as the push and the pop leave both.
    if (__builtin_expect(uint32_t(ip->a) >= locals.count || uint32_t(ip->b) >= storableLocals, 0)) goto pushLocal;
    const Value* from = locals.slots + ip->a;
    Value* to = locals.slots + ip->b;
    if (__builtin_expect(!isSharedKind(from->kindWord), 0)) goto pushLocal;
    RefString* const replaced = to->is(ValueKind::String) ? to->str : nullptr;
    if (__builtin_expect(to->needsRelease() && (!replaced || from->is(ValueKind::Array)), 0)) goto pushLocal;
    if (__builtin_expect(isRealKind(from->kindWord), 1)) {
        copyValueBytes(reinterpret_cast<uint8_t*>(to), reinterpret_cast<const uint8_t*>(from));
    } else if (from->is(ValueKind::String)) {
        addStringRef(from->str);
        copyValueBytes(reinterpret_cast<uint8_t*>(to), reinterpret_cast<const uint8_t*>(from));
    } else {
        Value* const source = locals.slots + ip->a;
        if (source->arr && !source->arr->owned) claimArray(*source);
        Value copy;
        copyValueQuickly(copy, *source);
        settleMovedArray(copy);
        *to = copy;
    }
    if (replaced) dropTextReference(replaced);
    NEXT(2);
}

pushTwoLocals: {
    // pushloc X; pushloc Y holding Reals, texts or arrays; else the first alone.
    if (__builtin_expect(uint32_t(ip->a) >= locals.count || uint32_t(ip->b) >= locals.count ||
                             sp < roomLimit + 2 * ValueSize,
                         0)) {
        goto pushLocal;
    }
    Value* first = locals.slots + ip->a;
    Value* second = locals.slots + ip->b;
    if (__builtin_expect(isRealKind(first->kindWord) && isRealKind(second->kindWord), 1)) {
        sp -= 2 * ValueSize;
        copyValueBytes(sp + ValueSize, reinterpret_cast<const uint8_t*>(first));
        copyValueBytes(sp, reinterpret_cast<const uint8_t*>(second));
        NEXT(2);
    }
    // Texts and arrays are copied with their references, as pushLocal does.
    if (!isSharedKind(first->kindWord) || !isSharedKind(second->kindWord)) goto pushLocal;
    sp = isRealKind(first->kindWord) ? pushRealCopy(sp, first) : pushSharedCopy(sp, first);
    sp = isRealKind(second->kindWord) ? pushRealCopy(sp, second) : pushSharedCopy(sp, second);
    NEXT(2);
}

textConstantAdd: {
    // push.s K; add.s.v over a text Value: the joined text takes the Value's place, flags 0.
    if (__builtin_expect((read<uint32_t>(sp + 12) & 0xFFFFFFu) != uint32_t(ValueKind::String), 0)) goto generic;
    const RefString* const constant = textConstant(ip);
    if (__builtin_expect(!constant, 0)) goto generic;
    RefString* const joined = joinTexts(read<RefString*>(sp), constant);
    if (__builtin_expect(!joined, 0)) goto generic;
    write(sp, joined);
    write<uint64_t>(sp + 8, uint64_t(ValueKind::String) << 32);
    NEXT(2);
}

pushText: {
    // push.s K; conv.s.v: the constant's shared record, one more reference, as a String Value with flags 0.
    RefString* const record = textConstant(ip);
    if (__builtin_expect(!record, 0)) goto generic;
    ++record->refCount;
    sp -= ValueSize;
    write(sp, record);
    write<uint64_t>(sp + 8, uint64_t(ValueKind::String) << 32);
    ++ip;
    NEXT_AFTER_PUSH();
}

discardValue: {
    // popz.v: a Value holding no reference goes, a text drops its reference; an
    // unset Value (an error) and the other counted kinds take the handler.
    const uint32_t kind = read<uint32_t>(sp + 12) & 0xFFFFFFu;
    if (kind == uint32_t(ValueKind::String)) {
        dropTextReference(read<RefString*>(sp));
    } else if (__builtin_expect(kind - 1u < 4u || kind == uint32_t(ValueKind::Unset), 0)) {
        goto generic;
    }
    sp += ValueSize;
    NEXT(1);
}

constRemainder: {
    // The typed remainder of a Real by a whole non-zero constant.
    if (__builtin_expect(!isRealKind(read<uint32_t>(sp + 12)), 0)) goto generic;
    write(sp, remainderByWhole(read<double>(sp), ip->a));
    write<uint64_t>(sp + 8, uint64_t(ValueKind::Real) << 32);
    NEXT(2);
}

compareValues: {
    // cmp.v.v over two Reals or two texts, as compareSetValues finds it: the int32 result on top.
    const int holds = valuesRelation(sp, ip->a);
    if (__builtin_expect(holds < 0, 0)) goto generic;
    sp += 2 * ValueSize - 4;
    write<int32_t>(sp, holds);
    NEXT(1);
}

localsCompareBranch: {
    // pushloc X; pushloc Y; cmp.v.v; bt/bf over two Reals or two texts, read
    // where they are: no copies made, no references taken. Else the pushes.
    if (__builtin_expect(uint32_t(ip->a) >= locals.count || uint32_t(ip->b) >= locals.count || PUMP_DUE(), 0)) {
        goto pushTwoLocals;
    }
    const Value* left = locals.slots + ip->a;
    const Value* right = locals.slots + ip->b;
    const TranslatedInstruction& compare = ip[2];
    const int relation = compare.c >> 1;
    bool holds;
    if (__builtin_expect(isRealKind(left->kindWord) && isRealKind(right->kindWord), 1)) {
        holds = relationHolds(relation, left->real - right->real, ComparisonEpsilon);
    } else if (left->is(ValueKind::String) && right->is(ValueKind::String)) {
        holds = relationHolds(relation, double(compareTexts(left->str, right->str)), 0.0);
    } else {
        goto pushTwoLocals;
    }
    BRANCH_OR_NEXT(holds == bool(compare.c & 1), compare.b, 4);
}

compareValuesBranch: {
    // cmp.v.v; bt/bf over two Reals or two texts with nothing left on the stack.
    if (PUMP_DUE()) goto generic;
    const int holds = valuesRelation(sp, ip->c >> 1);
    if (__builtin_expect(holds < 0, 0)) goto generic;
    sp += 2 * ValueSize;
    BRANCH_OR_NEXT(holds == (ip->c & 1), ip->b, 2);
}

#undef DISPATCH
#undef NEXT
#undef NEXT_AFTER_PUSH
#undef BRANCH_OR_NEXT
#undef PUMP_DUE
#undef CONST_ARITHMETIC
#undef PUSH_ELEMENT
#undef ELEMENT_PUSH
#undef ELEMENT_POP
#undef LOCAL_INDEX_READY
#undef CONST_INDEX_READY
#undef VALUE_ARITHMETIC
#undef TWO_REALS_OR_GENERIC
#undef POP_TWO_PUSH_REAL
#undef LOCAL_CONST_ARITHMETIC
#undef LOCAL_CONST_ARITHMETIC_PUSH
#undef CONST_ARITHMETIC_TO_LOCAL
#undef VALUE_ARITHMETIC_TO_LOCAL
#undef VALUE_CONST_ARITHMETIC
#undef LOCAL_CONST_LOOP
#undef LOCAL_CONST_STEP
#undef PUSH_CONST_RESULT
#undef STORE_LOCAL_OR_GENERIC
#undef ARGUMENT_CONST_ARITHMETIC
#undef TRANSLATED_OPS

finish:
    finishRun(context, result, sp, savedArgumentCount, true);
}
