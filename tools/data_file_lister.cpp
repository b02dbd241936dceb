#include "tools/data_file_lister.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <map>

#include "vm/code_listing.h"
#include "vm/code_table.h"
#include "vm/loaded_code.h"
#include "vm/name_services.h"
#include "vm/variable_names.h"

namespace {

std::vector<std::string> builtinNames;
std::vector<std::string> functionNames;

const char* listedBuiltinVariableName(int32_t index) {
    return index >= 0 && size_t(index) < builtinNames.size() ? builtinNames[size_t(index)].c_str() : nullptr;
}
int32_t listedFindBuiltinVariable(const char* name) {
    for (size_t k = 0; k < builtinNames.size(); ++k) {
        if (builtinNames[k] == name) return int32_t(k);
    }
    return -1;
}
const char* listedFunctionName(int32_t index) {
    return index >= 0 && size_t(index) < functionNames.size() ? functionNames[size_t(index)].c_str() : nullptr;
}
bool listedFindFunction(const char* name, int32_t* id) {
    for (size_t k = 0; k < functionNames.size(); ++k) {
        if (functionNames[k] == name) {
            *id = int32_t(k);
            return true;
        }
    }
    *id = -1;
    return false;
}

struct Chunk {
    std::string tag;
    size_t at;      // payload position in the file
    size_t length;
};

std::string quoted(const std::string& text) {
    std::string out;
    appendQuotedText(out, text.c_str());
    return out;
}

class Lister {
public:
    Lister(std::vector<uint8_t>& b) : bytes(b), file{b.data(), b.size()} {}

    bool fail(const std::string& message) {
        if (error.empty()) error = message;
        return false;
    }

    const Chunk* chunk(const char* tag) const {
        for (const Chunk& c : chunks) {
            if (c.tag == tag) return &c;
        }
        return nullptr;
    }

    int32_t i32(size_t at) {
        int32_t v = 0;
        if (!file.readInt32(at, v)) fail("data file: read outside the file at " + std::to_string(at));
        return v;
    }

    std::string textAt(int32_t offset) {
        const char* t = file.textAt(size_t(uint32_t(offset)));
        return t ? t : "";
    }

    bool readContainer() {
        if (bytes.size() < 8 || std::memcmp(bytes.data(), "FORM", 4) != 0) return fail("data file: no FORM container");
        if (uint32_t(i32(4)) != bytes.size() - 8) return fail("data file: the FORM length does not match the file size");
        size_t at = 8;
        while (at < bytes.size()) {
            if (!file.has(at, 8)) return fail("data file: chunk header cut short at " + std::to_string(at));
            uint32_t length = uint32_t(i32(at + 4));
            if (!file.has(at + 8, length)) return fail("data file: chunk at " + std::to_string(at) + " runs past the end");
            chunks.push_back({std::string(reinterpret_cast<const char*>(bytes.data() + at), 4), at + 8, length});
            at += 8 + length;
        }
        return true;
    }

    // A counted list of int32 inside a chunk.
    bool list(const Chunk* c, int32_t& count, const uint8_t*& entries) {
        count = 0;
        entries = nullptr;
        if (!c || c->length < 4) return true;
        count = i32(c->at);
        if (count < 0 || size_t(count) > (c->length - 4) / 4) return fail("data file: bad count in " + c->tag);
        entries = bytes.data() + c->at + 4;
        return true;
    }

    bool patchChain(int32_t first, int32_t count, int bits, uint32_t id, const std::string& name) {
        if (count < 0 || size_t(count) > bytes.size() / 4) return fail("data file: bad reference count of " + name);
        int64_t r = first;
        for (int32_t k = 0; k < count; ++k) {
            if (r < 0 || !file.has(size_t(r) + 4, 4)) return fail("data file: reference chain of " + name + " leaves the file");
            uint32_t v = uint32_t(i32(size_t(r) + 4));
            uint32_t patched;
            int64_t step;
            if (bits == 32) {
                patched = id;
                step = int32_t(v);
            } else {
                patched = (v & 0xF0000000u) | (id & 0x0FFFFFFFu);
                step = int32_t(v << (32 - bits)) >> (32 - bits);
            }
            std::memcpy(bytes.data() + r + 4, &patched, 4);
            r += step;
        }
        return true;
    }

