/*
 * Gives games their script functions for the online service: overlay, cloud files, screenshots,
 * statistics, leaderboards and user-made items. Registration settles the application id, starts
 * the service and then adds one table of rows. Apart from the plain readiness row, a call passes a
 * gate that answers a fixed default while the service is off; otherwise its body reads the
 * arguments, calls a library interface or a helper from the neighbouring modules, and writes the
 * result. Item updates and queries work through handles: one row returns the handle, setter rows
 * take it, and a last row submits or sends it. Accepted statistic changes only raise a flag for a
 * later store.
 */
#include "net/online_service_builtins.h"

#include <algorithm>
#include <cinttypes>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "base/debug_output.h"
#include "base/path_layer.h"
#include "data/game_data.h"
#include "io/container_builders.h"
#include "net/leaderboards.h"
#include "net/online_service_bridge.h"
#include "net/online_service_results.h"
#include "vm/argument_readers.h"
#include "vm/builtin_registry.h"
#include "vm/runtime_error.h"

int64_t onlineServiceArgInt64(const Value* arguments, int32_t i) { return getArgInt64(arguments, i); }

// Joins two 32-bit halves into one 64-bit result, after releasing what the result held before. Low
// 5 and high 1 give 4294967301; all bits set in both halves give -1, which is how the gate builds
// its 64-bit default.
void setInt64FromWords(Value* result, uint32_t low, uint32_t high) {
    result->release();
    *result = Value::makeInt64(int64_t(uint64_t(high) << 32 | low));
}

// Tests the count before the kinds, so the loop reads only arguments that were really given. Kinds
// must match exactly, with no conversion, and the first mismatch ends the check. The message
// counts arguments from 1, so k = 0 is reported as argument 1. After a false the error has already
// been raised, and the caller should just return.
bool checkOnlineServiceArguments(int32_t argumentCount, const Value* arguments, int32_t expectedCount,
                                 const ValueKind* expectedKinds) {
    char message[256];
    if (argumentCount != expectedCount) {
        std::snprintf(message, sizeof message, "%s: %" PRId32 " arguments expected, %" PRId32 " given",
                      currentBuiltinName(), expectedCount, argumentCount);
        raiseRuntimeError(message, false);
        return false;
    }
    for (int32_t k = 0; k < expectedCount; ++k) {
        if (arguments[k].kind() == expectedKinds[k]) continue;
        std::snprintf(message, sizeof message, "%s: argument %" PRId32 " is of the wrong kind", currentBuiltinName(),
                      k + 1);
        raiseRuntimeError(message, false);
        return false;
    }
    return true;
}

