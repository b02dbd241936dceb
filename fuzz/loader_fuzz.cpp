// libFuzzer target over the whole data-file loader: the container check, the
// pre-scan and the load pass with every chunk reader, then the release.
#include <cstddef>
#include <cstdint>

#include "data/game_data.h"
#include "data/game_options.h"
#include "data/language_table.h"
#include "host/debug_output.h"
#include "host/process_control.h"

namespace {
void ignoreExit(int) {}
}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    consoleEchoOff = true;
    setProcessExitHandler(ignoreExit);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (!adoptGameDataBytes(data, size, "fuzz input")) return 0;
    if (prescanGameData(gameData.bytes, gameData.size)) {
        loadGameDataChunks(gameData.bytes, gameData.size);
        initDisplay();
        selectLanguage("English", "");
        std::optional<std::string> name, region;
        currentLanguage(&name, &region);
    }
    freeGameData();
    return 0;
}
