#pragma once
// The bridge to the online-service library (platform/online_service_sdk.h):
// start-up (the application id file, the load, the entry points, the
// library's initialisation and its twenty interfaces), the callback objects
// the library reports through, the per-step pump and the shutdown. Without an
// application id, a library or a working initialisation the service stays off
// and nothing else changes. Main thread only.
//
// The library is the one the player names in PLAYFORM_ONLINE_SERVICE_LIBRARY:
// an absolute path to a regular file outside the save areas. Nothing a game
// says can choose it.
#include <cstddef>
#include <cstdint>

#include "platform/online_service_sdk.h"

// The environment variable naming the library.
constexpr const char* kOnlineServiceLibraryVariable = "PLAYFORM_ONLINE_SERVICE_LIBRARY";
// The application id file written beside the program.
constexpr const char* kOnlineServiceAppIdFileName = "playform_appid.txt";

// The twenty interfaces, in their field order; unused ones are asked for and kept only.
struct OnlineServiceContext {
    PfosUser* user = nullptr;
    PfosSocial* social = nullptr;
    PfosUtilities* utilities = nullptr;
    PfosUnused* unused4 = nullptr;
    PfosStatistics* statistics = nullptr;
    PfosApplications* applications = nullptr;
    PfosUnused* unused7 = nullptr;
    PfosUnused* unused8 = nullptr;
    PfosCloudFiles* cloudFiles = nullptr;
    PfosScreenshots* screenshots = nullptr;
    PfosUnused* unused11 = nullptr;
    PfosUnused* unused12 = nullptr;
    PfosUnused* unused13 = nullptr;
    PfosContent* content = nullptr;
    PfosUnused* unused15 = nullptr;
    PfosUnused* unused16 = nullptr;
    PfosUnused* unused17 = nullptr;
    PfosUnused* unused18 = nullptr;
    PfosUnused* unused19 = nullptr;
    PfosUnused* unused20 = nullptr;
};

// The library's ten entry points, in lookup order.
struct ServiceEntryPoints {
    PfosInitFunction init = nullptr;
    PfosRootFunction root = nullptr;
    PfosRunCallbacksFunction runCallbacks = nullptr;
    PfosShutdownFunction shutdown = nullptr;
    PfosUserFunction user = nullptr;
    PfosPipeFunction pipe = nullptr;
    PfosRegisterCallbackFunction registerCallback = nullptr;
    PfosUnregisterCallbackFunction unregisterCallback = nullptr;
    PfosRegisterCallResultFunction registerCallResult = nullptr;
    PfosUnregisterCallResultFunction unregisterCallResult = nullptr;
};

// Bridge state.
extern bool onlineServiceReady;
extern bool onlineServiceAttempted;
extern int32_t onlineServiceAppId;  // 0: no service; negative: given explicitly
extern const char* onlineServiceError;
extern void* serviceLibrary;
extern bool serviceEntryMissing;
extern ServiceEntryPoints serviceEntryPoints;
extern OnlineServiceContext* onlineServiceContext;

// The failure reasons onlineServiceError takes.
extern const char* const kServiceLibraryMissing;
extern const char* const kServiceEntryPointsMissing;
extern const char* const kServiceInitFailed;

// Statistics state: received from the library, and a change waiting to be stored.
extern bool statsReceived;
extern bool statsStorePending;

// The record size of a result-type id (0 for an unknown id).
int32_t serviceRecordSize(int32_t resultTypeId);

// Little-endian fields of a result record.
inline uint8_t recordU8(const void* record, size_t offset) { return static_cast<const uint8_t*>(record)[offset]; }
inline uint32_t recordU32(const void* record, size_t offset) {
    const uint8_t* p = static_cast<const uint8_t*>(record) + offset;
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}
inline int32_t recordI32(const void* record, size_t offset) { return int32_t(recordU32(record, offset)); }
inline uint64_t recordU64(const void* record, size_t offset) {
    return uint64_t(recordU32(record, offset)) | uint64_t(recordU32(record, offset + 4)) << 32;
}

// The common head of every object the library calls back: the C callback
// object it sees, with its record size. Each owner below keeps it as its first
// member, so the library's pointer leads back to the owner.
struct ServiceCallback {
    PfosCallback header;
};

// A notification callback bound to a target and a method for the whole of its life.
class BoundServiceCallback {
public:
    using Method = void (*)(void* target, const void* record);
    // Registers itself for the result type when target and method are both set.
    BoundServiceCallback(int32_t resultTypeId, void* target, Method method);
    BoundServiceCallback(const BoundServiceCallback&) = delete;
    BoundServiceCallback& operator=(const BoundServiceCallback&) = delete;
    ~BoundServiceCallback();
    // Unregisters a registered object, then binds and registers anew.
    void rebind(void* target, Method method);
    bool registered() const { return (callback_.header.flags & PFOS_CALLBACK_REGISTERED) != 0; }
    PfosCallback* object() { return &callback_.header; }

private:
    static void runWithStatus(PfosCallback* self, const void* record, pfos_bool ioFailure, uint64_t handle);
    static void run(PfosCallback* self, const void* record);
    static int32_t resultSize(PfosCallback* self);
    static const PfosCallbackOps kOps;
    void registerIfBound();

    ServiceCallback callback_;
    void* target_ = nullptr;
    Method method_ = nullptr;
};

// The receiver of one call's result, bound to the call's handle.
class ServiceCallResult {
public:
    using Method = void (*)(void* target, const void* record, bool ioFailure);
    explicit ServiceCallResult(int32_t resultTypeId);
    ServiceCallResult(const ServiceCallResult&) = delete;
    ServiceCallResult& operator=(const ServiceCallResult&) = delete;
    // Unregisters a pending handle.
    ~ServiceCallResult();
    // Unregisters a pending handle, binds, and registers a non-zero one.
    void set(uint64_t handle, void* target, Method method);
    // Clears the handle and calls the method (no failure).
    void run(const void* record);
    // Only for the pending handle: clears it and calls the method.
    void runIfHandleMatches(const void* record, bool ioFailure, uint64_t handle);
    uint64_t handle() const { return handle_; }
    bool registered() const { return (callback_.header.flags & PFOS_CALLBACK_REGISTERED) != 0; }
    PfosCallback* object() { return &callback_.header; }

private:
    static void runWithStatusOp(PfosCallback* self, const void* record, pfos_bool ioFailure, uint64_t handle);
    static void runOp(PfosCallback* self, const void* record);
    static int32_t resultSizeOp(PfosCallback* self);
    static const PfosCallbackOps kOps;

    ServiceCallback callback_;
    uint64_t handle_ = 0;
    void* target_ = nullptr;
    Method method_ = nullptr;
};

// Start-up: runs once when the online-service family registers.
void initOnlineService();
// Reads an explicit decimal id and, when it is not 0, starts with its negation.
void reinitOnlineServiceWithAppId(const char* text);
bool onlineServiceAvailable();
// Once per game step: the library's callbacks, then a waiting statistics store.
void serviceOnlineCallbacks();
void storePendingStats();
void shutdownOnlineService();

bool loadServiceLibrary();
bool resolveServiceEntryPoints();
void* resolveServiceEntryPoint(const char* name);
bool startOnlineService();
bool acquireServiceInterfaces(OnlineServiceContext* context);
void unloadServiceLibrary();

// The library's warnings, written to the log as plain text.
void onlineServiceWarning(int32_t severity, const char* text);
