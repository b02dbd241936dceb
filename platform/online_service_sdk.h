/*
 * Fixes the binary contract between playform and a separately built online-service library. The
 * entry points yield a root object and the user and pipe numbers that its operations take; the
 * root then hands out each interface for a version text, and work goes through the function table
 * behind that interface. Operations that finish later answer a 64-bit handle, and the outcome
 * arrives through a callback object registered for that handle or for a result type. Both sides
 * must agree on slot order, argument types, offsets and record sizes, because nothing but the
 * version text is compared at run time.
 */
#pragma once
/* The interface playform expects of an online-service library, which the
   player installs and names (PLAYFORM_ONLINE_SERVICE_LIBRARY). Plain C, so a
   library written in C implements it: ten exported entry points, a root
   interface that hands out twenty interfaces by version text, and callback
   objects the library calls back through their operations table.

   Every interface is a struct whose first member points to its operations
   table; each operation takes the interface first. Texts an operation answers
   stay the library's and are copied at once by the caller. Result records
   handed to callbacks are byte blocks of the sizes below, read field by field
   at fixed offsets, little-endian. */
#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* One byte on both sides of the boundary, so C and C++ code agree on the size of arguments and out
   values. An answer such as 2 counts as true in a plain test but fails a comparison with 1. */
typedef uint8_t pfos_bool; /* 1 true, 0 false; some answers are compared with 1 exactly */

/* ---- callback objects ---- */

typedef struct PfosCallback PfosCallback;
/* The caller supplies this table and the library calls into it, the reverse of the interface
   tables below. The object comes back as self, so one table can serve many callback objects that
   keep their own data behind the header. */
typedef struct PfosCallbackOps {
    /* A call result: the record, whether the call failed on the way, its handle. */
    void (*runWithStatus)(PfosCallback* self, const void* record, pfos_bool ioFailure, uint64_t handle);
    /* A notification: the record. */
    void (*run)(PfosCallback* self, const void* record);
    /* The byte size of the record this object receives. */
    int32_t (*resultSize)(PfosCallback* self);
} PfosCallbackOps;

/* The library sets PFOS_CALLBACK_REGISTERED in flags while the object is
   registered and clears it on unregistering. */
struct PfosCallback {
    /* Must stay first: the library finds the operations at offset 0 of whatever object it was
       given. */
    const PfosCallbackOps* ops;
    /* With 8-byte pointers this byte lies at offset 8, and three bytes of padding follow it before
       the next 4-byte field. */
    uint8_t flags;
    /* Four-byte alignment puts the field at 12, not at 9. Widening flags to 32 bits would keep
       this offset, but adding a field between the two could move it. */
    int32_t resultTypeId;
};
/* A bit to be set and cleared by mask, so that the other flag in the same byte survives
   registering and unregistering. */
#define PFOS_CALLBACK_REGISTERED 1
/* The second bit of the same byte. A registered object with this bit holds 3, so comparing flags
   with 1 instead of masking would miss it. */
#define PFOS_CALLBACK_GAME_SERVER 2
/* Offsets for code that reaches the fields by address. They presume 8-byte pointers; with 4-byte
   pointers flags would lie at 4 and the type id at 8, and the assertions at the end stop a C++
   build. */
#define PFOS_CALLBACK_FLAGS_OFFSET 8
#define PFOS_CALLBACK_TYPE_OFFSET 12

/* ---- result-type ids and record sizes in bytes ---- */

#define PFOS_RESULT_OVERLAY_ACTIVATED 331
/* Ids and sizes pair up by the end of their names: id 1101 travels with PFOS_SIZE_STATS_RECEIVED,
   24 bytes. A new result needs both lines. */
#define PFOS_RESULT_STATS_RECEIVED 1101
#define PFOS_RESULT_STATS_STORED 1102
#define PFOS_RESULT_ACHIEVEMENT_STORED 1103
#define PFOS_RESULT_LEADERBOARD_FOUND 1104
#define PFOS_RESULT_SCORES_DOWNLOADED 1105
#define PFOS_RESULT_SCORE_UPLOADED 1106
#define PFOS_RESULT_FILE_SHARED 1307
#define PFOS_RESULT_FILE_PUBLISHED 1309
#define PFOS_RESULT_SUBSCRIBED 1313
#define PFOS_RESULT_UNSUBSCRIBED 1315
#define PFOS_RESULT_SHARED_FILE_DOWNLOADED 1317
#define PFOS_RESULT_ITEM_SUBSCRIBED 1321
#define PFOS_RESULT_ITEM_UNSUBSCRIBED 1322
#define PFOS_RESULT_SCREENSHOT_REQUESTED 2302
#define PFOS_RESULT_QUERY_COMPLETED 3401
#define PFOS_RESULT_ITEM_DETAILS 3402
#define PFOS_RESULT_ITEM_CREATED 3403
#define PFOS_RESULT_ITEM_SUBMITTED 3404
#define PFOS_RESULT_ITEM_INSTALLED 3405

