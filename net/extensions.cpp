/*
 * Holds the extension packages, gives their functions slots by id and connects them to the rest of
 * the runner through hooks. A package owns files, and a file owns functions and constants.
 * loadExtensionChunk builds that tree from the game data; bindExtensionFunctions must follow, as
 * it sizes and fills the tables indexed by function id. The init and final functions run over the
 * bound packages, and freeExtensions drops tree and tables together. A separate stream form writes
 * and reads single functions, constants and files.
 */
#include "net/extensions.h"

#include <cstdio>
#include <random>

#include "base/debug_output.h"
#include "data/byte_reader.h"
#include "data/extension_hooks.h"
#include "data/memory_stream.h"
#include "net/external_functions.h"
#include "vm/builtin_registry.h"
#include "vm/builtins/constants.h"
#include "vm/builtins/extension_calls.h"
#include "vm/runtime_error.h"
#include "vm/script_table.h"
#include "world/instances/instance.h"
#include "world/rooms/game_control.h"
#include "world/rooms/room_transitions.h"

// Owns the packages. An entry can be null, after a zero offset in the chunk or the removal of the
// reserved package, so loops over it test each one.
std::vector<std::unique_ptr<Extension>> extensionPackages;
// The highest bound function id. After binding, the four tables below have one entry more than
// this, so the id itself is the index.
int32_t maxExtensionId = 0;
// What defineExternalFunction returned for the function, or -1 where none was defined.
std::vector<int32_t> extensionExternalIndex;
std::vector<int32_t> extensionCallKind;
// Pointers into the packages, not owned. They dangle once a function is destroyed, so the table
// has to be rebuilt or cleared whenever the packages change.
std::vector<ExtensionFunction*> extensionFunctionById;
std::vector<int32_t> extensionScriptSlot;

