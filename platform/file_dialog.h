#pragma once
// The open-file and save-file choosers. Tests script their answers; otherwise
// the chooser is drawn by the dialog layer: the folder's entries filtered by
// the chosen patterns, a name field, and for saving a question before an
// existing file is replaced. With nothing to show it on, it answers as cancelled.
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
    std::vector<FileDialogFilter> filters;  // the first is selected; none: every file
    std::string initialDirectory = {};      // empty: the current directory
    std::string defaultName = {};
    std::string defaultExtension = {};      // saving: added to a name without one
};

// The chosen path, or nullopt when the player cancelled. Opening accepts only
// a file that exists.
std::optional<std::string> chooseFileToOpen(const OpenFileRequest& request);
std::optional<std::string> chooseFileToSave(const OpenFileRequest& request);

// Scripted backend: while answers are queued, each call takes the oldest
// (nullopt answers as cancelled) and shows nothing.
void queueFileDialogAnswer(std::optional<std::string> answer);
void clearFileDialogAnswers();
// How many choosers were asked for since the last clear, and the last request.
int fileDialogRequestCount();
OpenFileRequest lastFileDialogRequest();

// Item ids of the drawn chooser, for tests that drive it.
enum FileChooserItem : int32_t {
    kChooserFolderText = 1,
    kChooserList = 2,
    kChooserNameLabel = 3,
    kChooserNameEdit = 4,
    kChooserFilterButton = 5,
    kChooserAcceptButton = 6,
    kChooserCancelButton = 7,
    kChooserQuestionText = 8,
    kChooserYesButton = 9,
    kChooserNoButton = 10,
};

}  // namespace platform
