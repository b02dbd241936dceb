#pragma once
// Lists a data file as game text: general settings, strings, variable and
// function names, every code entry as an assembler listing, scripts and
// global-initialisation code. Reading it with playform-build gives the same
// data file back (for files the builder wrote). A minimal reader of the chunks
// it needs; every offset and count is checked against the file.
#include <cstdint>
#include <string>
#include <vector>

bool listDataFile(const std::vector<uint8_t>& bytes, std::string& text, std::string& error);
