#include "host/startup.h"

#include <cstdio>
#include <filesystem>

#include "audio/audio_builtins.h"
#include "audio/audio_hooks.h"
#include "audio/legacy_sound_manager.h"
#include "audio/legacy_sounds.h"
#include "base/allocation_count.h"
#include "base/debug_output.h"
#include "base/interrupt.h"
#include "base/process_control.h"
#include "base/timing.h"
#include "data/background.h"
#include "data/font.h"
#include "data/game_data.h"
#include "data/game_options.h"
#include "data/object_type.h"
#include "data/path.h"
#include "data/sprite_table.h"
#include "graphics/builtins/draw_builtins.h"
#include "graphics/builtins/graphics3d_builtins.h"
#include "graphics/builtins/shader_builtins.h"
#include "graphics/builtins/vertex_buffer_builtins.h"
#include "graphics/builtins/vertex_format_builtins.h"
#include "graphics/device/frame.h"
#include "graphics/device/last_frame.h"
#include "graphics/device/render_device.h"
#include "graphics/device/render_device.h"
#include "graphics/device/render_state.h"
#include "graphics/draw2d/draw2d.h"
#include "graphics/draw2d/draw2d.h"
#include "graphics/draw2d/image_writers.h"
#include "graphics/draw2d/motion_grid_drawing.h"
#include "graphics/draw2d/text_drawing.h"
#include "graphics/draw3d/camera_device_hooks.h"
#include "graphics/scene/room_drawing.h"
#include "graphics/shaders/shader_table.h"
#include "graphics/shaders/vertex_buffer.h"
#include "graphics/shaders/vertex_format.h"
#include "graphics/textures/buffer_surface_hooks.h"
#include "graphics/textures/texture_table.h"
#include "host/action_builtin_hooks.h"
#include "host/asset_builtins.h"
#include "host/builtin_list.h"
#include "host/command_line.h"
#include "host/debug_overlay.h"
#include "host/debugger_link.h"
#include "host/dialogs.h"
#include "host/display_mapping.h"
#include "host/gamepad_builtins.h"
#include "host/gamepads.h"
#include "host/high_scores.h"
#include "host/input_dialog_builtins.h"
#include "host/input_state.h"
#include "host/main_window.h"
#include "host/os_services.h"
#include "host/parameter_builtins.h"
#include "host/platform_builtins.h"
#include "host/platform_requests.h"
#include "host/profiler.h"
#include "host/virtual_key_drawing.h"
#include "io/async_operations.h"
#include "io/buffer_builtins.h"
#include "io/buffer_groups.h"
#include "io/data_structure_builtins.h"
#include "io/file_builtins.h"
#include "io/grid_builtins.h"
#include "net/background_downloads.h"
#include "net/extensions.h"
#include "net/http_builtins.h"
#include "net/http_client.h"
#include "net/network_builtins.h"
#include "net/online_service_bridge.h"
#include "net/online_service_builtins.h"
#include "net/purchase_builtins.h"
#include "net/purchases.h"
#include "net/reliable_datagrams.h"
#include "net/sockets.h"
#include "net/sprite_downloads.h"
#include "physics/fixture_defaults.h"
#include "physics/particle_builtins.h"
#include "physics/particle_engine.h"
#include "physics/physics_assert.h"
#include "physics/physics_builtins.h"
#include "platform/message_pump.h"
#include "platform/platform_start.h"
#include "platform/process.h"
#include "script_objects/accessor_record.h"
#include "script_objects/compiler_helpers.h"
#include "script_objects/math_object.h"
#include "vm/builtin_registry.h"
#include "vm/builtins/constants.h"
#include "vm/builtins/core_builtins.h"
#include "vm/code_table.h"
#include "vm/debugger_breakpoints.h"
#include "vm/memory_ceiling.h"
#include "vm/loop/interpreter.h"
#include "vm/repeated_errors.h"
#include "vm/runtime_error.h"
#include "vm/script_object.h"
#include "vm/script_table.h"
#include "vm/variable_names.h"
#include "vm/variables.h"
#include "world/builtins/action_builtins.h"
#include "world/builtins/asset_object_room_builtins.h"
#include "world/builtins/camera_builtins.h"
#include "world/builtins/game_control_builtins.h"
#include "world/builtins/global_variables.h"
#include "world/builtins/instance_builtins.h"
#include "world/builtins/instance_variables.h"
#include "world/builtins/layer_builtins.h"
#include "world/builtins/zip_builtins.h"
#include "world/collision/motion_grid.h"
#include "world/instances/instance.h"
#include "world/instances/instance_operations.h"
#include "world/loop/event_dispatch.h"
#include "world/loop/frame_tick.h"
#include "world/loop/loop_hooks.h"
#include "world/rooms/game_control.h"
#include "world/rooms/room.h"
#include "world/rooms/room_table.h"
#include "world/rooms/room_transitions.h"

