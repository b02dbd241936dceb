#pragma once
// The bytecode assembler: reads the text that the code listing writes (with or
// without its offset and byte columns) plus labels, and emits the bytecode.
//
//   label:                      a branch target (letters, digits, underscores)
//   push.i 42                   mnemonic, type suffixes, operand
//   push.i @label               a label's byte offset as an int32 constant
//   push.d VK_LEFT              a named constant where a number goes
//   pop.v.i global.score        variable: scope.name, [] element, ! clear configurable
//   call.i show_message(1)      function name or id, argument count
//   b label / b 24              branch to a label or to a byte offset
//   .line 12                    source line of the instructions that follow
//   ; comment
#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

// How names in the text become numbers. Implementations: the runtime's tables
// (RuntimeSymbols) and the data-file builder's declarations.
class AssemblySymbols {
public:
    virtual ~AssemblySymbols() = default;
    // The id of a variable used in a scope inside a code block; -1 when unknown.
    // kind receives the table the name was found in: -6 built-in, -5 global, -7 local, -1 instance.
    virtual int32_t variableId(const std::string& codeName, int32_t scope, const std::string& name, int32_t& kind) = 0;
    virtual int32_t functionId(const std::string& name) = 0;
    // The string-table index of a text; hasIndex asks for the index requested
    // (withText false: the text was not given). Sets error when impossible.
    virtual int32_t stringIndex(const std::string& text, bool withText, bool hasIndex, int32_t requested, std::string& error) = 0;
    // The value of a named constant written where a number goes (push.d VK_LEFT).
    // By default the runtime's constant table when it is filled, else the
    // built-in constant definitions (vm/builtins/builtin_constants.h).
    virtual bool constantValue(const std::string& name, double& value);
    // Checks a call by name with its argument count; false with error set refuses it.
    // By default every call is accepted.
    virtual bool checkCall(const std::string& name, int32_t argumentCount, std::string& error);
};

// Names through the runtime's own tables: variable-name tables, the loaded
// string table and the function-name services.
class RuntimeSymbols : public AssemblySymbols {
public:
    int32_t variableId(const std::string& codeName, int32_t scope, const std::string& name, int32_t& kind) override;
    int32_t functionId(const std::string& name) override;
    int32_t stringIndex(const std::string& text, bool withText, bool hasIndex, int32_t requested, std::string& error) override;
};

// A variable or function operand written by name.
struct AssemblyReference {
    enum class Kind { Variable, Function } kind;
    int32_t instructionOffset;  // the operand word follows the instruction word
    std::string name;
    int32_t variableKind = 0;   // -6, -5, -7 or -1 (variables)
    int32_t id = -1;
};

struct AssemblyLineMark {
    int32_t codeOffset;
    int32_t sourceLine;  // from 1
};

struct AssemblyResult {
    std::vector<uint8_t> bytes;
    std::vector<AssemblyReference> references;
    std::vector<AssemblyLineMark> lines;
    std::unordered_map<std::string, int32_t> labels;  // name to byte offset
    std::string error;  // "line N: message" for the first error
    std::string errorMessage;             // the message alone
    int32_t errorLine = 0, errorColumn = 0;  // where it is in the text, from 1
    bool ok() const { return error.empty(); }
    int32_t labelOffset(const std::string& name) const;
};

AssemblyResult assembleCode(const std::string& codeName, const std::string& text, AssemblySymbols& symbols);
