// Every game shown in README.md and tools/README.md is built with
// playform-build and played: a game with a room by playform itself, headless
// for a few frames; one without by playform-vm through its first script.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/run_process.h"

namespace fs = std::filesystem;

namespace {

const std::string kSource = PLAYFORM_SOURCE_DIR;
const std::string kBinary = PLAYFORM_BINARY_DIR;

std::string readText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// The fenced blocks of a Markdown text whose first line that is no comment is "general".
std::vector<std::string> gameBlocks(const std::string& markdown) {
    std::vector<std::string> blocks;
    std::istringstream lines(markdown);
    std::string block;
    bool inside = false;
    for (std::string line; std::getline(lines, line);) {
        if (line.rfind("```", 0) == 0) {
            if (inside) {
                std::istringstream body(block);
                std::string first;
                while (std::getline(body, first) && (first.empty() || first[0] == '#')) {
                }
                if (first == "general") blocks.push_back(block);
            }
            inside = !inside;
            block.clear();
        } else if (inside) {
            block += line + "\n";
        }
    }
    return blocks;
}

// The name of the first script line ("script NAME CODE"), or "main".
std::string firstScript(const std::string& text) {
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) {
        std::istringstream words(line);
        std::string keyword, name;
        if (words >> keyword >> name && keyword == "script") return name;
    }
    return "main";
}

class ReadmeExamples : public testing::Test {
protected:
    void SetUp() override {
        dir_ = testing::TempDir() + "playform-readme-XXXXXX";
        ASSERT_NE(mkdtemp(dir_.data()), nullptr);
    }
    void TearDown() override { fs::remove_all(dir_); }

    // Builds and plays one game text; the output of the play is returned.
    // A game that logs a failed request on purpose passes quiet false.
    std::string buildAndPlay(const std::string& text, const std::string& name, int frames = 3, bool quiet = true) {
        const std::string source = dir_ + "/" + name + ".game.txt", data = dir_ + "/" + name + ".data";
        std::ofstream(source) << text;
        std::string output;
        EXPECT_EQ(runProcess("'" + kBinary + "/tools/playform-build' '" + source + "' -o '" + data + "' 2>&1", output), 0)
            << output;
        if (text.find("\nroom ") != std::string::npos) {
            EXPECT_EQ(runProcess("env -u DISPLAY -u WAYLAND_DISPLAY SDL_VIDEODRIVER=offscreen TMPDIR='" + dir_ +
                                     "' XDG_DATA_HOME='" + dir_ + "/xdg' " HANG_GUARD "'" + kBinary +
                                     "/app/playform' -frames " + std::to_string(frames) + " -lastframe '" + dir_ + "/" + name + ".png' '" + data +
                                     "' 2>&1",
                                 output),
                      0)
                << output;
        } else {
            EXPECT_EQ(runProcess(HANG_GUARD "'" + kBinary + "/tools/playform-vm' '" + data + "' --script " +
                                     firstScript(text) + " 2>&1",
                                 output),
                      0)
                << output;
        }
        EXPECT_EQ(output.find("not available"), std::string::npos) << output;
        if (quiet) {
            EXPECT_EQ(output.find("rror"), std::string::npos) << output;
        }
        return output;
    }
    std::string dir_;
};

}  // namespace

TEST_F(ReadmeExamples, TheFirstGameOfTheReadmeBuildsAndPlays) {
    const std::vector<std::string> blocks = gameBlocks(readText(kSource + "/README.md"));
    ASSERT_EQ(blocks.size(), 1u);
    // The README shows the example file as it stands.
    EXPECT_EQ(blocks[0], readText(kSource + "/docs/examples/first-game.game.txt"));
    const std::string output = buildAndPlay(blocks[0], "first");
    EXPECT_NE(output.find("Hello from my first game\n"), std::string::npos) << output;
    // The square is drawn where the room places it, on the room's background.
    std::string pixels;
    ASSERT_EQ(runProcess("/usr/bin/python3 -c \"import sys; from PIL import Image; im = Image.open(sys.argv[1]).convert('RGB'); "
                         "print(im.size, im.getpixel((160, 120)) != im.getpixel((10, 10)), im.getpixel((140, 120)) == im.getpixel((10, 10)))\" '" +
                             dir_ + "/first.png'",
                         pixels),
              0)
        << pixels;
    EXPECT_EQ(pixels, "(320, 240) True True\n");
}

