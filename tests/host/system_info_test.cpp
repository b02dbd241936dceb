// System facts: locale codes, the kernel version, the routing-table query and
// the display-adapter map on a real OpenGL context.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <thread>

#include "base/debug_output.h"
#include "base/path_layer.h"
#include "host/system_info.h"
#include "io/container_tables.h"
#include "io/value_containers.h"
#include "platform/display_facts.h"
#include "tests/io/value_tokens.h"
#include "tests/support/hex_text.h"
#include "tests/support/opengl_test_device.h"
#include "tests/support/run_process.h"
#include "tests/vm/error_capture.h"

namespace {

// The program stands between single quotes in a shell command, so it must not contain one itself.
// A nonzero exit is a non-fatal failure and the text still comes back, so callers check its form.
std::string pythonLine(const std::string& program) {
    std::string out;
    EXPECT_EQ(runProcess("python3 -c '" + program + "'", out), 0);
    while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
    return out;
}

// Sets or clears the three locale variables for one test and restores them after.
class LocaleEnvironment {
public:
    // Copies each value, because a later setenv may invalidate the pointer getenv returned; had_
    // keeps an unset variable apart from an empty one.
    LocaleEnvironment() {
        for (int i = 0; i < 3; ++i) {
            const char* v = getenv(kNames[i]);
            saved_[i] = v ? v : "";
            had_[i] = v != nullptr;
        }
    }
    ~LocaleEnvironment() {
        for (int i = 0; i < 3; ++i) had_[i] ? setenv(kNames[i], saved_[i].c_str(), 1) : unsetenv(kNames[i]);
    }
    void set(const char* all, const char* messages, const char* lang) {
        const char* values[3] = {all, messages, lang};
        for (int i = 0; i < 3; ++i) values[i] ? setenv(kNames[i], values[i], 1) : unsetenv(kNames[i]);
    }

private:
    static constexpr const char* kNames[3] = {"LC_ALL", "LC_MESSAGES", "LANG"};
    std::string saved_[3];
    bool had_[3] = {};
};

// Gives the entry's value as a typed token, or "-" for an absent key, so that a missing entry
// shows as a mismatch. The handle must be live, because getMap's result is dereferenced at once.
std::string mapToken(int32_t map, const std::string& key) {
    Value k = Value::makeReal(0);
    k.initString(key.c_str());
    ValueMapEntry* e = getMap(map)->find(k);
    k.release();
    return e ? tokenOf(e->value) : "-";
}

}  // namespace

TEST(SystemInfo, LocaleTextsGiveLanguageAndRegionCodes) {
    struct Case {
        const char* locale;
        const char* language;
        const char* region;
    } cases[] = {
        {"fr_FR.UTF-8", "fr", "FR"}, {"xx_YY", "en", "YY"},      {"C", "en", "US"},       {"POSIX", "en", "US"},
        {"", "en", "US"},            {"de_AT@euro", "de", "AT"}, {"pt_br.utf8", "pt", "BR"}, {"C.UTF-8", "en", "US"},
        {"ja_JP.eucJP", "ja", "JP"}, {"sr_RS@latin", "sr", "RS"}, {"en_123", "en", "US"},
    };
    // Each half falls back on its own: "xx_YY" gives "en" but keeps YY, while "en_123" keeps "en"
    // and gives US. What follows a dot or an at sign is dropped, and "pt_br" shows the region
    // being put in capitals.
    for (const Case& c : cases) {
        EXPECT_EQ(languageCodeOfLocale(c.locale), c.language) << c.locale;
        EXPECT_EQ(regionCodeOfLocale(c.locale), c.region) << c.locale;
    }
}

TEST(SystemInfo, LocaleVariablesAreReadInTheirOrderOfPrecedence) {
    LocaleEnvironment environment;
    environment.set("fr_FR.UTF-8", "de_DE", "es_ES");
    EXPECT_EQ(uiLanguageCode(), "fr");
    EXPECT_EQ(regionCode(), "FR");
    environment.set("", "de_DE", "es_ES");  // an empty variable does not count
    EXPECT_EQ(uiLanguageCode(), "de");
    environment.set(nullptr, nullptr, "es_MX.UTF-8");
    EXPECT_EQ(uiLanguageCode(), "es");
    EXPECT_EQ(regionCode(), "MX");
    environment.set(nullptr, nullptr, nullptr);
    EXPECT_EQ(uiLanguageCode(), "en");
}

