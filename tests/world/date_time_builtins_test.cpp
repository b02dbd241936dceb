// The date and time members of the game-control family, played by playform
// under several time zones and checked against Python's datetime, zoneinfo,
// calendar and time modules (tests/world/date_reference.py); the typed
// functions and the failures that games cannot reach in process.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <limits>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "../support/run_process.h"
#include "base/debug_output.h"
#include "base/tracking_allocator.h"
#include "tests/vm/error_capture.h"
#include "tools/data_file_builder.h"
#include "tools/game_text.h"
#include "vm/builtin_registry.h"
#include "vm/runtime_error.h"
#include "vm/value.h"
#include "world/builtins/date_time.h"
#include "world/builtins/date_time_builtins.h"
#include "world/builtins/game_control_builtins.h"

namespace fs = std::filesystem;

namespace {

const std::string kReference = std::string(PLAYFORM_SOURCE_DIR) + "/tests/world/date_reference.py";

// ---------------------------------------------------------------- game text

std::string pushReal(double d) {
    // Seventeen significant digits carry a double through text unchanged. With the stream's
    // default of six, 2147483647 would be written as 2.14748e+09 and the built-in would get
    // another year.
    std::ostringstream text;
    text.precision(17);
    text << "    push.d " << d << "\n    conv.d.v\n";
    return text.str();
}

std::string callWith(const std::string& name, const std::vector<double>& args) {
    std::string text;
    // Arguments are pushed last first, so the first one is on top of the stack when the call runs.
    // For {2026, 12, 15} the text pushes 15, then 12, then 2026, and ends with a call of three
    // arguments.
    for (auto it = args.rbegin(); it != args.rend(); ++it) text += pushReal(*it);
    return text + "    call.i " + name + "(" + std::to_string(args.size()) + ")\n";
}
std::string run(const std::string& name, const std::vector<double>& args = {}) {
    // The pop drops the call's result. run, show, say and showVariable each leave the stack as
    // they found it, so their texts can be strung together in one create event.
    return callWith(name, args) + "    popz.v\n";
}
std::string show(const std::string& name, const std::vector<double>& args = {}) {
    return callWith(name, args) + "    call.i game_control_write_debug_line(1)\n    popz.v\n";
}
std::string say(const std::string& text) {
    return "    push.s \"" + text + "\"\n    conv.s.v\n    call.i game_control_write_debug_line(1)\n    popz.v\n";
}
std::string showVariable(const std::string& name) {
    return "    pushbltn.v builtin." + name + "\n    call.i game_control_write_debug_line(1)\n    popz.v\n";
}

// A one-room game whose single instance runs body in its create event.
std::string gameOf(const std::string& body) {
    return "general\n    version 15\n    name \"dates\"\n    room_order 0\nend\n"
           "builtin current_hour current_minute current_day\n"
           "code create\n" +
           body + "    exit.i\nend\nobject clock\n    event 0 0 create\nend\n"
                  "room r0\n    instance 0 0 0 100001 - 1 1 0xFFFFFFFF 0\nend\n";
}

class DatesPlayed : public testing::Test {
public:
    void SetUp() override {
        // mkdtemp replaces the six X characters in place, so the template must sit in a writable
        // string, and dir_ names the real directory only after the call.
        dir_ = testing::TempDir() + "playform-dates-XXXXXX";
        ASSERT_NE(mkdtemp(dir_.data()), nullptr);
        fs::create_directories(dir_ + "/tmp");
    }
    void TearDown() override { fs::remove_all(dir_); }