namespace {

// ---- the stream form

// A text of the stream form: a 32-bit length and that many bytes, all of them
// inside the stream.
bool readStreamText(MemoryStream& s, std::string& out) {
    if (s.size() - s.position() < 4) return false;
    // Read as unsigned so that a stored -1 becomes 4294967295 and fails the next test instead of
    // passing as a negative length.
    const int64_t length = uint32_t(s.readInt32());
    if (length > s.size() - s.position()) return false;
    out.assign(reinterpret_cast<const char*>(s.data() + s.position()), size_t(length));
    s.setPosition(s.position() + length);
    // A stored terminator is not part of the text.
    if (!out.empty() && out.back() == '\0') out.resize(out.find('\0'));
    return true;
}

bool readStreamInt(MemoryStream& s, int32_t& out) {
    if (s.size() - s.position() < 4) return false;
    out = s.readInt32();
    return true;
}

// A count of records of at least minBytes each that the stream still holds.
bool readStreamCount(MemoryStream& s, int32_t minBytes, int32_t& out) {
    if (!readStreamInt(s, out)) return false;
    // Tested before the callers resize their lists, so a damaged count cannot ask for a huge
    // allocation. The product is 64-bit to keep it from overflowing.
    return out >= 0 && int64_t(out) * minBytes <= s.size() - s.position();
}

void writeStreamText(MemoryStream& s, const std::string& text) { s.writeString(text.c_str()); }

// The smallest function record: a version, two text lengths, three numbers, 17 argument kinds and
// the return kind, 24 values or 96 bytes. With 1000 bytes left, a count of 10 passes and 11 is
// refused.
constexpr int32_t kFunctionStreamMin = 4 * (1 + 2 + 3 + 17 + 1);
// A version and two text lengths, 12 bytes when both texts are empty.
constexpr int32_t kConstantStreamMin = 4 * 3;

// ---- lookups

template <typename Visit>
void forEachFunction(Visit&& visit) {
    // Visits in order of package, file and function until visit returns true, so a search gets the
    // first match. Files and functions are used without a null test because the resize methods
    // fill each slot.
    for (const auto& package : extensionPackages) {
        if (!package) continue;
        for (const auto& file : package->files)
            for (const auto& function : file->functions)
                if (visit(*package, *file, *function)) return;
    }
}

// The size test matters before binding and after freeExtensions: maxExtensionId is 0 then, so id 0
// would pass the range test while the tables are empty.
bool validId(int32_t id) { return id >= 0 && id <= maxExtensionId && size_t(id) < extensionCallKind.size(); }

// Runs one init or final function on a temporary instance; false after a fatal error.
bool runLifecycleFunction(Extension& package, const std::string& name, bool final) {
    auto* temporary = newScriptStandIn();
    Value result = Value::makeReal(0);
    bool ok = true;
    // A script of that name takes precedence; the package's own function is tried when there is
    // none.
    const int32_t script = findScriptByName(name.c_str());
    if (script >= 0) {
        // Cleared first so that an error left from an earlier call is not counted against this
        // script.
        ScriptErrorState.pending = 0;
        if (!callScript(script, temporary, temporary, 0, &result, nullptr) || ScriptErrorState.pending) {
            const char* text = ScriptErrorState.text && ScriptErrorState.text->text ? ScriptErrorState.text->text
                                                                                   : "the script failed";
            showError(text, true);
            ok = false;
        }
    } else if (ExtensionFunction* f = package.findFunction(name.c_str())) {
        callExtensionFunction(f->id, 0, nullptr, result);
    } else {
        char message[512];
        std::snprintf(message, sizeof message, "The %s function %s of extension %s does not exist",
                      final ? "final" : "init", name.c_str(), package.name.c_str());
        showError(message, true);
        ok = false;
    }
    result.release();
    // The temporary instance serves as both self and other of a script call and lives for this one
    // function. All branches come through here, so it is deleted after a failure too.
    delete temporary;
    return ok;
}

bool runLifecycleFunctions(bool final) {
    for (const auto& package : extensionPackages) {
        if (!package) continue;
        for (const auto& file : package->files) {
            const std::string& name = final ? file->finalFunction : file->initFunction;
            // The first failure ends the whole run, and the functions of later files and packages
            // are not called. A file with an empty name has nothing to run and is passed over.
            if (!name.empty() && !runLifecycleFunction(*package, name, final)) return false;
        }
    }
    return true;
}

}  // namespace

// ---------------------------------------------------------------- records

ExtensionFunction::ExtensionFunction() {
    // Kind 2 is the default, and kindAt also gives it for an index outside the slots. Binding
    // treats anything but 1 alike.
    for (int32_t& k : argumentKinds) k = 2;
}

int32_t ExtensionFunction::kindAt(int32_t index) const {
    return index >= 0 && index < kExtensionKindSlots ? argumentKinds[index] : 2;
}

void ExtensionFunction::setKindAt(int32_t index, int32_t kind) {
    // An index past the slots is ignored, which lets both readers consume surplus kinds without
    // writing outside the array.
    if (index >= 0 && index < kExtensionKindSlots) argumentKinds[index] = kind;
}

// Leaves owner alone: it names the package the function was bound in, and bindExtensionFunctions
// sets it.
void ExtensionFunction::copyFrom(const ExtensionFunction& o) {
    name = o.name;
    externalName = o.externalName;
    conventionCode = o.conventionCode;
    id = o.id;
    argumentCount = o.argumentCount;
    for (int32_t i = 0; i < kExtensionKindSlots; ++i) argumentKinds[i] = o.argumentKinds[i];
    returnKind = o.returnKind;
    note = o.note;
}

void ExtensionFunction::writeToStream(MemoryStream& s) const {
    s.writeInt32(kExtensionStreamVersion);
    writeStreamText(s, name);
    writeStreamText(s, externalName);
    s.writeInt32(conventionCode);
    s.writeInt32(id);
    s.writeInt32(argumentCount);
    // Runs one past the last slot, where kindAt answers 2, to write the 17 kinds readFromStream
    // expects.
    for (int32_t i = 0; i <= kExtensionKindSlots; ++i) s.writeInt32(kindAt(i));
    s.writeInt32(returnKind);
}

