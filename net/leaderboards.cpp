/*
 * Turns board names into the online service's handles and sends score uploads and downloads with
 * them. A request first looks its board up in the table; an unknown board gets an entry and a
 * find, and the request waits in a linked list. The find's answer either stores the handle and
 * flushes that list or drops the board with its waiting requests. An upload's answer is posted
 * directly as an event, while a download's answer is packed into its operation's data block and
 * becomes a map when the operation completes. The table, the list and the finds in flight are
 * shared without a lock.
 */
#include "net/leaderboards.h"

#include <algorithm>
#include <cinttypes>
#include <cstring>
#include <string>
#include <vector>

#include "base/debug_output.h"
#include "io/async_operations.h"
#include "io/base64.h"
#include "io/buffer_table.h"
#include "io/container_builders.h"
#include "net/online_service_results.h"

// Entries move when the table grows or one is removed, so a pointer from findEntry or addEntry
// holds only until the next such change.
LeaderboardEntry* leaderboards = nullptr;
int32_t leaderboardCount = 0;
int32_t leaderboardCapacity = 0;
// Linked through next with the newest request at the head.
PendingLeaderboardRequest* pendingLeaderboardRequests = nullptr;
// Counts up from 0 and returns to the game as the event's post_id. Downloads use their operation's
// id instead, so an upload and a download may carry the same number.
int32_t nextScoreUploadId = 0;