/* These are sizes of raw blocks, not of C structs declared here, so the compiler cannot notice a
   mismatch. Changing one needs the same change in the library and in the code that reads the
   fields by offset. */
#define PFOS_SIZE_OVERLAY_ACTIVATED 1
#define PFOS_SIZE_STATS_RECEIVED 24
#define PFOS_SIZE_STATS_STORED 16
#define PFOS_SIZE_ACHIEVEMENT_STORED 152
#define PFOS_SIZE_LEADERBOARD_FOUND 16
#define PFOS_SIZE_SCORES_DOWNLOADED 24
#define PFOS_SIZE_SCORE_UPLOADED 32
#define PFOS_SIZE_FILE_SHARED 280
#define PFOS_SIZE_FILE_PUBLISHED 24
#define PFOS_SIZE_SUBSCRIBED 16
#define PFOS_SIZE_UNSUBSCRIBED 16
#define PFOS_SIZE_SHARED_FILE_DOWNLOADED 296
#define PFOS_SIZE_ITEM_SUBSCRIBED 16
#define PFOS_SIZE_ITEM_UNSUBSCRIBED 16
#define PFOS_SIZE_SCREENSHOT_REQUESTED 0 /* no field is read */
#define PFOS_SIZE_QUERY_COMPLETED 24
/* Eight bytes longer than the 9776-byte details record that queryResult fills. A buffer sized for
   the shorter form is too small for this one. */
#define PFOS_SIZE_ITEM_DETAILS 9784
#define PFOS_SIZE_ITEM_CREATED 24
#define PFOS_SIZE_ITEM_SUBMITTED 8
#define PFOS_SIZE_ITEM_INSTALLED 16

/* Success is 1, so the common habit of testing a result code against 0 would turn success and
   failure around. */
#define PFOS_RESULT_OK 1 /* the result code of success */

/* ---- the interfaces ---- */

typedef struct PfosUser PfosUser;
/* Slots are found by position, not by name. Inserting or reordering entries in this or another
   operations table breaks a library built against the old order, so such a change belongs with a
   new version text. */
typedef struct PfosUserOps {
    pfos_bool (*loggedOn)(PfosUser* self);
    uint64_t (*userId)(PfosUser* self);
} PfosUserOps;
/* Just the table pointer is public. A library can place its own data after it, which is why
   callers hold a pointer and do not copy the struct. */
struct PfosUser {
    const PfosUserOps* ops;
};

typedef struct PfosSocial PfosSocial;
/* Names come back as pointers into the library's storage, while the overlay operations answer
   nothing, so a caller learns of the overlay's state through the activation notification or
   overlayEnabled. */
typedef struct PfosSocialOps {
    const char* (*userName)(PfosSocial* self);
    const char* (*otherUserName)(PfosSocial* self, uint64_t user);
    void (*openOverlay)(PfosSocial* self, const char* dialog);
    void (*openOverlayWebPage)(PfosSocial* self, const char* url);
    void (*openOverlayForUser)(PfosSocial* self, const char* dialog, uint64_t user);
    void (*openOverlayStore)(PfosSocial* self, uint32_t appId, int32_t flag);
    /* True when the information must first be fetched (a notification follows). */
    pfos_bool (*requestUserInformation)(PfosSocial* self, uint64_t user, pfos_bool namesOnly);
} PfosSocialOps;
struct PfosSocial {
    const PfosSocialOps* ops;
};

typedef struct PfosUtilities PfosUtilities;
/* This interface belongs to the pipe alone: the root operation that answers it takes no user
   number. */
typedef struct PfosUtilitiesOps {
    uint32_t (*appId)(PfosUtilities* self);
    pfos_bool (*overlayEnabled)(PfosUtilities* self);
} PfosUtilitiesOps;
struct PfosUtilities {
    const PfosUtilitiesOps* ops;
};

