/*
 * Connects the program to an online-service library that is loaded at run time. initOnlineService
 * opens the library named by the environment, fills the table of entry points, starts the service,
 * fetches its interfaces and creates the callback objects. After that, serviceOnlineCallbacks has
 * to be called regularly to deliver results and store pending statistics, and
 * shutdownOnlineService undoes the start in a fixed order. The two callback classes turn the
 * library's C calls into calls of bound methods. The state is global, and the entry points are
 * null whenever the library has been unloaded.
 */
#include "net/online_service_bridge.h"

#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <type_traits>

#include <unistd.h>

#include "base/debug_output.h"
#include "base/path_layer.h"
#include "net/online_service_results.h"
#include "platform/dynamic_library.h"

// True from the end of a successful start until shutdown. The pump and the shutdown do nothing
// while it is false.
bool onlineServiceReady = false;
// Set only when a start has failed, and not cleared in this file, so a failed start is not tried
// again. A normal shutdown leaves it false, which allows another start.
bool onlineServiceAttempted = false;
// The sign carries meaning: 0 leaves the service off, a positive id is also written to the id
// file, and a negative one is an id given explicitly, which skips the file. The service id is the
// absolute value.
int32_t onlineServiceAppId = 0;
// Points at one of the constant texts below, so it needs no freeing. It stays null when a start
// fails for a reason that has no such text.
const char* onlineServiceError = nullptr;
void* serviceLibrary = nullptr;
bool serviceEntryMissing = false;
ServiceEntryPoints serviceEntryPoints;
OnlineServiceContext* onlineServiceContext = nullptr;

const char* const kServiceLibraryMissing = "the online-service library could not be loaded";
const char* const kServiceEntryPointsMissing = "the online-service library lacks entry points";
const char* const kServiceInitFailed = "the online-service library did not initialise";

// Together these two gate storePendingStats: nothing is stored before statistics have been
// received, and a store that is refused leaves the second flag set.
bool statsReceived = false;
bool statsStorePending = false;

