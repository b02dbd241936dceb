// playform-vm: loads a data file through the runtime's loader, runs its
// global-initialisation code, calls one script with the arguments given on the
// command line and prints the script's result in the value text form.
//
//   playform-vm DATAFILE [--script NAME] [--time] [--collect] [--plain] [--saved] [--argument-file PATH] [ARGUMENT...]
//
// --saved passes the result through its saved form (written into a buffer and
// read back) before printing it. --argument-file reads one value in its saved
// form from PATH and passes it after the other arguments.
// --time writes the script call's wall-clock time in milliseconds to standard
// error as "time_ms N" (the interpreter benchmark reads it).
// --collect runs the object model's collector once after the call, inside the
// timed part, as a game's end does (skipped when the result is an object,
// which nothing else would keep).
// --plain runs over the plain handler path instead of the fast loop's translated
// form (to compare the two).
// Arguments that read whole as numbers are passed as reals, the others as
// strings. The script's debug output goes to standard output; a fatal runtime
// error, or a script exception nothing caught, prints its report to standard
// error and ends with the error's exit code. A non-fatal error prints its report
// and the script goes on.
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "base/debug_output.h"
#include "base/process_control.h"
#include "base/tracking_allocator.h"
#include "data/debug_info.h"
#include "data/game_data.h"
#include "data/object_type.h"
#include "data/script_chunk.h"
#include "host/startup.h"
#include "io/buffer.h"
#include "io/value_buffer.h"
#include "physics/fixture_defaults.h"
#include "script_objects/accessor_record.h"
#include "tools/form_builder.h"
#include "tools/runtime_load.h"
#include "vm/garbage_collector.h"
#include "vm/loop/interpreter.h"
#include "vm/object_hooks.h"
#include "vm/runtime_error.h"
#include "vm/script_table.h"
#include "vm/value.h"
#include "vm/variables.h"
#include "world/builtins/global_variables.h"
#include "world/builtins/instance_variables.h"
#include "world/rooms/room.h"

