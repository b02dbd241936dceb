#pragma once
// Errors raised inside a test are observed through quiet evaluation: they show
// nothing, end nothing, and only set the recorded script error.
#include "vm/runtime_error.h"

struct QuietErrors {
    QuietErrors() {
        quietEvaluation = true;
        ScriptErrorState.pending = 0;
    }
    ~QuietErrors() { quietEvaluation = false; }
    bool raised() const { return ScriptErrorState.pending != 0; }
};
