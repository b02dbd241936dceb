#include "vm/loop/bytecode_verifier.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "vm/builtin_registry.h"
#include "vm/loop/arithmetic_handlers.h"
#include "vm/loop/opcode_handlers.h"
#include "vm/loop/vm_stack.h"
#include "vm/opcodes.h"

bool (*savedBreakpointWord)(const uint8_t* address, uint32_t& word) = nullptr;

namespace {

std::string lastError;
bool lastFailed = false;

// What a stack entry holds. Bool and int32 items share one representation (a
// 32-bit integer), so either stands for the other; the other item types differ
// in size or in what their bytes mean.
enum Item : uint8_t { ItemDouble, ItemFloat, ItemInt, ItemLong, ItemValue, ItemString, ItemFrame, ItemNone };

const char* itemText(uint8_t item) {
    switch (item) {
        case ItemDouble: return "a double";
        case ItemFloat: return "a float";
        case ItemInt: return "an int32";
        case ItemLong: return "an int64";
        case ItemValue: return "a Value";
        case ItemString: return "a string";
        case ItemFrame: return "a with-block frame";
        default: return "nothing";
    }
}

// The item of an operand type 0 to 6; ItemNone for the others.
uint8_t itemOfType(uint8_t type) {
    switch (type) {
        case 0: return ItemDouble;
        case 1: return ItemFloat;
        case 2: case 4: return ItemInt;
        case 3: return ItemLong;
        case 5: return ItemValue;
        case 6: return ItemString;
        default: return ItemNone;
    }
}

int32_t itemBytes(uint8_t item) {
    switch (item) {
        case ItemDouble: case ItemLong: return 8;
        case ItemFloat: case ItemInt: return 4;
        case ItemValue: return VMStack::ValueSize;
        case ItemString: return VMStack::StringItemSize;
        default: return 0;
    }
}

bool opcodeKnown(uint8_t opcode) {
    const char* name = opcodeMnemonic(opcode);
    return !(std::strlen(name) == 4 && name[0] == 'o' && name[1] == 'p');
}

// Stacks are persistent lists of entries (shared tails), so the state kept per
// instruction costs one index and paths that share a prefix share its entries.
// Entry 0 is the empty stack.
struct Entry {
    int32_t below;
    uint8_t item;
};
using State = int32_t;
constexpr State EmptyStack = 0;

struct Verifier {
    const uint8_t* code = nullptr;
    int32_t length = 0;
    int32_t entryOffset = 0;
    const char* name = nullptr;
    char* message = nullptr;
    size_t capacity = 0;
    uint8_t* landings = nullptr;
    std::vector<ReturnLeftovers>* leftovers = nullptr;

    std::vector<int32_t> offsets;   // instruction starts in order
    std::vector<int32_t> indexAt;   // per word position: instruction index, or -1 inside an operand
    std::vector<State> states;
    std::vector<uint8_t> seen;
    std::vector<int32_t> work;
    std::vector<std::pair<int32_t, InstructionWord>> replaced;  // breakpoints: offset and the word beneath
    std::vector<Entry> entries;
    int64_t budget = 0;  // entries made and compared; hostile code cannot make the check slow
    int64_t leftoverBudget = 0;  // items listed for returns, bounded likewise
    // The instruction whose stack after it a probe asks for (see liveItemsAt), and that stack.
    int32_t probe = -1;
    State probeAfter = -1;
    State endState = -1;  // the stack at the end of the code, once a path reached it

    bool fail(int32_t offset, const char* format, ...) __attribute__((format(printf, 3, 4))) {
        char detail[320];
        va_list args;
        va_start(args, format);
        std::vsnprintf(detail, sizeof detail, format, args);
        va_end(args);
        if (message && capacity) {
            std::snprintf(message, capacity, "code %s refused: %s at offset %d", name && *name ? name : "<unnamed>",
                          detail, int(offset));
        }
        return false;
    }

    // ---------------------------------------------------------------- stack states

    uint8_t top(State s) const { return s == EmptyStack ? uint8_t(ItemNone) : entries[size_t(s)].item; }
    State below(State s) const { return entries[size_t(s)].below; }

