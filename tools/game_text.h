#pragma once
// The game text format: a plain-text description of a game that
// playform-build turns into a data file (documented in tools/README.md).
#include <string>

#include "tools/data_file_builder.h"

// Reads a description; false with "line N: message" in error.
bool parseGameText(const std::string& text, GameDescription& game, std::string& error);
// Splits a line into words; quoted words keep spaces and take \n \r \t \" \\ \xHH escapes.
bool splitGameTextWords(const std::string& line, std::vector<std::string>& words, std::string& error);
