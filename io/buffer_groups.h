#pragma once
// Background saves and loads of buffers: items queued one at a time, or under
// a group folder between a begin and an end, become one transfer that the
// asynchronous phase runs on the main thread and reports as subtype 72.
// The transfer operation is in io/buffer_file_transfer.h, on the queue of
// asynchronous operations.
#include <cstdint>
#include <string>
#include <vector>

#include "vm/builtin_registry.h"

// One queued file. A load holds its buffer's id and one use of the buffer
// until the item is freed, so the buffer cannot be deleted in between.
struct BufferFileItem {
    BufferFileItem* next = nullptr;
    int32_t bufferId = -1;          // loads: the destination buffer
    std::string name;               // the file name as the script gave it
    std::vector<uint8_t> snapshot;  // saves: the bytes as they were when queued
    int32_t size = 0;               // bytes to copy (loads: negative for the whole file)
    int32_t offset = 0;             // in the buffer
};
// Frees a list of items, giving back the buffer uses its loads hold.
void freeBufferFileItems(BufferFileItem* items);

// The option keys of buffer_group_option, in the order their effects are listed.
constexpr const char* BufferGroupTitleKey = "title";
constexpr const char* BufferGroupSubtitleKey = "subtitle";
constexpr const char* BufferGroupShowDialogKey = "show_dialog";
constexpr const char* BufferGroupWriteFolderKey = "write_folder";
constexpr const char* BufferGroupSlotCountKey = "slot_count";
constexpr const char* BufferGroupSaveSizeKey = "save_size";

// The process-wide group state: the open group's folder, the queued items
// (most recent first) and the stored options, which nothing reads here.
struct BufferGroupState {
    bool open = false;
    std::string folder;
    BufferFileItem* saves = nullptr;
    BufferFileItem* loads = nullptr;
    std::string title;
    std::string subtitle;
    bool showDialog = false;
    int32_t slotCount = 0;
    int32_t saveSize = 0;
};
extern BufferGroupState bufferGroupState;
// Closes the group and frees what is queued (tests, shutdown).
void resetBufferGroups();

// Starts a transfer of the items (the pending lists are emptied). A load
// first looks the names up in the bundle in list order, stopping at the first
// found; a name found that was not the first looked at is a fatal built-in
// error and gives -1. Otherwise the new operation's id.
int32_t startBufferFileTransfer(bool save, BufferFileItem* items, const std::string& folder, bool fromGroup);
// The file work of a transfer, every item in list order: saves written under
// the folder in the save area, loads read from folder/name and then from the
// bare name (save area first, then bundle) and copied into their buffers,
// which grow to fit. True when every item succeeded.
bool runBufferFileItems(bool save, const std::string& folder, const BufferFileItem* items);

// Bodies of the buffer family's queue and group rows.
void bufferQueueSave(Call& call);
void bufferQueueLoad(Call& call);
void bufferGroupBegin(Call& call);
void bufferGroupEnd(Call& call);
void bufferGroupOption(Call& call);