typedef struct PfosStatistics PfosStatistics;
/* Getters answer twice: the return value tells whether the lookup worked and the pointer receives
   the value. getAchievement can therefore return 1 and still write 0 to achieved. */
typedef struct PfosStatisticsOps {
    pfos_bool (*requestCurrentStats)(PfosStatistics* self);
    pfos_bool (*storeStats)(PfosStatistics* self);
    pfos_bool (*setAchievement)(PfosStatistics* self, const char* name);
    pfos_bool (*getAchievement)(PfosStatistics* self, const char* name, pfos_bool* achieved);
    pfos_bool (*clearAchievement)(PfosStatistics* self, const char* name);
    pfos_bool (*setStatInt)(PfosStatistics* self, const char* name, int32_t value);
    pfos_bool (*setStatReal)(PfosStatistics* self, const char* name, float value);
    /* The count is a float and the length a double. C passes the two differently, so a library
       that declares both alike would read wrong numbers. */
    pfos_bool (*updateRateStat)(PfosStatistics* self, const char* name, float count, double length);
    pfos_bool (*getStatInt)(PfosStatistics* self, const char* name, int32_t* value);
    pfos_bool (*getStatReal)(PfosStatistics* self, const char* name, float* value);
    pfos_bool (*resetAllStats)(PfosStatistics* self, pfos_bool achievementsToo);
    /* Leaderboards: the answers are call handles (0: nothing will be reported). */
    uint64_t (*findLeaderboard)(PfosStatistics* self, const char* name);
    /* Differs from findLeaderboard in carrying the sort and display settings that a newly made
       board needs. */
    uint64_t (*findOrCreateLeaderboard)(PfosStatistics* self, const char* name, int32_t sortMethod,
                                        int32_t displayType);
    const char* (*leaderboardName)(PfosStatistics* self, uint64_t board);
    /* The details are a plain array whose length travels separately in detailCount; no end mark is
       looked for in the array itself. */
    uint64_t (*uploadScore)(PfosStatistics* self, uint64_t board, int32_t method, int32_t score,
                            const int32_t* details, int32_t detailCount);
    /* Answers a call handle and no scores. The entries are read afterwards one by one by index
       through downloadedEntry. */
    uint64_t (*downloadScores)(PfosStatistics* self, uint64_t board, int32_t kind, int32_t start, int32_t end);
    /* Fills a 32-byte entry record and at most maxDetails detail words. */
    pfos_bool (*downloadedEntry)(PfosStatistics* self, uint64_t entries, int32_t index, void* entry,
                                 int32_t* details, int32_t maxDetails);
} PfosStatisticsOps;
struct PfosStatistics {
    const PfosStatisticsOps* ops;
};

typedef struct PfosApplications PfosApplications;
/* Both language operations answer text and follow the copy-at-once rule, so the pointer must not
   be kept for a later frame. */
typedef struct PfosApplicationsOps {
    pfos_bool (*appInstalled)(PfosApplications* self, uint32_t appId);
    const char* (*currentLanguage)(PfosApplications* self);
    const char* (*availableLanguages)(PfosApplications* self);
} PfosApplicationsOps;
struct PfosApplications {
    const PfosApplicationsOps* ops;
};

typedef struct PfosCloudFiles PfosCloudFiles;
typedef struct PfosCloudFilesOps {
    pfos_bool (*appEnabled)(PfosCloudFiles* self);
    pfos_bool (*accountEnabled)(PfosCloudFiles* self);
    pfos_bool (*persisted)(PfosCloudFiles* self, const char* name);
    /* Both amounts are signed 32-bit byte counts, so neither can express more than 2147483647
       bytes. */
    pfos_bool (*quota)(PfosCloudFiles* self, int32_t* totalBytes, int32_t* availableBytes);
    pfos_bool (*forget)(PfosCloudFiles* self, const char* name);
    pfos_bool (*write)(PfosCloudFiles* self, const char* name, const void* data, int32_t length);
    pfos_bool (*syncPlatforms)(PfosCloudFiles* self, const char* name, int32_t platforms);
    /* Answers an int32_t where write answers a pfos_bool, so the two results cannot share one
       comparison with 1. */
    int32_t (*read)(PfosCloudFiles* self, const char* name, void* data, int32_t length);
    pfos_bool (*remove)(PfosCloudFiles* self, const char* name);
    pfos_bool (*exists)(PfosCloudFiles* self, const char* name);
    int32_t (*size)(PfosCloudFiles* self, const char* name);
    /* The 64-bit answer has the width of the handle that runWithStatus receives; the outcome
       record for a share is the 280-byte one. */
    uint64_t (*share)(PfosCloudFiles* self, const char* name);
    /* The tags travel as an untyped pointer, so the compiler checks nothing about them; both sides
       must agree on the layout by other means. */
    uint64_t (*publish)(PfosCloudFiles* self, const char* file, const char* preview, uint32_t appId, const char* title,
                        const char* description, int32_t visibility, const void* tags, int32_t fileType);
    uint64_t (*downloadShared)(PfosCloudFiles* self, uint64_t file, const char* localPath, uint32_t priority);
} PfosCloudFilesOps;
struct PfosCloudFiles {
    const PfosCloudFilesOps* ops;
};

