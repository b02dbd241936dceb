// libFuzzer target over saved games: the bytes are scheduled as a pending
// buffer into a small running game and applied. A refused load must leave the
// game exactly as it was; a load that succeeds must save again.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "fuzz/saved_game_game.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    startSmallSavedGame();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > (1u << 20)) return 0;
    const std::vector<uint8_t> before = smallGameDigest();
    const int32_t id = createBuffer(int32_t(size > 0 ? size : 1), 1, 1);
    if (size) std::memcpy(getBuffer(id)->data(), data, size);
    if (!scheduleGameLoad(id)) std::abort();
    const bool loaded = applyPendingLoadedGame();
    deleteBuffer(id);
    if (!loaded && smallGameDigest() != before) std::abort();
    if (loaded) {
        // Back to the starting game, so every input meets the same one.
        const int32_t again = createBuffer(int32_t(before.size()), 1, 1);
        std::memcpy(getBuffer(again)->data(), before.data(), before.size() - 16);
        if (!scheduleGameLoad(again) || !applyPendingLoadedGame()) std::abort();
        deleteBuffer(again);
        pendingRoomCode = PendingRoomCode::None;
        if (smallGameDigest() != before) std::abort();
    }
    return 0;
}
