#pragma once
// The stream page of the debug overlay: the mix group chosen by
// showStreamOverlay, its queued buffers and its streams. The overlay's drawing
// calls belong to the host; it fills the hooks at start-up (null: nothing is drawn).
#include <cstdint>

struct StreamOverlayHooks {
    // Draws text with an outline at (x, y); the text's width plus 2.
    int32_t (*drawOutlinedDebugText)(float x, float y, uint32_t outlineColour, uint32_t textColour,
                                     const char* text) = nullptr;
    void (*drawOverlayRect)(float x, float y, float width, float height, uint32_t argb) = nullptr;
    // The debug font's width of a text (null: eight pixels a character).
    int32_t (*debugTextWidth)(const char* text) = nullptr;
};
extern StreamOverlayHooks streamOverlayHooks;

// Overlay page bits of the audio views.
constexpr int32_t kSourceOverlayBit = 16;
constexpr int32_t kStreamOverlayBit = 32;

constexpr uint32_t kOverlayWhite = 0xFFFFFFFF;
constexpr uint32_t kOverlayBlack = 0xFF000000;
constexpr uint32_t kOverlayBlue = 0xFF0000FF;
constexpr uint32_t kOverlayGreen = 0xFF00FF00;
constexpr uint32_t kOverlayCyan = 0xFF00FFFF;
constexpr uint32_t kOverlayRed = 0xFFFF0000;
constexpr uint32_t kOverlayMagenta = 0xFFFF00FF;

void drawAudioStreamDebugOverlay();
// Shows the page for a mix group (-1 hides it).
void showStreamOverlay(int32_t index);
void showSourceOverlay(bool flag);
