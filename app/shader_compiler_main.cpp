// playform-shader-compiler: translates shader texts for the runtime, which
// keeps one running for a whole load (platform/shader_compiler_process.cpp).
#include <unistd.h>

#include "platform/shader_translator.h"

// Under AddressSanitizer a crash of the compiler on a hostile text is an
// expected end: no report, the signal tells the runtime; a text that expands
// without end meets a memory limit.
extern "C" const char* __asan_default_options() {
    return "handle_segv=0:handle_sigbus=0:handle_abort=0:handle_sigfpe=0:handle_sigill=0:detect_leaks=0:"
           "hard_rss_limit_mb=2048";
}

// The answer is written unbuffered: nothing is left to run at exit.
int main(int argc, char** argv) { _exit(platform::runShaderCompilerProgram(argc, argv)); }