GameSwitchState gameSwitch;
std::string hostProgramPath = "playform";
std::string runtimeVersionText() {
    return std::to_string(kRuntimeVersion[0]) + "." + std::to_string(kRuntimeVersion[1]) + "." +
           std::to_string(kRuntimeVersion[2]) + "." + std::to_string(kRuntimeVersion[3]);
}
HostHooks hostHooks;
int64_t gameStartTimeSeconds = 0;
bool checkedBuiltinsSelected = false;

namespace {

// A step of a fixed sequence. Steps whose subsystem is not part of this
// build yet have no function and are passed by name.
struct NamedStep {
    const char* name;
    void (*run)();
};

void runSteps(const NamedStep* steps, size_t count) {
    for (size_t k = 0; k < count; ++k)
        if (steps[k].run) steps[k].run();
}
template <size_t N>
void runSteps(const NamedStep (&steps)[N]) {
    runSteps(steps, N);
}

void progress(const char* text) { debugOutputStream.print("Start-up: %s\n", text); }

void startPlatformLayer() {
    if (!platform::startPlatform()) debugErrorStream.print("The platform layer could not start\n");
    installInterpreter();
}

// Event dispatch reports the running event to error reports and reads rooms,
// instances and the fixture defaults through hooks that world/ and physics/ fill;
// member access runs the native accessors of instances' built-in variables;
// asynchronous results and joystick events reach instances through world/'s passes.
void installEventHooks() {
    installEventDispatch();
    installInputQueryHooks();
    installWorldEventHooks();
    installPhysicsDefaults();
    installAccessorHooks();
    screenshotHooks.writePngFile = savePngFile;
    asyncPhaseHooks.performOnInstances = performAsyncEventOnInstances;
    asyncPhaseHooks.runDeferredScriptCalls = runDeferredScriptCalls;
    asyncPhaseHooks.platformMessageHook = processPlatformMessagesStub;
    gamepadHooks.dispatchMouseFamilyEvent = dispatchMouseFamilyEvent;
}

void installGlobalVariableHooks() {
    GlobalVariableHooks& h = globalVariableHooks;
    h.mouseRoomX = mouseRoomX;
    h.mouseRoomY = mouseRoomY;
    h.currentMouseButton = currentMouseButton;
    h.setCurrentMouseButton = setCurrentMouseButton;
    h.lastMouseButton = lastMouseButton;
    h.setLastMouseButton = setLastMouseButton;
    h.currentKeyCode = currentKeyCode;
    h.setCurrentKeyCode = setCurrentKeyCode;
    h.lastKeyCode = lastKeyCode;
    h.setLastKeyCode = setLastKeyCode;
    h.lastCharacter = lastCharacter;
    h.setLastCharacter = setLastCharacter;
    h.keyboardText = keyboardTextUtf8;
    h.setKeyboardText = setKeyboardText;
    h.tempDirectory = tempDirectory;
    h.instantFrameRate = [] { return overlayFrameRate; };
    h.registerPlatformVariables = registerPlatformVariables;
    platformConstantRegistrar = registerPlatformConstants;
}

// The game-control built-ins hand out the main window and the render device
// and set the window's text.
void installGameControlHostHooks() {
    GameControlHostHooks& h = gameControlHostHooks;
    h.mainWindowHandle = [] { return static_cast<void*>(mainWindow.window); };
    h.renderDeviceHandle = [] { return static_cast<void*>(&renderDevice); };
    h.setWindowText = [](const char* text) { platform::setWindowTitle(mainWindow.window, text); };
}

// Room changes reach input, the cursor and the render states through hooks;
// then the game-wide values take their start values.
void initGameGlobalsModule() {
    GameRunHooks& h = gameRunHooks;
    h.clearInputState = clearInputState;
    h.clearVirtualKeys = clearVirtualKeys;
    h.setCursorShape = setCursorShape;
    h.setTextureInterpolation = setTextureInterpolation;
    h.resetRenderStates = [] { renderStateCache.reset(); };
    h.resetTextDrawState = resetTextDrawState;
    h.saveVirtualKeys = saveVirtualKeys;
    h.loadVirtualKeys = loadVirtualKeys;
    initGameGlobals();
}

// Room drawing reads the window colour, the letterbox, the design size and the
// mouse here, fills the view-port table and tells where the surface shows.
void installRoomDrawingHostHooks() {
    RoomDrawingHooks& h = roomDrawingHooks;
    h.windowColour = windowColour;
    h.letterbox = computeLetterbox;
    h.displayWidth = displayWidth;
    h.displayHeight = displayHeight;
    h.setViewPortEntry = setViewPortEntry;
    h.clearViewPortEntry = clearViewPortEntry;
    h.mouseWindowX = windowMouseX;
    h.mouseWindowY = windowMouseY;
    h.noteSurfacePlacement = [](int32_t width, int32_t height, float scaleX, float scaleY, bool shown) {
        DisplayState& d = displayState;
        d.backBufferWidth = renderDevice.backBufferWidth;
        d.backBufferHeight = renderDevice.backBufferHeight;
        d.keepAspect = renderDevice.keepAspect;
        d.surfaceWidth = width;
        d.surfaceHeight = height;
        d.surfaceScaleX = scaleX;
        d.surfaceScaleY = scaleY;
        d.surfaceDrawn = shown;
    };
}

// The frame tick and the game step reach graphics, the window, input and the
// host loop through their hooks; the main loop runs the tick while the game runs.
void initGameLoop() {
    FrameLoopHooks& h = frameLoopHooks;
    installRoomDrawingHostHooks();
    h.beginDrawFrame = [] { (void)beginDrawFrame(); };
    h.endDrawFrame = [](bool present) { (void)endDrawFrame(present); };
    h.applyPendingWindowPlacement = applyPendingWindowPlacement;
    h.resetGraphicsDevice = [] { (void)resetGraphicsDevice(); };
    h.drawVirtualKeys = drawVirtualKeys;
    h.windowChangedCountdown = &mainWindow.windowChangedCountdown;
    h.flipExPresent = [] { return renderDevice.flipExPresent; };
    h.gameSwitchPending = [] { return !gameSwitch.pendingSwitchPath.empty(); };
    h.mainWindowHasFocus = [] { return platform::windowHasInputFocus(mainWindow.window); };
    h.pumpMessages = platform::runMessagePumpStep;
    h.updateInputForStep = updateInputForStep;
    h.updatePlatformRequests = updatePlatformRequests;
    h.pollJoysticks = pollJoysticks;
    h.postGamepadDiscoveredEvents = postGamepadDiscoveredEvents;
    h.dispatchAsyncEvents = dispatchAsyncEvents;
    h.endRun = requestHostStop;
    frameTickState = FrameTickState{};
    frameTickState.frameLimit = commandLineSwitches.frameLimit;
    setLastFrameCapture(!commandLineSwitches.lastFramePath.empty());
    if (!hostHooks.frameTick) hostHooks.frameTick = [] {
        runFrame();
        return gameGlobals.running;
    };
}

// Cameras reach the render device through hooks; their built-ins are
// numbered here, ahead of every family of registerAllBuiltins.
void initCameraModule() {
    installCameraDeviceHooks();
    registerCameraBuiltins();
}

const NamedStep kModuleInitSteps[] = {
    {"embedded texture table", [] { setEmbeddedTextureTable(kEmbeddedTextureBlock, kEmbeddedTextureBlockSize); }},
    {"clock", initClock},
    {"allocator and platform layer", startPlatformLayer},
    {"memory ceiling", [] { installMemoryCeiling(commandLineSwitches.memoryLimitMiB); }},
    {"event dispatch", installEventHooks},
    {"temporary directory", initTempDirectory},
    {"circle precision", initCirclePrecision},
    {"built-in constants", registerBuiltinConstants},
    {"display and mouse mapping", [] {
         initViewPorts();
         installWindowOperationHooks();
     }},
    {"particles", [] {
         installParticleHooks();
         resetParticleModule();
     }},
    {"physics assertion hook", [] {
         if (commandLineSwitches.developmentMode) installPhysicsAssertHook();
     }},
    {"game globals", initGameGlobalsModule},
    {"older audio layer", installAudioHooks},
    {"built-in variables", initBuiltinVariableTable},
    {"paths", initPathTable},
    {"asset name lookups", installAssetNameLookups},
    {"shader table", installShaderTableHooks},
    {"breakpoints", [] {
         initBreakpoints();
         installBreakpointHooks();
     }},
    {"high scores", initHighScores},
    {"background downloads", installBackgroundDownloads},
    {"sprite downloads", installSpriteDownloads},
    {"HTTP client", installHttpClient},
    {"sockets", [] {
         clearSocketSlots();
         installReliableDatagrams();
         frameLoopHooks.updateNetwork = updateNetwork;
     }},
    {"online-service callbacks", [] { frameLoopHooks.serviceOnlineCallbacks = serviceOnlineCallbacks; }},
    {"extensions", installExtensions},
    {"purchases", installPurchases},
    {"file built-ins above the file layer", [] {
         installParameterBuiltins();
         installFileBuiltinServices();
         installHttpFileBuiltins();
         installZipBuiltins();
     }},
    {"game-loop counters", initGameLoop},
    {"camera built-ins", initCameraModule},
    {"motion grid drawing", installMotionGridDrawing},
    {"game control hooks", installGameControlHostHooks},
    {"action built-in hooks", installActionBuiltinHooks},
    {"buffer surface hooks", installBufferSurfaceHooks},
    {"buffer vertex-buffer hooks", installVertexBufferBufferHooks},
    {"grid access and vertex writer checking", [] {
         hostHooks.rebindCheckedAccessors = [](bool checked) {
             selectGridAccessChecking(checked);
             selectVertexWriterChecking(checked);
         };
     }},
    {"profiler", installProfilerHooks},
    {"remote debugger link", installDebuggerLink},
    {"message pump", platform::runMessagePumpStep},
};

// The built-in families, in the order that fixes their function ids. A row with
// a line announces its group; a row without one joins the group above. A family
// takes its place by naming its registrar in its row.
struct RegistrarRow {
    const char* line;
    const char* name;
    void (*run)();
};
const RegistrarRow kRegistrars[] = {
    {"loading high scores", "loadHighScores", loadHighScores},
    {"instance built-ins", "registerInstanceBuiltins", registerInstanceBuiltins},
    {"core built-ins", "registerCoreBuiltins", registerCoreBuiltins},
    {"drawing built-ins", "registerDrawBuiltins", registerDrawBuiltins},
    {"action built-ins", "registerActionBuiltins", registerActionBuiltins},
    {"file built-ins", "registerFileBuiltins", registerFileBuiltins},
    {"asset built-ins", "registerAssetBuiltins", registerAssetBuiltins},
    {"input dialog built-ins", "registerInputDialogBuiltins", registerInputDialogBuiltins},
    {"3D graphics built-ins", "registerGraphics3DBuiltins", registerGraphics3DBuiltins},
    {"particle built-ins", "registerParticleBuiltins", registerParticleBuiltins},
    {"game control built-ins", "registerGameControlBuiltins", registerGameControlBuiltins},
    {"data structure built-ins", "registerDataStructureBuiltins", registerDataStructureBuiltins},
    {"audio built-ins", "registerAudioBuiltins", registerAudioBuiltins},
    {"physics built-ins", "registerPhysicsBuiltins", registerPhysicsBuiltins},
    {"gamepad built-ins", "registerGamepadBuiltins", registerGamepadBuiltins},
    {"buffer and vertex buffer built-ins", "registerBufferBuiltins", registerBufferBuiltins},
    {nullptr, "registerVertexBufferBuiltins", registerVertexBufferBuiltins},
    {"network built-ins", "registerNetworkBuiltins", registerNetworkBuiltins},
    {"shader, vertex format and online service built-ins", "registerShaderBuiltins", registerShaderBuiltins},
    {nullptr, "registerVertexFormatBuiltins", registerVertexFormatBuiltins},
    {nullptr, "registerOnlineServiceBuiltins", registerOnlineServiceBuiltins},
    {nullptr, "registerServiceStubs", registerServiceStubs},
    // The platform family begins with the purchase family and ends with the compiler's helpers.
    {"platform built-ins, stubs and layer built-ins", "registerPlatformBuiltins", registerPlatformBuiltins},
    {nullptr, "registerUnsupportedStubs", registerUnsupportedStubs},
    {nullptr, "registerLayerBuiltins", registerLayerBuiltins},
};

// Extension libraries go with the game data: their functions and tables too.
void freeGameTables() {
    freeCodeTable();
    freeGameData();
    shutdownExtensions();
}

void freeGlobals() {
    freeGameGlobals();  // releases the global object too
    destroyGlobalObject();
    freeBuiltinVariables();
    resetVariableNameTables();
}

void freeRegistry() { freeBuiltinRegistry(); }

// Graphics start on the main window; without one they cannot, and start-up stops.
bool startGraphicsOnMainWindow(int32_t width, int32_t height, uint32_t flags) {
    void* window = platform::nativeWindowHandle(mainWindow.window);
    if (!window) {
        debugErrorStream.print("No main window: graphics cannot start\n");
        return false;
    }
    // The render device reads the window's client size from its window state.
    renderWindowState.clientWidth = mainWindow.windowWidth;
    renderWindowState.clientHeight = mainWindow.windowHeight;
    return initGraphics(window, width, height, flags);
}

void destroyGameWindow() {
    destroyMainWindow(mainWindow.window);
    mainWindow.windowDestroyed = true;
}

void shutdownPlatformLayer() {
    platform::reapEndedChildren();
    platform::shutdownPlatform();
    shutdownInterpreter();
    // Pooled script objects keep their slot arrays; a restart starts without them.
    drainObjectPool();
}

// The file layer's finaliser also ends the asynchronous list: producers have
// stopped by now, so every operation left is cleaned up and deleted with its map.
void finishFileLayer() {
    shutdownFileBuiltins();
    deleteAllAsyncOperations();
    resetBufferGroups();
}

// Open request dialogs close; their requests go with the asynchronous list.
void freeDialogTexts() {
    closeRequestDialogs();
    releaseDialogTable();
}

// Every instance in the id map, and the pending lists that may still name some.
void freeAllInstances() {
    destroyAllInstances();
    PendingObjectChanges.release();
    PendingDepthChanges.release();
    PendingActivationChanges.release();
}

// Runtime rooms go first; their layers and elements are back in the pools then.
void freeRuntimeRoomsAndLayerPools() {
    freeRuntimeRooms();
    releaseLayerPools();
}

const NamedStep kShutdownSteps[] = {
    {"queued platform requests saved", savePlatformRequests},
    {"remote debugger link closed", closeDebuggerLink},
    {"socket slots closed", closeAllSockets},
    {"online service shut down", [] {
         shutdownOnlineService();
         shutdownPurchases();
     }},
    {"high scores saved", shutdownHighScores},
    {"named constants freed", freeConstants},
    {"built-in registry freed", freeRegistry},
    {"code table hooks", shutdownCodeModule},
    {"motion-planning grids destroyed", destroyAllMotionGrids},
    {"room table freed", freeRoomTable},
    {"instances freed", freeAllInstances},
    {"runtime rooms destroyed", freeRuntimeRoomsAndLayerPools},
    {"object event code and object types freed", nullptr},
    {"particle types freed", shutdownParticles},
    {"sprites freed", freeSprites},
    {"temporary directory removed", removeTempDirectoryAtExit},
    {"vertex formats freed", releaseAllVertexFormats},
    {"frame-rate summary", nullptr},
    {"backgrounds freed", shutdownBackgrounds},
    {"texture table destroyed", destroyTextureTableAtShutdown},
    {"script table freed", freeScripts},
    {"global variables and per-global flags freed", freeGlobals},
    {"fonts freed", shutdownFonts},
    {"text-drawing state reset", shutdownText},
    {"dialog texts freed", freeDialogTexts},
    {"files of the file built-ins closed", finishFileLayer},
    {"timelines freed", nullptr},
    {"game data freed", freeGameTables},
    {"older sound table freed", freeLegacySounds},
    {"debug output", finishDebugOutput},
    {"profiler shut down", [] { profiler.shutdown(); }},
    {"graphics shut down", [] {
         releaseDebugOverlayFont();  // the overlay's font texture goes before the device
         shutdownGraphics();
     }},
    {"main window destroyed", destroyGameWindow},
    {"platform layer shut down", shutdownPlatformLayer},
};
static_assert(sizeof kShutdownSteps / sizeof kShutdownSteps[0] == 34);

void tryDebuggerLink() {
    if (gameData.general.debugLinkVeto != 0) return;
    if (hostHooks.debuggerLinkExists && hostHooks.debuggerLinkExists()) return;
    // The link listens only when the options file or the command line asks for it.
    if (!shouldOpenDebuggerLink()) return;
    debugErrorStream.print("Opening the remote debugger link\n");
    if (!hostHooks.openDebuggerLink || !hostHooks.openDebuggerLink())
        debugErrorStream.print("The remote debugger link could not listen; going on without it\n");
}

void quoteInto(std::string& text, const std::string& path) {
    text += " \"";
    text += path;
    text += '"';
}

// What only the person's own first command line may set; every later run
// takes these back, whatever its restart text held.
struct PersonsSwitches {
    bool allowPrograms = false;
    int32_t memoryLimitMiB = 0;
};
PersonsSwitches gPersonsSwitches;

void keepPersonsSwitches() {
    gPersonsSwitches.allowPrograms = commandLineSwitches.allowPrograms;
    gPersonsSwitches.memoryLimitMiB = commandLineSwitches.memoryLimitMiB;
}

void restorePersonsSwitches() {
    commandLineSwitches.allowPrograms = gPersonsSwitches.allowPrograms;
    commandLineSwitches.memoryLimitMiB = gPersonsSwitches.memoryLimitMiB;
}

}  // namespace