    struct Run {
        int code = -1;
        std::string err;
    };
    // Plays the game with the environment settings (NAME='value' ...) in front.
    Run play(const std::string& text, const std::string& environment) {
        // The checks here are EXPECTs because an ASSERT needs a function that returns void. After
        // a parse or build failure the method therefore still goes on to start the game.
        Run r;
        GameDescription game;
        std::string error;
        EXPECT_TRUE(parseGameText(text, game, error)) << error;
        GameFiles files = buildGameFiles(game);
        EXPECT_TRUE(files.ok()) << files.error;
        const std::string path = dir_ + "/game.form";
        // The unnamed stream is destroyed at the end of this statement, which flushes and closes
        // the file before the game process opens it.
        std::ofstream(path, std::ios::binary)
            .write(reinterpret_cast<const char*>(files.dataFile.data()), std::streamsize(files.dataFile.size()));
        const std::string errPath = dir_ + "/err.txt";
        // env first drops the caller's locale and display variables and then applies the
        // assignments, so LC_ALL=C in environment survives although LC_ALL is also unset. Standard
        // error goes to the file that is read back below; the standard output in out is not looked
        // at.
        const std::string command = "env -u DISPLAY -u WAYLAND_DISPLAY -u SDL_VIDEODRIVER -u LC_ALL -u LC_TIME "
                                    "-u LANG " + environment + " TMPDIR='" + dir_ + "/tmp' XDG_DATA_HOME='" + dir_ +
                                    "/xdg' " HANG_GUARD "'" PLAYFORM_BINARY_DIR "/app/playform' -frames 2 -datafile '" +
                                    path + "' 2>'" + errPath + "'";
        std::string out;
        r.code = runProcess(command, out);
        r.err = "\n" + readAll(errPath);  // every line, the first too, follows a newline
        return r;
    }
    // The line after the line that holds label.
    static std::string after(const std::string& err, const std::string& label) {
        // The newlines on both sides make the match cover a whole line, so #1 does not find #10.
        // When #1 and 2026 are the first two lines of err, the match is at 0, start is 0 + 2 + 2 =
        // 4, and the text up to the next newline is 2026. The first match counts, so labels must
        // differ.
        const size_t at = err.find("\n" + label + "\n");
        if (at == std::string::npos) return "<no " + label + ">";
        const size_t start = at + label.size() + 2;
        return err.substr(start, err.find('\n', start) - start);
    }
    std::string dir_;
};

// One reference case: a built-in, its arguments and the answer.
struct DateCase {
    std::string name;
    std::vector<double> args;
    std::string want;
};

std::vector<double> numbersOf(const std::string& text) {
    std::vector<double> out;
    std::stringstream in(text);
    std::string item;
    while (std::getline(in, item, ',')) out.push_back(std::strtod(item.c_str(), nullptr));
    return out;
}

// A number within a relative 1e-12 (a date value to well under a second),
// equal text, or one of several numbers separated by ';'; false after
// reporting a difference.
bool matchesAnswer(const DateCase& c, const std::string& got, const std::string& where) {
    // The semicolon is looked for before the s: mark, so a text answer must not hold one. Numbers
    // here are compared within an absolute 1e-7, which for a date value in days is about 0.009
    // seconds.
    if (c.want.find(';') != std::string::npos) {  // any of the answers
        std::stringstream in(c.want);
        std::string one;
        while (std::getline(in, one, ';'))
            if (std::fabs(std::strtod(got.c_str(), nullptr) - std::strtod(one.c_str(), nullptr)) <= 1e-7) return true;
        ADD_FAILURE() << where << ": got '" << got << "', want one of " << c.want;
        return false;
    }
    if (c.want.rfind("s:", 0) == 0) {
        if (got == c.want.substr(2)) return true;
        ADD_FAILURE() << where << ": got '" << got << "', want '" << c.want.substr(2) << "'";
        return false;
    }
    const double want = std::strtod(c.want.c_str(), nullptr);
    char* end = nullptr;
    const double value = std::strtod(got.c_str(), &end);
    // The whole text has to read as a number: for <no #3> strtod gives 0 but stops at the first
    // character, so it does not pass for an answer of 0. The bound grows with the answer: at 46000
    // it is 4.6e-8 days, about 0.004 seconds, while below 1 it stays at 1e-12. A NaN fails the
    // comparison.
    if (!got.empty() && end && *end == '\0' && std::fabs(value - want) <= 1e-12 * std::max(1.0, std::fabs(want)))
        return true;
    ADD_FAILURE() << where << ": got '" << got << "', want " << c.want;
    return false;
}

// Plays the reference's cases (with their zone selections) in the zone and compares every answer.
void playCases(DatesPlayed& fixture, const std::string& lines, const std::string& environment) {
    std::vector<DateCase> cases;
    std::string body;
    std::stringstream in(lines);
    std::string line;
    while (std::getline(in, line)) {
        if (line.empty()) continue;
        // A zone line is not a case and takes no number. It adds a call that sets the selector, 0
        // for local time and 1 for UTC, which holds for the cases below it up to the next such
        // line.
        if (line == "@local" || line == "@utc") {
            body += run("game_control_date_use_timezone", {line == "@local" ? 0.0 : 1.0});
            continue;
        }
        // A line is name|arguments|answer, cut at the first and the last bar. For f|1,2|3, a is 1
        // and b is 5, which gives the arguments 1,2 and the answer 3. With a single bar a equals b
        // and the line is refused.
        const size_t a = line.find('|'), b = line.rfind('|');
        ASSERT_TRUE(a != std::string::npos && b > a) << line;
        DateCase c{line.substr(0, a), numbersOf(line.substr(a + 1, b - a - 1)), line.substr(b + 1)};
        // The label is the index the case is about to get, so it has to be written before
        // push_back; the loop at the end looks for the answer to cases[k] under #k.
        body += say("#" + std::to_string(cases.size())) + show(c.name, c.args);
        cases.push_back(c);
    }
    // Without this check an empty reference table would pass with nothing compared.
    ASSERT_FALSE(cases.empty());
    const auto played = fixture.play(gameOf(body), environment);
    ASSERT_EQ(played.code, 0) << played.err.substr(0, 4000);
    int failures = 0;
    for (size_t k = 0; k < cases.size() && failures < 20; ++k) {
        const DateCase& c = cases[k];
        std::ostringstream where;
        where.precision(17);
        where << c.name << "(";
        for (size_t i = 0; i < c.args.size(); ++i) where << (i ? ", " : "") << c.args[i];
        where << ")";
        if (!matchesAnswer(c, DatesPlayed::after(played.err, "#" + std::to_string(k)), where.str())) ++failures;
    }
}

std::string referenceCases(const std::string& mode, const std::string& zone, const std::string& extra) {
    std::string out;
    const int status = runProcess("TZ='" + zone + "' python3 '" + kReference + "' " + mode + " '" + zone + "' " + extra,
                                  out);
    EXPECT_EQ(status, 0) << out;
    return out;
}

// ---------------------------------------------------------------- random tables in every zone

class DatesInZone : public DatesPlayed, public testing::WithParamInterface<const char*> {};

TEST_P(DatesInZone, MatchThePythonCalendarInLocalTimeAndUtc) {
    const std::string zone = GetParam();
    playCases(*this, referenceCases("cases", zone, "20261215"), "TZ='" + zone + "'");
}

INSTANTIATE_TEST_SUITE_P(Zones, DatesInZone,
                         testing::Values("UTC", "America/New_York", "Europe/London", "Australia/Lord_Howe",
                                         "Asia/Kathmandu", "Pacific/Apia"),
                         [](const testing::TestParamInfo<const char*>& info) {
                             // gtest wants letters, digits and underscores in a parameter name, so
                             // America/New_York becomes America_New_York.
                             std::string name = info.param;
                             for (char& ch : name)
                                 if (ch == '/') ch = '_';
                             return name;
                         });

// ---------------------------------------------------------------- the edge cases

TEST_F(DatesPlayed, EdgeCasesMatchThePythonCalendar) {
    playCases(*this, referenceCases("edges", "America/New_York", ""), "TZ='America/New_York'");
}

// ---------------------------------------------------------------- text

// The texts under a locale setting equal Python's time.strftime with the same
// fields and setting; a locale that is not installed falls back to C.
TEST_F(DatesPlayed, TextsMatchPythonsStrftimeInTheUsersLocale) {
    const char* settings[] = {"LC_ALL=C", "LC_ALL=C.UTF-8", "LANG=xx_XX.UTF-8"};
    for (const char* setting : settings) {
        SCOPED_TRACE(setting);
        const std::string environment = std::string(setting) + " TZ='Europe/London'";
        std::string lines;
        ASSERT_EQ(runProcess("env -u LC_ALL -u LC_TIME -u LANG " + environment + " python3 '" + kReference +
                                 "' text Europe/London",
                             lines),
                  0);
        playCases(*this, lines, environment);
    }
    // An unknown locale gives the C texts.
    std::string unknown, plain;
    // Both texts come from the Python script: this shows that the reference itself treats an
    // unknown locale as C, which the third setting above relies on. LC_ALL must be unset for the
    // first, as it would override LANG.
    ASSERT_EQ(runProcess("env -u LC_ALL -u LC_TIME LANG=xx_XX.UTF-8 TZ=UTC python3 '" + kReference + "' text UTC",
                         unknown),
              0);
    ASSERT_EQ(runProcess("env -u LANG -u LC_TIME LC_ALL=C TZ=UTC python3 '" + kReference + "' text UTC", plain), 0);
    EXPECT_EQ(unknown, plain);
}

// ---------------------------------------------------------------- the clock

TEST_F(DatesPlayed, TheClockAndTheClockVariablesFollowTheSystemAndTheSelector) {
    std::string body;
    // Each name doubles as the label in front of its own result. The clock variables are shown
    // first with no selection made, which must give local time, and again after the selector is
    // set to 1, which must give UTC.
    for (const char* name : {"game_control_date_now", "game_control_date_today", "game_control_date_time_now"})
        body += say(name) + show(name);
    body += say("local") + showVariable("current_hour") + showVariable("current_minute");
    body += run("game_control_date_use_timezone", {1});
    body += say("utc") + showVariable("current_hour") + showVariable("current_minute");
    std::string before, after_;
    // Python's clock is read before and after the game, so a reading the game takes must lie
    // between the two; the comparisons allow one second more at each end.
    ASSERT_EQ(runProcess("python3 -c 'import time; print(time.time())'", before), 0);
    const auto played = play(gameOf(body), "TZ='Asia/Kathmandu'");
    ASSERT_EQ(runProcess("python3 -c 'import time; print(time.time())'", after_), 0);
    ASSERT_EQ(played.code, 0) << played.err;
    const double t0 = std::strtod(before.c_str(), nullptr), t1 = std::strtod(after_.c_str(), nullptr);
    for (const char* name : {"game_control_date_now", "game_control_date_today", "game_control_date_time_now"}) {
        const double value = std::strtod(after(played.err, name).c_str(), nullptr);
        // Date values count days, with 25569 for the start of 1970. A value of 25570.5 is 1.5 days
        // later, so 129600 seconds, on the scale of Python's time.time().
        const double seconds = (value - 25569.0) * 86400.0;
        EXPECT_GE(seconds, t0 - 1) << name;
        EXPECT_LE(seconds, t1 + 1) << name;
    }
    // Hour and minute of the local and the UTC clock, 5:45 apart in Kathmandu.
    auto minutesAfter = [&](const std::string& label) {
        const size_t at = played.err.find("\n" + label + "\n");
        std::istringstream lines(played.err.substr(at + label.size() + 2));
        int hour = -1, minute = -1;
        // Hour and minute stand on the two lines after the label and are joined to minutes of the
        // day: 14 and 30 give 870.
        lines >> hour >> minute;
        return hour * 60 + minute;
    };
    std::string python;
    ASSERT_EQ(runProcess("TZ=Asia/Kathmandu python3 -c 'import time\nfor t in (" + before.substr(0, before.size() - 1) +
                             ", " + after_.substr(0, after_.size() - 1) +
                             "):\n  l, u = time.localtime(t), time.gmtime(t)\n"
                             "  print(l.tm_hour * 60 + l.tm_min, u.tm_hour * 60 + u.tm_min)'",
                         python),
              0);
    int local0, utc0, local1, utc1;
    std::istringstream(python) >> local0 >> utc0 >> local1 >> utc1;
    const int local = minutesAfter("local"), utc = minutesAfter("utc");
    // A new minute may begin between the two Python readings, so the minute of either is accepted.
    EXPECT_TRUE(local == local0 || local == local1) << local << " " << python;
    EXPECT_TRUE(utc == utc0 || utc == utc1) << utc << " " << python;
}

// ---------------------------------------------------------------- failures

TEST_F(DatesPlayed, ABuildThatCannotBeRepresentedEndsTheGame) {
    const auto played = play(gameOf(say("before") + run("game_control_date_make", {2147483647.0, 1, 1, 0, 0, 0}) +
                                    say("after")),
                             "TZ=UTC");
    // Together the four checks show that the failing call stops the script at once: the exit code
    // and the message come from the failure, the label before it was written, and the label after
    // it was not.
    EXPECT_EQ(played.code, BuiltinErrorExitCode) << played.err;
    EXPECT_NE(played.err.find("game_control_date_make: the date cannot be represented"), std::string::npos)
        << played.err;
    EXPECT_NE(played.err.find("\nbefore\n"), std::string::npos) << played.err;
    EXPECT_EQ(played.err.find("\nafter\n"), std::string::npos) << played.err;
}

class DateCalls : public testing::Test {
protected:
    void SetUp() override {
        capture = std::make_unique<ErrorCapture>(true);
        consoleEchoOff = true;
        // The registry, the echo switch and the zone selector are globals that outlast a test. The
        // registry is emptied before registering, and the selector is set to 0 so that answers do
        // not hang on the zone of the machine; TearDown sets it back to 1.
        freeBuiltinRegistry();
        registerGameControlBuiltins();
        dateUsesLocalTime = 0;
    }
    void TearDown() override {
        dateUsesLocalTime = 1;
        freeBuiltinRegistry();
        consoleEchoOff = false;
        capture.reset();
    }
    // The built-in's result for real arguments, as a real or a text.
    std::string call(const char* name, std::vector<double> args) {
        FunctionId id = -1;
        EXPECT_TRUE(findFunctionIndex(name, &id)) << name;
        std::vector<Value> values;
        for (double d : args) values.push_back(Value::makeReal(d));
        // Addresses are taken in a second pass, when values has its final size; push_back may move
        // the elements, which would leave earlier pointers dangling.
        std::vector<Value*> pointers;
        for (Value& v : values) pointers.push_back(&v);
        Value result = Value::makeReal(0);
        callBuiltinByIndex(nullptr, nullptr, &result, int32_t(values.size()), id, pointers.data());
        char* text = valueText(result);
        std::string out = text;
        freeTracked(text);
        result.release();
        return out;
    }
    std::unique_ptr<ErrorCapture> capture;
};

TEST_F(DateCalls, NotANumberAndInfinitiesCannotBeBrokenDown) {
    const double infinity = std::numeric_limits<double>::infinity();
    // Each kind of built-in has its own answer for a value that is no date: -1 for a field or an
    // addition, 0 for the day in the year, 365 for the length of the year, and a fixed text.
    for (double bad : {std::nan(""), infinity, -infinity}) {
        SCOPED_TRACE(bad);
        EXPECT_EQ(call("game_control_date_year_of", {bad}), "-1");
        EXPECT_EQ(call("game_control_date_second_of", {bad}), "-1");
        EXPECT_EQ(call("game_control_date_add_months", {bad, 1}), "-1");
        EXPECT_EQ(call("game_control_date_day_number_in_year", {bad}), "0");
        EXPECT_EQ(call("game_control_date_year_length", {bad}), "365");
        EXPECT_EQ(call("game_control_date_text", {bad}), kInvalidDateText);
    }
    // A field pushed past a 32-bit integer by an increment is a failed increment.
    EXPECT_EQ(call("game_control_date_add_years", {dateFromSeconds(0), 2147483647.0}), "-1");
}

// ---------------------------------------------------------------- typed functions

TEST(DateTypedFunctions, SecondsAndDateValuesConvertBothWaysExactly) {
    // Most whole seconds are no exact fraction of a day in a double, yet the way back has to give
    // the same integer. Even at 2 to the power 40 seconds, about 12.7 million days, neighbouring
    // doubles lie some 2e-9 days apart, far less than the 1.2e-5 days of one second.
    for (int64_t s : {int64_t(0), int64_t(-1), int64_t(-86401), int64_t(-5364662400), int64_t(7258118399),
                      int64_t(1) << 40, -(int64_t(1) << 40)}) {
        int64_t back = 12345;
        ASSERT_TRUE(secondsFromDate(dateFromSeconds(s), back)) << s;
        EXPECT_EQ(back, s);
    }
    int64_t seconds = 0;
    EXPECT_FALSE(secondsFromDate(std::nan(""), seconds));
    EXPECT_FALSE(secondsFromDate(1e300, seconds));
    EXPECT_TRUE(secondsFromDate(kUnixEpochDate, seconds));
    EXPECT_EQ(seconds, 0);
    EXPECT_TRUE(secondsFromDate(kUnixEpochDate - 0.1 / 86400.0, seconds));
    EXPECT_EQ(seconds, -1) << "floored, never truncated toward zero";
}

// utcSecondsFromCalendar and secondsIntoYear against calendar.timegm for random fields.
TEST(DateTypedFunctions, CalendarArithmeticMatchesPythonsTimegm) {
    std::string lines;
    ASSERT_EQ(runProcess("python3 -c 'import calendar, datetime, random\nr = random.Random(5)\nfor _ in range(400):\n"
                         "  y = r.randint(1600, 2400); m = r.randint(1, 12); d = r.randint(1, 28)\n"
                         "  h, mi, s = r.randint(0, 23), r.randint(0, 59), r.randint(0, 59)\n"
                         "  into = calendar.timegm((y, m, d, h, mi, s)) - calendar.timegm((y, 1, 1, 0, 0, 0))\n"
                         "  print(y, m, d, h, mi, s, calendar.timegm((y, m, d, h, mi, s)), into)'",
                         lines),
              0);
    std::istringstream in(lines);
    int y, m, d, h, mi, s;
    long long want, into;
    int count = 0;
    while (in >> y >> m >> d >> h >> mi >> s >> want >> into) {
        // std::tm counts years from 1900 and months from 0, while secondsIntoYear takes the plain
        // year and month; the braces zero the remaining fields.
        std::tm fields{};
        fields.tm_year = y - 1900;
        fields.tm_mon = m - 1;
        fields.tm_mday = d;
        fields.tm_hour = h;
        fields.tm_min = mi;
        fields.tm_sec = s;
        EXPECT_EQ(utcSecondsFromCalendar(fields), want) << y << "-" << m << "-" << d;
        EXPECT_EQ(secondsIntoYear(y, m, d, h, mi, s), into) << y << "-" << m << "-" << d;
        ++count;
    }
    // The loop ends at the first thing it cannot read, so the count shows that all 400 lines were
    // compared.
    EXPECT_EQ(count, 400);
    // Year -1 gives 0, although 5 May is 124 days into a common year.
    EXPECT_EQ(secondsIntoYear(-1, 5, 5, 0, 0, 0), 0);
}

}  // namespace
