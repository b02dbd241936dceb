/*
 * Collects buffer files to save or load and turns them into background transfers. The queue calls
 * push items on the front of a shared list; with no group open the list starts at once, otherwise
 * it waits for the group end, which closes the group and starts it under the group's folder.
 * Starting detaches the list from the shared state, so from then on the transfer alone owns it. A
 * save copies its bytes when queued, while a load keeps its buffer in use until its item is freed.
 */
#include "io/buffer_groups.h"

#include <cstring>
#include <optional>
#include <string_view>

#include "base/debug_output.h"
#include "base/path_layer.h"
#include "base/tracking_allocator.h"
#include "io/buffer.h"
#include "io/buffer_file_transfer.h"
#include "io/buffer_table.h"
#include "vm/argument_readers.h"
#include "vm/runtime_error.h"

BufferGroupState bufferGroupState;

namespace {

constexpr double kFailure = -1;
// The largest file a queued load reads: a buffer cannot hold more.
constexpr uint64_t kMaxLoadedFile = uint64_t(INT32_MAX) - 1024;

// A null text becomes an empty one, so callers can pass the result straight to strcmp, strpbrk or
// a std::string.
const char* textArg(const Value* args, int32_t i) {
    const char* text = getArgString(args, i);
    return text ? text : "";
}

// The buffer named by argument 0, or null after the invalid-buffer error.
Buffer* bufferArg(const Value* args) {
    const int32_t id = getArgInt32(args, 0);
    Buffer* b = getBuffer(id);
    if (!b) raiseInvalidBuffer(id);
    return b;
}

// Starts a list at once when no group is open; the operation id, else the failure result.
double startUnlessGrouped(bool save) {
    // Inside a group the item stays queued and the script still gets -1; the group end gives the
    // real operation id.
    if (bufferGroupState.open) return kFailure;
    BufferFileItem*& list = save ? bufferGroupState.saves : bufferGroupState.loads;
    return startBufferFileTransfer(save, list, "", false);
}

// The bytes of a file read from the save area when it is there, else from the bundle.
std::optional<std::vector<uint8_t>> readFromEitherRoot(const std::string& path) {
    // A file present in the save area decides the result: if reading it fails, the bundle's file
    // of the same name is not tried.
    if (saveFileExists(path)) return readSaveFile(path, kMaxLoadedFile);
    if (bundleFileExists(path)) return readBundleFile(path, kMaxLoadedFile);
    return std::nullopt;
}

bool loadItem(const std::string& folder, const BufferFileItem& item) {
    Buffer* buffer = getBuffer(item.bufferId);
    if (!buffer) return false;
    std::optional<std::vector<uint8_t>> bytes;
    if (!folder.empty()) bytes = readFromEitherRoot(folder + "/" + item.name);
    if (!bytes) bytes = readFromEitherRoot(item.name);
    if (!bytes) return false;
    // An empty file counts as a successful load and leaves the buffer as it was.
    if (!bytes->empty())
        Buffer::copyFromMemory(buffer, bytes->data(), int32_t(bytes->size()), 0, item.size, item.offset, true, false,
                               false);
    return true;
}

// A resolved path lies in the save area when it is the area or below it, by whole components.
bool insideSaveArea(const std::string& resolved) {
    // Trailing slashes go first, so that the character just after the area's length can be tested
    // as a component boundary. With the area /d/save, the path /d/save/x is inside, but /d/saves
    // is not: its prefix matches, yet the character at index 7 is an s. An area that is nothing
    // but slashes becomes empty and is refused.
    std::string area = resolveSavePath(saveDirectory());
    while (!area.empty() && area.back() == '/') area.pop_back();
    if (resolved.empty() || area.empty()) return false;
    return resolved == area || (resolved.size() > area.size() && resolved.compare(0, area.size(), area) == 0 &&
                                resolved[area.size()] == '/');
}

void addWriteFolder(const char* value) {
    const std::string resolved = resolveSavePath(value);
    if (!insideSaveArea(resolved) || !addAllowedPath(writeAllowList, resolved, true)) {
        debugOutputStream.print("buffer_group_option: \"%s\" is not a folder in the save area; nothing added\n", value);
    }
}

}  // namespace