// The built-in variable table, filled before the data file's code binds to
// its ids; a few instance variables read values of the device and the
// asynchronous phase, the global ones the host's input and directories.
void initBuiltinVariableTable() {
    instanceVariableHooks.multisampleLevels = [] { return renderDevice.multisampleMask; };
    instanceVariableHooks.asyncMapId = [] { return currentAsyncMapId; };
    installGlobalVariableHooks();
    initBuiltinVariables();
}

bool initModules() {
    runSteps(kModuleInitSteps);
    return true;
}

std::vector<BuiltinGroup> registerBuiltinGroupsForMode(bool layerMode) {
    gameData.layerMode = layerMode;
    return registerBuiltinGroups();
}

std::vector<BuiltinGroup> registerBuiltinGroups() {
    freeBuiltinRegistry();
    std::vector<BuiltinGroup> groups;
    // The camera family is numbered at module start, ahead of the others.
    registerCameraBuiltins();
    groups.push_back({"camera built-ins", 0, builtinRegistry.count});
    for (const RegistrarRow& row : kRegistrars) {
        if (row.line) groups.push_back({row.line, builtinRegistry.count, builtinRegistry.count});
        if (row.run && std::string(row.name).compare(0, 8, "register") == 0) row.run();
        groups.back().end = builtinRegistry.count;
    }
    return groups;
}

