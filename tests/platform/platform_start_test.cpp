// The platform start's choice of video driver.
#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>

#include "platform/platform_start.h"

namespace {

// Keeps an unset variable (nullopt) apart from one set to an empty string, and copies the value
// because later setenv calls may invalidate getenv's pointer.
std::optional<std::string> saved(const char* name) {
    const char* v = std::getenv(name);
    return v ? std::optional<std::string>(v) : std::nullopt;
}
// The inverse of saved: nullopt unsets the variable. The test also uses it to set up each case.
void restore(const char* name, const std::optional<std::string>& value) {
    if (value) setenv(name, value->c_str(), 1); else unsetenv(name);
}

}  // namespace

TEST(PlatformStart, OffscreenOnlyWhenNoDisplayIsNamed) {
    const char* names[] = {"SDL_VIDEODRIVER", "DISPLAY", "WAYLAND_DISPLAY"};
    std::optional<std::string> before[3];
    for (int k = 0; k < 3; ++k) before[k] = saved(names[k]);

    // A null input means the variable is unset. Empty values give the same choice as unset ones,
    // and a named driver wins even when a display is named, as in the "dummy" row.
    struct Case {
        const char* driver;
        const char* display;
        const char* wayland;
        const char* chosen;  // null: SDL picks the display's driver
    } cases[] = {
        {nullptr, nullptr, nullptr, "offscreen"},
        {"", "", "", "offscreen"},
        {"x11", nullptr, nullptr, "x11"},
        {"dummy", ":0", nullptr, "dummy"},
        {nullptr, ":0", nullptr, nullptr},
        {nullptr, nullptr, "wayland-0", nullptr},
    };
    for (const Case& c : cases) {
        const char* values[] = {c.driver, c.display, c.wayland};
        // All three are written for every case, so no value carries over from the row before.
        for (int k = 0; k < 3; ++k) restore(names[k], values[k] ? std::optional<std::string>(values[k]) : std::nullopt);
        const char* chosen = platform::chooseVideoDriver();
        if (c.chosen) {
            ASSERT_NE(chosen, nullptr);
            EXPECT_STREQ(chosen, c.chosen);
            // The choice must also be in the environment, where SDL looks for its driver.
            EXPECT_STREQ(std::getenv("SDL_VIDEODRIVER"), c.chosen);
        } else {
            EXPECT_EQ(chosen, nullptr);
        }
    }
    for (int k = 0; k < 3; ++k) restore(names[k], before[k]);
}
