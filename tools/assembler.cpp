/*
 * Turns assembly text into bytecode. assembleCode hands the text line by line to an Assembler,
 * which reads each line with a LineCursor, resolves names through AssemblySymbols and appends
 * bytes, labels, references and line marks to one AssemblyResult. The length of the byte vector
 * serves as the current code offset throughout. A label may be used before it is defined, so uses
 * of labels are queued and patched by finish() once every line has been read. The first error
 * stops the work and stays in the result, next to whatever was emitted before it.
 */
#include "tools/assembler.h"

#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "vm/builtins/builtin_constants.h"
#include "vm/builtins/constants.h"
#include "vm/code_listing.h"
#include "vm/loaded_code.h"
#include "vm/name_services.h"
#include "vm/opcodes.h"
#include "vm/variables.h"

// An id from 0 to 99999 is reported as built-in whatever the scope; otherwise the scope alone
// decides the kind. kind is set even when the lookup fails: an unknown name in scope -5 gives id
// -1 and kind -5, which unknownVariableHint then uses.
int32_t RuntimeSymbols::variableId(const std::string& codeName, int32_t scope, const std::string& name, int32_t& kind) {
    int32_t id = resolveVariableName(codeName.c_str(), scope, name.c_str());
    kind = id >= 0 && id < 100000 ? -6 : scope == -5 ? -5 : (scope == -7 || scope == -12) ? -7 : -1;
    return id;
}

int32_t RuntimeSymbols::functionId(const std::string& name) {
    int32_t id = -1;
    // The service is a pointer that may be unset, in which case every name counts as unknown. A
    // found id is passed on as it is, and Assembler::function refuses negative ones.
    if (CodeNameServices.findFunctionIndex && CodeNameServices.findFunctionIndex(name.c_str(), &id)) return id;
    return -1;
}

// An explicit index wins over a search; the text, when given, only has to match what is stored
// there. Callers must test error and not the returned index, because a requested -1 comes back
// unchanged.
int32_t RuntimeSymbols::stringIndex(const std::string& text, bool withText, bool hasIndex, int32_t requested, std::string& error) {
    if (hasIndex) {
        const char* stored = stringConstantText(requested);
        if (!withText || (stored && text == stored)) return requested;
        error = "string constant " + std::to_string(requested) + " does not hold that text";
        return -1;
    }
    // The scan goes upwards, so of several entries with equal text the lowest index is used.
    // Writing "text"@index is the way to reach a later duplicate.
    for (int32_t k = 0; k < LoadedCode.stringCount; ++k) {
        const char* stored = stringConstantText(k);
        if (stored && text == stored) return k;
    }
    error = "no string constant holds that text";
    return -1;
}

bool AssemblySymbols::constantValue(const std::string& name, double& value) {
    if (const Value* found = findConstant(name.c_str())) {
        // A constant that exists but is not a real is refused here and does not fall through to
        // the built-in definitions.
        if (!found->is(ValueKind::Real)) return false;
        value = found->real;
        return true;
    }
    // Once the runtime table has entries it is the sole authority; the definitions serve only
    // while it is empty.
    if (ConstantTable.count > 0) return false;
    const BuiltinConstantDefinition* definition = findBuiltinConstantDefinition(name.c_str());
    if (!definition) return false;
    value = definition->value;
    return true;
}

int32_t AssemblyResult::labelOffset(const std::string& name) const {
    auto found = labels.find(name);
    // Defined labels have offsets from 0 up, so -1 cannot be mistaken for one.
    return found == labels.end() ? -1 : found->second;
}

namespace {

// Where to declare a name the tables lack, after the table the lookup searched.
std::string unknownVariableHint(const std::string& name, int32_t kind) {
    // Tested before kind, so a built-in name gets this advice whichever scope it was written in.
    if (findBuiltinVariable(name.c_str()) >= 0) return " (a built-in variable: name it in a builtin line)";
    if (kind == -5) return " (declare it in the globals line)";
    if (kind == -7) return " (name it in the code's .locals line)";
    return " (declare it in an instance line: instance " + name + ")";
}

// The cast matters: isalpha and isalnum are undefined for negative values, which a plain char can
// hold for bytes above 127.
bool isIdentifierStart(char c) { return std::isalpha(uint8_t(c)) || c == '_'; }
bool isIdentifierChar(char c) { return std::isalnum(uint8_t(c)) || c == '_'; }

// A reading position in one line. It keeps a reference to the text, so the string must outlive the
// cursor. Failures are stored here and reach the result only when the caller passes them on
// through cursorError or reports its own message.
struct LineCursor {
    const std::string& text;
    size_t at = 0;
    std::string error;

