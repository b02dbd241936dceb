#pragma once
// Starting programs with an argument vector (never through a shell) and
// following them until they end.
#include <string>
#include <vector>

namespace platform {

// Starts arguments[0] (searched on PATH when it holds no '/') with the
// arguments as its argv, in directory (empty: the current one), inheriting the
// environment. Returns the process id, or -1 when it could not start.
int spawnProgram(const std::vector<std::string>& arguments, const std::string& directory);

// Whether the child has ended; an ended child is reaped by this call.
bool childHasEnded(int pid);

// Children started without waiting are remembered and reaped once they end,
// so none is left behind as a zombie.
void rememberUnwaitedChild(int pid);
void reapEndedChildren();

// Gives the calling thread a nice value (-20 to 19, lower runs first); false
// when the system refuses (raising the priority needs privilege).
bool setCurrentThreadNice(int nice);

}  // namespace platform
