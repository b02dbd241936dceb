#pragma once
// Game options: the options chunk (OPTN) of the data file with its named
// constants, and the options file beside the data file.
#include <cstdint>
#include <string>
#include <vector>

#include "data/byte_reader.h"

class IniFile;

// Option bits, numbered as the flags word of the newer OPTN layout.
enum GameOptionBit : uint32_t {
    kOptionFullScreen = 1u << 0,
    kOptionNewAudioEngine = 1u << 2,
    kOptionShowCursor = 1u << 4,
    kOptionSetDisplayMode = 1u << 7,
    kOptionFullScreenKey = 1u << 9,
    kOptionFreezeWhenInactive = 1u << 15,
    kOptionErrorsAreFatal = 1u << 21,
    kOptionUnsetVariableReads = 1u << 22,
    kOptionCollisionTree = 1u << 26,
};

// The option bits a game has when its data file holds no options chunk.
constexpr uint32_t kDefaultOptionBits = (1u << 4) | (1u << 9) | (0x1Fu << 10) | (1u << 16) | (1u << 18);

struct NamedConstant {
    std::string name;
    std::string value;
};

struct GameOptions {
    uint32_t flags = 0;  // GameOptionBit and the unnamed bits, in the newer layout's positions
    int32_t unnamedValue10 = 100;
    uint32_t windowColour = 0xFFFFFF;  // 0x00BBGGRR
    int32_t colourDepth = 0;   // 1: 16 bits, 2: 32 bits
    int32_t resolution = 0;    // 1 to 6
    int32_t refreshRate = 0;   // 1 to 5
    int32_t unnamedValue24 = 0;
    int32_t unnamedValue28 = 0;
    uint32_t unnamedOffset34 = 0;
    int32_t unnamedValue38 = 255;
    std::vector<NamedConstant> constants;
    // The values of the two recognised constants, for the debug overlay.
    int32_t overlayValue1 = 0;
    int32_t overlayValue2 = 0;

    bool has(uint32_t bit) const { return (flags & bit) != 0; }
};
extern GameOptions gameOptions;

// The two named constants whose values the debug overlay shows.
constexpr const char* kOverlayConstant1 = "GAME_VERSION";
constexpr const char* kOverlayConstant2 = "GAME_BUILD";

// The defaults of the two decoding limits: 2 GiB of image memory, 1 GiB per archive.
constexpr int64_t kDefaultImageMemoryBudget = int64_t(2) << 30;
constexpr int64_t kDefaultZipExtractionCap = int64_t(1) << 30;

// The options file's settings (read at start-up).
struct DebuggerLinkSettings {
    bool enabled = false;  // the link key or a heartbeat target with a colon
    std::string host;      // heartbeat target host
    int32_t port = 0;      // heartbeat target port
    std::string address;   // the address the link listens on; empty: 127.0.0.1
    // How long one expression the debugger sends may run before it is stopped.
    int64_t evaluationMilliseconds = 1000;
    // How long the game waits for a debugger before its first room.
    int64_t startWaitSeconds = 30;
};

struct OptionsFileSettings {
    bool platformSwitches[4] = {true, true, true, true};
    bool debugMode = false;
    bool scriptTracing = false;
    DebuggerLinkSettings debuggerLink;
    bool deferredTextures = false;
    // 0 user memory, 1 buffer per batch, 2 one shared buffer; pooled buffers per
    // batch measured fastest (bench/batcher-vs-gl).
    int32_t vertexBatchMode = 1;
    bool flipPresentation = false;
    int32_t sleepMargin = 0;      // milliseconds
    // Bytes of image memory allowed in all (textures at start-up and images read
    // at run time), and bytes one zip archive may extract.
    int64_t imageMemoryBudget = kDefaultImageMemoryBudget;
    int64_t zipExtractionCap = kDefaultZipExtractionCap;
};
extern OptionsFileSettings optionsFileSettings;

// Section and key names of the options file.
constexpr const char* kOptionsSection = "Runtime";
constexpr const char* kRendererSection = "Graphics";
constexpr const char* kPlatformSwitchKeys[4] = {"PlatformSwitch1", "PlatformSwitch2", "PlatformSwitch3",
                                                "PlatformSwitch4"};
constexpr const char* kDebugModeKey = "DebugMode";
constexpr const char* kScriptTracingKey = "TraceScripts";
constexpr const char* kDebuggerLinkKey = "DebuggerLink";
constexpr const char* kDebuggerHeartbeatKey = "DebuggerHeartbeat";  // host:port
constexpr const char* kDebuggerAddressKey = "DebuggerAddress";      // dotted IPv4 address
constexpr const char* kDebuggerEvaluationKey = "DebuggerEvaluationMilliseconds";
constexpr const char* kDebuggerStartWaitKey = "DebuggerWaitSeconds";
constexpr const char* kDeferredTexturesKey = "DeferredTextures";
constexpr const char* kVertexBatchModeKey = "VertexBatchMode";
constexpr const char* kFlipPresentationKey = "FlipPresentation";
constexpr const char* kSleepMarginKey = "SleepMargin";
constexpr const char* kImageMemoryBudgetKey = "ImageMemoryBudget";  // renderer section
constexpr const char* kZipExtractionCapKey = "ZipExtractionCap";      // first section

// The defaults of the option table; the named-constant list becomes empty.
void resetOptions();
void clearConstantList();
// OPTN: either layout; false only for a newer-layout chunk whose format is not 2.
bool readOptionsChunk(ByteReader& chunk);

// The options file: the renderer section, then the first section.
void readOptionsFile(const IniFile* file);
void readRendererOptions(const IniFile* file);

// Whether start-up opens the remote-debugger link: only when the options file or
// the command line asks for it, and never when the general chunk vetoes it.
bool shouldOpenDebuggerLink();

// The calendar time in seconds.
int64_t currentTimeSeconds();