    bool push(int32_t at, State& s, uint8_t item) {
        if (--budget < 0) return fail(at, "the code is too large or its stack too deep to check");
        entries.push_back(Entry{s, item});
        s = State(entries.size() - 1);
        return true;
    }

    // Takes the top item, which must be of the given kind; what names the reader.
    bool take(int32_t at, State& s, uint8_t item, const char* what) {
        uint8_t found = top(s);
        if (found == item) {
            s = below(s);
            return true;
        }
        if (found == ItemNone) return fail(at, "%s reads %s from an empty stack", what, itemText(item));
        return fail(at, "%s reads %s where the stack holds %s", what, itemText(item), itemText(found));
    }
    bool takeType(int32_t at, State& s, uint8_t type, const char* what) {
        uint8_t item = itemOfType(type);
        if (item == ItemNone) return fail(at, "%s names operand type %u, which is no stack item", what, unsigned(type));
        return take(at, s, item, what);
    }

    bool same(State a, State b) {
        while (a != b) {
            if (a == EmptyStack || b == EmptyStack || --budget < 0) return false;
            if (entries[size_t(a)].item != entries[size_t(b)].item) return false;
            a = below(a);
            b = below(b);
        }
        return true;
    }

    // "3 items: a Value, an int32, ..." (top first).
    std::string describe(State s) const {
        int64_t depth = 0;
        for (State t = s; t != EmptyStack; t = below(t)) ++depth;
        if (depth == 0) return "an empty stack";
        std::string text = std::to_string(depth) + (depth == 1 ? " item: " : " items: ");
        int shown = 0;
        for (State t = s; t != EmptyStack && shown < 4; t = below(t), ++shown) {
            if (shown) text += ", ";
            text += itemText(top(t));
        }
        if (depth > 4) text += ", ...";
        return text;
    }

    // ---------------------------------------------------------------- decoding and flow

    InstructionWord wordAt(int32_t offset) const {
        for (const auto& r : replaced)
            if (r.first == offset) return r.second;
        InstructionWord w;
        std::memcpy(&w, code + offset, 4);
        return w;
    }

    bool decode() {
        indexAt.assign(size_t(length / 4) + 1, -1);
        int32_t pc = 0;
        while (pc + 4 <= length) {
            InstructionWord word = wordAt(pc);
            if (opcodeOf(word) == Opcode::Break && (word & 0xFFFF) == 0) {
                // A breakpoint: the instruction it stands for decides size and effect.
                // A break word that no breakpoint planted is stepped over.
                uint32_t saved = 0;
                if (savedBreakpointWord && savedBreakpointWord(code + pc, saved) && opcodeOf(saved) != Opcode::Break) {
                    replaced.emplace_back(pc, saved);
                    word = saved;
                }
            }
            uint8_t opcode = opcodeOf(word);
            if (!opcodeKnown(opcode)) return fail(pc, "unknown instruction %s (word %08X)", opcodeMnemonic(opcode), unsigned(word));
            int32_t size = instructionSize(word);
            if (int64_t(pc) + size > length) return fail(pc, "the operand of the instruction runs past the end of the code");
            indexAt[size_t(pc / 4)] = int32_t(offsets.size());
            offsets.push_back(pc);
            pc += size;
        }
        if (pc != length && length - pc < 4 && pc < length) {
            return fail(pc, "%d stray bytes end the code", int(length - pc));
        }
        return true;
    }

    // Checks a branch target; -2 for the end of the code, else the instruction index.
    bool target(int32_t from, int64_t to, int32_t& index) {
        if (to < 0 || to > length) return fail(from, "the branch lands at %lld, outside the code", static_cast<long long>(to));
        if (to == length) {
            index = -2;
            return true;
        }
        if ((to & 3) != 0 || indexAt[size_t(to / 4)] < 0) {
            return fail(from, "the branch lands at %lld, inside an instruction", static_cast<long long>(to));
        }
        index = indexAt[size_t(to / 4)];
        return true;
    }

