#pragma once
// The open-file dialog. Tests script its answers; with no scripted answer and no
// display it answers as cancelled. (The on-screen chooser comes with the
// window layer; until then a display also answers as cancelled.)
#include <optional>
#include <string>
#include <vector>

namespace platform {

struct FileDialogFilter {
    std::string description;  // e.g. "Game data files"
    std::string pattern;      // e.g. "*.form;*.dat"
};

struct OpenFileRequest {
    std::string title;
    std::vector<FileDialogFilter> filters;  // the first is selected
};

// The chosen path, or nullopt when the player cancelled.
std::optional<std::string> chooseFileToOpen(const OpenFileRequest& request);

// Scripted backend: each call of chooseFileToOpen takes the oldest queued answer
// (nullopt answers as cancelled).
void queueFileDialogAnswer(std::optional<std::string> answer);
void clearFileDialogAnswers();
// How many dialogs were asked for since the last clear.
int fileDialogRequestCount();

}  // namespace platform
