#pragma once
// A platform font described by its creation parameters. No drawing uses it:
// it keeps what a caller asked for, as the font object of a windowing system would.
#include <cstdint>
#include <string>

namespace platform {

struct SystemFontDescription {
    int32_t height = 0;
    int32_t width = 0;
    int32_t escapement = 0;
    int32_t orientation = 0;
    int32_t weight = 400;  // 700 bold
    bool italic = false;
    bool underline = false;
    bool strikeOut = false;
    int32_t characterSet = 1;  // the default set
    int32_t precision = 0;     // default output and clipping precision
    int32_t quality = 0;       // default quality
    int32_t family = 0;
    std::string faceName;
};

struct SystemFontHandle {
    SystemFontDescription description;
};

SystemFontHandle* createSystemFont(const SystemFontDescription& description);
// Null is ignored.
void deleteSystemFont(SystemFontHandle* font);

}  // namespace platform