typedef struct PfosScreenshots PfosScreenshots;
typedef struct PfosScreenshotsOps {
    /* Takes the pixel size along with the file names, so the caller has to know the picture's
       width and height beforehand. */
    uint32_t (*addToLibrary)(PfosScreenshots* self, const char* file, const char* thumbnail, int32_t width,
                             int32_t height);
    /* On: the game takes screenshots itself when asked (a notification asks). */
    void (*hookScreenshots)(PfosScreenshots* self, pfos_bool on);
} PfosScreenshotsOps;
struct PfosScreenshots {
    const PfosScreenshotsOps* ops;
};

typedef struct PfosContent PfosContent;
/* Two sequences share this table. An update goes from startItemUpdate through the setItem
   operations to submitItemUpdate, carried by the update number; a query goes from one of the two
   query makers through its filters to sendQuery, queryResult and releaseQuery, carried by the
   query number. */
typedef struct PfosContentOps {
    uint64_t (*createItem)(PfosContent* self, uint32_t appId, int32_t fileType);
    uint64_t (*startItemUpdate)(PfosContent* self, uint32_t appId, uint64_t item);
    pfos_bool (*setItemTitle)(PfosContent* self, uint64_t update, const char* title);
    pfos_bool (*setItemDescription)(PfosContent* self, uint64_t update, const char* description);
    pfos_bool (*setItemVisibility)(PfosContent* self, uint64_t update, int32_t visibility);
    /* The array length is count, so the pointer array needs no null at its end. */
    pfos_bool (*setItemTags)(PfosContent* self, uint64_t update, const char* const* tags, int32_t count);
    pfos_bool (*setItemContent)(PfosContent* self, uint64_t update, const char* folder);
    pfos_bool (*setItemPreview)(PfosContent* self, uint64_t update, const char* file);
    uint64_t (*submitItemUpdate)(PfosContent* self, uint64_t update, const char* changeNote);
    int32_t (*itemUpdateProgress)(PfosContent* self, uint64_t update, uint64_t* processed, uint64_t* total);
    uint64_t (*subscribeItem)(PfosContent* self, uint64_t item);
    uint64_t (*unsubscribeItem)(PfosContent* self, uint64_t item);
    uint32_t (*subscribedItemCount)(PfosContent* self);
    /* subscribedItemCount gives the number to allocate for, and capacity tells this call how many
       64-bit ids the array can hold. */
    uint32_t (*subscribedItems)(PfosContent* self, uint64_t* items, uint32_t capacity);
    uint32_t (*itemState)(PfosContent* self, uint64_t item);
    /* The folder text is written into the caller's buffer, unlike the texts other operations
       answer, so it needs no copying but does need its capacity stated. */
    pfos_bool (*itemInstallInfo)(PfosContent* self, uint64_t item, uint64_t* sizeOnDisk, char* folder,
                                 uint32_t folderCapacity, uint32_t* timestamp);
    pfos_bool (*itemDownloadInfo)(PfosContent* self, uint64_t item, uint64_t* downloaded, uint64_t* total);
    uint64_t (*requestItemDetails)(PfosContent* self, uint64_t item, uint32_t maxAgeSeconds);
    uint64_t (*queryUserItems)(PfosContent* self, int32_t listType, int32_t matchingType, int32_t sortOrder,
                               uint32_t page, uint32_t account, uint32_t creatorApp, uint32_t consumerApp);
    uint64_t (*queryAllItems)(PfosContent* self, int32_t queryType, int32_t matchingType, uint32_t page,
                              uint32_t creatorApp, uint32_t consumerApp);
    pfos_bool (*setFileNameFilter)(PfosContent* self, uint64_t query, const char* pattern);
    pfos_bool (*setMatchAnyTag)(PfosContent* self, uint64_t query, pfos_bool any);
    pfos_bool (*setSearchText)(PfosContent* self, uint64_t query, const char* text);
    pfos_bool (*setTrendDays)(PfosContent* self, uint64_t query, uint32_t days);
    pfos_bool (*addRequiredTag)(PfosContent* self, uint64_t query, const char* tag);
    pfos_bool (*addExcludedTag)(PfosContent* self, uint64_t query, const char* tag);
    pfos_bool (*setLongDescription)(PfosContent* self, uint64_t query, pfos_bool on);
    pfos_bool (*setTotalOnly)(PfosContent* self, uint64_t query, pfos_bool on);
    pfos_bool (*setCacheAge)(PfosContent* self, uint64_t query, uint32_t seconds);
    uint64_t (*sendQuery)(PfosContent* self, uint64_t query);
    /* Fills an item details record (the first 9776 bytes of the 3402 record). */
    pfos_bool (*queryResult)(PfosContent* self, uint64_t query, uint32_t index, void* details);
    /* Ends the life of a query number; results have to be read with queryResult before this call. */
    pfos_bool (*releaseQuery)(PfosContent* self, uint64_t query);
} PfosContentOps;
struct PfosContent {
    const PfosContentOps* ops;
};

