// The buffer family from bytecode: game text built into a data file and run
// by playform-vm, so the names resolve through the start-up list's registry.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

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
