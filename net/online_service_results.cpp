/*
 * Turns the online-service library's answers into event maps, flags and log lines. Standing
 * notifications arrive through callback objects that exist from a create step to the matching
 * destroy step. A one-time request makes a library call, gives the returned handle to
 * startServiceRequest and stays in requestsInFlight until runRequest has passed its record to a
 * handler. Publishing joins one or two shares and a final publish call through a counter. The
 * library is reached through the service context without a check, so the context must be set
 * first.
 */
#include "net/online_service_results.h"

#include <algorithm>
#include <cinttypes>
#include <cstring>
#include <filesystem>
#include <memory>
#include <vector>

#include "base/debug_output.h"
#include "base/path_layer.h"
#include "io/async_operations.h"
#include "io/container_builders.h"
#include "io/data_structure_builtins.h"
#include "net/leaderboards.h"

// Follows the latest overlay notification, and goes back to false when the overlay callback is
// created.
bool overlayActive = false;
bool screenshotRequested = false;
// Set once publishCloudFile accepts a publish and cleared when the publish call answers, cannot be
// made, or is given up after a failed share. It keeps a second publish from overwriting the names
// and the counter, of which there is one set.
bool publishInProgress = false;
// Stays set once a share of the running publish fails, so a later successful share cannot hide the
// failure.
bool publishFailed = false;
// Shares of the running publish that have not reported yet. The one that brings it to zero decides
// whether the publish call is made.
int32_t pendingShares = 0;

