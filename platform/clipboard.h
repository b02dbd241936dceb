#pragma once
// The system clipboard as UTF-8 text.
#include <string>

namespace platform {

// Places the text on the clipboard; false when there is no clipboard.
bool setClipboardText(const char* text);
// The clipboard's text, empty when none.
std::string getClipboardText();

}  // namespace platform
