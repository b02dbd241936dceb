/* A stand-in online-service library for tests. It keeps the contracts of
   platform/online_service_sdk.h and records every call with its arguments,
   one line each, in the file named by FAKE_ONLINE_SDK_LOG (so the record
   outlives the library's unloading). Tests steer it before loading through
   FAKE_ONLINE_SDK_FAIL_INIT and FAKE_ONLINE_SDK_NULL_INTERFACE (a field number,
   1 to 20), and afterwards through the fake_* functions found with dlsym:
   queued notifications and call results, answers for the calls (numbers,
   texts and byte blocks the calls copy out), warnings.
   Built twice: complete, and without the pipe accessor and the
   call-result unregistering (FAKE_WITHOUT_TWO_ENTRY_POINTS). */
#define PFOS_IMPLEMENTATION
#include "platform/online_service_sdk.h"

#include <inttypes.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

/* Default visibility keeps a symbol findable with dlsym even in a build that hides symbols by
   default, so a new entry point or steering function has to carry this mark. */
#define EXPORT __attribute__((visibility("default")))

/* ---- the record of calls ---- */

static int callCount;

/* Appends one formatted line to the log. The environment is read on each call, so the log can be
   switched on or redirected while the library is loaded; with the variable unset or empty only the
   counter moves. */
static void rec(const char* format, ...) {
    ++callCount;
    const char* path = getenv("FAKE_ONLINE_SDK_LOG");
    if (!path || !*path) return;
    FILE* file = fopen(path, "a");
    if (!file) return;
    va_list args;
    va_start(args, format);
    vfprintf(file, format, args);
    va_end(args);
    fputc('\n', file);
    /* Closing after each line flushes it to the file, so a test can read the record while the
       library is still loaded and a later crash loses nothing already written. */
    fclose(file);
}

/* Counts calls of rec, not only SDK calls: a pfos_run_callbacks that hands one notification to one
   object adds two, for "run_callbacks" and "deliver". */
EXPORT int fake_call_count(void) { return callCount; }

/* ---- answers: per operation a list of values used in turn, the last one kept;
   a value added once the list is used up is the next answer ---- */

#define MAX_ANSWERS 64
/* Values already used keep their slots, so this bounds the values an operation can get over the
   whole run; a ninth one is dropped. */
#define MAX_ANSWER_VALUES 8
/* Answers for one operation, keyed by the name that also opens its log line. The first count
   values are filled and next is the first one not yet handed out, with 0 <= next <= count. Text
   and numbers are independent, so one key can hold both, as "content.itemInstallInfo" does. */
typedef struct Answer {
    char op[64];
    int64_t values[MAX_ANSWER_VALUES];
    int count, next;
    char text[1024];
    int hasText;
} Answer;
/* The first answerCount entries are in use and none is removed or moved, so pointers to them stay
   good while the library is loaded. */
static Answer answers[MAX_ANSWERS];
static int answerCount;

/* Finds the entry for op, or with create set appends an empty one. Returns null when there is none
   to find or the table is full. Names have to fit in 63 characters to be matched again, because
   the stored copy is cut there. */
static Answer* answerFor(const char* op, int create) {
    for (int k = 0; k < answerCount; ++k)
        if (strcmp(answers[k].op, op) == 0) return &answers[k];
    if (!create || answerCount == MAX_ANSWERS) return NULL;
    Answer* a = &answers[answerCount++];
    memset(a, 0, sizeof *a);
    snprintf(a->op, sizeof a->op, "%s", op);
    return a;
}

/* Adds a value to the operation's answers. */
EXPORT void fake_answer(const char* op, int64_t value) {
    Answer* a = answerFor(op, 1);
    if (a && a->count < MAX_ANSWER_VALUES) a->values[a->count++] = value;
}
/* Unlike numbers, texts are not queued: a second call replaces the first. Null is stored as the
   empty text, and anything beyond 1023 bytes is cut. */
EXPORT void fake_answer_text(const char* op, const char* text) {
    Answer* a = answerFor(op, 1);
    if (!a) return;
    snprintf(a->text, sizeof a->text, "%s", text ? text : "");
    a->hasText = 1;
}

/* Takes the next number for op, or 0 if the test gave none, which reads as false for the
   operations returning pfos_bool. With 5 and 9 given, calls yield 5, 9, 9; if 4 is then added, the
   next call yields 4. */
static int64_t ans(const char* op) {
    Answer* a = answerFor(op, 0);
    if (!a || a->count == 0) return 0;
    /* Once next has reached count, the last value is repeated and next stays put, so a value
       appended later sits exactly at next. */
    int64_t v = a->values[a->next < a->count ? a->next : a->count - 1];
    if (a->next < a->count) ++a->next;
    return v;
}
/* Returns a pointer into the answer table, which a later fake_answer_text for the same op
   overwrites in place. The result is never null, so callers may pass it straight to strlen or a %s
   format. */
static const char* ansText(const char* op) {
    Answer* a = answerFor(op, 0);
    return a && a->hasText ? a->text : "";
}

/* Byte blocks an operation copies out, per index (-1: any index without its own). */
#define MAX_BLOCKS 64
/* One block of bytes for one operation. The bytes are the table's own heap copy, so the test may
   reuse its buffer as soon as fake_answer_bytes returns. */
typedef struct Block {
    char op[64];
    int index;
    unsigned char* bytes;
    int32_t size;
} Block;
static Block blocks[MAX_BLOCKS];
static int blockCount;

EXPORT void fake_answer_bytes(const char* op, int index, const void* bytes, int32_t size) {
    if (blockCount == MAX_BLOCKS || size < 0) return;
    Block* b = &blocks[blockCount];
    /* The extra byte keeps the request above zero: malloc(0) may return null, which would make an
       empty block look like a failed allocation. */
    b->bytes = malloc((size_t)size + 1);
    if (!b->bytes) return;
    memcpy(b->bytes, bytes, (size_t)size);
    snprintf(b->op, sizeof b->op, "%s", op);
    b->index = index;
    b->size = size;
    /* The entry counts only from here, so a failed allocation above leaves the table as it was. */
    ++blockCount;
}

/* An exact index wins over a -1 block whatever their order. With blocks for -1 and 2, index 2 gets
   its own and index 5 gets the -1 block. Among duplicates the first exact one is used, but the
   last one for -1. */
static const Block* blockFor(const char* op, int index) {
    const Block* any = NULL;
    for (int k = 0; k < blockCount; ++k) {
        if (strcmp(blocks[k].op, op) != 0) continue;
        if (blocks[k].index == index) return &blocks[k];
        if (blocks[k].index == -1) any = &blocks[k];
    }
    return any;
}