namespace {

void logLine(const char* text) { debugOutputStream.print("Online service: %s\n", text); }

struct RecordSize {
    int32_t id;
    int32_t size;
};
// The library asks a callback object for the size of its record, and the answer is looked up here
// by result type. A type used by a callback but absent from this table would report a size of 0.
constexpr RecordSize kRecordSizes[] = {
    {PFOS_RESULT_OVERLAY_ACTIVATED, PFOS_SIZE_OVERLAY_ACTIVATED},
    {PFOS_RESULT_STATS_RECEIVED, PFOS_SIZE_STATS_RECEIVED},
    {PFOS_RESULT_STATS_STORED, PFOS_SIZE_STATS_STORED},
    {PFOS_RESULT_ACHIEVEMENT_STORED, PFOS_SIZE_ACHIEVEMENT_STORED},
    {PFOS_RESULT_LEADERBOARD_FOUND, PFOS_SIZE_LEADERBOARD_FOUND},
    {PFOS_RESULT_SCORES_DOWNLOADED, PFOS_SIZE_SCORES_DOWNLOADED},
    {PFOS_RESULT_SCORE_UPLOADED, PFOS_SIZE_SCORE_UPLOADED},
    {PFOS_RESULT_FILE_SHARED, PFOS_SIZE_FILE_SHARED},
    {PFOS_RESULT_FILE_PUBLISHED, PFOS_SIZE_FILE_PUBLISHED},
    {PFOS_RESULT_SUBSCRIBED, PFOS_SIZE_SUBSCRIBED},
    {PFOS_RESULT_UNSUBSCRIBED, PFOS_SIZE_UNSUBSCRIBED},
    {PFOS_RESULT_SHARED_FILE_DOWNLOADED, PFOS_SIZE_SHARED_FILE_DOWNLOADED},
    {PFOS_RESULT_ITEM_SUBSCRIBED, PFOS_SIZE_ITEM_SUBSCRIBED},
    {PFOS_RESULT_ITEM_UNSUBSCRIBED, PFOS_SIZE_ITEM_UNSUBSCRIBED},
    {PFOS_RESULT_SCREENSHOT_REQUESTED, PFOS_SIZE_SCREENSHOT_REQUESTED},
    {PFOS_RESULT_QUERY_COMPLETED, PFOS_SIZE_QUERY_COMPLETED},
    {PFOS_RESULT_ITEM_DETAILS, PFOS_SIZE_ITEM_DETAILS},
    {PFOS_RESULT_ITEM_CREATED, PFOS_SIZE_ITEM_CREATED},
    {PFOS_RESULT_ITEM_SUBMITTED, PFOS_SIZE_ITEM_SUBMITTED},
    {PFOS_RESULT_ITEM_INSTALLED, PFOS_SIZE_ITEM_INSTALLED},
};

// The entry points by exported name, in lookup order, with where each goes.
template <typename F>
void** slotOf(F& function) {
    // Views a function pointer as a void pointer, so that the address of a symbol can be written
    // into it. This relies on both kinds of pointer having the same size and form, as on POSIX
    // systems.
    return reinterpret_cast<void**>(&function);
}
struct EntryName {
    const char* name;
    // Returns the address of the table member itself, not its value, so that writing through it
    // fills serviceEntryPoints.
    void** (*slot)();
};
// The row count must equal PFOS_ENTRY_POINT_COUNT. Too many rows do not compile, but too few would
// leave rows with a null name and a null slot function, which the resolving loop would then call.
const EntryName kEntryNames[PFOS_ENTRY_POINT_COUNT] = {
    {"pfos_init", [] { return slotOf(serviceEntryPoints.init); }},
    {"pfos_root", [] { return slotOf(serviceEntryPoints.root); }},
    {"pfos_run_callbacks", [] { return slotOf(serviceEntryPoints.runCallbacks); }},
    {"pfos_shutdown", [] { return slotOf(serviceEntryPoints.shutdown); }},
    {"pfos_user", [] { return slotOf(serviceEntryPoints.user); }},
    {"pfos_pipe", [] { return slotOf(serviceEntryPoints.pipe); }},
    {"pfos_register_callback", [] { return slotOf(serviceEntryPoints.registerCallback); }},
    {"pfos_unregister_callback", [] { return slotOf(serviceEntryPoints.unregisterCallback); }},
    {"pfos_register_call_result", [] { return slotOf(serviceEntryPoints.registerCallResult); }},
    {"pfos_unregister_call_result", [] { return slotOf(serviceEntryPoints.unregisterCallResult); }},
};

// The library the player named: an absolute path to a regular file outside the
// save areas. Empty, with the reason, when there is none to load.
std::string serviceLibraryPath(std::string& reason) {
    const char* named = std::getenv(kOnlineServiceLibraryVariable);
    // An unset variable and an empty one are treated alike. This test also makes sure that path[0]
    // below is a real character.
    if (!named || !*named) {
        reason = std::string(kOnlineServiceLibraryVariable) + " names no library";
        return {};
    }
    const std::string path = named;
    if (path[0] != '/') {
        reason = "\"" + path + "\" is not an absolute path";
        return {};
    }
    // A library in a save area is refused before its file is looked at, so this reason wins over
    // an unreadable file.
    if (liesInSaveAreas(path)) {
        reason = "\"" + path + "\" lies in a save area";
        return {};
    }
    const std::string why = unreadableFileReason(path);
    if (!why.empty()) {
        reason = "\"" + path + "\": " + why;
        return {};
    }
    return path;
}

// The id file beside the program, holding the decimal id with no line end;
// written to a temporary file renamed into place, so it is never left half written.
void writeAppIdFile(int32_t id) {
    const std::string path = executableDirectory() + kOnlineServiceAppIdFileName;
    debugOutputStream.print("Online service: application id file %s\n", path.c_str());
    // The process id in the name keeps two running copies of the program from writing to the same
    // temporary file.
    const std::string temporary = path + "." + std::to_string(::getpid()) + ".tmp";
    std::FILE* file = openFileUtf8(temporary, "wb");
    bool written = false;
    if (file) {
        char text[32];
        // Only positive ids get here, so the longest text is 2147483647 with ten digits, well
        // within the array. An id of 1234 writes exactly four bytes.
        const int length = std::snprintf(text, sizeof text, "%" PRId32, id);
        written = std::fwrite(text, 1, size_t(length), file) == size_t(length);
        // The file is closed whether or not the write succeeded, and a failed close counts as a
        // failure because buffered bytes may be written only then. The rename is reached only when
        // both went well, so an existing id file is otherwise left alone.
        written = std::fclose(file) == 0 && written && std::rename(temporary.c_str(), path.c_str()) == 0;
        if (!written) std::remove(temporary.c_str());
    }
    if (!written) debugOutputStream.print("Online service: cannot write the application id file %s\n", path.c_str());
}

// One stage of start-up or shutdown: the line to log, then the function to run.
struct ResultStep {
    const char* line;
    void (*run)();
};
// These run after the interfaces have been obtained and before the service counts as ready. A new
// entry here normally needs its partner in kDestroySteps.
const ResultStep kCreateSteps[] = {
    {"creating the statistics callbacks", createStatsCallbacks},
    {"creating the publishing call result", createPublishCallResult},
    {"creating the screenshot callback", createScreenshotCallback},
    {"creating the overlay callback", createOverlayCallback},
    {"creating the content callbacks", createContentCallbacks},
};
// Run while the library is still started, in the same order as the creation steps and not in
// reverse.
const ResultStep kDestroySteps[] = {
    {"destroying the statistics callbacks", destroyStatsCallbacks},
    {"destroying the publishing state", destroyPublishState},
    {"destroying the screenshot callback", destroyScreenshotCallback},
    {"destroying the overlay callback", destroyOverlayCallback},
    {"destroying the content callbacks", destroyContentCallbacks},
};

void freeContext() {
    delete onlineServiceContext;
    // Set to null so that a second call deletes nothing.
    onlineServiceContext = nullptr;
}

}  // namespace