    explicit LineCursor(const std::string& t) : text(t) {}
    bool atEnd() { skipSpaces(); return at >= text.size(); }
    // Returns a zero at the end of the line, so callers can compare the next character without a
    // bounds check.
    char peek() const { return at < text.size() ? text[at] : '\0'; }
    void skipSpaces() {
        while (at < text.size() && (text[at] == ' ' || text[at] == '\t')) ++at;
    }
    // Moves on only when the word matches. This is a prefix test that does not ask for a word
    // boundary, so where one word begins another, the longer must be tried first.
    bool accept(const char* word) {
        size_t n = std::strlen(word);
        if (text.compare(at, n, word) == 0) {
            at += n;
            return true;
        }
        return false;
    }
    bool fail(const std::string& message) {
        if (error.empty()) error = message;
        return false;
    }
    // Returns an empty string and stays put when no identifier starts here; callers use that to
    // tell a name from something else.
    std::string identifier() {
        size_t start = at;
        if (at < text.size() && isIdentifierStart(text[at])) {
            while (at < text.size() && isIdentifierChar(text[at])) ++at;
        }
        return text.substr(start, at - start);
    }
    // Up to the next space.
    std::string word() {
        skipSpaces();
        size_t start = at;
        while (at < text.size() && text[at] != ' ' && text[at] != '\t') ++at;
        return text.substr(start, at - start);
    }
    bool integer(int64_t& out) {
        skipSpaces();
        const char* begin = text.c_str() + at;
        // Checked up front because strtoll reports no error for text without digits; it would
        // simply return 0.
        if (!(std::isdigit(uint8_t(*begin)) || ((*begin == '-' || *begin == '+') && std::isdigit(uint8_t(begin[1]))))) {
            return fail("a number was expected");
        }
        char* end;
        // strtoll sets errno on overflow but does not clear it on success, so an old ERANGE would
        // otherwise look like a failure.
        errno = 0;
        bool hex = (begin[0] == '0' && (begin[1] == 'x' || begin[1] == 'X'));
        // Unsigned hex is read through strtoull so that full 64-bit patterns fit:
        // 0xFFFFFFFFFFFFFFFF becomes -1. A hex prefix after a sign is not recognised.
        out = hex ? int64_t(std::strtoull(begin, &end, 16)) : std::strtoll(begin, &end, 10);
        if (errno == ERANGE) return fail("number out of range");
        at += size_t(end - begin);
        return true;
    }
    bool quoted(std::string& out) {
        skipSpaces();
        if (peek() != '"') return fail("a quoted text was expected");
        ++at;
        out.clear();
        while (at < text.size() && text[at] != '"') {
            char c = text[at++];
            if (c != '\\') {
                out.push_back(c);
                continue;
            }
            // A backslash as the last character leaves the loop and ends in the unterminated text
            // error.
            if (at >= text.size()) break;
            char e = text[at++];
            switch (e) {
                case 'n': out.push_back('\n'); break;
                case 'r': out.push_back('\r'); break;
                case 't': out.push_back('\t'); break;
                case '"': out.push_back('"'); break;
                case '\\': out.push_back('\\'); break;
                case 'x': {
                    // Takes exactly two hex digits, so \x41B is the byte 0x41 followed by the
                    // letter B.
                    if (at + 2 > text.size() || !std::isxdigit(uint8_t(text[at])) || !std::isxdigit(uint8_t(text[at + 1]))) {
                        return fail("bad \\x escape");
                    }
                    out.push_back(char(std::strtoul(text.substr(at, 2).c_str(), nullptr, 16)));
                    at += 2;
                    break;
                }
                default: return fail(std::string("unknown escape \\") + e);
            }
        }
        if (at >= text.size()) return fail("unterminated text");
        ++at;
        // RuntimeSymbols compares against zero-terminated strings, where a text with a zero byte
        // inside could not match.
        if (out.find('\0') != std::string::npos) return fail("a text cannot hold a zero byte");
        return true;
    }
};

// The position of a raw-word marker "[0x" outside quoted text, or npos.
size_t findRawWord(const std::string& text, size_t from) {
    bool inQuote = false;
    for (size_t k = from; k < text.size(); ++k) {
        char c = text[k];
        if (inQuote) {
            // Skips the escaped character, so \" does not end the quoted part.
            if (c == '\\') ++k;
            else if (c == '"') inQuote = false;
        } else if (c == '"') {
            inQuote = true;
        } else if (c == '[' && text.compare(k, 3, "[0x") == 0) {
            return k;
        }
    }
    return std::string::npos;
}

// The end of the code part of a line: a ';' outside quoted text.
size_t commentStart(const std::string& text) {
    bool inQuote = false;
    for (size_t k = 0; k < text.size(); ++k) {
        char c = text[k];
        if (inQuote) {
            if (c == '\\') ++k;
            else if (c == '"') inQuote = false;
        } else if (c == '"') {
            inQuote = true;
        } else if (c == ';') {
            // A semicolon inside quotes is skipped by the test above, so string operands may
            // contain one.
            return k;
        }
    }
    return text.size();
}

// Copies the value as it lies in memory. The type T fixes how many bytes are emitted, which is why
// callers cast to int32_t, uint32_t or uint64_t before calling.
template <typename T>
void appendLittle(std::vector<uint8_t>& bytes, T value) {
    uint8_t raw[sizeof(T)];
    std::memcpy(raw, &value, sizeof(T));
    bytes.insert(bytes.end(), raw, raw + sizeof(T));
}

// A use of a label that waits for finish(). wordAt is the byte offset of the word to patch: the
// instruction word in fixups, the operand word in offsetFixups. Line and column are kept so that a
// late error points at the use.
struct BranchFixup {
    size_t wordAt;
    std::string label;
    int lineNumber;
    size_t column;  // where the label is written, from 0
};

// Holds references to the symbols and the result, so both must outlive it. Call line() for the
// lines in order, stop at the first false, and call finish() once at the end.
class Assembler {
public:
    Assembler(const std::string& name, AssemblySymbols& s, AssemblyResult& r) : codeName(name), symbols(s), result(r) {}

