#include "platform/file_dialog.h"

#include <deque>

namespace platform {

namespace {
std::deque<std::optional<std::string>> gAnswers;
int gRequests = 0;
}  // namespace

std::optional<std::string> chooseFileToOpen(const OpenFileRequest&) {
    ++gRequests;
    if (!gAnswers.empty()) {
        std::optional<std::string> answer = std::move(gAnswers.front());
        gAnswers.pop_front();
        return answer;
    }
    return std::nullopt;
}

void queueFileDialogAnswer(std::optional<std::string> answer) { gAnswers.push_back(std::move(answer)); }

void clearFileDialogAnswers() {
    gAnswers.clear();
    gRequests = 0;
}

int fileDialogRequestCount() { return gRequests; }

}  // namespace platform