namespace {

// The largest cloud file read into memory.
constexpr int32_t kMostCloudFileBytes = 64 * 1024 * 1024;
// The folder text the install information fills.
constexpr uint32_t kInstallFolderSize = 512;

// A game picks a dialog by its position here, so the order is part of the script interface: 0
// opens "friends" and 5 opens "stats".
const char* const kOverlayDialogs[] = {"friends", "community", "players", "settings", "group", "stats"};
// Indexed by the status number that itemUpdateProgress gets from the library, so the order must
// follow those numbers.
const char* const kUpdateStatusNames[] = {"invalid",           "preparing_config",  "preparing_content",
                                          "uploading_content", "uploading_preview", "committing_changes"};
const char* const kUnknownUpdateStatus = "unknown";

// Dereferences without a check, so it may be used only in bodies that run behind the gate. The
// same goes for stats() and content(), which are built on it.
OnlineServiceContext& ctx() { return *onlineServiceContext; }

// The format must hold exactly one %s, which receives the text. Prefix and line end are added
// here, so callers pass neither.
void logLine(const char* format, const char* text) {
    debugOutputStream.print("Online service: ");
    debugOutputStream.print(format, text);
    debugOutputStream.print("\n");
}

// ---- the gate ----

// What a row answers while the service is not ready.
enum class Default { Real, Int64, Text, Preset };

// Wraps a body in the readiness test. Both the default and the body are template arguments, so
// each pairing becomes a plain function of its own that a table row can hold. While the service is
// off the body never runs, which is what lets bodies use the interfaces unchecked. A yes-or-no row
// therefore has three answers: 1, 0, and -1 for a service that is off.
template <Default D, auto Body>
void gated(Call& c) {
    if (onlineServiceAvailable()) {
        Body(c);
        return;
    }
    switch (D) {
        case Default::Real:
            setRealResult(c.result, -1);
            break;
        case Default::Int64:
            setInt64FromWords(c.result, 0xFFFFFFFFu, 0xFFFFFFFFu);
            break;
        case Default::Text:
            // A null text is also what cloudFileRead answers when there is nothing to return.
            c.result->setString(nullptr);
            break;
        // Leaves the result exactly as the caller prepared it.
        case Default::Preset:
            break;
    }
}

// A gated row; its argument names, when given, name each of its N arguments.
template <Default D, int32_t N, auto Body, ArgumentNames Names>
constexpr BuiltinTableRow gatedRow(const char* name) {
    return builtinRow<N, gated<D, Body>, Names>(name);
}
template <int32_t N, auto Body, ArgumentNames Names = "">
constexpr BuiltinTableRow realRow(const char* name) {
    return gatedRow<Default::Real, N, Body, Names>(name);
}
template <int32_t N, auto Body, ArgumentNames Names = "">
constexpr BuiltinTableRow int64Row(const char* name) {
    return gatedRow<Default::Int64, N, Body, Names>(name);
}
template <int32_t N, auto Body, ArgumentNames Names = "">
constexpr BuiltinTableRow textRow(const char* name) {
    return gatedRow<Default::Text, N, Body, Names>(name);
}
template <int32_t N, auto Body, ArgumentNames Names = "">
constexpr BuiltinTableRow presetRow(const char* name) {
    return gatedRow<Default::Preset, N, Body, Names>(name);
}

// ---- readers and results ----

// A text argument; a missing text (the reader has reported it) is the empty
// one.
const char* text(Call& c, int32_t i) {
    // Never returns null, so the result can go straight to strlen, a %s or the library.
    const char* t = getArgString(c.args, i);
    return t ? t : "";
}
// The conversion keeps all 64 bits: a handle with its top bit set travels through the script as a
// negative number and comes back unchanged.
uint64_t handleArg(Call& c, int32_t i) { return uint64_t(onlineServiceArgInt64(c.args, i)); }
// Negative numbers wrap around: -1 becomes 4294967295. An upper bound alone is then enough to
// reject them, as overlayOpen relies on.
uint32_t uintArg(Call& c, int32_t i) { return uint32_t(getArgInt32(c.args, i)); }

void setReal(Call& c, double d) { setRealResult(c.result, d); }
void setTruth(Call& c, bool b) { setReal(c, b ? 1.0 : 0.0); }
// Goes through a double, which holds every 32-bit unsigned number exactly, so values above
// 2147483647 stay positive.
void setUnsigned(Call& c, uint32_t n) { setReal(c, double(n)); }
// Used for ids and handles: a real keeps only 53 bits of precision and would change large ones.
void setInt64(Call& c, uint64_t n) { setInt64FromWords(c.result, uint32_t(n), uint32_t(n >> 32)); }
void setText(Call& c, const char* t) { c.result->setString(t); }

// A file a game names, looked up in the save area and then in the bundle;
// empty when neither has it.
std::string resolveGameFile(const char* name) {
    // The save area comes first, so a file the game has saved hides a bundled one of the same
    // name.
    if (saveFileExists(name)) return resolveSavePath(name);
    if (bundleFileExists(name)) return resolveBundlePath(name);
    return {};
}

// A folder a game names, in the save area and then in the bundle; empty when
// neither is a directory.
std::string resolveGameFolder(const char* name) {
    // With an error code passed in, is_directory reports a file system failure as "not a
    // directory" instead of throwing, and the search moves on to the bundle.
    std::error_code error;
    std::string path = resolveSavePath(name);
    if (!path.empty() && std::filesystem::is_directory(path, error)) return path;
    path = resolveBundlePath(name);
    if (!path.empty() && std::filesystem::is_directory(path, error)) return path;
    return {};
}

// ---- overlay, user, cloud files, screenshots and applications ----

void overlayOpen(Call& c) {
    const uint32_t index = uintArg(c, 0);
    // Also catches negative indexes, which uintArg has turned into very large ones.
    if (index >= std::size(kOverlayDialogs)) {
        setReal(c, 0);
        return;
    }
    ctx().social->ops->openOverlay(ctx().social, kOverlayDialogs[index]);
    setReal(c, 1);
}
// Only an answer of exactly 1 counts as enabled, while the cloud rows below that compare with 0
// accept any non-zero answer.
void overlayEnabled(Call& c) { setTruth(c, ctx().utilities->ops->overlayEnabled(ctx().utilities) == 1); }
void overlayActiveRow(Call& c) { setTruth(c, overlayActive); }
void userName(Call& c) { setText(c, ctx().social->ops->userName(ctx().social)); }
void onlineServiceReadyBuiltin(Call& c) { setTruth(c, onlineServiceAvailable()); }
void cloudAppEnabled(Call& c) { setTruth(c, ctx().cloudFiles->ops->appEnabled(ctx().cloudFiles) != 0); }
void cloudAccountEnabled(Call& c) { setTruth(c, ctx().cloudFiles->ops->accountEnabled(ctx().cloudFiles) != 0); }
void cloudPersisted(Call& c) { setTruth(c, ctx().cloudFiles->ops->persisted(ctx().cloudFiles, text(c, 0)) != 0); }

void cloudQuota(Call& c, bool total) {
    // One library call fills both figures and the flag picks one. They start at 0, so a call that
    // writes nothing answers 0. The chosen figure is then read as unsigned: a field holding
    // -2147483648 answers 2147483648.
    int32_t totalBytes = 0, availableBytes = 0;
    ctx().cloudFiles->ops->quota(ctx().cloudFiles, &totalBytes, &availableBytes);
    setUnsigned(c, uint32_t(total ? totalBytes : availableBytes));
}
void cloudQuotaTotal(Call& c) { cloudQuota(c, true); }
void cloudQuotaFree(Call& c) { cloudQuota(c, false); }

// Forget, write, then sync to every platform; true when the write was accepted.
bool writeCloudFile(const char* name, const void* data, int32_t length) {
    PfosCloudFiles* cloud = ctx().cloudFiles;
    // Forgetting comes before the write and its answer is not looked at. If the write is then
    // refused, the sync is skipped, but the forget has already been done.
    cloud->ops->forget(cloud, name);
    if (cloud->ops->write(cloud, name, data, length) != 1) return false;
    cloud->ops->syncPlatforms(cloud, name, -1);
    return true;
}

void cloudFileWrite(Call& c) {
    const char* name = text(c, 0);
    const char* data = text(c, 1);
    // Never more than the text holds: a longer length would send what lies past
    // it.
    const int64_t available = int64_t(std::strlen(data));
    // Held in 64 bits so that it compares with the text length without narrowing; after both
    // limits it fits int32_t again. For the text "hello", a length of 10 becomes 5 and a length of
    // -3 becomes 0. Since the limit comes from strlen, nothing after a zero byte is sent.
    int64_t length = getArgInt32(c.args, 2);
    if (length < 0) length = 0;
    if (length > available) length = available;
    setTruth(c, writeCloudFile(name, data, int32_t(length)));
}

void cloudFileWriteLocal(Call& c) {
    const char* name = text(c, 0);
    const char* path = text(c, 1);
    // The path names a local file, looked up in the save area and then the bundle; the other
    // argument is the name the file gets in the cloud.
    const std::string resolved = resolveGameFile(path);
    if (resolved.empty()) {
        logLine("no local file %s to write to the cloud", path);
        setReal(c, 0);
        return;
    }
    // The size limit keeps the byte count within what the int32_t cast below can hold.
    const auto bytes = readWholeFile(resolved, uint64_t(INT32_MAX) - 1);
    if (!bytes) {
        logLine("cannot read %s for the cloud", resolved.c_str());
        setReal(c, 0);
        return;
    }
    setTruth(c, writeCloudFile(name, bytes->data(), int32_t(bytes->size())));
}

void cloudFileRead(Call& c) {
    PfosCloudFiles* cloud = ctx().cloudFiles;
    const char* name = text(c, 0);
    // A missing file, an empty one, one over the limit and a failed read all give a null text.
    // Only the missing and the oversized file are logged.
    if (cloud->ops->exists(cloud, name) != 1) {
        logLine("no cloud file %s", name);
        setText(c, nullptr);
        return;
    }
    const int32_t size = cloud->ops->size(cloud, name);
    if (size <= 0) {
        setText(c, nullptr);
        return;
    }
    // Tested before the allocation, so a size above 64 MiB never reserves memory.
    if (size > kMostCloudFileBytes) {
        logLine("cloud file %s is too large to read", name);
        setText(c, nullptr);
        return;
    }
    // The extra byte is for the terminator. With nothrow, a failed allocation gives a null pointer
    // and thus a null text instead of an exception. A read that returns fewer bytes than the
    // announced size counts as failed, so no partly filled block is handed on.
    std::unique_ptr<char[]> block(new (std::nothrow) char[size_t(size) + 1]);
    if (!block || cloud->ops->read(cloud, name, block.get(), size) != size) {
        setText(c, nullptr);
        return;
    }
    // Ends the block as a C string, so the script sees the content only up to the first zero byte
    // in the file.
    block[size_t(size)] = 0;
    setText(c, block.get());
}

void cloudFileDelete(Call& c) { setTruth(c, ctx().cloudFiles->ops->remove(ctx().cloudFiles, text(c, 0)) == 1); }
void cloudFileExists(Call& c) { setTruth(c, ctx().cloudFiles->ops->exists(ctx().cloudFiles, text(c, 0)) == 1); }
// Passes on the library's own number, without asking first whether the file exists.
void cloudFileSize(Call& c) { setReal(c, ctx().cloudFiles->ops->size(ctx().cloudFiles, text(c, 0))); }
void cloudFileShare(Call& c) { setReal(c, shareCloudFile(text(c, 0))); }
void cloudFilePublish(Call& c) { setReal(c, publishCloudFile(text(c, 0), text(c, 1), text(c, 2), text(c, 3))); }

void screenshotRequestedRow(Call& c) {
    // Reading clears the flag, so each request is reported once: the first call after it answers 1
    // and the next answers 0, until another request sets the flag again.
    const bool requested = screenshotRequested;
    screenshotRequested = false;
    setTruth(c, requested);
}

void screenshotAdd(Call& c) {
    const char* path = text(c, 0);
    const int32_t width = getArgInt32(c.args, 1);
    const int32_t height = getArgInt32(c.args, 2);
    const std::string resolved = resolveGameFile(path);
    if (resolved.empty()) {
        logLine("no screenshot file %s", path);
        // Cannot be mistaken for an answer from the library, because setUnsigned below never gives
        // a negative number.
        setReal(c, -1);
        return;
    }
    PfosScreenshots* shots = ctx().screenshots;
    setUnsigned(c, shots->ops->addToLibrary(shots, resolved.c_str(), nullptr, width, height));
}

void userLoggedOn(Call& c) { setTruth(c, ctx().user->ops->loggedOn(ctx().user) != 0); }
// Written as a 64-bit value because a real could not hold every id exactly.
void userId(Call& c) { setInt64(c, ctx().user->ops->userId(ctx().user)); }
void appInstalled(Call& c) {
    setTruth(c, ctx().applications->ops->appInstalled(ctx().applications, uintArg(c, 0)) != 0);
}
void language(Call& c) { setText(c, ctx().applications->ops->currentLanguage(ctx().applications)); }
void languages(Call& c) { setText(c, ctx().applications->ops->availableLanguages(ctx().applications)); }
void overlayOpenWebPage(Call& c) {
    ctx().social->ops->openOverlayWebPage(ctx().social, text(c, 0));
    // The 1 says that the call was made, not that a page was shown.
    setReal(c, 1);
}
void overlayOpenUser(Call& c) {
    const char* dialog = text(c, 0);
    // The dialog name goes to the library as the game wrote it, whereas overlayOpen picks from a
    // fixed list.
    ctx().social->ops->openOverlayForUser(ctx().social, dialog, handleArg(c, 1));
    setReal(c, 1);
}
void overlayOpenStore(Call& c) {
    ctx().social->ops->openOverlayStore(ctx().social, uintArg(c, 0), 0);
    setReal(c, 1);
}
void userNameRequest(Call& c) { setReal(c, requestUserName(handleArg(c, 0))); }
void appId(Call& c) { setUnsigned(c, ownApplicationId()); }
// The cast keeps the low 32 bits of the user id: 0x100000007 answers 7. ownAccountId cuts the id
// the same way for the item queries.
void userAccountId(Call& c) { setUnsigned(c, uint32_t(ctx().user->ops->userId(ctx().user))); }

// ---- statistics and achievements ----

PfosStatistics* stats() { return ctx().statistics; }

// Rows that wait for the statistics: 0 without a call until they are received.
template <auto Body>
void afterStats(Call& c) {
    // A second gate inside the first. With the service off such a row answers -1; with the service
    // ready but the statistics not yet received it answers 0, the same as a refused call.
    if (!statsReceived) {
        setReal(c, 0);
        return;
    }
    Body(c);
}

// A setter's answer: accepted (exactly 1) marks the statistics for storing.
void setterAnswer(Call& c, pfos_bool answer) {
    // The flag is only ever raised here, so a refused change cannot cancel the store an earlier
    // accepted one is waiting for. The bridge stores once per game step, so several changes made
    // in one step share a single store.
    if (answer == 1) statsStorePending = true;
    setTruth(c, answer == 1);
}

void achievementSet(Call& c) { setterAnswer(c, stats()->ops->setAchievement(stats(), text(c, 0))); }
void achievementGet(Call& c) {
    pfos_bool achieved = 0;
    // Two answers are needed: whether the lookup worked and whether the achievement is unlocked. A
    // failed lookup reads as not unlocked.
    const bool ok = stats()->ops->getAchievement(stats(), text(c, 0), &achieved) != 0;
    setTruth(c, ok && achieved != 0);
}
void achievementClear(Call& c) { setterAnswer(c, stats()->ops->clearAchievement(stats(), text(c, 0))); }
void statSetInt(Call& c) {
    const char* name = text(c, 0);
    setterAnswer(c, stats()->ops->setStatInt(stats(), name, getArgInt32(c.args, 1)));
}
void statSetReal(Call& c) {
    const char* name = text(c, 0);
    // Read as a whole number: a fraction is dropped.
    setterAnswer(c, stats()->ops->setStatReal(stats(), name, float(getArgInt32(c.args, 1))));
}
void statUpdateRate(Call& c) {
    const char* name = text(c, 0);
    const float count = float(getArgDouble(c.args, 1));
    const double length = getArgDouble(c.args, 2);
    setterAnswer(c, stats()->ops->updateRateStat(stats(), name, count, length));
}
void statGetInt(Call& c) {
    int32_t value = 0;
    const bool ok = stats()->ops->getStatInt(stats(), text(c, 0), &value) != 0;
    // A failed read answers 0, whatever the library may have left in the value.
    setReal(c, ok ? value : 0);
}
// Serves two rows of the table, the one for real statistics and the one for rates.
void statGetReal(Call& c) {
    float value = 0;
    const bool ok = stats()->ops->getStatReal(stats(), text(c, 0), &value) != 0;
    setReal(c, ok ? double(value) : 0);
}

// The resets write no result, also while the statistics are not there.
template <bool AchievementsToo>
void statsReset(Call&) {
    // Makes this test itself instead of going through afterStats, which would write a 0. Together
    // with the preset default of its rows, the result stays untouched on every path.
    if (!statsReceived) return;
    stats()->ops->resetAllStats(stats(), AchievementsToo);
    // Marked without looking at the library's answer, unlike the setters, so a store follows each
    // reset that was asked for.
    statsStorePending = true;
}
void statsReady(Call& c) { setTruth(c, statsReceived); }

// ---- leaderboards ----

void leaderboardCreate(Call& c) {
    const char* name = text(c, 0);
    const int32_t sortMethod = getArgInt32(c.args, 1);
    const int32_t displayType = getArgInt32(c.args, 2);
    if (!userSignedIn()) {
        logLine("no leaderboard %s: the user is not signed in", name);
        setReal(c, 0);
        return;
    }
    // What this returns is not used: the 1 below means the user was signed in and the request was
    // handed on, not that the board exists yet.
    findOrCreateLeaderboard(name, sortMethod, displayType);
    setReal(c, 1);
}
// The four upload rows share uploadScore and differ in which extras they read. A row without a
// buffer argument passes -1 for it, and one without a force argument passes false.
void scoreUpload(Call& c) { setReal(c, uploadScore(text(c, 0), getArgInt32(c.args, 1), -1, false)); }
void scoreUploadWithBuffer(Call& c) {
    setReal(c, uploadScore(text(c, 0), getArgInt32(c.args, 1), getArgInt32(c.args, 2), false));
}
void scoreUploadForced(Call& c) {
    setReal(c, uploadScore(text(c, 0), getArgInt32(c.args, 1), -1, getArgBool(c.args, 2)));
}
void scoreUploadWithBufferForced(Call& c) {
    setReal(c, uploadScore(text(c, 0), getArgInt32(c.args, 1), getArgInt32(c.args, 2), getArgBool(c.args, 3)));
}
// The kind is fixed per table row: 0 for the plain download and 1 for the one around the user. The
// friends row below passes 2 with an empty range of 0 to 0, as it has no range arguments.
template <int32_t Kind>
void scoresDownload(Call& c) {
    setReal(c, downloadScores(text(c, 0), Kind, getArgInt32(c.args, 1), getArgInt32(c.args, 2)));
}
void scoresDownloadFriends(Call& c) { setReal(c, downloadScores(text(c, 0), 2, 0, 0)); }

// ---- user-generated content ----

PfosContent* content() { return ctx().content; }

void sharedFileDownload(Call& c) {
    const uint64_t file = handleArg(c, 0);
    setReal(c, downloadSharedFile(file, text(c, 1)));
}
void itemCreate(Call& c) { setReal(c, createItem(uintArg(c, 0), getArgInt32(c.args, 1))); }
void itemUpdateStart(Call& c) {
    const uint32_t app = uintArg(c, 0);
    // The handle returned here is what the item setter, progress and submit rows expect as their
    // first argument. While the service is off this row leaves its result untouched, unlike the
    // query rows, which answer -1.
    setInt64(c, content()->ops->startItemUpdate(content(), app, handleArg(c, 1)));
}

// Rows that pass a handle and one more argument on and answer true or false.
template <auto Operation, typename Read>
void handleSetter(Call& c, Read read) {
    // The handle is argument 0 in each of these rows. The reader passed in supplies argument 1
    // with the type the operation takes, and it runs after the handle has been read.
    const uint64_t handle = handleArg(c, 0);
    setTruth(c, Operation(content(), handle, read(c)) != 0);
}
template <auto Operation>
void handleText(Call& c) {
    handleSetter<Operation>(c, [](Call& call) { return text(call, 1); });
}
template <auto Operation>
void handleInt(Call& c) {
    handleSetter<Operation>(c, [](Call& call) { return getArgInt32(call.args, 1); });
}
template <auto Operation>
void handleFlag(Call& c) {
    // Any non-zero number becomes 1, so 5 and -1 both switch the option on.
    handleSetter<Operation>(c, [](Call& call) { return pfos_bool(getArgInt32(call.args, 1) != 0); });
}

// The operations of the content interface, as plain functions.
#define CONTENT_OP(name, Arg) \
    pfos_bool name(PfosContent* self, uint64_t handle, Arg value) { return self->ops->name(self, handle, value); }
// The library's operations are pointers found at run time and cannot be template arguments; these
// wrappers can. The macro uses one name for both the wrapper and the field it calls, so a new
// entry must be spelled like the field and given its value type.
CONTENT_OP(setItemTitle, const char*)
CONTENT_OP(setItemDescription, const char*)
CONTENT_OP(setItemVisibility, int32_t)
CONTENT_OP(setFileNameFilter, const char*)
CONTENT_OP(setMatchAnyTag, pfos_bool)
CONTENT_OP(setSearchText, const char*)
CONTENT_OP(setTrendDays, int32_t)
CONTENT_OP(addRequiredTag, const char*)
CONTENT_OP(addExcludedTag, const char*)
CONTENT_OP(setLongDescription, pfos_bool)
CONTENT_OP(setTotalOnly, pfos_bool)
CONTENT_OP(setCacheAge, int32_t)
#undef CONTENT_OP

void itemSetTags(Call& c) {
    const uint64_t update = handleArg(c, 0);
    // The texts of the array's first row, in order; they stay the array's during
    // the call.
    std::vector<const char*> tags;
    const Value& array = c.args[1];
    // Anything but an array with at least one row leaves the list empty, which ends in the answer
    // 0 below.
    if (array.is(ValueKind::Array) && array.arr && array.arr->rowCount > 0) {
        const ArrayRow& row = array.arr->rows[0];
        tags.reserve(size_t(row.count > 0 ? row.count : 0));
        for (int32_t k = 0; k < row.count; ++k) {
            const Value& element = row.elements[k];
            // Elements of other kinds are skipped rather than converted: "a", 3, "b" sends two
            // tags. A string element without text still counts, as an empty tag.
            if (element.is(ValueKind::String)) tags.push_back(element.stringText() ? element.stringText() : "");
        }
    }
    // An empty list never reaches the library, so this row cannot be used to remove all tags.
    if (tags.empty()) {
        setReal(c, 0);
        return;
    }
    setTruth(c, content()->ops->setItemTags(content(), update, tags.data(), int32_t(tags.size())) != 0);
}

void itemSetContent(Call& c) {
    const uint64_t update = handleArg(c, 0);
    const char* folder = text(c, 1);
    // Looks for a directory, so a plain file of that name is not accepted.
    const std::string resolved = resolveGameFolder(folder);
    if (resolved.empty()) {
        logLine("no content folder %s", folder);
        setReal(c, 0);
        return;
    }
    logLine("item content from %s", resolved.c_str());
    const bool ok = content()->ops->setItemContent(content(), update, resolved.c_str()) != 0;
    logLine("item content %s", ok ? "accepted" : "refused");
    setTruth(c, ok);
}

void itemSetPreview(Call& c) {
    const uint64_t update = handleArg(c, 0);
    const char* file = text(c, 1);
    // Looks for a file in the save area and then the bundle; the library gets the resolved path,
    // not the game's name for it.
    const std::string resolved = resolveGameFile(file);
    if (resolved.empty()) {
        logLine("no preview file %s", file);
        setReal(c, 0);
        return;
    }
    logLine("item preview from %s", resolved.c_str());
    const bool ok = content()->ops->setItemPreview(content(), update, resolved.c_str()) != 0;
    logLine("item preview %s", ok ? "accepted" : "refused");
    setTruth(c, ok);
}

void itemSubmit(Call& c) {
    const uint64_t update = handleArg(c, 0);
    setReal(c, submitItemUpdate(update, text(c, 1)));
}

void itemUpdateProgress(Call& c) {
    const uint64_t update = handleArg(c, 0);
    const int32_t map = getArgInt32(c.args, 1);
    uint64_t processed = 0, total = 0;
    const int32_t status = content()->ops->itemUpdateProgress(content(), update, &processed, &total);
    // The range test guards the table on both sides: 3 gives "uploading_content", while -1 and 6
    // give "unknown". The raw number still goes into the map next to the name.
    const char* name = status >= 0 && status < int32_t(std::size(kUpdateStatusNames)) ? kUpdateStatusNames[status]
                                                                                      : kUnknownUpdateStatus;
    // A negative id means that no map was given: nothing is filled in, yet the row still answers
    // 1.
    if (map >= 0) {
        // Cleared first so that no entry from an earlier call survives.
        clearMapById(map);
        mapAddInt(map, "update_status", status);
        mapAddText(map, "update_status_text", name);
        // Byte counts are stored as reals, which are exact up to 2 to the power of 53.
        mapAddReal(map, "bytes_processed", double(processed));
        mapAddReal(map, "bytes_total", double(total));
    }
    setReal(c, 1);
}

void itemSubscribe(Call& c) { setReal(c, subscribeItem(handleArg(c, 0))); }
void itemUnsubscribe(Call& c) { setReal(c, unsubscribeItem(handleArg(c, 0))); }
void subscribedItemCount(Call& c) { setUnsigned(c, content()->ops->subscribedItemCount(content())); }

void subscribedItemList(Call& c) {
    const int32_t list = getArgInt32(c.args, 0);
    uint32_t count = content()->ops->subscribedItemCount(content());
    if (list < 0) {
        setReal(c, 0);
        return;
    }
    // Cleared even when there are no subscriptions, so the list never shows the items of an
    // earlier call.
    clearListById(list);
    uint32_t returned = 0;
    if (count != 0) {
        if (count > kMostSubscribedItems) {
            debugOutputStream.print("Online service: only the first %" PRIu32 " subscribed items are listed\n",
                                    kMostSubscribedItems);
            // Lowered before the vector is sized, so the limit bounds both the memory and the
            // number asked for.
            count = kMostSubscribedItems;
        }
        std::vector<uint64_t> items(count);
        // The library may report another number than was asked for. Taking the smaller one keeps
        // the loop inside the vector: with room for 10, a report of 8 lists 8 and a report of 12
        // lists 10.
        returned = std::min(content()->ops->subscribedItems(content(), items.data(), count), count);
        for (uint32_t k = 0; k < returned; ++k) listAddInt64(list, int64_t(items[k]));
    }
    setUnsigned(c, returned);
}

void itemInstallInfo(Call& c) {
    const uint64_t item = handleArg(c, 0);
    const int32_t map = getArgInt32(c.args, 1);
    const uint32_t state = content()->ops->itemState(content(), item);
    uint64_t sizeOnDisk = 0;
    uint32_t timestamp = 0;
    // Starts zero-filled, so the folder reads as empty when the library writes nothing.
    char folder[kInstallFolderSize] = {};
    const bool ok =
        content()->ops->itemInstallInfo(content(), item, &sizeOnDisk, folder, kInstallFolderSize, &timestamp) != 0;
    const std::string folderText = recordText(folder, 0, kInstallFolderSize);
    if (map >= 0) {
        // Cleared on failure too: a failed lookup leaves an empty map, not the values of another
        // item.
        clearMapById(map);
        if (ok) {
            mapAddReal(map, "size_on_disk", double(sizeOnDisk));
            mapAddInt(map, "legacy", int32_t(state & kItemStateLegacy));
            mapAddText(map, "folder", folderText.c_str());
        }
    }
    // Does not depend on the map, so a call with a negative map id has the same effect on the
    // folder. It needs the state and folder of a successful lookup, hence the test.
    if (ok) allowItemFolder(item, state, folderText);
    setTruth(c, ok);
}

void itemDownloadInfo(Call& c) {
    const uint64_t item = handleArg(c, 0);
    const int32_t map = getArgInt32(c.args, 1);
    uint64_t downloaded = 0, total = 0;
    const bool ok = content()->ops->itemDownloadInfo(content(), item, &downloaded, &total) != 0;
    const uint32_t state = content()->ops->itemState(content(), item);
    if (map >= 0) {
        clearMapById(map);
        if (ok) {
            // The flags keep the value of their bit instead of becoming 1, so scripts must test
            // for non-zero. A state of 20 gives 16 for "downloading", 4 for "installed" and 0 for
            // the other three.
            mapAddInt(map, "needs_update", int32_t(state & 8));
            mapAddInt(map, "downloading", int32_t(state & 16));
            mapAddReal(map, "bytes_downloaded", double(downloaded));
            mapAddReal(map, "bytes_total", double(total));
            mapAddInt(map, "legacy_item", int32_t(state & 2));
            mapAddInt(map, "download_pending", int32_t(state & 32));
            mapAddInt(map, "installed", int32_t(state & 4));
        }
    }
    setTruth(c, ok);
}

void itemDetailsRequest(Call& c) {
    const uint64_t item = handleArg(c, 0);
    setReal(c, requestItemDetails(item, uintArg(c, 1)));
}

uint32_t ownAccountId() { return uint32_t(ctx().user->ops->userId(ctx().user)); }

void queryUserItemsWith(Call& c, uint32_t account, uint32_t creator, uint32_t consumer) {
    const int32_t listType = getArgInt32(c.args, 0);
    const int32_t matchingType = getArgInt32(c.args, 1);
    const int32_t sortOrder = getArgInt32(c.args, 2);
    const uint32_t page = uintArg(c, 3);
    // The answer is a query handle as a 64-bit value, to be passed to the query setter rows and
    // finally to the send row.
    setInt64(c, content()->ops->queryUserItems(content(), listType, matchingType, sortOrder, page, account, creator,
                                               consumer));
}
// The short form asks about the signed-in user's own account, with creator 0 and this application
// as consumer; the long form below takes all three from arguments 4 to 6.
void queryUserItems(Call& c) { queryUserItemsWith(c, ownAccountId(), 0, ownApplicationId()); }
void queryUserItemsFor(Call& c) { queryUserItemsWith(c, uintArg(c, 4), uintArg(c, 5), uintArg(c, 6)); }

void queryAllItemsWith(Call& c, uint32_t creator, uint32_t consumer) {
    const int32_t queryType = getArgInt32(c.args, 0);
    const int32_t matchingType = getArgInt32(c.args, 1);
    const uint32_t page = uintArg(c, 2);
    setInt64(c, content()->ops->queryAllItems(content(), queryType, matchingType, page, creator, consumer));
}
// As with the user queries, the short form fills in creator 0 and this application as consumer,
// and the long form reads both from the script.
void queryAllItems(Call& c) { queryAllItemsWith(c, 0, ownApplicationId()); }
void queryAllItemsFor(Call& c) { queryAllItemsWith(c, uintArg(c, 3), uintArg(c, 4)); }

void querySend(Call& c) { setReal(c, sendItemQuery(handleArg(c, 0))); }

// Positions fix the function ids.
constexpr BuiltinTableRow kOnlineServiceRows[] = {
    realRow<1, overlayOpen, "index">("online_service_overlay_open"),
    realRow<0, overlayEnabled>("online_service_overlay_enabled"),
    realRow<0, overlayActiveRow>("online_service_overlay_active"),
    textRow<0, userName>("online_service_user_name"),
    builtinRow<0, onlineServiceReadyBuiltin>("online_service_ready"),
    realRow<0, cloudAppEnabled>("online_service_cloud_app_enabled"),
    realRow<0, cloudAccountEnabled>("online_service_cloud_account_enabled"),
    realRow<1, cloudPersisted, "name">("online_service_cloud_file_persisted"),
    realRow<0, cloudQuotaTotal>("online_service_cloud_quota_total"),
    realRow<0, cloudQuotaFree>("online_service_cloud_quota_free"),
    realRow<3, cloudFileWrite, "name, data, length">("online_service_cloud_file_write"),
    realRow<2, cloudFileWriteLocal, "name, path">("online_service_cloud_file_write_local"),
    textRow<1, cloudFileRead, "name">("online_service_cloud_file_read"),
    realRow<1, cloudFileDelete, "name">("online_service_cloud_file_delete"),
    realRow<1, cloudFileExists, "name">("online_service_cloud_file_exists"),
    realRow<1, cloudFileSize, "name">("online_service_cloud_file_size"),
    realRow<1, cloudFileShare, "name">("online_service_cloud_file_share"),
    realRow<4, cloudFilePublish, "file, preview, title, description">("online_service_cloud_file_publish"),
    realRow<0, screenshotRequestedRow>("online_service_screenshot_requested"),
    realRow<3, screenshotAdd, "path, width, height">("online_service_screenshot_add"),
    realRow<0, userLoggedOn>("online_service_user_logged_on"),
    int64Row<0, userId>("online_service_user_id"),
    realRow<1, appInstalled, "app id">("online_service_app_installed"),
    textRow<1, language>("online_service_language"),
    textRow<1, languages>("online_service_languages"),
    realRow<1, overlayOpenWebPage, "url">("online_service_overlay_open_web_page"),
    realRow<2, overlayOpenUser, "dialog, user">("online_service_overlay_open_user"),
    realRow<1, overlayOpenStore, "app id">("online_service_overlay_open_store"),
    realRow<1, userNameRequest, "user">("online_service_user_name_request"),
    realRow<1, afterStats<achievementSet>, "name">("online_service_achievement_set"),
    realRow<1, afterStats<achievementGet>, "name">("online_service_achievement_get"),
    realRow<1, afterStats<achievementClear>, "name">("online_service_achievement_clear"),
    realRow<2, afterStats<statSetInt>, "name, value">("online_service_stat_set_int"),
    realRow<2, afterStats<statSetReal>, "name, value">("online_service_stat_set_real"),
    realRow<3, afterStats<statUpdateRate>, "name, count, length">("online_service_stat_update_rate"),
    realRow<1, afterStats<statGetInt>, "name">("online_service_stat_get_int"),
    realRow<1, afterStats<statGetReal>, "name">("online_service_stat_get_real"),
    realRow<1, afterStats<statGetReal>, "name">("online_service_stat_get_rate"),
    presetRow<0, statsReset<false>>("online_service_stats_reset"),
    presetRow<0, statsReset<true>>("online_service_stats_reset_all"),
    realRow<0, statsReady>("online_service_stats_ready"),
    realRow<3, leaderboardCreate, "name, sort method, display type">("online_service_leaderboard_create"),
    realRow<2, scoreUpload, "name, score">("online_service_score_upload"),
    realRow<3, scoresDownload<1>, "name, start, end">("online_service_scores_download_around_user"),
    realRow<3, scoresDownload<0>, "name, start, end">("online_service_scores_download"),
    realRow<1, scoresDownloadFriends, "name">("online_service_scores_download_friends"),
    realRow<3, scoreUploadWithBuffer, "name, score, buffer">("online_service_score_upload_with_buffer"),
    realRow<3, scoreUploadForced, "name, score, force">("online_service_score_upload_forced"),
    realRow<4, scoreUploadWithBufferForced, "name, score, buffer, force">("online_service_score_upload_with_buffer_forced"),
    realRow<0, appId>("online_service_app_id"),
    realRow<0, userAccountId>("online_service_user_account_id"),
    realRow<2, sharedFileDownload, "file handle, name">("online_service_shared_file_download"),
    realRow<2, itemCreate, "app id, file type">("online_service_item_create"),
    presetRow<2, itemUpdateStart, "app id, item">("online_service_item_update_start"),
    realRow<2, handleText<setItemTitle>, "update, text">("online_service_item_set_title"),
    realRow<2, handleText<setItemDescription>, "update, text">("online_service_item_set_description"),
    realRow<2, handleInt<setItemVisibility>, "update, visibility">("online_service_item_set_visibility"),
    realRow<2, itemSetTags, "update, array of texts">("online_service_item_set_tags"),
    realRow<2, itemSetContent, "update, folder">("online_service_item_set_content"),
    realRow<2, itemSetPreview, "update, file">("online_service_item_set_preview"),
    realRow<2, itemSubmit, "update, change note">("online_service_item_submit"),
    realRow<2, itemUpdateProgress, "update, map">("online_service_item_update_progress"),
    realRow<1, itemSubscribe, "item">("online_service_item_subscribe"),
    realRow<1, itemUnsubscribe, "item">("online_service_item_unsubscribe"),
    realRow<0, subscribedItemCount>("online_service_subscribed_item_count"),
    realRow<1, subscribedItemList, "list">("online_service_subscribed_item_list"),
    realRow<2, itemInstallInfo, "item, map">("online_service_item_install_info"),
    realRow<2, itemDownloadInfo, "item, map">("online_service_item_download_info"),
    realRow<2, itemDetailsRequest, "item, max age">("online_service_item_details_request"),
    int64Row<4, queryUserItems, "list type, matching type, sort order, page">("online_service_query_user_items"),
    int64Row<7, queryUserItemsFor, "list type, matching type, sort order, page, account, creator app, consumer app">("online_service_query_user_items_for"),
    int64Row<3, queryAllItems, "query type, matching type, page">("online_service_query_all_items"),
    int64Row<5, queryAllItemsFor, "query type, matching type, page, creator app, consumer app">("online_service_query_all_items_for"),
    realRow<2, handleText<setFileNameFilter>, "query, text">("online_service_query_set_file_name_filter"),
    realRow<2, handleFlag<setMatchAnyTag>, "query, flag">("online_service_query_set_match_any_tag"),
    realRow<2, handleText<setSearchText>, "query, text">("online_service_query_set_search_text"),
    realRow<2, handleInt<setTrendDays>, "query, days">("online_service_query_set_trend_days"),
    realRow<2, handleText<addRequiredTag>, "query, text">("online_service_query_add_required_tag"),
    realRow<2, handleText<addExcludedTag>, "query, text">("online_service_query_add_excluded_tag"),
    realRow<2, handleFlag<setLongDescription>, "query, flag">("online_service_query_set_long_description"),
    realRow<2, handleFlag<setTotalOnly>, "query, flag">("online_service_query_set_total_only"),
    realRow<2, handleInt<setCacheAge>, "query, seconds">("online_service_query_set_cache_age"),
    realRow<1, querySend, "query">("online_service_query_send"),
};
// Stops the build when a row is added or lost without this number being changed. It cannot notice
// two rows that have swapped places, which would swap their ids.
static_assert(sizeof kOnlineServiceRows / sizeof kOnlineServiceRows[0] == 83);

}  // namespace

void registerOnlineServiceBuiltins() {
    // The service starts before any of its built-ins exists; an id given
    // explicitly (negative) is kept over the data file's.
    if (onlineServiceAppId >= 0) onlineServiceAppId = gameData.general.applicationId;
    // Must follow the line that settles the id. An explicit id is stored negated, so "480" is kept
    // as -480, while 0 or a positive value is replaced by the data file's. The table is registered
    // whether or not the start succeeds; with the service off, the gate answers for the rows.
    initOnlineService();
    registerBuiltinTable(kOnlineServiceRows);
}