// Fails on another version or a short stream. Fields read before the failure keep their new
// values, so the object should not be used after a false return.
bool ExtensionFunction::readFromStream(MemoryStream& s) {
    int32_t version = 0;
    if (!readStreamInt(s, version) || version != kExtensionStreamVersion) return false;
    if (!readStreamText(s, name) || !readStreamText(s, externalName)) return false;
    if (!readStreamInt(s, conventionCode) || !readStreamInt(s, id) || !readStreamInt(s, argumentCount)) return false;
    for (int32_t i = 0; i <= kExtensionKindSlots; ++i) {
        int32_t kind = 0;
        if (!readStreamInt(s, kind)) return false;
        setKindAt(i, kind);  // the 17th is read and dropped
    }
    if (!readStreamInt(s, returnKind)) return false;
    // Anything but 1 or 2 becomes 2, so a stored 0 reads back as 2.
    if (returnKind != 1 && returnKind != 2) returnKind = 2;
    return true;
}

void ExtensionConstant::writeToStream(MemoryStream& s) const {
    s.writeInt32(kExtensionStreamVersion);
    writeStreamText(s, name);
    writeStreamText(s, valueText);
}

bool ExtensionConstant::readFromStream(MemoryStream& s) {
    int32_t version = 0;
    return readStreamInt(s, version) && version == kExtensionStreamVersion && readStreamText(s, name) &&
           readStreamText(s, valueText);
}

// Existing functions up to n are kept, those beyond it are destroyed, and new slots get default
// objects. No slot is left null, which the loops over functions depend on.
void ExtensionFile::resizeFunctions(size_t n) {
    functions.resize(n);
    for (auto& f : functions)
        if (!f) f = std::make_unique<ExtensionFunction>();
}

void ExtensionFile::resizeConstants(size_t n) {
    constants.resize(n);
    for (auto& c : constants)
        if (!c) c = std::make_unique<ExtensionConstant>();
}

ExtensionFunction* ExtensionFile::findFunctionById(int32_t id) const {
    for (const auto& f : functions)
        if (f->id == id) return f.get();
    return nullptr;
}

ExtensionConstant* ExtensionFile::findConstant(const char* text) const {
    // The null test comes first because comparing a std::string with a null pointer is undefined.
    for (const auto& c : constants)
        if (text && c->name == text) return c.get();
    return nullptr;
}

// A deep copy: this file keeps its own function and constant objects and takes over their
// contents. Shrinking destroys functions that extensionFunctionById may still point to, so a bound
// file needs binding again.
void ExtensionFile::copyFrom(const ExtensionFile& o) {
    fileName = o.fileName;
    kind = o.kind;
    initFunction = o.initFunction;
    finalFunction = o.finalFunction;
    resizeFunctions(o.functions.size());
    for (size_t i = 0; i < functions.size(); ++i) functions[i]->copyFrom(*o.functions[i]);
    resizeConstants(o.constants.size());
    for (size_t i = 0; i < constants.size(); ++i) *constants[i] = *o.constants[i];
}

void ExtensionFile::writeToStream(MemoryStream& s) const {
    s.writeInt32(kExtensionStreamVersion);
    writeStreamText(s, fileName);
    s.writeInt32(kind);
    writeStreamText(s, initFunction);
    writeStreamText(s, finalFunction);
    s.writeInt32(int32_t(functions.size()));
    for (const auto& f : functions) f->writeToStream(s);
    s.writeInt32(int32_t(constants.size()));
    for (const auto& c : constants) c->writeToStream(s);
}

