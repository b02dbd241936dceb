// Entry point of the playform runtime.
#include <cstdio>

#include "app/version.h"

int main() {
    std::printf("playform %s\n", PLAYFORM_VERSION_TEXT);
    return 0;
}
