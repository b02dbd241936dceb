#pragma once
// What a runtime-error report reads from the rest of the runtime: the running
// code and its call frames (filled by the interpreter), the current event
// (filled by event dispatch) and the services the error path calls. Every hook
// is null until its module installs it; the report then leaves that part out.
#include <cstdint>
#include <string>
#include <vector>

struct VMContext;

// One code position: the running code or a caller's frame.
struct ErrorCodePosition {
    std::string codeName;       // the code's own name
    std::string directiveName;  // the name a line directive gave this position, or empty
    bool hasLineTable = false;
    int32_t line = -1;
    std::string sourceLine;     // text of that source line (callers' frames and the running code)

    const char* displayName() const { return directiveName.empty() ? codeName.c_str() : directiveName.c_str(); }
};

// The current interpreter context: the running code and its callers,
// innermost first, each a frame that has a code object.
struct ErrorCallStack {
    bool hasContext = false;
    int32_t callDepth = 0;
    ErrorCodePosition running;
    std::vector<ErrorCodePosition> callers;
};

// Event kinds with a meaning of their own in reports.
constexpr int32_t EventKindNone = -1;
constexpr int32_t EventKindTimelineMoment = 100000;

// Where the failing code runs, named for the report.
struct ErrorEventContext {
    int32_t eventKind = EventKindNone;  // -1 outside any event, 100000 timeline moment
    int32_t subtype = 0;                // subtype, or the moment of a timeline
    int32_t positionNumber = 0;         // process-wide position; reports print it plus 1
    std::string eventName;              // display name of kind and subtype
    std::string ownerName;              // object name, or timeline name for a moment
};

struct RuntimeErrorHooks {
    // Interpreter: the current context's code and frames.
    void (*readCallStack)(ErrorCallStack& out) = nullptr;
    // Event dispatch: the current event context.
    void (*readEventContext)(ErrorEventContext& out) = nullptr;
    // Interpreter: ends the run of a context (pc = code length, call depth 0).
    void (*endInterpreterRun)(VMContext* context) = nullptr;
    // Graphics: shows the window and leaves full screen before a modal dialog.
    void (*prepareForModalDialog)() = nullptr;
    // Input: forgets keys held while a dialog was open.
    void (*clearInputState)() = nullptr;
    // Remote debugger: when connected, takes the error text as its pending
    // error, runs the pause loop until resumed and returns true.
    bool (*debuggerTakesError)(const char* text) = nullptr;
};
extern RuntimeErrorHooks runtimeErrorHooks;

// Graphics records the shader whose compile error is being raised; the report
// then names it instead of an event.
void setShaderErrorSource(const char* shaderName, uint8_t shaderKind);
void clearShaderErrorSource();