bool ExtensionFile::readFromStream(MemoryStream& s) {
    int32_t version = 0, count = 0;
    if (!readStreamInt(s, version) || version != kExtensionStreamVersion) return false;
    if (!readStreamText(s, fileName) || !readStreamInt(s, kind) || !readStreamText(s, initFunction) ||
        !readStreamText(s, finalFunction))
        return false;
    if (!readStreamCount(s, kFunctionStreamMin, count)) return false;
    // Emptied before resizing so that the records are read into fresh objects, without an owner or
    // note left from earlier functions.
    functions.clear();
    resizeFunctions(size_t(count));
    for (auto& f : functions)
        if (!f->readFromStream(s)) return false;
    if (!readStreamCount(s, kConstantStreamMin, count)) return false;
    constants.clear();
    resizeConstants(size_t(count));
    for (auto& c : constants)
        if (!c->readFromStream(s)) return false;
    return true;
}

Extension::Extension() {
    // One generator, seeded at first use, serves all packages. The default name carries a number
    // from 0 to 998, so two packages can get the same one; a name in the chunk replaces it.
    static std::minstd_rand numbers{std::random_device{}()};
    char text[32];
    std::snprintf(text, sizeof text, kDefaultExtensionNameFormat, int(numbers() % 999));
    name = text;
}

void Extension::resizeFiles(size_t n) {
    files.resize(n);
    for (auto& f : files)
        if (!f) f = std::make_unique<ExtensionFile>();
}

ExtensionFunction* Extension::findFunction(const char* text) const {
    if (!text) return nullptr;
    for (const auto& file : files)
        for (const auto& f : file->functions)
            if (f->name == text) return f.get();
    return nullptr;
}

ExtensionConstant* Extension::findConstant(const char* text) const {
    for (const auto& file : files)
        if (ExtensionConstant* c = file->findConstant(text)) return c;
    return nullptr;
}

void Extension::copyFrom(const Extension& o) {
    secondText = o.secondText;
    name = o.name;
    resizeFiles(o.files.size());
    for (size_t i = 0; i < files.size(); ++i) files[i]->copyFrom(*o.files[i]);
}

// ---------------------------------------------------------------- the chunk

bool loadExtensionChunk(ByteReader& chunk) {
    extensionPackages.clear();
    const uint32_t packageCount = chunk.count(4);
    std::vector<uint32_t> packageAt(packageCount);
    // The whole offset table is read and checked before any record is followed. Offsets at every
    // level are resolved against the chunk, not against the record that holds them.
    for (uint32_t& at : packageAt) at = chunk.u32();
    if (chunk.failed()) return false;
    extensionPackages.resize(packageCount);
    for (uint32_t p = 0; p < packageCount && !chunk.failed(); ++p) {
        // A zero offset leaves a null package in place, so the later packages keep their
        // positions. A zero file or function offset instead leaves a default object in its slot.
        if (!packageAt[p]) continue;
        ByteReader record = chunk.restFrom(packageAt[p], "extension package");
        auto package = std::make_unique<Extension>();
        const uint32_t nameAt = record.u32(), secondAt = record.u32(), thirdAt = record.u32();
        if (const char* t = nameAt ? chunk.textAt(nameAt, "extension name") : nullptr) package->name = t;
        if (secondAt) package->secondText = chunk.textAt(secondAt, "extension text");
        if (thirdAt) package->thirdText = chunk.textAt(thirdAt, "extension text");
        const uint32_t fileCount = record.count(4);
        std::vector<uint32_t> fileAt(fileCount);
        for (uint32_t& at : fileAt) at = record.u32();
        package->resizeFiles(fileCount);
        for (uint32_t f = 0; f < fileCount && !chunk.failed(); ++f) {
            if (!fileAt[f]) continue;
            ByteReader fileRecord = chunk.restFrom(fileAt[f], "extension file");
            ExtensionFile& file = *package->files[f];
            // The final function's name is stored before the init function's. Swapping these reads
            // would exchange the two.
            const uint32_t fileNameAt = fileRecord.u32(), finalAt = fileRecord.u32(), initAt = fileRecord.u32();
            if (fileNameAt) file.fileName = chunk.textAt(fileNameAt, "extension file name");
            if (finalAt) file.finalFunction = chunk.textAt(finalAt, "final function name");
            if (initAt) file.initFunction = chunk.textAt(initAt, "init function name");
            file.kind = fileRecord.i32();
            const uint32_t functionCount = fileRecord.count(4);
            std::vector<uint32_t> functionAt(functionCount);
            for (uint32_t& at : functionAt) at = fileRecord.u32();
            file.resizeFunctions(functionCount);
            for (uint32_t g = 0; g < functionCount && !chunk.failed(); ++g) {
                if (!functionAt[g]) continue;
                ByteReader fn = chunk.restFrom(functionAt[g], "extension function");
                ExtensionFunction& function = *file.functions[g];
                // The offset is read even when it is zero, because the id that follows depends on
                // the reader having moved on.
                if (const uint32_t at = fn.u32()) function.name = chunk.textAt(at, "extension function name");
                function.id = fn.i32();
                function.conventionCode = fn.i32();
                function.returnKind = fn.i32();
                if (const uint32_t at = fn.u32()) function.externalName = chunk.textAt(at, "external name");
                const uint32_t kinds = fn.count(4);
                // The count is kept whole although the slots are limited: 20 stored kinds give an
                // argumentCount of 20, with the first 16 kinds remembered and the others read as
                // 2.
                function.argumentCount = int32_t(kinds);
                for (uint32_t k = 0; k < kinds; ++k) function.setKindAt(int32_t(k), fn.i32());
            }
        }
        // Stored once its files are read, so an entry stays null while its package is being built.
        extensionPackages[p] = std::move(package);
    }
    return !chunk.failed();
}

