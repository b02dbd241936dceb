/*
 * Fills the sound table from the game file and ties each sound to its encoded bytes. The order
 * matters: loadSoundChunk builds the records, readAudioChunk binds group 0 through
 * bindAudioGroupData, and loadAudioAssets then loads what was bound. soundAssets and soundNames
 * are parallel tables, so an index must mean the same sound in both. Bound sounds point straight
 * into the file block, which has to outlive them.
 */
#include "audio/sound_chunks.h"

#include <cstdio>

#include "audio/audio_engine.h"
#include "audio/audio_groups.h"
#include "audio/sound_asset.h"
#include "base/debug_output.h"

namespace {

// Both tables are emptied together to keep their indices matched. Record pointers and name texts
// handed out earlier are invalid afterwards.
void destroySoundTable() {
    for (SoundAsset*& asset : soundAssets) {
        if (!asset) continue;
        asset->destroy();
        delete asset;
        asset = nullptr;
    }
    soundAssets.clear();
    soundNames.clear();
}

uint32_t le32(const uint8_t* p) { return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24; }

}  // namespace

// A linear search, used for log lines. A record outside the table, such as a buffer sound, is
// labelled "?".
const char* soundLabel(const SoundAsset* asset) {
    for (size_t i = 0; i < soundAssets.size(); ++i)
        if (soundAssets[i] == asset && i < soundNames.size() && soundNames[i]) return soundNames[i]->c_str();
    return "?";
}

void readSoundEntry(SoundAsset& asset, ByteReader& entry) {
    asset.init();
    int32_t kind = entry.i32At(4);
    // The word at 12 is itself an offset to the text, not the text.
    const char* file = entry.textAt(entry.u32At(12), "sound file name");
    asset.fileName = file ? file : "";
    asset.gain = entry.f32At(20);
    asset.pitch = 1.0f;
    asset.audioGroup = entry.i32At(28);
    asset.audioIndex = entry.i32At(32);
    asset.fadeStep = 0;
    asset.audoEntry = nullptr;
    asset.openALBuffer = 0;
    // Negative marks the length as not computed yet; zero would read as a real length.
    asset.length = -1.0f;
    asset.sampleRate = 0;
    asset.channels = 1;
    asset.totalSamples = 0;
    asset.startPosition = 0;
    SoundStorageFlags flags = soundStorageForKind(kind);
    asset.streamedFromFile = flags.streamedFromFile;
    asset.streamed = flags.streamed;
    asset.decodeOnLoad = flags.decodeOnLoad;
    asset.streamData = nullptr;
}

bool loadSoundChunk(ByteReader& chunk) {
    debugOutputStream.print("Audio: reading the sounds\n");
    destroySoundTable();
    std::vector<uint32_t> offsets = chunk.offsetList();
    soundAssets.assign(offsets.size(), nullptr);
    soundNames.assign(offsets.size(), std::nullopt);
    for (size_t i = 0; i < offsets.size() && !chunk.failed(); ++i) {
        // A zero offset leaves an empty slot instead of closing the gap: offsets 0x100, 0, 0x200
        // fill slots 0 and 2, so sound ids keep their positions.
        if (offsets[i] == 0) continue;
        ByteReader entry = chunk.recordAt(offsets[i], kSoundEntryBytes, "sound entry");
        if (entry.failed()) break;
        const char* name = entry.textAt(entry.u32At(0), "sound name");
        auto* asset = new SoundAsset();
        readSoundEntry(*asset, entry);
        soundAssets[i] = asset;
        if (name) soundNames[i] = std::string(name);
    }
    return !chunk.failed();
}

// A bad entry costs only its own sound: it is logged and stays unbound, and load later skips it.
// The result is true even then.
bool bindAudioGroupData(const uint8_t* fileBase, uint32_t fileSize, const std::vector<uint32_t>& offsets, int32_t group) {
    debugOutputStream.print("Audio: binding the sound data of group %d\n", group);
    const bool noGroups = audioGroupCount() == 0;
    for (SoundAsset* asset : soundAssets) {
        if (noGroups && asset) asset->audioGroup = 0;
        if (!asset || asset->audioGroup != group) continue;
        // Cleared before the checks, so a sound that fails one does not keep a pointer from an
        // earlier binding.
        asset->audoEntry = nullptr;
        int32_t index = asset->audioIndex;
        if (index < 0 || size_t(index) >= offsets.size()) {
            debugOutputStream.print("Audio: sound %s has audio index %d outside the AUDO table of %zu entries\n",
                                    soundLabel(asset), index, offsets.size());
            continue;
        }
        uint32_t at = offsets[size_t(index)];
        if (at == 0) continue;
        // The order keeps the unsigned subtraction from wrapping. In a 100-byte file an entry at
        // 98 leaves 2 bytes, too few for the length word.
        if (!fileBase || at > fileSize || fileSize - at < 4) {
            debugOutputStream.print("Audio: sound %s has its AUDO entry at 0x%X, past the end of the file\n",
                                    soundLabel(asset), at);
            continue;
        }
        uint32_t length = le32(fileBase + at);
        // The 4 bytes of the length word are taken off first: at 90 in a 100-byte file, 6 bytes of
        // sound fit and 7 are refused.
        if (length > fileSize - at - 4) {
            debugOutputStream.print("Audio: sound %s has an AUDO entry of %u bytes at 0x%X running past the end of the file\n",
                                    soundLabel(asset), length, at);
            continue;
        }
        // Points at the length word; load steps over it to reach the data.
        asset->audoEntry = fileBase + at;
    }
    return true;
}

bool readAudioChunk(ByteReader& chunk) {
    std::vector<uint32_t> offsets = chunk.offsetList();
    if (chunk.failed()) return false;
    // The chunk's payload lies in the file block; its offsets count from the block's start.
    const uint8_t* payload = chunk.bytesAt(chunk.begin(), chunk.length(), "AUDO payload");
    if (!payload) return false;
    // Stepping back from the payload by the chunk's begin gives the block's start, from which the
    // offsets count.
    return bindAudioGroupData(payload - chunk.begin(), chunk.blockSize(), offsets, 0);
}

// Loads group 0 only. With audio off it answers true, so starting up without sound is no failure.
bool loadAudioAssets() {
    if (audioDisabled || !audioEngineEnabled) return true;
    countAudioGroupAssets();
    for (SoundAsset* asset : soundAssets)
        if (asset) asset->load(0);
    return true;
}