void registerAllBuiltins() {
    for (const RegistrarRow& row : kRegistrars) {
        if (row.line) progress(row.line);
        if (row.run) row.run();
    }
    progress("built-ins registered");
}

bool startUp() {
    hostStopRequested = false;
    debugOutputStream.print("playform runtime %s\n", runtimeVersionText().c_str());
    // (The main thread keeps its default priority here.)
    loaderHooks.registerAllBuiltins = registerAllBuiltins;
    loaderHooks.readVirtualKeyConfig = readVirtualKeyConfig;
    loaderHooks.initGraphics = startGraphicsOnMainWindow;
    loaderHooks.initGameDirectory = initGameDirectory;
    if (!hostHooks.gameStart) hostHooks.gameStart = beginRunning;
    installDebugOverlayHooks();
    // A game started by a switch ends (and returns) when its file cannot be read.
    if (!loaderHooks.quitGame) loaderHooks.quitGame = requestHostStop;
    if (!openGameData()) return false;
    if (!commandLineSwitches.sleepMarginSet) sleepMarginMilliseconds = optionsFileSettings.sleepMargin;
    gameStartTimeSeconds = currentTimeSeconds();

    progress("pre-scan of the data file");
    if (!prescanGameData(gameData.bytes, gameData.size)) return false;
    progress("main window");
    createMainWindow(gameData.general.windowWidth, gameData.general.windowHeight);
    progress("display");
    if (!initDisplay()) return false;
    progress("input");
    initInput();
    progress("message pump");
    platform::runMessagePumpStep();
    progress("drawing device");
    progress("first frame");
    progress("particle textures");
    createParticleShapeTextures();
    progress("nothing to do");
    progress("breakpoints");
    tryDebuggerLink();
    progress("high-score dialog");
    createHighScoreDialog();
    progress("error dialog");
    progress("error dialog state");
    progress("loading the game");
    return loadGame();
}