void freeExtensions() {
    extensionPackages.clear();
    maxExtensionId = 0;
    extensionExternalIndex.clear();
    extensionCallKind.clear();
    extensionFunctionById.clear();
    extensionScriptSlot.clear();
}

bool bindExtensionFunctions() {
    for (auto& package : extensionPackages) {
        if (!package) continue;
        if (package->name == kReservedExtensionName) {
            package.reset();
            continue;
        }
        for (const auto& file : package->files)
            for (const auto& constant : file->constants) declareConstantName(constant->name.c_str());
    }
    maxExtensionId = 0;
    // The first of two passes finds the table size, as the tables must exist before the second
    // fills them. Ids 3 and 7 give a maximum of 7 and 8 entries. The limit keeps one large id from
    // blowing up the tables, and negative ids never raise the maximum.
    forEachFunction([](Extension&, ExtensionFile&, ExtensionFunction& f) {
        if (f.id > kExtensionIdLimit) {
            debugOutputStream.print("Extension function %s has the id %d, above %d: it is not bound\n", f.name.c_str(),
                                    f.id, kExtensionIdLimit);
        } else if (f.id > maxExtensionId) {
            maxExtensionId = f.id;
        }
        return false;
    });
    const size_t n = size_t(maxExtensionId) + 1;
    // These values stay for ids that no function uses and for files of a kind other than 1 or 4.
    extensionExternalIndex.assign(n, -1);
    extensionCallKind.assign(n, 0);
    extensionFunctionById.assign(n, nullptr);
    extensionScriptSlot.assign(n, 0);
    forEachFunction([](Extension& package, ExtensionFile& file, ExtensionFunction& f) {
        if (f.id < 0 || f.id > kExtensionIdLimit) return false;  // no slot can hold it
        const size_t id = size_t(f.id);
        f.owner = &package;
        // When two functions share an id, the later one takes the slot, while the searches by id
        // below return the first.
        extensionFunctionById[id] = &f;
        if (file.kind == 1) {
            int32_t kinds[kExternalKindSlots] = {};
            // Reduces the kinds to 1 or 0: kinds 1, 2, 1 become 1, 0, 1, and the slots after them
            // become 0 through the default of 2.
            for (int32_t i = 0; i < kExternalKindSlots; ++i) kinds[i] = f.kindAt(i) == 1 ? 1 : 0;
            // Convention code 12 is passed as 0 and any other code as 1. Return kind 1 marks a
            // text result.
            extensionExternalIndex[id] = defineExternalFunction(file.fileName.c_str(), f.externalName.c_str(),
                                                                f.conventionCode == 12 ? 0 : 1, f.argumentCount,
                                                                kinds, f.returnKind == 1);
            extensionCallKind[id] = 0;
        } else if (file.kind == 4) {
            extensionScriptSlot[id] = 0;
            f.note.clear();
            // Call kind 2 sets these functions apart from those of other files, which have 0.
            extensionCallKind[id] = 2;
        }
        return false;
    });
    return true;
}

