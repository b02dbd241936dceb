#include "tools/form_builder.h"

#include <algorithm>
#include <cstring>
#include <fstream>
#include <stdexcept>

FormBuilder::ChunkId FormBuilder::addChunk(const std::string& tag) {
    if (tag.size() != 4) throw std::invalid_argument("a chunk tag has four characters: " + tag);
    chunks.push_back(Chunk{tag, {}, {}, false});
    return ChunkId(chunks.size() - 1);
}

ChunkPayload& ChunkPayload::le(uint64_t v, int n) {
    for (int i = 0; i < n; ++i) bytes_.push_back(uint8_t(v >> (8 * i)));
    return *this;
}

ChunkPayload& ChunkPayload::put(size_t at, uint64_t v, int n) {
    if (bytes_.size() < at + size_t(n)) bytes_.resize(at + size_t(n), 0);
    for (int i = 0; i < n; ++i) bytes_[at + size_t(i)] = uint8_t(v >> (8 * i));
    return *this;
}

ChunkPayload& ChunkPayload::f32(float v) {
    uint32_t bits;
    std::memcpy(&bits, &v, 4);
    return u32(bits);
}

ChunkPayload& ChunkPayload::putF32(size_t at, float v) {
    uint32_t bits;
    std::memcpy(&bits, &v, 4);
    return putU32(at, bits);
}

ChunkPayload& ChunkPayload::zeros(size_t n) {
    bytes_.insert(bytes_.end(), n, 0);
    return *this;
}

ChunkPayload& ChunkPayload::raw(const void* data, size_t n) {
    const auto* b = static_cast<const uint8_t*>(data);
    bytes_.insert(bytes_.end(), b, b + n);
    return *this;
}

ChunkPayload& ChunkPayload::text(const std::string& value) {
    texts_.emplace_back(bytes_.size(), value);
    return u32(0);
}

ChunkPayload& ChunkPayload::putText(size_t at, const std::string& value) {
    put(at, 0, 4);
    texts_.emplace_back(at, value);
    return *this;
}

ChunkPayload& ChunkPayload::local(uint32_t payloadPosition) {
    locals_.emplace_back(bytes_.size(), payloadPosition);
    return u32(0);
}

FormBuilder::ChunkId FormBuilder::addChunk(const std::string& tag, const ChunkPayload& payload) {
    ChunkId id = addChunk(tag);
    appendPayload(id, payload);
    return id;
}

