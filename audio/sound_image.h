#pragma once
// Checks a WAV or AU image against the bytes it came in before freealut reads
// it: every header and chunk it names lies inside, and the format is one that
// a buffer can hold (one or two channels, 8 or 16 bits, a rate above 0).
#include <cstdint>
#include <string>

enum class SoundImageKind { Wave, Au, Other };

// Where a checked WAV image keeps its samples, and their layout.
struct WaveLayout {
    uint32_t channels = 0, bits = 0, rate = 0;
    uint32_t dataOffset = 0, dataBytes = 0;
};

SoundImageKind soundImageKind(const uint8_t* data, uint32_t size);
// True when a WAV or AU image is sound; any other image passes unchanged (freealut
// judges it). False with the reason for a refused image.
bool checkSoundImage(const uint8_t* data, uint32_t size, std::string& reason);
// checkSoundImage for a WAV image that also says where its samples lie; false
// with the reason for any other image or a refused one.
bool readWaveLayout(const uint8_t* data, uint32_t size, WaveLayout& layout, std::string& reason);
