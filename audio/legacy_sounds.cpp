/*
 * Keeps the older layer's table of sounds, indexed by sound id, and makes the voices they play
 * through. Records come from the game file's chunks, a single file or a saved stream. For game
 * data the order matters: loadLegacySoundChunk builds the records, bindLegacySoundData points them
 * at their sound bytes, and preloadLegacySounds then makes voices from those bytes. A sound that
 * is not preloaded gets its voice when voiceHandle is first called. Names sit in a parallel table
 * under the same index.
 */
#include "audio/legacy_sounds.h"

#include <cstring>

#include "audio/legacy_sound_manager.h"
#include "base/debug_output.h"
#include "base/free_slot.h"
#include "data/memory_stream.h"

std::vector<LegacyVoiceEntry> legacyVoices;
std::vector<LegacySound*> legacySounds;
std::vector<std::string*> legacySoundNames;

namespace {

size_t firstFreeVoice = 0;  // no free entry below it; past the end once the entries are cleared

// Put together byte by byte, so neither alignment nor the machine's byte order matters: 10 02 00
// 00 gives 0x210, or 528.
uint32_t le32(const uint8_t* p) { return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24; }

int64_t remaining(const MemoryStream* s) { return s->size() - s->position(); }

// The space is checked before reading, so a stream that ends early gives false and leaves both the
// output and the position unchanged.
bool readInt(MemoryStream* s, int32_t& out) {
    if (remaining(s) < 4) return false;
    out = s->readInt32();
    return true;
}

bool readDouble(MemoryStream* s, double& out) {
    if (remaining(s) < 8) return false;
    out = s->readReal();
    return true;
}

// A 32-bit length and that many bytes, all inside the stream.
bool readBlock(MemoryStream* s, const uint8_t*& bytes, uint32_t& length) {
    int32_t n = 0;
    // The negative test must come before the cast, which would turn -1 into a length of
    // 4294967295. A length of zero is accepted.
    if (!readInt(s, n) || n < 0 || n > remaining(s)) return false;
    length = uint32_t(n);
    // This points into the stream's own memory, so the bytes must be used or copied while the
    // stream exists.
    bytes = s->data() + s->position();
    s->setPosition(s->position() + n);
    return true;
}

bool readText(MemoryStream* s, std::string& out) {
    const uint8_t* bytes = nullptr;
    uint32_t length = 0;
    if (!readBlock(s, bytes, length)) return false;
    out.assign(reinterpret_cast<const char*>(bytes), length);
    // A stored text ends at its first zero, as the writer's C text did.
    out.resize(std::strlen(out.c_str()));
    return true;
}

// A stream holding exactly the bytes, at position 0; null when no block is had.
MemoryStream* streamOf(const uint8_t* bytes, int64_t n) {
    auto* s = new MemoryStream(n);
    // A size other than the one asked for means the memory was not obtained, and copying would
    // write past the block.
    if (n > 0 && s->size() != n) {
        delete s;
        return nullptr;
    }
    if (n > 0) std::memcpy(s->data(), bytes, size_t(n));
    return s;
}

// A zlib stream of exactly these bytes, inflated into a stream of its own length.
MemoryStream* inflatedStreamOf(const uint8_t* bytes, uint32_t n) {
    if (n == 0) return nullptr;
    MemoryStream packed(n);
    if (packed.size() != n) return nullptr;
    std::memcpy(packed.data(), bytes, n);
    MemoryStream inflated;
    if (inflateIntoStream(&packed, &inflated) != 0) return nullptr;
    // The position after inflating is the number of bytes written, so it, and not the stream's
    // size, sets the length of the copy.
    return streamOf(inflated.data(), inflated.position());
}

int32_t newVoiceEntry(int32_t kind, LegacySoundHandle* handle) {
    LegacyVoiceEntry entry;
    entry.inUse = true;
    // Both music kinds are stored as background music, so setLegacyVoiceVolume needs to test for
    // only one kind to find the music volume.
    entry.kind = kind == kLegacyMultimediaMusic ? kLegacyBackgroundMusic : kind;
    entry.handle = handle;
    // An index equal to the table's size means that no entry was free, and the table grows by one.
    const size_t i = takeFreeSlot(firstFreeVoice, legacyVoices.size(), [](size_t at) { return !legacyVoices[at].inUse; });
    if (i == legacyVoices.size()) legacyVoices.push_back(entry);
    else legacyVoices[i] = entry;
    return int32_t(i);
}

// The slot is set to null and not erased, because ids are table positions and the later sounds
// must keep theirs.
void freeSlot(size_t id) {
    delete legacySounds[id];
    legacySounds[id] = nullptr;
    if (id < legacySoundNames.size()) {
        delete legacySoundNames[id];
        legacySoundNames[id] = nullptr;
    }
}

void freeTables() {
    for (size_t i = 0; i < legacySounds.size(); ++i) freeSlot(i);
    // Catches names that lie beyond the end of the sound table, which the first loop does not
    // reach.
    for (std::string*& name : legacySoundNames) {
        delete name;
        name = nullptr;
    }
    legacySounds.clear();
    legacySoundNames.clear();
}

std::string extensionOf(const std::string& path) {
    const size_t slash = path.find_last_of("/\\");
    const size_t dot = path.rfind('.');
    // A dot before the last slash belongs to a folder: snd/tone.ogg gives .ogg, while snd/a.b/tone
    // gives an empty text.
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return {};
    return path.substr(dot);
}

std::string nameOf(const std::string& path) {
    const size_t slash = path.find_last_of("/\\");
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

}  // namespace

// The record owns fileData but not audoEntry, which points into the loaded game file and must not
// be deleted.
LegacySound::~LegacySound() { delete fileData; }

void LegacySound::reset() {
    kind = -1;
    extension.clear();
    fileName.clear();
    delete fileData;
    fileData = nullptr;
    preload = true;
    effects = 0;
    volume = 1.0;
    pan = 0.0;
    voice = -1;
    audoEntry = nullptr;
    audioIndex = -1;
}

void LegacySound::readSondEntry(ByteReader& entry) {
    reset();
    // Offset 0 holds the sound's name, which loadLegacySoundChunk reads itself. The last field
    // ends at byte 36, the record length that the caller asks for.
    kind = entry.i32At(4);
    const char* ext = entry.textAt(entry.u32At(8), "sound extension");
    const char* file = entry.textAt(entry.u32At(12), "sound file name");
    extension = ext ? ext : "";
    fileName = file ? file : "";
    effects = entry.i32At(16);
    volume = double(entry.f32At(20));
    pan = double(entry.f32At(24));
    preload = entry.u32At(28) != 0;
    audioIndex = entry.i32At(32);
}

bool LegacySound::loadFromFile(const char* path, int32_t newKind, bool newPreload) {
    // The record is emptied before the path is tried, so a failed load leaves a blank sound and
    // not the earlier one.
    reset();
    if (!path) return false;
    auto* stream = new MemoryStream();
    if (!stream->loadFile(path, 0)) {
        delete stream;
        return false;
    }
    extension = extensionOf(path);
    fileName = nameOf(path);
    fileData = stream;
    kind = newKind;
    preload = newPreload;
    // This comes last because createVoice decides by the kind and extension and reads the file
    // data set above.
    if (preload) createVoice();
    return true;
}

// The fields must be read in exactly this order, as the stream carries no field names. On false
// the record may be partly filled. No voice is made here; that is left to preloadVoice or
// voiceHandle.
bool LegacySound::readFromStream(MemoryStream* stream) {
    reset();
    int32_t version = 0;
    if (!stream || !readInt(stream, version) || (version != 600 && version != 800)) return false;
    int32_t hasData = 0, preloadWord = 0;
    if (!readInt(stream, kind) || !readText(stream, extension) || !readText(stream, fileName) ||
        !readInt(stream, hasData))
        return false;
    if (hasData) {
        const uint8_t* bytes = nullptr;
        uint32_t length = 0;
        if (!readBlock(stream, bytes, length)) return false;
        // Version 600 stores the sound packed with zlib, version 800 stores it as it is. Both
        // paths copy, so the record does not depend on the source stream afterwards.
        fileData = version == 600 ? inflatedStreamOf(bytes, length) : streamOf(bytes, length);
        if (!fileData) return false;
    }
    if (!readInt(stream, effects) || !readDouble(stream, volume) || !readDouble(stream, pan) ||
        !readInt(stream, preloadWord))
        return false;
    preload = preloadWord != 0;
    return true;
}

void LegacySound::createVoice() {
    // Music gets an entry without a handle, since the player opens it by file name. It returns
    // before the volume call below, so making this voice does not alter the music volume.
    if (kind != 0 && extension.compare(0, 4, kLegacyMusicExtension) == 0) {
        voice = newVoiceEntry(kind, nullptr);
        return;
    }
    if (kind >= kLegacySoundEffect && kind <= kLegacyThreeDSound) {
        const uint8_t* data = nullptr;
        uint32_t size = 0;
        // Data from the game file wins over a loaded file. Its entry starts with a 4-byte length,
        // and the sound image follows.
        if (audoEntry) {
            size = le32(audoEntry);
            data = audoEntry + 4;
        } else if (fileData) {
            data = fileData->data();
            size = uint32_t(fileData->size());
        } else {
            // The voice stays -1 here, so a later call tries again once data has been bound.
            return;
        }
        LegacySoundHandle* handle = nullptr;
        if (kind != kLegacyBackgroundMusic && legacySoundManager) handle = legacySoundManager->createSound(data, size);
        // An entry is made even when the handle is null; the sound then has a valid voice index
        // that plays nothing.
        voice = newVoiceEntry(kind, handle);
    } else if (kind == kLegacyMultimediaMusic) {
        voice = newVoiceEntry(kind, nullptr);
    } else {
        return;
    }
    // Effects and pan are accepted and have no audible effect.
    setLegacyVoiceVolume(voice, float(volume), 0);
}

// Can still return -1, when the kind is unknown or the sound has no data.
int32_t LegacySound::voiceHandle() {
    if (voice < 0) createVoice();
    return voice;
}

void LegacySound::preloadVoice() {
    if (preload && voice < 0) createVoice();
}

bool loadLegacySoundChunk(ByteReader& chunk) {
    debugOutputStream.print("Audio: reading the older layer's sounds\n");
    freeTables();
    std::vector<uint32_t> offsets = chunk.offsetList();
    legacySounds.assign(offsets.size(), nullptr);
    legacySoundNames.assign(offsets.size(), nullptr);
    for (size_t i = 0; i < offsets.size() && !chunk.failed(); ++i) {
        // A zero offset marks an unused id; its slot stays null so that the following sounds keep
        // their ids.
        if (offsets[i] == 0) continue;
        ByteReader entry = chunk.recordAt(offsets[i], 36, "sound entry");
        if (entry.failed()) break;
        const char* name = entry.textAt(entry.u32At(0), "sound name");
        auto* sound = new LegacySound();
        sound->readSondEntry(entry);
        legacySounds[i] = sound;
        legacySoundNames[i] = new std::string(name ? name : "");
    }
    return !chunk.failed();
}

bool bindLegacySoundData(ByteReader& chunk) {
    debugOutputStream.print("Audio: binding the older layer's sound data\n");
    std::vector<uint32_t> offsets = chunk.offsetList();
    if (chunk.failed()) return false;
    const uint8_t* payload = chunk.bytesAt(chunk.begin(), chunk.length(), "AUDO payload");
    if (!payload) return false;
    // Steps back from the chunk's start to the start of the file, because the entry offsets count
    // from there. The sounds keep pointers into this memory, so it must outlive them.
    const uint8_t* file = payload - chunk.begin();
    const uint32_t fileSize = chunk.blockSize();
    for (size_t id = 0; id < legacySounds.size(); ++id) {
        LegacySound* sound = legacySounds[id];
        if (!sound) continue;
        // Cleared first, so a sound skipped below keeps no pointer from an earlier binding.
        sound->audoEntry = nullptr;
        const int32_t index = sound->audioIndex;
        if (index < 0 || size_t(index) >= offsets.size()) continue;
        const uint32_t at = offsets[size_t(index)];
        if (at == 0) continue;
        // The order of the tests prevents both a read past the end and an unsigned wrap. In a file
        // of 1000 bytes, an entry at 998 fails the second test, and one at 900 may hold at most
        // 1000 - 900 - 4 = 96 bytes.
        if (at > fileSize || fileSize - at < 4 || le32(file + at) > fileSize - at - 4) {
            debugOutputStream.print("Audio: sound %s has an AUDO entry at 0x%X that does not fit the file\n",
                                    legacySoundName(int32_t(id)), at);
            continue;
        }
        sound->audoEntry = file + at;
    }
    return true;
}

// The sound manager must exist by now: without it createVoice stores an entry with a null handle,
// and the valid index keeps the sound from trying again.
bool preloadLegacySounds() {
    for (LegacySound* sound : legacySounds)
        if (sound) sound->preloadVoice();
    return true;
}

int32_t legacySoundCount() { return int32_t(legacySounds.size()); }

bool legacySoundExists(int32_t id) { return getLegacySound(id) != nullptr; }

LegacySound* getLegacySound(int32_t id) {
    if (id < 0 || size_t(id) >= legacySounds.size()) return nullptr;
    return legacySounds[size_t(id)];
}

const char* legacySoundName(int32_t id) {
    // An unknown id gives an empty text and not null, so the result can go straight into a log
    // line.
    if (id < 0 || size_t(id) >= legacySoundNames.size() || !legacySoundNames[size_t(id)]) return "";
    return legacySoundNames[size_t(id)]->c_str();
}

// Compares one name after another, so when two sounds share a name the lower id is found.
int32_t findLegacySound(const char* name) {
    if (!name) return -1;
    for (size_t i = 0; i < legacySoundNames.size(); ++i)
        if (legacySoundNames[i] && *legacySoundNames[i] == name) return int32_t(i);
    return -1;
}

int32_t addLegacySound(const char* path, int32_t kind, bool preload) {
    legacySounds.push_back(new LegacySound());
    legacySoundNames.push_back(new std::string(path ? path : ""));
    // The id is the position just added. The record is pushed before the file is read, so after a
    // failed load it stays in the table as a blank sound.
    const int32_t id = int32_t(legacySounds.size() - 1);
    return legacySounds.back()->loadFromFile(path, kind, preload) ? id : -1;
}

bool replaceLegacySound(int32_t id, const char* path, int32_t kind, bool preload) {
    if (id < 0 || size_t(id) >= legacySounds.size()) return false;
    // A deleted id can be filled again this way. The entry in legacySoundNames is not changed, so
    // findLegacySound goes on using the name it had.
    if (!legacySounds[size_t(id)]) legacySounds[size_t(id)] = new LegacySound();
    return legacySounds[size_t(id)]->loadFromFile(path, kind, preload);
}

bool deleteLegacySound(int32_t id) {
    if (!legacySoundExists(id)) return false;
    freeSlot(size_t(id));
    return true;
}

void clearLegacySounds() { freeTables(); }

void destroyAllLegacySounds() { freeTables(); }

void initLegacyAudio() {}

void stopLegacyAudio() { shutdownLegacyAudio(); }

void freeLegacySounds() { destroyAllLegacySounds(); }