int32_t serviceRecordSize(int32_t resultTypeId) {
    for (const RecordSize& r : kRecordSizes)
        if (r.id == resultTypeId) return r.size;
    return 0;
}

// ---- callback objects ----

const PfosCallbackOps BoundServiceCallback::kOps = {BoundServiceCallback::runWithStatus, BoundServiceCallback::run,
                                                    BoundServiceCallback::resultSize};

BoundServiceCallback::BoundServiceCallback(int32_t resultTypeId, void* target, Method method)
    : target_(target), method_(method) {
    // The header has to be complete before registerIfBound hands the object to the library, which
    // reaches the object through these fields.
    callback_.header.ops = &kOps;
    callback_.header.flags = 0;
    callback_.header.resultTypeId = resultTypeId;
    registerIfBound();
}

BoundServiceCallback::~BoundServiceCallback() {
    // Unloading the library clears the entry points, so an object destroyed after that skips the
    // call and does not jump into code that is gone.
    if (registered() && serviceEntryPoints.unregisterCallback) serviceEntryPoints.unregisterCallback(object());
}

void BoundServiceCallback::rebind(void* target, Method method) {
    // The old registration ends before the target and method change. Passing null for either one
    // leaves the object unregistered.
    if (registered() && serviceEntryPoints.unregisterCallback) serviceEntryPoints.unregisterCallback(object());
    target_ = target;
    method_ = method;
    registerIfBound();
}

// Needs a target, a method and a loaded library. An object built before the library is loaded is
// not registered later by itself; it takes a rebind.
void BoundServiceCallback::registerIfBound() {
    if (target_ && method_ && serviceEntryPoints.registerCallback)
        serviceEntryPoints.registerCallback(object(), callback_.header.resultTypeId);
}

// The failure flag and the handle are dropped, since a bound method receives only the record.
void BoundServiceCallback::runWithStatus(PfosCallback* self, const void* record, pfos_bool, uint64_t) { run(self, record); }

void BoundServiceCallback::run(PfosCallback* self, const void* record) {
    // Valid only because the header is the first thing in the object; the assertions below guard
    // part of that rule.
    auto* bound = reinterpret_cast<BoundServiceCallback*>(self);
    if (bound->method_) bound->method_(bound->target_, record);
}

int32_t BoundServiceCallback::resultSize(PfosCallback* self) { return serviceRecordSize(self->resultTypeId); }

const PfosCallbackOps ServiceCallResult::kOps = {ServiceCallResult::runWithStatusOp, ServiceCallResult::runOp,
                                                 ServiceCallResult::resultSizeOp};

// Nothing is registered here. The object waits until set gives it the handle of a call.
ServiceCallResult::ServiceCallResult(int32_t resultTypeId) {
    callback_.header.ops = &kOps;
    callback_.header.flags = 0;
    callback_.header.resultTypeId = resultTypeId;
}

ServiceCallResult::~ServiceCallResult() {
    // A call still outstanding is withdrawn, so that the library does not later run an object that
    // no longer exists.
    if (handle_ != 0 && serviceEntryPoints.unregisterCallResult)
        serviceEntryPoints.unregisterCallResult(object(), handle_);
    handle_ = 0;
}