    bool line(const std::string& raw, int number) {
        // The comment goes first, then trailing blanks and a carriage return, so that text with
        // Windows line ends parses the same way.
        std::string text = raw.substr(0, commentStart(raw));
        while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r')) text.pop_back();
        LineCursor c(text);
        lineNumber = number;
        c.skipSpaces();
        errorAt = c.at;
        if (c.atEnd()) return true;
        // A listing line: offset, colon, the instruction's bytes.
        if (std::isdigit(uint8_t(c.peek()))) {
            while (std::isdigit(uint8_t(c.peek()))) ++c.at;
            // The offset and byte columns of a listing are skipped without being compared to
            // anything: code goes wherever result.bytes ends, so their values may be stale after
            // an edit.
            if (c.peek() != ':') return error("a label or mnemonic was expected");
            ++c.at;
            c.skipSpaces();
            while (std::isxdigit(uint8_t(c.peek()))) ++c.at;
            if (c.atEnd()) return error("the listing line has no instruction");
        }
        if (c.peek() == '.') {
            ++c.at;
            std::string directive = c.identifier();
            if (directive != "line") return error("unknown directive ." + directive);
            int64_t n;
            if (!c.integer(n) || n < 1 || n > INT32_MAX) return error("a line number was expected");
            // The mark takes the current end of the code, which is the offset of the next
            // instruction to be emitted.
            result.lines.push_back({int32_t(result.bytes.size()), int32_t(n)});
            return c.atEnd() || error("unexpected text after the line number");
        }
        // Labels, possibly followed by an instruction.
        while (isIdentifierStart(c.peek())) {
            size_t start = c.at;
            std::string name = c.identifier();
            // An identifier without a colon is the mnemonic, so the cursor goes back and
            // instruction() reads it whole. In push.i the identifier stops at the dot, which also
            // ends up here.
            if (c.peek() != ':') {
                c.at = start;
                break;
            }
            ++c.at;
            // emplace leaves an existing label alone and reports it, which is how duplicates are
            // caught. Several labels in front of one instruction share its offset.
            if (!result.labels.emplace(name, int32_t(result.bytes.size())).second) return error("label " + name + " defined twice");
            if (c.atEnd()) return true;
        }
        return instruction(c);
    }