    // The run ends here without a return: what is on top becomes its result, so
    // it must be a whole Value, or the stack must be empty.
    bool runEnds(int32_t at, State s, const char* how) {
        notePassed(at, s);
        uint8_t item = top(s);
        if (item != ItemNone && item != ItemValue) {
            return fail(at, "%s leaves %s on top where the run's result must be a Value", how, itemText(item));
        }
        return true;
    }

    // A path runs off the end of the code: every such path leaves the same stack,
    // so the end knows what it gives back.
    bool reachEnd(int32_t from, State s) {
        if (!runEnds(from, s, "the end of the code")) return false;
        if (endState < 0) {
            endState = s;
            return true;
        }
        if (same(endState, s)) return true;
        if (budget < 0) return fail(from, "the code is too large or its stack too deep to check");
        return fail(from, "the stack differs between the paths to the end of the code (%s, and %s from offset %d)",
                    describe(endState).c_str(), describe(s).c_str(), int(from));
    }

    // The stack an instruction leaves, kept for the probed one; true.
    bool notePassed(int32_t at, State s) {
        if (at == probe && probeAfter < 0) probeAfter = s;
        return true;
    }

    bool flow(int32_t from, int32_t index, State state) {
        notePassed(from, state);
        if (index == -2) return reachEnd(from, state);
        if (index < 0 || size_t(index) >= offsets.size()) return true;
        if (!seen[size_t(index)]) {
            seen[size_t(index)] = 1;
            states[size_t(index)] = state;
            work.push_back(index);
            return true;
        }
        State known = states[size_t(index)];
        if (!same(known, state)) {
            if (budget < 0) return fail(offsets[size_t(index)], "the code is too large or its stack too deep to check");
            return fail(offsets[size_t(index)],
                        "the stack differs between the paths into the instruction (%s, and %s from offset %d)",
                        describe(known).c_str(), describe(state).c_str(), int(from));
        }
        return true;
    }

    // The items a variable reference takes: index, scope, and the objects of scopes -9 and -10.
    bool takeReference(int32_t at, InstructionWord word, State& s) {
        int32_t scope;
        bool scopeKnown = true;
        if (hasOperand(word)) {
            uint32_t ref;
            std::memcpy(&ref, code + at + 4, 4);
            if (!(ref & VariableRef::WholeVariable) && !take(at, s, ItemInt, "the element index of a variable")) return false;
            if (ref & VariableRef::ScopeInWord) {
                scope = immediate16(word);
            } else {
                if (!take(at, s, ItemInt, "the scope of a variable")) return false;
                scopeKnown = false;  // a run-time value; member scopes from the stack are refused when they run
                scope = 0;
            }
            if (ref & VariableRef::InstanceRelative) scope += 100000;
        } else {
            scope = immediate16(word);
        }
        if (scopeKnown && scope == -9) return take(at, s, ItemValue, "the object of a member access");
        if (scopeKnown && scope == -10) {
            return take(at, s, ItemValue, "the object of a member access") &&
                   take(at, s, ItemValue, "the key of a member access");
        }
        return true;
    }

    // A call that reads more arguments than the stack holds: what it calls, how
    // many it wants and how many values were pushed for it.
    bool failShortCall(int32_t at, InstructionWord word, int64_t wants, int64_t got) {
        std::string callee = "a function value";
        if (firstType(word) == 2) {
            int32_t id;
            std::memcpy(&id, code + at + 4, 4);
            if (id >= 0 && id < builtinRegistry.count) {
                callee = builtinRegistry.entries[id].name;
            } else if (id >= FunctionIdScriptBase && id < FunctionIdScriptByIndex) {
                callee = "script " + std::to_string(id - FunctionIdScriptBase);
            } else if (id >= FunctionIdExtensionBase) {
                callee = "extension function " + std::to_string(id - FunctionIdExtensionBase);
            } else {
                callee = "function " + std::to_string(id);
            }
        } else {
            wants -= 2;  // the function value and the this value are not arguments
            got = std::max<int64_t>(got - 2, 0);
        }
        return fail(at, "the call of %s wants %lld argument%s but got %lld (the stack holds no more values)",
                    callee.c_str(), static_cast<long long>(wants), wants == 1 ? "" : "s", static_cast<long long>(got));
    }

    // ---------------------------------------------------------------- one instruction