namespace {

// Held by pointer because each library call is bound to its find's address, which must not change
// when the vector grows.
std::vector<std::unique_ptr<LeaderboardFind>> findsInFlight;

void logLine(const char* text) { debugOutputStream.print("Online service: %s\n", text); }
void logLineFor(const char* what, const char* board) {
    debugOutputStream.print("Online service: %s (%s)\n", what, board ? board : "");
}

PfosStatistics* stats() { return onlineServiceContext->statistics; }

// Names are kept and compared over at most 128 bytes.
void copyName(char (&to)[kLeaderboardNameSize], const char* name) {
    std::memset(to, 0, sizeof to);
    if (name) std::memcpy(to, name, strnlen(name, sizeof to));
}
// Names that agree in their first 128 bytes count as the same board.
bool sameName(const char* a, const char* b) { return std::strncmp(a, b, kLeaderboardNameSize) == 0; }
// A kept name as a text (it may fill all 128 bytes with no zero).
std::string nameText(const char (&name)[kLeaderboardNameSize]) { return recordText(name, 0, kLeaderboardNameSize); }

LeaderboardEntry* findEntry(const char* name) {
    for (int32_t k = 0; k < leaderboardCount; ++k)
        if (sameName(leaderboards[k].name, name)) return &leaderboards[k];
    return nullptr;
}

LeaderboardEntry* addEntry(const char* name) {
    // Grows while one slot is still free: with a capacity of 64, the 64th entry already moves the
    // table to 128. An empty, unallocated table (0 of 0) grows to 64 the same way.
    if (leaderboardCount + 1 >= leaderboardCapacity) {
        const int32_t capacity = leaderboardCapacity + kLeaderboardCapacityStep;
        auto* grown = new LeaderboardEntry[size_t(capacity)];
        std::copy(leaderboards, leaderboards + leaderboardCount, grown);
        delete[] leaderboards;
        leaderboards = grown;
        leaderboardCapacity = capacity;
    }
    LeaderboardEntry& entry = leaderboards[leaderboardCount++];
    // The slot may still hold a removed entry's handle and flags, so it is reset before the name
    // goes in.
    entry = LeaderboardEntry{};
    copyName(entry.name, name);
    return &entry;
}

// The last entry takes the removed one's place.
void removeEntry(LeaderboardEntry* entry) {
    *entry = leaderboards[leaderboardCount - 1];
    --leaderboardCount;
}

// Recovers the find from the untyped target given to result.set in callFind; a call without a
// record is ignored.
void runFind(void* target, const void* record, bool ioFailure) {
    if (record) onLeaderboardFound(*static_cast<LeaderboardFind*>(target), record, ioFailure);
}

// Frees the find, so the caller must not use its reference afterwards. A pointer not in the list
// changes nothing.
void destroyFind(LeaderboardFind* find) {
    auto it = std::find_if(findsInFlight.begin(), findsInFlight.end(),
                           [find](const std::unique_ptr<LeaderboardFind>& f) { return f.get() == find; });
    if (it != findsInFlight.end()) findsInFlight.erase(it);
}

// Makes the find's call (again) and binds it to the new handle; false when the
// library will never answer it.
bool callFind(LeaderboardFind& find) {
    // The kept name may lack a final zero, so the library gets a terminated copy.
    const std::string name = nameText(find.name);
    const uint64_t handle =
        find.create ? stats()->ops->findOrCreateLeaderboard(stats(), name.c_str(), find.sortMethod, find.displayType)
                    : stats()->ops->findLeaderboard(stats(), name.c_str());
    if (handle == 0) return false;
    find.result.set(handle, &find, runFind);
    return true;
}

// Marks the download finished with result -1, which buildScoresDownloadedMap later reports as
// status -1. A null operation is accepted.
void failDownload(AsyncOperation* operation) {
    if (!operation) return;
    operation->resultNumber.store(-1);
    operation->storeStatus(AsyncStatus::Done);
}

// The board does not exist (or cannot be asked for): its waiting requests are
// dropped, a download reporting failure, and its entry goes.
void dropBoard(const char* name) {
    // Walks by the address of the link, so removing the head and removing a later request work
    // alike. The name must not lie inside a request or table entry, since both are deleted or
    // overwritten here.
    PendingLeaderboardRequest** link = &pendingLeaderboardRequests;
    while (PendingLeaderboardRequest* request = *link) {
        if (!sameName(request->name, name)) {
            link = &request->next;
            continue;
        }
        if (!request->isUpload) failDownload(request->operation);
        *link = request->next;
        delete request;
    }
    if (LeaderboardEntry* entry = findEntry(name)) removeEntry(entry);
}

// A new find for the board's entry; false (the entry dropped) when it cannot be made.
bool startFind(const char* name, bool create, int32_t sortMethod, int32_t displayType) {
    // The find is listed before the call because callFind binds the call to its final address.
    findsInFlight.push_back(std::make_unique<LeaderboardFind>());
    LeaderboardFind& find = *findsInFlight.back();
    copyName(find.name, name);
    find.create = create;
    find.sortMethod = sortMethod;
    find.displayType = displayType;
    if (callFind(find)) return true;
    debugOutputStream.print("Online service: leaderboard %s cannot be looked for\n", nameText(find.name).c_str());
    // Copied out first, as destroyFind frees the name that dropBoard still needs.
    const std::string kept = nameText(find.name);
    destroyFind(&find);
    dropBoard(kept.c_str());
    return false;
}

enum class BoardState { Ready, Waiting, Failed };

// A board's state, starting its find when it is not in the table yet.
BoardState boardState(const char* name, uint64_t* handle) {
    if (LeaderboardEntry* entry = findEntry(name)) {
        // An entry without its handle means a find is already under way, so no second one starts.
        if (!entry->found) return BoardState::Waiting;
        *handle = entry->handle;
        return BoardState::Ready;
    }
    // The entry goes in before the find: it makes later requests wait, and onLeaderboardFound
    // discards an answer whose board has no entry.
    addEntry(name);
    return startFind(name, false, 0, 0) ? BoardState::Waiting : BoardState::Failed;
}

// ---- uploads and downloads ----

void onScoreUploaded(ServiceRequest& request, const void* record, bool ioFailure) {
    // The upload record is read by byte offset: success at 0, the board handle at 8, the score at
    // 16 and the changed flag at 20.
    const char* board = stats()->ops->leaderboardName(stats(), recordU64(record, 8));
    int32_t success = 0, updated = 0;
    if (ioFailure) {
        logLineFor("score upload failed on the way", board);
    } else if (recordU8(record, 0) != 0) {
        success = 1;
        updated = recordU8(record, 20) != 0;
        logLineFor(updated ? "score uploaded and changed" : "score uploaded, not changed", board);
    } else {
        logLineFor("score upload refused", board);
    }
    // Each pair is a key, a number and a text. The event is built for failed uploads too, with
    // success and updated left at 0.
    const int32_t map =
        createMapFromPairs(2, "event_type", 0.0, "score_uploaded", "leaderboard_name", 0.0, board ? board : "");
    mapAddInt(map, "success", success);
    mapAddInt(map, "updated", updated);
    mapAddInt(map, "post_id", request.requestId);
    mapAddInt(map, "score", recordI32(record, 16));
    if (map >= 0) postAsyncEvent(map, int32_t(AsyncEventKind::OnlineService));
}

// Searches by id rather than keeping a pointer, so an answer arriving after its operation has left
// the list finds nothing instead of touching freed memory.
AsyncOperation* operationWithId(int32_t id) {
    for (AsyncOperation* operation = asyncOperations; operation; operation = operation->next)
        if (operation->id == id) return operation;
    return nullptr;
}

void onScoresDownloaded(ServiceRequest& request, const void* record, bool ioFailure) {
    AsyncOperation* operation = operationWithId(request.requestId);
    // The completion shows that the id belongs to a score download, and the capacity check keeps
    // the fixed offsets below inside the block.
    if (!operation || operation->completion != buildScoresDownloadedMap || operation->dataCapacity < kScoresBlockSize) {
        debugOutputStream.print("Online service: download %" PRId32 " is no longer waiting\n", request.requestId);
        return;
    }
    // Marked Done before the block is filled; this relies on the asynchronous phase running on the
    // same thread, so the completion cannot run in between.
    operation->resultNumber.store(1);
    operation->storeStatus(AsyncStatus::Done);
    if (ioFailure) {
        operation->resultNumber.store(-1);
        logLine("score download failed on the way");
        return;
    }
    uint8_t* block = operation->data.get();
    const uint64_t board = recordU64(record, 0);
    const uint64_t entries = recordU64(record, 8);
    // The block has room for 100 entries, so the library's count is held to 0..100 before it
    // steers any write.
    const int32_t count = std::clamp(recordI32(record, 16), 0, kMostDownloadedEntries);
    std::memcpy(block, &board, sizeof board);
    std::memset(block + kScoresBlockNameOffset, 0, kLeaderboardNameSize);
    if (const char* name = stats()->ops->leaderboardName(stats(), board))
        std::strncpy(reinterpret_cast<char*>(block + kScoresBlockNameOffset), name, kLeaderboardNameSize);
    std::memcpy(block + kScoresBlockCountOffset, &count, sizeof count);
    debugOutputStream.print("Online service: %" PRId32 " entries of %s\n", count,
                            recordText(block, kScoresBlockNameOffset, kLeaderboardNameSize).c_str());
    // Entry k lies at 144 + 32 * k and its details at 3344 + 260 * k. For k = 99 the details start
    // at 29084 and end at 29344, exactly the block's size.
    for (int32_t k = 0; k < count; ++k) {
        uint8_t* entry = block + kScoresBlockEntriesOffset + kScoresEntrySize * size_t(k);
        uint8_t* area = block + kScoresBlockDetailsOffset + kScoresDetailAreaSize * size_t(k);
        std::memset(entry, 0, kScoresEntrySize);
        std::memset(area, 0, kScoresDetailAreaSize);
        int32_t stored = 0;
        // The words go behind the area's first 4 bytes, which hold their count. The library's own
        // count is clamped to the 64 words that fit, and a failed fetch leaves it at 0.
        if (stats()->ops->downloadedEntry(stats(), entries, k, entry, reinterpret_cast<int32_t*>(area + 4),
                                          kMostEntryDetailWords))
            stored = std::clamp(recordI32(entry, 16), 0, kMostEntryDetailWords);
        std::memcpy(area, &stored, sizeof stored);
    }
}

// Sends an upload whose board is ready.
void sendUpload(uint64_t board, int32_t method, int32_t score, const int32_t* details, int32_t detailCount,
                int32_t uploadId) {
    const uint64_t handle = stats()->ops->uploadScore(stats(), board, method, score, details, detailCount);
    // The upload id travels as the request id, which onScoreUploaded puts in the event.
    startServiceRequest(PFOS_RESULT_SCORE_UPLOADED, uploadId, handle, onScoreUploaded);
}

// Sends a download whose board is ready; one the library will never answer reports failure.
void sendDownload(uint64_t board, AsyncOperation* operation, int32_t kind, int32_t start, int32_t end) {
    const uint64_t handle = stats()->ops->downloadScores(stats(), board, kind, start, end);
    // Only the operation's id is handed on; onScoresDownloaded looks the operation up again.
    if (!startServiceRequest(PFOS_RESULT_SCORES_DOWNLOADED, operation->id, handle, onScoresDownloaded))
        failDownload(operation);
}

// Returns the request with only its name set and already linked, so the caller fills in the rest
// before anything can flush the list.
PendingLeaderboardRequest* pushPending(const char* name) {
    auto* request = new PendingLeaderboardRequest();
    copyName(request->name, name);
    request->next = pendingLeaderboardRequests;
    pendingLeaderboardRequests = request;
    return request;
}

// A text in a JSON string: quote, backslash and control characters escaped.
void appendJsonText(std::string& out, const char* text) {
    static const char digits[] = "0123456789abcdef";
    for (const char* p = text ? text : ""; *p; ++p) {
        // Unsigned, because a negative char would pass the control character test and give a bad
        // index into digits.
        const unsigned char c = static_cast<unsigned char>(*p);
        switch (c) {
            case '"':
                out += "\\\"";
                break;
            case '\\':
                out += "\\\\";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\r':
                out += "\\r";
                break;
            case '\t':
                out += "\\t";
                break;
            case '\b':
                out += "\\b";
                break;
            case '\f':
                out += "\\f";
                break;
            default:
                if (c < 0x20) {
                    out += "\\u00";
                    out += digits[c >> 4];
                    out += digits[c & 15];
                } else {
                    out += char(c);
                }
        }
    }
}

// Builds a JSON array from the data block, one object per entry; a count of 0 gives an empty
// array.
std::string entriesText(const uint8_t* block, int32_t count) {
    PfosSocial* social = onlineServiceContext ? onlineServiceContext->social : nullptr;
    std::string text = "[\n";
    for (int32_t k = 0; k < count; ++k) {
        const uint8_t* entry = block + kScoresBlockEntriesOffset + kScoresEntrySize * size_t(k);
        const uint8_t* area = block + kScoresBlockDetailsOffset + kScoresDetailAreaSize * size_t(k);
        text += "{\"name\":\"";
        // Without the social interface the name stays an empty string and the entry is still
        // listed.
        if (social) appendJsonText(text, social->ops->otherUserName(social, recordU64(entry, 0)));
        // In the library's entry record the user is at byte 0, the rank at 8 and the score at 12.
        text +=
            "\",\"score\":" + std::to_string(recordI32(entry, 12)) + ",\"rank\":" + std::to_string(recordI32(entry, 8));
        const int32_t words = std::clamp(recordI32(area, 0), 0, kMostEntryDetailWords);
        if (words > 0) {
            // Room for the Base64 text and its final zero: 1 word is 4 bytes, (4 + 2) / 3 = 2
            // groups, so 9 bytes; 64 words need 345.
            std::string encoded(size_t(4 * ((words * 4 + 2) / 3) + 1), '\0');
            encodeBase64(area + 4, words * 4, encoded.data());
            text += ",\"data\":\"" + std::string(encoded.c_str()) + "\"";
        }
        // JSON allows no comma after the last element.
        text += k + 1 < count ? "},\n" : "}\n";
    }
    text += "]\n";
    return text;
}

}  // namespace