TEST_F(ReadmeExamples, EveryGameOfTheToolsReadmeBuildsAndPlays) {
    const std::vector<std::string> blocks = gameBlocks(readText(kSource + "/tools/README.md"));
    ASSERT_FALSE(blocks.empty());
    for (size_t k = 0; k < blocks.size(); ++k) {
        SCOPED_TRACE(blocks[k]);
        buildAndPlay(blocks[k], "tools" + std::to_string(k));
    }
}

// The events page shows its example file as it stands; the game answers each
// event it names, the HTTP event included (a request to a closed local port).
TEST_F(ReadmeExamples, TheEventsPageExampleBuildsAndPlays) {
    const std::vector<std::string> blocks = gameBlocks(readText(kSource + "/docs/events.md"));
    ASSERT_EQ(blocks.size(), 2u);
    EXPECT_EQ(blocks[0], readText(kSource + "/docs/examples/events.game.txt"));
    const std::string output = buildAndPlay(blocks[0], "events", 30, false);
    for (const char* line : {"create\n", "room start\n", "alarm 0\n", "user event 0\n", "http failed\n"})
        EXPECT_NE(output.find(line), std::string::npos) << line << " in\n" << output;
    EXPECT_LT(output.find("create\n"), output.find("room start\n")) << output;
    EXPECT_LT(output.find("alarm 0\n"), output.find("user event 0\n")) << output;
    EXPECT_EQ(output.find("warning"), std::string::npos) << output;
}

// The events page's networking example, as it stands, played as two processes
// at once: the first opens the server, the second finds the port taken and
// connects; each prints the positions the other sends, the server the connect
// event's map as JSON and, once the client has ended, that it left.
TEST_F(ReadmeExamples, TheNetworkingExampleExchangesPositionsBetweenTwoProcesses) {
    const std::vector<std::string> blocks = gameBlocks(readText(kSource + "/docs/events.md"));
    ASSERT_EQ(blocks.size(), 2u);
    EXPECT_EQ(blocks[1], readText(kSource + "/docs/examples/network.game.txt"));
    const std::string source = dir_ + "/network.game.txt", data = dir_ + "/network.data";
    std::ofstream(source) << blocks[1];
    std::string output;
    ASSERT_EQ(runProcess("'" + kBinary + "/tools/playform-build' '" + source + "' -o '" + data + "' 2>&1", output), 0)
        << output;
    const auto play = [&](const std::string& name, int frames) {
        return "env -u DISPLAY -u WAYLAND_DISPLAY SDL_VIDEODRIVER=offscreen TMPDIR='" + dir_ + "' XDG_DATA_HOME='" + dir_ +
               "/xdg-" + name + "' " HANG_GUARD "'" + kBinary + "/app/playform' -frames " + std::to_string(frames) +
               " '" + data + "' >'" + dir_ + "/" + name + ".txt' 2>&1";
    };
    // The client starts once the server says it waits (at most 20 s later), so a slow start cannot
    // swap the two roles. The server plays until it reports the client gone (at most a minute
    // after the client ends, however loaded the machine), then a quit request ends it.
    const auto until = [&](const char* line) {
        return "for i in $(seq 1200); do grep -q '" + std::string(line) + "' '" + dir_ +
               "/server.txt' 2>/dev/null && break; sleep 0.05; done; ";
    };
    ASSERT_EQ(runProcess(play("server", 100000) + " & s=$!; " + until("server: waiting") + play("client", 60) +
                             "; c=$?; " + until("server: the client left") + "kill -TERM $s; wait $s && exit $c",
                         output),
              0)
        << output << readText(dir_ + "/server.txt") << readText(dir_ + "/client.txt");
    const std::string server = readText(dir_ + "/server.txt"), client = readText(dir_ + "/client.txt");
    for (const char* line : {"server: waiting on port 6510\n", "{ \"type\": 1, ", "\"socket\": 1", "peer at 120,",
                             "server: the client left\n"})
        EXPECT_NE(server.find(line), std::string::npos) << line << " in\n" << server;
    for (const char* line : {"client: connected\n", "peer at 40,"})
        EXPECT_NE(client.find(line), std::string::npos) << line << " in\n" << client;
    // Positions move down a pixel a step: the server sees the client's y grow.
    const size_t first = server.find("peer at 120,"), last = server.rfind("peer at 120,");
    ASSERT_NE(first, std::string::npos);
    EXPECT_LT(std::stoi(server.substr(first + 12)), std::stoi(server.substr(last + 12))) << server;
    EXPECT_LT(server.find("server: waiting"), first);
    EXPECT_LT(last, server.find("server: the client left"));
    // No runtime error (the client's failed server leaves only the socket layer's own line).
    for (const std::string* text : {&server, &client}) EXPECT_EQ(text->find("ERROR"), std::string::npos) << *text;
}

