/*
 * Carries a list of buffer files through the asynchronous queue as one operation. Queueing hands
 * the list over, the step callback does all the file work in one visit and marks the operation
 * Done, and the completion turns the outcome into an event map. The success flag starts at 1 and
 * is cleared only by a failed run.
 */
#include "io/buffer_file_transfer.h"

#include "io/container_builders.h"

int32_t queueBufferFileTransfer(bool save, BufferFileItem* items, const std::string& folder, bool fromGroup) {
    auto* transfer = new BufferFileTransfer();
    transfer->items = items;
    transfer->folder = folder;
    transfer->direction = save ? 1 : 0;
    transfer->fromGroup = fromGroup ? 1 : 0;
    if (!transfer->init(nullptr, 0, bufferTransferCompleted, nullptr, nullptr, false)) {
        // The destructor frees the items, so the caller must not touch the list after -1.
        delete transfer;
        return -1;
    }
    transfer->perStep = runBufferFileGroupTransfer;
    return transfer->id;
}

BufferFileTransfer::~BufferFileTransfer() { freeBufferFileItems(items); }

void runBufferFileGroupTransfer(AsyncOperation* operation) {
    auto* transfer = static_cast<BufferFileTransfer*>(operation);
    if (transfer->loadStatus() == AsyncStatus::Done) return;
    if (!runBufferFileItems(transfer->direction == 1, transfer->folder, transfer->items)) transfer->success = 0;
    // The loads' buffers may be deleted again from here on.
    freeBufferFileItems(transfer->items);
    // Cleared so that the destructor does not free the same list again.
    transfer->items = nullptr;
    transfer->storeStatus(AsyncStatus::Done);
}

int32_t bufferTransferCompleted(AsyncOperation* operation, void*, int32_t* mapId) {
    auto* transfer = static_cast<BufferFileTransfer*>(operation);
    const char* const noText = nullptr;
    *mapId = createMapFromPairs(3, "id", double(transfer->id), noText, "status", double(transfer->success), noText,
                                "detail", double(transfer->detail), noText);
    return int32_t(AsyncEventKind::GroupLoad);
}