/* An interface playform asks for but never calls. */
typedef struct PfosUnused {
    /* An untyped table pointer: no operation can be reached through it without a cast, yet the
       interface can still be asked for and tested for null. */
    const void* ops;
} PfosUnused;

/* ---- the root interface ---- */

typedef void (*PfosWarningHook)(int32_t severity, const char* text);

typedef struct PfosRoot PfosRoot;
/* The unused slots take up room on purpose: leaving one out would shift every later operation and
   a request for one interface would land in another. */
typedef struct PfosRootOps {
    /* One operation per interface, in the order of the context's twenty fields;
       each answers the interface of that version or null. */
    PfosUser* (*user)(PfosRoot* self, int32_t user, int32_t pipe, const char* version);
    PfosSocial* (*social)(PfosRoot* self, int32_t user, int32_t pipe, const char* version);
    /* The one interface operation without a user argument. Code that treats the twenty slots as
       one function type would pass the user number as the pipe here. */
    PfosUtilities* (*utilities)(PfosRoot* self, int32_t pipe, const char* version);
    PfosUnused* (*unused4)(PfosRoot* self, int32_t user, int32_t pipe, const char* version);
    PfosStatistics* (*statistics)(PfosRoot* self, int32_t user, int32_t pipe, const char* version);
    PfosApplications* (*applications)(PfosRoot* self, int32_t user, int32_t pipe, const char* version);
    PfosUnused* (*unused7)(PfosRoot* self, int32_t user, int32_t pipe, const char* version);
    PfosUnused* (*unused8)(PfosRoot* self, int32_t user, int32_t pipe, const char* version);
    PfosCloudFiles* (*cloudFiles)(PfosRoot* self, int32_t user, int32_t pipe, const char* version);
    PfosScreenshots* (*screenshots)(PfosRoot* self, int32_t user, int32_t pipe, const char* version);
    PfosUnused* (*unused11)(PfosRoot* self, int32_t user, int32_t pipe, const char* version);
    PfosUnused* (*unused12)(PfosRoot* self, int32_t user, int32_t pipe, const char* version);
    PfosUnused* (*unused13)(PfosRoot* self, int32_t user, int32_t pipe, const char* version);
    PfosContent* (*content)(PfosRoot* self, int32_t user, int32_t pipe, const char* version);
    PfosUnused* (*unused15)(PfosRoot* self, int32_t user, int32_t pipe, const char* version);
    PfosUnused* (*unused16)(PfosRoot* self, int32_t user, int32_t pipe, const char* version);
    PfosUnused* (*unused17)(PfosRoot* self, int32_t user, int32_t pipe, const char* version);
    PfosUnused* (*unused18)(PfosRoot* self, int32_t user, int32_t pipe, const char* version);
    PfosUnused* (*unused19)(PfosRoot* self, int32_t user, int32_t pipe, const char* version);
    PfosUnused* (*unused20)(PfosRoot* self, int32_t user, int32_t pipe, const char* version);
    /* Stands after the twenty interface slots, so that their positions match the field order. */
    void (*setWarningHook)(PfosRoot* self, PfosWarningHook hook);
} PfosRootOps;
struct PfosRoot {
    const PfosRootOps* ops;
};