namespace {

constexpr int32_t kOnlineServiceEvent = int32_t(AsyncEventKind::OnlineService);
// The longest local name a shared-file download keeps.
constexpr size_t kLocalNameLimit = 1023;
// The folder text an installed item's information fills.
constexpr uint32_t kItemFolderSize = 1024;
// A query answers a page of results; more than this is no page.
constexpr uint32_t kMostQueryResults = 1000;

void logLine(const char* text) { debugOutputStream.print("Online service: %s\n", text); }

OnlineServiceContext& ctx() { return *onlineServiceContext; }

// Owns the unanswered requests. Each is allocated on its own because its address is the target of
// its callback: the vector may grow or close a gap, but the request itself must not move.
std::vector<std::unique_ptr<ServiceRequest>> requestsInFlight;

// Destroys the request. It is looked up by address rather than by a remembered position, since
// other requests may have been added or removed meanwhile; an address not in the list changes
// nothing.
void finishRequest(ServiceRequest* request) {
    auto it = std::find_if(requestsInFlight.begin(), requestsInFlight.end(),
                           [request](const std::unique_ptr<ServiceRequest>& r) { return r.get() == request; });
    if (it != requestsInFlight.end()) requestsInFlight.erase(it);
}

// The callback of every request begun by startServiceRequest, with the request itself as target.
// Without a record the handler is skipped, so handlers may read the record unchecked, but no event
// is posted and the request still ends.
void runRequest(void* target, const void* record, bool ioFailure) {
    auto* request = static_cast<ServiceRequest*>(target);
    if (record) request->handler(*request, record, ioFailure);
    // Must stay last: the request and its fields are gone after this call.
    finishRequest(request);
}

// The result code of a record, 0 when the call failed on the way.
int32_t resultCode(const void* record, size_t offset, bool ioFailure) {
    // The record's code is ignored when the call failed on the way, so the event shows 0 whatever
    // the record holds at that offset.
    return ioFailure ? 0 : recordI32(record, offset);
}

// Starts the map of an event that answers a request. Each pair is given as key, number and text:
// the id passes a null text, and the event type passes its text with 0.0 as the unused number.
int32_t newEventMap(int32_t requestId, const char* eventType) {
    return createMapFromPairs(2, "id", double(requestId), nullptr, "event_type", 0.0, eventType);
}

// A negative map id is dropped here, so handlers can build and post without testing whether the
// map was created.
void post(int32_t mapId) {
    if (mapId >= 0) postAsyncEvent(mapId, kOnlineServiceEvent);
}

// ---- notifications ----

struct StatsCallbacks {
    BoundServiceCallback stored, achievementStored, received;
    StatsCallbacks();
};
struct ContentCallbacks {
    BoundServiceCallback subscribed, unsubscribed, installed;
    ContentCallbacks();
};
// Null outside the create and destroy steps. Resetting one of these destroys all the callbacks of
// its group together.
std::unique_ptr<StatsCallbacks> statsCallbacks;
std::unique_ptr<ContentCallbacks> contentCallbacks;
std::unique_ptr<BoundServiceCallback> screenshotCallback;
std::unique_ptr<BoundServiceCallback> overlayCallback;
std::unique_ptr<ServiceCallResult> publishCallResult;
// Copies of the publish arguments. The publish call is made only after the last share reports,
// when the caller's text pointers may no longer be valid.
std::string publishFile, publishPreview, publishTitle, publishDescription;

// Statistics records name the game by a 64-bit id: ours has our id in the low
// word and nothing in the high word.
bool ownGame(const void* record) { return recordU64(record, 0) == uint64_t(ownApplicationId()); }

// A failed answer leaves statsReceived as it was, and an answer about another game is ignored.
void onStatsReceived(void*, const void* record) {
    if (!ownGame(record)) return;
    const int32_t result = recordI32(record, 8);
    if (result == PFOS_RESULT_OK) {
        logLine("statistics received");
        statsReceived = true;
    } else {
        debugOutputStream.print("Online service: statistics not received (code %" PRId32 ")\n", result);
    }
}

void onStatsStored(void*, const void* record) {
    if (!ownGame(record)) return;
    const int32_t result = recordI32(record, 8);
    if (result == PFOS_RESULT_OK)
        logLine("statistics stored");
    else if (result == 8)
        logLine("statistics not stored: the values were refused");
    else
        debugOutputStream.print("Online service: statistics not stored (code %" PRId32 ")\n", result);
}

void onAchievementStored(void*, const void* record) {
    if (ownGame(record)) logLine("achievement stored");
}

StatsCallbacks::StatsCallbacks()
    : stored(PFOS_RESULT_STATS_STORED, this, onStatsStored),
      achievementStored(PFOS_RESULT_ACHIEVEMENT_STORED, this, onAchievementStored),
      received(PFOS_RESULT_STATS_RECEIVED, this, onStatsReceived) {}

void onOverlayActivated(void*, const void* record) {
    overlayActive = recordU8(record, 0) != 0;
    logLine(overlayActive ? "overlay opened" : "overlay closed");
}

void onScreenshotRequested(void*, const void*) { screenshotRequested = true; }

// Shared by both subscription notifications. Here the item id comes first in the record and the
// application id at byte 8. The map has no "id" key, because the notification answers no request.
void onItemSubscription(const void* record, const char* eventType) {
    if (recordU32(record, 8) != ownApplicationId()) return;
    const uint64_t item = recordU64(record, 0);
    debugOutputStream.print("Online service: %s %" PRIu64 "\n", eventType, item);
    const int32_t map = createMapFromPairs(1, "event_type", 0.0, eventType);
    mapAddInt64(map, "item_id", int64_t(item));
    post(map);
}
void onItemSubscribed(void*, const void* record) { onItemSubscription(record, "item_subscribed"); }
void onItemUnsubscribed(void*, const void* record) { onItemSubscription(record, "item_unsubscribed"); }

// This record has the order reversed: the application id is at byte 0 and the item id at byte 8.
void onItemInstalled(void*, const void* record) {
    if (recordU32(record, 0) != ownApplicationId()) return;
    const uint64_t item = recordU64(record, 8);
    debugOutputStream.print("Online service: item %" PRIu64 " installed\n", item);
    // The folder is registered before the event is posted, so a receiver of item_installed can
    // already read the item's files.
    registerItemFolder(item);
    const int32_t map = createMapFromPairs(1, "event_type", 0.0, "item_installed");
    mapAddInt64(map, "item_id", int64_t(item));
    post(map);
}

ContentCallbacks::ContentCallbacks()
    : subscribed(PFOS_RESULT_ITEM_SUBSCRIBED, this, onItemSubscribed),
      unsubscribed(PFOS_RESULT_ITEM_UNSUBSCRIBED, this, onItemUnsubscribed),
      installed(PFOS_RESULT_ITEM_INSTALLED, this, onItemInstalled) {}

// Registers the folders of items already subscribed at start. It posts no events, and does nothing
// when no user is signed in.
void scanSubscribedItems() {
    if (!userSignedIn()) return;
    PfosUser* user = ctx().user;
    debugOutputStream.print("Online service: user %" PRIu64 "\n", user->ops->userId(user));
    PfosContent* content = ctx().content;
    uint32_t count = content->ops->subscribedItemCount(content);
    debugOutputStream.print("Online service: %" PRIu32 " subscribed items\n", count);
    if (count == 0) return;
    if (count > kMostSubscribedItems) {
        debugOutputStream.print("Online service: only the first %" PRIu32 " subscribed items are looked at\n",
                                kMostSubscribedItems);
        count = kMostSubscribedItems;
    }
    std::vector<uint64_t> items(count);
    // The library may write fewer ids than it counted, and a larger answer is cut to the vector's
    // size. With room for 5 ids, an answer of 3 reads 3 and an answer of 7 reads 5.
    const uint32_t returned = std::min(content->ops->subscribedItems(content, items.data(), count), count);
    for (uint32_t k = 0; k < returned; ++k) registerItemFolder(items[k]);
}

// ---- per-request results ----

void onSharedFileDownloaded(ServiceRequest& request, const void* record, bool ioFailure) {
    const int32_t map = newEventMap(request.requestId, "shared_file_downloaded");
    mapAddInt(map, "result", resultCode(record, 0, ioFailure));
    // The file name runs from byte 24 to the end of the record, so its limit is the record size
    // less 24.
    mapAddText(map, "file_name", recordText(record, 24, PFOS_SIZE_SHARED_FILE_DOWNLOADED - 24).c_str());
    // This is the name the caller gave, after shortening, not the resolved path the file was
    // written to.
    mapAddText(map, "local_name", request.localName.c_str());
    mapAddInt64(map, "handle", int64_t(recordU64(record, 8)));
    post(map);
}

void onItemCreated(ServiceRequest& request, const void* record, bool ioFailure) {
    const int32_t map = newEventMap(request.requestId, "item_created");
    mapAddInt(map, "result", resultCode(record, 0, ioFailure));
    mapAddInt(map, "needs_legal_agreement", recordU8(record, 16) != 0);
    mapAddInt64(map, "item_id", int64_t(recordU64(record, 8)));
    post(map);
}

void onItemSubmitted(ServiceRequest& request, const void* record, bool ioFailure) {
    const int32_t map = newEventMap(request.requestId, "item_submitted");
    mapAddInt(map, "result", resultCode(record, 0, ioFailure));
    mapAddInt(map, "needs_legal_agreement", recordU8(record, 4) != 0);
    post(map);
}

void onSubscription(ServiceRequest& request, const void* record, bool ioFailure, const char* eventType) {
    const int32_t map = newEventMap(request.requestId, eventType);
    mapAddInt(map, "result", resultCode(record, 0, ioFailure));
    mapAddInt64(map, "item_id", int64_t(recordU64(record, 8)));
    post(map);
}
void onSubscribeResult(ServiceRequest& request, const void* record, bool ioFailure) {
    onSubscription(request, record, ioFailure, "item_subscribe_result");
}
void onUnsubscribeResult(ServiceRequest& request, const void* record, bool ioFailure) {
    onSubscription(request, record, ioFailure, "item_unsubscribe_result");
}

// The record begins with a full item details block, which is why the result sits at byte 8, as in
// addItemDetailsToMap, and the cached-data byte comes directly after kItemDetailsSize bytes.
void onItemDetails(ServiceRequest& request, const void* record, bool ioFailure) {
    const int32_t map = newEventMap(request.requestId, "item_details");
    const int32_t result = resultCode(record, 8, ioFailure);
    mapAddInt(map, "result", result);
    mapAddInt(map, "cached_data", recordU8(record, kItemDetailsSize) != 0);
    if (result == PFOS_RESULT_OK) addItemDetailsToMap(map, record);
    post(map);
}

void onQueryCompleted(ServiceRequest& request, const void* record, bool ioFailure) {
    const int32_t map = newEventMap(request.requestId, "query_completed");
    const int32_t result = resultCode(record, 8, ioFailure);
    uint32_t returned = recordU32(record, 12);
    mapAddInt(map, "result", result);
    // The count is reported as the record gives it, before the limit below. A record claiming 1500
    // results reports 1500, while at most 1000 are read into the list.
    mapAddReal(map, "results_returned", double(returned));
    mapAddReal(map, "total_results", double(recordU32(record, 16)));
    mapAddInt64(map, "query_handle", int64_t(recordU64(record, 0)));
    mapAddInt(map, "cached_data", recordU8(record, 20) != 0);
    PfosContent* content = ctx().content;
    if (result == PFOS_RESULT_OK && returned > 0) {
        returned = std::min(returned, kMostQueryResults);
        const int32_t list = createList();
        mapAddList(map, "results", list);
        std::vector<uint8_t> details(kItemDetailsSize);
        for (uint32_t k = 0; k < returned; ++k) {
            // The buffer is reused for each result, so it is cleared first to keep fields of the
            // previous item out of this one.
            std::fill(details.begin(), details.end(), 0);
            // A result that cannot be read adds no entry. The list can therefore be shorter than
            // results_returned, and a list position need not equal the result's index.
            if (!content->ops->queryResult(content, request.sentHandle, k, details.data())) continue;
            const int32_t item = createMap();
            addItemDetailsToMap(item, details.data());
            listAddNestedMap(list, item);
        }
    }
    // The handle the query was sent with, which a failed call's record may not carry.
    content->ops->releaseQuery(content, request.sentHandle);
    post(map);
}

// A plain share only logs its outcome. It posts no event, which is why it is started with request
// id 0.
void onShareLogged(ServiceRequest&, const void* record, bool ioFailure) {
    if (ioFailure) {
        logLine("sharing failed on the way");
        return;
    }
    const int32_t result = recordI32(record, 0);
    if (result != PFOS_RESULT_OK)
        debugOutputStream.print("Online service: sharing failed (code %" PRId32 ")\n", result);
    else
        logLine("file shared");
}

// ---- publishing ----

void onPublished(void*, const void* record, bool ioFailure) {
    // This callback is set directly on publishCallResult and not through runRequest, so it has to
    // handle a missing record itself.
    const int32_t result = record ? recordI32(record, 0) : 0;
    if (!ioFailure && result == PFOS_RESULT_OK)
        logLine("file published");
    else
        debugOutputStream.print("Online service: publishing failed (code %" PRId32 ")\n", ioFailure ? 0 : result);
    publishInProgress = false;
}

// One share of a publish has reported; after the last, publish or give up.
void shareReported(bool failed) {
    if (failed) publishFailed = true;
    if (--pendingShares > 0) return;
    if (publishFailed) {
        logLine("a share failed: nothing is published");
        publishInProgress = false;
        return;
    }
    PfosCloudFiles* cloud = ctx().cloudFiles;
    const uint64_t handle = cloud->ops->publish(cloud, publishFile.c_str(), publishPreview.c_str(), ownApplicationId(),
                                                publishTitle.c_str(), publishDescription.c_str(), 0, nullptr, 0);
    if (handle == 0) {
        logLine("the publish call could not be made");
        publishInProgress = false;
        return;
    }
    // The running flag stays set here, and onPublished clears it when the answer comes.
    publishCallResult->set(handle, nullptr, onPublished);
}

// Both a failure on the way and a bad result code count as a failed share. Either way the share is
// reported exactly once, which the counter depends on.
void onPublishShareResult(ServiceRequest&, const void* record, bool ioFailure) {
    bool failed = ioFailure;
    if (ioFailure) {
        logLine("sharing for publishing failed on the way");
    } else if (const int32_t result = recordI32(record, 0); result != PFOS_RESULT_OK) {
        debugOutputStream.print("Online service: sharing for publishing failed (code %" PRId32 ")\n", result);
        failed = true;
    } else {
        logLine("shared for publishing");
    }
    shareReported(failed);
}

// Starts one share of a publish; a share the library will never answer counts as failed.
void startPublishShare(const std::string& name) {
    PfosCloudFiles* cloud = ctx().cloudFiles;
    const uint64_t handle = cloud->ops->share(cloud, name.c_str());
    if (!startServiceRequest(PFOS_RESULT_FILE_SHARED, 0, handle, onPublishShareResult)) shareReported(true);
}

bool cloudFileExists(const char* name) {
    PfosCloudFiles* cloud = ctx().cloudFiles;
    return cloud->ops->exists(cloud, name) == 1;
}

std::string textOr(const char* text) { return text ? text : ""; }

// The field is read as unsigned and stored as a real, so values above 2147483647 stay positive:
// 3000000000 would become -1294967296 as a signed 32-bit integer.
void addRealField(int32_t map, const char* key, const void* details, size_t offset) {
    mapAddReal(map, key, double(recordU32(details, offset)));
}
void addTextField(int32_t map, const char* key, const void* details, size_t offset, size_t size) {
    mapAddText(map, key, recordText(details, offset, size).c_str());
}

}  // namespace