void freeBufferFileItems(BufferFileItem* items) {
    while (items) {
        BufferFileItem* next = items->next;
        if (items->bufferId >= 0) {
            // The buffer is looked up by id again instead of being kept as a pointer, so a buffer
            // that no longer exists is simply skipped. Saves keep the id -1 and hold no use to
            // give back.
            if (Buffer* b = getBuffer(items->bufferId)) b->dropUse();
        }
        delete items;
        items = next;
    }
}

// Only items still waiting in the shared lists are freed; transfers already started own theirs.
// The assignment afterwards drops the dangling list pointers and also puts the stored options back
// to their defaults.
void resetBufferGroups() {
    freeBufferFileItems(bufferGroupState.saves);
    freeBufferFileItems(bufferGroupState.loads);
    bufferGroupState = BufferGroupState{};
}

int32_t startBufferFileTransfer(bool save, BufferFileItem* items, const std::string& folder, bool fromGroup) {
    // The shared pointer is dropped before anything can fail, because both failure paths free the
    // items and a later queue call would otherwise link to freed memory.
    if (items == bufferGroupState.saves) bufferGroupState.saves = nullptr;
    if (items == bufferGroupState.loads) bufferGroupState.loads = nullptr;
    if (!save) {
        int32_t looked = 0;
        bool found = false;
        // The lookup uses the bare names, without the group folder, and runs from the most
        // recently queued item back.
        for (const BufferFileItem* item = items; item && !found; item = item->next) {
            debugOutputStream.print("%s\n", item->name.c_str());
            ++looked;
            found = bundleFileExists(item->name);
        }
        debugOutputStream.print("looked up %d file name(s) in the bundle: %s\n", int(looked),
                                found ? "one found" : "none found");
        // With the list c, b, a: if c is in the bundle, one name was looked at and the load goes
        // on; if c is missing and b is there, two were looked at and the load is refused. When
        // none is found the load also goes on, since the files may lie in the save area.
        if (found && looked > 1) {
            // Freed here because the shared list no longer points at the items and no operation
            // has taken them over.
            freeBufferFileItems(items);
            raiseBuiltinError("%s: of the files to load, the first one found in the bundle is not the first looked at",
                              currentBuiltinName());
            return -1;
        }
    }
    return queueBufferFileTransfer(save, items, folder, fromGroup);
}

bool runBufferFileItems(bool save, const std::string& folder, const BufferFileItem* items) {
    bool success = true;
    if (save) {
        // The folder's place in the save area; a refused folder fails every item.
        std::string base = saveDirectory();
        if (!folder.empty()) {
            const std::string resolved = resolveSavePath(folder);
            // An unresolved folder leaves the base empty, which the loop below counts as a failure
            // of each item instead of writing outside the folder.
            base = resolved.empty() ? std::string() : resolved + "/";
        }
        for (const BufferFileItem* item = items; item; item = item->next) {
            const bool written = !base.empty() && !item->name.empty() &&
                                 writeSaveFile(base + item->name, item->snapshot.data(), item->snapshot.size());
            // One failed file does not stop the rest; it only makes the final result false.
            success = success && written;
        }
    } else {
        // The load stands to the left of the && so that it runs even after an earlier failure;
        // swapped, the first failure would skip all later items.
        for (const BufferFileItem* item = items; item; item = item->next) success = loadItem(folder, *item) && success;
    }
    return success;
}

// ---------------------------------------------------------------- built-in bodies

void bufferQueueSave(Call& c) {
    setRealResult(c.result, kFailure);
    Buffer* b = bufferArg(c.args);
    if (!b) return;
    // Loads can be pending here only while a group is open, since an ungrouped load leaves the
    // list at once. This check and its twin in bufferQueueLoad keep at least one of the two lists
    // empty.
    if (bufferGroupState.loads) {
        raiseBuiltinError("%s: saves and loads cannot be queued together", currentBuiltinName());
        return;
    }
    auto* item = new BufferFileItem();
    item->name = textArg(c.args, 1);
    item->offset = getArgInt32(c.args, 2);
    item->size = getArgInt32(c.args, 3);
    // The bytes as they are now, by the range rule of the file saves: never past the buffer.
    const int32_t start =
        b->kind == BufferKind::Wrap && b->size > 0 ? int32_t(((int64_t(item->offset) % b->size) + b->size) % b->size)
                                                   : item->offset;
    uint8_t* block;
    int32_t length;
    // The start is already folded for a Wrap buffer: with 10 bytes, offset -3 gives 7 and offset
    // 12 gives 2. If no bytes can be extracted the snapshot stays empty, and the item is queued
    // all the same.
    if (b->extractBytes(&block, &length, start, item->size)) {
        item->snapshot.assign(block, block + length);
        freeTracked(block);
    }
    item->next = bufferGroupState.saves;
    bufferGroupState.saves = item;
    setRealResult(c.result, startUnlessGrouped(true));
}

