// Entry point of the playform runtime: runs game cycles until no game switch
// asks for another.
#include <string>
#include <vector>

#include "host/startup.h"

int main(int argc, char** argv) {
    std::vector<std::string> arguments(argv, argv + argc);
    return runGameCycles(arguments);
}