// Reads text from a fixed-size field without passing its end. In a field of 4 bytes, "ab" followed
// by a zero gives "ab", while "abcd" with no zero gives all four characters.
std::string recordText(const void* record, size_t offset, size_t fieldSize) {
    const char* start = static_cast<const char*>(record) + offset;
    const void* end = std::memchr(start, 0, fieldSize);
    return std::string(start, end ? size_t(static_cast<const char*>(end) - start) : fieldSize);
}

ServiceRequest::ServiceRequest(int32_t resultTypeId, int32_t id, ServiceRequestHandler onResult)
    : result(resultTypeId), requestId(id), handler(onResult) {}

// Takes a handle the library has already returned. On 0 it logs and returns null, so the handler
// never runs and no event follows for that id. Otherwise the returned pointer belongs to
// requestsInFlight and is valid only until the answer has been handled; callers use it at once to
// fill in extra fields.
ServiceRequest* startServiceRequest(int32_t resultTypeId, int32_t requestId, uint64_t handle,
                                    ServiceRequestHandler handler) {
    if (handle == 0) {
        debugOutputStream.print("Online service: request %" PRId32 " (result %" PRId32 ") was not started\n", requestId,
                                resultTypeId);
        return nullptr;
    }
    requestsInFlight.push_back(std::make_unique<ServiceRequest>(resultTypeId, requestId, handler));
    ServiceRequest* request = requestsInFlight.back().get();
    request->result.set(handle, request, runRequest);
    return request;
}

