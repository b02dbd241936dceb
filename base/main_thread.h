#pragma once
// The main thread: the one that runs scripts, owns the container tables and the
// list of asynchronous operations. Other threads never write the log; they
// leave their lines here and the main thread prints them.

// True on the thread that started the process.
bool isMainThread();

// Keeps a line for the main thread's error stream (any thread; a newline is added).
void leaveLogLineForMainThread(const char* text);

// Main thread: prints the lines left so far, oldest first, and forgets them.
// Does nothing on another thread.
void printLeftLogLines();
