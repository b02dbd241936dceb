#pragma once
// A game text built by the data-file builder and played headless by playform
// for some frames, inside a temporary folder of its own: the data file, its
// options file, TMPDIR and the save area (XDG_DATA_HOME) all live there and go
// with the folder.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "run_process.h"
#include "tools/data_file_builder.h"
#include "tools/game_text.h"

class PlayedGameFolder {
public:
    explicit PlayedGameFolder(const std::string& label) : dir_(testing::TempDir() + label + "-XXXXXX") {
        if (!mkdtemp(dir_.data())) ADD_FAILURE() << "no temporary folder " << dir_;
        std::filesystem::create_directories(dir_ + "/tmp");
    }
    ~PlayedGameFolder() { std::filesystem::remove_all(dir_); }
    const std::string& dir() const { return dir_; }
    // Settings put in the runs' environment (NAME='value' ...).
    void setEnvironment(const std::string& settings) { environment_ = settings; }
    // A meter run in place of the peak meter (a command line that runs the rest
    // of the line); peakKiB then reads its last output line, kept whole in meterLine().
    void setMeter(const std::string& meter) { meter_ = meter; }
    const std::string& meterLine() const { return meterLine_; }

    // Builds the text (its options_file lines become options.ini beside the data
    // file) and plays it for that many frames with the extra options; the exit
    // status, with standard error in err. With peakKiB the run's peak resident
    // memory is measured too (by Python's resource module).
    int play(const std::string& text, int frames, std::string& err, const std::string& extra = "",
             long* peakKiB = nullptr, std::string* console = nullptr) {
        GameDescription game;
        std::string error;
        EXPECT_TRUE(parseGameText(text, game, error)) << error;
        GameFiles files = buildGameFiles(game);
        EXPECT_TRUE(files.ok()) << files.error;
        const std::string path = dir_ + "/game.form";
        std::ofstream(path, std::ios::binary)
            .write(reinterpret_cast<const char*>(files.dataFile.data()), std::streamsize(files.dataFile.size()));
        // The text's options_file lines, as options.ini beside the data file.
        const std::string optionsPath = dir_ + "/options.ini";
        std::filesystem::remove(optionsPath);
        if (!files.optionsFile.empty()) std::ofstream(optionsPath, std::ios::binary) << files.optionsFile;
        const std::string errPath = dir_ + "/errors";
        const std::string command = "env -u DISPLAY -u WAYLAND_DISPLAY SDL_VIDEODRIVER=offscreen TMPDIR='" + dir_ +
                                    "/tmp' XDG_DATA_HOME='" + dir_ + "/xdg' " + environment_ + " " HANG_GUARD +
                                    (peakKiB ? (meter_.empty() ? std::string(kPeakMeter) : meter_ + " ")
                                             : std::string()) +
                                    "'" PLAYFORM_BINARY_DIR
                                    "/app/playform' -frames " + std::to_string(frames) + " " + extra +
                                    " -datafile '" + path + "' 2>'" + errPath + "'";
        std::string out;
        const int code = runProcess(command, out);
        err = readAll(errPath);
        if (console) *console = out;
        if (peakKiB) {  // the meter's line comes last, after the game's own output
            while (!out.empty() && out.back() == '\n') out.pop_back();
            meterLine_ = out.substr(out.rfind('\n') == std::string::npos ? 0 : out.rfind('\n') + 1);
            *peakKiB = std::atol(meterLine_.c_str());
        }
        return code;
    }

    // Runs a Python script (kept in the folder under that name) with the folder as
    // its first argument and the further quoted arguments; its exit status, with
    // standard output in out.
    int python(const char* script, const std::string& name, std::string& out, const std::string& more = "") {
        return runProcessWithInput("/usr/bin/python3 - '" + dir_ + "'" + more, script, dir_ + "/" + name, out);
    }

private:
    // Runs the rest of the line and prints its peak resident KiB; a signal ends
    // it as the shell reports one (128 + the signal).
    static constexpr const char* kPeakMeter =
        "python3 -c 'import resource, subprocess, sys; c = subprocess.call(sys.argv[1:]); "
        "print(resource.getrusage(resource.RUSAGE_CHILDREN).ru_maxrss); sys.exit(c if c >= 0 else 128 - c)' ";
    std::string dir_;
    std::string environment_, meter_, meterLine_;
};
