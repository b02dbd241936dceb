#pragma once
// The system clipboard as UTF-8 text.
#include <string>

namespace platform {

// Places the text on the clipboard; false when there is no clipboard.
bool setClipboardText(const char* text);
// True when the clipboard holds a non-empty text.
bool hasClipboardText();
// The clipboard's text, empty when none.
std::string getClipboardText();

}  // namespace platform