/* Copies the operation's block for the index into out, at most capacity bytes. */
static void copyBlock(const char* op, int index, void* out, int32_t capacity) {
    /* Without a block, out is left untouched, so callers that need a defined record clear it
       beforehand. A block larger than the capacity is cut, a smaller one leaves the rest of out as
       it was. */
    const Block* b = blockFor(op, index);
    if (b) memcpy(out, b->bytes, (size_t)(b->size < capacity ? b->size : capacity));
}

/* ---- registrations and the queue ---- */

#define MAX_REGISTRATIONS 256
/* One registered object, borrowed and not owned: it has to stay alive while listed, since removal
   writes its flags byte. Notifications are matched by typeId and call results by handle; for a
   call result typeId is stored but not compared. */
typedef struct Registration {
    PfosCallback* object;
    int callResult;
    int32_t typeId;
    uint64_t handle;
} Registration;
static Registration registrations[MAX_REGISTRATIONS];
static int registrationCount;

/* One waiting delivery, which owns its bytes until they are freed by dequeue or taken over by
   pfos_run_callbacks. The handle and ioFailure matter only when callResult is set. */
typedef struct Queued {
    int32_t typeId;
    unsigned char* bytes;
    int32_t size;
    uint64_t handle;
    int callResult;
    pfos_bool ioFailure;
} Queued;
#define MAX_QUEUED 256
/* Packed in the order of queuing: the first queuedCount entries are in use, and removal closes the
   gap. */
static Queued queue[MAX_QUEUED];
static int queuedCount;

/* The object's flags byte and result-type id, read at the header's offsets. */
static uint8_t flagsOf(const PfosCallback* object) {
    uint8_t flags;
    memcpy(&flags, (const char*)object + PFOS_CALLBACK_FLAGS_OFFSET, 1);
    return flags;
}
static int32_t typeIdOf(const PfosCallback* object) {
    int32_t id;
    /* Copying the bytes needs no particular alignment and breaks no aliasing rule, and it follows
       the offset the header promises rather than a field name. */
    memcpy(&id, (const char*)object + PFOS_CALLBACK_TYPE_OFFSET, 4);
    return id;
}
/* Changes only the registered bit inside the caller's object and keeps the other flags as they
   are. */
static void setRegistered(PfosCallback* object, int on) {
    uint8_t flags = flagsOf(object);
    flags = on ? (uint8_t)(flags | PFOS_CALLBACK_REGISTERED) : (uint8_t)(flags & ~PFOS_CALLBACK_REGISTERED);
    memcpy((char*)object + PFOS_CALLBACK_FLAGS_OFFSET, &flags, 1);
}

/* Lists the object and marks it. When the table is full nothing is listed and the mark is not set
   either. Repeats are not merged: an object registered twice for one type is run twice per
   notification. */
static void addRegistration(PfosCallback* object, int callResult, int32_t typeId, uint64_t handle) {
    if (registrationCount == MAX_REGISTRATIONS) return;
    Registration r = {object, callResult, typeId, handle};
    registrations[registrationCount++] = r;
    setRegistered(object, 1);
}
/* Needs an index below registrationCount. Later entries move down one place, so the order of
   registration, which is the order of delivery, is kept, but indexes held across this call go
   stale. */
static void removeRegistration(int index) {
    /* This has to come before the move, which overwrites the slot holding the object pointer. */
    setRegistered(registrations[index].object, 0);
    memmove(&registrations[index], &registrations[index + 1],
            (size_t)(registrationCount - index - 1) * sizeof registrations[0]);
    --registrationCount;
}

/* Queues a private copy of the record. A full queue, a negative size or a failed allocation drops
   it without a word; a test can tell from fake_queued_count not having risen. */
static void enqueue(int32_t typeId, const void* bytes, int32_t size, uint64_t handle, int callResult,
                    pfos_bool ioFailure) {
    if (queuedCount == MAX_QUEUED || size < 0) return;
    Queued q = {typeId, NULL, size, handle, callResult, ioFailure};
    /* The zeroed buffer lets a test pass null bytes with a size and have a record of zeros
       delivered. The extra byte gives a record of size 0 a real pointer too. */
    q.bytes = calloc(1, (size_t)size + 1);
    if (!q.bytes) return;
    if (bytes && size > 0) memcpy(q.bytes, bytes, (size_t)size);
    queue[queuedCount++] = q;
}
/* Frees the entry's bytes and closes the gap. A caller that wants to keep the bytes sets the
   slot's pointer to null first, as free ignores null. */
static void dequeue(int index) {
    free(queue[index].bytes);
    memmove(&queue[index], &queue[index + 1], (size_t)(queuedCount - index - 1) * sizeof queue[0]);
    --queuedCount;
}

EXPORT void fake_queue_notification(int32_t typeId, const void* bytes, int32_t size) {
    enqueue(typeId, bytes, size, 0, 0, 0);
}
/* The handle has to equal the one the object is registered with. The result may be queued before
   that registration, since it waits in the queue until the handle turns up. */
EXPORT void fake_queue_call_result(int32_t typeId, const void* bytes, int32_t size, uint64_t handle,
                                   int ioFailure) {
    /* Comparing with 0 first turns any non-zero int into exactly 1, so narrowing to pfos_bool
       cannot lose it, as it could with a value like 256 in an 8-bit type. */
    enqueue(typeId, bytes, size, handle, 1, (pfos_bool)(ioFailure != 0));
}
/* Includes call results that stayed behind because their handle is not registered, so the count
   need not be 0 after pfos_run_callbacks. */
EXPORT int fake_queued_count(void) { return queuedCount; }
EXPORT int fake_registration_count(void) { return registrationCount; }

/* Calls the object's three operations by their places in its table: 0 with
   the record, an I/O failure and the handle, 1 with the record, then 2,
   whose answer it returns. */
EXPORT int32_t fake_probe_callback(PfosCallback* object, const void* record, uint64_t handle) {
    /* The operations are reached by position and not by the header's field names, so an object
       whose table is laid out in another order shows up as the wrong function running. */
    typedef void (*Slot0)(PfosCallback*, const void*, pfos_bool, uint64_t);
    typedef void (*Slot1)(PfosCallback*, const void*);
    typedef int32_t (*Slot2)(PfosCallback*);
    /* Relies on the table pointer being the very first thing in the object. */
    const void* const* table = *(const void* const* const*)object;
    Slot0 first;
    Slot1 second;
    Slot2 third;
    /* ISO C defines no conversion from a data pointer to a function pointer, so the pointer's
       bytes are copied instead. */
    memcpy(&first, &table[0], sizeof first);
    memcpy(&second, &table[1], sizeof second);
    memcpy(&third, &table[2], sizeof third);
    first(object, record, 1, handle);
    second(object, record);
    return third(object);
}

