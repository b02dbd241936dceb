#pragma once
// A thin layer over operating-system services: starting programs and opening
// documents (never through a shell), the environment, directories, path
// pieces, and this run's private temporary-files directory.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

// Opens a file or URL with the desktop's handler (xdg-open, given the text as
// its one argument); with parameters, starts file as a program with them as
// runProcess does. True when the program started.
bool shellExecute(const char* file, const char* parameters, const char* directory);
// Starts program with the parameters split into arguments by the command-line
// tokenizer's rules, in directory (null or empty: the current one). With wait
// set, returns only after the program ended, running the message-pump step
// every 50 ms meanwhile. True when the program started.
bool runProcess(const char* program, const char* parameters, const char* directory, bool wait);

// The variable's value, or nullopt when it is unset.
std::optional<std::string> getEnvironmentVariableUtf8(const char* name);
std::string currentDirectory();

bool isExistingDirectory(const std::string& path);
// Creates one directory.
bool createDirectoryUtf8(const std::string& path);
// Creates the directory and every missing parent. One trailing backslash is
// removed from path in place first.
bool createDirectoryTree(std::string& path);

// The start of the last UTF-8 sequence in text that encodes codePoint, or null.
const char* findLastCodePoint(const char* text, uint32_t codePoint);
// The part before the last backslash, else before the last slash; empty when
// the separator is the first byte or there is none.
std::string directoryOfPath(const std::string& path);
// The part after the last backslash, else after the last slash, else all of it.
std::string fileNameOfPath(const std::string& path);
// "C:" of a path that begins with a drive letter, else empty.
std::string driveOfPath(const std::string& path);
// The extension of the file name, dot included; empty when it has none.
std::string extensionOfPath(const std::string& path);
// Removes one final backslash from a text of at least 2 bytes.
void stripTrailingBackslash(std::string& text);
bool isBackslashAt(const std::string& text, size_t index);

// Deletes a directory with everything in it. Symbolic links are removed, never
// followed: nothing outside the tree is touched, and a path that is itself a
// link is refused. Stops at the first entry that cannot be deleted; true when
// the directory is gone.
bool deleteDirectoryTree(const char* path);

// The private temporary-files directory of this run, made under $TMPDIR (else
// $TMP, else /tmp) at module initialisation; it ends with '/'.
std::string findTempDirectory();
void initTempDirectory();
void setTempDirectory(const std::string& path);
const std::string& tempDirectory();
// A file name in the temporary directory that no file has yet, made of a
// random number and n. Its randomness is its own: the game's seeded sequence
// does not move.
std::string uniqueTempFileName(int32_t n);
void removeTempDirectory();
void removeTempDirectoryAtExit();

// Hands the file built-ins the services above: programs, documents, the
// environment and directory-tree deletion.
void installFileBuiltinServices();
