/*
 * Turns sound declarations, audio bytes and group names into SOND, AUDO and AGRP payloads, and
 * prints those chunks back as game text. A text block first becomes a declaration; reading the
 * data files then fills the audio entry lists and settles each sound's audio index, so that step
 * has to come before the SOND payload is built. The payload builders use positions inside their
 * own payload, and the write functions hand the result to the form builder. Each listing function
 * gives its reader one DataError, stops at the first failure and leaves the text of earlier
 * entries in the output.
 */
#include "tools/sound_chunks.h"

#include <cstdio>

#include "data/byte_reader.h"
#include "tools/chunk_text.h"

namespace {

using namespace chunk_text;

// Nine 32-bit words: name, kind, extension, file, effects, volume, pan, group and audio index. The
// writer's table arithmetic and the field offsets read by listSoundChunk both depend on this size,
// so a new field changes all three places.
constexpr uint32_t kEntryBytes = 36;

}  // namespace

bool loadSoundDataFiles(std::vector<SoundDeclaration>& sounds, std::vector<AudioEntry>& entries,
                        const std::string& baseDirectory, std::string& error,
                        std::map<int32_t, std::vector<AudioEntry>>* groupEntries) {
    for (SoundDeclaration& s : sounds) {
        if (s.dataFile.empty()) continue;
        // A leading slash marks an absolute path; other names are joined to the base directory
        // unless that is empty.
        std::string path = s.dataFile[0] == '/' || baseDirectory.empty() ? s.dataFile : baseDirectory + "/" + s.dataFile;
        AudioEntry entry;
        std::string why;
        if (!readFileBytes(path, entry.bytes, why)) {
            error = fileLinePrefix(s.dataLine) + "sound " + s.name + ": data " + s.dataFile + ": " + why;
            return false;
        }
        // Indexing the map creates the group's list at its first sound. Group 0 and negative
        // groups stay in the main list.
        std::vector<AudioEntry>& into = groupEntries && s.group >= 1 ? (*groupEntries)[s.group] : entries;
        into.push_back(std::move(entry));
        // The index counts within the list just used: the first sound of group 2 gets 0 even when
        // the main list already holds five entries. A sound that names its own index keeps it, yet
        // its bytes are still appended and shift the entries after them.
        if (s.audioIndex < 0) s.audioIndex = int32_t(into.size() - 1);
    }
    return true;
}

// Entries follow declaration order while the table follows slots, and the table joins the two.
// With a count of 3 and two sounds in slots 2 and 0, entries start at 4 + 12 = 16, so table[2] is
// 16, table[0] is 16 + 36 = 52 and table[1] stays 0 for the empty slot.
bool soundChunkPayload(const std::vector<SoundDeclaration>& sounds, ChunkPayload& p, std::string& error) {
    std::vector<int32_t> slots;
    int32_t count = 0;
    if (!assignIndices(sounds, "sound", slots, count, error)) return false;
    const uint32_t entriesAt = 4 + 4 * uint32_t(count);
    std::vector<uint32_t> table(size_t(count), 0);
    for (size_t i = 0; i < sounds.size(); ++i) table[size_t(slots[i])] = entriesAt + kEntryBytes * uint32_t(i);
    p.u32(uint32_t(count));
    for (uint32_t at : table) {
        // With at least one slot the first entry starts at 8 or later, so 0 can stand for an empty
        // slot. It is written as a plain word, because marking it as a local position would make
        // it point at the payload.
        if (at) p.local(at);
        else p.u32(0);
    }
    for (const SoundDeclaration& s : sounds) {
        if (s.nameless) p.u32(0); else p.text(s.name);
        p.i32(s.kind);
        if (s.extension) p.text(*s.extension); else p.u32(0);
        if (s.file) p.text(*s.file); else p.u32(0);
        p.i32(s.effects).f32(s.volume).f32(s.pan).i32(s.group).i32(s.audioIndex);
    }
    return true;
}

// The payload is built completely before the form is touched, so a slot conflict leaves the chunk
// as it was.
bool writeSoundChunk(FormBuilder& form, FormBuilder::ChunkId chunk, const std::vector<SoundDeclaration>& sounds,
                     std::string& error) {
    ChunkPayload p;
    if (!soundChunkPayload(sounds, p, error)) return false;
    form.appendPayload(chunk, p);
    return true;
}