// Waits for one call at a time. After a set with handle 7, a set with handle 9 withdraws 7 and
// registers 9. A handle of 0 withdraws the old call and registers nothing.
void ServiceCallResult::set(uint64_t handle, void* target, Method method) {
    if (handle_ != 0 && serviceEntryPoints.unregisterCallResult)
        serviceEntryPoints.unregisterCallResult(object(), handle_);
    target_ = target;
    method_ = method;
    handle_ = handle;
    if (handle_ != 0 && serviceEntryPoints.registerCallResult) serviceEntryPoints.registerCallResult(object(), handle_);
}

void ServiceCallResult::run(const void* record) {
    // Cleared before the method runs, so that the method may call set for a follow-up call: the
    // finished handle is not withdrawn again, and the new one is not overwritten afterwards.
    handle_ = 0;
    if (method_) method_(target_, record, false);
}

void ServiceCallResult::runIfHandleMatches(const void* record, bool ioFailure, uint64_t handle) {
    // An answer for a call that has since been replaced is ignored: with 9 awaited, a late answer
    // for 7 changes nothing and the wait for 9 goes on.
    if (handle != handle_) return;
    handle_ = 0;
    // The method also runs when the call failed, so it has to look at the failure flag before it
    // trusts the record.
    if (method_) method_(target_, record, ioFailure);
}

void ServiceCallResult::runWithStatusOp(PfosCallback* self, const void* record, pfos_bool ioFailure, uint64_t handle) {
    reinterpret_cast<ServiceCallResult*>(self)->runIfHandleMatches(record, ioFailure != 0, handle);
}

void ServiceCallResult::runOp(PfosCallback* self, const void* record) {
    reinterpret_cast<ServiceCallResult*>(self)->run(record);
}

int32_t ServiceCallResult::resultSizeOp(PfosCallback* self) { return serviceRecordSize(self->resultTypeId); }

// The library calls back through a pointer to the header: it must be the first byte of the owner.
static_assert(std::is_standard_layout_v<BoundServiceCallback>);
// A virtual method, or data members spread over a base class and the class itself, would make
// these fail to compile. They do not test the order of members: callback_ has to stay the first
// one.
static_assert(std::is_standard_layout_v<ServiceCallResult>);

// ---- start-up ----

void initOnlineService() {
    if (onlineServiceReady || onlineServiceAttempted) {
        logLine(onlineServiceReady ? "already started" : "an earlier start failed; not trying again");
        return;
    }
    // Without an id the service is simply off. This is not marked as an attempt, so a later call
    // with an id can still start it.
    if (onlineServiceAppId == 0) return;
    if (onlineServiceAppId < 0) {
        // The id is widened to 64 bits before its sign is changed, because the negative of the
        // smallest 32-bit number does not fit in 32 bits.
        debugOutputStream.print("Online service: application id %" PRId64 " given explicitly\n",
                                -int64_t(onlineServiceAppId));
    } else {
        writeAppIdFile(onlineServiceAppId);
    }
    logLine("loading the library");
    if (loadServiceLibrary()) {
        const bool started = startOnlineService();
        logLine(started ? "started" : "could not start");
        if (started) {
            logLine("ready");
            return;
        }
    } else {
        debugOutputStream.print("Online service: %s\n", onlineServiceError);
    }
    // Reached from both kinds of failure, loading and starting. From here on, further calls end at
    // the first test.
    onlineServiceAttempted = true;
    // The second text is used when a start failed without setting an error, as when an interface
    // is missing.
    logLine(onlineServiceError ? onlineServiceError : "the service could not be started");
    // Also needed when loading failed: a library that lacks entry points has been opened and is
    // still held.
    unloadServiceLibrary();
}

void reinitOnlineServiceWithAppId(const char* text) {
    // Text without leading digits, and a null text, give 0 and are ignored below; "12ab" gives 12.
    const long long id = text ? std::strtoll(text, nullptr, 10) : 0;
    debugOutputStream.print("Online service: application id %lld asked for\n", id);
    // The limits are symmetric so that the negated id always fits in 32 bits. An id of 3000000000
    // is refused.
    if (id == 0 || id < -INT32_MAX || id > INT32_MAX) return;
    // Stored negated to mark it as explicit: "1234" becomes -1234, so initOnlineService does not
    // write the id file.
    onlineServiceAppId = -int32_t(id);
    initOnlineService();
}