    // Must run after the last line, when all labels are known. Until then the queued words hold no
    // valid target.
    bool finish() {
        for (const BranchFixup& f : fixups) {
            lineNumber = f.lineNumber;
            errorAt = f.column;
            int32_t target = result.labelOffset(f.label);
            if (target < 0) return error("unknown label " + f.label);
            uint32_t word;
            std::memcpy(&word, &result.bytes[f.wordAt], 4);
            // Branch distances count four-byte words from the branch instruction itself. A branch
            // at 8 to a label at 20 gives (20 - 8) / 4 = 3; from 20 back to 8 gives -3, stored in
            // 23 bits as 0x7FFFFD.
            int64_t field = (int64_t(target) - int64_t(f.wordAt)) / 4;
            // Replaces the low 23 bits and keeps the upper nine. This applies to a raw word too,
            // so a label overrides the distance written in brackets.
            word = (word & 0xFF800000u) | (uint32_t(field) & 0x7FFFFFu);
            std::memcpy(&result.bytes[f.wordAt], &word, 4);
        }
        for (const BranchFixup& f : offsetFixups) {
            lineNumber = f.lineNumber;
            errorAt = f.column;
            int32_t target = result.labelOffset(f.label);
            if (target < 0) return error("unknown label " + f.label);
            // Unlike a branch, this operand is the label's plain byte offset from the start of the
            // code, neither relative nor divided by four.
            std::memcpy(&result.bytes[f.wordAt], &target, 4);
        }
        return true;
    }

private:
    // Records only the first error, at the current lineNumber and errorAt, so those must be set
    // beforehand. Later calls change nothing, which lets an inner, more exact message survive when
    // an outer caller also reports one. It returns false so that callers can return it directly.
    bool error(const std::string& message) {
        if (result.error.empty()) {
            result.error = "line " + std::to_string(lineNumber) + ": " + message;
            result.errorMessage = message;
            result.errorLine = lineNumber;
            result.errorColumn = int32_t(errorAt) + 1;
        }
        return false;
    }
    // Moves the error column to where the cursor stopped reading, then reports the cursor's own
    // message if it has one.
    bool cursorError(LineCursor& c) {
        errorAt = c.at;
        return error(c.error.empty() ? "bad operand" : c.error);
    }

