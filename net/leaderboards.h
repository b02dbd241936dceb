#pragma once
// Leaderboards of the online service: boards found (or created) by name and
// kept in a table with their handles, score uploads with up to 256 detail
// bytes, downloads of up to 100 entries, and the requests that wait for their
// board's handle. Results reach the game as asynchronous events of kind 69.
// Main thread only: handlers run inside the library's run-callbacks call, the
// download's completion in the asynchronous phase.
#include <cstddef>
#include <cstdint>
#include <memory>

#include "net/online_service_bridge.h"

class AsyncOperation;

constexpr size_t kLeaderboardNameSize = 128;
constexpr int32_t kLeaderboardFirstCapacity = 64;
constexpr int32_t kLeaderboardCapacityStep = 64;
constexpr int32_t kMostScoreDetailBytes = 256;
constexpr int32_t kMostDownloadedEntries = 100;
constexpr int32_t kMostEntryDetailWords = 64;

// The score download's data block: the board handle, its name, the entry
// count, 100 entry records as the library fills them, then 100 detail areas
// (the stored count, then up to 64 words).
constexpr size_t kScoresBlockNameOffset = 8;
constexpr size_t kScoresBlockCountOffset = 136;
constexpr size_t kScoresBlockEntriesOffset = 144;
constexpr size_t kScoresEntrySize = 32;
constexpr size_t kScoresBlockDetailsOffset = 3344;
constexpr size_t kScoresDetailAreaSize = 4 * (1 + kMostEntryDetailWords);
constexpr int32_t kScoresBlockSize = 29344;

// Upload methods of the library.
constexpr int32_t kScoreKeepBest = 1;
constexpr int32_t kScoreForceUpdate = 2;

struct LeaderboardEntry {
    uint64_t handle = 0;
    char name[kLeaderboardNameSize] = {};
    uint8_t found = 0;
    uint8_t createRequested = 0;
};

// A request made before its board's handle was known.
struct PendingLeaderboardRequest {
    char name[kLeaderboardNameSize] = {};
    uint8_t isUpload = 0;
    int32_t kind = 0;
    int32_t score = 0;
    int32_t start = 0, end = 0;
    AsyncOperation* operation = nullptr;  // the download's
    PendingLeaderboardRequest* next = nullptr;
    int32_t uploadId = 0;
    std::unique_ptr<int32_t[]> details;
    int32_t detailCount = 0;
    // The upload's method as the caller asked it.
    int32_t method = kScoreKeepBest;
};

// The call object of a board's find (or find-or-create).
struct LeaderboardFind {
    char name[kLeaderboardNameSize] = {};
    ServiceCallResult result{PFOS_RESULT_LEADERBOARD_FOUND};
    uint8_t create = 0;
    int32_t sortMethod = 0;
    int32_t displayType = 0;
};

extern LeaderboardEntry* leaderboards;
extern int32_t leaderboardCount;
extern int32_t leaderboardCapacity;
extern PendingLeaderboardRequest* pendingLeaderboardRequests;
extern int32_t nextScoreUploadId;

// Made with the statistics callbacks and freed with them, with every pending request.
void createLeaderboardTable();
void destroyLeaderboardState();
// The finds still waiting for their answer.
size_t leaderboardFindsInFlight();

// Ready (the handle stored through handle), or not yet: a find is under way
// (started here for a board not in the table).
bool lookupBoard(const char* name, uint64_t* handle);
void findOrCreateLeaderboard(const char* name, int32_t sortMethod, int32_t displayType);
void onLeaderboardFound(LeaderboardFind& find, const void* record, bool ioFailure);
void flushPendingLeaderboardRequests();

// The upload's request id (-1 when the user is not signed in).
int32_t uploadScore(const char* name, int32_t score, int32_t bufferId, bool force);
// The download's request id, the id of its operation (-1 when not signed in).
int32_t downloadScores(const char* name, int32_t kind, int32_t start, int32_t end);
// The download's completion: the scores_downloaded map; returns 69.
int32_t buildScoresDownloadedMap(AsyncOperation* operation, void* context, int32_t* mapId);