bool onlineServiceAvailable() { return onlineServiceReady; }

bool loadServiceLibrary() {
    std::string reason;
    const std::string path = serviceLibraryPath(reason);
    std::string error;
    if (!path.empty()) serviceLibrary = platform::openLibrary(path.c_str(), error);
    // Covers both an unusable path and a failed load; the log then gives the reason that belongs
    // to the case.
    if (!serviceLibrary) {
        debugOutputStream.print("Online service: library not loaded: %s\n",
                                path.empty() ? reason.c_str() : error.c_str());
        onlineServiceError = kServiceLibraryMissing;
        return false;
    }
    // On this failure the library stays open, and the caller has to unload it.
    if (!resolveServiceEntryPoints()) {
        onlineServiceError = kServiceEntryPointsMissing;
        return false;
    }
    return true;
}

bool resolveServiceEntryPoints() {
    serviceEntryMissing = false;
    // The loop goes on after a missing symbol, so the log names all of them in one run. Missing
    // ones are stored as null.
    for (const EntryName& entry : kEntryNames) {
        void* address = resolveServiceEntryPoint(entry.name);
        if (!address) serviceEntryMissing = true;
        *entry.slot() = address;
    }
    return !serviceEntryMissing;
}

void* resolveServiceEntryPoint(const char* name) {
    void* address = platform::findLibrarySymbol(serviceLibrary, name);
    if (!address) debugOutputStream.print("Online service: entry point %s missing: %s\n", name, platform::lastLibraryError());
    return address;
}

// Expects the entry points to be resolved. If it fails, the context is not left behind, but the
// library is still loaded for the caller to close.
bool startOnlineService() {
    logLine("starting");
    debugOutputStream.print("Online service: application id %" PRId64 "\n",
                            onlineServiceAppId < 0 ? -int64_t(onlineServiceAppId) : int64_t(onlineServiceAppId));
    logLine("initialising the library");
    if (!serviceEntryPoints.init()) {
        logLine("the library refused to initialise");
        onlineServiceError = kServiceInitFailed;
        return false;
    }
    onlineServiceContext = new OnlineServiceContext();
    // The library has been initialised by now, so this failure has to shut it down again, unlike a
    // refusal of init above.
    if (!acquireServiceInterfaces(onlineServiceContext)) {
        freeContext();
        serviceEntryPoints.shutdown();
        return false;
    }
    logLine("interfaces obtained; installing the warning hook");
    // Used without a null test because acquireServiceInterfaces has already failed if the root or
    // its operations are absent.
    PfosRoot* root = serviceEntryPoints.root();
    root->ops->setWarningHook(root, onlineServiceWarning);
    for (const ResultStep& step : kCreateSteps) {
        logLine(step.line);
        step.run();
    }
    // Set last, so the pump does nothing until all callback objects exist.
    onlineServiceReady = true;
    logLine("initialisation complete");
    return true;
}

