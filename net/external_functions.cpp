/*
 * Keeps the table of library functions that scripts can call and carries each call over to the
 * library. A definition resolves the library name to a file in the game's folder, reuses the
 * handle of an earlier record with the same path or opens the library, finds the symbol and
 * prepares the call signature; the index it returns is what later calls use. Calls by extension id
 * go through the per-id tables and end in the same call path. Records of one library share one
 * handle, so freeing closes it once and clears it in all of them.
 */
#include "net/external_functions.h"

#include <cstdlib>
#include <cstring>

#include "base/debug_output.h"
#include "base/path_layer.h"
#include "base/process_control.h"
#include "io/async_operations.h"
#include "net/extensions.h"
#include "platform/dynamic_library.h"
#include "vm/builtin_registry.h"
#include "vm/builtins/extension_calls.h"

ExternalFunctionTable externalFunctions;
int32_t ExternalFunction::liveRecords = 0;

ExternalFunction::ExternalFunction() { ++liveRecords; }
ExternalFunction::~ExternalFunction() { --liveRecords; }

// Slots from count up to capacity are null, so the wider capacity bound still gives null for an
// index not yet defined. A negative index, such as the -1 of a failed definition, gives null too.
ExternalFunction* ExternalFunctionTable::at(int32_t index) const {
    return index >= 0 && index < capacity ? slots[index] : nullptr;
}

void ExternalFunctionTable::clear() {
    for (int32_t i = 0; i < capacity; ++i) {
        delete slots[i];
        slots[i] = nullptr;
    }
    // The slot array comes from realloc in reserveSlot, so it goes back through free, while the
    // records themselves were made with new and are deleted above.
    std::free(slots);
    slots = nullptr;
    count = 0;
    capacity = 0;
}

namespace {

constexpr size_t kLibraryPathLimit = 1024;

// Setting bit 0x20 folds ASCII capitals to small letters, so "FX.DLL" matches as well as "fx.dll".
// The size check keeps the tail pointer inside the text.
bool endsWithDll(const std::string& name) {
    if (name.size() < 4) return false;
    const char* tail = name.c_str() + name.size() - 4;
    return tail[0] == '.' && (tail[1] | 0x20) == 'd' && (tail[2] | 0x20) == 'l' && (tail[3] | 0x20) == 'l';
}

// Whole components only: a ".." anywhere could step out of the game's folder.
bool leavesFolder(const std::string& name) {
    // Splits at '/' only, so the caller must have turned backslashes round first. "a/../b" and
    // "a/.." are caught; "a..b/c" passes, since no component is exactly "..".
    size_t start = 0;
    while (start <= name.size()) {
        size_t end = name.find('/', start);
        if (end == std::string::npos) end = name.size();
        if (name.compare(start, end - start, "..") == 0 && end - start == 2) return true;
        start = end + 1;
    }
    return false;
}

// The slot the next definition takes, growing the table by 5 when it is full.
bool reserveSlot() {
    ExternalFunctionTable& t = externalFunctions;
    // Only room is made here; count goes up in defineExternalFunction once the symbol is found, so
    // a definition that fails leaves the same slot for the next one.
    if (t.count < t.capacity) return true;
    const int32_t grown = t.count + 5;
    auto* slots = static_cast<ExternalFunction**>(std::realloc(t.slots, sizeof(ExternalFunction*) * size_t(grown)));
    // On failure realloc leaves the old block alone, and the table still points to it because
    // t.slots is assigned only after this check.
    if (!slots) return false;
    // The new slots must be null before the capacity covers them: at() and clear() read every slot
    // below it.
    for (int32_t i = t.capacity; i < grown; ++i) slots[i] = nullptr;
    t.slots = slots;
    t.capacity = grown;
    return true;
}

// The last record with the path decides. Records of a freed library stay in the table with a null
// handle, and one defined after the library was opened again sits at a higher index, so its live
// handle wins.
void* handleForPath(const std::string& path) {
    void* handle = nullptr;
    for (int32_t i = 0; i < externalFunctions.capacity; ++i)
        if (ExternalFunction* f = externalFunctions.at(i); f && f->libraryPath == path) handle = f->libraryHandle;
    return handle;
}

// Calls the symbol once at definition time with four function pointers. The signature is built
// here and not taken from the record, so the argument kinds the definition declared play no part;
// the returned real is dropped.
void handCallbackTable(ExternalFunction& f) {
    platform::ForeignSignature table;
    const platform::ForeignKind pointers[4] = {platform::ForeignKind::Pointer, platform::ForeignKind::Pointer,
                                               platform::ForeignKind::Pointer, platform::ForeignKind::Pointer};
    if (!table.prepare(4, pointers, platform::ForeignKind::Double)) return;
    const void* entries[4] = {reinterpret_cast<const void*>(extensionCallbackTable.postAsyncEvent),
                              reinterpret_cast<const void*>(extensionCallbackTable.createMapFromPairs),
                              reinterpret_cast<const void*>(extensionCallbackTable.mapPutReal),
                              reinterpret_cast<const void*>(extensionCallbackTable.mapPutText)};
    double reals[4] = {};
    double ignored;
    const void* ignoredPointer;
    table.call(f.entry, reals, entries, ignored, ignoredPointer);
}

// The 8-byte real an argument passes: numbers as they are, other kinds 0.
double realOf(const Value& v) {
    switch (v.kind()) {
        case ValueKind::Real:
        case ValueKind::Bool: return v.real;
        case ValueKind::Int32: return double(v.i32);
        case ValueKind::Int64: return double(v.i64);
        default: return 0;
    }
}

// The text an argument passes; never null, since the library reads it.
const char* textOf(const Value& v) {
    if (v.is(ValueKind::String) && v.str && v.str->text) return v.str->text;
    if (v.is(ValueKind::Pointer) && v.ptr) return static_cast<const char*>(v.ptr);
    return "";
}

}  // namespace

