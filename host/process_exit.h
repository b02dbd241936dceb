#pragma once
// Ending the process on a start-up failure. Tests replace the handler to observe
// the exit instead; then exitProcess returns and the caller must return too.

using ProcessExitHandler = void (*)(int code);

// Ends the process with the code (or calls the installed handler and returns).
void exitProcess(int code);
// Installs a handler (null restores the real exit); returns the previous one.
ProcessExitHandler setProcessExitHandler(ProcessExitHandler handler);
