/*
 * Converts shaders between game-text blocks, ShaderDeclaration records and the binary entries of a
 * SHDR chunk. Parsing fills a declaration from a head line and then from the block lines up to
 * end; shader_offset is a separate one-line form for a bare table value. Writing lays down the
 * offset table, then the entries, and last the open texts, whose slots it points at them
 * afterwards. Listing walks a chunk back into the block syntax. Both directions share one slot
 * numbering, in which neighbouring slots form a vertex and pixel pair.
 */
#include "tools/shader_chunk.h"

#include "data/byte_reader.h"
#include "tools/chunk_text.h"
#include "tools/game_text.h"

using namespace chunk_text;

namespace {

// Top bit of an entry's kind word, set when a version word follows the attribute list. The kind
// itself is left with 31 bits, which is the range parseHead accepts.
constexpr uint32_t kExtendedBit = 0x80000000u;

// The text slot of a pair (1..4) and stage.
bool textSlot(const std::string& pair, const std::string& stage, int32_t& slot) {
    int64_t p = 0;
    if (!parseNumber(pair, 1, 4, p) || (stage != "vertex" && stage != "pixel")) return false;
    // Even slots are vertex and odd ones pixel: pair 3 with pixel gives (3 - 1) * 2 + 1 = 5. The
    // slot is assigned only on success; parseShaderBlock relies on its -1 surviving a bad pair.
    slot = int32_t(p - 1) * 2 + (stage == "pixel" ? 1 : 0);
    return true;
}

// The lines up to a line holding only the terminator, verbatim, each ended by a newline.
bool readVerbatim(const std::vector<std::string>& lines, size_t& next, const std::string& terminator,
                  std::string& text, std::string& error) {
    text.clear();
    while (next < lines.size()) {
        const std::string& line = lines[next++];
        // Blanks and a carriage return around the line are ignored only for the comparison; a text
        // line is stored with them. On success next is left just past the terminator.
        const size_t first = line.find_first_not_of(" \t\r");
        const size_t last = line.find_last_not_of(" \t\r");
        if (first != std::string::npos && line.compare(first, last - first + 1, terminator) == 0) return true;
        text += line;
        text += '\n';
    }
    error = "the text has no " + terminator;
    return false;
}

bool parseHead(const std::vector<std::string>& head, ShaderDeclaration& s, std::string& error) {
    // The block word and the name are followed by key and number pairs, so a valid head has an
    // even word count.
    if (head.size() < 2 || head.size() % 2 != 0) {
        error = "shader takes a name and optionally index N, kind K and extended V";
        return false;
    }
    s.name = head[1];
    s.nameless = s.name == "-";
    for (size_t k = 2; k < head.size(); k += 2) {
        int64_t n = 0;
        const std::string& key = head[k];
        if (key == "index" && parseNumber(head[k + 1], 0, 0xFFFFFF, n)) s.index = int32_t(n);
        else if (key == "kind" && parseNumber(head[k + 1], 0, 0x7FFFFFFF, n)) s.kind = int32_t(n);
        else if (key == "extended" && parseNumber(head[k + 1], 0, UINT32_MAX, n)) s.extended = uint32_t(n);
        else {
            error = "shader " + key + " takes a number";
            // A known key gets here only because its number did not parse; for another key the
            // message is replaced.
            if (key != "index" && key != "kind" && key != "extended") error = "unknown shader head word " + key;
            return false;
        }
    }
    return true;
}

// The block lines other than texts.
bool parseShaderLine(const std::vector<std::string>& w, ShaderDeclaration& s, std::string& problem) {
    const std::string& key = w[0];
    int64_t a = 0, b = 0;
    if (key == "attribute" && w.size() == 2) {
        s.attributes.push_back(w[1]);
        return true;
    }
    // Four words mean a numbered block with a size, three a lettered one without. A repeated block
    // line replaces the earlier value, whereas attribute, field and open_text lines accumulate.
    if (key == "block" && w.size() == 4 && parseNumber(w[1], 1, 4, a) && parseNumber(w[2], 0, UINT32_MAX, b)) {
        int64_t size = 0;
        if (!parseNumber(w[3], INT32_MIN, INT32_MAX, size)) return (problem = "block takes a size", false);
        s.blocks[a - 1] = {uint32_t(b), int32_t(size)};
        return true;
    }
    if (key == "block" && w.size() == 3 && (w[1] == "A" || w[1] == "B") && parseNumber(w[2], 0, UINT32_MAX, b)) {
        s.furtherBlocks[w[1] == "A" ? 0 : 1] = uint32_t(b);
        return true;
    }
    if (key == "field" && w.size() == 3 && parseNumber(w[1], 0, 0xFFFF, a) && parseNumber(w[2], 0, UINT32_MAX, b)) {
        // The writer compares these offsets with the starts of 32-bit words, so an offset such as
        // 6 would never match one.
        if (a % 4 != 0) return (problem = "field takes an entry offset that is a multiple of 4", false);
        s.fields.emplace_back(uint32_t(a), uint32_t(b));
        return true;
    }
    int32_t slot = 0;
    if (key == "open_text" && w.size() == 4 && textSlot(w[1], w[2], slot)) {
        s.openTexts.emplace_back(slot, w[3]);
        return true;
    }
    if (key == "attribute") problem = "attribute takes a name, or - for none";
    else if (key == "block") problem = "block takes 1 to 4, a payload position and a size, or A or B and a position";
    else if (key == "field") problem = "field takes an entry offset and a 32-bit value";
    else if (key == "open_text") problem = "open_text takes a pair 1 to 4, vertex or pixel, and a text";
    else problem = "unknown shader line " + key;
    return false;
}

}  // namespace