TEST(SystemInfo, VersionNumberMatchesTheKernelRelease) {
    const std::string release = pythonLine("import platform; print(platform.release())");
    unsigned major = 0, minor = 0;
    ASSERT_EQ(std::sscanf(release.c_str(), "%u.%u", &major, &minor), 2) << release;
    // The major number counts in units of 65536: release 6.1 gives 6 x 65536 + 1 = 393217.
    EXPECT_EQ(osVersionNumber(), major * 65536.0 + minor);
}

TEST(SystemInfo, DefaultRouteNeedsAnUpRouteToEverywhere) {
    const std::string header = "Iface\tDestination\tGateway \tFlags\tRefCnt\tUse\tMetric\tMask\t\tMTU\tWindow\tIRTT\n";
    // Flags are hexadecimal, with 1 for up and 2 for a gateway. Here the destination is zero and
    // 0003 includes the up flag; the next row is up too, but leads to one network only.
    EXPECT_TRUE(routeTableHasDefaultRoute(header + "eth0\t00000000\t0100A8C0\t0003\t0\t0\t100\t00000000\t0\t0\t0\n"));
    EXPECT_FALSE(routeTableHasDefaultRoute(header + "eth0\t0000A8C0\t00000000\t0001\t0\t0\t100\t00FFFFFF\t0\t0\t0\n"));
    // The destination is zero, but 0002 lacks the up flag.
    EXPECT_FALSE(routeTableHasDefaultRoute(header + "eth0\t00000000\t0100A8C0\t0002\t0\t0\t100\t00000000\t0\t0\t0\n"));
    EXPECT_FALSE(routeTableHasDefaultRoute(header));
    EXPECT_FALSE(routeTableHasDefaultRoute(""));
    EXPECT_FALSE(routeTableHasDefaultRoute("garbage\n00000000\n"));
}

TEST(SystemInfo, OpenGlVersionTextsSplitIntoTwoHalves) {
    struct Case {
        const char* text;
        uint32_t major, minor;
    } cases[] = {{"4.5 (Core Profile) Mesa 22.3.6", 4, 5}, {"3.3.0 NVIDIA 535", 3, 3},
                 {"OpenGL ES 3.2 Mesa", 3, 2},            {"", 0, 0},
                 {"7", 7, 0}};
    // Leading words are passed over and the first version number is taken: "OpenGL ES 3.2 Mesa"
    // gives 3 and 2, and the later 22.3.6 in the first row is ignored.
    for (const Case& c : cases) {
        // Starts from 99 so that a half the parser leaves unwritten shows up, as for the empty
        // text, where both must become 0.
        uint32_t major = 99, minor = 99;
        openGlVersionHalves(c.text, major, minor);
        EXPECT_EQ(major, c.major) << c.text;
        EXPECT_EQ(minor, c.minor) << c.text;
    }
}

TEST(SystemInfo, AdapterMapWithoutAContextIsEmpty) {
    int32_t map = buildAdapterInfoMap();
    ASSERT_NE(getMap(map), nullptr);
    EXPECT_EQ(getMap(map)->size(), 0);
    destroyAllContainers();
}

