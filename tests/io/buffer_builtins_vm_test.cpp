// The buffer family from bytecode: game text built into a data file and run
// by playform-vm, so the names resolve through the start-up list's registry.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "tests/script_objects/node_differential.h"
#include "tests/support/run_process.h"

namespace {

std::string runGame(const std::string& gameText, std::string& err) {
    const std::string tools = std::string(PLAYFORM_BINARY_DIR) + "/tools/";
    const std::string textPath = node_differential::temporaryPath(".game.txt");
    const std::string dataPath = node_differential::temporaryPath(".data");
    const std::string errPath = node_differential::temporaryPath(".err");
    EXPECT_TRUE(node_differential::writeFile(textPath, gameText));
    std::string output;
    EXPECT_EQ(runProcess(tools + "playform-build " + textPath + " -o " + dataPath + " --no-debug 2>&1", output), 0)
        << output;
    EXPECT_EQ(runProcess(tools + "playform-vm " + dataPath + " 2>" + errPath, output), 0);
    err = readAll(errPath);
    std::remove(textPath.c_str());
    std::remove(dataPath.c_str());
    std::remove(errPath.c_str());
    return output;
}

}  // namespace

TEST(BufferBuiltinsVm, DecodedBytesDigestAndSizeFromBytecode) {
    // Argument 0 is the last item pushed.
    const std::string text =
        "general\n    version 15\n    name \"buffers\"\nend\n"
        "code digest\n"
        "    push.d -1\n    conv.d.v\n    push.d 0\n    conv.d.v\n"
        "    push.s \"YWJj\"\n    conv.s.v\n    call.i buffer_base64_decode_new(1)\n"
        "    call.i buffer_md5_text(3)\n    ret.v\nend\n"
        "code size\n"
        "    push.s \"YWJjZGU=\"\n    conv.s.v\n    call.i buffer_base64_decode_new(1)\n"
        "    call.i buffer_size(1)\n    ret.v\nend\n"
        "script digest digest\nscript size size\n"
        "code main\n    call.i digest(0)\n    push.s \" \"\n    conv.s.v\n    add.v.v\n"
        "    call.i size(0)\n    call.i core_to_text(1)\n    add.v.v\n    ret.v\nend\nscript main main\n";
    std::string err;
    EXPECT_EQ(runGame(text, err), "900150983cd24fb0d6963f7d28e17f72 5\n") << err;
}

TEST(FileBuiltinsVm, TextFilesFromBytecodeStayInTheSaveArea) {
    // Writes "ab" to logs\out.txt, reads it back as LOGS/OUT.TXT, and asks
    // whether a file outside the save area and the bundle exists.
    std::string home = testing::TempDir() + "playform-vmfiles-XXXXXX";
    ASSERT_NE(mkdtemp(home.data()), nullptr);
    std::ofstream(home + "/outside.txt") << "x";
    const std::string text =
        "general\n    version 15\n    name \"vmfiles\"\nend\n"
        "code main\n"
        "    push.s \"logs\\\\out.txt\"\n    conv.s.v\n    call.i file_text_open_write(1)\n    popz.v\n"
        "    push.s \"ab\"\n    conv.s.v\n    push.d 1\n    conv.d.v\n    call.i file_text_write_string(2)\n    popz.v\n"
        "    push.d 1\n    conv.d.v\n    call.i file_text_close(1)\n    popz.v\n"
        "    push.s \"LOGS/OUT.TXT\"\n    conv.s.v\n    call.i file_text_open_read(1)\n    popz.v\n"
        "    push.d 1\n    conv.d.v\n    call.i file_text_read_string(1)\n"
        "    push.s \" \"\n    conv.s.v\n    add.v.v\n"
        "    push.s \"" + home + "/outside.txt\"\n    conv.s.v\n    call.i file_exists(1)\n"
        "    call.i core_to_text(1)\n    add.v.v\n    ret.v\nend\nscript main main\n";
    const std::string dataHome = home + "/data";
    setenv("XDG_DATA_HOME", dataHome.c_str(), 1);
    std::string err;
    const std::string output = runGame(text, err);
    unsetenv("XDG_DATA_HOME");
    // The last line is the result; the refusal is logged before it.
    EXPECT_EQ(output.substr(output.rfind('\n', output.size() - 2) + 1), "ab 0\n") << output << err;
    EXPECT_NE(output.find("refused"), std::string::npos) << output;
    // The one file written lies in the save area, under its directory of logs.
    std::vector<std::string> written;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(home))
        if (entry.is_regular_file() && entry.path().filename() != "outside.txt") written.push_back(entry.path());
    ASSERT_EQ(written.size(), 1u);
    EXPECT_EQ(written[0].rfind(dataHome + "/playform/", 0), 0u) << written[0];
    EXPECT_EQ(std::filesystem::path(written[0]).parent_path().filename(), "logs");
    std::ifstream in(written[0]);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "ab");
    std::filesystem::remove_all(home);
}