/* The version text of each of the twenty interfaces, in field order. */
#define PFOS_VERSION_USER "pfos-user-1"
/* The text names the table layout wanted. A library that does not offer that layout answers null,
   which lets the mismatch show before any slot is called. */
#define PFOS_VERSION_SOCIAL "pfos-social-1"
#define PFOS_VERSION_UTILITIES "pfos-utilities-1"
#define PFOS_VERSION_UNUSED4 "pfos-unused4-1"
#define PFOS_VERSION_STATISTICS "pfos-statistics-1"
#define PFOS_VERSION_APPLICATIONS "pfos-applications-1"
#define PFOS_VERSION_UNUSED7 "pfos-unused7-1"
#define PFOS_VERSION_UNUSED8 "pfos-unused8-1"
#define PFOS_VERSION_CLOUD_FILES "pfos-cloud-files-1"
#define PFOS_VERSION_SCREENSHOTS "pfos-screenshots-1"
#define PFOS_VERSION_UNUSED11 "pfos-unused11-1"
#define PFOS_VERSION_UNUSED12 "pfos-unused12-1"
#define PFOS_VERSION_UNUSED13 "pfos-unused13-1"
#define PFOS_VERSION_CONTENT "pfos-content-1"
#define PFOS_VERSION_UNUSED15 "pfos-unused15-1"
#define PFOS_VERSION_UNUSED16 "pfos-unused16-1"
#define PFOS_VERSION_UNUSED17 "pfos-unused17-1"
#define PFOS_VERSION_UNUSED18 "pfos-unused18-1"
#define PFOS_VERSION_UNUSED19 "pfos-unused19-1"
#define PFOS_VERSION_UNUSED20 "pfos-unused20-1"

/* ---- the ten entry points, exported under these names ---- */

typedef pfos_bool (*PfosInitFunction)(void);
/* These function types mirror the prototypes at the end of the header; both must change together,
   since a symbol looked up by name carries no type that could be checked. */
typedef PfosRoot* (*PfosRootFunction)(void);
typedef void (*PfosRunCallbacksFunction)(void);
typedef void (*PfosShutdownFunction)(void);
typedef int32_t (*PfosUserFunction)(void);
typedef int32_t (*PfosPipeFunction)(void);
/* Registers for a kind of notification, named by its type id. Such an object is served through
   run, which gets the record alone. */
typedef void (*PfosRegisterCallbackFunction)(PfosCallback* object, int32_t resultTypeId);
typedef void (*PfosUnregisterCallbackFunction)(PfosCallback* object);
/* Registers for one outstanding call, named by its handle. Such an object is served through
   runWithStatus, which also reports a failure on the way. */
typedef void (*PfosRegisterCallResultFunction)(PfosCallback* object, uint64_t handle);
/* Needs the handle as well as the object, whereas unregistering a notification needs just the
   object. */
typedef void (*PfosUnregisterCallResultFunction)(PfosCallback* object, uint64_t handle);

/* Matches the ten function types above and the ten prototypes below; adding an entry point means
   changing all three places. */
#define PFOS_ENTRY_POINT_COUNT 10

#ifdef PFOS_IMPLEMENTATION
/* Declared for a library being built. A program that looks the entry points up at run time leaves
   PFOS_IMPLEMENTATION undefined and so gets no link-time reference to them. */
pfos_bool pfos_init(void);
PfosRoot* pfos_root(void);
void pfos_run_callbacks(void);
void pfos_shutdown(void);
int32_t pfos_user(void);
int32_t pfos_pipe(void);
void pfos_register_callback(PfosCallback* object, int32_t resultTypeId);
void pfos_unregister_callback(PfosCallback* object);
void pfos_register_call_result(PfosCallback* object, uint64_t handle);
void pfos_unregister_call_result(PfosCallback* object, uint64_t handle);
#endif

#ifdef __cplusplus
}
/* Checks the callback header where C++ compiles it: 8 for flags and 12 for the type id. Reordering
   the fields or building with 4-byte pointers stops here instead of corrupting memory at run time. */
static_assert(offsetof(PfosCallback, flags) == PFOS_CALLBACK_FLAGS_OFFSET);
static_assert(offsetof(PfosCallback, resultTypeId) == PFOS_CALLBACK_TYPE_OFFSET);
#endif
