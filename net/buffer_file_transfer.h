#pragma once
// The asynchronous operation of a background buffer save or load: the whole
// group of files is done on the main thread in one visit of the asynchronous
// phase, then reported as subtype 72 with a map of id, status and detail.
#include <cstdint>
#include <string>

#include "io/buffer_groups.h"
#include "net/async_operations.h"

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

// The per-step callback: the whole group at once, then Done.
void runBufferFileGroupTransfer(AsyncOperation* operation);
// The completion: a map of id, status and detail, and subtype 72.
int32_t bufferTransferCompleted(AsyncOperation* operation, void* context, int32_t* mapId);
// Fills bufferTransferHooks (start-up).
void installBufferTransferHooks();