// The shader page shows its example file as it stands; played, its frame is
// the black room with the left square white times the tint (1, 0.5, 0) and
// the right one, drawn after shader_clear(), plain white, as numpy works it out.
TEST_F(ReadmeExamples, TheShaderPageExampleDrawsItsTint) {
    const std::vector<std::string> blocks = gameBlocks(readText(kSource + "/docs/shaders.md"));
    ASSERT_EQ(blocks.size(), 1u);
    EXPECT_EQ(blocks[0], readText(kSource + "/docs/examples/tint-shader.game.txt"));
    buildAndPlay(blocks[0], "tint");
    std::string differences;
    ASSERT_EQ(runProcess("/usr/bin/python3 -c \"import sys; import numpy as np; from PIL import Image; "
                         "got = np.asarray(Image.open(sys.argv[1]).convert('RGB'), int); "
                         "want = np.zeros((120, 160, 3), np.float32); "
                         "want[32:89, 16:73] = np.float32([1, 1, 1]) * np.float32([1, 0.5, 0]); want[32:89, 88:145] = 1; "
                         "want = np.rint(want * 255).astype(int); "
                         "print(got.shape, int((np.abs(got - want).max(2) > 2).sum()) if got.shape == want.shape else -1)\" '" +
                             dir_ + "/tint.png' 2>&1",
                         differences),
              0)
        << differences;
    EXPECT_EQ(differences, "(120, 160, 3) 0\n");
}

// Games whose text names no game_name save apart: under their name, or without
// one under their data file's name, never in one shared folder.
TEST_F(ReadmeExamples, NamelessGamesKeepTheirOwnSaveAreas) {
    const std::string game = R"(general
    version 15
NAME    window 64 64
    room_order 0
    first_instance_id 100001
end
code keep_score
    push.d 7
    conv.d.v
    push.s "best"
    conv.s.v
    push.s "score"
    conv.s.v
    push.s "score.ini"
    conv.s.v
    call.i file_ini_open(1)
    popz.v
    call.i file_ini_write_real(3)
    popz.v
    call.i file_ini_close(0)
    popz.v
    exit.i
end
object keeper
    event EVENT_CREATE 0 keep_score
end
room r
    size 64 64
    instance 0 0 0 100001 - 1 1 0xFFFFFFFF 0
end
)";
    const struct {
        const char* file;
        const char* name;
        const char* folder;
    } games[] = {{"one", "", "one.data"}, {"two", "", "two.data"}, {"named", "    name \"first\"\n", "first"}};
    for (const auto& g : games) {
        std::string text = game;
        text.replace(text.find("NAME"), 4, g.name);
        buildAndPlay(text, g.file);
    }
    for (const auto& g : games) {
        const std::string ini = dir_ + "/xdg/playform/" + g.folder + "/score.ini";
        EXPECT_TRUE(fs::exists(ini)) << ini;
        EXPECT_NE(readText(ini).find("best=\"7\""), std::string::npos) << readText(ini);
    }
    EXPECT_FALSE(fs::exists(dir_ + "/xdg/playform/game"));
}