// Frees an earlier table, so calling it again starts empty instead of leaking.
void createLeaderboardTable() {
    delete[] leaderboards;
    leaderboards = new LeaderboardEntry[kLeaderboardFirstCapacity];
    leaderboardCount = 0;
    leaderboardCapacity = kLeaderboardFirstCapacity;
}

void destroyLeaderboardState() {
    findsInFlight.clear();
    delete[] leaderboards;
    leaderboards = nullptr;
    leaderboardCount = 0;
    leaderboardCapacity = 0;
    while (PendingLeaderboardRequest* request = pendingLeaderboardRequests) {
        pendingLeaderboardRequests = request->next;
        delete request;
    }
}

size_t leaderboardFindsInFlight() { return findsInFlight.size(); }

// The handle is written only when the result is true.
bool lookupBoard(const char* name, uint64_t* handle) { return boardState(name, handle) == BoardState::Ready; }

void findOrCreateLeaderboard(const char* name, int32_t sortMethod, int32_t displayType) {
    LeaderboardEntry* entry = findEntry(name);
    // A plain find in flight does not stop a create: only a known handle or an earlier create
    // request does.
    if (entry && (entry->found || entry->createRequested)) return;
    if (!entry) entry = addEntry(name);
    // Set before startFind, which removes the entry when the call cannot be made and so leaves the
    // pointer unusable.
    entry->createRequested = 1;
    startFind(name, true, sortMethod, displayType);
}