    bool instruction(LineCursor& c) {
        errorAt = c.at;
        std::string token = c.word();
        size_t dot = token.find('.');
        std::string mnemonic = token.substr(0, dot);
        int op = findOpcodeByMnemonic(mnemonic.c_str(), int(mnemonic.size()));
        if (op < 0) return error("unknown mnemonic " + mnemonic);
        std::vector<int> types;
        while (dot != std::string::npos) {
            size_t nextDot = token.find('.', dot + 1);
            // Splits the suffixes one by one: pop.v.i gives v, then i. An empty suffix, as in
            // "push.", has size 0 and is refused below.
            std::string suffix = token.substr(dot + 1, nextDot == std::string::npos ? std::string::npos : nextDot - dot - 1);
            int type = suffix.size() == 1 ? findOperandTypeBySuffix(suffix[0]) : -1;
            if (type < 0) return error("unknown type suffix ." + suffix);
            types.push_back(type);
            dot = nextDot;
        }
        ListingShape shape = listingShape(uint8_t(op));
        size_t wanted = shape == ListingShape::OneSuffix ? 1 : shape == ListingShape::TwoSuffixes ? 2 : 0;
        if (types.size() != wanted) {
            return error(token + ": " + mnemonic + " takes " + std::to_string(wanted) + " type suffixes");
        }

        // A raw word in brackets gives every bit of the word; the text still gives the operand.
        bool raw = false;
        // The opcode fills the top byte; types, immediate or branch distance are added below it.
        uint32_t word = uint32_t(op) << 24;
        size_t rawAt = findRawWord(c.text, c.at);
        std::string body = c.text;
        if (rawAt != std::string::npos) {
            size_t close = body.find(']', rawAt);
            if (close == std::string::npos) return error("unterminated raw word");
            char* end;
            std::string digits = body.substr(rawAt + 3, close - rawAt - 3);
            unsigned long long value = std::strtoull(digits.c_str(), &end, 16);
            // A nonzero *end means a character that is not a hex digit. The size test also catches
            // overflow, since strtoull then returns its largest value.
            if (digits.empty() || *end || value > 0xFFFFFFFFull) return error("bad raw word");
            if (body.find_first_not_of(" \t", close + 1) != std::string::npos) return error("text after the raw word");
            // The mnemonic has already chosen how the operand is read, so a word with another
            // opcode would be parsed by the wrong rules.
            if ((value >> 24) != uint32_t(op)) return error("the raw word holds another opcode");
            word = uint32_t(value);
            raw = true;
            // Cut off so that the operand parser does not meet it. The marker was searched from
            // c.at onwards, so that position stays valid in body.
            body.erase(rawAt);
        } else {
            // The first suffix goes to bits 16 to 19 and the second to bits 20 to 23: types 5 and
            // 2 give 0x00250000.
            if (types.size() >= 1) word |= uint32_t(types[0]) << 16;
            if (types.size() >= 2) word |= uint32_t(types[1]) << 20;
            if (op == Opcode::Break) word |= 0x00FF0000u;
        }
        LineCursor b(body);
        b.at = c.at;
        b.skipSpaces();
        errorAt = b.at;  // later errors point at the operand
        // Nothing is appended until the whole operand has been accepted, so this is the
        // instruction's own offset and a failed instruction leaves no bytes behind.
        size_t wordAt = result.bytes.size();
        std::vector<uint8_t> operand;

        if (shape == ListingShape::Branch && !hasOperand(word)) {
            b.skipSpaces();
            if (isIdentifierStart(b.peek())) {
                const size_t labelAt = b.at;
                fixups.push_back({wordAt, b.identifier(), lineNumber, labelAt});
            } else {
                int64_t target;
                if (!b.integer(target)) return cursorError(b);
                // A number is a byte offset in the code, not a distance: "b 24" at offset 8 gives
                // 16 bytes, stored as 4 words.
                int64_t field = target - int64_t(wordAt);
                if (field % 4 != 0) return error("a branch target must lie on a word");
                field /= 4;
                // The distance must fit 23 signed bits, from -4194304 to 4194303 words.
                if (field < -(1 << 22) || field >= (1 << 22)) return error("branch target out of reach");
                if (!raw) word |= uint32_t(field) & 0x7FFFFFu;
            }
        } else {
            // Set when the operand text has already supplied the low 16 bits, so that no separate
            // immediate is read after it.
            bool lowShown = false;
            uint32_t low = 0;
            // Taken from the word and not from the suffixes, so with a raw word its own bits
            // decide which operand follows.
            uint8_t t1 = firstType(word);
            if (listsVariableOperand(word)) {
                if (!variable(b, word, operand, low, lowShown, wordAt)) return false;
            } else if (uint8_t(op) == Opcode::Call && t1 == uint8_t(OperandType::Int32)) {
                if (!function(b, operand, low, wordAt)) return false;
                lowShown = true;
            } else if (hasOperand(word)) {
                if (!constant(b, t1, operand)) return false;
            }
            if (!lowShown && !b.atEnd()) {
                size_t start = b.at;
                std::string keyword = b.identifier();
                int32_t scope;
                if (!keyword.empty() && uint8_t(op) == Opcode::Compare && findRelationKeyword(keyword.c_str(), int(keyword.size())) > 0) {
                    // The relation number sits in the second byte: relation 3 gives 0x0300.
                    low = uint32_t(findRelationKeyword(keyword.c_str(), int(keyword.size()))) << 8;
                } else if (!keyword.empty() && uint8_t(op) == Opcode::PopWord && findScopeKeyword(keyword.c_str(), int(keyword.size()), scope)) {
                    // A negative scope is kept in 16-bit two's complement, so -5 becomes 0xFFFB.
                    low = uint32_t(scope) & 0xFFFF;
                } else {
                    // The identifier was no keyword for this opcode, but it may still name a
                    // constant, so it is read again from its start.
                    b.at = start;
                    int64_t n;
                    if (!integerOrConstant(b, n)) return false;
                    // Allows both signed and unsigned spelling of 16 bits: -1 and 65535 both give
                    // 0xFFFF.
                    if (n < -32768 || n > 65535) return error("immediate out of range");
                    low = uint32_t(n) & 0xFFFF;
                }
            }
            // A raw word keeps its own low bits; the text was still parsed and checked.
            if (!raw) word |= low;
        }
        if (!b.atEnd()) return error("unexpected text: " + b.text.substr(b.at));
        // Catches types for which constant() writes nothing, as well as operands of the wrong
        // width, before a malformed instruction reaches the bytes.
        if (hasOperand(word) && int(operand.size()) != operandSize(firstType(word))) {
            return error("the operand does not fit the instruction's type");
        }
        appendLittle(result.bytes, word);
        result.bytes.insert(result.bytes.end(), operand.begin(), operand.end());
        return true;
    }

