#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "base/debug_output.h"
#include "base/path_layer.h"
#include "io/ini_file.h"

namespace {

IniFile parsed(const std::string& text) {
    IniFile ini;
    ini.openFromText(text);
    return ini;
}

std::string value(const IniFile& ini, const char* section, const char* key) {
    const IniEntry* e = ini.findEntry(section, key);
    return e ? "[" + e->value + "]" : "none";
}

}  // namespace

TEST(IniFile, ParsesValuesAsTheReaderRulesSay) {
    struct Case {
        const char* text;
        const char* key;
        const char* expected;  // "[value]" or "none"
    };
    const Case cases[] = {
        {"[s]\r\nx=1\r\ny=2\r\n", "y", "[2]"},
        {"[s]\nX=1\n", "x", "none"},                           // keys are case-sensitive
        {"[s]\nx = \"a b \" trailing\n", "x", "[a b]"},          // quoted: blank before the quote dropped
        {"[s]\nx = 'single' \n", "x", "[single]"},
        {"[s]\nx = plain text  ; comment\n", "x", "[plain text]"},
        {"[s]\nx = v#c\n", "x", "[v]"},
        {"[s]\nx =\ny=2\n", "x", "none"},                      // no value on the line
        {"[s]\nx =\ny=2\n", "y", "[2]"},                       // the next line is read normally
        {"[s]\nx = ; only a comment\ny=3\n", "x", "none"},
        {"[s]\nx = ; only a comment\ny=3\n", "y", "[3]"},
        {"[s]\n; comment\nz=4\n", "z", "[4]"},                 // LF-only: the next line keeps its first byte
        {"[s]\n# comment\r\nz=5", "z", "[5]"},
        {"\xEF\xBB\xBF[s]\nb=1\n", "b", "[1]"},                 // byte-order mark
        {"junk before\nk=0\n[s]\nk=1\n", "k", "[1]"},          // text before the first section is ignored
        {"[s]\nline without equals\nk=1\n", "line without equals\nk", "[1]"},  // merged into the next key
        {"[s]\nk=\"unterminated\n", "k", "[unterminated]"},
        {"[s]\nk=1\n[s]\nk=2\n", "k", "[2]"},                  // the section read last is found
        {"[s]\nk=1\nk=2\n", "k", "[2]"},
        {"[s]\nk=1\n[t]\nk=3\n[s]\nm=2\n", "k", "none"},   // only the newest section of a name is searched
        {"[s]\nk=1\n[unterminated\nk=2", "k", "[1]"},
        {"[s]\nkey ;=v\n", "key", "[v]"},                        // trailing ';' dropped from a key
        {"[s]\nk=v", "k", "[v]"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(value(parsed(c.text), "s", c.key), c.expected);
    }
}

TEST(IniFile, ListsAreNewestFirst) {
    IniFile ini = parsed("[a]\r\nx=1\r\ny=2\r\n[b]\r\nz=3");
    ASSERT_EQ(ini.sections().size(), 2u);
    EXPECT_EQ(ini.sections()[0].name, "b");
    EXPECT_EQ(ini.sections()[1].name, "a");
    ASSERT_EQ(ini.sections()[1].entries.size(), 2u);
    EXPECT_EQ(ini.sections()[1].entries[0].key, "y");
    EXPECT_EQ(ini.findSection("c"), nullptr);
    EXPECT_TRUE(parsed("no sections at all = 1").sections().empty());
    // A second text goes before the first: its sections and entries are newer.
    ini.openFromText("[a]\nx=9\n");
    ASSERT_EQ(ini.sections().size(), 3u);
    EXPECT_EQ(ini.sections()[0].name, "a");
    EXPECT_EQ(value(ini, "a", "x"), "[9]");
    EXPECT_EQ(value(ini, "a", "y"), "none");
    EXPECT_EQ(value(ini, "b", "z"), "[3]");
}

TEST(IniFile, IntegersFollowTheCLibraryRules) {
    IniFile ini = parsed("[s]\na= 42\nb=-7xyz\nc=abc\nd=99999999999\ne=+3\n");
    EXPECT_EQ(ini.readInt("s", "a", -1), 42);
    EXPECT_EQ(ini.readInt("s", "b", -1), -7);
    EXPECT_EQ(ini.readInt("s", "c", -1), 0);
    EXPECT_EQ(ini.readInt("s", "d", -1), INT32_MAX);
    EXPECT_EQ(ini.readInt("s", "e", -1), 3);
    EXPECT_EQ(ini.readInt("s", "missing", -1), -1);
    EXPECT_EQ(ini.readString("s", "c", "x"), "abc");
    EXPECT_EQ(ini.readString("t", "c", "x"), "x");
}

TEST(IniFile, OpenReadsTheSaveAreaBeforeTheBundle) {
    consoleEchoOff = true;
    std::string dir = testing::TempDir() + "playform-ini-XXXXXX";
    ASSERT_NE(mkdtemp(dir.data()), nullptr);
    setenv("XDG_DATA_HOME", dir.c_str(), 1);
    setSaveAreaGameName("ini game");
    std::filesystem::create_directories(dir + "/bundle");
    setDataFileDirectory(dir + "/bundle/");
    std::ofstream(dir + "/bundle/conf.ini") << "[s]\nk=bundle\n";
    EXPECT_EQ(IniFile::open("conf.ini", true).readString("s", "k", ""), "bundle");
    std::filesystem::create_directories(dir + "/playform/ini game");
    std::ofstream(dir + "/playform/ini game/conf.ini") << "[s]\nk=save\n";
    EXPECT_EQ(IniFile::open("conf.ini", true).readString("s", "k", ""), "save");
    // The runtime's own files come from the bundle alone, even when parsed later.
    EXPECT_EQ(IniFile::open("conf.ini", true, IniSource::bundleOnly).readString("s", "k", ""), "bundle");
    IniFile later = IniFile::open("conf.ini", false, IniSource::bundleOnly);
    ASSERT_TRUE(later.parse());
    EXPECT_EQ(later.readString("s", "k", ""), "bundle");
    std::filesystem::remove(dir + "/bundle/conf.ini");
    EXPECT_TRUE(IniFile::open("conf.ini", true, IniSource::bundleOnly).sections().empty());
    IniFile missing = IniFile::open("missing.ini", false);
    EXPECT_FALSE(missing.parse());
    EXPECT_TRUE(missing.sections().empty());
    setDataFileDirectory("");
    setSaveAreaGameName("game");
    unsetenv("XDG_DATA_HOME");
    std::filesystem::remove_all(dir);
}

TEST(IniFile, WritesBackTheListsByteForByte) {
    struct Case {
        const char* text;
        const char* expected;
    } cases[] = {
        {"[a]\r\nx=1\r\ny=2\r\n[b]\r\nz=3", "[b]\r\nz=\"3\"\r\n[a]\r\ny=\"2\"\r\nx=\"1\"\r\n"},
        {"\xEF\xBB\xBF[s]\n; note\nk = \"v w \" ; c\nm = plain ;c\nx =\n", "[s]\r\nm=\"plain\"\r\nk=\"v w\"\r\n"},
        {"[e]\n", "[e]\r\n"},
        {"", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        IniFile ini = parsed(c.text);
        EXPECT_EQ(ini.toText(), c.expected);
        // Read and written again, the first order comes back.
        EXPECT_EQ(parsed(parsed(ini.toText()).toText()).toText(), c.expected);
    }
}

TEST(IniFile, WritesDeletesAndTheReservedFlush) {
    IniFile ini = IniFile::initEmpty();
    EXPECT_FALSE(ini.changed());
    EXPECT_TRUE(ini.writeString("s", "a", "1"));
    EXPECT_TRUE(ini.writeString("s", "b", nullptr));  // no value: an empty text
    EXPECT_TRUE(ini.writeString("t", "a", "x\ry\nz"));
    EXPECT_TRUE(ini.writeString("s", "a", "2"));       // replaced in place
    EXPECT_FALSE(ini.writeString(nullptr, "a", "1"));
    EXPECT_FALSE(ini.writeString("s", nullptr, "1"));
    EXPECT_TRUE(ini.changed());
    // CR and LF inside a name or value cannot start a line of their own.
    EXPECT_TRUE(ini.writeString("u\n[forged]", "k\r\nevil", "v"));
    EXPECT_EQ(ini.toText(), "[u [forged]]\r\nk  evil=\"v\"\r\n[t]\r\na=\"x y z\"\r\n[s]\r\nb=\"\"\r\na=\"2\"\r\n");
    EXPECT_EQ(ini.readString("t", "a", ""), "x\ry\nz");  // kept as given in memory
    EXPECT_TRUE(ini.deleteKey("s", "b"));
    EXPECT_FALSE(ini.deleteKey("s", "b"));
    EXPECT_FALSE(ini.deleteKey("none", "a"));
    EXPECT_TRUE(ini.deleteSection("u\n[forged]"));
    EXPECT_FALSE(ini.deleteSection("u\n[forged]"));
    EXPECT_EQ(ini.toText(), "[t]\r\na=\"x y z\"\r\n[s]\r\na=\"2\"\r\n");
    // The reserved section stores nothing.
    EXPECT_TRUE(ini.writeString(kIniReservedSection, "k", "v"));
    EXPECT_EQ(ini.findSection(kIniReservedSection), nullptr);
    // Deleting the newer of two equal keys uncovers the older one.
    IniFile twice = parsed("[s]\nk=old\nk=new\n");
    EXPECT_TRUE(twice.deleteKey("s", "k"));
    EXPECT_EQ(twice.readString("s", "k", ""), "old");
    IniFile reals = parsed("[s]\na=0.1\nb= -2.5e3x\nc=nan?\nd=,5\n");
    EXPECT_EQ(reals.readReal("s", "a", 9), 0.1f);
    EXPECT_EQ(reals.readReal("s", "b", 9), -2500.0f);
    EXPECT_EQ(reals.readReal("s", "d", 9), 0.0f);
    EXPECT_EQ(reals.readReal("s", "none", 9), 9.0f);
    EXPECT_EQ(iniCommaTextToReal("0,25"), 0.25);
    EXPECT_EQ(iniCommaTextToReal(""), 0.0);
    EXPECT_EQ(iniCommaTextToReal(std::string(64, '1').c_str()), 0.0);
    EXPECT_EQ(iniCommaTextToReal(nullptr), 0.0);
}

TEST(IniFile, AFailedFlushKeepsTheChangesForTheNextOne) {
    consoleEchoOff = true;
    std::string dir = testing::TempDir() + "playform-ini-XXXXXX";
    ASSERT_NE(mkdtemp(dir.data()), nullptr);
    setenv("XDG_DATA_HOME", dir.c_str(), 1);
    setSaveAreaGameName("flush");
    const std::string save = dir + "/playform/flush";
    std::filesystem::create_directories(save);
    // A file where the INI's directory should be makes the write fail (a read-only
    // directory would not stop a test run as root).
    std::ofstream(save + "/conf") << "in the way";
    IniFile ini = IniFile::open("conf/settings.ini", false);
    ini.parse();
    ini.writeString("s", "k", "v");
    ini.toText();
    EXPECT_TRUE(ini.changed());
    std::filesystem::remove(save + "/conf");
    // The reserved write flushes at once.
    ini.writeString(kIniReservedSection, kIniReservedKey, kIniReservedValue);
    EXPECT_FALSE(ini.changed());
    std::ifstream in(save + "/conf/settings.ini", std::ios::binary);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "[s]\r\nk=\"v\"\r\n");
    setSaveAreaGameName("game");
    unsetenv("XDG_DATA_HOME");
    std::filesystem::remove_all(dir);
}
