#pragma once
// The bodies of the file family's rows, by topic file; the rows themselves are
// in io/file_builtins.cpp. Only that file and the family's tests include this.
#include "vm/builtin_registry.h"

// INI files (io/ini_builtins.cpp).
void fileIniOpenFromString(Call& call);
void fileIniOpen(Call& call);
void fileIniClose(Call& call);
void fileIniReadString(Call& call);
void fileIniReadReal(Call& call);
void fileIniWriteString(Call& call);
void fileIniWriteReal(Call& call);
void fileIniKeyExists(Call& call);
void fileIniSectionExists(Call& call);
void fileIniKeyDelete(Call& call);
void fileIniSectionDelete(Call& call);
// Flushes and closes the current INI, if any.
void closeCurrentIni();
// Frees the current INI without writing it (shutdown).
void dropCurrentIni();

// Binary and text files, and the older single-file API (io/file_slot_builtins.cpp).
void fileBinOpen(Call& call);
void fileBinRewrite(Call& call);
void fileBinClose(Call& call);
void fileBinPosition(Call& call);
void fileBinSize(Call& call);
void fileBinSeek(Call& call);
void fileBinReadByte(Call& call);
void fileBinWriteByte(Call& call);
void fileTextOpenFromString(Call& call);
void fileTextOpenRead(Call& call);
void fileTextOpenWrite(Call& call);
void fileTextOpenAppend(Call& call);
void fileTextClose(Call& call);
void fileTextReadString(Call& call);
void fileTextReadReal(Call& call);
void fileTextReadln(Call& call);
void fileTextEof(Call& call);
void fileTextEoln(Call& call);
void fileTextWriteString(Call& call);
void fileTextWriteReal(Call& call);
void fileTextWriteln(Call& call);
void fileOpenRead(Call& call);
void fileOpenWrite(Call& call);
void fileOpenAppend(Call& call);
void fileClose(Call& call);
void fileReadString(Call& call);
void fileReadReal(Call& call);
void fileReadln(Call& call);
void fileEof(Call& call);
void fileWriteString(Call& call);
void fileWriteReal(Call& call);
void fileWriteln(Call& call);
// Empties both slot tables without closing anything (start-up).
void resetFileSlots();
// Closes every open slot, writing writable ones back.
void closeAllFileSlots();

// Files, directories, searches, names, programs and the environment (io/file_system_builtins.cpp).
void fileExists(Call& call);
void fileDelete(Call& call);
void fileRename(Call& call);
void fileCopy(Call& call);
void fileDirectoryExists(Call& call);
void fileDirectoryCreate(Call& call);
void fileDirectoryDelete(Call& call);
void fileFindFirst(Call& call);
void fileFindNext(Call& call);
void fileFindClose(Call& call);
void fileAttributesBuiltin(Call& call);
void fileNameName(Call& call);
void fileNamePath(Call& call);
void fileNameDir(Call& call);
void fileNameDrive(Call& call);
void fileNameExt(Call& call);
void fileNameChangeExt(Call& call);
void fileExecuteProgram(Call& call);
void fileExecuteShell(Call& call);
void fileEnvironmentVariable(Call& call);
// Ends the directory search.
void endFileSearch();
