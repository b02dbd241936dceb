/*
 * Copies a font description to the heap; deleteSystemFont must free the result.
 */
#include "platform/system_font.h"

namespace platform {

SystemFontHandle* createSystemFont(const SystemFontDescription& description) {
    return new SystemFontHandle{description};
}

void deleteSystemFont(SystemFontHandle* font) { delete font; }

}  // namespace platform
