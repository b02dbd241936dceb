#pragma once
// Opening shared libraries and finding their symbols (dlopen, dlsym, dlclose).
#include <string>

namespace platform {

// Opens a library with every symbol bound now and none shared with later
// libraries; null on failure, with the loader's reason in error.
void* openLibrary(const char* path, std::string& error);
// The first of names (a null-terminated list) that opens; null when none does,
// error then holding the reason for the last one tried.
void* openFirstLibrary(const char* const* names, std::string& error);
// The address of a symbol, or null when the library does not export it.
void* findLibrarySymbol(void* library, const char* name);
// The loader's reason for the last failed open or lookup ("" when none is known).
const char* lastLibraryError();
// Releases one reference to the library; a null handle is ignored.
void closeLibrary(void* library);

}  // namespace platform