bool loadGame() {
    // Math.random's generator restarts from its fixed seed with every game.
    seedMathRandom(MathRandomSeed);
    if (!loadAllGameData()) {
        debugErrorStream.print("The game data could not be loaded\n");
        return false;
    }
    resetGlobalIdFlags();
    progress("post-load initialisation");
    if (!runPostLoadInit()) return false;
    progress("game start");
    // The idle size: the window, the devices and the data are ready and the first
    // room's code has not run; the watchdog measures growth from here.
    takeIdleResidentSize();
    startMemoryWatchdog();
    // The game's own output from its first room on reaches the console.
    consoleEchoPaused = false;
    if (hostHooks.gameStart) hostHooks.gameStart();
    return true;
}

void stopServices() {
    reportRepeatedErrors(true);
    shutdownInput();
    shutdownLegacyAudio();
    profiler.writeReportAtExit();
}

void shutdownModules() { runSteps(kShutdownSteps); }

std::string restartCommandFor(const std::string& switchPath) {
    std::string text = "\"" + hostProgramPath + "\" -datafile";
    quoteInto(text, switchPath);
    return text;
}

std::string restartCommandFor(const std::string& switchPath, const std::string& returnPath) {
    std::string text = restartCommandFor(switchPath) + " -returnto";
    quoteInto(text, returnPath);
    return text;
}