// Counts shares made for a publish, but not the publish call itself, which has its own call
// result.
size_t serviceRequestsInFlight() { return requestsInFlight.size(); }

uint32_t ownApplicationId() {
    PfosUtilities* utilities = ctx().utilities;
    return utilities->ops->appId(utilities);
}

bool userSignedIn() {
    PfosUser* user = ctx().user;
    return user->ops->loggedOn(user) != 0;
}

// ---- the create and destroy steps ----

void createStatsCallbacks() {
    statsCallbacks = std::make_unique<StatsCallbacks>();
    createLeaderboardTable();
    statsReceived = false;
    statsStorePending = false;
    PfosStatistics* stats = ctx().statistics;
    stats->ops->requestCurrentStats(stats);
}

void destroyStatsCallbacks() {
    statsCallbacks.reset();
    destroyLeaderboardState();
}

// Has to run before a publish starts, because shareReported uses publishCallResult without a
// check.
void createPublishCallResult() {
    publishCallResult = std::make_unique<ServiceCallResult>(PFOS_RESULT_FILE_PUBLISHED);
    publishInProgress = false;
}

void destroyPublishState() {
    publishCallResult.reset();
    publishFile.clear();
    publishPreview.clear();
    publishTitle.clear();
    publishDescription.clear();
}

