// A machine without a sound device: the audio libraries' complaints (ALSA's
// error handler, OpenAL Soft's log) reach the log file, never standard error,
// and OpenAL Soft's temporary log file does not outlive the run; the console
// shows the one line saying the sound is off and why.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "tests/support/played_game.h"

namespace {

// Sets an environment variable for the child processes of one test.
class ScopedEnvironment {
public:
    ScopedEnvironment(const char* name, const std::string& value) : name_(name) {
        if (const char* old = getenv(name)) {
            had_ = true;
            old_ = old;
        }
        setenv(name, value.c_str(), 1);
    }
    ~ScopedEnvironment() {
        if (had_) {
            setenv(name_, old_.c_str(), 1);
        } else {
            unsetenv(name_);
        }
    }

private:
    const char* name_;
    bool had_ = false;
    std::string old_;
};

TEST(QuietAudioStart, NoSoundDeviceIsLoggedNotPrinted) {
    PlayedGameFolder folder("playform-quiet-audio");
    // OpenAL Soft's ALSA back end asked for a device no machine has: both libraries complain.
    const std::string conf = folder.dir() + "/alsoft.conf";
    std::ofstream(conf) << "[general]\ndrivers=alsa\n[alsa]\ndevice=playform_no_such_device\n";
    ScopedEnvironment drivers("ALSOFT_DRIVERS", "alsa");
    ScopedEnvironment config("ALSOFT_CONF", conf);
    const std::string game =
        "general\n    version 15\n    name \"quiet\"\n    window 64 64\n    room_order 0\n"
        "    first_instance_id 100010\nend\n"
        "room r0\n    size 64 64\nend\n";
    const std::string log = folder.dir() + "/out.log";
    std::string err, console;
    EXPECT_EQ(folder.play(game, 2, err, "-outputlog '" + log + "'", nullptr, &console), 0) << err;
    // The console says once that sound is off, and why, without -verbose.
    const size_t said = console.find("the game runs without sound\n");
    EXPECT_NE(said, std::string::npos) << console;
    EXPECT_EQ(console.find("the game runs without sound", said + 1), std::string::npos) << console;
    EXPECT_NE(console.find("Audio: no sound output device could be opened (none is present, or another program holds "
                           "it); the game runs without sound\n"),
              std::string::npos)
        << console;
    EXPECT_EQ(console.find("ALC"), std::string::npos) << console;

    for (const char* noise : {"ALSA", "AL lib", "playform_no_such_device"})
        EXPECT_EQ(err.find(noise), std::string::npos) << noise << " on standard error:\n" << err;
    std::ifstream in(log);
    const std::string logged((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_NE(logged.find("Audio: ALSA "), std::string::npos) << logged;
    EXPECT_NE(logged.find("playform_no_such_device"), std::string::npos) << logged;
    EXPECT_NE(logged.find("Audio: AL lib: (EE)"), std::string::npos) << logged;
    EXPECT_NE(logged.find("the game runs without sound"), std::string::npos) << logged;
    for (const auto& entry : std::filesystem::directory_iterator(folder.dir() + "/tmp"))
        EXPECT_EQ(entry.path().filename().string().rfind("playform-openal-", 0), std::string::npos) << entry.path();
}

}  // namespace
