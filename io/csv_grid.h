#pragma once
// Reading a CSV file into a new grid of strings.
#include <cstdint>
#include <string_view>

// The file from the save area, else the bundle, as a new grid: one row per line
// (CR, LF and CR LF each end one), as many columns as line 0 has fields. Every
// field becomes a String; extra fields are dropped and missing cells stay Real 0.
// The new grid's id, or -1 for a missing or empty file or a grid too large.
int32_t loadCsvIntoGrid(std::string_view name);
// The same over text already in memory.
int32_t loadCsvTextIntoGrid(std::string_view text);
