/*
 * Wraps the dlopen family: openLibrary turns a failure into text, openFirstLibrary tries names in
 * order through it, and the handle they return serves findLibrarySymbol until closeLibrary.
 */
#include "platform/dynamic_library.h"

#include <dlfcn.h>

namespace platform {

void* openLibrary(const char* path, std::string& error) {
    if (!path || !*path) {
        error = "no library name was given";
        return nullptr;
    }
    if (void* library = dlopen(path, RTLD_NOW | RTLD_LOCAL)) return library;
    // dlerror clears its message when read, so it is read once and kept.
    const char* why = dlerror();
    error = std::string(path) + " could not be loaded: " + (why ? why : "unknown reason");
    return nullptr;
}

void* openFirstLibrary(const char* const* names, std::string& error) {
    for (const char* const* name = names; *name; ++name)
        if (void* library = openLibrary(*name, error)) return library;
    return nullptr;
}

void* findLibrarySymbol(void* library, const char* name) {
    if (!library || !name) return nullptr;
    // Drops an older error so that lastLibraryError speaks of this lookup.
    dlerror();
    return dlsym(library, name);
}

const char* lastLibraryError() {
    const char* why = dlerror();
    return why ? why : "";
}

void closeLibrary(void* library) {
    if (library) dlclose(library);
}

}  // namespace platform
