// Seeds of the model text fuzz target, written by the runtime's model writer
// through tools/: every command type, an empty model and a short file.
#include <string>
#include <vector>

#include "tools/model_text.h"

int main(int argc, char** argv) {
    if (argc != 2) return 2;
    const std::string dir = argv[1];
    bool ok = writeModelTextFile(dir + "/every-command.txt", everyModelCommand());
    ok = ok && writeModelTextFile(dir + "/empty.txt", {});
    ok = ok && writeModelTextFile(dir + "/strip.txt", {{0, {5}}, {2, {0, 0, 0}}, {2, {1, 0, 0}}, {2, {0, 1, 0}}, {1, {}}});
    return ok ? 0 : 1;
}