    bool step(int32_t index) {
        const int32_t at = offsets[size_t(index)];
        const InstructionWord word = wordAt(at);
        const uint8_t slot = slotOf(word);
        const uint8_t t1 = firstType(word), t2 = secondType(word);
        State s = states[size_t(index)];
        const int32_t next = size_t(index) + 1 < offsets.size() ? index + 1 : -2;
        const int64_t branchTarget = int64_t(at) + int64_t(branchOffset(word)) * 4;

        switch (slot) {
            case OpcodeSlot::Push:
                if (t1 == 5) {
                    if (!takeReference(at, word, s) || !push(at, s, ItemValue)) return false;
                } else if (t1 == 15) {
                    if (!push(at, s, ItemInt)) return false;
                } else if (t1 <= 7) {
                    if (!hasOperand(word)) return notePassed(at, s);  // refused when it runs: the run ends
                    if (!push(at, s, t1 == 7 ? uint8_t(ItemString) : itemOfType(t1))) return false;
                }
                break;
            case OpcodeSlot::PushLocal: case OpcodeSlot::PushGlobal: case OpcodeSlot::PushBuiltin:
                if (!push(at, s, ItemValue)) return false;
                break;
            case OpcodeSlot::PushImmediate:
                if (!push(at, s, ItemInt)) return false;
                break;
            case OpcodeSlot::Pop:
                if (t1 == 15) {
                    if (!moveItems(at, word, s)) return false;
                } else if (t1 == 2) {
                    if (t2 == 1) return fail(at, "an assignment names operand type 1, which it cannot store");
                    if (!takeType(at, s, t2, "an assignment") || !takeReference(at, word, s)) return false;
                } else if (t1 == 5) {
                    if (!takeReference(at, word, s)) return false;
                    if (t2 == 8) {
                        if (!push(at, s, ItemValue)) return false;  // the delete form's result
                    } else if (t2 != 9) {
                        if (t2 == 1) return fail(at, "an assignment names operand type 1, which it cannot store");
                        if (!takeType(at, s, t2, "an assignment")) return false;
                    }
                } else {
                    return fail(at, "malformed assignment (form %u)", unsigned(t1));
                }
                break;
            case OpcodeSlot::Duplicate:
                if (!duplicate(at, word, s)) return false;
                break;
            case OpcodeSlot::Convert: case OpcodeSlot::Add: case OpcodeSlot::Subtract: case OpcodeSlot::Multiply:
            case OpcodeSlot::Divide: case OpcodeSlot::Remainder: case OpcodeSlot::IntegerDivide: case OpcodeSlot::And:
            case OpcodeSlot::Or: case OpcodeSlot::Xor: case OpcodeSlot::Negate: case OpcodeSlot::Not:
            case OpcodeSlot::ShiftLeft: case OpcodeSlot::ShiftRight: case OpcodeSlot::Compare: {
                ArithmeticItems items;
                arithmeticItemEffect(word, items);
                const char* what = slot == OpcodeSlot::Compare ? "a comparison"
                                   : slot == OpcodeSlot::Convert ? "a conversion" : "an operator";
                for (int32_t i = 0; i < items.operandCount; ++i) {
                    if (!takeType(at, s, items.operands[i], what)) return false;
                }
                if (items.endsRun) return notePassed(at, s);  // the handler refuses the types and ends the run
                if (items.result != NoItemType && !push(at, s, itemOfType(items.result))) return false;
                break;
            }
            case OpcodeSlot::Branch: {
                int32_t to = -1;
                if (!target(at, branchTarget, to)) return false;
                return flow(at, to, s);
            }
            case OpcodeSlot::BranchIfTrue: case OpcodeSlot::BranchIfFalse: {
                int32_t to = -1;
                if (!take(at, s, ItemInt, "a conditional branch") || !target(at, branchTarget, to)) return false;
                if (!flow(at, to, s)) return false;
                break;
            }
            case OpcodeSlot::Call: {
                int64_t n = int64_t(word & 0xFFFF);
                if (t1 == 5) {
                    n += 2;  // the function value and the this value above the arguments
                } else if (t1 != 2 || !hasOperand(word)) {
                    return notePassed(at, s);  // refused when it runs: no function named; the run ends
                }
                for (int64_t i = 0; i < n; ++i) {
                    if (top(s) == ItemNone) return failShortCall(at, word, n, i);
                    if (!take(at, s, ItemValue, "a call argument")) return false;
                }
                if (!push(at, s, ItemValue)) return false;
                break;
            }
            case OpcodeSlot::PushEnvironment: {
                if (word & 0x800000u) {
                    if (!take(at, s, ItemValue, "the object of a with-block")) return false;
                } else if (!take(at, s, ItemInt, "the target of a with-block")) {
                    return false;
                }
                if (!push(at, s, ItemFrame)) return false;
                int32_t to = -1;
                if (!target(at, branchTarget, to)) return false;
                if (to == -2 || opcodeOf(wordAt(offsets[size_t(to)])) != Opcode::PopEnvironment) {
                    return fail(at, "the with-block does not end at a block end");
                }
                if (!flow(at, to, s)) return false;
                break;
            }
            case OpcodeSlot::PopEnvironment: {
                uint8_t item = top(s);
                if (item == ItemNone) return fail(at, "a with-block ends outside any with-block");
                if (item != ItemFrame) {
                    return fail(at, "a with-block ends with %s of its own still on the stack", itemText(item));
                }
                if (((word >> 16) & 0xFF) != 0xF0) {
                    int32_t to = -1;
                    if (!target(at, branchTarget, to)) return false;
                    if (!flow(at, to, s)) return false;
                }
                s = below(s);
                break;
            }
            case OpcodeSlot::Return: {
                const uint8_t typeByte = uint8_t((word >> 16) & 0xFF);
                if (typeByte != 15) {  // 15 returns Undefined
                    if (typeByte > 6) return fail(at, "a return of type %u, which is no stack item", unsigned(typeByte));
                    if (!takeType(at, s, typeByte, "a return")) return false;
                }
                if (leftovers) noteLeftovers(at, s);
                return notePassed(at, s);
            }
            case OpcodeSlot::Exit:
                if (leftovers) noteLeftovers(at, s);
                return runEnds(at, s, "an exit");
            case OpcodeSlot::PopDiscard:
                if (t1 <= 6 && !takeType(at, s, t1, "a discard")) return false;
                break;
            case OpcodeSlot::Break:
                // The array-index check reads the index item on top without taking it.
                if ((word & 0xFFFF) == 0xFFFF && top(s) != ItemInt) {
                    State copy = s;
                    return take(at, copy, ItemInt, "an array-index check");
                }
                break;
            default:
                break;
        }
        return flow(at, next, s);
    }