    // Reads scope.name or scope.#id and builds the operand word from flags and id. A written scope
    // goes to the low half of the instruction word through low; the stack forms leave that half
    // free for an immediate.
    bool variable(LineCursor& b, uint32_t word, std::vector<uint8_t>& operand, uint32_t& low, bool& lowShown, size_t wordAt) {
        b.skipSpaces();
        uint32_t ref = VariableRef::WholeVariable;
        int32_t scope = -1;
        bool inWord = true;
        // Must come before "stack", which would match the start of "stack+" and leave the plus
        // sign behind.
        if (b.accept("stack+")) {
            inWord = false;
            ref |= VariableRef::InstanceRelative;
        } else if (b.accept("stack")) {
            inWord = false;
        } else if (isIdentifierStart(b.peek())) {
            std::string keyword = b.identifier();
            if (!findScopeKeyword(keyword.c_str(), int(keyword.size()), scope)) return error("unknown scope " + keyword);
        } else {
            int64_t n;
            if (!b.integer(n)) return cursorError(b);
            // Scopes above 32767 stand for an instance-relative value with 100000 added. 100003
            // sets the flag and is stored as 3 in the low half.
            if (n > 32767) {
                if (n - 100000 < -32768 || n - 100000 > 32767) return error("scope out of range");
                ref |= VariableRef::InstanceRelative;
            } else if (n < -32768) {
                return error("scope out of range");
            }
            scope = int32_t(n);
        }
        if (inWord) {
            ref |= VariableRef::ScopeInWord;
            low = uint32_t((ref & VariableRef::InstanceRelative) ? scope - 100000 : scope) & 0xFFFF;
            lowShown = true;
        }
        if (b.peek() != '.') return error("a variable is written scope.name");
        ++b.at;
        int32_t id;
        // A numeric id bypasses the symbol lookup and leaves no entry in references.
        if (b.peek() == '#') {
            ++b.at;
            int64_t n;
            if (!b.integer(n)) return cursorError(b);
            if (n < 0 || n > int64_t(VariableRef::IdMask)) return error("variable id out of range");
            id = int32_t(n);
        } else {
            std::string name = b.identifier();
            if (name.empty()) return error("a variable name was expected");
            int32_t kind = -1;
            // With the stack forms no scope is written, so the lookup is made with -1.
            id = symbols.variableId(codeName, inWord ? scope : -1, name, kind);
            if (id < 0) return error("unknown variable " + name + unknownVariableHint(name, kind));
            if (hasOperand(word)) result.references.push_back({AssemblyReference::Kind::Variable, int32_t(wordAt), name, kind, id});
        }
        ref |= uint32_t(id) & VariableRef::IdMask;
        // The operand starts out as a whole variable and [] takes that flag away. The order is
        // fixed: [] is read before the exclamation mark.
        if (b.accept("[]")) ref &= ~VariableRef::WholeVariable;
        if (b.accept("!")) ref |= VariableRef::ClearConfigurable;
        appendLittle(operand, ref);
        return true;
    }

