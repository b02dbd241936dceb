#pragma once
// Facts about the display and the graphics driver for the system-information
// queries.
#include <string>

namespace platform {

// The primary display's horizontal and vertical dots per inch; false when the
// display does not report them.
bool primaryDisplayDpi(float& horizontal, float& vertical);
// The vendor, renderer and version texts of the OpenGL context current on this
// thread; false (texts untouched) when none is current.
bool currentOpenGlStrings(std::string& vendor, std::string& renderer, std::string& version);

}  // namespace platform
