/*
 * Starts child programs and collects them by polling, so no call here blocks until a child ends. A
 * caller that will not wait hands the process id to a mutex-guarded list, and each sweep of that
 * list drops the children that have ended. The sweep runs only when called.
 */
#include "platform/process.h"

#include <spawn.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <mutex>

extern char** environ;

namespace platform {

namespace {
std::mutex gChildrenMutex;
std::vector<int> gUnwaitedChildren;
}  // namespace

int spawnProgram(const std::vector<std::string>& arguments, const std::string& directory) {
    if (arguments.empty() || arguments[0].empty()) return -1;
    std::vector<char*> argv;
    argv.reserve(arguments.size() + 1);
    // The pointers borrow the caller's strings, which must stay unchanged until the spawn returns.
    for (const std::string& a : arguments) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    if (posix_spawn_file_actions_init(&actions) != 0) return -1;
    if (!directory.empty() && posix_spawn_file_actions_addchdir_np(&actions, directory.c_str()) != 0) {
        posix_spawn_file_actions_destroy(&actions);
        return -1;
    }
    pid_t pid = -1;
    int error = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    return error == 0 ? int(pid) : -1;
}

bool childHasEnded(int pid) {
    int status = 0;
    pid_t r;
    do {
        // WNOHANG gives 0 while the child runs and its id once reaped. Asking again about a reaped
        // child fails, which also counts as ended.
        r = waitpid(pid_t(pid), &status, WNOHANG);
    } while (r < 0 && errno == EINTR);
    // An error means the child is gone already (reaped elsewhere or never ours).
    return r != 0;
}

void rememberUnwaitedChild(int pid) {
    std::lock_guard<std::mutex> lock(gChildrenMutex);
    gUnwaitedChildren.push_back(pid);
}

void reapEndedChildren() {
    std::lock_guard<std::mutex> lock(gChildrenMutex);
    // The test itself reaps, so an id it reports as ended must leave the list: the system may
    // reuse that number.
    gUnwaitedChildren.erase(std::remove_if(gUnwaitedChildren.begin(), gUnwaitedChildren.end(), childHasEnded),
                            gUnwaitedChildren.end());
}

bool setCurrentThreadNice(int nice) {
    // On Linux a thread id names one thread to setpriority, so only the caller changes.
    const id_t thread = id_t(syscall(SYS_gettid));
    return setpriority(PRIO_PROCESS, thread, nice) == 0;
}

}  // namespace platform
