#include <gtest/gtest.h>

#include "platform/file_dialog.h"

TEST(FileDialog, ScriptedAnswersInOrderThenCancelled) {
    platform::clearFileDialogAnswers();
    platform::queueFileDialogAnswer(std::string("/games/one.form"));
    platform::queueFileDialogAnswer(std::nullopt);
    platform::OpenFileRequest request{"Open", {{"Game data files", "*.form"}}};
    EXPECT_EQ(platform::chooseFileToOpen(request), "/games/one.form");
    EXPECT_EQ(platform::chooseFileToOpen(request), std::nullopt);
    EXPECT_EQ(platform::chooseFileToOpen(request), std::nullopt);  // nothing scripted: cancelled
    EXPECT_EQ(platform::fileDialogRequestCount(), 3);
    platform::clearFileDialogAnswers();
    EXPECT_EQ(platform::fileDialogRequestCount(), 0);
}