/* ---- settings made before loading ---- */

static int failInit = -1;    /* -1: as the environment says */
/* -1 means undecided and matches no field. 0 means that no interface is withheld, because field
   numbers start at 1. */
static int nullInterface = -1;

/* A value of 0 or more set before pfos_init overrides the environment, so 0 forces success even
   when the variable asks for failure; -1 hands the decision back to the environment. */
EXPORT void fake_fail_init(int on) { failInit = on; }
/* Acts on later requests to the root interface, which compare the number each time; pointers
   already handed out are unaffected. */
EXPORT void fake_null_interface(int field) { nullInterface = field; }

/* Unset, empty and non-numeric text all give 0, which both settings read as no interference. */
static int envNumber(const char* name) {
    const char* text = getenv(name);
    return text && *text ? atoi(text) : 0;
}

/* ---- the interfaces ---- */

static PfosWarningHook warningHook;

/* Runs the hook directly on the caller's thread, before returning. Without a hook the warning is
   dropped. */
EXPORT void fake_warn(int32_t severity, const char* text) {
    if (warningHook) warningHook(severity, text);
}

/* This is the pattern for the operations below: record the call first, then answer from the table
   under the name used in the record. The self pointer is not used, as all state is in file-level
   variables. */
static pfos_bool userLoggedOn(PfosUser* self) {
    rec("user.loggedOn");
    return (pfos_bool)ans("user.loggedOn");
}
static uint64_t userUserId(PfosUser* self) {
    rec("user.userId");
    /* A 64-bit id passes through the signed table without losing bits: an answer of -1 arrives as
       the largest uint64_t value. */
    return (uint64_t)ans("user.userId");
}
/* The operation tables are filled by position, so the order has to follow the header's struct.
   Swapping two entries of the same signature would still compile and answer the wrong call. */
static const PfosUserOps userOps = {userLoggedOn, userUserId};
static PfosUser userInterface = {&userOps};

static const char* socialUserName(PfosSocial* self) {
    rec("social.userName");
    return ansText("social.userName");
}
static const char* socialOtherUserName(PfosSocial* self, uint64_t user) {
    rec("social.otherUserName %" PRIu64, user);
    return ansText("social.otherUserName");
}
static void socialOpenOverlay(PfosSocial* self, const char* dialog) { rec("social.openOverlay %s", dialog); }
static void socialOpenOverlayWebPage(PfosSocial* self, const char* url) { rec("social.openOverlayWebPage %s", url); }
static void socialOpenOverlayForUser(PfosSocial* self, const char* dialog, uint64_t user) {
    rec("social.openOverlayForUser %s %" PRIu64, dialog, user);
}
static void socialOpenOverlayStore(PfosSocial* self, uint32_t appId, int32_t flag) {
    rec("social.openOverlayStore %" PRIu32 " %" PRId32, appId, flag);
}
static pfos_bool socialRequestUserInformation(PfosSocial* self, uint64_t user, pfos_bool namesOnly) {
    rec("social.requestUserInformation %" PRIu64 " %d", user, namesOnly);
    return (pfos_bool)ans("social.requestUserInformation");
}
static const PfosSocialOps socialOps = {socialUserName,           socialOtherUserName,      socialOpenOverlay,
                                        socialOpenOverlayWebPage, socialOpenOverlayForUser, socialOpenOverlayStore,
                                        socialRequestUserInformation};
static PfosSocial socialInterface = {&socialOps};

static uint32_t utilitiesAppId(PfosUtilities* self) {
    rec("utilities.appId");
    return (uint32_t)ans("utilities.appId");
}
static pfos_bool utilitiesOverlayEnabled(PfosUtilities* self) {
    rec("utilities.overlayEnabled");
    return (pfos_bool)ans("utilities.overlayEnabled");
}
static const PfosUtilitiesOps utilitiesOps = {utilitiesAppId, utilitiesOverlayEnabled};
static PfosUtilities utilitiesInterface = {&utilitiesOps};

/* Defines an operation that takes just a name. STAT_NAMED(setAchievement) makes
   stats_setAchievement, which logs and answers as "statistics.setAchievement"; function, record
   and answer key come from one word and so cannot drift apart. */
