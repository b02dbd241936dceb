/*
 * Turns bytecode into text, one instruction per line, and looks names up in both directions. The
 * dump and whole-text loops call formatCodeListingLine, which appends one line and returns the
 * offset where the next begins. Along the way it records which bits of the instruction word the
 * text already carries, and prints the whole word when something would be lost. Variable and
 * function names are used only if looking them up again gives the same id; otherwise the number is
 * printed.
 */
#include "vm/code_listing.h"

#include <charconv>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "base/debug_output.h"
#include "vm/code_table.h"
#include "vm/loaded_code.h"
#include "vm/name_services.h"
#include "vm/opcodes.h"
#include "vm/variable_names.h"

const char* const MissingStringText = "<missing string>";
const char* const DebugStringText = "<debug string>";

namespace {

// Copies instead of casting the pointer, because an 8-byte operand starts 4 bytes after its
// instruction word and may not be aligned for its type. The caller must make sure that sizeof(T)
// bytes are there.
template <typename T>
T readLittle(const uint8_t* p) {
    T v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

void appendInt(std::string& out, int64_t value) {
    char text[24];
    auto result = std::to_chars(text, text + sizeof text, value);
    out.append(text, result.ptr);
}

// Measures from lineStart because the string may already hold earlier lines. Text that reaches or
// passes the column still gets one space, so neighbouring fields stay apart.
void padTo(std::string& line, size_t lineStart, int column) {
    size_t width = line.size() - lineStart;
    if (width < size_t(column)) line.append(size_t(column) - width, ' ');
    else line.push_back(' ');
}

}  // namespace

// The size test matters to the caller, which reads a 4-byte reference whenever this returns true.
bool listsVariableOperand(uint32_t w) {
    if (!hasOperand(w) || operandSize(firstType(w)) != 4) return false;
    uint8_t slot = slotOf(w);
    return firstType(w) == uint8_t(OperandType::Variable) || (slot >= 1 && slot <= 3) || slot == 5;
}

namespace {

void appendScope(std::string& out, int32_t scope) {
    const char* keyword = scopeKeyword(scope);
    if (keyword) out += keyword;
    else appendInt(out, scope);
}

// Writes scope, dot and variable, then "[]" when the WholeVariable bit is clear and "!" when
// ClearConfigurable is set. With ScopeInWord the scope comes from the instruction word, and
// InstanceRelative adds 100000 to it, so 3 is listed as 100003. Without it the scope stays -1 for
// the name lookup and the text says "stack".
void appendVariable(std::string& out, const char* codeName, InstructionWord w, uint32_t ref) {
    int32_t scope = -1;
    if (ref & VariableRef::ScopeInWord) {
        scope = immediate16(w) + ((ref & VariableRef::InstanceRelative) ? 100000 : 0);
        appendScope(out, scope);
    } else {
        out += (ref & VariableRef::InstanceRelative) ? "stack+" : "stack";
    }
    out.push_back('.');
    int32_t id = int32_t(ref & VariableRef::IdMask);
    const char* name = listingVariableName(codeName, scope, id);
    // A name shared by two variables can resolve to the other one's id. The check catches that and
    // prints "#" and the id, which is unambiguous.
    if (name && isListingIdentifier(name) && resolveVariableName(codeName, scope, name) == id) {
        out += name;
    } else {
        out.push_back('#');
        appendInt(out, id);
    }
    if (!(ref & VariableRef::WholeVariable)) out += "[]";
    if (ref & VariableRef::ClearConfigurable) out.push_back('!');
}

// Follows the same rule as variables: the name must lead back to this id. If a lookup service is
// not set, or the id lies outside 0 to 99999, the plain number is printed.
void appendFunction(std::string& out, int32_t id) {
    const char* name = nullptr;
    if (id >= 0 && id <= 99999 && CodeNameServices.builtinFunctionName) name = CodeNameServices.builtinFunctionName(id);
    int32_t back = -1;
    if (name && isListingIdentifier(name) && CodeNameServices.findFunctionIndex && CodeNameServices.findFunctionIndex(name, &back) &&
        back == id) {
        out += name;
    } else {
        appendInt(out, id);
    }
}

}  // namespace

// Without a precision, to_chars writes the shortest text that reads back as the same value. That
// does not hold for a NaN, whose sign and payload would be lost, so its 64 bits are printed in
// hex.
void appendDouble(std::string& out, double value) {
    if (std::isnan(value)) {
        char text[32];
        std::snprintf(text, sizeof text, "nan:0x%016llX", static_cast<unsigned long long>(readLittle<uint64_t>(reinterpret_cast<const uint8_t*>(&value))));
        out += text;
        return;
    }
    char text[40];
    auto result = std::to_chars(text, text + sizeof text, value);
    out.append(text, result.ptr);
}

// Stays in float throughout: 0.1f prints as 0.1, while widening it to double first would print the
// extra digits of the nearest float.
void appendFloat(std::string& out, float value) {
    if (std::isnan(value)) {
        char text[24];
        std::snprintf(text, sizeof text, "nan:0x%08X", readLittle<uint32_t>(reinterpret_cast<const uint8_t*>(&value)));
        out += text;
        return;
    }
    char text[40];
    auto result = std::to_chars(text, text + sizeof text, value);
    out.append(text, result.ptr);
}

// Control bytes without a short escape take exactly two hex digits, so byte 7 becomes \x07. Bytes
// from 0x80 up pass through unchanged, which keeps multi-byte characters whole. The text must not
// be null.
void appendQuotedText(std::string& out, const char* text) {
    out.push_back('"');
    for (const char* p = text; *p; ++p) {
        unsigned char c = uint8_t(*p);
        switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            default:
                if (c < 0x20 || c == 0x7F) {
                    char hex[8];
                    std::snprintf(hex, sizeof hex, "\\x%02X", c);
                    out += hex;
                } else {
                    out.push_back(char(c));
                }
        }
    }
    out.push_back('"');
}