int32_t findExtensionFunctionId(const char* name) {
    int32_t id = -1;
    if (!name) return id;
    // Walks the packages instead of the tables, so it also finds functions whose id was not bound.
    forEachFunction([&](Extension&, ExtensionFile&, ExtensionFunction& f) {
        if (f.name != name) return false;
        id = f.id;
        return true;
    });
    return id;
}

int32_t extensionFunctionArgumentCount(int32_t id) {
    // Returned for an id no function has.
    int32_t count = -100;
    forEachFunction([&](Extension&, ExtensionFile&, ExtensionFunction& f) {
        if (f.id != id) return false;
        count = f.argumentCount;
        return true;
    });
    return count;
}

const char* extensionFunctionName(int32_t id) {
    const char* name = nullptr;
    forEachFunction([&](Extension&, ExtensionFile&, ExtensionFunction& f) {
        // A function without a name is passed over and the search goes on, so a later one with the
        // same id can supply it. The pointer returned belongs to that function and lasts no longer
        // than its name does.
        if (f.id != id || f.name.empty()) return false;
        name = f.name.c_str();
        return true;
    });
    return name;
}

// An id out of range gives 0, the same as a function with call kind 0, so this cannot tell whether
// an id exists.
int32_t extensionFunctionCallKind(int32_t id) { return validId(id) ? extensionCallKind[size_t(id)] : 0; }
int32_t extensionScriptSlotOf(int32_t id) { return validId(id) ? extensionScriptSlot[size_t(id)] : 0; }

bool runExtensionInitFunctions() { return runLifecycleFunctions(false); }
bool runExtensionFinalFunctions() { return runLifecycleFunctions(true); }

// ---------------------------------------------------------------- start-up

void shutdownExtensions() {
    unloadAllExternalLibraries();
    externalFunctions.clear();
    freeExtensions();
}

// Has to run before the game data is loaded, since the loader reaches loadExtensionChunk and the
// binding through these hooks.
void installExtensions() {
    extensionLoaderHooks.readExtensionChunk = loadExtensionChunk;
    extensionLoaderHooks.bindExtensions = bindExtensionFunctions;
    extensionLoaderHooks.freeExtensions = freeExtensions;
    extensionCallHooks.callFunction = [](int32_t index, int32_t argumentCount, Value* arguments, Value& result) {
        return callExtensionFunction(index, argumentCount, arguments, result);
    };
    functionNameSources.findExtensionFunction = findExtensionFunctionId;
    functionNameSources.extensionArgumentCount = extensionFunctionArgumentCount;
    gameRunHooks.runExtensionInitFunctions = runExtensionInitFunctions;
    gameRunHooks.runExtensionFinalFunctions = runExtensionFinalFunctions;
    externalCallHooks.define = [](const char* library, const char* function, int32_t convention,
                                  int32_t argumentCount, const int32_t* kinds, bool resultIsText) {
        int32_t all[kExternalKindSlots] = {};
        // The caller's list holds argumentCount kinds, so the copy stops there and the remaining
        // slots stay 0. Unlike in binding, the convention goes through unchanged.
        for (int32_t i = 0; i < argumentCount && i < kExternalKindSlots; ++i) all[i] = kinds[i] == 1 ? 1 : 0;
        return defineExternalFunction(library, function, convention, argumentCount, all, resultIsText);
    };
    externalCallHooks.call = [](int32_t id, int32_t argumentCount, Value* arguments, Value& result) {
        callExternalFunction(id, argumentCount, arguments, result);
    };
    externalCallHooks.freeLibrary = freeExternalLibrary;
}
