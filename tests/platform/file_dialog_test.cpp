// The file choosers: scripted answers, and the drawn chooser driven by pushed
// SDL events: filtered listing, folders, the name field, the default
// extension and the question before a file is replaced.
#include <gtest/gtest.h>

#include <SDL.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "platform/dialog_layer.h"
#include "platform/file_dialog.h"

namespace {

using namespace platform;
namespace fs = std::filesystem;

// Opening and saving draw on one queue: the first call takes the path, the second the scripted
// cancel, and the third finds the queue empty. Cancelled requests count too, which makes three,
// and clearing also resets the count.
TEST(FileDialog, ScriptedAnswersInOrderThenCancelled) {
    platform::clearFileDialogAnswers();
    platform::queueFileDialogAnswer(std::string("/games/one.form"));
    platform::queueFileDialogAnswer(std::nullopt);
    platform::OpenFileRequest request{"Open", {{"Game data files", "*.form"}}};
    EXPECT_EQ(platform::chooseFileToOpen(request), "/games/one.form");
    EXPECT_EQ(platform::chooseFileToSave(request), std::nullopt);
    EXPECT_EQ(platform::chooseFileToOpen(request), std::nullopt);  // nothing scripted, no display: cancelled
    EXPECT_EQ(platform::fileDialogRequestCount(), 3);
    platform::clearFileDialogAnswers();
    EXPECT_EQ(platform::fileDialogRequestCount(), 0);
}

// The event is zeroed and the copy stops one byte short of the buffer, so the text stays
// terminated; longer text is cut. SDL copies the event into its queue, so the local may go.
void pushText(Dialog* dialog, const std::string& text) {
    SDL_Event e{};
    e.type = SDL_TEXTINPUT;
    e.text.windowID = dialogWindowId(dialog);
    std::strncpy(e.text.text, text.c_str(), sizeof e.text.text - 1);
    SDL_PushEvent(&e);
}

void pushKey(Dialog* dialog, SDL_Keycode key) {
    SDL_Event e{};
    e.type = SDL_KEYDOWN;
    e.key.windowID = dialogWindowId(dialog);
    e.key.keysym.sym = key;
    SDL_PushEvent(&e);
}

// A double click is a single press with a click count of 2, with no single click before it. The
// release reuses the same event, so it has the same window and position.
void pushClickAt(Dialog* dialog, int32_t x, int32_t y, int clicks) {
    SDL_Event e{};
    e.type = SDL_MOUSEBUTTONDOWN;
    e.button.windowID = dialogWindowId(dialog);
    e.button.button = SDL_BUTTON_LEFT;
    e.button.clicks = Uint8(clicks);
    e.button.x = x;
    e.button.y = y;
    SDL_PushEvent(&e);
    e.type = SDL_MOUSEBUTTONUP;
    SDL_PushEvent(&e);
}

// Aims at the item's middle. A failed ASSERT leaves only this helper, not the test that called it.
void pushClick(Dialog* dialog, int32_t item) {
    DialogRect r;
    ASSERT_TRUE(dialogItemRect(dialog, item, &r));
    pushClickAt(dialog, r.x + r.width / 2, r.y + r.height / 2, 1);
}

// The steps for each dialog as it appears (the chooser, then any question).
std::vector<std::function<void(Dialog*)>> steps;
// Index of the next step, counting dialogs shown. It runs across chooser calls, so a test that
// opens a second chooser must set it back to 0.
size_t shownCount = 0;
std::vector<std::vector<std::string>> listings;

// Called as each dialog appears. The listing is taken before the step queues its input, so it
// shows the dialog as it opened. A dialog beyond the last step gets no input.
void runStep(Dialog* dialog) {
    listings.push_back(dialogListEntries(dialog, kChooserList));
    if (shownCount < steps.size()) steps[shownCount](dialog);
    ++shownCount;
}

// Gives each test a fresh folder and the drawn chooser, with the hook feeding it the test's steps.
class DrawnChooser : public testing::Test {
protected:
    void SetUp() override {
        clearFileDialogAnswers();
        setDialogBackend(DialogBackend::Drawn);
        dialogShownHook = runStep;
        steps.clear();
        listings.clear();
        shownCount = 0;
        // The process id keeps test processes running at the same time out of each other's folder.
        dir_ = fs::path(testing::TempDir()) / ("playform_chooser_" + std::to_string(::getpid()));
        fs::remove_all(dir_);
        fs::create_directories(dir_ / "sub");
        // One name for each listing rule: another filter's extension, an extension in capitals, a
        // plain match and a hidden file.
        for (const char* name : {"a.txt", "B.FORM", "c.form", ".hidden.form"}) std::ofstream(dir_ / name) << "x";
        std::ofstream(dir_ / "sub" / "inner.form") << "x";
        request_.title = "Choose";
        request_.filters = {{"Game data", "*.form"}, {"Text", "*.txt"}};
        request_.initialDirectory = dir_.string();
    }
    void TearDown() override {
        // The hook works on this file's steps and listings, so it must not stay installed for
        // other tests' dialogs.
        dialogShownHook = nullptr;
        setDialogBackend(DialogBackend::Automatic);
        fs::remove_all(dir_);
    }
    fs::path dir_;
    OpenFileRequest request_;
};

TEST_F(DrawnChooser, ListsFoldersAndMatchingFilesAndOpensATypedName) {
    steps = {[](Dialog* d) {
        pushText(d, "c.form");
        pushKey(d, SDLK_RETURN);
    }};
    EXPECT_EQ(chooseFileToOpen(request_), (dir_ / "c.form").string());
    ASSERT_EQ(listings.size(), 1u);
    // Folders come first with a slash at the end, then the files of the first filter, matched
    // without regard to case. The other filter's a.txt and the hidden file are left out.
    EXPECT_EQ(listings[0], (std::vector<std::string>{"../", "sub/", "B.FORM", "c.form"}));
}

// Return on a missing name must leave the chooser open, or the result would be that path; the
// Escape then ends it.
TEST_F(DrawnChooser, OpeningRefusesAMissingFileAndEscapeCancels) {
    steps = {[](Dialog* d) {
        pushText(d, "missing.form");
        pushKey(d, SDLK_RETURN);
        pushKey(d, SDLK_ESCAPE);
    }};
    EXPECT_EQ(chooseFileToOpen(request_), std::nullopt);
}

// A double click on the listing's row (0 is "../").
void doubleClickRow(Dialog* d, int32_t row) {
    DialogRect list;
    ASSERT_TRUE(dialogItemRect(d, kChooserList, &list));
    int32_t width = 0, line = 0;
    ASSERT_TRUE(measureDialogText("Ag", &width, &line));
    // Aims at the middle of the row, past a one-pixel offset at the top. With a line height of 16,
    // row 2 is clicked at 1 + 32 + 8 = 41 below the list's top.
    pushClickAt(d, list.x + 20, list.y + 1 + row * line + line / 2, 2);
}

TEST_F(DrawnChooser, ADoubleClickEntersAFolderOrTakesAFile) {
    steps = {[](Dialog* d) {
        doubleClickRow(d, 1);  // sub/
        pushClick(d, kChooserNameEdit);
        pushText(d, "inner.form");
        pushKey(d, SDLK_RETURN);
    }};
    EXPECT_EQ(chooseFileToOpen(request_), (dir_ / "sub" / "inner.form").string());

    // The filter button switches to *.txt: row 2 is then a.txt, not B.FORM.
    steps = {[](Dialog* d) {
        pushClick(d, kChooserFilterButton);
        doubleClickRow(d, 2);
    }};
    // The first chooser left the count at 1, which equals the number of steps; without the reset
    // the new step would be skipped.
    shownCount = 0;
    EXPECT_EQ(chooseFileToOpen(request_), (dir_ / "a.txt").string());
}

TEST_F(DrawnChooser, SavingAddsTheDefaultExtensionAndAsksBeforeReplacing) {
    // Given without its dot. The *.form filter is still in effect, so the .txt of the result comes
    // from here and not from the filter.
    request_.defaultExtension = "txt";
    steps = {[](Dialog* d) {
        pushText(d, "new");
        pushKey(d, SDLK_RETURN);
    }};
    EXPECT_EQ(chooseFileToSave(request_), (dir_ / "new.txt").string());

    // An existing file: No keeps the chooser open (then Escape cancels it) ...
    steps = {[](Dialog* d) {
                 pushText(d, "a.txt");
                 pushKey(d, SDLK_RETURN);
             },
             [](Dialog* d) {
                 pushClick(d, kChooserNoButton);
                 pushKey(d, SDLK_ESCAPE);
             }};
    shownCount = 0;
    EXPECT_EQ(chooseFileToSave(request_), std::nullopt);
    // One chooser and one question: after No the same chooser goes on, without a further call of
    // the hook.
    EXPECT_EQ(shownCount, 2u);

    // ... and Yes takes it.
    steps = {[](Dialog* d) {
                 pushText(d, "a.txt");
                 pushKey(d, SDLK_RETURN);
             },
             [](Dialog* d) { pushKey(d, SDLK_RETURN); }};
    shownCount = 0;
    // Return in the question counts as Yes, so the existing file's path is the result.
    EXPECT_EQ(chooseFileToSave(request_), (dir_ / "a.txt").string());
}

}  // namespace