bool pathFitsRestartCommand(const std::string& path) {
    for (char c : path)
        if (c == '"' || static_cast<unsigned char>(c) < 32 || c == 127) return false;
    return true;
}

void switchGameFile() {
    GameSwitchState& s = gameSwitch;
    CommandLineSwitches& cl = commandLineSwitches;
    // A path that would not read back whole is no game to switch to.
    if (!s.pendingSwitchPath.empty() &&
        (!pathFitsRestartCommand(s.pendingSwitchPath) || !pathFitsRestartCommand(s.pendingReturnPath))) {
        debugErrorStream.print("The game switch to \"%s\" is refused: its path holds a quote or a control character\n",
                               s.pendingSwitchPath.c_str());
        s.pendingSwitchPath.clear();
        s.pendingReturnPath.clear();
        s.pendingCompanionPath.clear();
    }
    if (!s.pendingSwitchPath.empty()) {
        if (s.pendingReturnPath.empty()) {
            s.restartCommandText = restartCommandFor(s.pendingSwitchPath);
        } else {
            s.restartCommandText = restartCommandFor(s.pendingSwitchPath, s.pendingReturnPath);
            debugOutputStream.print("%s\n", s.restartCommandText.c_str());
            launchedByGameSwitch = 1;
            cl.quitOnFailure = true;
        }
        s.restartFlag = true;
        s.pendingSwitchPath.clear();
        s.pendingReturnPath.clear();
        s.storedLaunchText = s.pendingCompanionPath;
    } else if (!cl.returnGamePath.empty()) {
        gameAborting = false;
        s.restartCommandText = restartCommandFor(cl.returnGamePath);
        launchedByGameSwitch = 0;
        cl.quitOnFailure = false;
        s.restartFlag = true;
        cl.returnGamePath.clear();
        s.storedLaunchText.clear();
        // The display name the switched-to game showed (in its variable and the
        // window caption) is not carried back into the first game.
        gameData.general.displayName.clear();
        setGameDisplayCaption("");
    }
}

