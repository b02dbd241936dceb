#include "vm/bytecode_verifier.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "vm/arithmetic_handlers.h"
#include "vm/opcode_handlers.h"
#include "vm/opcodes.h"
#include "vm/vm_stack.h"

bool (*savedBreakpointWord)(const uint8_t* address, uint32_t& word) = nullptr;

namespace {

std::string lastError;
bool lastFailed = false;

// Stack state: bytes above the frame, then above each open with-block frame.
using StackState = std::vector<int32_t>;

// Operand types whose items the stack knows.
int32_t itemSize(uint8_t type) { return operandStackSize(type); }
// Value sizes of the pop forms: 0, 2, 3 to a Real, 4 a Bool, 5 in place, 6 a string.
int32_t popValueSize(uint8_t type) {
    switch (type) {
        case 0: case 3: return 8;
        case 2: case 4: return 4;
        case 5: return VMStack::ValueSize;
        case 6: return VMStack::StringItemSize;
        default: return -1;
    }
}

bool opcodeKnown(uint8_t opcode) {
    const char* name = opcodeMnemonic(opcode);
    return !(std::strlen(name) == 4 && name[0] == 'o' && name[1] == 'p');
}

struct Verifier {
    const uint8_t* code;
    int32_t length;
    int32_t entryOffset;
    const char* name;
    char* message;
    size_t capacity;

    std::vector<int32_t> offsets;   // instruction starts in order
    std::vector<int32_t> indexAt;   // per word position: instruction index, or -1 inside an operand
    std::vector<StackState> states;
    std::vector<uint8_t> seen;
    std::vector<int32_t> work;
    std::vector<std::pair<int32_t, InstructionWord>> replaced;  // breakpoints: offset and the word beneath