bool isListingIdentifier(const char* name) {
    if (!name || !*name) return false;
    // The cast to uint8_t is needed because the ctype functions are undefined for negative char
    // values other than EOF.
    if (!(std::isalpha(uint8_t(name[0])) || name[0] == '_')) return false;
    for (const char* p = name; *p; ++p) {
        if (!(std::isalnum(uint8_t(*p)) || *p == '_')) return false;
    }
    return true;
}

const char* listingVariableName(const char* codeName, int32_t scope, int32_t id) {
    if (id < ScriptVariableBase) {
        return CodeNameServices.builtinVariableName ? CodeNameServices.builtinVariableName(id) : nullptr;
    }
    if (!LoadedCode.newFormat) return scriptVariableName(id);
    if (scope == -5 || scope == -7 || scope == -12) return variableNameByScope(codeName, scope, id);
    // Other scopes (self, other, object indexes, instances, the stack) name instance variables.
    return variableNameByScope(codeName, -1, id);
}

// Because built-in names win, a script variable with the same name resolves to the built-in id
// here, and appendVariable then lists it by number.
int32_t resolveVariableName(const char* codeName, int32_t scope, const char* name) {
    if (CodeNameServices.findBuiltinVariable) {
        int32_t index = CodeNameServices.findBuiltinVariable(name);
        if (index >= 0) return index;
    }
    if (!LoadedCode.newFormat) return findVariableIdIfPresent(name);
    int32_t slot;
    if (scope == -5) slot = findGlobalVariableSlot(name);
    else if (scope == -7 || scope == -12) slot = findLocalVariableSlot(codeName, name);
    else slot = findInstanceVariableSlot(name);
    return slot >= 0 ? ScriptVariableBase + slot : -1;
}