void createScreenshotCallback() {
    screenshotRequested = false;
    screenshotCallback = std::make_unique<BoundServiceCallback>(PFOS_RESULT_SCREENSHOT_REQUESTED, &screenshotRequested,
                                                                onScreenshotRequested);
    PfosScreenshots* shots = ctx().screenshots;
    // The hook is turned on last, when the flag is reset and the callback is ready to receive a
    // request.
    shots->ops->hookScreenshots(shots, 1);
}

void destroyScreenshotCallback() { screenshotCallback.reset(); }

void createOverlayCallback() {
    overlayActive = false;
    overlayCallback =
        std::make_unique<BoundServiceCallback>(PFOS_RESULT_OVERLAY_ACTIVATED, &overlayActive, onOverlayActivated);
}

void destroyOverlayCallback() { overlayCallback.reset(); }

// The callbacks are made before the scan, so an installation finishing around that time is still
// reported. An item seen by both is harmless: allowItemFolder skips a folder that is already
// readable.
void createContentCallbacks() {
    contentCallbacks = std::make_unique<ContentCallbacks>();
    scanSubscribedItems();
}

// The last step: requests still unanswered go with the content callbacks.
void destroyContentCallbacks() {
    contentCallbacks.reset();
    // The handlers of these requests never run, so their ids get no event.
    requestsInFlight.clear();
}

