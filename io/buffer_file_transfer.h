#pragma once
// The asynchronous operation of a background buffer save or load: the whole
// group of files is done on the main thread in one visit of the asynchronous
// phase, then reported as subtype 72 with a map of id, status and detail.
#include <cstdint>
#include <string>

#include "io/async_operations.h"
#include "io/buffer_groups.h"

class BufferFileTransfer : public AsyncOperation {
public:
    // Frees the items, giving back the buffer uses their loads hold.
    ~BufferFileTransfer() override;

    BufferFileItem* items = nullptr;  // most recently queued first
    std::string folder;               // empty when no group was open
    uint8_t direction = 0;            // 1 save, 0 load
    int32_t success = 1;              // 0 once any item fails
    int32_t detail = 0;               // always 0; reported in the event map
    uint8_t fromGroup = 0;            // 1 when started by the group end
};

// Creates and queues the transfer operation, which owns the items from then
// on; its id, or -1 (the items then freed).
int32_t queueBufferFileTransfer(bool save, BufferFileItem* items, const std::string& folder, bool fromGroup);
// The per-step callback: the whole group at once, then Done.
void runBufferFileGroupTransfer(AsyncOperation* operation);
// The completion: a map of id, status and detail, and subtype 72.
int32_t bufferTransferCompleted(AsyncOperation* operation, void* context, int32_t* mapId);