int32_t formatCodeListingLine(const char* codeName, const uint8_t* code, int32_t length, int32_t offset, std::string& line) {
    size_t lineStart = line.size();
    char head[16];
    std::snprintf(head, sizeof head, "%6d:", int(offset));
    line += head;
    padTo(line, lineStart, 11);
    // Fewer than 4 bytes cannot hold an instruction word. Returning length ends the callers'
    // loops.
    if (offset < 0 || length - offset < 4) {
        line += "<truncated>\n";
        return length;
    }
    InstructionWord w = readLittle<uint32_t>(code + offset);
    int size = instructionSize(w);
    bool truncated = size > length - offset;
    int shown = truncated ? length - offset : size;
    for (int k = 0; k < shown; ++k) {
        char hex[4];
        std::snprintf(hex, sizeof hex, "%02X", code[offset + k]);
        line += hex;
    }
    padTo(line, lineStart, ListingMnemonicColumn);
    uint8_t op = opcodeOf(w);
    ListingShape shape = listingShape(op);
    line += opcodeMnemonic(op);
    // Collects the bits of the word that the text has expressed so far, starting with the opcode
    // byte. Any new piece of output that conveys bits must add them here, or the raw word is
    // printed as well.
    uint32_t shownMask = 0xFF000000u;
    if (shape == ListingShape::OneSuffix) {
        line.push_back('.');
        line += operandTypeSuffix(firstType(w));
        shownMask |= 0x000F0000u;
    } else if (shape == ListingShape::TwoSuffixes) {
        line.push_back('.');
        line += operandTypeSuffix(firstType(w));
        line.push_back('.');
        line += operandTypeSuffix(secondType(w));
        shownMask |= 0x00FF0000u;
    }
    // Past this point all size bytes lie inside the code, which the operand reads below depend on.
    if (truncated) {
        padTo(line, lineStart, ListingOperandColumn);
        line += "<truncated>\n";
        return length;
    }

    std::string operand;
    const uint8_t* p = code + offset + 4;
    if (shape == ListingShape::Branch && !hasOperand(w)) {
        // Branch distances count 4-byte words from the branch itself, and the listing shows the
        // target: at offset 40 a distance of -3 gives 28. The 64-bit sum cannot overflow.
        appendInt(operand, int64_t(offset) + int64_t(branchOffset(w)) * 4);
        shownMask |= 0x007FFFFFu;
    } else {
        // Set when the operand text already includes the low 16 bits, as a variable's scope or a
        // call's number in parentheses, so that they are not printed twice.
        bool lowShown = false;
        uint8_t t1 = firstType(w);
        if (listsVariableOperand(w)) {
            uint32_t ref = readLittle<uint32_t>(p);
            appendVariable(operand, codeName, w, ref);
            lowShown = (ref & VariableRef::ScopeInWord) != 0;
        } else if (op == Opcode::Call && t1 == uint8_t(OperandType::Int32)) {
            appendFunction(operand, readLittle<int32_t>(p));
            operand.push_back('(');
            appendInt(operand, w & 0xFFFF);
            operand.push_back(')');
            lowShown = true;
        } else if (hasOperand(w)) {
            switch (t1) {
                case 0: appendDouble(operand, readLittle<double>(p)); break;
                case 1: appendFloat(operand, readLittle<float>(p)); break;
                case 2: appendInt(operand, readLittle<int32_t>(p)); break;
                case 3: appendInt(operand, readLittle<int64_t>(p)); break;
                case 4: {
                    int32_t v = readLittle<int32_t>(p);
                    // Only 0 and 1 become words; another stored value is printed as a number so
                    // that it is not lost.
                    if (v == 0 || v == 1) operand += v ? "true" : "false";
                    else appendInt(operand, v);
                    break;
                }
                case 6: {
                    int32_t index = readLittle<int32_t>(p);
                    const char* text = stringConstantText(index);
                    if (text) appendQuotedText(operand, text);
                    else operand += MissingStringText;
                    // The index follows the text because equal or missing strings would not
                    // identify the constant by themselves.
                    operand.push_back('@');
                    appendInt(operand, index);
                    break;
                }
                case 7:
                    operand += DebugStringText;
                    operand.push_back('@');
                    appendInt(operand, readLittle<int32_t>(p));
                    break;
                default: break;
            }
        }
        if (!lowShown) {
            uint32_t low = w & 0xFFFF;
            uint8_t slot = slotOf(w);
            bool signedImmediate = slot == 0 || slot == 4 || slot == 5 || slot == 31;
            bool always = op == Opcode::PushImmediate || (slot == 0 && t1 == uint8_t(OperandType::Int16));
            std::string text;
            // The keyword stands for bits 8 to 11 alone, so the other low bits must be zero:
            // 0x0300 looks up relation 3, but 0x0301 is printed as 769.
            if (op == Opcode::Compare && (low & 0xF0FF) == 0 && relationKeyword(int(low >> 8))) {
                text = relationKeyword(int(low >> 8));
            } else if (op == Opcode::PopWord && scopeKeyword(immediate16(w))) {
                text = scopeKeyword(immediate16(w));
            } else if (low != 0 || always) {
                appendInt(text, signedImmediate ? int64_t(immediate16(w)) : int64_t(low));
            }
            if (!text.empty()) {
                if (!operand.empty()) operand.push_back(' ');
                operand += text;
            }
        }
        // Counts as shown even when nothing was printed, since the low half is left out only when
        // it is zero.
        shownMask |= 0x0000FFFFu;
    }
    // A Break with an operand is expected to leave exactly 0x00FF0000 unshown, and other
    // instructions nothing. Any difference adds the full word in brackets.
    uint32_t expectedHidden = (op == Opcode::Break && hasOperand(w)) ? 0x00FF0000u : 0u;
    if ((w & ~shownMask) != expectedHidden) {
        char raw[24];
        std::snprintf(raw, sizeof raw, "[0x%08X]", w);
        if (!operand.empty()) operand.push_back(' ');
        operand += raw;
    }
    if (!operand.empty()) {
        padTo(line, lineStart, ListingOperandColumn);
        line += operand;
    }
    line.push_back('\n');
    return offset + size;
}

int32_t writeCodeListing(const char* codeName, const uint8_t* bytecode, int32_t length, int32_t offset, DebugOutput& stream) {
    std::string line;
    int32_t next = formatCodeListingLine(codeName, bytecode, length, offset, line);
    stream.write(line.c_str());
    return next;
}

void dumpCode(const char* codeName, const CodeObject* code, DebugOutput& stream) {
    if (!code || !code->bytecode()) return;
    for (int32_t offset = 0; offset < code->length();) {
        offset = writeCodeListing(codeName, code->bytecode(), code->length(), offset, stream);
    }
}

std::string codeListingText(const char* codeName, const uint8_t* bytecode, int32_t length) {
    std::string text;
    for (int32_t offset = 0; offset < length;) offset = formatCodeListingLine(codeName, bytecode, length, offset, text);
    return text;
}
