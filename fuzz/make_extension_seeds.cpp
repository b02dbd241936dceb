// Writes the seed files of the extension_chunk fuzz target into a directory:
// data files with EXTN chunks from the builder (byte 0 first) and extension
// files in their stream form from the runtime's writer (byte 1 first).
#include <cstdio>
#include <string>
#include <vector>

#include "data/memory_stream.h"
#include "net/extensions.h"
#include "tools/data_file_builder.h"
#include "tools/game_text.h"

// Writes the selector byte first and the payload after it, so the file is one byte longer than
// bytes. The directory has to exist already, because fopen creates a file but not its parent.
static void save(const std::string& dir, const std::string& name, uint8_t first, const std::vector<uint8_t>& bytes) {
    std::string path = dir + "/" + name;
    if (std::FILE* f = std::fopen(path.c_str(), "wb")) {
        std::fputc(first, f);
        std::fwrite(bytes.data(), 1, bytes.size(), f);
        std::fclose(f);
    }
}

// Returns 2 when no directory is given and 1 when a game text does not parse or build. Seeds saved
// before such a stop stay on disk.
int main(int argc, char** argv) {
    if (argc < 2) return 2;
    const std::string dir = argv[1];
    const char* const games[] = {
        "extension ext second \"two\" third \"three\"\n"
        "    file lib.so 1 init start final stop\n"
        "    function f f_symbol 0 12 real real text\n"
        "    function g g_symbol 3 0 text text text real real\n"
        "    file nolib 4\n"
        "    function h h 7 12 real\n"
        "end\n",
        "extension -\n    file wide.so 1\n"
        "    function wide wide 1 12 real real real real real real real real real real real real real real real "
        "real real real real real real\nend\n"
        "extension playform-builtin\n    file x.so 1\nend\n",
    };
    int n = 0;
    for (const char* block : games) {
        GameDescription game;
        std::string error;
        // Each block holds only extension declarations, so the general section is put in front to
        // make a whole game text. The std::string on the left is needed for + to join text, as two
        // char pointers cannot be added.
        if (!parseGameText(std::string("general\n    version 15\n    name \"seed\"\nend\n") + block, game, error)) return 1;
        GameFiles files = buildGameFiles(game);
        if (!files.ok()) return 1;
        // n rises after its use, so the two blocks become game0 and game1.
        save(dir, "game" + std::to_string(n++), 0, files.dataFile);
    }
    ExtensionFile file;
    file.fileName = "lib.so";
    file.kind = 1;
    file.initFunction = "start";
    // The list is sized before functions[0] and functions[1] are touched; the constants below
    // follow the same order.
    file.resizeFunctions(2);
    file.functions[0]->name = "f";
    file.functions[0]->argumentCount = 3;
    // Index 2 is the last of the three arguments, counted from 0.
    file.functions[0]->setKindAt(2, 1);
    file.functions[1]->name = "g";
    file.functions[1]->returnKind = 1;
    file.resizeConstants(1);
    file.constants[0]->name = "C";
    file.constants[0]->valueText = "1";
    MemoryStream stream;
    file.writeToStream(stream);
    // The stream started empty, so position() after the write is the number of bytes written and
    // the copy ends there.
    save(dir, "stream", 1, std::vector<uint8_t>(stream.data(), stream.data() + stream.position()));
    ExtensionFile empty;
    // A stream of its own, so that position() counts this record alone and not the one above as
    // well.
    MemoryStream none;
    empty.writeToStream(none);
    save(dir, "stream-empty", 1, std::vector<uint8_t>(none.data(), none.data() + none.position()));
    return 0;
}
