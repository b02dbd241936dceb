#include "vm/runtime_error.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>

#include "vm/value.h"

ScriptErrorStateRecord ScriptErrorState{};
bool quietEvaluation = false;

void raiseBuiltinError(const char* format, ...) {
    if (quietEvaluation) {
        ScriptErrorState.pending = 1;
        return;
    }
    char message[1024];
    va_list args;
    va_start(args, format);
    std::vsnprintf(message, sizeof message, format, args);
    va_end(args);
    std::fputs(message, stderr);
    std::fputc('\n', stderr);
    std::exit(1);
}
