// The INI rows of the file family: one current INI at a time.
#include <charconv>
#include <memory>
#include <string>

#include "base/tracking_allocator.h"
#include "io/file_builtin_bodies.h"
#include "io/ini_file.h"
#include "vm/argument_readers.h"
#include "vm/runtime_error.h"

namespace {

// Null means that no INI is open. The read, write, query and delete rows check this through
// needIni before using the pointer, while opening and closing go through flushAndClose, which
// accepts null.
std::unique_ptr<IniFile> currentIni;

// Flushes (writing the file when changed) and closes the current INI; its text.
std::string flushAndClose() {
    if (!currentIni) return "";
    // The text has to be taken before reset destroys the object that produces it.
    std::string text = currentIni->toText();
    currentIni->close();
    currentIni.reset();
    return text;
}

// Callers return at once on false, so the null pointer is never followed.
bool needIni(const char* message) {
    if (currentIni) return true;
    raiseRuntimeError(message, false);
    return false;
}

constexpr const char* kNoIni = "INI file: no INI file is open";
constexpr const char* kNoIniToDelete = "INI file: no INI file is open to delete from";

const char* textOr(const char* text, const char* fallback) { return text ? text : fallback; }

}  // namespace

void closeCurrentIni() { flushAndClose(); }

// Unlike closeCurrentIni, this calls neither toText nor close on the INI before destroying it.
void dropCurrentIni() { currentIni.reset(); }

void fileIniOpenFromString(Call& call) {
    // The previous INI is closed before its pointer is replaced, so its changes are not lost.
    flushAndClose();
    currentIni = std::make_unique<IniFile>(IniFile::initEmpty());
    // An argument that yields no text parses the empty text.
    currentIni->openFromText(textOr(getArgString(call.args, 0), ""));
}

void fileIniOpen(Call& call) {
    const char* name = call.args[0].is(ValueKind::String) ? getArgString(call.args, 0) : nullptr;
    // An argument that is not a string leaves the current INI open, since this test comes before
    // the flush.
    if (!name) return;
    // Flushing first means that reopening the same file reads what was just written to it.
    flushAndClose();
    currentIni = std::make_unique<IniFile>(IniFile::open(name, false));
    currentIni->parse();
}

// With no INI open this raises no error and gives the empty text.
void fileIniClose(Call& call) { call.result->setString(flushAndClose().c_str()); }

void fileIniReadString(Call& call) {
    if (!needIni(kNoIni)) return;
    const IniEntry* entry = currentIni->findEntry(textOr(getArgString(call.args, 0), ""),
                                                  textOr(getArgString(call.args, 1), ""));
    if (entry) {
        call.result->setString(entry->value.c_str());
        return;
    }
    // The default is turned into text only when the entry is missing. That text belongs to this
    // call, so it is freed once the result has been set.
    char* text = valueText(call.args[2]);
    call.result->setString(text ? text : "");
    freeTracked(text);
}

void fileIniReadReal(Call& call) {
    // The default is read before the INI is checked, because it is also the result when none is
    // open; fileIniReadString leaves its result alone in that case.
    const double fallback = getArgDouble(call.args, 2);
    if (!needIni(kNoIni)) return setRealResult(call.result, fallback);
    const IniEntry* entry = currentIni->findEntry(textOr(getArgString(call.args, 0), ""),
                                                  textOr(getArgString(call.args, 1), ""));
    setRealResult(call.result, entry ? iniTextToReal(entry->value) : fallback);
}

void fileIniWriteString(Call& call) {
    if (!needIni(kNoIni)) return;
    currentIni->writeString(getArgString(call.args, 0), getArgString(call.args, 1), getArgString(call.args, 2));
}

void fileIniWriteReal(Call& call) {
    if (!needIni(kNoIni)) return;
    // The shortest text that reads back as the same real.
    char text[256];
    // to_chars writes no terminator, so one byte of the buffer is held back for it. The text does
    // not depend on the locale: 0.5 always gives "0.5".
    const auto done = std::to_chars(text, text + sizeof text - 1, getArgDouble(call.args, 2));
    *done.ptr = '\0';
    currentIni->writeString(getArgString(call.args, 0), getArgString(call.args, 1), text);
}

void fileIniKeyExists(Call& call) {
    if (!needIni(kNoIni)) return;
    // An argument without text is looked up as the empty name, as in the read rows.
    setRealResult(call.result, currentIni->findEntry(textOr(getArgString(call.args, 0), ""),
                                                     textOr(getArgString(call.args, 1), "")) ? 1 : 0);
}

void fileIniSectionExists(Call& call) {
    if (!needIni(kNoIni)) return;
    setRealResult(call.result, currentIni->findSection(textOr(getArgString(call.args, 0), "")) ? 1 : 0);
}

void fileIniKeyDelete(Call& call) {
    if (!needIni(kNoIniToDelete)) return;
    currentIni->deleteKey(textOr(getArgString(call.args, 0), ""), textOr(getArgString(call.args, 1), ""));
}

void fileIniSectionDelete(Call& call) {
    if (!needIni(kNoIniToDelete)) return;
    currentIni->deleteSection(textOr(getArgString(call.args, 0), ""));
}
