// The render device over the recording fake: creation and its fall-backs,
// adapters and the mode choice, lost devices, pacing, transforms, bad input.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "base/command_line_switches.h"
#include "base/process_control.h"
#include "base/timing.h"
#include "graphics/device/render_device.h"
#include "platform/error_dialog.h"
#include "platform/fake_render.h"
#include "tests/support/run_process.h"

namespace {

// Written by recordExit instead of ending the process, so a test can read the code afterwards.
// SetUp puts it back to 0, so 0 also stands for "no exit was asked for".
int lastExitCode = 0;
void recordExit(int code) { lastExitCode = code; }

// Matches the text anywhere in a line, so a short text such as "clear" also hits longer entries;
// linesStarting is the stricter choice when lines are counted.
bool contains(const std::vector<std::string>& log, const std::string& text) {
    return std::any_of(log.begin(), log.end(), [&](const std::string& line) { return line.find(text) != std::string::npos; });
}
// Keeps the order of the log, which lets the tests read index 0 as the first attempt and index 1
// as its fall-back.
std::vector<std::string> linesStarting(const std::vector<std::string>& log, const std::string& start) {
    std::vector<std::string> found;
    for (const auto& line : log)
        if (line.rfind(start, 0) == 0) found.push_back(line);
    return found;
}

// The device, the window state, the hooks and the fake are all globals, so the fixture rebuilds
// them before a test and puts the real ones back after it. Some tests also call SetUp and TearDown
// by hand inside a loop, so both must bear being run repeatedly.
class FakeDevice : public testing::Test {
protected:
    void SetUp() override {
        // The release has to come before the assignments below: a fresh RenderDevice would
        // overwrite the pointers and the old objects could no longer be released.
        if (renderDevice.device || renderDevice.interface) releaseRenderDevice();
        renderDevice = RenderDevice{};
        renderWindowState = RenderWindowState{};
        platform::useFakeRender();
        platform::extendedInterfaceAvailable = true;
        platform::setErrorDialogBackend(platform::ErrorDialogBackend::Scripted);
        // The result is dropped on purpose. It clears showings left by an earlier test, so the
        // counts compared with 1 cover this test alone.
        platform::takeErrorDialogShowings();
        ProcessExitHandler previous = setProcessExitHandler(recordExit);
        // When SetUp runs twice without a TearDown between, the handler handed back is recordExit
        // itself. Saving that would lose the real handler, and TearDown would then install the
        // recorder for good.
        if (previous != recordExit) previousExit = previous;
        lastExitCode = 0;
    }
    void TearDown() override {
        // Released while the fake is still selected, since the objects came from it; the switch to
        // the OpenGL renderer comes last.
        releaseRenderDevice();
        renderDevice = RenderDevice{};
        // The pacing tests leave a simulated clock and sleep here, and SetUp does not touch the
        // hooks, so they must be put back in this place.
        renderDeviceHooks.clock = getMicroseconds;
        renderDeviceHooks.sleep = sleepPrecise;
        renderDeviceHooks.setPrimitiveOffsets = nullptr;
        renderDeviceHooks.windowModeApplied = nullptr;
        setProcessExitHandler(previousExit);
        platform::setErrorDialogBackend(platform::ErrorDialogBackend::System);
        platform::useOpenGlRender();
        platform::extendedInterfaceAvailable = true;
    }
    // Flag 1 asks for full screen and flag 2 for vertical sync; the default asks for neither. The
    // window handle is null, as the fake draws nowhere.
    bool create(uint32_t flags = 0, int32_t width = 640, int32_t height = 480) {
        return createRenderDevice(nullptr, width, height, flags);
    }
    ProcessExitHandler previousExit = nullptr;
};

TEST_F(FakeDevice, CreatesOnTheExtendedInterfaceWithTheDefaults) {
    ASSERT_TRUE(create());
    auto log = platform::takeFakeRenderLog();
    EXPECT_EQ(log.front(), "createExtended");
    auto creates = linesStarting(log, "createDevice");
    ASSERT_EQ(creates.size(), 1u);
    // The whole line is compared, so a change to any one default shows up here; the later tests
    // look only for the parts they are about.
    EXPECT_EQ(creates[0], "createDevice adapter=0 behaviour=0x42 640x480 count=1 swap=3 ms=0 windowed=1 depth=75 "
                          "interval=0x80000000");
    // The sample counts themselves serve as the bits: 2 | 4 = 6, not 1 << count, which would give
    // 20.
    EXPECT_EQ(renderDevice.multisampleMask, 6);  // the fake supports 2 and 4 samples
    EXPECT_EQ(renderDevice.renderTargetCount, 4);
    EXPECT_EQ(renderDevice.backBufferWidth, 640);
    EXPECT_FALSE(renderDevice.plainInUse);
}

TEST_F(FakeDevice, VerticalSyncSoftwareAndInterpolationFlagsReachTheDevice) {
    // Every flag used here except 1, so the device stays windowed.
    ASSERT_TRUE(create(2 | 4 | 8 | 16));
    auto log = platform::takeFakeRenderLog();
    // Eight calls, with number 7 looked for below, so the filter reaches the last stage and not
    // just the first.
    EXPECT_EQ(linesStarting(log, "setTextureFilter").size(), 8u);
    EXPECT_TRUE(contains(log, "setTextureFilter 7 1"));
    EXPECT_TRUE(renderDevice.keepAspect);
    auto creates = linesStarting(log, "createDevice");
    ASSERT_EQ(creates.size(), 1u);
    EXPECT_NE(creates[0].find("behaviour=0x22"), std::string::npos) << creates[0];
    // This cannot match the interval used without vertical sync, 0x80000000, because the digit
    // after "0x" differs.
    EXPECT_NE(creates[0].find("interval=0x0"), std::string::npos) << creates[0];
    EXPECT_TRUE(renderDevice.verticalSync);
}

TEST_F(FakeDevice, FlipExRefusedFallsBackToCopyWithOneBuffer) {
    // The flag is both a wish and a result: creation reads it and clears it when flip-ex cannot be
    // had. It must be set after SetUp, which replaces the struct, and before create.
    renderDevice.flipExPresent = true;
    platform::fakeRenderConfig.refuseFlipEx = true;
    ASSERT_TRUE(create(2));
    auto creates = linesStarting(platform::takeFakeRenderLog(), "createDevice");
    ASSERT_EQ(creates.size(), 2u);
    // A flip-ex request carries two buffers, swap 5 and interval 1. The copy fall-back changes all
    // three together, to one buffer, swap 3 and interval 0.
    EXPECT_NE(creates[0].find("count=2 swap=5"), std::string::npos) << creates[0];
    EXPECT_NE(creates[0].find("interval=0x1"), std::string::npos) << creates[0];
    EXPECT_NE(creates[1].find("count=1 swap=3"), std::string::npos) << creates[1];
    EXPECT_NE(creates[1].find("interval=0x0"), std::string::npos) << creates[1];  // vertical sync: default
    EXPECT_FALSE(renderDevice.flipExPresent);

    // The reset no longer asks for flip-ex either.
    ASSERT_TRUE(resetRenderDevice());
    auto resets = linesStarting(platform::takeFakeRenderLog(), "reset");
    ASSERT_EQ(resets.size(), 1u);
    EXPECT_NE(resets[0].find("count=1 swap=3"), std::string::npos) << resets[0];
}

TEST_F(FakeDevice, ResetFallsBackFromFlipExToTheConfiguredSwap) {
    renderDevice.flipExPresent = true;
    ASSERT_TRUE(create(2));
    platform::takeFakeRenderLog();
    // Refused only after creation has succeeded, so the device really starts on flip-ex and the
    // fall-back happens within the single reset call below.
    platform::fakeRenderConfig.refuseFlipEx = true;
    ASSERT_TRUE(resetRenderDevice());
    auto resets = linesStarting(platform::takeFakeRenderLog(), "reset");
    ASSERT_EQ(resets.size(), 2u);
    EXPECT_NE(resets[0].find("count=2 swap=5"), std::string::npos);
    EXPECT_NE(resets[1].find("count=1 swap=3"), std::string::npos);
    EXPECT_FALSE(renderDevice.flipExPresent);
}

TEST_F(FakeDevice, ResetFailingTwiceTriesDiscardWithoutMultisampling) {
    ASSERT_TRUE(create());
    // Set after creation so that the first reset carries ms=4; the ms=0 of the second is then
    // plainly the work of the fall-back and not the default.
    renderDevice.configuredMultiSample = 4;
    platform::takeFakeRenderLog();
    // A count of 1 fails the first reset and lets the second pass; -1, used further down, fails
    // them without end.
    platform::fakeRenderConfig.failResetCount = 1;
    ASSERT_TRUE(resetRenderDevice());
    auto resets = linesStarting(platform::takeFakeRenderLog(), "reset");
    ASSERT_EQ(resets.size(), 2u);
    EXPECT_NE(resets[0].find("ms=4"), std::string::npos) << resets[0];
    EXPECT_NE(resets[1].find("swap=1 ms=0"), std::string::npos) << resets[1];
    // The fall-back is written into the configured value, so later resets start from discard
    // instead of trying the failed swap effect again.
    EXPECT_EQ(renderDevice.configuredSwapEffect, platform::kSwapDiscard);

    platform::fakeRenderConfig.failResetCount = -1;
    EXPECT_FALSE(resetRenderDevice());
}

// Since recordExit returns, creation carries on past the exit call and has to answer false by
// itself, with one dialog shown.
TEST_F(FakeDevice, EveryCreationFailingEndsTheProcessWithMinusOne) {
    platform::fakeRenderConfig.failCreateCount = -1;
    EXPECT_FALSE(create());
    EXPECT_EQ(lastExitCode, -1);
    auto creates = linesStarting(platform::takeFakeRenderLog(), "createDevice");
    // Two attempts and not three, because flip-ex was never asked for: the normal request, then
    // the software one.
    ASSERT_EQ(creates.size(), 2u);
    EXPECT_NE(creates[1].find("behaviour=0x22"), std::string::npos) << creates[1];
    EXPECT_NE(creates[1].find("swap=1"), std::string::npos) << creates[1];
    EXPECT_NE(creates[1].find("depth=80"), std::string::npos) << creates[1];
    EXPECT_EQ(platform::takeErrorDialogShowings().size(), 1u);
}

TEST_F(FakeDevice, EveryFallBackIsTriedInOrderBeforeTheExit) {
    renderDevice.flipExPresent = true;
    // With flip-ex on there are three steps, and failing two leaves exactly the last to succeed.
    platform::fakeRenderConfig.failCreateCount = 2;  // flip-ex and copy fail, software succeeds
    ASSERT_TRUE(create());
    auto creates = linesStarting(platform::takeFakeRenderLog(), "createDevice");
    ASSERT_EQ(creates.size(), 3u);
    EXPECT_NE(creates[0].find("swap=5"), std::string::npos);
    EXPECT_NE(creates[1].find("behaviour=0x42 640x480 count=1 swap=3"), std::string::npos) << creates[1];
    EXPECT_NE(creates[2].find("behaviour=0x22 640x480 count=1 swap=1 ms=0 windowed=1 depth=80"), std::string::npos)
        << creates[2];
    // The exit handler may be called only once the last fall-back has failed, so a late success
    // must leave the code at 0.
    EXPECT_EQ(lastExitCode, 0);
}

TEST_F(FakeDevice, EveryCreationFailingExitsTheRealProcess) {
    // The forked child ends with _exit: exit() would run the software GL driver's
    // exit handlers there, which wait for ever for the parent's threads.
    setProcessExitHandler([](int code) {
        // std::_Exit does not flush the C streams, so anything the child has buffered would be
        // lost without this.
        std::fflush(nullptr);
        std::_Exit(code);
    });
    platform::fakeRenderConfig.failCreateCount = -1;
    // EXPECT_EXIT runs create in a child process, so the parent survives. Only the low eight bits
    // of an exit status reach the parent, which turns -1 into 255.
    EXPECT_EXIT(create(), testing::ExitedWithCode(255), "");
}

TEST_F(FakeDevice, NoInterfaceShowsTheBoxAndAnswersFalse) {
    platform::fakeRenderConfig.failInterface = true;
    EXPECT_FALSE(create());
    // Unlike a failed device creation, a missing interface does not call the exit handler; the
    // caller just gets false after the dialog.
    EXPECT_EQ(lastExitCode, 0);
    EXPECT_EQ(platform::takeErrorDialogShowings().size(), 1u);
    EXPECT_EQ(renderDevice.device, nullptr);
}

TEST_F(FakeDevice, WithoutTheSystemLibraryThePlainInterfaceRunsAndFlipExGoes) {
    platform::extendedInterfaceAvailable = false;
    renderDevice.flipExPresent = true;
    ASSERT_TRUE(create());
    auto log = platform::takeFakeRenderLog();
    EXPECT_EQ(log.front(), "createPlain");
    EXPECT_TRUE(renderDevice.plainInUse);
    EXPECT_FALSE(renderDevice.flipExPresent);
    // The very first request already has swap 3, so flip-ex is dropped before any device is asked
    // for and not after a refusal.
    EXPECT_NE(linesStarting(log, "createDevice")[0].find("swap=3"), std::string::npos);
}

TEST_F(FakeDevice, FullScreenTakesTheFirstAdapterSize) {
    // The 320x200 asked for does not become the back buffer in full screen; it is the size the
    // window falls back to, as AWindowThatCannotGoFullScreenKeepsTheGameWindowed shows.
    ASSERT_TRUE(create(1, 320, 200));
    EXPECT_EQ(renderDevice.backBufferWidth, 1024);
    EXPECT_EQ(renderDevice.backBufferHeight, 768);
    EXPECT_FALSE(platform::fakeLastParameters().windowed);
    EXPECT_EQ(renderWindowState.sharedFullScreenByte, 1);
}

// Kept outside the tests because the hooks that fill it are lambdas without captures, which can
// reach only globals and statics.
std::vector<bool> gModesApplied;

TEST_F(FakeDevice, ResetsSwitchBetweenFullScreenAndTheRememberedWindowSize) {
    gModesApplied.clear();
    renderDeviceHooks.windowModeApplied = [](bool fullScreen) { gModesApplied.push_back(fullScreen); };
    ASSERT_TRUE(create(0, 320, 200));
    platform::takeFakeRenderLog();
    // What the host's switch does: the flag, and the windowed size kept for the way back.
    renderDevice.fullScreen = true;
    renderWindowState.rememberedWidth = 320;
    renderWindowState.rememberedHeight = 200;
    ASSERT_TRUE(resetRenderDevice());
    EXPECT_EQ(renderDevice.backBufferWidth, 1024);
    EXPECT_EQ(renderDevice.backBufferHeight, 768);
    EXPECT_EQ(renderWindowState.sharedFullScreenByte, 1);
    renderDevice.fullScreen = false;
    ASSERT_TRUE(resetRenderDevice());
    EXPECT_EQ(renderDevice.backBufferWidth, 320);
    EXPECT_EQ(renderDevice.backBufferHeight, 200);
    EXPECT_EQ(renderWindowState.sharedFullScreenByte, 0);
    // The remembered size is set to -1 once a windowed reset has taken it, so a later reset cannot
    // bring back a stale size.
    EXPECT_EQ(renderWindowState.rememberedWidth, -1) << "used once";
    const auto resets = linesStarting(platform::takeFakeRenderLog(), "reset");
    EXPECT_EQ(resets, (std::vector<std::string>{
                          "reset 1024x768 count=1 swap=3 ms=0 windowed=0 depth=75 interval=0x80000000",
                          "reset 320x200 count=1 swap=3 ms=0 windowed=1 depth=75 interval=0x80000000"}));
    // The hook also runs at creation, which gives the first false; the two resets add true and
    // then false.
    EXPECT_EQ(gModesApplied, (std::vector<bool>{false, true, false}));
    renderDeviceHooks.windowModeApplied = nullptr;
}

// Runs the same refusal down two paths, at creation and at a later reset, and expects the same
// windowed end state from both.
TEST_F(FakeDevice, AWindowThatCannotGoFullScreenKeepsTheGameWindowed) {
    gModesApplied.clear();
    renderDeviceHooks.windowModeApplied = [](bool fullScreen) { gModesApplied.push_back(fullScreen); };
    struct Case {
        const char* when;
        bool atCreation;
    };
    for (const Case& c : {Case{"at creation", true}, Case{"at a reset", false}}) {
        SCOPED_TRACE(c.when);
        // The second case must not inherit the first one's device or window state, so this repeats
        // the part of SetUp that matters here.
        releaseRenderDevice();
        renderDevice = RenderDevice{};
        renderWindowState = RenderWindowState{};
        platform::useFakeRender();
        gModesApplied.clear();
        if (c.atCreation) {
            platform::fakeRenderConfig.refuseFullScreen = true;
            ASSERT_TRUE(create(1, 320, 200));
        } else {
            ASSERT_TRUE(create(0, 320, 200));
            // The device is first created windowed without trouble; the refusal then meets only
            // the switch made by the reset.
            platform::fakeRenderConfig.refuseFullScreen = true;
            renderDevice.fullScreen = true;
            ASSERT_TRUE(resetRenderDevice());
        }
        EXPECT_FALSE(renderDevice.fullScreen);
        EXPECT_EQ(renderWindowState.sharedFullScreenByte, 0);
        // Only the last call counts: whatever the hook was told on the way, the host must end up
        // knowing that the game is windowed.
        EXPECT_EQ(gModesApplied.back(), false);
        EXPECT_EQ(renderDevice.backBufferWidth, 320);
        EXPECT_EQ(renderDevice.backBufferHeight, 200);
        const auto log = platform::takeFakeRenderLog();
        const auto resets = linesStarting(log, "reset");
        // The creation case needs a reset too: the device is made for full screen first and then
        // reset to the window's size.
        ASSERT_FALSE(resets.empty());
        EXPECT_NE(resets.back().find("320x200"), std::string::npos) << resets.back();
        EXPECT_NE(resets.back().find("windowed=1"), std::string::npos) << resets.back();
        // The first request is the createDevice line in one case and the first reset in the other.
        // Both must ask for 1024x768 full screen, which proves the window is a fall-back and not
        // the first choice.
        const std::string asked = c.atCreation ? linesStarting(log, "createDevice").at(0) : resets.front();
        EXPECT_NE(asked.find("1024x768"), std::string::npos) << asked;
        EXPECT_NE(asked.find("windowed=0"), std::string::npos) << asked;
        EXPECT_EQ(platform::fakeLastParameters().backBufferWidth, 320) << "the device holds the window's size";
    }
    renderDeviceHooks.windowModeApplied = nullptr;
}

// --- adapters and modes -----------------------------------------------------

platform::FakeAdapter adapterWith(std::vector<platform::DisplayMode> modes) {
    platform::FakeAdapter a;
    a.caps.hardwareDevice = true;
    a.identity = {"Adapter", "dev"};
    a.settings.mode = {1920, 1080, 32, 60, false};
    a.modes = std::move(modes);
    return a;
}

struct ModeCase {
    const char* name;
    std::vector<platform::DisplayMode> modes;
    int32_t width, height;
    // Counted after filtering: in the 24-bit case the 1600x1200 mode is second in the input but
    // has index 0 in the list.
    int expectedIndex;  // index in the listed (16/32-bit) modes; -1 none
};

// For 900x700, 800x600 does not fit and 1024x768 exceeds by 124 and 68 against 380 and 324 for
// 1280x1024, so index 1 wins. For 2000x2000 nothing fits, and the area nearest to 4,000,000 wins:
// 1280x1024 with 1,310,720.
TEST_F(FakeDevice, ModeChoiceTable) {
    // A later fit replaces an earlier one only if it is closer in both directions: for 1024x768,
    // 1100x800 exceeds by 76 and 32, 1030x900 by 6 and 132, so the first stays. At equal area and
    // depth the refresh rate decides: 59 is 1 away from 60 and beats 85, while 50 and 70 are both
    // 10 away and the first stays.
    const std::vector<ModeCase> cases = {
        {"exact among three", {{800, 600, 32, 60}, {1024, 768, 32, 60}, {1280, 1024, 32, 60}}, 1024, 768, 1},
        {"smallest that fits", {{1280, 1024, 32, 60}, {1024, 768, 32, 60}, {800, 600, 32, 60}}, 900, 700, 1},
        {"larger than all: closest area", {{800, 600, 32, 60}, {1024, 768, 32, 60}, {1280, 1024, 32, 60}}, 2000, 2000, 2},
        {"equal area prefers 32 bits", {{1280, 1024, 16, 60}, {1280, 1024, 32, 60}}, 2000, 2000, 1},
        {"32 bits kept over 16", {{1280, 1024, 32, 60}, {1280, 1024, 16, 60}}, 2000, 2000, 0},
        {"refresh nearest 60", {{1280, 1024, 32, 85}, {1280, 1024, 32, 59}}, 2000, 2000, 1},
        {"refresh tie keeps the earlier", {{1280, 1024, 32, 50}, {1280, 1024, 32, 70}}, 2000, 2000, 0},
        {"a fit needs both excesses smaller", {{1100, 800, 32, 60}, {1030, 900, 32, 60}}, 1024, 768, 0},
        {"24-bit modes are not listed", {{1024, 768, 24, 60}, {1600, 1200, 32, 60}}, 1024, 768, 0},
        {"no modes", {}, 640, 480, -1},
        {"size 0", {{800, 600, 32, 60}}, 0, 480, -1},
    };
    for (const ModeCase& c : cases) {
        platform::useFakeRender();
        platform::fakeRenderConfig.adapters = {adapterWith(c.modes)};
        // Enumeration needs an interface but no device, so none is created. The test owns this
        // interface and releases it at the end of the pass.
        renderDevice.interface = platform::renderInterfaceFactory(true);
        enumerateAdapters();
        const DisplayModeEntry* chosen = findDisplayMode(c.width, c.height);
        if (c.expectedIndex < 0) {
            EXPECT_EQ(chosen, nullptr) << c.name;
        } else {
            ASSERT_NE(chosen, nullptr) << c.name;
            // The answer points into the first adapter's own mode list, so subtracting the start
            // of the list gives the index. Such a pointer is good only until the adapters are
            // enumerated again.
            EXPECT_EQ(chosen - renderDevice.adapters[0].modes.data(), c.expectedIndex) << c.name;
        }
        // The answer is 0 whether or not a mode was found, so callers cannot tell the two apart by
        // it.
        EXPECT_EQ(chooseDisplayMode(c.width, c.height), 0) << c.name;
        renderDevice.interface->release();
        // Cleared so that neither the next pass nor TearDown releases the same interface a second
        // time.
        renderDevice.interface = nullptr;
    }
}

TEST_F(FakeDevice, AdapterEnumerationKeepsHardwareAdaptersAndLinksGroups) {
    platform::FakeAdapter master = adapterWith({{800, 600, 32, 60}, {800, 600, 8, 60}});
    master.caps.adaptersInGroup = 2;
    platform::FakeAdapter software = adapterWith({});
    software.caps.hardwareDevice = false;
    // A group size of 0 marks an adapter as subordinate, and the master ordinal names the head of
    // its group.
    platform::FakeAdapter subordinate = adapterWith({});
    subordinate.caps.adaptersInGroup = 0;
    subordinate.caps.masterAdapterOrdinal = 0;
    // The desktop position comes first, then the mode; 768x1024 is upright, which is what sets
    // kTallerThanWide below.
    subordinate.settings = {1920, 0, {768, 1024, 32, 75, true}};
    platform::FakeAdapter unreadable = adapterWith({});
    unreadable.settingsReadable = false;
    platform::fakeRenderConfig.adapters = {master, software, subordinate, unreadable};
    renderDevice.interface = platform::renderInterfaceFactory(true);
    enumerateAdapters();
    auto& a = renderDevice.adapters;
    ASSERT_EQ(a.size(), 3u);
    EXPECT_EQ(a[0].adapterOrdinal, 0);
    EXPECT_EQ(a[0].modeCount, 1);  // the 8-bit mode is left out
    // The ordinal is the place in the system's list, not in the records: the software adapter at 1
    // is skipped, so record 1 has ordinal 2.
    EXPECT_EQ(a[1].adapterOrdinal, 2);
    EXPECT_EQ(a[1].flags, AdapterRecord::kTallerThanWide | AdapterRecord::kSubordinate);
    // The links are addresses of elements in the adapters vector, so they hold only while it is
    // neither grown nor copied. Adding records after linking could leave them dangling.
    EXPECT_EQ(a[1].master, &a[0]);
    EXPECT_EQ(a[0].nextSubordinate, &a[1]);
    EXPECT_EQ(a[1].x, 1920);
    EXPECT_TRUE(a[1].interlaced);
    EXPECT_EQ(a[1].refreshRate, 75);
    // Settings that cannot be read: 640 x 480, 8 bits, 60 Hz at (0, 0).
    EXPECT_EQ(a[2].width, 640);
    EXPECT_EQ(a[2].height, 480);
    EXPECT_EQ(a[2].bitsPerPixel, 8);
    EXPECT_EQ(a[2].refreshRate, 60);
}

TEST_F(FakeDevice, WorkaroundMarkerInAnyCaseTurnsClearByDrawingOn) {
    platform::FakeAdapter marked = adapterWith({{640, 480, 32, 60}});
    // The marker sits in the middle of the description and in capitals, so the search must ignore
    // case and accept text on both sides.
    marked.identity.description = "Vendor PLAYFORM-CLEAR-BY-DRAWING GPU";
    platform::fakeRenderConfig.adapters = {marked};
    ASSERT_TRUE(create());
    EXPECT_TRUE(renderDevice.clearByDrawing);
    EXPECT_TRUE(renderDevice.batchWorkaround);

    // Both flags are on from the first run, so the struct has to be renewed before the switch can
    // be shown to keep them off.
    releaseRenderDevice();
    renderDevice = RenderDevice{};
    platform::fakeRenderConfig.adapters = {marked};
    commandLineSwitches.noAutoWorkarounds = true;
    ASSERT_TRUE(create());
    // The switch is a global that the fixture does not restore, so the test turns it off again
    // itself.
    commandLineSwitches.noAutoWorkarounds = false;
    EXPECT_FALSE(renderDevice.clearByDrawing);
}

// --- frames, lost devices, clears -------------------------------------------

struct LostCase {
    bool extended;
    int32_t level;
    bool resets;
};

// The plain interface must wait while the device is merely lost and may reset only once it reports
// "not reset"; the extended one resets on either code.
TEST_F(FakeDevice, LostDeviceResetsOnlyOnTheNamedCodes) {
    const LostCase cases[] = {
        {false, platform::kRenderDeviceLost, false}, {false, platform::kRenderDeviceNotReset, true},
        {true, platform::kRenderDeviceLost, true},   {true, platform::kRenderDeviceNotReset, true},
        {false, platform::kRenderOk, false},         {true, platform::kRenderOk, false},
    };
    for (const LostCase& c : cases) {
        SetUp();
        // Must follow SetUp, which turns the extended interface back on.
        platform::extendedInterfaceAvailable = c.extended;
        ASSERT_TRUE(create());
        // Set after creation, so the code is met only by the frame that follows.
        platform::fakeRenderConfig.cooperativeLevel = c.level;
        platform::takeFakeRenderLog();
        beginRenderFrame();
        auto log = platform::takeFakeRenderLog();
        EXPECT_EQ(!linesStarting(log, "reset").empty(), c.resets) << c.extended << " " << std::hex << c.level;
        // The scene is begun and counted in every row, even when the plain device is still lost,
        // so the endRenderFrame below always has a frame to close.
        EXPECT_TRUE(contains(log, "beginScene"));
        EXPECT_EQ(renderDevice.frameDepth, 1);
        endRenderFrame();
        TearDown();
    }
    // The loop has already torn its last pass down, and gtest calls TearDown once more after the
    // body; this gives that call a fresh set-up to undo.
    SetUp();
}

TEST_F(FakeDevice, ClearsOnlyInsideAFrameWithConvertedColour) {
    ASSERT_TRUE(create());
    platform::takeFakeRenderLog();
    // No frame is open yet, so the call must leave no trace in the log.
    clearRenderTargets(0x80112233, 1.0f, 0, 1);
    EXPECT_FALSE(contains(platform::takeFakeRenderLog(), "clear"));
    beginRenderFrame();
    clearRenderTargets(0x80112233, 0.5f, 3, 7);
    clearRenderTargets(0x80112233, 0.5f, 3, 0);  // no flags: nothing
    endRenderFrame();
    auto clears = linesStarting(platform::takeFakeRenderLog(), "clear");
    ASSERT_EQ(clears.size(), 1u);
    // Red and blue change places while alpha and green stay: 0x80112233 becomes 0x80332211.
    EXPECT_EQ(clears[0], "clear flags=7 colour=0x80332211 z=0.5 stencil=3");
}

TEST_F(FakeDevice, FrameCountsAndNestingAreIgnored) {
    ASSERT_TRUE(create());
    platform::takeFakeRenderLog();
    endRenderFrame();  // no open frame
    beginRenderFrame();
    // A second begin does not deepen the frame, so the single end below is enough to close it.
    beginRenderFrame();  // already open
    endRenderFrame();
    auto log = platform::takeFakeRenderLog();
    EXPECT_EQ(linesStarting(log, "beginScene").size(), 1u);
    EXPECT_EQ(linesStarting(log, "endScene").size(), 1u);
}

// SetUp leaves the device null, and these entry points must then do nothing or answer false or 0.
// The frame depth must stay 0 too, or a later begin would take the frame as already open.
TEST_F(FakeDevice, WithoutADeviceNothingHappens) {
    clearRenderTargets(0, 1, 0, 7);
    beginRenderFrame();
    endRenderFrame();
    EXPECT_FALSE(presentRenderFrame());
    EXPECT_FALSE(setDeviceViewport(0, 0, 10, 10));
    setTransform(0, identityMatrix4());
    EXPECT_FALSE(resetRenderDevice());
    EXPECT_FALSE(supportsShaderModel2());
    EXPECT_EQ(getFogSupport(), 0);
    drawTexturedQuadDirect(nullptr, 0, 0, 1, 1, 0, 0, 1, 1, 0);
    EXPECT_EQ(renderDevice.frameDepth, 0);
    EXPECT_TRUE(platform::takeFakeRenderLog().empty());
}

TEST_F(FakeDevice, TexturedQuadIsAFanOfTwoFromMemory) {
    ASSERT_TRUE(create());
    beginRenderFrame();
    // Taken after the frame is begun, so the log below holds only what the quad itself did.
    platform::takeFakeRenderLog();
    drawTexturedQuadDirect(nullptr, 0, 0, 8, 8, 0, 0, 1, 1, 0xFFFFFFFF);
    auto log = platform::takeFakeRenderLog();
    EXPECT_TRUE(contains(log, "setFvf 0x142"));
    // The numbers are the primitive type, the triangle count and the bytes per vertex. A fan of
    // two triangles needs only four vertices, one for each corner.
    EXPECT_TRUE(contains(log, "drawPrimitiveUp 6 2 24"));
    endRenderFrame();
}

TEST_F(FakeDevice, ModalDialogLeavesFullScreenAndKeepsTheFrameOpen) {
    ASSERT_TRUE(create(1));
    beginRenderFrame();
    platform::takeFakeRenderLog();
    prepareForModalDialog();
    auto log = platform::takeFakeRenderLog();
    EXPECT_FALSE(renderDevice.fullScreen);
    // A device cannot be reset inside a scene, so the open scene is ended first. The depth is
    // still 1 afterwards, which keeps the caller's own endRenderFrame balanced.
    EXPECT_TRUE(contains(log, "endScene"));
    auto resets = linesStarting(log, "reset");
    ASSERT_EQ(resets.size(), 1u);
    EXPECT_NE(resets[0].find("windowed=1"), std::string::npos);
    EXPECT_EQ(renderDevice.frameDepth, 1);
    // The half-drawn frame must not reach the screen on the way to the dialog.
    EXPECT_FALSE(contains(log, "present"));
    endRenderFrame();
}

// --- transforms --------------------------------------------------------------

Matrix4 sampleMatrix(float seed) {
    Matrix4 m;
    for (int i = 0; i < 16; ++i) m.m[i] = float((i * 7 + 3) % 11) * 0.25f - 1.0f + seed * float(i % 3);
    return m;
}

float lastOffset = 0;
void recordOffset(float offset) { lastOffset = offset; }

TEST_F(FakeDevice, ProjectionCorrectionOnAndOff) {
    ASSERT_TRUE(create(0, 640, 480));
    // The correction divides by the viewport's size, so it is set before the projection.
    ASSERT_TRUE(setDeviceViewport(0, 0, 640, 480));
    renderDeviceHooks.setPrimitiveOffsets = recordOffset;
    Matrix4 projection = sampleMatrix(0.5f);
    setTransform(1, projection);
    Matrix4 stored;
    ASSERT_TRUE(getTransform(1, stored));
    // Clip space is 2 wide, so across 640 pixels one pixel is 2/640 and half a pixel 1/640. The
    // shift goes left in x and, as y points up, plus 1/480 moves it up.
    EXPECT_FLOAT_EQ(stored.m[12], projection.m[12] - 1.0f / 640.0f);
    EXPECT_FLOAT_EQ(stored.m[13], projection.m[13] + 1.0f / 480.0f);
    EXPECT_EQ(lastOffset, 1.0f);
    EXPECT_EQ(std::vector<float>(stored.m, stored.m + 12), std::vector<float>(projection.m, projection.m + 12));
    // The device gets the same corrected matrix that getTransform hands back, so reading the
    // projection does not return what the caller passed in.
    EXPECT_EQ(std::vector<float>(platform::fakeTransform(platform::kTransformStateProjection),
                                 platform::fakeTransform(platform::kTransformStateProjection) + 16),
              std::vector<float>(stored.m, stored.m + 16));

    // Cleared so that the 1.0 from the first half cannot linger; with the correction off the hook
    // is either not called or told 0.
    lastOffset = 0;
    renderDevice.halfPixelCorrection = false;
    setTransform(1, projection);
    ASSERT_TRUE(getTransform(1, stored));
    EXPECT_EQ(std::vector<float>(stored.m, stored.m + 16), std::vector<float>(projection.m, projection.m + 16));
    EXPECT_EQ(lastOffset, 0.0f);
}

TEST_F(FakeDevice, TransformKindsOutsideTheRangeAreIgnored) {
    ASSERT_TRUE(create());
    platform::takeFakeRenderLog();
    Matrix4 m = sampleMatrix(1);
    setTransform(3, m);
    setTransform(-1, m);
    EXPECT_TRUE(platform::takeFakeRenderLog().empty());
    Matrix4 out;
    EXPECT_FALSE(getTransform(3, out));
    EXPECT_FALSE(getTransform(-1, out));
    // The last valid kind, to show the limit is not one too low; the world matrix goes to the
    // device as state 256.
    setTransform(2, m);
    EXPECT_EQ(linesStarting(platform::takeFakeRenderLog(), "setTransform"), std::vector<std::string>{"setTransform 256"});
}

std::string matrixText(const Matrix4& m) {
    std::ostringstream out;
    // Nine significant digits are enough to bring a 32-bit float back exactly, so numpy multiplies
    // the same values as the code under test.
    out.precision(9);
    for (int i = 0; i < 16; ++i) out << (i ? "," : "") << m.m[i];
    return out.str();
}

// Needs /usr/bin/python3 with numpy; without them the command fails, and the test fails with it
// instead of being skipped.
TEST_F(FakeDevice, ProductsMatchNumpy) {
    ASSERT_TRUE(create());
    // Otherwise elements 12 and 13 of the projection would be shifted, and its product would
    // differ from the plain one numpy works out.
    renderDevice.halfPixelCorrection = false;
    Matrix4 view = sampleMatrix(0.3f), projection = sampleMatrix(-0.7f), world = sampleMatrix(1.1f);
    setTransform(0, view);
    setTransform(1, projection);
    setTransform(2, world);
    // The script is passed to the shell inside double quotes, so it may contain only single quotes
    // itself.
    std::string script = "import numpy as n\n"
                         "v=n.array([" + matrixText(view) + "],n.float32).reshape(4,4)\n"
                         "p=n.array([" + matrixText(projection) + "],n.float32).reshape(4,4)\n"
                         "w=n.array([" + matrixText(world) + "],n.float32).reshape(4,4)\n"
                         "for m in (w@v, w@v@p): print(' '.join(repr(float(x)) for x in m.flatten()))\n";
    std::string output;
    ASSERT_EQ(runProcess("/usr/bin/python3 -c \"" + script + "\"", output), 0) << output;
    std::istringstream lines(output);
    // Slots 0 to 2 hold the matrices set above, 3 holds world * view and 4 world * view *
    // projection. The world comes first because vectors are rows.
    for (int k = 3; k <= 4; ++k) {
        for (int i = 0; i < 16; ++i) {
            double expected = 0;
            lines >> expected;
            // The tolerance is absolute up to 1 and relative above it: an expected 20 may be off
            // by 0.0002.
            EXPECT_NEAR(renderDevice.transforms[k].m[i], expected, 1e-5 * std::max(1.0, std::abs(expected)))
                << "product " << k << " element " << i;
        }
    }
}

// --- pacing --------------------------------------------------------------------

int64_t simulatedTime = 0;
std::vector<int64_t> sleeps;
std::vector<int64_t> sleepJitter;
// Reading the clock does not move it. Time passes only through the work a test adds and through
// simulatedSleep, which makes each run repeatable.
int64_t simulatedClock() { return simulatedTime; }
void simulatedSleep(int64_t microseconds) {
    sleeps.push_back(microseconds);
    // The sleep is already in the list, so size() - 1 is its own index. Sleeps beyond the jitter
    // list are exact, and a negative entry wakes early: 5000 with -200 moves the clock by 4800.
    int64_t jitter = sleeps.size() <= sleepJitter.size() ? sleepJitter[sleeps.size() - 1] : 0;
    simulatedTime += microseconds + jitter;
}

// Checks each requested sleep and the error left after it against a separate model in Python, fed
// with the same work and jitter.
TEST_F(FakeDevice, PacingFollowsThePythonModel) {
    struct PacingCase {
        int refresh;
        bool interlaced;
        std::vector<int64_t> work;    // time spent before each present
        std::vector<int64_t> jitter;  // extra time each sleep takes
    };
    // Besides steady frames, the rows cover work longer than an interval, early and late waking,
    // an unknown refresh rate of 0, and a stall of 2.5 seconds on an interlaced mode.
    const PacingCase cases[] = {
        {60, false, {5000, 5000, 5000, 5000, 5000, 5000}, {0, 0, 0, 0, 0, 0}},
        {60, false, {2000, 30000, 1000, 40000, 500, 3000, 16000, 0}, {300, -200, 900, 0, 5000, 12000, -4000, 0}},
        {0, false, {1000, 1000, 25000, 1000}, {10000, -10000, 0, 20000}},
        {50, true, {1000, 2500000, 1000, 1000}, {0, 0, 0, 0}},
    };
    for (const PacingCase& c : cases) {
        platform::FakeAdapter adapter = adapterWith({{1024, 768, 32, 60}});
        // The rate comes from the adapter's current mode, not from its mode list, and has to be in
        // place before create reads it.
        adapter.settings.mode = {1024, 768, 32, c.refresh, c.interlaced};
        SetUp();
        platform::fakeRenderConfig.adapters = {adapter};
        renderDevice.flipExPresent = true;
        ASSERT_TRUE(create(2));
        renderDeviceHooks.clock = simulatedClock;
        renderDeviceHooks.sleep = simulatedSleep;
        // The same start time is passed to the model as its last fixed argument; the two must be
        // changed together.
        simulatedTime = 1000000;
        sleeps.clear();
        sleepJitter = c.jitter;
        std::vector<int64_t> errors;
        for (int64_t work : c.work) {
            simulatedTime += work;
            ASSERT_TRUE(presentRenderFrame());
            errors.push_back(renderDevice.pacingError);
        }
        std::ostringstream command;
        // The source directory macro is joined with the literals around it, so it must itself be a
        // string literal. The two pacing constants are passed along, so the model follows them
        // when they are tuned.
        command << "/usr/bin/python3 " PLAYFORM_SOURCE_DIR "/tests/graphics/pacing_model.py " << c.refresh << " "
                << (c.interlaced ? 1 : 0) << " " << kPacingLeadFactor << " " << kPacingFallbackWait << " 60 1000000";
        // Indexes both lists with the same i, so a case needs one jitter entry for each work
        // entry.
        for (size_t i = 0; i < c.work.size(); ++i) command << " " << c.work[i] << ":" << c.jitter[i];
        std::string output;
        ASSERT_EQ(runProcess(command.str(), output), 0) << output;
        std::ostringstream mine;
        // Pairs sleep i with the error after present i, which relies on each present sleeping
        // exactly once.
        for (size_t i = 0; i < sleeps.size(); ++i) mine << sleeps[i] << " " << errors[i] << "\n";
        EXPECT_EQ(mine.str(), output) << "refresh " << c.refresh;
        // The error stays within one refresh interval.
        double interval = c.refresh ? 1e6 / c.refresh * (c.interlaced ? 2 : 1) : 1e6 / 60;
        for (int64_t e : errors) EXPECT_LE(std::abs(double(e)), interval);
        TearDown();
    }
    SetUp();
}

TEST_F(FakeDevice, PacingNeedsFlipExAndVerticalSyncAndNoResetFrame) {
    ASSERT_TRUE(create(2));  // no flip-ex
    renderDeviceHooks.clock = simulatedClock;
    renderDeviceHooks.sleep = simulatedSleep;
    // The list is a global and may still hold the sleeps of an earlier test.
    sleeps.clear();
    EXPECT_TRUE(presentRenderFrame());
    EXPECT_TRUE(sleeps.empty());
    // Switched on directly, with no reset, so that the pacing condition in presentRenderFrame is
    // tested and nothing else changes.
    renderDevice.flipExPresent = true;
    // While a window change is still being counted down, the frame is presented without pacing,
    // even with flip-ex and vertical sync on.
    renderWindowState.windowChangeCountdown = 1;
    EXPECT_TRUE(presentRenderFrame());
    EXPECT_TRUE(sleeps.empty());
    renderWindowState.windowChangeCountdown = 0;
    platform::fakeRenderConfig.rasterPollsUntilBlank = 3;
    platform::takeFakeRenderLog();
    EXPECT_TRUE(presentRenderFrame());
    EXPECT_EQ(sleeps.size(), 1u);
    // Three polls that find no blank and a fourth that does: the wait polls until the blank begins
    // and then stops.
    EXPECT_EQ(linesStarting(platform::takeFakeRenderLog(), "getRasterStatus").size(), 4u);
    platform::fakeRenderConfig.presentResult = platform::kRenderDeviceLost;
    EXPECT_FALSE(presentRenderFrame());
}

}  // namespace