    // The items from s down to the empty stack, top first, as the leftover
    // lists give them (at most `left` of them); true when one holds references
    // (a with-block frame restores self and may hold an array).
    bool listItems(State s, int64_t& left, std::vector<int32_t>& items) const {
        bool holdsReferences = false;
        for (; s != EmptyStack && --left >= 0; s = below(s)) {
            uint8_t item = top(s);
            if (item == ItemValue || item == ItemString || item == ItemFrame) holdsReferences = true;
            items.push_back(item == ItemValue    ? LeftoverValue
                            : item == ItemString ? LeftoverString
                            : item == ItemFrame  ? LeftoverFrame
                                                 : itemBytes(item));
        }
        return holdsReferences;
    }

    // Records what a return at offset at leaves below its result, when any of
    // it holds references the return must release. Hostile code with many deep
    // returns gets its lists cut short (top items first): the rest only leaks.
    void noteLeftovers(int32_t at, State s) {
        ReturnLeftovers record{at, {}};
        if (listItems(s, leftoverBudget, record.items)) leftovers->push_back(std::move(record));
    }

    int64_t depthOf(State s) const {
        int64_t depth = 0;
        for (; s != EmptyStack; s = below(s)) ++depth;
        return depth;
    }

    // After run() with probe set: the items below what the probed instruction
    // took (all of its stack when it had not started) and the bytes it took.
    bool probedItems(bool started, std::vector<int32_t>& items, int32_t& taken) {
        const int32_t index = probe >= 0 && probe < length && (probe & 3) == 0 ? indexAt[size_t(probe / 4)] : -1;
        if (index < 0 || !seen[size_t(index)]) return false;
        State before = states[size_t(index)];
        State kept = before;
        if (started) {
            if (probeAfter < 0) return false;
            // Stacks share their tails: what the instruction left alone is the
            // deepest entry its stack before and after have in common.
            State after = probeAfter;
            int64_t a = depthOf(kept), b = depthOf(after);
            for (; a > b; --a) kept = below(kept);
            for (; b > a; --b) after = below(after);
            while (kept != after) {
                kept = below(kept);
                after = below(after);
            }
        }
        taken = 0;
        for (State t = before; t != kept; t = below(t)) {
            if (top(t) == ItemFrame) return false;  // a with-block frame's size is the handlers' business
            taken += itemBytes(top(t));
        }
        int64_t left = INT64_MAX;
        listItems(kept, left, items);
        return true;
    }