    bool run(std::string& out);

    std::vector<uint8_t>& bytes;
    BoundedBytes file;
    std::vector<Chunk> chunks;
    std::string error;
    std::map<int32_t, std::string> globals, instance;
    std::map<std::string, std::vector<std::string>> localsOf;
};

bool Lister::run(std::string& out) {
    if (!readContainer()) return false;
    const Chunk* gen = chunk("GEN8");
    int version = gen && gen->length >= 2 ? bytes[gen->at + 1] : 15;
    bool newFormat = version >= 15;
    LoadedCode = LoadedCodeRecord{};
    LoadedCode.base = bytes.data();
    LoadedCode.size = bytes.size();
    LoadedCode.newFormat = newFormat;
    if (!list(chunk("CODE"), LoadedCode.codeCount, LoadedCode.codeOffsets)) return false;
    if (!list(chunk("STRG"), LoadedCode.stringCount, LoadedCode.stringOffsets)) return false;

    if (const Chunk* vari = chunk("VARI")) {
        size_t at = vari->at, end = vari->at + vari->length;
        size_t entrySize = newFormat ? 20 : 12;
        if (newFormat) {
            if (vari->length < 12) return fail("data file: variable chunk too short");
            int32_t globalCount = i32(at), instanceCount = i32(at + 4);
            // Every named slot has an entry, so larger counts are damage, not data.
            int32_t entryCount = int32_t((vari->length - 12) / 20);
            if (globalCount < 0 || instanceCount < 0 || globalCount > entryCount || instanceCount > std::max(entryCount, 2)) {
                return fail("data file: bad variable counts");
            }
            allocateVariableNameTables(globalCount, instanceCount == 0 ? 2 : instanceCount);
            at += 12;
        }
        for (size_t e = at; e + entrySize <= end; e += entrySize) {
            std::string name = textAt(i32(e));
            int32_t scope = newFormat ? i32(e + 4) : 0, index = newFormat ? i32(e + 8) : 0;
            if (newFormat && (index == -6 || scope == -6)) {
                scope = -6;
                if (listedFindBuiltinVariable(name.c_str()) < 0) builtinNames.push_back(name);
            }
            int32_t id = newFormat ? addVariableName(name.c_str(), scope, index) : findVariableId(name.c_str());
            if (newFormat && scope == -5) globals[index] = name;
            if (newFormat && scope == -1) instance[index] = name;
            if (!newFormat && id >= 0 && id < 100000 && listedFindBuiltinVariable(name.c_str()) < 0) builtinNames.push_back(name);
            size_t tail = e + entrySize - 8;
            if (!patchChain(i32(tail + 4), i32(tail), newFormat ? 28 : 29, uint32_t(id), name)) return false;
        }
    }
    if (const Chunk* func = chunk("FUNC")) {
        size_t at = func->at, end = func->at + func->length;
        int32_t count = newFormat ? i32(at) : int32_t(func->length / 12);
        if (newFormat) at += 4;
        if (count < 0 || size_t(count) > (end - at) / 12) return fail("data file: bad function count");
        for (int32_t k = 0; k < count; ++k, at += 12) functionNames.push_back(textAt(i32(at)));
        for (int32_t k = 0; k < count; ++k) {
            size_t e = at - size_t(count - k) * 12;
            if (!patchChain(i32(e + 8), i32(e + 4), 32, uint32_t(k), functionNames[size_t(k)])) return false;
        }
        if (newFormat && at < end) {
            if (!loadLocalVariableNames(bytes.data() + at, end - at)) return fail("data file: bad local-name block");
            int32_t lists = i32(at);
            size_t p = at + 4;
            for (int32_t k = 0; k < lists && file.has(p, 8); ++k) {
                int32_t n = i32(p);
                std::string code = textAt(i32(p + 4));
                p += 8;
                std::vector<std::string>& names = localsOf[code];
                for (int32_t j = 0; j < n && file.has(p, 8); ++j, p += 8) names.push_back(textAt(i32(p + 4)));
            }
        }
    }
    if (!error.empty()) return false;

    char line[256];
    out += "# listed from a data file\ngeneral\n";
    if (gen) {
        const uint8_t* g = bytes.data() + gen->at;
        auto field = [&](size_t at) -> int32_t { return at + 4 <= gen->length ? i32(gen->at + at) : 0; };
        auto text = [&](size_t at) { return quoted(at + 4 <= gen->length ? textAt(field(at)) : ""); };
        std::snprintf(line, sizeof line, "    version %d\n    debug_veto %d\n", version, gen->length ? g[0] : 0);
        out += line;
        out += "    name " + text(0x08) + "\n";
        size_t orderAt = version < 8 ? 0x24 : version < 10 ? 0x64 : version == 10 ? 0x68 : version == 11 ? 0x70 : version == 12 ? 0x78 : version == 13 ? 0x7C : 0x80;
        int32_t rooms = field(orderAt);
        if (rooms < 0 || size_t(rooms) > gen->length / 4) rooms = 0;
        if (!(version < 8 && rooms > 0)) out += "    game_name " + text(0x28) + "\n";
        std::snprintf(line, sizeof line, "    first_instance_id %d\n    first_tile_id %d\n    game_id %d\n    mode %d\n",
                      field(0x0C), field(0x10), field(0x14), field(0x2C));
        out += line;
        if (version >= 8) {
            std::snprintf(line, sizeof line, "    window %d %d\n    flags 0x%X\n", field(0x3C), field(0x40), uint32_t(field(0x44)));
            out += line;
        }
        if (version >= 10) out += "    display_name " + text(0x64) + "\n";
        if (version >= 12 && gen->length >= 0x78) {
            uint64_t bits;
            std::memcpy(&bits, g + 0x70, 8);
            std::snprintf(line, sizeof line, "    feature_bits 0x%llX\n", static_cast<unsigned long long>(bits));
            out += line;
        }
        if (version >= 13) out += "    application_id " + std::to_string(field(0x78)) + "\n";
        if (version >= 14) out += "    debugger_port " + std::to_string(field(0x7C)) + "\n";
        out += "    room_order";
        for (int32_t k = 0; k < rooms; ++k) out += " " + std::to_string(field(orderAt + 4 + 4 * size_t(k)));
        out += "\n";
        size_t speedAt = orderAt + 4 + 4 * size_t(rooms) + 40;
        if (version >= 14 && field(0x2C) >= 2 && speedAt + 4 <= gen->length) {
            float speed;
            std::memcpy(&speed, g + speedAt, 4);
            std::string s;
            appendFloat(s, speed);
            out += "    game_speed " + s + "\n";
        }
    }
    out += "end\n";
    for (int32_t k = 0; k < LoadedCode.stringCount; ++k) {
        const char* t = stringConstantText(k);
        out += std::string("string ") + quoted(t ? t : "") + "\n";
    }
    auto names = [&](const char* key, const std::map<int32_t, std::string>& table) {
        if (table.empty()) return;
        out += key;
        for (const auto& entry : table) out += " " + entry.second;
        out += "\n";
    };
    names("globals", globals);
    names("instance", instance);
    if (!builtinNames.empty()) {
        out += "builtin";
        for (const std::string& n : builtinNames) out += " " + n;
        out += "\n";
    }
    if (!functionNames.empty()) {
        out += "functions";
        for (const std::string& n : functionNames) out += " " + n;
        out += "\n";
    }

    // Code entries; entries that start inside another entry's bytecode are listed with it.
    std::vector<CodeEntry*> entries;
    for (int32_t k = 0; k < LoadedCode.codeCount; ++k) {
        auto* e = new CodeEntry();
        e->init(k, 0);
        entries.push_back(e);
    }
    for (size_t k = 0; k < entries.size(); ++k) {
        CodeEntry* e = entries[k];
        if (!e->codeObject) {
            error = "data file: code entry " + std::to_string(k) + " is unreadable";
            break;
        }
        if (e->entryOffset != 0) continue;
        const char* name = e->name ? e->name : "";
        out += std::string("code ") + name + " args " + std::to_string(e->argumentCount) + " locals " + std::to_string(e->localsCount) + "\n";
        auto locals = localsOf.find(name);
        if (locals != localsOf.end()) {
            out += "    .locals";
            for (const std::string& n : locals->second) out += " " + n;
            out += "\n";
        }
        std::map<int32_t, bool> labels;
        for (CodeEntry* sub : entries) {
            if (sub->codeObject && sub->entryOffset != 0 && sub->codeObject->bytecode() == e->codeObject->bytecode()) {
                labels[sub->entryOffset] = true;
                out += std::string("    .entry ") + (sub->name ? sub->name : "") + " at_" + std::to_string(sub->entryOffset) + " args " +
                       std::to_string(sub->argumentCount) + " locals " + std::to_string(sub->localsCount) + "\n";
            }
        }
        const uint8_t* code = e->codeObject->bytecode();
        int32_t length = e->codeObject->length();
        for (int32_t offset = 0; offset < length;) {
            if (labels.count(offset)) out += "at_" + std::to_string(offset) + ":\n";
            out += "    ";
            offset = formatCodeListingLine(name, code, length, offset, out);
        }
        out += "end\n";
    }
    int32_t scriptCount;
    const uint8_t* scripts;
    if (list(chunk("SCPT"), scriptCount, scripts)) {
        for (int32_t k = 0; k < scriptCount; ++k) {
            int32_t at;
            readListEntry(file, scripts, scriptCount, k, at);
            if (at <= 0) {
                out += "script -\n";
                continue;
            }
            int32_t index = i32(size_t(at) + 4);
            out += "script " + textAt(i32(size_t(at)));
            if (index >= 0 && size_t(index) < entries.size() && entries[size_t(index)]->name) out += std::string(" ") + entries[size_t(index)]->name;
            out += "\n";
        }
    }
    int32_t globCount;
    const uint8_t* glob;
    if (list(chunk("GLOB"), globCount, glob)) {
        for (int32_t k = 0; k < globCount; ++k) {
            int32_t index;
            readListEntry(file, glob, globCount, k, index);
            if (index >= 0 && size_t(index) < entries.size() && entries[size_t(index)]->name) {
                out += std::string("globalinit ") + entries[size_t(index)]->name + "\n";
            }
        }
    }
    out += "order";
    for (const Chunk& c : chunks) out += " " + c.tag;
    out += "\n";
    static const char* const written[] = {"GEN8", "STRG", "CODE", "VARI", "FUNC", "SCPT", "GLOB"};
    for (const Chunk& c : chunks) {
        bool known = false;
        for (const char* w : written) known = known || c.tag == w;
        if (known) continue;
        out += "raw " + c.tag + " ";
        for (size_t k = 0; k < c.length; ++k) {
            std::snprintf(line, sizeof line, "%02X", bytes[c.at + k]);
            out += line;
        }
        out += "\n";
    }
    out += "nodebug\n";
    for (CodeEntry* e : entries) {
        delete e->codeObject;
        delete e->lineTable;
        delete e;
    }
    return error.empty();
}

}  // namespace

bool listDataFile(const std::vector<uint8_t>& original, std::string& text, std::string& error) {
    std::vector<uint8_t> bytes = original;
    CodeNameServicesRecord savedServices = CodeNameServices;
    LoadedCodeRecord savedCode = LoadedCode;
    builtinNames.clear();
    functionNames.clear();
    resetVariableNameTables();
    CodeNameServices.builtinVariableName = listedBuiltinVariableName;
    CodeNameServices.findBuiltinVariable = listedFindBuiltinVariable;
    CodeNameServices.builtinFunctionName = listedFunctionName;
    CodeNameServices.findFunctionIndex = listedFindFunction;
    Lister lister(bytes);
    bool ok = lister.run(text);
    error = lister.error;
    resetVariableNameTables();
    CodeNameServices = savedServices;
    LoadedCode = savedCode;
    return ok;
}
