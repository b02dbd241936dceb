#pragma once
// Extensions a game ships: packages of files, each file a shared library (or a
// set of functions without one) exporting functions that scripts call like
// built-ins. The EXTN chunk describes them; after loading, the binder turns each
// function of a library file into an external function and fills the per-id
// tables that calls by FunctionId (500000 + id) go through.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class ByteReader;
class MemoryStream;

// The package name whose extensions belong to the runtime itself: nothing of it is bound.
constexpr const char* kReservedExtensionName = "playform-builtin";
// Default package names, from a number 0 to 998.
constexpr const char* kDefaultExtensionNameFormat = "extension_%d";
// The version every record of the stream form starts with.
constexpr int32_t kExtensionStreamVersion = 700;
constexpr int32_t kExtensionKindSlots = 16;
// The per-id tables are sized by the highest id: a larger id from a data file is
// not bound rather than sizing them past any real game.
constexpr int32_t kExtensionIdLimit = 1 << 20;

struct Extension;

struct ExtensionConstant {
    std::string name;
    std::string valueText;

    virtual ~ExtensionConstant() = default;
    void writeToStream(MemoryStream& stream) const;
    bool readFromStream(MemoryStream& stream);
};

struct ExtensionFunction {
    std::string name;          // what scripts call it by
    std::string externalName;  // the library symbol
    int32_t conventionCode = 0;  // 12 caller-cleans, anything else callee-cleans
    int32_t id = 0;
    int32_t argumentCount = -1;
    int32_t argumentKinds[kExtensionKindSlots];  // 1 text, 2 real
    int32_t returnKind = 2;
    std::string note;
    Extension* owner = nullptr;

    ExtensionFunction();
    virtual ~ExtensionFunction() = default;
    // Reading past the 16 kinds gives 2 (real); writing there is ignored.
    int32_t kindAt(int32_t index) const;
    void setKindAt(int32_t index, int32_t kind);
    void copyFrom(const ExtensionFunction& other);
    void writeToStream(MemoryStream& stream) const;
    bool readFromStream(MemoryStream& stream);
};

struct ExtensionFile {
    std::string fileName;
    int32_t kind = 0;  // 1 shared library, 4 functions without a library
    std::string initFunction;
    std::string finalFunction;
    std::vector<std::unique_ptr<ExtensionFunction>> functions;
    std::vector<std::unique_ptr<ExtensionConstant>> constants;

    virtual ~ExtensionFile() = default;
    // Shrinking deletes the records above n; growing adds default records.
    void resizeFunctions(size_t n);
    void resizeConstants(size_t n);
    ExtensionFunction* findFunctionById(int32_t id) const;
    ExtensionConstant* findConstant(const char* name) const;
    void copyFrom(const ExtensionFile& other);
    void writeToStream(MemoryStream& stream) const;
    bool readFromStream(MemoryStream& stream);
};

struct Extension {
    std::string secondText;
    std::string name;
    std::string thirdText;
    std::vector<std::unique_ptr<ExtensionFile>> files;

    Extension();  // a default name from kDefaultExtensionNameFormat
    virtual ~Extension() = default;
    void resizeFiles(size_t n);
    ExtensionFunction* findFunction(const char* name) const;
    ExtensionConstant* findConstant(const char* name) const;
    // Takes the second text, the name and deep copies of the files (not the third text).
    void copyFrom(const Extension& other);
};

// The packages of the EXTN chunk; a slot may be empty.
extern std::vector<std::unique_ptr<Extension>> extensionPackages;
// The per-id tables, maxExtensionId + 1 entries each once bound.
extern int32_t maxExtensionId;
extern std::vector<int32_t> extensionExternalIndex;  // -1 for none
extern std::vector<int32_t> extensionCallKind;       // 0 external function, 2 kind-4 file
extern std::vector<ExtensionFunction*> extensionFunctionById;
extern std::vector<int32_t> extensionScriptSlot;

// Replaces the packages with the chunk's; false when the chunk is malformed
// (the error is on the reader).
bool loadExtensionChunk(ByteReader& chunk);
// Post-load: drops reserved packages, declares constants, defines the library
// functions and builds the per-id tables. Always true.
bool bindExtensionFunctions();
// Forgets the packages and the per-id tables (not the external functions).
void freeExtensions();

int32_t findExtensionFunctionId(const char* name);
// -100 when no function has the id.
int32_t extensionFunctionArgumentCount(int32_t id);
const char* extensionFunctionName(int32_t id);
int32_t extensionFunctionCallKind(int32_t id);
int32_t extensionScriptSlotOf(int32_t id);

// Game start and end: each file's init or final function (a script of that
// name first). False after a fatal error when one is missing or fails.
bool runExtensionInitFunctions();
bool runExtensionFinalFunctions();

// Shutdown: every library still loaded is released and the tables are emptied.
void shutdownExtensions();

// Fills the loader's EXTN row and post-load step, the VM's call and name hooks,
// the game start and end hooks and the game-control external-call hooks.
void installExtensions();
