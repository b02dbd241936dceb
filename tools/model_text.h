#pragma once
// Model text files for tests, fuzz seeds and the demo, written by the runtime's
// own model writer so that the format has one writer.
#include <cstdint>
#include <string>
#include <vector>

// One command: its type and up to ten slot values (integer slots given as whole numbers).
struct ModelTextCommand {
    int32_t type = 0;
    std::vector<double> slots;
};

// The text of a model holding these commands.
std::string modelText(const std::vector<ModelTextCommand>& commands);
// Writes it to a file; false when the file cannot be written.
bool writeModelTextFile(const std::string& path, const std::vector<ModelTextCommand>& commands);
// A model with one command of every type, for round trips and seeds.
std::vector<ModelTextCommand> everyModelCommand();