void FormBuilder::appendPayload(ChunkId c, const ChunkPayload& payload) {
    size_t base = this->payload(c).size();
    putBytes(c, payload.bytes_.data(), payload.bytes_.size());
    // Texts in field order, so the string chunk lists them as the payload names them.
    std::vector<std::pair<size_t, std::string>> texts = payload.texts_;
    std::stable_sort(texts.begin(), texts.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    for (const auto& [at, text] : texts) chunks[size_t(c)].fixups.push_back({base + at, true, internText(text), -1, 0});
    for (const auto& [at, position] : payload.locals_) setPositionOffset(c, base + at, c, base + position);
}

std::vector<uint8_t> buildForm(const std::vector<FormChunk>& chunks) {
    FormBuilder form;
    for (const FormChunk& chunk : chunks) form.addChunk(chunk.tag, chunk.payload);
    return form.finish();
}

FormBuilder::ChunkId FormBuilder::addStringChunk() {
    ChunkId id = addChunk("STRG");
    chunks[size_t(id)].isStrings = true;
    return id;
}

FormBuilder::ChunkId FormBuilder::findChunk(const std::string& tag) const {
    for (size_t k = 0; k < chunks.size(); ++k) {
        if (chunks[k].tag == tag) return ChunkId(k);
    }
    return -1;
}

void FormBuilder::putU8(ChunkId c, uint8_t v) { putBytes(c, &v, 1); }
void FormBuilder::putU16(ChunkId c, uint16_t v) { putBytes(c, &v, 2); }
void FormBuilder::putI32(ChunkId c, int32_t v) { putBytes(c, &v, 4); }
void FormBuilder::putU32(ChunkId c, uint32_t v) { putBytes(c, &v, 4); }
void FormBuilder::putU64(ChunkId c, uint64_t v) { putBytes(c, &v, 8); }
void FormBuilder::putF32(ChunkId c, float v) { putBytes(c, &v, 4); }

void FormBuilder::putBytes(ChunkId c, const void* data, size_t size) {
    auto& p = payload(c);
    const auto* bytes = static_cast<const uint8_t*>(data);
    p.insert(p.end(), bytes, bytes + size);
}

void FormBuilder::setI32(ChunkId c, size_t at, int32_t v) {
    std::memcpy(payload(c).data() + at, &v, 4);
}

int32_t FormBuilder::getI32(ChunkId c, size_t at) const {
    int32_t v;
    std::memcpy(&v, chunks[size_t(c)].payload.data() + at, 4);
    return v;
}

void FormBuilder::putTextOffset(ChunkId c, const std::string& text) {
    int32_t index = internText(text);
    chunks[size_t(c)].fixups.push_back({payload(c).size(), true, index, -1, 0});
    putI32(c, 0);
}

void FormBuilder::putPositionOffset(ChunkId c, ChunkId target, size_t position) {
    chunks[size_t(c)].fixups.push_back({payload(c).size(), false, -1, target, position});
    putI32(c, 0);
}

void FormBuilder::setPositionOffset(ChunkId c, size_t at, ChunkId target, size_t position) {
    chunks[size_t(c)].fixups.push_back({at, false, -1, target, position});
}

int32_t FormBuilder::internText(const std::string& text) {
    for (size_t k = 0; k < pooledTexts.size(); ++k) {
        if (pooledTexts[k] == text) return int32_t(k);
    }
    return appendText(text);
}

int32_t FormBuilder::appendText(const std::string& text) {
    if (text.find('\0') != std::string::npos) throw std::invalid_argument("a text cannot hold a zero byte");
    pooledTexts.push_back(text);
    return int32_t(pooledTexts.size() - 1);
}

std::vector<uint8_t> FormBuilder::finish() {
    ChunkId strings = -1;
    for (size_t k = 0; k < chunks.size(); ++k) {
        if (chunks[k].isStrings) strings = ChunkId(k);
    }
    if (strings < 0 && !pooledTexts.empty()) strings = addStringChunk();
    // The string chunk: count, record offsets, then the records.
    std::vector<size_t> textPositions;
    if (strings >= 0) {
        Chunk& s = chunks[size_t(strings)];
        s.payload.clear();
        s.fixups.clear();
        putI32(strings, int32_t(pooledTexts.size()));
        size_t listAt = s.payload.size();
        for (size_t k = 0; k < pooledTexts.size(); ++k) putI32(strings, 0);
        for (size_t k = 0; k < pooledTexts.size(); ++k) {
            size_t recordAt = s.payload.size();
            s.fixups.push_back({listAt + k * 4, false, -1, strings, recordAt});
            putI32(strings, int32_t(pooledTexts[k].size()));
            putBytes(strings, pooledTexts[k].data(), pooledTexts[k].size());
            putU8(strings, 0);
            textPositions.push_back(recordAt + 4);
        }
    }
    std::vector<size_t> starts;
    size_t at = 8;
    for (const Chunk& c : chunks) {
        starts.push_back(at + 8);
        at += 8 + c.payload.size();
    }
    if (at > 0x7FFFFFFF) throw std::length_error("the file would exceed 2 GiB");
    for (Chunk& c : chunks) {
        for (const Fixup& f : c.fixups) {
            size_t target = f.isText ? starts[size_t(strings)] + textPositions[size_t(f.text)] : starts[size_t(f.target)] + f.position;
            int32_t value = int32_t(target);
            std::memcpy(c.payload.data() + f.at, &value, 4);
        }
    }
    std::vector<uint8_t> out;
    out.reserve(at);
    auto put32 = [&](uint32_t v) {
        uint8_t b[4];
        std::memcpy(b, &v, 4);
        out.insert(out.end(), b, b + 4);
    };
    out.insert(out.end(), {'F', 'O', 'R', 'M'});
    put32(uint32_t(at - 8));
    for (const Chunk& c : chunks) {
        out.insert(out.end(), c.tag.begin(), c.tag.end());
        put32(uint32_t(c.payload.size()));
        out.insert(out.end(), c.payload.begin(), c.payload.end());
    }
    return out;
}

bool writeFileBytes(const std::string& path, const std::vector<uint8_t>& bytes, std::string& error) {
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    if (!file) {
        error = "cannot write " + path;
        return false;
    }
    file.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    if (!file) {
        error = "cannot write " + path;
        return false;
    }
    return true;
}

bool readFileBytes(const std::string& path, std::vector<uint8_t>& bytes, std::string& error) {
    std::ifstream file(path, std::ios::binary);
    if (!file) {
        error = "cannot read " + path;
        return false;
    }
    bytes.assign(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
    return true;
}
