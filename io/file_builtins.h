#pragma once
// The file built-in family and the services of it that other folders use.
#include <string>
#include <string_view>

#include "vm/builtin_registry.h"

// Creates the directory the path names up to its last backslash (or, without
// one, its last slash), with every missing parent. A path without a separator
// does nothing. True when that directory exists afterwards (or there is none).
// The caller passes a path already resolved into the save area.
bool createParentDirectories(std::string_view path);

// Bodies of file rows whose services live above io/: the host's command line,
// the HTTP client and the zip extraction. Filled at start-up; a null member
// leaves its row reporting the service as not available. The operating-system
// services below are the host's; a null one makes its row fail as the service
// failing would.
struct FileBuiltinHooks {
    bool (*runProcess)(const char* program, const char* parameters, const char* directory, bool wait) = nullptr;
    bool (*shellExecute)(const char* document, const char* parameters, const char* directory) = nullptr;
    // False (value untouched) when the variable is unset.
    bool (*environmentVariable)(const char* name, std::string* value) = nullptr;
    // Deletes a directory tree without following links; true when it is gone.
    bool (*deleteDirectoryTree)(const char* path) = nullptr;

    void (*parameterCount)(Call&) = nullptr;
    void (*parameterString)(Call&) = nullptr;
    void (*httpPost)(Call&) = nullptr;
    void (*httpGet)(Call&) = nullptr;
    void (*httpGetFile)(Call&) = nullptr;
    void (*httpRequest)(Call&) = nullptr;
    void (*zipUnzip)(Call&) = nullptr;
};
extern FileBuiltinHooks fileBuiltinHooks;

// Registers the 73 rows of the file family in the order that fixes their ids,
// after emptying both file slot tables.
void registerFileBuiltins();
// Closes every binary and text file still open (writable ones are written
// back), ends the directory search and drops the current INI unflushed.
void shutdownFileBuiltins();