#define STAT_NAMED(op)                                                  \
    static pfos_bool stats_##op(PfosStatistics* self, const char* name) { \
        rec("statistics." #op " %s", name);                             \
        return (pfos_bool)ans("statistics." #op);                       \
    }
static pfos_bool stats_requestCurrentStats(PfosStatistics* self) {
    rec("statistics.requestCurrentStats");
    return (pfos_bool)ans("statistics.requestCurrentStats");
}
static pfos_bool stats_storeStats(PfosStatistics* self) {
    rec("statistics.storeStats");
    return (pfos_bool)ans("statistics.storeStats");
}
STAT_NAMED(setAchievement)
STAT_NAMED(clearAchievement)
static pfos_bool stats_getAchievement(PfosStatistics* self, const char* name, pfos_bool* achieved) {
    /* The value written out has its own key, separate from the returned success, and is written
       even when the call answers 0. A test usually has to set both. */
    rec("statistics.getAchievement %s", name);
    *achieved = (pfos_bool)ans("statistics.getAchievement.achieved");
    return (pfos_bool)ans("statistics.getAchievement");
}
static pfos_bool stats_setStatInt(PfosStatistics* self, const char* name, int32_t value) {
    rec("statistics.setStatInt %s %" PRId32, name, value);
    return (pfos_bool)ans("statistics.setStatInt");
}
static pfos_bool stats_setStatReal(PfosStatistics* self, const char* name, float value) {
    /* Nine significant digits identify a float exactly, and the 17 used for the double in
       stats_updateRateStat do the same there, so a test can compare the logged value without loss. */
    rec("statistics.setStatReal %s %.9g", name, (double)value);
    return (pfos_bool)ans("statistics.setStatReal");
}
static pfos_bool stats_updateRateStat(PfosStatistics* self, const char* name, float count, double length) {
    rec("statistics.updateRateStat %s %.9g %.17g", name, (double)count, length);
    return (pfos_bool)ans("statistics.updateRateStat");
}
static pfos_bool stats_getStatInt(PfosStatistics* self, const char* name, int32_t* value) {
    rec("statistics.getStatInt %s", name);
    *value = (int32_t)ans("statistics.getStatInt.value");
    return (pfos_bool)ans("statistics.getStatInt");
}
/* Answers are whole numbers, so fractions travel scaled: 1500 comes out as 1.5 and -250 as -0.25. */
static pfos_bool stats_getStatReal(PfosStatistics* self, const char* name, float* value) {
    rec("statistics.getStatReal %s", name);
    /* The answer is the value in thousandths. */
    *value = (float)ans("statistics.getStatReal.value") / 1000.0f;
    return (pfos_bool)ans("statistics.getStatReal");
}
static pfos_bool stats_resetAllStats(PfosStatistics* self, pfos_bool achievementsToo) {
    rec("statistics.resetAllStats %d", achievementsToo);
    return (pfos_bool)ans("statistics.resetAllStats");
}
static uint64_t stats_findLeaderboard(PfosStatistics* self, const char* name) {
    rec("statistics.findLeaderboard %s", name);
    return (uint64_t)ans("statistics.findLeaderboard");
}
static uint64_t stats_findOrCreateLeaderboard(PfosStatistics* self, const char* name, int32_t sortMethod,
                                              int32_t displayType) {
    rec("statistics.findOrCreateLeaderboard %s %" PRId32 " %" PRId32, name, sortMethod, displayType);
    return (uint64_t)ans("statistics.findOrCreateLeaderboard");
}
static const char* stats_leaderboardName(PfosStatistics* self, uint64_t board) {
    rec("statistics.leaderboardName %" PRIu64, board);
    return ansText("statistics.leaderboardName");
}
static uint64_t stats_uploadScore(PfosStatistics* self, uint64_t board, int32_t method, int32_t score,
                                  const int32_t* details, int32_t detailCount) {
    /* Each detail takes nine characters, a space and eight hex digits, and one byte is left for
       the terminator. Details 1 and -1 give " 00000001 ffffffff". */
    char words[64 * 9 + 1] = "";
    /* Only the first 64 details are written out, while the record still shows the full
       detailCount. With a count of 0 the pointer is not read, so it may be null. */
    for (int32_t k = 0; k < detailCount && k < 64; ++k)
        snprintf(words + 9 * k, sizeof words - (size_t)(9 * k), " %08" PRIx32, (uint32_t)details[k]);
    rec("statistics.uploadScore %" PRIu64 " %" PRId32 " %" PRId32 " %" PRId32 "%s", board, method, score, detailCount,
        words);
    return (uint64_t)ans("statistics.uploadScore");
}
static uint64_t stats_downloadScores(PfosStatistics* self, uint64_t board, int32_t kind, int32_t start, int32_t end) {
    rec("statistics.downloadScores %" PRIu64 " %" PRId32 " %" PRId32 " %" PRId32, board, kind, start, end);
    return (uint64_t)ans("statistics.downloadScores");
}
static pfos_bool stats_downloadedEntry(PfosStatistics* self, uint64_t entries, int32_t index, void* entry,
                                       int32_t* details, int32_t maxDetails) {
    rec("statistics.downloadedEntry %" PRIu64 " %" PRId32 " %" PRId32, entries, index, maxDetails);
    /* The caller's entry has to hold at least 32 bytes. Clearing it first gives a defined record
       when the test supplied no block or a shorter one. */
    memset(entry, 0, 32);
    copyBlock("statistics.downloadedEntry", index, entry, 32);
    /* maxDetails counts 32-bit words and copyBlock wants bytes, so 3 allows 12 bytes. With no room
       the pointer is not touched and may be null. The details are not cleared first: without a
       block they keep what the caller had there. */
    if (maxDetails > 0) copyBlock("statistics.downloadedEntry.details", index, details, 4 * maxDetails);
    return (pfos_bool)ans("statistics.downloadedEntry");
}
static const PfosStatisticsOps statisticsOps = {
    stats_requestCurrentStats, stats_storeStats,     stats_setAchievement,     stats_getAchievement,
    stats_clearAchievement,    stats_setStatInt,     stats_setStatReal,        stats_updateRateStat,
    stats_getStatInt,          stats_getStatReal,    stats_resetAllStats,      stats_findLeaderboard,
    stats_findOrCreateLeaderboard, stats_leaderboardName, stats_uploadScore,   stats_downloadScores,
    stats_downloadedEntry};
static PfosStatistics statisticsInterface = {&statisticsOps};

/* The key is "applications.appInstalled", not the function's name; tests have to use the spelling
   of the record. */
static pfos_bool appsInstalled(PfosApplications* self, uint32_t appId) {
    rec("applications.appInstalled %" PRIu32, appId);
    return (pfos_bool)ans("applications.appInstalled");
}
static const char* appsCurrentLanguage(PfosApplications* self) {
    rec("applications.currentLanguage");
    return ansText("applications.currentLanguage");
}
static const char* appsAvailableLanguages(PfosApplications* self) {
    rec("applications.availableLanguages");
    return ansText("applications.availableLanguages");
}
static const PfosApplicationsOps applicationsOps = {appsInstalled, appsCurrentLanguage, appsAvailableLanguages};
static PfosApplications applicationsInterface = {&applicationsOps};

/* The counterpart of STAT_NAMED for cloud files: CLOUD_NAMED(persisted) logs and answers under
   "cloudFiles.persisted". */
#define CLOUD_NAMED(op)                                                   \
    static pfos_bool cloud_##op(PfosCloudFiles* self, const char* name) { \
        rec("cloudFiles." #op " %s", name);                               \
        return (pfos_bool)ans("cloudFiles." #op);                         \
    }
static pfos_bool cloud_appEnabled(PfosCloudFiles* self) {
    rec("cloudFiles.appEnabled");
    return (pfos_bool)ans("cloudFiles.appEnabled");
}
static pfos_bool cloud_accountEnabled(PfosCloudFiles* self) {
    rec("cloudFiles.accountEnabled");
    return (pfos_bool)ans("cloudFiles.accountEnabled");
}
/* Cloud files written through the fake: reads, sizes and the exists test
   answer from them; a name never written is answered from the test's table. */
#define MAX_CLOUD_FILES 32
/* A file kept by cloud_write, which owns the bytes and replaces them on the next write of the same
   name. Entries are not removed, so a pointer to one stays good, unlike a pointer to its bytes. */
typedef struct CloudFile {
    char name[256];
    unsigned char* bytes;
    int32_t size;
} CloudFile;
static CloudFile cloudFiles[MAX_CLOUD_FILES];
static int cloudFileCount;

static CloudFile* cloudFileNamed(const char* name) {
    for (int k = 0; k < cloudFileCount; ++k)
        if (strcmp(cloudFiles[k].name, name) == 0) return &cloudFiles[k];
    return NULL;
}
/* The bytes last written under the name (null when never written). */
EXPORT const void* fake_cloud_file(const char* name, int32_t* size) {
    /* A size of -1 tells a name never written from an empty file, which has size 0. The returned
       pointer is good only until the next kept write under that name. */
    const CloudFile* f = cloudFileNamed(name);
    *size = f ? f->size : -1;
    return f ? f->bytes : NULL;
}

CLOUD_NAMED(persisted)
CLOUD_NAMED(forget)
CLOUD_NAMED(remove)
static pfos_bool cloud_exists(PfosCloudFiles* self, const char* name) {
    rec("cloudFiles.exists %s", name);
    /* For a stored file the answer table is not consulted, so no prepared answer is used up. */
    return cloudFileNamed(name) ? 1 : (pfos_bool)ans("cloudFiles.exists");
}
static pfos_bool cloud_quota(PfosCloudFiles* self, int32_t* total, int32_t* available) {
    rec("cloudFiles.quota");
    *total = (int32_t)ans("cloudFiles.quota.total");
    *available = (int32_t)ans("cloudFiles.quota.available");
    return (pfos_bool)ans("cloudFiles.quota");
}
static pfos_bool cloud_write(PfosCloudFiles* self, const char* name, const void* data, int32_t length) {
    /* Short printable data is recorded as it is, other data by its length only. */
    int printable = length <= 200;
    /* Bytes from 0x20 to 0x7E pass. A line break or a zero byte turns the data into "(bytes)",
       which keeps the record to one readable line. Data of 200 bytes can still be shown, 201
       cannot. */
    for (int32_t k = 0; k < length && printable; ++k)
        printable = ((const unsigned char*)data)[k] >= 0x20 && ((const unsigned char*)data)[k] < 0x7F;
    if (printable)
        rec("cloudFiles.write %s %" PRId32 " %.*s", name, length, (int)length, (const char*)data);
    else
        rec("cloudFiles.write %s %" PRId32 " (bytes)", name, length);
    pfos_bool answer = (pfos_bool)ans("cloudFiles.write");
    /* A write is kept only when the test has prepared the answer 1 for "cloudFiles.write".
       Unanswered, it returns 0 and stores nothing, as a refused write would. */
    if (answer != 1 || length < 0) return answer;
    CloudFile* f = cloudFileNamed(name);
    if (!f && cloudFileCount < MAX_CLOUD_FILES) {
        /* A new name takes the next slot. Its null pointer lets the free below serve first and
           repeated writes alike. */
        f = &cloudFiles[cloudFileCount++];
        snprintf(f->name, sizeof f->name, "%s", name);
        f->bytes = NULL;
    }
    /* With all slots taken by other names the write still reports its answer but is not kept, so
       later reads of the name use the answer table. */
    if (!f) return answer;
    free(f->bytes);
    /* The extra byte gives an empty file a non-null pointer, so fake_cloud_file can tell it from a
       missing one. */
    f->bytes = malloc((size_t)length + 1);
    if (f->bytes && length > 0) memcpy(f->bytes, data, (size_t)length);
    /* If the allocation failed, size 0 keeps the entry consistent, and cloud_read then copies
       nothing from the null pointer. */
    f->size = f->bytes ? length : 0;
    return answer;
}
static pfos_bool cloud_syncPlatforms(PfosCloudFiles* self, const char* name, int32_t platforms) {
    rec("cloudFiles.syncPlatforms %s %" PRId32, name, platforms);
    return (pfos_bool)ans("cloudFiles.syncPlatforms");
}
static int32_t cloud_read(PfosCloudFiles* self, const char* name, void* data, int32_t length) {
    rec("cloudFiles.read %s %" PRId32, name, length);
    const CloudFile* f = cloudFileNamed(name);
    if (f) {
        /* Copies the smaller of the file and the room offered: a 10-byte file read with length 4
           gives 4 bytes. A negative length ends up as 0. */
        int32_t n = f->size < length ? f->size : length;
        if (n > 0) memcpy(data, f->bytes, (size_t)n);
        return n < 0 ? 0 : n;
    }
    /* For a name never written the prepared text stands in for the content. It is copied without
       its terminator, so "abc" read with length 10 returns 3, and the caller must not expect a
       zero byte after it. */
    const char* text = ansText("cloudFiles.read");
    int32_t n = (int32_t)strlen(text);
    if (n > length) n = length;
    memcpy(data, text, (size_t)n);
    return n;
}
static int32_t cloud_size(PfosCloudFiles* self, const char* name) {
    rec("cloudFiles.size %s", name);
    const CloudFile* f = cloudFileNamed(name);
    return f ? f->size : (int32_t)ans("cloudFiles.size");
}
static uint64_t cloud_share(PfosCloudFiles* self, const char* name) {
    rec("cloudFiles.share %s", name);
    return (uint64_t)ans("cloudFiles.share");
}
static uint64_t cloud_publish(PfosCloudFiles* self, const char* file, const char* preview, uint32_t appId,
                              const char* title, const char* description, int32_t visibility, const void* tags,
                              int32_t fileType) {
    /* Only the address of tags is recorded; what it points to is not read. */
    rec("cloudFiles.publish %s %s %" PRIu32 " %s %s %" PRId32 " %p %" PRId32, file, preview, appId, title,
        description, visibility, tags, fileType);
    return (uint64_t)ans("cloudFiles.publish");
}
/* Only the request is recorded; nothing is written to localPath. */
static uint64_t cloud_downloadShared(PfosCloudFiles* self, uint64_t file, const char* localPath, uint32_t priority) {
    rec("cloudFiles.downloadShared %" PRIu64 " %s %" PRIu32, file, localPath, priority);
    return (uint64_t)ans("cloudFiles.downloadShared");
}
static const PfosCloudFilesOps cloudFilesOps = {
    cloud_appEnabled, cloud_accountEnabled, cloud_persisted, cloud_quota, cloud_forget,
    cloud_write,      cloud_syncPlatforms,  cloud_read,      cloud_remove, cloud_exists,
    cloud_size,       cloud_share,          cloud_publish,   cloud_downloadShared};
static PfosCloudFiles cloudFilesInterface = {&cloudFilesOps};

static uint32_t shotsAddToLibrary(PfosScreenshots* self, const char* file, const char* thumbnail, int32_t width,
                                  int32_t height) {
    /* The thumbnail may be null, and null is no valid argument for %s, so a fixed word takes its
       place in the record. */
    rec("screenshots.addToLibrary %s %s %" PRId32 " %" PRId32, file, thumbnail ? thumbnail : "(none)", width, height);
    return (uint32_t)ans("screenshots.addToLibrary");
}
static void shotsHook(PfosScreenshots* self, pfos_bool on) { rec("screenshots.hookScreenshots %d", on); }
static const PfosScreenshotsOps screenshotsOps = {shotsAddToLibrary, shotsHook};
static PfosScreenshots screenshotsInterface = {&screenshotsOps};

/* For operations on a handle and a text. Item updates and queries share it, so the handle in the
   record is whichever of the two the operation takes. */
#define CONTENT_UPDATE_TEXT(op)                                                     \
    static pfos_bool content_##op(PfosContent* self, uint64_t handle, const char* text) { \
        rec("content." #op " %" PRIu64 " %s", handle, text);                       \
        return (pfos_bool)ans("content." #op);                                      \
    }
/* Widening the value to long long lets a single format print int32_t, uint32_t and pfos_bool
   arguments alike. */
#define CONTENT_HANDLE_NUMBER(op, type)                                              \
    static pfos_bool content_##op(PfosContent* self, uint64_t handle, type value) { \
        rec("content." #op " %" PRIu64 " %lld", handle, (long long)value);          \
        return (pfos_bool)ans("content." #op);                                       \
    }
/* The handle is an item for the two subscription calls and a query for sendQuery; the answer is a
   64-bit number rather than a success flag. */
#define CONTENT_CALL_ON(op)                                            \
    static uint64_t content_##op(PfosContent* self, uint64_t handle) { \
        rec("content." #op " %" PRIu64, handle);                       \
        return (uint64_t)ans("content." #op);                          \
    }
static uint64_t content_createItem(PfosContent* self, uint32_t appId, int32_t fileType) {
    rec("content.createItem %" PRIu32 " %" PRId32, appId, fileType);
    return (uint64_t)ans("content.createItem");
}
static uint64_t content_startItemUpdate(PfosContent* self, uint32_t appId, uint64_t item) {
    rec("content.startItemUpdate %" PRIu32 " %" PRIu64, appId, item);
    return (uint64_t)ans("content.startItemUpdate");
}
CONTENT_UPDATE_TEXT(setItemTitle)
CONTENT_UPDATE_TEXT(setItemDescription)
CONTENT_HANDLE_NUMBER(setItemVisibility, int32_t)
static pfos_bool content_setItemTags(PfosContent* self, uint64_t update, const char* const* tags, int32_t count) {
    /* The number of tags varies, so the record is assembled here before the single call of rec.
       Update 5 with tags a and b gives "content.setItemTags 5 2 a b". */
    char line[1024];
    int used = snprintf(line, sizeof line, "content.setItemTags %" PRIu64 " %" PRId32, update, count);
    /* snprintf returns the length the text would have needed, so used can pass the end of line.
       Testing it before each step stops the loop before a write outside the buffer; the record is
       then simply cut. */
    for (int32_t k = 0; k < count && used > 0 && (size_t)used < sizeof line; ++k)
        used += snprintf(line + used, sizeof line - (size_t)used, " %s", tags[k]);
    /* The line goes in as an argument and not as the format, because a tag may contain a percent
       sign. */
    rec("%s", line);
    return (pfos_bool)ans("content.setItemTags");
}
CONTENT_UPDATE_TEXT(setItemContent)
CONTENT_UPDATE_TEXT(setItemPreview)
static uint64_t content_submitItemUpdate(PfosContent* self, uint64_t update, const char* note) {
    rec("content.submitItemUpdate %" PRIu64 " %s", update, note);
    return (uint64_t)ans("content.submitItemUpdate");
}
static int32_t content_itemUpdateProgress(PfosContent* self, uint64_t update, uint64_t* processed, uint64_t* total) {
    rec("content.itemUpdateProgress %" PRIu64, update);
    *processed = (uint64_t)ans("content.itemUpdateProgress.processed");
    *total = (uint64_t)ans("content.itemUpdateProgress.total");
    return (int32_t)ans("content.itemUpdateProgress");
}
CONTENT_CALL_ON(subscribeItem)
CONTENT_CALL_ON(unsubscribeItem)
static uint32_t content_subscribedItemCount(PfosContent* self) {
    rec("content.subscribedItemCount");
    return (uint32_t)ans("content.subscribedItemCount");
}
static uint32_t content_subscribedItems(PfosContent* self, uint64_t* items, uint32_t capacity) {
    rec("content.subscribedItems %" PRIu32, capacity);
    /* Draws from the same answers as content_subscribedItemCount. A single value 3 serves both
       calls, but with 3 then 2 the count call gets 3 and this one 2. */
    uint32_t n = (uint32_t)ans("content.subscribedItemCount");
    if (n > capacity) n = capacity;
    /* The base is asked for again for each item. One answer of 100 gives 100, 101, 102; answers
       100 and 200 give 100, 201, 202, so a consecutive run needs a single value. */
    for (uint32_t k = 0; k < n; ++k) items[k] = (uint64_t)ans("content.subscribedItems.first") + k;
    return n;
}
static uint32_t content_itemState(PfosContent* self, uint64_t item) {
    rec("content.itemState %" PRIu64, item);
    return (uint32_t)ans("content.itemState");
}
static pfos_bool content_itemInstallInfo(PfosContent* self, uint64_t item, uint64_t* sizeOnDisk, char* folder,
                                         uint32_t folderCapacity, uint32_t* timestamp) {
    rec("content.itemInstallInfo %" PRIu64 " %" PRIu32, item, folderCapacity);
    *sizeOnDisk = (uint64_t)ans("content.itemInstallInfo.size");
    /* The path is cut to fit and always terminated: "/mods" with capacity 4 becomes "/mo". With
       capacity 0 the folder is not written and may be null. */
    if (folderCapacity > 0) snprintf(folder, folderCapacity, "%s", ansText("content.itemInstallInfo"));
    *timestamp = (uint32_t)ans("content.itemInstallInfo.timestamp");
    return (pfos_bool)ans("content.itemInstallInfo");
}
static pfos_bool content_itemDownloadInfo(PfosContent* self, uint64_t item, uint64_t* downloaded, uint64_t* total) {
    rec("content.itemDownloadInfo %" PRIu64, item);
    *downloaded = (uint64_t)ans("content.itemDownloadInfo.downloaded");
    *total = (uint64_t)ans("content.itemDownloadInfo.total");
    return (pfos_bool)ans("content.itemDownloadInfo");
}
static uint64_t content_requestItemDetails(PfosContent* self, uint64_t item, uint32_t maxAge) {
    rec("content.requestItemDetails %" PRIu64 " %" PRIu32, item, maxAge);
    return (uint64_t)ans("content.requestItemDetails");
}
static uint64_t content_queryUserItems(PfosContent* self, int32_t listType, int32_t matchingType, int32_t sortOrder,
                                       uint32_t page, uint32_t account, uint32_t creatorApp, uint32_t consumerApp) {
    rec("content.queryUserItems %" PRId32 " %" PRId32 " %" PRId32 " %" PRIu32 " %" PRIu32 " %" PRIu32 " %" PRIu32,
        listType, matchingType, sortOrder, page, account, creatorApp, consumerApp);
    return (uint64_t)ans("content.queryUserItems");
}
static uint64_t content_queryAllItems(PfosContent* self, int32_t queryType, int32_t matchingType, uint32_t page,
                                      uint32_t creatorApp, uint32_t consumerApp) {
    rec("content.queryAllItems %" PRId32 " %" PRId32 " %" PRIu32 " %" PRIu32 " %" PRIu32, queryType, matchingType,
        page, creatorApp, consumerApp);
    return (uint64_t)ans("content.queryAllItems");
}
CONTENT_UPDATE_TEXT(setFileNameFilter)
CONTENT_HANDLE_NUMBER(setMatchAnyTag, pfos_bool)
CONTENT_UPDATE_TEXT(setSearchText)
CONTENT_HANDLE_NUMBER(setTrendDays, uint32_t)
CONTENT_UPDATE_TEXT(addRequiredTag)
CONTENT_UPDATE_TEXT(addExcludedTag)
CONTENT_HANDLE_NUMBER(setLongDescription, pfos_bool)
CONTENT_HANDLE_NUMBER(setTotalOnly, pfos_bool)
CONTENT_HANDLE_NUMBER(setCacheAge, uint32_t)
CONTENT_CALL_ON(sendQuery)
static pfos_bool content_queryResult(PfosContent* self, uint64_t query, uint32_t index, void* details) {
    rec("content.queryResult %" PRIu64 " %" PRIu32, query, index);
    /* The caller's record has to hold 9776 bytes. It is cleared first, so a test may supply just
       the leading part, or no block at all, and the rest reads as zeros. */
    memset(details, 0, 9776);
    copyBlock("content.queryResult", (int)index, details, 9776);
    return (pfos_bool)ans("content.queryResult");
}
static pfos_bool content_releaseQuery(PfosContent* self, uint64_t query) {
    rec("content.releaseQuery %" PRIu64, query);
    return (pfos_bool)ans("content.releaseQuery");
}
/* Filled by position like the other tables. Many of these functions share a signature, so the
   compiler will not notice two swapped entries. */
static const PfosContentOps contentOps = {
    content_createItem,         content_startItemUpdate,  content_setItemTitle,       content_setItemDescription,
    content_setItemVisibility,  content_setItemTags,      content_setItemContent,     content_setItemPreview,
    content_submitItemUpdate,   content_itemUpdateProgress, content_subscribeItem,    content_unsubscribeItem,
    content_subscribedItemCount, content_subscribedItems, content_itemState,          content_itemInstallInfo,
    content_itemDownloadInfo,   content_requestItemDetails, content_queryUserItems,   content_queryAllItems,
    content_setFileNameFilter,  content_setMatchAnyTag,   content_setSearchText,      content_setTrendDays,
    content_addRequiredTag,     content_addExcludedTag,   content_setLongDescription, content_setTotalOnly,
    content_setCacheAge,        content_sendQuery,        content_queryResult,        content_releaseQuery};
static PfosContent contentInterface = {&contentOps};

/* The unused interfaces: asked for, never called. */
static const int unusedOps;
/* Indexed directly by field number, hence 21 entries for fields up to 20, with entry 0 idle. Each
   unused field thus has an address of its own. */
static PfosUnused unusedInterfaces[21];

/* ---- the root interface ---- */

/* The interface of a field unless the test asked for null there. */
static void* offer(int field, void* interface) { return field == nullInterface ? NULL : interface; }

/* Defines the getter for one interface. The request is recorded before offer decides, so the log
   shows it even when null is returned. The version text is logged but not checked. */
#define ROOT_GET(field, name, type, interface)                                                         \
    static type* root_##name(PfosRoot* self, int32_t user, int32_t pipe, const char* version) {        \
        rec("root." #name " %" PRId32 " %" PRId32 " %s", user, pipe, version);                         \
        return (type*)offer(field, interface);                                                         \
    }
/* The table pointer is filled in on request with the address of a plain int. It makes ops
   non-null, but there is no operation behind it to call. */
#define ROOT_UNUSED(field)                                                                              \
    static PfosUnused* root_unused##field(PfosRoot* self, int32_t user, int32_t pipe, const char* version) { \
        rec("root.unused" #field " %" PRId32 " %" PRId32 " %s", user, pipe, version);                  \
        unusedInterfaces[field].ops = &unusedOps;                                                       \
        return (PfosUnused*)offer(field, &unusedInterfaces[field]);                                     \
    }
/* The first argument is the field number that the null-interface setting refers to, and it has to
   match the place in rootOps. */
ROOT_GET(1, user, PfosUser, &userInterface)
ROOT_GET(2, social, PfosSocial, &socialInterface)
static PfosUtilities* root_utilities(PfosRoot* self, int32_t pipe, const char* version) {
    /* Written out rather than made with ROOT_GET because this getter takes a pipe and no user. */
    rec("root.utilities %" PRId32 " %s", pipe, version);
    return (PfosUtilities*)offer(3, &utilitiesInterface);
}
ROOT_UNUSED(4)
ROOT_GET(5, statistics, PfosStatistics, &statisticsInterface)
ROOT_GET(6, applications, PfosApplications, &applicationsInterface)
ROOT_UNUSED(7)
ROOT_UNUSED(8)
ROOT_GET(9, cloudFiles, PfosCloudFiles, &cloudFilesInterface)
ROOT_GET(10, screenshots, PfosScreenshots, &screenshotsInterface)
ROOT_UNUSED(11)
ROOT_UNUSED(12)
ROOT_UNUSED(13)
ROOT_GET(14, content, PfosContent, &contentInterface)
ROOT_UNUSED(15)
ROOT_UNUSED(16)
ROOT_UNUSED(17)
ROOT_UNUSED(18)
ROOT_UNUSED(19)
ROOT_UNUSED(20)
static void root_setWarningHook(PfosRoot* self, PfosWarningHook hook) {
    /* Logs whether a hook was given and not its address, so the record is the same from run to
       run. Passing null removes the hook, after which fake_warn does nothing. */
    rec("root.setWarningHook %s", hook ? "set" : "null");
    warningHook = hook;
}
/* The entries stand in the order of the field numbers 1 to 20, followed by the warning hook's
   setter. */
static const PfosRootOps rootOps = {
    root_user,       root_social,       root_utilities, root_unused4,   root_statistics, root_applications,
    root_unused7,    root_unused8,      root_cloudFiles, root_screenshots, root_unused11, root_unused12,
    root_unused13,   root_content,      root_unused15,  root_unused16,  root_unused17,   root_unused18,
    root_unused19,   root_unused20,     root_setWarningHook};
static PfosRoot rootInterface = {&rootOps};

/* ---- the entry points ---- */

EXPORT pfos_bool pfos_init(void) {
    rec("init");
    /* The environment is read only while the setting is undecided. The outcome is stored, so a
       later change of the variable has no effect on a second pfos_init. */
    if (failInit < 0) failInit = envNumber("FAKE_ONLINE_SDK_FAIL_INIT");
    /* Settled here and not in offer, so before pfos_init the environment's choice of a null
       interface is not yet in force. */
    if (nullInterface < 0) nullInterface = envNumber("FAKE_ONLINE_SDK_NULL_INTERFACE");
    /* Any non-zero setting fails the call. The failure is only reported: the other entry points do
       not check for it. */
    return failInit ? 0 : 1;
}

EXPORT PfosRoot* pfos_root(void) {
    rec("root");
    return &rootInterface;
}

/* Looks only at notification registrations; an object listed just for a call result does not
   count. */
static int stillRegistered(const PfosCallback* object) {
    for (int r = 0; r < registrationCount; ++r)
        if (registrations[r].object == object && !registrations[r].callResult) return 1;
    return 0;
}

/* Runs, on this thread, the queued notifications for every callback registered
   for their type and the call results whose handles are registered; a call
   result whose handle is not registered waits. */
EXPORT void pfos_run_callbacks(void) {
    rec("run_callbacks");
    /* Entries before k are call results left waiting in this run. A delivered entry is removed and
       the next one slides into its place, so k advances only past those that wait. Whatever a
       handler queues goes to the end and is still reached in this run. */
    int k = 0;
    while (k < queuedCount) {
        Queued q = queue[k];
        if (!q.callResult) {
            /* The targets are collected before any handler runs, because handlers may register or
               unregister and so shift the table. An object registered during the delivery does not
               get this notification. */
            PfosCallback* targets[MAX_REGISTRATIONS];
            int n = 0;
            for (int r = 0; r < registrationCount; ++r)
                if (!registrations[r].callResult && registrations[r].typeId == q.typeId) targets[n++] = registrations[r].object;
            /* Ownership of the bytes passes to the local copy q, and the entry leaves the queue
               before any handler runs, so a handler may change the queue freely. A notification
               with no targets is dropped here. */
            queue[k].bytes = NULL;
            dequeue(k);
            for (int t = 0; t < n; ++t) {
                if (!stillRegistered(targets[t])) continue; /* an earlier handler unregistered it */
                rec("deliver %" PRId32 " size %" PRId32, typeIdOf(targets[t]), targets[t]->ops->resultSize(targets[t]));
                /* All targets share one buffer, which is freed after the last of them, so a
                   handler has to copy whatever it wants to keep. */
                targets[t]->ops->run(targets[t], q.bytes);
            }
            free(q.bytes);
            continue;
        }
        int found = -1;
        for (int r = 0; r < registrationCount && found < 0; ++r)
            if (registrations[r].callResult && registrations[r].handle == q.handle) found = r;
        /* Left in the queue for a later run. If a handler further on registers this handle, the
           result still waits for the next pfos_run_callbacks, since k does not go back. */
        if (found < 0) {
            ++k;
            continue;
        }
        /* The pointer is taken first, because the removal overwrites this slot. */
        PfosCallback* object = registrations[found].object;
        /* A call result is delivered once. Removing the registration before the handler runs lets
           the handler register the same object for a new call without that being undone
           afterwards. */
        removeRegistration(found);
        queue[k].bytes = NULL;
        dequeue(k);
        rec("deliver %" PRId32 " handle %" PRIu64 " size %" PRId32, typeIdOf(object), q.handle,
            object->ops->resultSize(object));
        object->ops->runWithStatus(object, q.bytes, q.ioFailure, q.handle);
        free(q.bytes);
    }
}

/* Drops what is queued without delivering it and clears the registered mark on the listed objects,
   which therefore still have to exist. Prepared answers, cloud files and the warning hook are
   kept. */
EXPORT void pfos_shutdown(void) {
    rec("shutdown");
    /* Going from the end means no entries have to be moved. */
    for (int k = queuedCount - 1; k >= 0; --k) dequeue(k);
    while (registrationCount > 0) removeRegistration(registrationCount - 1);
}

EXPORT int32_t pfos_user(void) {
    rec("user");
    /* A fixed number different from the pipe's 3, so swapped arguments are visible in the records
       of the root getters. */
    return 7;
}

#ifndef FAKE_WITHOUT_TWO_ENTRY_POINTS
/* Absent from the reduced build, where looking it up with dlsym gives null. */
EXPORT int32_t pfos_pipe(void) {
    rec("pipe");
    return 3;
}
#endif

/* Notifications are matched by the id passed here. The object's own id is only recorded beside it,
   so a test can see whether the two agree. */
EXPORT void pfos_register_callback(PfosCallback* object, int32_t resultTypeId) {
    rec("register_callback %" PRId32 " (object says %" PRId32 ")", resultTypeId, typeIdOf(object));
    addRegistration(object, 0, resultTypeId, 0);
}

/* Removes the first notification entry of this object and leaves its call-result entries in the
   table. */
EXPORT void pfos_unregister_callback(PfosCallback* object) {
    rec("unregister_callback %" PRId32, typeIdOf(object));
    for (int r = 0; r < registrationCount; ++r)
        if (registrations[r].object == object && !registrations[r].callResult) {
            removeRegistration(r);
            return;
        }
    /* Reached when the object was not listed, for example because the table was full; the mark is
       cleared all the same. */
    setRegistered(object, 0);
}

/* The type comes from the object itself, since the call does not pass one. Delivery goes by the
   handle alone. */
EXPORT void pfos_register_call_result(PfosCallback* object, uint64_t handle) {
    rec("register_call_result %" PRIu64 " (object says %" PRId32 ")", handle, typeIdOf(object));
    addRegistration(object, 1, typeIdOf(object), handle);
}

#ifndef FAKE_WITHOUT_TWO_ENTRY_POINTS
/* Object and handle both have to match, so cancelling an old handle leaves the object's
   registration for a newer call in place. Without a match, for instance after the result was
   delivered, nothing changes. */
EXPORT void pfos_unregister_call_result(PfosCallback* object, uint64_t handle) {
    rec("unregister_call_result %" PRIu64, handle);
    for (int r = 0; r < registrationCount; ++r)
        if (registrations[r].object == object && registrations[r].callResult && registrations[r].handle == handle) {
            removeRegistration(r);
            return;
        }
}
#endif