// Fills the context in one chain that stops at the first interface the library does not offer;
// fields after that one are not assigned. All of the listed interfaces are required, including
// those with unused names.
bool acquireServiceInterfaces(OnlineServiceContext* context) {
    PfosRoot* root = serviceEntryPoints.root();
    if (!root || !root->ops) {
        logLine("no root interface");
        return false;
    }
    const int32_t user = serviceEntryPoints.user();
    const int32_t pipe = serviceEntryPoints.pipe();
    const PfosRootOps& r = *root->ops;
    OnlineServiceContext& c = *context;
    // In step order: field 7 is asked for before fields 5 and 6.
    auto got = [](const void* interface, const char* version) {
        if (!interface) debugOutputStream.print("Online service: interface %s not available\n", version);
        return interface != nullptr;
    };
    return got(c.user = r.user(root, user, pipe, PFOS_VERSION_USER), PFOS_VERSION_USER) &&
           got(c.social = r.social(root, user, pipe, PFOS_VERSION_SOCIAL), PFOS_VERSION_SOCIAL) &&
           got(c.utilities = r.utilities(root, pipe, PFOS_VERSION_UTILITIES), PFOS_VERSION_UTILITIES) &&
           got(c.unused4 = r.unused4(root, user, pipe, PFOS_VERSION_UNUSED4), PFOS_VERSION_UNUSED4) &&
           got(c.unused7 = r.unused7(root, user, pipe, PFOS_VERSION_UNUSED7), PFOS_VERSION_UNUSED7) &&
           got(c.statistics = r.statistics(root, user, pipe, PFOS_VERSION_STATISTICS), PFOS_VERSION_STATISTICS) &&
           got(c.applications = r.applications(root, user, pipe, PFOS_VERSION_APPLICATIONS), PFOS_VERSION_APPLICATIONS) &&
           got(c.unused8 = r.unused8(root, user, pipe, PFOS_VERSION_UNUSED8), PFOS_VERSION_UNUSED8) &&
           got(c.cloudFiles = r.cloudFiles(root, user, pipe, PFOS_VERSION_CLOUD_FILES), PFOS_VERSION_CLOUD_FILES) &&
           got(c.screenshots = r.screenshots(root, user, pipe, PFOS_VERSION_SCREENSHOTS), PFOS_VERSION_SCREENSHOTS) &&
           got(c.unused11 = r.unused11(root, user, pipe, PFOS_VERSION_UNUSED11), PFOS_VERSION_UNUSED11) &&
           got(c.unused12 = r.unused12(root, user, pipe, PFOS_VERSION_UNUSED12), PFOS_VERSION_UNUSED12) &&
           got(c.unused13 = r.unused13(root, user, pipe, PFOS_VERSION_UNUSED13), PFOS_VERSION_UNUSED13) &&
           got(c.content = r.content(root, user, pipe, PFOS_VERSION_CONTENT), PFOS_VERSION_CONTENT) &&
           got(c.unused15 = r.unused15(root, user, pipe, PFOS_VERSION_UNUSED15), PFOS_VERSION_UNUSED15) &&
           got(c.unused16 = r.unused16(root, user, pipe, PFOS_VERSION_UNUSED16), PFOS_VERSION_UNUSED16) &&
           got(c.unused17 = r.unused17(root, user, pipe, PFOS_VERSION_UNUSED17), PFOS_VERSION_UNUSED17) &&
           got(c.unused18 = r.unused18(root, user, pipe, PFOS_VERSION_UNUSED18), PFOS_VERSION_UNUSED18) &&
           got(c.unused19 = r.unused19(root, user, pipe, PFOS_VERSION_UNUSED19), PFOS_VERSION_UNUSED19) &&
           got(c.unused20 = r.unused20(root, user, pipe, PFOS_VERSION_UNUSED20), PFOS_VERSION_UNUSED20);
}

void onlineServiceWarning(int32_t severity, const char* text) {
    (void)severity;
    if (!text) return;
    debugOutputStream.write(text);
    const size_t length = std::strlen(text);
    // The length is tested first, since an empty text has no last character to look at. A line
    // break is added only where the text lacks one, so messages neither run together nor leave
    // blank lines.
    if (length == 0 || text[length - 1] != '\n') debugOutputStream.write("\n");
}

// ---- the pump and shutdown ----

void serviceOnlineCallbacks() {
    if (!onlineServiceReady) return;
    // Callbacks come first, so that statistics they report can be stored in the same pass.
    serviceEntryPoints.runCallbacks();
    storePendingStats();
}

void storePendingStats() {
    if (!statsReceived || !statsStorePending) return;
    logLine("storing the statistics");
    PfosStatistics* stats = onlineServiceContext->statistics;
    // A refused store keeps the flag set, and the next pump tries again; an accepted one clears
    // it. The context must exist here, which the pump ensures by its ready test.
    statsStorePending = !stats->ops->storeStats(stats);
}

// The order matters: the callback objects are destroyed while the entry points still work, then
// the service is shut down, then the context is freed, and the library is closed last because the
// earlier steps call into it.
void shutdownOnlineService() {
    if (!onlineServiceReady) return;
    logLine("shutting down");
    for (const ResultStep& step : kDestroySteps) {
        logLine(step.line);
        step.run();
    }
    serviceEntryPoints.shutdown();
    onlineServiceReady = false;
    freeContext();
    unloadServiceLibrary();
}

void unloadServiceLibrary() {
    if (serviceLibrary) platform::closeLibrary(serviceLibrary);
    serviceLibrary = nullptr;
    // Clearing the table is what lets the callback classes see that the library is gone; without
    // it their null tests would pass on stale addresses. Calling this with no library loaded does
    // no harm.
    serviceEntryPoints = ServiceEntryPoints{};
}
