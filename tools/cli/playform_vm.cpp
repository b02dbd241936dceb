// playform-vm: loads a data file through the runtime's loader, runs its
// global-initialisation code, calls one script with the arguments given on the
// command line and prints the script's result in the value text form.
//
//   playform-vm DATAFILE [--script NAME] [--time] [ARGUMENT...]
//
// --time writes the script call's wall-clock time in milliseconds to standard
// error as "time_ms N" (the interpreter benchmark reads it).
// Arguments that read whole as numbers are passed as reals, the others as
// strings. The script's debug output goes to standard output; a runtime error,
// or a script exception nothing caught, prints its report to standard error and
// ends with the error's exit code.
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "data/debug_info.h"
#include "data/game_data.h"
#include "data/object_type.h"
#include "data/script_chunk.h"
#include "host/debug_output.h"
#include "host/startup.h"
#include "physics/fixture_defaults.h"
#include "script_objects/object_hooks.h"
#include "tools/form_builder.h"
#include "tools/script_arguments.h"
#include "vm/interpreter.h"
#include "vm/runtime_error.h"
#include "vm/script_table.h"
#include "vm/tracking_allocator.h"
#include "vm/value.h"
#include "vm/variables.h"
#include "world/room.h"

namespace {

void registerRunnerBuiltins() {
    registerAllBuiltins();
    registerArgumentVariablesIfMissing();
}

int usage() {
    std::fprintf(stderr, "usage: playform-vm DATAFILE [--script NAME] [--time] [ARGUMENT...]\n");
    return 2;
}

Value argumentValue(const char* text) {
    char* end = nullptr;
    errno = 0;
    double d = std::strtod(text, &end);
    if (*text && end && *end == 0 && errno != ERANGE) return Value::makeReal(d);
    Value v = Value::make(ValueKind::Undefined);
    v.initString(text);
    return v;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) return usage();
    const char* path = argv[1];
    std::string scriptName = "main";
    std::vector<const char*> texts;
    bool timed = false;
    for (int k = 2; k < argc; ++k) {
        if (std::strcmp(argv[k], "--time") == 0) {
            timed = true;
        } else if (std::strcmp(argv[k], "--script") == 0) {
            if (k + 1 >= argc) return usage();
            scriptName = argv[++k];
        } else {
            texts.push_back(argv[k]);
        }
    }

    std::vector<uint8_t> bytes, debugBytes;
    std::string error;
    if (!readFileBytes(path, bytes, error)) {
        std::fprintf(stderr, "playform-vm: %s: %s\n", path, error.c_str());
        return 1;
    }
    // The debug-information file beside the data file gives error reports their lines.
    std::string debugPath = std::string(path);
    size_t dot = debugPath.find_last_of("./");
    debugPath = (dot != std::string::npos && debugPath[dot] == '.' ? debugPath.substr(0, dot) : debugPath) + kDebugInfoExtension;
    // Errors end the run without a dialog; the report goes to standard error.
    errorDialogsOff = true;
    // The loader's log stays quiet so that standard output holds the script's own output.
    consoleEchoOff = true;
    loaderHooks.registerAllBuiltins = registerRunnerBuiltins;
    // Object types read the fixture default while loading; events report through the error path.
    installPhysicsDefaults();
    installWorldEventHooks();
    installEventDispatch();
    std::string debugError;
    if (readFileBytes(debugPath.c_str(), debugBytes, debugError)) installDebugInfo(std::move(debugBytes), debugPath);
    bool loaded = adoptGameDataBytes(bytes.data(), bytes.size(), path) && prescanGameData(gameData.bytes, gameData.size) &&
                  loadGameDataChunks(gameData.bytes, gameData.size);
    if (!loaded) {
        consoleEchoOff = false;
        std::fprintf(stderr, "playform-vm: %s: %s\n", path,
                     gameData.error.failed ? gameData.error.message.c_str() : "the data file cannot be loaded");
        return 1;
    }
    installInterpreter();
    consoleEchoOff = false;
    if (!bindScriptsAfterLoad()) return 1;

    int32_t index = findScriptByName(scriptName.c_str());
    if (index < 0) {
        std::fprintf(stderr, "playform-vm: %s: no script named %s\n", path, scriptName.c_str());
        return 1;
    }
    std::vector<Value> arguments;
    for (const char* text : texts) arguments.push_back(argumentValue(text));
    ScriptArgumentRow row{int32_t(arguments.size()), arguments.empty() ? nullptr : arguments.data()};
    Value result = Value::makeReal(0);
    auto started = std::chrono::steady_clock::now();
    callScript(index, GlobalObject, GlobalObject, row.count, &result, &row);
    auto elapsed = std::chrono::steady_clock::now() - started;
    debugOutputStream.flush();
    if (timed) {
        std::fprintf(stderr, "time_ms %.3f\n", std::chrono::duration<double, std::milli>(elapsed).count());
    }
    if (ExceptionState.exceptionPending) {
        // No handler caught the script's exception: it ends the run as a fatal error.
        char* thrown = valueText(ExceptionState.currentException);
        std::string text = thrown ? thrown : "";
        freeTracked(thrown);
        clearException();
        raiseInterpreterError(nullptr, "unhandled exception: %s", text.c_str());
        return 255;
    }
    if (ScriptErrorState.pending) {
        std::fprintf(stderr, "%s\n", ScriptErrorState.text && ScriptErrorState.text->text ? ScriptErrorState.text->text : "");
        return 1;
    }
    char* text = valueText(result);
    std::printf("%s\n", text ? text : "");
    freeTracked(text);
    result.release();
    std::fflush(stdout);
    return 0;
}
