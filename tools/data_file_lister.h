#pragma once
// Lists a data file as game text: general settings, strings, variable and
// function names, every code entry as an assembler listing, scripts and
// global-initialisation code; with its debug-information file also each
// entry's source, its line table (the source line as a comment beside each
// mark) and the instance names. Reading the text with playform-build gives the
// same files back (for files the builder wrote). The code chunks and the debug
// file go through the loader's own readers, over a copy of the bytes.
#include <cstdint>
#include <string>
#include <vector>

// debugFile: the debug-information file, or null when there is none. The file
// first goes through the loader's own walks, so a file the runtime refuses is
// refused with the loader's message (name: the file's name in it, or null for "data file").
bool listDataFile(const std::vector<uint8_t>& bytes, const std::vector<uint8_t>* debugFile, std::string& text,
                  std::string& error, const char* name = nullptr);
bool listDataFile(const std::vector<uint8_t>& bytes, std::string& text, std::string& error);
// The loader's walks and checks alone, as listDataFile runs them first; the
// loader writes its message to the error stream as well.
bool checkDataFileAsLoaded(const std::vector<uint8_t>& bytes, const char* name, std::string& error);
