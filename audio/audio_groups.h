#pragma once
// Audio groups: group 0's sounds come with the data file; every other group's
// sound data live in a group file beside the game, loaded on a worker thread
// when a script asks and unloaded again once none of its sounds plays. The end
// of a load reaches scripts as asynchronous event 72.
#include <cstdint>
#include <string>
#include <vector>

#include "data/byte_reader.h"

struct SoundAsset;
struct WorkerThread;

enum class AudioGroupState : int32_t { Unloaded = 0, Loading = 1, Loaded = 2, UnloadRequested = 3 };

struct AudioGroup {
    AudioGroupState state = AudioGroupState::Unloaded;
    int32_t index = 0;
    int32_t assetCount = 0;
    int32_t memberCount = 0;
    int32_t loadedCount = 0;       // loader thread
    int32_t progress = 0;          // percent; loader thread, under the holder's mutex
    std::vector<uint8_t> fileBlock;  // the whole group file while Loading or Loaded
    std::string name;
    WorkerThread* loaderThread = nullptr;
    std::vector<SoundAsset*> members;  // capacity assetCount, in asset order
};

// Indexed by group; empty while the game has no AGRP chunk.
extern std::vector<AudioGroup*> audioGroups;

// Group files: this pattern with the group index, looked up in the bundle.
constexpr const char* kAudioGroupFilePattern = "audiogroup%d.dat";
// A group file above this size is refused before it is read.
constexpr uint64_t kAudioGroupFileLimit = uint64_t(1) << 30;

const char* audioGroupStateName(AudioGroupState state);
// The one setter: stores a new state and logs the change.
void setAudioGroupState(AudioGroup& group, AudioGroupState state);

// AGRP: a count, then an entry offset per group; each entry holds the offset
// of the group's name. Earlier groups are destroyed first.
bool loadAudioGroupChunk(ByteReader& chunk);
void createAudioGroups(int32_t count);
// The groups of the AGRP chunk; 0 while a game has none.
int32_t audioGroupCount();
// Counts and lists each group's sounds (nothing while there are no groups).
void countAudioGroupAssets();

// Reads the group's file and starts its loader; false (with a log line for a
// missing or malformed file) when the load does not start.
bool loadAudioGroupFile(int32_t index);
// The same with the file's bytes in hand (named fileName in log lines).
bool loadAudioGroupBlock(int32_t index, std::vector<uint8_t> block, const char* fileName);
// Asks a loaded group to unload: its sounds stop; the data go once none plays.
bool unloadAudioGroup(int32_t index);
bool isAudioGroupLoaded(int32_t index);
// Percent loaded (group 0: 100).
double audioGroupProgress(int32_t index);
// The group's name; the empty text for an index without a group.
const char* audioGroupName(int32_t index);
// False while an active voice plays a sound of the group.
bool audioGroupIsIdle(int32_t index);
void fadeAudioGroupGain(int32_t index, float target, int32_t milliseconds);
// Per frame: finishes unloads whose sounds have stopped and reports finished loads.
void updateAudioGroups();
// Waits for running loaders, then frees every group and the table.
void destroyAudioGroups();

// Test seam: called on the loader thread with the group's progress before the
// first sound and after each one.
extern void (*audioGroupLoadObserver)(int32_t group, int32_t progress);
