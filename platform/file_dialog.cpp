/*
 * Asks the user for a file path to open or save, through a modal folder browser built on the
 * dialog layer. Both public entry points go through choose(), which records the request, hands
 * back a queued answer if there is one, and otherwise runs the dialog. While it runs, its
 * callbacks share one Chooser passed as the context pointer: folder and filter changes rebuild the
 * listing, and accept() stores the path before ending the dialog with 1. An empty optional means
 * nothing was chosen.
 */
#include "platform/file_dialog.h"

#include <fnmatch.h>

#include <algorithm>
#include <deque>
#include <filesystem>
#include <system_error>

#include "platform/dialog_layer.h"

namespace platform {

namespace fs = std::filesystem;

namespace {
// Consumed first in, first out, one per request. An entry that is itself nullopt plays the part of
// a cancelled dialog, which differs from an empty queue.
std::deque<std::optional<std::string>> gAnswers;
int gRequests = 0;
// A full copy, so it can still be read after the caller's request is gone.
OpenFileRequest gLastRequest;

struct ChooserEntry {
    std::string name;
    bool folder;
};

// State of one open chooser. It lives on the stack of choose() and borrows the caller's request,
// so neither may outlive that call.
struct Chooser {
    const OpenFileRequest* request;
    bool saving;
    fs::path folder;
    size_t filterIndex = 0;
    // Same order and length as the rows shown in the list, because a selected row number is used
    // directly as an index here.
    std::vector<ChooserEntry> entries;
    std::optional<std::string> result;
};

// Items with null text are filled in when the dialog starts or whenever the listing is rebuilt.
const DialogTemplate kChooserTemplate{
    480,
    360,
    {{kChooserFolderText, DialogItemKind::Text, {12, 10, 456, 20}, nullptr},
     {kChooserList, DialogItemKind::List, {12, 34, 456, 236}, nullptr},
     {kChooserNameLabel, DialogItemKind::Text, {12, 284, 60, 20}, "Name"},
     {kChooserNameEdit, DialogItemKind::Edit, {76, 280, 392, 24}, nullptr},
     {kChooserFilterButton, DialogItemKind::Button, {12, 322, 200, 26}, nullptr},
     {kChooserAcceptButton, DialogItemKind::Button, {300, 322, 80, 26}, nullptr},
     {kChooserCancelButton, DialogItemKind::Button, {388, 322, 80, 26}, "Cancel"}},
    kChooserAcceptButton,
    kChooserCancelButton};

const DialogTemplate kReplaceTemplate{
    360,
    90,
    {{kChooserQuestionText, DialogItemKind::CentredText, {12, 12, 336, 20}, nullptr},
     {kChooserYesButton, DialogItemKind::Button, {92, 50, 80, 26}, "Yes"},
     {kChooserNoButton, DialogItemKind::Button, {188, 50, 80, 26}, "No"}},
    kChooserYesButton,
    kChooserNoButton};

// A name matches when one of the filter's ';'-separated patterns matches it
// (letter case ignored, as games written for Windows expect); no filter: every name.
bool matchesFilter(const Chooser& c, const std::string& name) {
    if (c.request->filters.empty()) return true;
    const std::string& patterns = c.request->filters[c.filterIndex].pattern;
    size_t start = 0;
    // For "*.txt; *.md" (11 characters) the first stop is 5 and the next start is 6; the second
    // stop is 11, so start becomes 12 and the loop ends. The space before "*.md" is trimmed off.
    while (start <= patterns.size()) {
        size_t stop = patterns.find(';', start);
        if (stop == std::string::npos) stop = patterns.size();
        std::string pattern = patterns.substr(start, stop - start);
        pattern.erase(0, pattern.find_first_not_of(' '));
        pattern.erase(pattern.find_last_not_of(' ') + 1);
        if (!pattern.empty() && fnmatch(pattern.c_str(), name.c_str(), FNM_CASEFOLD) == 0) return true;
        start = stop + 1;
    }
    return false;
}

void fillListing(Dialog* dialog, Chooser& c) {
    c.entries.clear();
    std::vector<ChooserEntry> folders, files;
    std::error_code error;
    // The error_code forms keep an unreadable folder from throwing: the loop just ends, and
    // whatever was read so far is listed.
    for (fs::directory_iterator it(c.folder, error), end; !error && it != end; it.increment(error)) {
        std::string name = it->path().filename().string();
        if (name.empty() || name[0] == '.') continue;
        std::error_code kindError;
        // Folders skip the filter so that the user can still walk through them. An entry whose
        // kind can't be read counts as a file.
        if (it->is_directory(kindError))
            folders.push_back({name, true});
        else if (matchesFilter(c, name))
            files.push_back({name, false});
    }
    // Plain byte order, so "Zoo" sorts before "apple".
    auto byName = [](const ChooserEntry& a, const ChooserEntry& b) { return a.name < b.name; };
    std::sort(folders.begin(), folders.end(), byName);
    std::sort(files.begin(), files.end(), byName);
    // The root needs its own test because the parent path of "/" is "/" again, not empty.
    if (c.folder.has_parent_path() && c.folder != c.folder.root_path()) c.entries.push_back({"..", true});
    c.entries.insert(c.entries.end(), folders.begin(), folders.end());
    c.entries.insert(c.entries.end(), files.begin(), files.end());
    std::vector<std::string> shown;
    for (const ChooserEntry& e : c.entries) shown.push_back(e.folder ? e.name + "/" : e.name);
    setDialogListEntries(dialog, kChooserList, shown);
    setDialogItemText(dialog, kChooserFolderText, c.folder.string().c_str());
    std::string filter = c.request->filters.empty() ? "All files" : c.request->filters[c.filterIndex].description;
    setDialogItemText(dialog, kChooserFilterButton, filter.c_str());
}

void enterFolder(Dialog* dialog, Chooser& c, const fs::path& folder) {
    std::error_code error;
    // Resolves ".." and links, so going up from /a/b gives /a rather than /a/b/.. as the current
    // folder. The result goes into a local first because a failure yields an empty path, and the
    // old folder must then stay in place.
    fs::path next = fs::weakly_canonical(folder, error);
    if (error) return;
    c.folder = next;
    fillListing(dialog, c);
}

bool askToReplace(const fs::path& path) {
    std::string question = path.filename().string() + " already exists. Replace it?";
    DialogProcedure procedure;
    // The dialog borrows this local string, which works because runModalDialog returns before it
    // goes out of scope.
    procedure.context = &question;
    procedure.initialise = [](Dialog* d, void* context) {
        setDialogTitle(d, "Confirm");
        setDialogItemText(d, kChooserQuestionText, static_cast<std::string*>(context)->c_str());
    };
    procedure.command = [](Dialog* d, int32_t id, void*) {
        if (id == kChooserYesButton) endDialog(d, 1);
        if (id == kChooserNoButton) endDialog(d, 0);
    };
    // Any result other than 1 counts as a refusal to replace.
    return runModalDialog(kReplaceTemplate, procedure) == 1;
}

// The name field (or the selected entry) names a folder to enter or a file to take.
void accept(Dialog* dialog, Chooser& c) {
    std::string name = dialogItemText(dialog, kChooserNameEdit);
    if (name.empty()) {
        int32_t selected = dialogListSelection(dialog, kChooserList);
        if (selected < 0 || selected >= int32_t(c.entries.size())) return;
        name = c.entries[size_t(selected)].name;
    }
    // A relative name is taken from the folder on show, not from the process's working directory.
    fs::path chosen = fs::path(name).is_absolute() ? fs::path(name) : c.folder / name;
    std::error_code error;
    if (fs::is_directory(chosen, error)) {
        setDialogItemText(dialog, kChooserNameEdit, "");
        enterFolder(dialog, c, chosen);
        return;
    }
    if (!c.saving) {
        if (!fs::is_regular_file(chosen, error)) return;  // opening takes only a file that exists
    } else {
        // Done before the existence check so that the question is about the file really written:
        // "save1" with default extension "dat" is tested as "save1.dat", while "save1.txt" is left
        // alone.
        if (!chosen.has_extension() && !c.request->defaultExtension.empty())
            chosen += "." + c.request->defaultExtension;
        if (!fs::is_directory(chosen.parent_path(), error)) return;
        // Refusing leaves the chooser open with the typed name intact, so another can be tried.
        if (fs::exists(chosen, error) && !askToReplace(chosen)) return;
    }
    c.result = chosen.string();
    endDialog(dialog, 1);
}

void chooserInitialise(Dialog* dialog, void* context) {
    Chooser& c = *static_cast<Chooser*>(context);
    setDialogTitle(dialog, c.request->title.empty() ? (c.saving ? "Save" : "Open") : c.request->title.c_str());
    setDialogItemText(dialog, kChooserAcceptButton, c.saving ? "Save" : "Open");
    setDialogItemText(dialog, kChooserNameEdit, c.request->defaultName.c_str());
    fillListing(dialog, c);
    focusDialogItem(dialog, kChooserNameEdit);
}

void chooserCommand(Dialog* dialog, int32_t id, void* context) {
    Chooser& c = *static_cast<Chooser*>(context);
    const int32_t selected = dialogListSelection(dialog, kChooserList);
    // Points into c.entries, which a refill clears, so it must not be used after enterFolder() or
    // fillListing() has run.
    const ChooserEntry* entry =
        selected >= 0 && selected < int32_t(c.entries.size()) ? &c.entries[size_t(selected)] : nullptr;
    switch (id) {
        case kChooserList:
            if (entry && !entry->folder) setDialogItemText(dialog, kChooserNameEdit, entry->name.c_str());
            break;
        // The activation flag is combined with the list's id, so activating a row arrives as a
        // different command from merely selecting it.
        case kChooserList | kDialogListActivated:
            if (entry && entry->folder) {
                setDialogItemText(dialog, kChooserNameEdit, "");
                enterFolder(dialog, c, c.folder / entry->name);
            } else if (entry) {
                setDialogItemText(dialog, kChooserNameEdit, entry->name.c_str());
                accept(dialog, c);
            }
            break;
        case kChooserFilterButton:
            if (!c.request->filters.empty()) {
                // Wraps round: with three filters the index goes 0, 1, 2, 0. The empty check above
                // also prevents a modulo by zero.
                c.filterIndex = (c.filterIndex + 1) % c.request->filters.size();
                fillListing(dialog, c);
            }
            break;
        case kChooserAcceptButton:
            accept(dialog, c);
            break;
        case kChooserCancelButton:
            endDialog(dialog, 0);
            break;
        default:
            break;
    }
}

std::optional<std::string> choose(const OpenFileRequest& request, bool saving) {
    ++gRequests;
    gLastRequest = request;
    // Comes before the backend check, so queued answers are used whichever backend is active.
    if (!gAnswers.empty()) {
        std::optional<std::string> answer = std::move(gAnswers.front());
        gAnswers.pop_front();
        return answer;
    }
    // With no answer queued, the scripted backend reports a cancel instead of opening the chooser.
    if (dialogBackend() == DialogBackend::Scripted) return std::nullopt;
    Chooser chooser{&request, saving, {}, 0, {}, std::nullopt};
    std::error_code error;
    chooser.folder = request.initialDirectory.empty() ? fs::current_path(error) : fs::path(request.initialDirectory);
    chooser.folder = fs::weakly_canonical(chooser.folder, error);
    DialogProcedure procedure;
    procedure.initialise = chooserInitialise;
    procedure.command = chooserCommand;
    procedure.context = &chooser;
    if (runModalDialog(kChooserTemplate, procedure) != 1) return std::nullopt;
    return chooser.result;
}

}  // namespace

std::optional<std::string> chooseFileToOpen(const OpenFileRequest& request) { return choose(request, false); }

std::optional<std::string> chooseFileToSave(const OpenFileRequest& request) { return choose(request, true); }

void queueFileDialogAnswer(std::optional<std::string> answer) { gAnswers.push_back(std::move(answer)); }

// Also resets the request count and the remembered request, so later checks start from zero.
void clearFileDialogAnswers() {
    gAnswers.clear();
    gRequests = 0;
    gLastRequest = OpenFileRequest{};
}

int fileDialogRequestCount() { return gRequests; }

OpenFileRequest lastFileDialogRequest() { return gLastRequest; }

}  // namespace platform