int32_t externalArgumentBytes(int32_t argumentCount, const int32_t* kinds) {
    int32_t bytes = 0;
    // With kinds 1, 0, 0 the sum is 4 + 8 + 8 = 20, and defineExternalFunction then looks for
    // "name$20". The 4 belongs to the naming scheme; the pointer really passed has the platform's
    // size.
    for (int32_t i = 0; i < argumentCount && i < kExternalKindSlots; ++i) bytes += kinds[i] == 1 ? 4 : 8;
    return bytes;
}

std::string resolveExternalLibrary(const char* name, std::string& why) {
    std::string text = name ? name : "";
    // Backslashes are turned first because the checks for an absolute path and for ".." look for
    // '/' only.
    for (char& c : text)
        if (c == '\\') c = '/';
    if (text.empty()) return (why = "no library name was given", std::string());
    // The second test catches drive prefixes such as "C:/fx.dll" and also "C:fx.dll".
    if (text[0] == '/' || (text.size() >= 2 && text[1] == ':'))
        return (why = "an absolute path is not loaded: libraries load from the game's folder only", std::string());
    if (leavesFolder(text)) return (why = "a path through \"..\" is not loaded: it could leave the game's folder", std::string());
    std::string path = resolveBundlePath(text);
    // A game may name "fx.dll" while the folder holds "fx.so": the given name is tried first, and
    // only when no such file exists is the ending swapped.
    if (!isExistingFile(path) && endsWithDll(text)) path = resolveBundlePath(text.substr(0, text.size() - 4) + ".so");
    if (!isExistingFile(path)) {
        // The save area is consulted only to choose the message; either way the result is empty.
        why = saveFileExists(text) ? "the library is only in the save area, which is never loaded from"
                                   : "no such library in the game's folder";
        return {};
    }
    if (path.size() >= kLibraryPathLimit) return (why = "the library path is too long", std::string());
    return path;
}

int32_t defineExternalFunction(const char* library, const char* symbol, int32_t convention, int32_t argumentCount,
                               const int32_t* kinds, bool returnsText) {
    (void)convention;  // x86-64 Linux has one C calling convention; the record says how the name was found
    const char* name = symbol ? symbol : "";
    // This check comes first because the loops below index kinds, and later the shape array of 16,
    // by argumentCount.
    if (argumentCount > kExternalArgumentLimit || argumentCount < 0) {
        debugOutputStream.print("External function %s asks for %d arguments: at most %d are supported\n", name,
                                argumentCount, kExternalArgumentLimit);
        return -1;
    }
    // Up to 4 arguments may mix texts and reals. Above that every text argument gets its own log
    // line before the definition is refused, so all of them show up in one run.
    if (argumentCount > 4) {
        bool texts = false;
        for (int32_t i = 0; i < argumentCount; ++i) {
            if (kinds[i] != 1) continue;
            debugOutputStream.print("External function %s: argument %d is a text, but functions of more than 4 "
                                    "arguments take reals only\n", name, i + 1);
            texts = true;
        }
        if (texts) return -1;
    }
    std::string why;
    std::string path = resolveExternalLibrary(library, why);
    if (path.empty()) {
        debugErrorStream.print("Library %s of external function %s was not loaded: %s\n", library ? library : "",
                               name, why.c_str());
        return -1;
    }
    void* handle = handleForPath(path);
    if (!handle) {
        handle = platform::openLibrary(path.c_str(), why);
        if (!handle) {
            debugErrorStream.print("Library of external function %s was not loaded: %s\n", name, why.c_str());
            return -1;
        }
    }
    if (!reserveSlot()) return -1;
    const int32_t index = externalFunctions.count;
    auto* f = new ExternalFunction;
    externalFunctions.slots[index] = f;
    f->libraryPath = path;
    f->libraryHandle = handle;
    f->symbolName = name;
    // The plain name is tried first, and the name with the byte count only when that fails;
    // convention records which of the two was found.
    f->entry = platform::findLibrarySymbol(handle, name);
    f->convention = 0;
    if (!f->entry) {
        std::string decorated = f->symbolName + "$" + std::to_string(externalArgumentBytes(argumentCount, kinds));
        f->entry = platform::findLibrarySymbol(handle, decorated.c_str());
        f->convention = 1;
    }
    if (!f->entry) {
        debugOutputStream.print("External function %s was not found in %s\n", name, path.c_str());
        delete f;
        // The slot was filled before the lookup, so it must be emptied again or at() would return
        // the deleted record.
        externalFunctions.slots[index] = nullptr;
        return -1;
    }
    externalFunctions.count++;
    f->argumentCount = argumentCount;
    platform::ForeignKind shape[kExternalArgumentLimit];
    for (int32_t i = 0; i < argumentCount; ++i) {
        // Any kind other than 1 becomes 0, so the extension kind 2 (real) is stored here as a
        // real.
        f->argumentKinds[i] = kinds[i] == 1 ? 1 : 0;
        shape[i] = f->argumentKinds[i] == 1 ? platform::ForeignKind::Pointer : platform::ForeignKind::Double;
    }
    f->returnKind = returnsText ? 1 : 0;
    f->signature.prepare(argumentCount, shape, returnsText ? platform::ForeignKind::Pointer : platform::ForeignKind::Double);
    // Comes last because the library's code runs inside this call, and by then the record is
    // complete and counted.
    if (f->symbolName.find(kCallbackTableMarker) != std::string::npos) handCallbackTable(*f);
    return index;
}