namespace {

const char* const kUsage =
    "usage: playform-vm DATAFILE [--script NAME] [--time] [--collect] [--plain] [--saved] [--argument-file PATH] "
    "[ARGUMENT...]\n";

int usage() {
    std::fputs(kUsage, stderr);
    return 2;
}

int help() {
    std::fputs(kUsage, stdout);
    std::fputs("\nLoads a game's data file, runs its global-initialisation code, calls one script and prints\n"
               "its result. The script is the one named main unless --script NAME names another.\n\n"
               "  --script NAME          call the script named NAME instead of main\n"
               "  --time                 write the call's wall-clock time as \"time_ms N\" to standard error\n"
               "  --collect              run the collector once after the call, inside the timed part\n"
               "  --plain                run the plain handler path instead of the translated loop\n"
               "  --saved                pass the result through its saved form before printing it\n"
               "  --argument-file PATH   pass one more argument, read in its saved form from PATH\n"
               "  ARGUMENT...            arguments: numbers are passed as reals, anything else as strings\n\n"
               "Exit codes: 0 done, 1 the file or script could not be run or a fatal error, 2 a bad command line.\n",
               stdout);
    return 0;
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

// A value in its saved form from the bytes of a file; false when the bytes are
// not one, with a foreign kind word described in fault.
bool readSavedValue(std::vector<uint8_t>& bytes, Value& value, std::string* fault = nullptr) {
    Buffer buffer;
    buffer.initOverMemory(bytes.data(), int32_t(bytes.size()), BufferKind::Fixed, 1, false);
    return readValueFromBuffer(value, buffer, fault);
}

// The value written into a growing buffer in its saved form and read back.
bool roundTripSaved(Value& value) {
    Buffer buffer;
    buffer.initAllocated(64, BufferKind::Grow, 1);
    Value::writeToBuffer(value, buffer);
    std::vector<uint8_t> bytes(buffer.data(), buffer.data() + buffer.position);
    value.clear();
    return readSavedValue(bytes, value);
}

}  // namespace

int main(int argc, char** argv) {
    for (int k = 1; k < argc; ++k)
        if (std::strcmp(argv[k], "--help") == 0 || std::strcmp(argv[k], "-h") == 0) return help();
    if (argc < 2) return usage();
    const char* path = argv[1];
    std::string scriptName = "main";
    std::vector<const char*> texts;
    bool timed = false, saved = false, collect = false;
    const char* argumentFile = nullptr;
    for (int k = 2; k < argc; ++k) {
        if (std::strcmp(argv[k], "--time") == 0) {
            timed = true;
        } else if (std::strcmp(argv[k], "--collect") == 0) {
            collect = true;
        } else if (std::strcmp(argv[k], "--plain") == 0) {
            interpreterTranslation = false;
        } else if (std::strcmp(argv[k], "--saved") == 0) {
            saved = true;
        } else if (std::strcmp(argv[k], "--argument-file") == 0) {
            if (k + 1 >= argc) return usage();
            argumentFile = argv[++k];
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
    // The debug-information file beside the data file gives error reports their
    // lines; a missing one is normal, one that is there but cannot be read is not.
    std::string debugPath = std::string(path);
    size_t dot = debugPath.find_last_of("./");
    debugPath = (dot != std::string::npos && debugPath[dot] == '.' ? debugPath.substr(0, dot) : debugPath) + kDebugInfoExtension;
    // The loader's log stays quiet so that standard output holds the script's own output.
    consoleEchoOff = true;
    if (debugFileIsThere(debugPath)) {
        if (!readFileBytes(debugPath, debugBytes, error)) {
            std::fprintf(stderr, "playform-vm: %s: %s\n", debugPath.c_str(), error.c_str());
            return 1;
        }
        installDebugInfo(std::move(debugBytes), debugPath);
    }
    // Errors end the run without a dialog; the report goes to standard error.
    errorDialogsOff = true;
    // The built-in variables take their ids before the code binds to them, as in the runtime.
    initBuiltinVariableTable();
    loaderHooks.registerAllBuiltins = registerRunnerBuiltins;
    loaderHooks.initGameDirectory = initGameDirectory;
    // Object types read the fixture default while loading; events report through the error path.
    installPhysicsDefaults();
    installWorldEventHooks();
    installEventDispatch();
    installAccessorHooks();
    if (!loadGameDataLikeTheRuntime(bytes, path, error)) {
        // The loader has written its message, naming the chunk and offset, to standard error.
        releaseLoadedGame();
        return 1;
    }
    installInterpreter();
    consoleEchoOff = false;
    if (!bindScriptsAfterLoad()) {
        releaseLoadedGame();
        return 1;
    }

    int32_t index = findScriptByName(scriptName.c_str());
    if (index < 0) {
        std::fprintf(stderr, "playform-vm: %s: no script named %s\n", path, scriptName.c_str());
        releaseLoadedGame();
        return 1;
    }
    std::vector<Value> arguments;
    for (const char* text : texts) arguments.push_back(argumentValue(text));
    if (argumentFile) {
        std::vector<uint8_t> savedBytes;
        std::string fileError;
        Value value = Value::make(ValueKind::Undefined);
        if (!readFileBytes(argumentFile, savedBytes, fileError)) {
            std::fprintf(stderr, "playform-vm: %s: %s\n", argumentFile, fileError.c_str());
            for (Value& argument : arguments) argument.release();
            releaseLoadedGame();
            return 1;
        }
        std::string fault;
        if (!readSavedValue(savedBytes, value, &fault)) {
            std::fprintf(stderr, "playform-vm: %s: not a value in its saved form%s%s\n", argumentFile,
                         fault.empty() ? "" : ": ", fault.c_str());
            for (Value& argument : arguments) argument.release();
            releaseLoadedGame();
            return 1;
        }
        arguments.push_back(value);
    }
    ScriptArgumentRow row{int32_t(arguments.size()), arguments.empty() ? nullptr : arguments.data()};
    Value result = Value::makeReal(0);
    auto started = std::chrono::steady_clock::now();
    callScript(index, GlobalObject, GlobalObject, row.count, &result, &row);
    if (collect && !result.is(ValueKind::Object)) (void)collectGarbage(nullptr);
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
    // A non-fatal runtime error lets the script go on, as the runtime does with the
    // dialogs off: its report is on standard error and the result is printed. A
    // fatal error (the game would end) and a run cut short by a stack overflow
    // fail (the run's work was lost).
    int status = 0;
    if (ScriptErrorState.pending) {
        std::fprintf(stderr, "%s\n", ScriptErrorState.text && ScriptErrorState.text->text ? ScriptErrorState.text->text : "");
        status = 1;
    } else if (gameAborting || stackOverflowCount > 0) {
        // A fatal error keeps its own code (-1, seen as 255, from an instruction handler).
        status = fatalExitCode != 0 ? fatalExitCode : 1;
    } else if (saved && !roundTripSaved(result)) {
        std::fprintf(stderr, "playform-vm: the saved form of the result does not read back\n");
        status = 1;
    } else {
        char* text = valueText(result);
        std::printf("%s\n", text ? text : "");
        freeTracked(text);
    }
    result.release();
    for (Value& argument : arguments) argument.release();
    releaseLoadedGame();
    resetRuntimeErrorState();
    if (std::fflush(stdout) != 0) status = 1;
    return status;
}
