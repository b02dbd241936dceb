#pragma once
// The last presented frame, kept for a PNG file at the end of a run
// (-lastframe): while capture is on, each frame's back buffer is read back
// just before it is presented.
#include <cstdint>
#include <string>
#include <vector>

struct LastFrame {
    int32_t width = 0, height = 0;
    std::vector<uint8_t> rgba;  // width x height pixels, red, green, blue, alpha; top row first; opaque
};

// Turns capture on or off; either way the kept frame is dropped.
void setLastFrameCapture(bool on);
bool lastFrameCaptureOn();
// Reads the back buffer at its full size into the kept frame (a no-op while
// capture is off or without a device; a failed read keeps the previous frame).
void captureLastFrame();
const LastFrame& lastFrame();
// Writes the kept frame as a PNG file at the path as given; false, with the
// reason, when no frame was kept or the file cannot be written.
bool writeLastFramePng(const std::string& path, std::string& error);
