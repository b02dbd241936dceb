/*
 * Launches a Python script as a child process wired to the test by two pipes, and wraps one such
 * child in an object. The spawn function hands back the process id and the parent's two pipe ends,
 * which the caller then owns. PythonPeer reads the child's first output line to learn its port,
 * sends it commands through the input pipe, and in its destructor closes that pipe, ends the
 * process and reaps it.
 */
#pragma once
// A Python peer process (tests/net/http_peer.py) started by a test and ended by its id.
#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char** environ;

inline const std::string kPeerScript = std::string(PLAYFORM_SOURCE_DIR) + "/tests/net/http_peer.py";

// Starts python3 SCRIPT ARGUMENTS... with a pipe to its standard input and one from
// its standard output; the process id, or -1 when it could not be started.
inline pid_t spawnPythonPeer(const std::string& script, const std::vector<std::string>& arguments, int& input,
                             int& output) {
    input = output = -1;
    int toChild[2], fromChild[2];
    if (pipe(toChild) != 0) return -1;
    if (pipe(fromChild) != 0) {
        close(toChild[0]);
        close(toChild[1]);
        return -1;
    }
    std::vector<std::string> words = {"/usr/bin/python3", script};
    words.insert(words.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    // The pointers lead into the strings of words, so words must not grow or change between here
    // and the spawn.
    for (std::string& w : words) argv.push_back(w.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, toChild[0], 0);
    posix_spawn_file_actions_adddup2(&actions, fromChild[1], 1);
    posix_spawn_file_actions_addclose(&actions, toChild[1]);
    posix_spawn_file_actions_addclose(&actions, fromChild[0]);
    pid_t pid = -1;
    if (posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ) != 0) pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    // The parent drops the child's ends; while it held the writing end itself, a read from output
    // would never report the child's exit as end of file.
    close(toChild[0]);
    close(fromChild[1]);
    input = toChild[1];
    output = fromChild[0];
    return pid;
}

class PythonPeer {
public:
    explicit PythonPeer(std::vector<std::string> extra = {}) {
        int output = -1;
        pid = spawnPythonPeer(kPeerScript, extra, input, output);
        if (output < 0) return;
        // "PORT <n>\n" once it listens.
        std::string line;
        char c;
        while (read(output, &c, 1) == 1 && c != '\n') line += c;
        close(output);
        // port stays 0 when the child ended or printed something else first.
        if (line.rfind("PORT ", 0) == 0) port = std::atoi(line.c_str() + 5);
    }
    ~PythonPeer() {
        if (input >= 0) close(input);
        if (pid > 0) {
            kill(pid, SIGTERM);
            waitpid(pid, nullptr, 0);
        }
    }
    void release(const std::string& name) {
        const std::string line = "release " + name + "\n";
        ASSERT_EQ(write(input, line.data(), line.size()), ssize_t(line.size()));
    }
    std::string url(const std::string& path, const char* scheme = "http") const {
        return std::string(scheme) + "://127.0.0.1:" + std::to_string(port) + path;
    }

    pid_t pid = -1;
    int input = -1;
    int port = 0;
};