bool writeShaderChunk(FormBuilder& form, FormBuilder::ChunkId chunk, const std::vector<ShaderDeclaration>& shaders,
                      std::string& error) {
    std::vector<int32_t> indices;
    int32_t count;
    if (!assignIndices(shaders, "shader", indices, count, error)) return false;
    size_t tableAt = putOffsetTable(form, chunk, count);
    std::vector<std::pair<size_t, const ShaderDeclaration*>> entries;
    for (size_t k = 0; k < shaders.size(); ++k) {
        const ShaderDeclaration& s = shaders[k];
        const size_t slotAt = tableAt + 4 * size_t(indices[k]);
        // A raw offset fills the table slot and nothing else: no entry is written, and the closing
        // pass over the entries does not see this shader.
        if (s.rawOffset) {
            form.setI32(chunk, slotAt, int32_t(*s.rawOffset));
            continue;
        }
        const size_t entryAt = form.payload(chunk).size();
        form.setPositionOffset(chunk, slotAt, chunk, entryAt);
        entries.emplace_back(entryAt, &s);
        // Every entry field is a 32-bit word; a raw field given for its place replaces it.
        auto word = [&](auto&& write) {
            // The place is measured from the entry's start as it grows: after the name and kind
            // words it is 8, the first text slot. If several fields name one place, the first
            // wins. A field at 0x28 changes the stored attribute count but not how many attribute
            // words follow.
            const size_t at = form.payload(chunk).size() - entryAt;
            for (const auto& [fieldAt, value] : s.fields) {
                if (fieldAt == at) {
                    form.putU32(chunk, value);
                    return;
                }
            }
            write();
        };
        auto text = [&](const std::string& value) { word([&] { form.putTextOffset(chunk, value); }); };
        auto none = [&] { word([&] { form.putNullOffset(chunk); }); };
        auto number = [&](uint32_t value) { word([&] { form.putU32(chunk, value); }); };
        auto position = [&](uint32_t at) {
            // Zero stands for no position and becomes a null offset, so a block cannot be pointed
            // at the very start of the payload.
            if (at) word([&] { form.putPositionOffset(chunk, chunk, at); }); else none();
        };
        if (s.nameless) none(); else text(s.name);
        // Presence counts here, not the value: extended 0 still sets the bit and writes a version
        // word of 0, with no blocks after it.
        number((uint32_t(s.kind) & ~kExtendedBit) | (s.extended ? kExtendedBit : 0));
        for (int32_t slot = 0; slot < 8; ++slot) {
            bool open = false;
            for (const auto& t : s.openTexts) open = open || t.first == slot;
            // An open text takes precedence over an ordinary text for the same slot. The slot
            // stays null here until the closing pass points it at the bytes.
            if (s.texts[slot] && !open) text(*s.texts[slot]); else none();
        }
        number(uint32_t(s.attributes.size()));
        for (const std::string& a : s.attributes) {
            if (a == "-") none(); else text(a);
        }
        // Called once the entry has its full length. With no attributes and no trailer that is 44
        // bytes, so a field at 40 passes and one at 44 fails. A failure leaves the form holding
        // what was written so far.
        auto fieldsInside = [&] {
            const size_t length = form.payload(chunk).size() - entryAt;
            for (const auto& field : s.fields) {
                if (field.first + 4 > length) {
                    error = "shader " + s.name + ": field " + std::to_string(field.first) + " lies past the entry";
                    return false;
                }
            }
            return true;
        };
        if (!s.extended) {
            if (!fieldsInside()) return false;
            continue;
        }
        const uint32_t version = *s.extended;
        number(version);
        if (version >= 1) {
            for (const ShaderBlockDeclaration& b : s.blocks) {
                position(b.position);
                number(uint32_t(b.size));
            }
        }
        // Versions above 2 get the same layout as 2: 32 bytes of numbered blocks and 12 more here,
        // which are the sizes listShaderChunk reads back.
        if (version >= 2) {
            position(s.furtherBlocks[0]);
            number(0);  // not read
            position(s.furtherBlocks[1]);
        }
        if (!fieldsInside()) return false;
    }
    // Damage last, so that it lands on what was written.
    for (const auto& [entryAt, s] : entries) {
        // The bytes go in without a terminating zero, so the text has no end of its own. Slots
        // start at 8, after the name and kind words: slot 5 lies at 8 + 20 = 28. Two open texts
        // for one slot are both appended, and the slot points at the second.
        for (const auto& [slot, bytes] : s->openTexts) {
            const size_t textAt = form.payload(chunk).size();
            form.putBytes(chunk, bytes.data(), bytes.size());
            form.setPositionOffset(chunk, entryAt + 8 + 4 * size_t(slot), chunk, textAt);
        }
    }
    return true;
}