    bool fail(int32_t offset, const char* format, ...) __attribute__((format(printf, 3, 4))) {
        char detail[256];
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

    bool flow(int32_t from, int32_t index, const StackState& state) {
        if (index == -2) return true;  // the end of the code: the run or the call ends there
        if (index < 0 || size_t(index) >= offsets.size()) return true;
        if (!seen[size_t(index)]) {
            seen[size_t(index)] = 1;
            states[size_t(index)] = state;
            work.push_back(index);
            return true;
        }
        const StackState& known = states[size_t(index)];
        if (known != state) {
            int32_t a = 0, b = 0;
            for (int32_t n : known) a += n;
            for (int32_t n : state) b += n;
            return fail(offsets[size_t(index)],
                        "the stack differs between the paths into the instruction (%d bytes in %d blocks, and %d bytes "
                        "in %d blocks from offset %d)",
                        int(a), int(known.size()), int(b), int(state.size()), int(from));
        }
        return true;
    }

    bool take(int32_t at, StackState& s, int64_t n) {
        if (n < 0) return fail(at, "the instruction moves the stack by a negative count");
        if (s.back() < n) {
            return fail(at, "the instruction takes %lld bytes from a stack that holds %d", static_cast<long long>(n),
                        int(s.back()));
        }
        s.back() -= int32_t(n);
        return true;
    }
    bool give(int32_t at, StackState& s, int64_t n) {
        if (int64_t(s.back()) + n > INT32_MAX / 2) return fail(at, "the stack grows without bound");
        s.back() += int32_t(n);
        return true;
    }

    // The items a variable reference takes: index, scope, and the objects of scopes -9 and -10.
    bool takeReference(int32_t at, InstructionWord word, StackState& s) {
        int32_t scope;
        bool scopeKnown = true;
        if (hasOperand(word)) {
            uint32_t ref;
            std::memcpy(&ref, code + at + 4, 4);
            if (!(ref & VariableRef::WholeVariable) && !take(at, s, 4)) return false;
            if (ref & VariableRef::ScopeInWord) {
                scope = immediate16(word);
            } else {
                if (!take(at, s, 4)) return false;
                scopeKnown = false;  // the scope item is a run-time value
                scope = 0;
            }
            if (ref & VariableRef::InstanceRelative) scope += 100000;
        } else {
            scope = immediate16(word);
        }
        if (scopeKnown && scope == -9) return take(at, s, VMStack::ValueSize);
        if (scopeKnown && scope == -10) return take(at, s, 2 * VMStack::ValueSize);
        return true;
    }

    bool step(int32_t index) {
        const int32_t at = offsets[size_t(index)];
        const InstructionWord word = wordAt(at);
        const uint8_t slot = slotOf(word);
        const uint8_t t1 = firstType(word), t2 = secondType(word);
        StackState s = states[size_t(index)];
        const int32_t next = size_t(index) + 1 < offsets.size() ? index + 1 : -2;
        const int64_t branchTarget = int64_t(at) + int64_t(branchOffset(word)) * 4;

        switch (slot) {
            case OpcodeSlot::Push:
                if (t1 == 5) {
                    if (!takeReference(at, word, s) || !give(at, s, VMStack::ValueSize)) return false;
                } else if (t1 == 15) {
                    if (!give(at, s, 4)) return false;
                } else if (t1 <= 7) {
                    if (!give(at, s, t1 == 7 ? VMStack::StringItemSize : itemSize(t1))) return false;
                }
                break;
            case OpcodeSlot::PushLocal: case OpcodeSlot::PushGlobal: case OpcodeSlot::PushBuiltin:
                if (!give(at, s, VMStack::ValueSize)) return false;
                break;
            case OpcodeSlot::PushImmediate:
                if (!give(at, s, 4)) return false;
                break;
            case OpcodeSlot::Pop:
                if (t1 == 15) {
                    int32_t size = t2 == 0 || t2 == 3 ? 8 : t2 == 5 ? 16 : 4;
                    int32_t k = 4 * int8_t(word & 0xFF), m = 4 * int8_t((word >> 8) & 0xFF);
                    if (k < 0) return fail(at, "a move below the top by a negative count");
                    if (s.back() < size + k) return take(at, s, size + k);
                    if (m >= 0 ? !take(at, s, m) : !give(at, s, -int64_t(m))) return false;
                } else if (t1 == 2) {
                    int32_t size = popValueSize(t2);
                    if (size < 0) break;  // refused at run time; the run ends
                    if (!take(at, s, size) || !takeReference(at, word, s)) return false;
                } else if (t1 == 5) {
                    if (!takeReference(at, word, s)) return false;
                    if (t2 == 8) {
                        if (!give(at, s, VMStack::ValueSize)) return false;  // the delete form's result
                    } else if (t2 != 9) {
                        int32_t size = popValueSize(t2);
                        if (size >= 0 && !take(at, s, size)) return false;
                    }
                }
                break;
            case OpcodeSlot::Duplicate: {
                uint8_t typeByte = uint8_t((word >> 16) & 0xFF);
                if (((word >> 8) & 0x7F) != 0) {
                    // Rotate (bits 8-14; bit 15 is the single-item flag): the stack keeps its size but must hold both groups.
                    if (typeByte == 5) {
                        int32_t a = int32_t((word >> 4) & 0xF), b = int32_t(word & 0xF);
                        int64_t need = int64_t(a + b) * VMStack::ValueSize;
                        if (s.back() < need) return take(at, s, need);
                    }
                    break;
                }
                int32_t size = typeByte < 7 ? itemSize(typeByte) : 0;
                int64_t n = int64_t(word & 0x7FFF);
                int64_t need = (n + 1) * size;
                if (s.back() < need) return take(at, s, need);
                if (!give(at, s, (word & 0x8000u) ? size : need)) return false;
                break;
            }
            case OpcodeSlot::Convert: case OpcodeSlot::Add: case OpcodeSlot::Subtract: case OpcodeSlot::Multiply:
            case OpcodeSlot::Divide: case OpcodeSlot::Remainder: case OpcodeSlot::IntegerDivide: case OpcodeSlot::And:
            case OpcodeSlot::Or: case OpcodeSlot::Xor: case OpcodeSlot::Negate: case OpcodeSlot::Not:
            case OpcodeSlot::ShiftLeft: case OpcodeSlot::ShiftRight: case OpcodeSlot::Compare: {
                int32_t popped = 0, pushed = 0;
                arithmeticStackEffect(word, popped, pushed);
                if (!take(at, s, popped) || !give(at, s, pushed)) return false;
                break;
            }
            case OpcodeSlot::Branch: {
                int32_t to;
                if (!target(at, branchTarget, to)) return false;
                return flow(at, to, s);
            }
            case OpcodeSlot::BranchIfTrue: case OpcodeSlot::BranchIfFalse: {
                int32_t to;
                if (!take(at, s, 4) || !target(at, branchTarget, to)) return false;
                if (!flow(at, to, s)) return false;
                break;
            }
            case OpcodeSlot::Call: {
                int64_t n = int64_t(word & 0xFFFF);
                if (t1 == 5) {
                    if (!take(at, s, (n + 2) * VMStack::ValueSize)) return false;
                } else if (t1 == 2 && hasOperand(word)) {
                    if (!take(at, s, n * VMStack::ValueSize)) return false;
                } else {
                    break;  // refused at run time: no function named
                }
                if (!give(at, s, VMStack::ValueSize)) return false;
                break;
            }
            case OpcodeSlot::PushEnvironment: {
                if (!take(at, s, (word & 0x800000u) ? VMStack::ValueSize : 4)) return false;
                s.push_back(0);
                int32_t to;
                if (!target(at, branchTarget, to)) return false;
                if (to == -2 || opcodeOf(wordAt(offsets[size_t(to)])) != Opcode::PopEnvironment) {
                    return fail(at, "the with-block does not end at a block end");
                }
                if (!flow(at, to, s)) return false;
                break;
            }
            case OpcodeSlot::PopEnvironment: {
                if (s.size() < 2) return fail(at, "a with-block ends outside any with-block");
                if (s.back() != 0) {
                    return fail(at, "a with-block ends with %d bytes of its own still on the stack", int(s.back()));
                }
                if (((word >> 16) & 0xFF) != 0xF0) {
                    int32_t to;
                    if (!target(at, branchTarget, to)) return false;
                    if (!flow(at, to, s)) return false;
                }
                s.pop_back();
                break;
            }
            case OpcodeSlot::Return: {
                int32_t size = t1 == 15 ? 0 : (t1 <= 6 ? itemSize(t1) : 0);
                return take(at, s, size);
            }
            case OpcodeSlot::Exit:
                return true;
            case OpcodeSlot::PopDiscard:
                if (!take(at, s, itemSize(t1))) return false;
                break;
            case OpcodeSlot::Break:
                // The array-index check reads the index item on top without taking it.
                if ((word & 0xFFFF) == 0xFFFF && s.back() < 4) return take(at, s, 4);
                break;
            default:
                break;
        }
        return flow(at, next, s);
    }

    bool run() {
        if (!code || length <= 0) return true;
        if (!decode()) return false;
        states.assign(offsets.size(), StackState{});
        seen.assign(offsets.size(), 0);
        auto walk = [&](size_t root, int32_t depth) {
            if (seen[root]) return true;
            seen[root] = 1;
            states[root] = StackState{depth};
            work.push_back(int32_t(root));
            while (!work.empty()) {
                int32_t index = work.back();
                work.pop_back();
                if (!step(index)) return false;
            }
            return true;
        };
        if (!offsets.empty() && !walk(0, 0)) return false;
        if (entryOffset > 0 && entryOffset < length && (entryOffset & 3) == 0 && indexAt[size_t(entryOffset / 4)] >= 0 &&
            !walk(size_t(indexAt[size_t(entryOffset / 4)]), 0)) {
            return false;
        }
        // The rest is reached only by exceptions, which land with the thrown value on top.
        for (size_t root = 0; root < offsets.size(); ++root) {
            if (!walk(root, VMStack::ValueSize)) return false;
        }
        return true;
    }
};

}  // namespace

bool verifyBytecode(const uint8_t* code, int32_t length, int32_t entryOffset, const char* codeName, char* message,
                    size_t capacity) {
    if (message && capacity) message[0] = 0;
    Verifier verifier{code, length, entryOffset, codeName, message, capacity, {}, {}, {}, {}, {}, {}};
    return verifier.run();
}

const char* lastVerificationError() { return lastFailed ? lastError.c_str() : nullptr; }

void setLastVerificationError(const char* message) {
    lastFailed = message != nullptr;
    lastError = message ? message : "";
}