// Works in two passes: the first predicts where each entry will start, the second writes the
// entries. Both must skip absent entries and round sizes alike, or later offsets miss their length
// words.
ChunkPayload audioChunkPayload(const std::vector<AudioEntry>& entries) {
    ChunkPayload p;
    p.u32(uint32_t(entries.size()));
    uint32_t at = 4 + 4 * uint32_t(entries.size());
    for (const AudioEntry& e : entries) {
        if (!e.present) {
            p.u32(0);
            continue;
        }
        p.local(at);
        // Five bytes round up to 8, so with the length word that entry takes 12 bytes.
        at += 4 + uint32_t((e.bytes.size() + 3) & ~size_t(3));
    }
    for (const AudioEntry& e : entries) {
        if (!e.present) continue;
        p.u32(uint32_t(e.bytes.size()));
        p.raw(e.bytes.data(), e.bytes.size());
        // The outer remainder turns a padding of 4 into 0 for sizes that are already multiples of
        // four; 5 bytes get 3 zeros.
        p.zeros((4 - e.bytes.size() % 4) % 4);
    }
    return p;
}

void writeAudioChunk(FormBuilder& form, FormBuilder::ChunkId chunk, const std::vector<AudioEntry>& entries) {
    form.appendPayload(chunk, audioChunkPayload(entries));
}

ChunkPayload audioGroupChunkPayload(const std::vector<std::string>& groupNames) {
    ChunkPayload p;
    p.u32(uint32_t(groupNames.size()));
    const uint32_t entriesAt = 4 + 4 * uint32_t(groupNames.size());
    // Each group entry is a single word, the offset of its name, so positions follow from the
    // count: with two groups the entries lie at 12 and 16.
    for (size_t i = 0; i < groupNames.size(); ++i) p.local(entriesAt + 4 * uint32_t(i));
    for (const std::string& name : groupNames) p.text(name);
    return p;
}

void writeAudioGroupChunk(FormBuilder& form, FormBuilder::ChunkId chunk, const std::vector<std::string>& groupNames) {
    form.appendPayload(chunk, audioGroupChunkPayload(groupNames));
}

std::vector<uint8_t> audioGroupFileBytes(const std::vector<AudioEntry>& entries) {
    FormBuilder form;
    form.addChunk("AUDO", audioChunkPayload(entries));
    return form.finish();
}

std::vector<uint8_t> audioGroupFileFromPayload(const std::vector<uint8_t>& audoPayload) {
    ChunkPayload p;
    // The bytes go in raw, with no position marked as local, so offsets inside them have to count
    // from the start of the finished file already.
    p.raw(audoPayload.data(), audoPayload.size());
    FormBuilder form;
    form.addChunk("AUDO", p);
    return form.finish();
}

bool parseSoundBlock(const std::vector<std::string>& head, const std::vector<std::string>& lines, size_t& next,
                     SoundDeclaration& s, std::string& error) {
    if (!parseHeadIndex(head, "sound", s.name, s.index, error)) return false;
    // A name of - means no name; the dash itself stays in the name field, and the writer goes by
    // the flag.
    s.nameless = s.name == "-";
    return readBlock(lines, next, "sound", error, [&](const std::vector<std::string>& w, std::string& problem) {
        const std::string& key = w[0];
        auto number = [&](int32_t& out) {
            int64_t v;
            // The range given to parseNumber makes the later cast to 32 bits lossless.
            if (w.size() != 2 || !parseNumber(w[1], INT32_MIN, INT32_MAX, v)) {
                problem = key + " takes a number";
                return false;
            }
            out = int32_t(v);
            return true;
        };
        auto real = [&](float& out) {
            if (w.size() != 2 || !parseFloat(w[1], out)) {
                problem = key + " takes a number";
                return false;
            }
            return true;
        };
        auto text = [&](std::optional<std::string>& out) {
            if (w.size() != 2) {
                problem = key + " takes a text, or - for none";
                return false;
            }
            // The dash has to clear the value, because the extension starts out as .wav and
            // leaving the line out would keep that default.
            if (w[1] == "-") out.reset(); else out = w[1];
            return true;
        };
        if (key == "kind") return number(s.kind);
        if (key == "effects") return number(s.effects);
        if (key == "group") return number(s.group);
        if (key == "audio_index") return number(s.audioIndex);
        if (key == "volume") return real(s.volume);
        if (key == "pan") return real(s.pan);
        if (key == "file") return text(s.file);
        if (key == "extension") return text(s.extension);
        if (key == "data") {
            if (w.size() != 2) {
                problem = "data takes a file";
                return false;
            }
            // The file is not opened here; its line is kept so that loadSoundDataFiles can name it
            // if reading fails.
            s.dataFile = w[1];
            s.dataLine = int32_t(next);
            return true;
        }
        problem = "unknown sound line " + key;
        return false;
    });
}