// Advances next past the end line; running out of lines first is an error. Shader texts are
// consumed by readVerbatim before any word splitting, so lines inside them that start with # or
// read end stay part of the text.
bool parseShaderBlock(const std::vector<std::string>& head, const std::vector<std::string>& lines, size_t& next,
                      ShaderDeclaration& shader, std::string& error) {
    if (!parseHead(head, shader, error)) return false;
    while (next < lines.size()) {
        std::vector<std::string> w;
        std::string problem;
        // Counted from 1 for messages. After the increment next is already at the following line,
        // where a verbatim text begins.
        const size_t lineNumber = ++next;
        if (!splitGameTextWords(lines[lineNumber - 1], w, problem)) {
            error = "line " + std::to_string(lineNumber) + ": " + problem;
            return false;
        }
        if (w.empty() || w[0][0] == '#') continue;
        if (w[0] == "end" && w.size() == 1) return true;
        int32_t slot = -1;
        std::string terminator;
        if ((w[0] == "vertex" || w[0] == "pixel") && w.size() == 1) {
            // The bare words name the third pair, so vertex and pair 3 vertex fill the same slot;
            // a later text for a slot replaces the earlier one.
            slot = w[0] == "vertex" ? 4 : 5;
            terminator = "end_" + w[0];
        } else if (w[0] == "pair" && w.size() == 3 && textSlot(w[1], w[2], slot)) {
            terminator = "end_pair";
        } else if (w[0] == "pair") {
            error = "line " + std::to_string(lineNumber) + ": pair takes 1 to 4 and vertex or pixel";
            return false;
        }
        if (slot >= 0) {
            std::string text;
            if (!readVerbatim(lines, next, terminator, text, problem)) {
                error = "line " + std::to_string(lineNumber) + ": " + problem;
                return false;
            }
            shader.texts[slot] = std::move(text);
            continue;
        }
        if (!parseShaderLine(w, shader, problem)) {
            error = "line " + std::to_string(lineNumber) + ": " + problem;
            return false;
        }
    }
    error = "shader has no end";
    return false;
}

bool parseShaderOffsetLine(const std::vector<std::string>& w, ShaderDeclaration& shader, std::string& error) {
    int64_t value = 0, index = 0;
    if (!((w.size() == 2 || (w.size() == 4 && w[2] == "index")) && parseNumber(w[1], 0, UINT32_MAX, value)) ||
        (w.size() == 4 && !parseNumber(w[3], 0, 0xFFFFFF, index))) {
        error = "shader_offset takes a stored offset and optionally index N";
        return false;
    }
    shader.rawOffset = uint32_t(value);
    if (w.size() == 4) shader.index = int32_t(index);
    return true;
}