void callExternalFunction(int32_t index, int32_t argumentCount, const Value* arguments, Value& result) {
    // The result becomes the real 0 before anything can return, so a bad index, a wrong argument
    // count, a freed library or switched-off calls all give the script 0.
    result.release();
    result = Value::makeReal(0);
    ExternalFunction* f = index < externalFunctions.count ? externalFunctions.at(index) : nullptr;
    // The entry pointer outlives the library: once the handle is null it points into unloaded
    // code, so the handle must be tested before the call.
    if (!f || argumentCount != f->argumentCount || !f->libraryHandle) return;
    double reals[kExternalKindSlots] = {};
    const void* texts[kExternalKindSlots] = {};
    // Each argument fills only the array of its kind, at its own index; the other array keeps 0 or
    // null there.
    for (int32_t i = 0; i < argumentCount; ++i) {
        if (f->argumentKinds[i] == 1) texts[i] = textOf(arguments[i]);
        else reals[i] = realOf(arguments[i]);
    }
    if (extensionCallsSwitchedOff || externalCallsDisabled) return;
    double real = 0;
    const void* text = nullptr;
    f->signature.call(f->entry, reals, texts, real, text);
    if (f->returnKind == 1) result.initString(text ? static_cast<const char*>(text) : "");
    else result = Value::makeReal(real);
}

bool callExtensionFunction(int32_t id, int32_t argumentCount, Value* arguments, Value& result) {
    // The table size is checked besides maxExtensionId because the two are separate variables, and
    // the index must fit the vector itself.
    if (id < 0 || id > maxExtensionId || size_t(id) >= extensionCallKind.size()) return false;
    switch (extensionCallKind[size_t(id)]) {
        // True means the id was recognised, not that library code ran: an external index of -1
        // finds no record and gives the real 0.
        case 0: callExternalFunction(extensionExternalIndex[size_t(id)], argumentCount, arguments, result); return true;
        case 2: return true;  // functions without a library have no body: the result stays as the caller set it
        default: return false;
    }
}

bool callExtensionFunctionByGlobalId(int32_t functionId, int32_t argumentCount, Value* arguments, Value& result) {
    // A function id below the base turns negative and is refused by the range check.
    return callExtensionFunction(functionId - FunctionIdExtensionBase, argumentCount, arguments, result);
}

void freeExternalLibrary(const char* library) {
    if (!library) return;
    std::string why;
    const std::string given = library;
    const std::string resolved = resolveExternalLibrary(library, why);
    // The given text is tried as well as the resolved path, because the library file may be gone
    // by now and then resolving gives an empty string. When both are equal the second pass finds
    // only null handles and closes nothing twice.
    for (const std::string* text : {&given, &resolved}) {
        if (text->empty()) continue;
        bool released = false;
        for (int32_t i = 0; i < externalFunctions.capacity; ++i) {
            ExternalFunction* f = externalFunctions.at(i);
            if (!f || !f->libraryHandle || f->libraryPath != *text) continue;
            if (!released) platform::closeLibrary(f->libraryHandle);
            released = true;
            f->libraryHandle = nullptr;
        }
    }
}

void unloadAllExternalLibraries() {
    for (int32_t i = 0; i < externalFunctions.capacity; ++i) {
        ExternalFunction* f = externalFunctions.at(i);
        if (!f || !f->libraryHandle) continue;
        platform::closeLibrary(f->libraryHandle);
        // Clears the handle in this record and every later one of the same path, so the outer loop
        // skips them and the library is closed once.
        for (int32_t j = i; j < externalFunctions.capacity; ++j)
            if (ExternalFunction* g = externalFunctions.at(j); g && g->libraryPath == f->libraryPath)
                g->libraryHandle = nullptr;
    }
}