// Settles a board: the handle is stored and waiting requests go out, or the board is dropped. An
// answer lost on the way repeats the same find.
void onLeaderboardFound(LeaderboardFind& find, const void* record, bool ioFailure) {
    // A copy, because the name is still used after destroyFind has freed the find.
    const std::string name = nameText(find.name);
    LeaderboardEntry* entry = findEntry(name.c_str());
    if (!entry) {
        logLineFor("found a leaderboard no longer asked for", name.c_str());
        destroyFind(&find);
        return;
    }
    if (ioFailure) {
        logLineFor("leaderboard search failed on the way; asking again", name.c_str());
        // The find object is bound again to the new call, so it must stay alive here.
        if (callFind(find)) return;
        logLineFor("leaderboard cannot be looked for", name.c_str());
        destroyFind(&find);
        dropBoard(name.c_str());
        return;
    }
    // Byte 8 tells whether the board exists; the handle at byte 0 is read only when it does.
    if (recordU8(record, 8) == 0) {
        logLineFor("leaderboard not found", name.c_str());
        destroyFind(&find);
        dropBoard(name.c_str());
        return;
    }
    logLineFor("leaderboard found", name.c_str());
    entry->handle = recordU64(record, 0);
    // Must be set before the flush, which skips boards not marked found.
    entry->found = 1;
    flushPendingLeaderboardRequests();
    destroyFind(&find);
}

