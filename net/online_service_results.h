#pragma once
// What the online-service library reports back: the long-lived notification
// callbacks, the requests the family's asynchronous built-ins start (each
// returning a request id from nextAsyncId), the two-stage publishing of a
// cloud file and the folders of installed content items. Every event is an
// asynchronous event of kind 69 with a map. Main thread only: handlers run
// inside the library's run-callbacks call of the per-step pump.
#include <cstddef>
#include <cstdint>
#include <string>

#include "net/online_service_bridge.h"

// The bridge's long-lived result objects: made when the service starts and
// destroyed when it shuts down, in the order the bridge calls them.
void createStatsCallbacks();
void createPublishCallResult();
void createScreenshotCallback();
void createOverlayCallback();
void createContentCallbacks();

void destroyStatsCallbacks();
void destroyPublishState();
void destroyScreenshotCallback();
void destroyOverlayCallback();
void destroyContentCallbacks();

// Flags kept by single callbacks.
extern bool overlayActive;
extern bool screenshotRequested;

// Publishing runs one at a time.
extern bool publishInProgress;
extern bool publishFailed;
extern int32_t pendingShares;

// The item details record and the 3402 record's cached byte after it.
constexpr size_t kItemDetailsSize = 9776;

// A text field of a record: its bytes up to the first zero, never past the field's end.
std::string recordText(const void* record, size_t offset, size_t fieldSize);

// A request in flight: the call result bound to the library's handle and the
// id the game was given. The handler posts what it must; the request is then
// destroyed. Requests the service still owes an answer are destroyed at shutdown.
struct ServiceRequest;
using ServiceRequestHandler = void (*)(ServiceRequest& request, const void* record, bool ioFailure);
struct ServiceRequest {
    ServiceRequest(int32_t resultTypeId, int32_t id, ServiceRequestHandler onResult);
    ServiceCallResult result;
    int32_t requestId;
    ServiceRequestHandler handler;
    std::string localName;    // the name a shared-file download was given
    uint64_t sentHandle = 0;  // the query handle a content query was sent with
};
// Binds a new request to the handle the library answered. A handle of 0 will
// never be answered: nothing is kept and the result is null.
ServiceRequest* startServiceRequest(int32_t resultTypeId, int32_t requestId, uint64_t handle,
                                    ServiceRequestHandler handler);
// The requests still waiting for their answer.
size_t serviceRequestsInFlight();

// The library's own application id (the utilities interface).
uint32_t ownApplicationId();
bool userSignedIn();

// The asynchronous built-ins' entry points; each returns the request id, or
// for sharing and publishing 1 when started and 0 when refused.
int32_t requestUserName(uint64_t user);
int32_t shareCloudFile(const char* name);
int32_t publishCloudFile(const char* file, const char* preview, const char* title, const char* description);
int32_t downloadSharedFile(uint64_t handle, const char* name);
int32_t createItem(uint32_t application, int32_t fileType);
int32_t submitItemUpdate(uint64_t update, const char* note);
int32_t subscribeItem(uint64_t item);
int32_t unsubscribeItem(uint64_t item);
int32_t requestItemDetails(uint64_t item, uint32_t maxAgeSeconds);
int32_t sendItemQuery(uint64_t query);

// Makes an installed item's folder readable through the file layer.
void registerItemFolder(uint64_t item);
// The same for a folder text the install information already gave, with the
// item's state flags (a legacy item's text names its file).
void allowItemFolder(uint64_t item, uint32_t state, std::string folder);
// The library's flag of an item whose folder text names its one file.
constexpr uint32_t kItemStateLegacy = 2;
// The subscribed items one scan (or one list) looks at.
constexpr uint32_t kMostSubscribedItems = 65536;
// Adds every field of an item details record (kItemDetailsSize bytes) to the
// map, in the record's order; keys already in the map keep their values.
void addItemDetailsToMap(int32_t mapId, const void* details);