bool listSoundChunk(std::vector<uint8_t>& file, uint32_t at, uint32_t length, std::string& out, std::string& error) {
    DataError dataError;
    ByteReader chunk = ByteReader::forChunk(file.data(), uint32_t(file.size()), at, length, &dataError, "data file",
                                            makeChunkTag("SOND"));
    std::vector<uint32_t> offsets = chunk.offsetList();
    size_t expected = 0;
    for (size_t i = 0; i < offsets.size() && !chunk.failed(); ++i) {
        // An empty slot prints nothing; the gap shows in the index of the next sound.
        if (!offsets[i]) continue;
        ByteReader e = chunk.recordAt(offsets[i], kEntryBytes, "sound entry");
        // Offset 0 prints as the same dash that parseSoundBlock reads as no text.
        auto textOrNone = [&](uint32_t offset, const char* what) {
            const char* t = offset ? chunk.textAt(offset, what) : nullptr;
            return t ? quotedText(t) : std::string("-");
        };
        std::string text = "sound " + textOrNone(e.u32At(0), "sound name");
        // The index is printed just after a gap. With slots 0 and 2 in use, the second sound finds
        // expected at 1 and prints index 2.
        if (i != expected) text += " index " + std::to_string(i);
        expected = i + 1;
        text += "\n    kind " + std::to_string(e.i32At(4)) + "\n";
        text += "    extension " + textOrNone(e.u32At(8), "sound extension") + "\n";
        text += "    file " + textOrNone(e.u32At(12), "sound file name") + "\n";
        text += "    effects " + std::to_string(e.i32At(16)) + "\n";
        text += "    volume " + floatText(e.f32At(20)) + "\n";
        text += "    pan " + floatText(e.f32At(24)) + "\n";
        text += "    group " + std::to_string(e.i32At(28)) + "\n";
        text += "    audio_index " + std::to_string(e.i32At(32)) + "\n";
        // A block reaches the output after this test, so an entry whose record failed to read
        // leaves no half-written block.
        if (e.failed()) break;
        out += text + "end\n";
    }
    if (dataError.failed) error = dataError.message;
    return !dataError.failed;
}

bool listAudioGroupChunk(std::vector<uint8_t>& file, uint32_t at, uint32_t length, std::string& out, std::string& error) {
    DataError dataError;
    ByteReader chunk = ByteReader::forChunk(file.data(), uint32_t(file.size()), at, length, &dataError, "data file",
                                            makeChunkTag("AGRP"));
    std::vector<uint32_t> offsets = chunk.offsetList();
    for (size_t i = 0; i < offsets.size() && !chunk.failed(); ++i) {
        ByteReader entry = chunk.recordAt(offsets[i], 4, "audio group entry");
        const char* name = entry.textAt(entry.u32At(0), "audio group name");
        if (entry.failed()) break;
        out += "audio_group " + (name ? quotedText(name) : std::string("\"\"")) + "\n";
    }
    if (dataError.failed) error = dataError.message;
    return !dataError.failed;
}

bool listAudioChunk(std::vector<uint8_t>& file, uint32_t at, uint32_t length, std::string& out, std::string& error) {
    DataError dataError;
    ByteReader chunk = ByteReader::forChunk(file.data(), uint32_t(file.size()), at, length, &dataError, "data file",
                                            makeChunkTag("AUDO"));
    std::vector<uint32_t> offsets = chunk.offsetList();
    for (size_t i = 0; i < offsets.size() && !chunk.failed(); ++i) {
        // Unlike an empty sound slot, an absent entry needs a line of its own, since sounds refer
        // to audio entries by position.
        if (!offsets[i]) {
            out += "audio_entry -\n";
            continue;
        }
        ByteReader head = chunk.recordAt(offsets[i], 4, "audio entry");
        uint32_t n = head.u32();
        // The data starts behind the four-byte length word, and the reader checks the stored
        // length before any byte is printed.
        const uint8_t* bytes = chunk.bytesAt(offsets[i] + 4, n, "audio entry bytes");
        if (!bytes) break;
        std::string line = "audio_entry";
        char hex[3];
        for (uint32_t k = 0; k < n; ++k) {
            // A space opens every group of 32 bytes, so 40 bytes print as one group of 64 digits
            // and one of 16. An empty entry prints the bare word.
            if (k % 32 == 0) line += " ";
            std::snprintf(hex, sizeof hex, "%02X", bytes[k]);
            line += hex;
        }
        out += line + "\n";
    }
    if (dataError.failed) error = dataError.message;
    return !dataError.failed;
}

std::vector<uint8_t> tinyWaveImage() {
    ChunkPayload p;
    // The RIFF size leaves out its own first 8 bytes: 36 bytes of remaining headers plus 8 bytes
    // of samples. The byte rate of 16000 below is 8000 samples of 2 bytes each.
    p.raw("RIFF", 4).u32(36 + 8).raw("WAVE", 4).raw("fmt ", 4).u32(16);
    p.u16(1).u16(1).u32(8000).u32(16000).u16(2).u16(16).raw("data", 4).u32(8);
    p.u16(0).u16(1000).u16(0).u16(uint16_t(-1000));
    return p.bytes();
}