// On failure out keeps the text of the entries listed before it. Raw fields are not recognised as
// such: a replaced word is read and printed as the ordinary value of its place.
bool listShaderChunk(std::vector<uint8_t>& file, uint32_t at, uint32_t length, std::string& out, std::string& error) {
    DataError dataError;
    ByteReader chunk = ByteReader::forChunk(file.data(), uint32_t(file.size()), at, length, &dataError, "data file",
                                            makeChunkTag("SHDR"));
    std::vector<uint32_t> offsets = chunk.offsetList();
    int32_t expected = 0;
    // File offsets become payload positions, the form block lines take: with the payload at 1000,
    // offset 1040 prints as 40. A null offset stays 0, which the writer turns back into null.
    auto relative = [&](uint32_t offset) { return std::to_string(offset ? offset - at : 0); };
    for (size_t i = 0; i < offsets.size() && !chunk.failed(); ++i) {
        std::string text;
        const std::string index = int32_t(i) != expected ? " index " + std::to_string(i) : "";
        expected = int32_t(i) + 1;
        if (!offsets[i]) {
            out += "shader_offset 0" + index + "\n";
            continue;
        }
        // The fixed part is 11 words, or 0x2C bytes: name, kind, eight text offsets and the
        // attribute count.
        ByteReader e = chunk.recordAt(offsets[i], 0x2C, "shader entry");
        const uint32_t nameAt = e.u32();
        const uint32_t kindWord = e.u32();
        const char* name = nameAt ? chunk.textAt(nameAt, "shader name") : nullptr;
        text = "shader " + (name ? quotedText(name) : std::string("-")) + index;
        if (kindWord & ~kExtendedBit) text += " kind " + std::to_string(kindWord & ~kExtendedBit);
        uint32_t textAt[8];
        for (uint32_t& t : textAt) t = e.u32();
        const uint32_t attributes = e.u32();
        if (e.failed()) break;
        // Dividing the bytes left, rather than multiplying the count, keeps the 32-bit product
        // below from wrapping: a count of 0x40000001 times 4 would come out as 4.
        if (attributes > (file.size() - offsets[i] - 0x2C) / 4) {
            chunk.fail(offsets[i] + 0x28, "shader attribute count %u does not fit in the file", attributes);
            break;
        }
        ByteReader list = chunk.recordAt(offsets[i] + 0x2C, attributes * 4u, "shader attribute list");
        std::string body;
        for (int slot = 0; slot < 8; ++slot) {
            if (!textAt[slot]) continue;
            const char* t = chunk.textAt(textAt[slot], "shader text");
            const bool pixel = slot % 2 == 1;
            // Slots 4 and 5 print as the bare words, the others with their pair number: slot 7
            // becomes pair 4 pixel.
            std::string begin = slot / 2 == 2 ? (pixel ? "pixel" : "vertex")
                                              : "pair " + std::to_string(slot / 2 + 1) + (pixel ? " pixel" : " vertex");
            std::string end = slot / 2 == 2 ? (pixel ? "end_pixel" : "end_vertex") : "end_pair";
            std::string value = t ? t : "";
            // The terminator must stand on a line of its own for readVerbatim. A text stored
            // without a final newline therefore gains one when it is listed and parsed again.
            if (!value.empty() && value.back() != '\n') value += '\n';
            body += "    " + begin + "\n" + value + "    " + end + "\n";
        }
        for (uint32_t k = 0; k < attributes && !list.failed(); ++k) {
            const uint32_t a = list.u32();
            const char* attribute = a ? chunk.textAt(a, "shader attribute") : nullptr;
            body += "    attribute " + (attribute ? quotedText(attribute) : std::string("-")) + "\n";
        }
        if (kindWord & kExtendedBit) {
            // The trailer has no offset of its own; its place follows from the attribute count.
            // The version is read alone first because it decides how long the blocks after it are.
            ByteReader trailer = chunk.recordAt(offsets[i] + 0x2C + attributes * 4u, 4, "shader trailer");
            const uint32_t version = trailer.u32();
            text += " extended " + std::to_string(version);
            if (version >= 1) {
                ByteReader blocks = chunk.recordAt(trailer.end(), version >= 2 ? 0x2C : 0x20, "shader trailer blocks");
                for (int b = 0; b < 4; ++b) {
                    const uint32_t offset = blocks.u32();
                    const int32_t size = blocks.i32();
                    // A block with neither offset nor size is left out; the writer is expected to
                    // produce the same zeros from the declaration's defaults.
                    if (offset || size)
                        body += "    block " + std::to_string(b + 1) + " " + relative(offset) + " " +
                                std::to_string(size) + "\n";
                }
                if (version >= 2) {
                    const uint32_t a = blocks.u32();
                    // This is the word the writer fills with 0 between blocks A and B.
                    blocks.skip(4);
                    const uint32_t b = blocks.u32();
                    if (a) body += "    block A " + relative(a) + "\n";
                    if (b) body += "    block B " + relative(b) + "\n";
                }
            }
        }
        // The head is kept apart from the body because its extended word is known only after the
        // texts and attributes have been read.
        out += text + "\n" + body + "end\n";
    }
    if (dataError.failed) error = dataError.message;
    return !dataError.failed;
}
