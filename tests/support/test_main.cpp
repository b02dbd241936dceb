// Test entry: every test program runs headless, on real code paths.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

int main(int argc, char** argv) {
    setenv("SDL_VIDEODRIVER", "offscreen", 0);
    setenv("SDL_AUDIODRIVER", "dummy", 0);
    setenv("ALSOFT_DRIVERS", "null", 0);
    setenv("MESA_GL_VERSION_OVERRIDE", "3.3", 0);
    if (!std::getenv("MESA_SHADER_CACHE_DIR")) {
        std::string dir = std::string(std::getenv("TMPDIR") ? std::getenv("TMPDIR") : "/tmp") + "/playform-mesa-XXXXXX";
        if (mkdtemp(dir.data())) setenv("MESA_SHADER_CACHE_DIR", dir.c_str(), 1);
    }
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