void bufferQueueLoad(Call& c) {
    setRealResult(c.result, kFailure);
    Buffer* b = bufferArg(c.args);
    if (!b) return;
    if (bufferGroupState.saves) {
        raiseBuiltinError("%s: saves and loads cannot be queued together", currentBuiltinName());
        return;
    }
    auto* item = new BufferFileItem();
    item->bufferId = getArgInt32(c.args, 0);
    item->name = textArg(c.args, 1);
    item->offset = getArgInt32(c.args, 2);
    item->size = getArgInt32(c.args, 3);
    b->addUse();  // given back when the item is freed, after its transfer has run
    item->next = bufferGroupState.loads;
    bufferGroupState.loads = item;
    // Must stay the last step: a refused transfer frees the item and gives back the buffer use, so
    // neither may be touched afterwards.
    setRealResult(c.result, startUnlessGrouped(false));
}

void bufferGroupBegin(Call& c) {
    if (bufferGroupState.open) {
        raiseBuiltinError("%s: a group is already open", currentBuiltinName());
        return;
    }
    const char* name = textArg(c.args, 0);
    // The name becomes a single component of the path folder/name, so separators are refused. An
    // empty name is accepted and then works like having no folder.
    if (std::strpbrk(name, " \t\r\n\\/")) {
        raiseBuiltinError("%s: the group name \"%s\" holds a blank, a line break or a slash", currentBuiltinName(),
                          name);
        return;
    }
    bufferGroupState.folder = name;
    bufferGroupState.open = true;
}

void bufferGroupEnd(Call& c) {
    setRealResult(c.result, kFailure);
    if (!bufferGroupState.open) {
        raiseBuiltinError("%s: no group is open", currentBuiltinName());
        return;
    }
    // The folder is copied out and the group closed before the transfer starts, so a refused
    // transfer does not leave the group open.
    const std::string folder = bufferGroupState.folder;
    bufferGroupState.folder.clear();
    bufferGroupState.open = false;
    if (bufferGroupState.loads) {
        // Testing one list and then the other is enough, because the queue calls never let both
        // hold items.
        setRealResult(c.result, startBufferFileTransfer(false, bufferGroupState.loads, folder, true));
    } else if (bufferGroupState.saves) {
        setRealResult(c.result, startBufferFileTransfer(true, bufferGroupState.saves, folder, true));
    } else {
        raiseBuiltinError("%s: the group \"%s\" has nothing queued", currentBuiltinName(), folder.c_str());
    }
}

void bufferGroupOption(Call& c) {
    // Only the title, subtitle and dialog options change this to 1. The write folder, slot count
    // and save size leave 0 even when their value was accepted, so 0 does not mean that the option
    // was refused.
    setRealResult(c.result, 0);
    const char* key = textArg(c.args, 0);
    BufferGroupState& s = bufferGroupState;
    if (std::strcmp(key, BufferGroupTitleKey) == 0) {
        s.title = textArg(c.args, 1);
        setRealResult(c.result, 1);
    } else if (std::strcmp(key, BufferGroupSubtitleKey) == 0) {
        s.subtitle = textArg(c.args, 1);
        setRealResult(c.result, 1);
    } else if (std::strcmp(key, BufferGroupShowDialogKey) == 0) {
        s.showDialog = getArgInt32(c.args, 1) != 0;
        setRealResult(c.result, 1);
    } else if (std::strcmp(key, BufferGroupWriteFolderKey) == 0) {
        addWriteFolder(textArg(c.args, 1));
    } else if (std::strcmp(key, BufferGroupSlotCountKey) == 0) {
        s.slotCount = getArgInt32(c.args, 1);
    } else if (std::strcmp(key, BufferGroupSaveSizeKey) == 0) {
        s.saveSize = getArgInt32(c.args, 1);
    } else {
        debugOutputStream.print("%s: unknown option \"%s\"\n", currentBuiltinName(), key);
    }
}