    // pop.e.X: the top item (of the second type) moves below the K bytes under it,
    // then the top moves by M bytes. Both counts must fall on item boundaries, and
    // only whole items may be discarded: a negative M would expose stale bytes.
    bool moveItems(int32_t at, InstructionWord word, State& s) {
        const uint8_t t2 = secondType(word);
        int32_t below = 4 * int32_t(int8_t(word & 0xFF));
        int32_t shift = 4 * int32_t(int8_t((word >> 8) & 0xFF));
        if (below < 0) return fail(at, "a stack move below the top by a negative count");
        if (shift < 0) return fail(at, "a stack move that exposes %d bytes below the top", int(-shift));
        if (t2 == 1) return fail(at, "a stack move names operand type 1");
        uint8_t moved = itemOfType(t2);
        if (moved == ItemNone) return fail(at, "a stack move names operand type %u, which is no stack item", unsigned(t2));
        if (!take(at, s, moved, "a stack move")) return false;
        std::vector<uint8_t> passed;
        for (int32_t bytes = 0; bytes < below;) {
            uint8_t item = top(s);
            if (item == ItemNone || item == ItemFrame) {
                return fail(at, "a stack move passes %d bytes where the stack holds %d", int(below), int(bytes));
            }
            bytes += itemBytes(item);
            if (bytes > below) return fail(at, "a stack move of %d bytes ends inside %s", int(below), itemText(item));
            passed.push_back(item);
            s = this->below(s);
        }
        if (!push(at, s, moved)) return false;
        for (size_t i = passed.size(); i-- > 0;) {
            if (!push(at, s, passed[i])) return false;
        }
        const State discarded = s;
        for (int32_t bytes = 0; bytes < shift;) {
            uint8_t item = top(s);
            if (item == ItemNone || item == ItemFrame) {
                return fail(at, "a stack move discards %d bytes where the stack holds %d", int(shift), int(bytes));
            }
            bytes += itemBytes(item);
            if (bytes > shift) return fail(at, "a stack move discards %d bytes, ending inside %s", int(shift), itemText(item));
            s = this->below(s);
        }
        if (leftovers && discarded != s) noteDiscarded(at, discarded, s);
        return true;
    }

    // Records the items a stack move discards (from s down to, not including,
    // kept) when one of them holds a reference, so the move releases them.
    void noteDiscarded(int32_t at, State s, State kept) {
        ReturnLeftovers record{at, {}};
        bool holdsReferences = false;
        for (; s != kept && --leftoverBudget >= 0; s = below(s)) {
            const uint8_t item = top(s);
            if (item == ItemValue || item == ItemString) holdsReferences = true;
            record.items.push_back(item == ItemValue ? LeftoverValue : item == ItemString ? LeftoverString : itemBytes(item));
        }
        if (holdsReferences) leftovers->push_back(std::move(record));
    }