// ---- requests ----

int32_t requestUserName(uint64_t user) {
    const int32_t id = nextAsyncId++;
    PfosSocial* social = ctx().social;
    if (social->ops->requestUserInformation(social, user, 1)) return id;
    const int32_t map = newEventMap(id, "user_info");
    mapAddText(map, "user_name", textOr(social->ops->otherUserName(social, user)).c_str());
    mapAddInt64(map, "user_id", int64_t(user));
    post(map);
    return id;
}

// Returns 0 when no user is signed in or the cloud file does not exist. A result of 1 means the
// share was tried, not that it succeeded: a zero handle from the library is only logged.
int32_t shareCloudFile(const char* name) {
    if (!userSignedIn() || !cloudFileExists(name)) {
        debugOutputStream.print("Online service: cannot share %s\n", textOr(name).c_str());
        return 0;
    }
    debugOutputStream.print("Online service: sharing %s\n", name);
    PfosCloudFiles* cloud = ctx().cloudFiles;
    startServiceRequest(PFOS_RESULT_FILE_SHARED, 0, cloud->ops->share(cloud, name), onShareLogged);
    return 1;
}

// Returns 1 once the checks pass, even if a share then fails immediately; later outcomes appear
// only in the log and in publishInProgress. A null or empty preview means there is none, but a
// named preview must exist in the cloud.
int32_t publishCloudFile(const char* file, const char* preview, const char* title, const char* description) {
    if (publishInProgress) {
        logLine("a publish is already running");
        return 0;
    }
    const std::string previewName = textOr(preview);
    if (!cloudFileExists(file) || (!previewName.empty() && !cloudFileExists(previewName.c_str())) || !userSignedIn()) {
        debugOutputStream.print("Online service: cannot publish %s\n", textOr(file).c_str());
        return 0;
    }
    debugOutputStream.print("Online service: publishing %s\n", file);
    // The state is set before the shares start, so a share that fails at once is counted.
    publishInProgress = true;
    publishFailed = false;
    // The full count is set before the first share. If that share fails at once, 2 drops to 1 and
    // the publish stays open until the preview's share reports too.
    pendingShares = previewName.empty() ? 1 : 2;
    publishFile = file;
    publishPreview = previewName;
    publishTitle = textOr(title);
    publishDescription = textOr(description);
    startPublishShare(publishFile);
    if (!previewName.empty()) startPublishShare(publishPreview);
    return 1;
}