    bool function(LineCursor& b, std::vector<uint8_t>& operand, uint32_t& low, size_t wordAt) {
        b.skipSpaces();
        int32_t id;
        std::string name;
        if (isIdentifierStart(b.peek())) {
            name = b.identifier();
            id = symbols.functionId(name);
            // -1 means the name is unknown; other negative ids are reported apart because the name
            // was found.
            if (id < 0 && id != -1) return error("bad function id for " + name);
            if (id == -1) return error("unknown function " + name);
            result.references.push_back({AssemblyReference::Kind::Function, int32_t(wordAt), name, 0, id});
        } else {
            int64_t n;
            if (!b.integer(n)) return cursorError(b);
            if (n < INT32_MIN || n > INT32_MAX) return error("function id out of range");
            id = int32_t(n);
        }
        int64_t count;
        if (b.peek() != '(') return error("a call is written name(argument count)");
        ++b.at;
        if (!b.integer(count) || b.peek() != ')') return error("a call is written name(argument count)");
        ++b.at;
        if (count < 0 || count > 65535) return error("argument count out of range");
        // The argument count is checked only for calls by name. A numeric id has no name to check
        // and adds no reference either.
        if (!name.empty()) {
            std::string problem;
            if (!symbols.checkCall(name, int32_t(count), problem)) return error(problem);
        }
        low = uint32_t(count);
        appendLittle(operand, id);
        return true;
    }

    // A named constant's value; an error when the name is not a constant.
    bool namedConstant(const std::string& name, double& value) {
        if (!symbols.constantValue(name, value)) return error("unknown constant " + name);
        return true;
    }

    // An integer written as a number or as a named constant with a whole value.
    bool integerOrConstant(LineCursor& b, int64_t& n) {
        b.skipSpaces();
        if (!isIdentifierStart(b.peek())) {
            if (!b.integer(n)) return cursorError(b);
            return true;
        }
        std::string name = b.identifier();
        double value;
        if (!namedConstant(name, value)) return false;
        // Written as a negated range so that NaN fails too. The upper bound is excluded because
        // 2^63 does not fit int64_t, and converting an out-of-range double is undefined.
        if (!(value >= -9223372036854775808.0 && value < 9223372036854775808.0) || value != std::trunc(value)) {
            return error("the constant " + name + " is not a whole number");
        }
        n = int64_t(value);
        return true;
    }

    bool real(LineCursor& b, bool single, std::vector<uint8_t>& operand) {
        std::string text = b.word();
        // Takes the bits of a NaN literally, so that its exact pattern is emitted; the 6 below is
        // the length of this prefix.
        if (text.rfind("nan:0x", 0) == 0) {
            char* end;
            unsigned long long bits = std::strtoull(text.c_str() + 6, &end, 16);
            if (*end) return error("bad nan bits");
            if (single) appendLittle(operand, uint32_t(bits));
            else appendLittle(operand, uint64_t(bits));
            return true;
        }
        char* end;
        errno = 0;
        if (single) {
            float v = std::strtof(text.c_str(), &end);
            // Leftover characters mean the word is not a complete number, and it is then tried as
            // a constant name. Words that strtof itself accepts, such as inf, are therefore never
            // looked up.
            if (text.empty() || *end) {
                double named;
                if (!isIdentifierStart(text[0]) || !namedConstant(text, named)) return error("a real was expected");
                v = float(named);
            }
            appendLittle(operand, v);
        } else {
            double v = std::strtod(text.c_str(), &end);
            if (text.empty() || *end) {
                if (text.empty() || !isIdentifierStart(text[0]) || !namedConstant(text, v)) return error("a real was expected");
            }
            appendLittle(operand, v);
        }
        return true;
    }

