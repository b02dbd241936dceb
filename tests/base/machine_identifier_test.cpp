// The machine identifier: the first identifier file holding a line wins,
// blanks and line ends trimmed; an empty, missing or unreadable one passes to
// the next; none gives the fallback text.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "base/machine_identifier.h"

namespace fs = std::filesystem;

namespace {

class MachineIdentifier : public testing::Test {
protected:
    void SetUp() override {
        dir_ = testing::TempDir() + "playform-machine-id-XXXXXX";
        ASSERT_NE(mkdtemp(dir_.data()), nullptr);
    }
    void TearDown() override {
        setMachineIdentifierFiles({});
        fs::remove_all(dir_);
    }
    std::string file(const std::string& name, const std::string& contents) {
        const std::string path = dir_ + "/" + name;
        std::ofstream(path, std::ios::binary) << contents;
        return path;
    }
    std::string dir_;
};

}  // namespace

TEST_F(MachineIdentifier, TheFirstFileWithALineGivesItTrimmed) {
    struct Case {
        const char* first;   // null: the file does not exist
        const char* second;  // null: the file does not exist
        std::string expected;
    };
    const Case cases[] = {
        {"0123abcd\n", "ffff\n", "0123abcd"},
        {"  0123abcd \r\nsecond line\n", "ffff\n", "0123abcd"},
        {"", "ffff\n", "ffff"},
        {" \t\n", "ffff", "ffff"},
        {nullptr, "ffff\n", "ffff"},
        {nullptr, nullptr, MachineIdentifierFallback},
        {"\n", "\n", MachineIdentifierFallback},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.expected);
        fs::remove(dir_ + "/a");
        fs::remove(dir_ + "/b");
        if (c.first) file("a", c.first);
        if (c.second) file("b", c.second);
        setMachineIdentifierFiles({dir_ + "/a", dir_ + "/b"});
        EXPECT_EQ(readMachineIdentifier(), c.expected);
    }
}

TEST_F(MachineIdentifier, ADirectoryOrAnOversizedFileIsNotAnIdentifier) {
    fs::create_directories(dir_ + "/dir");
    const std::string big = file("big", std::string(10000, 'a'));
    const std::string good = file("good", "cafe\n");
    setMachineIdentifierFiles({dir_ + "/dir", big, good});
    EXPECT_EQ(readMachineIdentifier(), "cafe");
}

TEST_F(MachineIdentifier, TheSystemFilesAreReadByDefault) {
    // Whatever this machine holds, the text is one non-empty line.
    const std::string id = readMachineIdentifier();
    EXPECT_FALSE(id.empty());
    EXPECT_EQ(id.find('\n'), std::string::npos);
    if (fs::exists("/etc/machine-id") && fs::file_size("/etc/machine-id") > 1) {
        EXPECT_NE(id, MachineIdentifierFallback);
    }
}