// The id is taken before any check and is returned even when the name is refused or the call
// cannot start. In those cases the log has the reason and no event arrives.
int32_t downloadSharedFile(uint64_t handle, const char* name) {
    const int32_t id = nextAsyncId++;
    const std::string given = textOr(name).substr(0, kLocalNameLimit);
    const std::string local = resolveSavePath(given);
    if (local.empty()) {
        debugOutputStream.print("Online service: shared file not downloaded: %s is no save-area name\n", given.c_str());
        return id;
    }
    PfosCloudFiles* cloud = ctx().cloudFiles;
    const uint64_t call = cloud->ops->downloadShared(cloud, handle, local.c_str(), 0);
    if (ServiceRequest* request =
            startServiceRequest(PFOS_RESULT_SHARED_FILE_DOWNLOADED, id, call, onSharedFileDownloaded))
        request->localName = given;
    return id;
}

int32_t createItem(uint32_t application, int32_t fileType) {
    const int32_t id = nextAsyncId++;
    PfosContent* content = ctx().content;
    startServiceRequest(PFOS_RESULT_ITEM_CREATED, id, content->ops->createItem(content, application, fileType),
                        onItemCreated);
    return id;
}

int32_t submitItemUpdate(uint64_t update, const char* note) {
    const int32_t id = nextAsyncId++;
    PfosContent* content = ctx().content;
    startServiceRequest(PFOS_RESULT_ITEM_SUBMITTED, id,
                        content->ops->submitItemUpdate(content, update, textOr(note).c_str()), onItemSubmitted);
    return id;
}

int32_t subscribeItem(uint64_t item) {
    const int32_t id = nextAsyncId++;
    PfosContent* content = ctx().content;
    startServiceRequest(PFOS_RESULT_SUBSCRIBED, id, content->ops->subscribeItem(content, item), onSubscribeResult);
    return id;
}

int32_t unsubscribeItem(uint64_t item) {
    const int32_t id = nextAsyncId++;
    PfosContent* content = ctx().content;
    startServiceRequest(PFOS_RESULT_UNSUBSCRIBED, id, content->ops->unsubscribeItem(content, item),
                        onUnsubscribeResult);
    return id;
}

int32_t requestItemDetails(uint64_t item, uint32_t maxAgeSeconds) {
    const int32_t id = nextAsyncId++;
    PfosContent* content = ctx().content;
    startServiceRequest(PFOS_RESULT_ITEM_DETAILS, id, content->ops->requestItemDetails(content, item, maxAgeSeconds),
                        onItemDetails);
    return id;
}

// The handle is kept with the request because onQueryCompleted reads the results through it and
// then releases it.
int32_t sendItemQuery(uint64_t query) {
    const int32_t id = nextAsyncId++;
    PfosContent* content = ctx().content;
    if (ServiceRequest* request = startServiceRequest(PFOS_RESULT_QUERY_COMPLETED, id,
                                                      content->ops->sendQuery(content, query), onQueryCompleted))
        request->sentHandle = query;
    return id;
}