    // Reads the literal that belongs to a type and appends it in that type's width. The case
    // numbers are the type codes found in the instruction word.
    bool constant(LineCursor& b, uint8_t type, std::vector<uint8_t>& operand) {
        int64_t n;
        switch (type) {
            case 0: return real(b, false, operand);
            case 1: return real(b, true, operand);
            case 2:
                b.skipSpaces();
                if (b.peek() == '@') {
                    // A label's byte offset (the catch and finally offsets of a try record).
                    ++b.at;
                    if (!isIdentifierStart(b.peek())) return error("a label name was expected after @");
                    const size_t labelAt = b.at;
                    // The instruction word is not yet in result.bytes, so the operand will land
                    // four bytes past the current end. The zero appended next holds its place
                    // until finish().
                    offsetFixups.push_back({result.bytes.size() + 4, b.identifier(), lineNumber, labelAt});
                    appendLittle(operand, int32_t(0));
                    return true;
                }
                if (!integerOrConstant(b, n)) return false;
                if (n < INT32_MIN || n > INT32_MAX) return error("int32 out of range");
                appendLittle(operand, int32_t(n));
                return true;
            case 3:
                if (!integerOrConstant(b, n)) return false;
                appendLittle(operand, n);
                return true;
            case 4: {
                b.skipSpaces();
                if (b.accept("true")) n = 1;
                else if (b.accept("false")) n = 0;
                else if (!b.integer(n)) return cursorError(b);
                // A boolean takes a full four-byte operand.
                appendLittle(operand, int32_t(n));
                return true;
            }
            case 6: {
                b.skipSpaces();
                std::string text;
                bool withText = false;
                // This placeholder carries no text, so withText stays false and the operand is
                // accepted only if an @index follows.
                if (b.accept(MissingStringText)) {
                } else if (b.peek() == '"') {
                    if (!b.quoted(text)) return cursorError(b);
                    withText = true;
                }
                int64_t requested = -1;
                // The @ must follow the text directly, as no blanks are skipped here.
                bool hasIndex = b.peek() == '@';
                if (hasIndex) {
                    ++b.at;
                    if (!b.integer(requested) || requested < INT32_MIN || requested > INT32_MAX) return error("bad string index");
                } else if (!withText) {
                    return error("a string constant is written \"text\" or \"text\"@index");
                }
                std::string problem;
                int32_t index = symbols.stringIndex(text, withText, hasIndex, int32_t(requested), problem);
                if (!problem.empty()) return error(problem);
                appendLittle(operand, index);
                return true;
            }
            case 7: {
                b.skipSpaces();
                // The result is ignored because the text is optional; the index alone is encoded.
                b.accept(DebugStringText);
                if (b.peek() != '@') return error("a debugger string is written @index");
                ++b.at;
                if (!b.integer(n) || n < INT32_MIN || n > INT32_MAX) return cursorError(b);
                appendLittle(operand, int32_t(n));
                return true;
            }
            // Appends nothing; the size check in instruction() then decides whether that is
            // acceptable for the type.
            default: return true;
        }
    }

    std::string codeName;
    AssemblySymbols& symbols;
    AssemblyResult& result;
    // Fixups store byte offsets, not pointers, because result.bytes may move as it grows.
    std::vector<BranchFixup> fixups;
    std::vector<BranchFixup> offsetFixups;  // int32 operands that hold a label's offset
    int lineNumber = 0;
    size_t errorAt = 0;  // the column an error points at, from 0
};

}  // namespace

bool AssemblySymbols::checkCall(const std::string&, int32_t, std::string&) { return true; }

AssemblyResult assembleCode(const std::string& codeName, const std::string& text, AssemblySymbols& symbols) {
    AssemblyResult result;
    Assembler assembler(codeName, symbols, result);
    size_t start = 0;
    int number = 1;
    // The test is <= so that empty text and text after a final newline still count as one empty
    // line; start then becomes size + 1 and the loop ends.
    while (start <= text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        if (!assembler.line(text.substr(start, end - start), number)) return result;
        start = end + 1;
        ++number;
    }
    // The return value is not needed, since a failure is already recorded in result.error, which
    // ok() reads.
    assembler.finish();
    return result;
}