// Checks the whole list, not just one board's requests, and leaves those still without a handle
// linked. Requests were pushed at the head, so the newest goes out first.
void flushPendingLeaderboardRequests() {
    PendingLeaderboardRequest** link = &pendingLeaderboardRequests;
    while (PendingLeaderboardRequest* request = *link) {
        const LeaderboardEntry* entry = findEntry(request->name);
        if (!entry || !entry->found) {
            link = &request->next;
            continue;
        }
        // Unlinked first: sending may add requests of its own.
        *link = request->next;
        if (request->isUpload) {
            logLineFor("sending a waiting score", entry->name);
            sendUpload(entry->handle, request->method, request->score, request->details.get(), request->detailCount,
                       request->uploadId);
        } else {
            logLineFor("sending a waiting download", entry->name);
            sendDownload(entry->handle, request->operation, request->kind, request->start, request->end);
        }
        // Deleted only after sending, since the upload call reads the details the request owns.
        delete request;
    }
}

int32_t uploadScore(const char* name, int32_t score, int32_t bufferId, bool force) {
    if (!userSignedIn()) {
        logLine("no score upload: the user is not signed in");
        return -1;
    }
    // Zeroed so that a last, partly filled word has defined bytes.
    int32_t details[kMostScoreDetailBytes / 4] = {};
    int32_t detailCount = 0;
    if (bufferId >= 0) {
        const Buffer* buffer = getBuffer(bufferId);
        if (!buffer) {
            debugOutputStream.print("Online service: no buffer %" PRId32 " for the score's details\n", bufferId);
        } else if (buffer->size > 0) {
            int32_t size = buffer->size;
            if (size > kMostScoreDetailBytes) {
                logLine("score details longer than 256 bytes: the first 256 are sent");
                size = kMostScoreDetailBytes;
            }
            std::memcpy(details, buffer->data(), size_t(size));
            // Rounded up to whole words: 5 bytes give 2 words, 256 bytes give 64.
            detailCount = (size + 3) / 4;
        }
    }
    const int32_t id = nextScoreUploadId++;
    const int32_t method = force ? kScoreForceUpdate : kScoreKeepBest;
    uint64_t board = 0;
    const BoardState state = boardState(name, &board);
    if (state == BoardState::Ready) {
        sendUpload(board, method, score, details, detailCount, id);
    } else if (state == BoardState::Waiting) {
        // The board's answer comes in a later callback, so the upload is copied into the list,
        // including the details that live on this stack.
        PendingLeaderboardRequest* request = pushPending(name);
        request->isUpload = 1;
        request->score = score;
        request->uploadId = id;
        request->method = method;
        request->detailCount = detailCount;
        if (detailCount > 0) {
            request->details = std::make_unique<int32_t[]>(size_t(detailCount));
            std::copy(details, details + detailCount, request->details.get());
        }
    }
    return id;
}