TEST(SystemInfo, AdapterMapDescribesTheCurrentContext) {
    void* window = nullptr;
    openTestDevice(window, "adapter", 64, 64);
    std::string vendor, renderer, version;
    ASSERT_TRUE(platform::currentOpenGlStrings(vendor, renderer, version));
    int32_t map = buildAdapterInfoMap();
    ASSERT_NE(getMap(map), nullptr);
    EXPECT_EQ(getMap(map)->size(), 5);
    EXPECT_EQ(mapToken(map, "adapter0_vendor"), "s:" + hexText(vendor));
    EXPECT_EQ(mapToken(map, "adapter0_renderer"), "s:" + hexText(renderer));
    uint32_t major = 0, minor = 0;
    openGlVersionHalves(version, major, minor);
    EXPECT_GE(major, 3u) << version;
    EXPECT_EQ(mapToken(map, "adapter0_version_high"), "r:" + std::to_string(major) + ".0");
    EXPECT_EQ(mapToken(map, "adapter0_version_low"), "r:" + std::to_string(minor) + ".0");

    // The identifier is the first 16 bytes of the SHA-1 of vendor and renderer, in GUID form.
    const std::string sha = pythonLine("import hashlib; print(hashlib.sha1(bytes.fromhex(\"" + hexText(vendor + renderer) +
                                       "\")).hexdigest().upper())");
    // A SHA-1 digest is 20 bytes, or 40 hexadecimal digits. The check must stop the test, because
    // substr throws when its start lies past the end.
    ASSERT_EQ(sha.size(), 40u);
    // The groups of 8, 4, 4, 4 and 12 digits use 32 of the 40, which is 16 bytes; the last 8 are
    // dropped. The digits stay in digest order, with no byte swapping in the first three groups.
    const std::string guid = "{" + sha.substr(0, 8) + "-" + sha.substr(8, 4) + "-" + sha.substr(12, 4) + "-" +
                             sha.substr(16, 4) + "-" + sha.substr(20, 12) + "}";
    EXPECT_EQ(mapToken(map, "adapter0_device_id"), "s:" + hexText(guid));
    destroyAllContainers();
    closeTestDevice(window);
}

TEST(SystemInfo, DensityIsPositiveWithOrWithoutADisplay) {
    EXPECT_GT(displayDpiX(), 0);
    EXPECT_GT(displayDpiY(), 0);
    EXPECT_FALSE(isRunningUnderWow64());
    EXPECT_STREQ(platformServiceUserId(), "local");
}

// ---------------------------------------------------------------- opening addresses