// An item without install information is passed over silently. The size and timestamp are required
// by the call but not used.
void registerItemFolder(uint64_t item) {
    PfosContent* content = ctx().content;
    const uint32_t state = content->ops->itemState(content, item);
    uint64_t size = 0;
    uint32_t timestamp = 0;
    char folder[kItemFolderSize] = {};
    if (!content->ops->itemInstallInfo(content, item, &size, folder, kItemFolderSize, &timestamp)) return;
    // The folder text is read with the buffer's size as limit, so a missing terminator cannot lead
    // past it.
    allowItemFolder(item, state, recordText(folder, 0, kItemFolderSize));
}

// Adds an item's folder to the read list if it is an existing directory not yet covered. The path
// is normalised first, since both the directory test and the prefix comparison work on its text.
void allowItemFolder(uint64_t item, uint32_t state, std::string path) {
    // A legacy item's text names its file: the folder is the file's directory.
    if (state & kItemStateLegacy) path = std::filesystem::path(path).parent_path().string();
    path = normalisePath(path);
    std::error_code error;
    // The error_code form reports a missing or unreachable path as false instead of throwing.
    if (path.empty() || !std::filesystem::is_directory(path, error)) {
        debugOutputStream.print("Online service: item %" PRIu64 " has no folder to read\n", item);
        return;
    }
    if (isPathUnderAllowedPrefix(readAllowList, path)) return;
    debugOutputStream.print("Online service: item %" PRIu64 " readable at %s\n", item, path.c_str());
    addAllowedPath(readAllowList, path, true);
}

// Reads fixed byte offsets, so d must hold at least 9772 bytes, the end of child_count. Offsets
// and sizes have to agree: title is 24 + 129 = 153, where description starts, and that ends at
// 8153, with owner_id following at the next multiple of 8, 8160.
void addItemDetailsToMap(int32_t map, const void* d) {
    mapAddInt64(map, "item_id", int64_t(recordU64(d, 0)));
    mapAddInt(map, "result", recordI32(d, 8));
    mapAddInt(map, "file_type", recordI32(d, 12));
    addRealField(map, "creator_app_id", d, 16);
    addRealField(map, "consumer_app_id", d, 20);
    addTextField(map, "title", d, 24, 129);
    addTextField(map, "description", d, 153, 8000);
    mapAddInt64(map, "owner_id", int64_t(recordU64(d, 8160)));
    addRealField(map, "time_created", d, 8168);
    addRealField(map, "time_updated", d, 8172);
    addRealField(map, "time_added", d, 8176);
    mapAddInt(map, "visibility", recordI32(d, 8180));
    mapAddInt(map, "banned", recordU8(d, 8184) != 0);
    mapAddInt(map, "accepted", recordU8(d, 8185) != 0);
    mapAddInt(map, "tags_truncated", recordU8(d, 8186) != 0);
    addTextField(map, "tags", d, 8187, 1025);
    mapAddInt64(map, "file_handle", int64_t(recordU64(d, 9216)));
    mapAddInt64(map, "preview_file_handle", int64_t(recordU64(d, 9224)));
    addTextField(map, "source", d, 9232, 260);
    mapAddInt(map, "file_size", recordI32(d, 9492));
    mapAddInt(map, "preview_file_size", recordI32(d, 9496));
    addTextField(map, "url", d, 9500, 256);
    addRealField(map, "votes_up", d, 9756);
    addRealField(map, "votes_down", d, 9760);
    // The score is a 32-bit float stored in the record. Its bits are copied rather than converted:
    // 0x3F800000 gives 1.0, where a numeric conversion would give 1065353216.
    const uint32_t scoreBits = recordU32(d, 9764);
    float score;
    std::memcpy(&score, &scoreBits, sizeof score);
    mapAddReal(map, "score", double(score));
    addRealField(map, "child_count", d, 9768);
    // The low 32 bits of owner_id, stored as a signed integer, so a low word of 0xFFFFFFFF appears
    // as -1.
    mapAddInt(map, "owner_account_id", int32_t(uint32_t(recordU64(d, 8160))));
}