int32_t downloadScores(const char* name, int32_t kind, int32_t start, int32_t end) {
    if (!userSignedIn()) {
        logLine("no score download: the user is not signed in");
        return -1;
    }
    auto* operation = new AsyncOperation();
    // No cleanup or context is needed: the block belongs to the operation and the completion reads
    // everything from it.
    if (!operation->init(nullptr, kScoresBlockSize, buildScoresDownloadedMap, nullptr, nullptr, false)) {
        delete operation;
        return -1;
    }
    const int32_t id = operation->id;
    // The operation is already listed, so it is finished as failed rather than deleted, and the
    // game still gets an event for the returned id.
    if (operation->dataCapacity < kScoresBlockSize) {
        logLine("no memory for a score download");
        failDownload(operation);
        return id;
    }
    uint64_t board = 0;
    const BoardState state = boardState(name, &board);
    if (state == BoardState::Ready) {
        sendDownload(board, operation, kind, start, end);
    } else if (state == BoardState::Failed) {
        // dropBoard could not fail this operation, because it was never put in the pending list.
        failDownload(operation);
    } else {
        PendingLeaderboardRequest* request = pushPending(name);
        request->kind = kind;
        request->start = start;
        request->end = end;
        request->operation = operation;
    }
    return id;
}

int32_t buildScoresDownloadedMap(AsyncOperation* operation, void*, int32_t* mapId) {
    const uint8_t* block = operation->data.get();
    // A negative result covers every failDownload path as well as an answer lost on the way; the
    // block is then not read.
    const bool failed = operation->resultNumber.load() < 0 || !block;
    const int32_t count = failed ? 0 : std::clamp(recordI32(block, kScoresBlockCountOffset), 0, kMostDownloadedEntries);
    const int32_t map =
        createMapFromPairs(2, "event_type", 0.0, "scores_downloaded", "id", double(operation->id), nullptr);
    mapAddInt(map, "status", failed ? -1 : 0);
    if (failed) {
        // On failure these two members are the number 0, not texts.
        mapAddInt(map, "leaderboard_name", 0);
        mapAddInt(map, "entries", 0);
    } else {
        mapAddText(map, "leaderboard_name", recordText(block, kScoresBlockNameOffset, kLeaderboardNameSize).c_str());
        mapAddText(map, "entries", entriesText(block, count).c_str());
    }
    mapAddInt(map, "entry_count", count);
    *mapId = map;
    return int32_t(AsyncEventKind::OnlineService);
}