namespace {

// A fake xdg-open first on PATH that writes its argument count and arguments,
// one a line, to a file; and a save area of its own.
class OpenAddress : public testing::Test {
protected:
    void SetUp() override {
        dir_ = testing::TempDir() + "open-XXXXXX";
        // mkdtemp replaces the six X characters inside dir_ itself, so from here on dir_ holds the
        // real name of a directory new to this test.
        ASSERT_NE(mkdtemp(dir_.data()), nullptr);
        const std::string script = dir_ + "/xdg-open";
        // The argument count comes first, so an address split in two shows as 2. The script writes
        // args.tmp and then renames it: a rename inside one directory is atomic, so a test waiting
        // for args cannot read a half-written list.
        std::ofstream(script) << "#!/bin/sh\nprintf '%s\\n' \"$#\" \"$@\" > \"" << dir_ << "/args.tmp\"\nmv \"" << dir_
                              << "/args.tmp\" \"" << dir_ << "/args\"\n";
        std::filesystem::permissions(script, std::filesystem::perms::owner_all);
        const char* path = getenv("PATH");
        savedPath_ = path ? path : "";
        setenv("PATH", (dir_ + ":" + savedPath_).c_str(), 1);
        setenv("XDG_DATA_HOME", (dir_ + "/xdg").c_str(), 1);
        setSaveAreaGameName("opener");
        consoleEchoOff = true;
    }
    void TearDown() override {
        setenv("PATH", savedPath_.c_str(), 1);
        unsetenv("XDG_DATA_HOME");
        setSaveAreaGameName("game");
        consoleEchoOff = false;
        std::filesystem::remove_all(dir_);
    }
    // The arguments the fake opener was given, once it has written them.
    std::vector<std::string> openerArguments() {
        const std::string path = dir_ + "/args";
        // The opener may still be running when openAddressOrFile returns, so this polls every 10
        // ms, for about 30000 x 10 ms = 5 minutes at most. If the file never appears, the list
        // comes back empty and the comparison fails.
        for (int i = 0; i < 30000 && !std::filesystem::exists(path); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        std::vector<std::string> lines;
        std::ifstream in(path);
        for (std::string line; std::getline(in, line);) lines.push_back(line);
        // Without this a second call in the same test would find the old file at once and return
        // the earlier arguments.
        std::filesystem::remove(path);
        return lines;
    }
    // Looks once without waiting, and counts the temporary file too, so that a script caught
    // between its two commands is noticed.
    bool openerRan() const { return std::filesystem::exists(dir_ + "/args") || std::filesystem::exists(dir_ + "/args.tmp"); }
    std::string dir_, savedPath_;
};

}  // namespace

TEST(OpenAddressText, SlashesAreMadeOneExceptAfterAColon) {
    struct Case {
        const char* in;
        const char* out;
    } cases[] = {
        {"http://a/b\\c//d", "http://a/b/c/d"}, {"https:\\\\host\\\\x", "https://host/x"},
        {"a///b", "a/b"},                        {"mailto:x@y", "mailto:x@y"},
        {"", ""},                                {"file:///tmp//a", "file:///tmp/a"},
        {"file:////x", "file:///x"},             {"a:b//c:\\\\d", "a:b/c://d"},
    };
    for (const Case& c : cases) EXPECT_EQ(normaliseUrlSlashes(c.in), c.out) << c.in;
}

TEST_F(OpenAddress, AnAddressReachesTheOpenerAsOneArgument) {
    ErrorCapture capture(true);
    EXPECT_EQ(openAddressOrFile("http://a/b\\c//d"), 0);
    EXPECT_EQ(openerArguments(), (std::vector<std::string>{"1", "http://a/b/c/d"}));
    // A shell would take the quotes, the semicolon and $(true) as syntax. They must arrive
    // unchanged, in one argument.
    EXPECT_EQ(openAddressOrFile("http://x/?q=\"a b\";$(true)"), 0);
    EXPECT_EQ(openerArguments(), (std::vector<std::string>{"1", "http://x/?q=\"a b\";$(true)"}));
}

TEST_F(OpenAddress, OtherAddressesOpenWithoutTheSpaceBeforeThem) {
    ErrorCapture capture(true);
    struct Case {
        const char* text;
        const char* opened;
    } cases[] = {
        {"  http://a/b", "http://a/b"},
        {"\thttps://x/file:y", "https://x/file:y"},
        {"view-source:http://x/", "view-source:http://x/"},
        {"mailto:file@x", "mailto:file@x"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(openAddressOrFile(c.text), 0) << c.text;
        EXPECT_EQ(openerArguments(), (std::vector<std::string>{"1", c.opened})) << c.text;
    }
}

TEST_F(OpenAddress, ASaveAreaFileOpensAsAFileAddress) {
    ErrorCapture capture(true);
    ASSERT_TRUE(writeSaveFile("page.html", "<p>", 3));
    EXPECT_EQ(openAddressOrFile("page.html"), 0);
    EXPECT_EQ(openerArguments(), (std::vector<std::string>{"1", "file://" + resolveSavePath("page.html")}));
}

TEST_F(OpenAddress, FileSchemesOptionsAndMissingFilesAreRefused) {
    struct Case {
        const char* text;
        const char* report;
    } cases[] = {
        {"FILE://x", "Cannot open a file address"},
        {"file:/etc/passwd", "Cannot open a file address"},
        {"File:///etc/passwd", "Cannot open a file address"},
        {" file:///etc/passwd", "Cannot open a file address"},
        {"\tfile:/etc/passwd", "Cannot open a file address"},
        {"\x01\x1f \x7f file:/etc/passwd", "Cannot open a file address"},
        {"fi\tle:/etc/passwd", "Cannot open a file address"},
        {"view-source:file:///etc/passwd", "Cannot open a file address"},
        {"VIEW-SOURCE:FILE:/etc/passwd", "Cannot open a file address"},
        {"view-source: file:///etc/passwd", "Cannot open a file address"},
        {"jar:file:/x.jar!/a", "Cannot open a file address"},
        {"-x:y", "Cannot open this address"},
        {" -x:y", "Cannot open this address"},
        {"missing.html", "File not found"},
    };
    // The file scheme is recognised in capitals, behind leading blanks or control characters, with
    // a tab inside it, and wrapped in view-source: or jar:. A leading dash is refused too, because
    // the opener could read such a text as an option.
    for (const Case& c : cases) {
        ErrorCapture capture(true);
        EXPECT_EQ(openAddressOrFile(c.text), 1) << c.text;
        EXPECT_NE(ErrorCapture::lastReport().find(c.report), std::string::npos) << c.text << ": " << ErrorCapture::lastReport();
        EXPECT_TRUE(ErrorCapture::exitCodes().empty()) << "the error is not fatal";
    }
    EXPECT_FALSE(openerRan());
}
