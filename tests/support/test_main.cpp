// Test entry: every test program runs headless, on real code paths, with the
// VM's instance hooks filled as start-up fills them.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "world/instances/instance_scope.h"

int main(int argc, char** argv) {
    // Reference tools are the system packages scripts/setup installs: /usr/bin
    // goes first so a version manager's shims neither slow every spawn nor pick
    // an interpreter without numpy or Pillow.
    const char* path = std::getenv("PATH");
    setenv("PATH", (std::string("/usr/bin:/bin") + (path && *path ? ":" + std::string(path) : "")).c_str(), 1);
    setenv("SDL_VIDEODRIVER", "offscreen", 0);
    setenv("SDL_AUDIODRIVER", "dummy", 0);
    setenv("ALSOFT_DRIVERS", "null", 0);
    setenv("MESA_GL_VERSION_OVERRIDE", "3.3", 0);
    if (!std::getenv("MESA_SHADER_CACHE_DIR")) {
        std::string dir = std::string(std::getenv("TMPDIR") ? std::getenv("TMPDIR") : "/tmp") + "/playform-mesa-XXXXXX";
        if (mkdtemp(dir.data())) setenv("MESA_SHADER_CACHE_DIR", dir.c_str(), 1);
    }
    // The VM reaches the instances of the worlds that tests build through its instance hooks.
    installInstanceScope();
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