    // dup.X n: the top n + 1 items, all of the word's type, are copied (or the
    // deepest of them alone, bit 15). The rotate form (bits 8-14) moves Values only.
    bool duplicate(int32_t at, InstructionWord word, State& s) {
        const uint8_t typeByte = uint8_t((word >> 16) & 0xFF);
        if (((word >> 8) & 0x7F) != 0) {
            if (typeByte != 5) return true;  // refused with a built-in error; the stack is unchanged
            int32_t count = int32_t((word >> 4) & 0xF) + int32_t(word & 0xF);
            State t = s;
            for (int32_t i = 0; i < count; ++i) {
                if (!take(at, t, ItemValue, "a stack rotation")) return false;
            }
            return true;  // Values change places: the types stay
        }
        if (typeByte > 6) return true;  // copies nothing
        uint8_t item = itemOfType(typeByte);
        if (item == ItemNone) return fail(at, "a duplicate names operand type %u", unsigned(typeByte));
        int32_t n = int32_t(word & 0x7FFF);
        State t = s;
        for (int32_t i = 0; i <= n; ++i) {
            if (!take(at, t, item, "a duplicate")) return false;
        }
        int32_t copies = (word & 0x8000u) ? 1 : n + 1;
        for (int32_t i = 0; i < copies; ++i) {
            if (!push(at, s, item)) return false;
        }
        return true;
    }

    bool run() {
        if (!code || length <= 0) return true;
        if (!decode()) return false;
        states.assign(offsets.size(), EmptyStack);
        seen.assign(offsets.size(), 0);
        budget = 64 * int64_t(offsets.size()) + (1 << 16);
        leftoverBudget = budget;
        entries.reserve(offsets.size() * 2 + 16);
        entries.push_back(Entry{0, ItemNone});  // the empty stack
        auto walk = [&](size_t root, State start) {
            if (seen[root]) return true;
            seen[root] = 1;
            states[root] = start;
            work.push_back(int32_t(root));
            while (!work.empty()) {
                int32_t index = work.back();
                work.pop_back();
                if (!step(index)) return false;
            }
            return true;
        };
        if (!offsets.empty() && !walk(0, EmptyStack)) return false;
        if (entryOffset > 0 && entryOffset < length && (entryOffset & 3) == 0 && indexAt[size_t(entryOffset / 4)] >= 0 &&
            !walk(size_t(indexAt[size_t(entryOffset / 4)]), EmptyStack)) {
            return false;
        }
        // The rest is reached only by exceptions, which land with the thrown value on top.
        State thrown = EmptyStack;
        if (!push(0, thrown, ItemValue)) return false;
        for (size_t root = 0; root < offsets.size(); ++root) {
            if (!walk(root, thrown)) return false;
        }
        if (leftovers && endState > 0) noteLeftovers(length, endState);
        if (landings) {
            for (size_t i = 0; i < offsets.size(); ++i) {
                State s = states[i];
                landings[offsets[i] / 4] = s != EmptyStack && top(s) == ItemValue && below(s) == EmptyStack ? 1 : 0;
            }
        }
        return true;
    }
};

}  // namespace

bool verifyBytecode(const uint8_t* code, int32_t length, int32_t entryOffset, const char* codeName, char* message,
                    size_t capacity, uint8_t* landings, std::vector<ReturnLeftovers>* leftovers) {
    if (message && capacity) message[0] = 0;
    if (landings && code && length > 0) std::memset(landings, 0, size_t(length / 4) + 1);
    Verifier verifier;
    verifier.code = code;
    verifier.length = length;
    verifier.entryOffset = entryOffset;
    verifier.name = codeName;
    verifier.message = message;
    verifier.capacity = capacity;
    verifier.landings = landings;
    verifier.leftovers = leftovers;
    if (leftovers) leftovers->clear();
    return verifier.run();
}

bool liveItemsAt(const uint8_t* code, int32_t length, int32_t entryOffset, int32_t offset, bool started,
                 std::vector<int32_t>& items, int32_t& taken) {
    items.clear();
    taken = 0;
    Verifier verifier;
    verifier.code = code;
    verifier.length = length;
    verifier.entryOffset = entryOffset;
    verifier.probe = offset;
    return verifier.run() && verifier.probedItems(started, items, taken);
}

const char* lastVerificationError() { return lastFailed ? lastError.c_str() : nullptr; }

void setLastVerificationError(const char* message) {
    lastFailed = message != nullptr;
    lastError = message ? message : "";
}