void selectBuiltinVariant(bool checked) {
    checkedBuiltinsSelected = checked;
    if (hostHooks.rebindCheckedAccessors) hostHooks.rebindCheckedAccessors(checked);
}

bool writeAskedLastFrame() {
    const std::string& path = commandLineSwitches.lastFramePath;
    if (path.empty()) return true;
    std::string error;
    if (writeLastFramePng(path, error)) return true;
    debugErrorStream.print("Cannot write the last frame to \"%s\": %s\n", path.c_str(), error.c_str());
    return false;
}

int runGameCycles(const std::vector<std::string>& arguments) {
    if (!arguments.empty()) hostProgramPath = arguments[0];
    parseCommandLineArguments(arguments);
    keepPersonsSwitches();
    const std::string programName = hostProgramPath.empty() ? "playform" : std::filesystem::path(hostProgramPath).filename().string();
    switch (commandLineRequest) {
    case CommandLineRequest::Help:
        std::fputs(commandLineUsage(programName).c_str(), stdout);
        return 0;
    case CommandLineRequest::Version:
        std::printf("playform %s\n", runtimeVersionText().c_str());
        return 0;
    case CommandLineRequest::ListBuiltins:
        writeBuiltinList(stdout);
        return 0;
    case CommandLineRequest::Play: break;
    }
    if (!commandLineError.empty()) {
        debugErrorStream.print("%s: %s\n", programName.c_str(), commandLineError.c_str());
        return kCommandLineExitCode;
    }
    for (const std::string& warning : commandLineWarnings)
        debugErrorStream.print("%s: warning: %s\n", programName.c_str(), warning.c_str());
    bool aborted = false;
    bool lastFrameLost = false;
    clearProcessEndRequest();
    installTerminationSignals();
    for (;;) {
        clearInterrupt(~0u);
        // Start-up steps go to the log only, unless -verbose asks for them on the console too.
        consoleEchoPaused = !commandLineVerbose;
        initModules();
        const bool started = startUp();
        consoleEchoPaused = false;
        if (started) {
            while (!hostStopRequested) {
                if (interruptPending()) serviceInterrupt();
                platform::runMessagePumpStep();
                if (!hostHooks.frameTick || !hostHooks.frameTick()) break;
            }
            // However the game ended (its own request, -frames, the window closed, a
            // signal or a switch), its room-end and game-end events run; after a fatal
            // error or an asked end of the process no more code runs.
            clearInterrupt(interrupt_reason::Close);
            if (!gameAborting && !processEndRequested) stopGame();
        }
        stopMemoryWatchdog();
        forgetIdleResidentSize();
        consoleEchoPaused = !commandLineVerbose;
        // A game a fatal error stopped, or one that could not be loaded, does not
        // end the process as a success.
        aborted = gameAborting || !started;
        lastFrameLost = !writeAskedLastFrame();
        if (lastFrameLost) aborted = true;
        stopServices();
        shutdownModules();
        // A fatal error or an asked end ends the process after the shutdown,
        // whatever switch was pending.
        if (processEndRequested) break;
        switchGameFile();
        if (!gameSwitch.restartFlag) break;
        gameSwitch.restartFlag = false;
        parseCommandLine(gameSwitch.restartCommandText.c_str());
        restorePersonsSwitches();
    }
    consoleEchoPaused = false;
    debugOutputStream.flush();
    // An asked end keeps its own code (-1 for a fatal error raised by an
    // instruction handler, 0 for an unattended run's end), but a last frame
    // that was asked for and not written is no success.
    if (processEndRequested) return processEndCode == 0 && lastFrameLost ? kFatalErrorExitCode : processEndCode;
    return aborted ? kFatalErrorExitCode : 0;
}
