#include "world/builtins/date_time.h"

uint8_t dateUsesLocalTime = 1;

bool currentDateTime(std::tm& fields) {
    const std::time_t now = std::time(nullptr);
    fields = std::tm{};
    std::tm* done = dateUsesLocalTime ? localtime_r(&now, &fields) : gmtime_r(&now, &fields);
    if (!done) fields = std::tm{};
    return done != nullptr;
}
