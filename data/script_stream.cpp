/*
 * Loads and saves the script table through a memory stream, and produces readable source text from
 * one record. Reading frees the current table first, then sizes the new one and fills it slot by
 * slot; a bad record frees everything read so far, so no half-filled table remains. The version
 * word at the head decides how records are wrapped, while each record carries its own word for how
 * its text is kept. Stored text travels in scrambled form and is unscrambled only in a copy made
 * for a reader.
 */
#include "data/script_stream.h"

#include "base/tracking_allocator.h"
#include "data/memory_stream.h"
#include "vm/script_table.h"
#include "vm/value.h"

namespace {

// Script data words of the text stream.
constexpr int32_t StreamVersionPlain = 400;
constexpr int32_t StreamVersionCompressed = 800;

// A null result has two meanings: with ok true the slot is empty, with ok false the data was bad.
// The record takes the name string as its own, and name is only a second pointer to it, so it is
// cleared when the record is deleted.
ScriptAsset* readStreamRecord(MemoryStream& stream, char*& name, bool& ok) {
    name = nullptr;
    ok = true;
    if (!stream.readBool()) return nullptr;
    name = stream.readNewString();
    auto* record = new ScriptAsset();
    record->ownedName = name;
    record->name = name;
    if (!readScriptData(*record, stream)) {
        ok = false;
        delete record;
        name = nullptr;
        return nullptr;
    }
    return record;
}

// The inner word follows what the record holds, not the table's version: a record with stored text
// writes 400 even inside an 800 table. readScriptData goes by that word, so mixed tables read
// back.
void writeStreamRecord(MemoryStream& stream, const ScriptAsset* record, const char* name) {
    stream.writeBool(record != nullptr);
    if (!record) return;
    stream.writeString(name ? name : "");
    if (record->storedText) {
        stream.writeInt32(StreamVersionPlain);
        MemoryStream copy;
        copy.writeBytes(record->storedText, record->storedTextSize);
        stream.writeCompressed(&copy);
    } else {
        stream.writeInt32(StreamVersionCompressed);
        stream.writeString(record->sourceText ? record->sourceText : "");
    }
}

}  // namespace

bool readScriptData(ScriptAsset& record, MemoryStream& stream) {
    noteScriptTableChange();
    int32_t word = stream.readInt32();
    if (word == StreamVersionPlain) {
        MemoryStream* text = stream.readCompressedSubStream();
        // The old stored text is dropped on failure too, so the record cannot pass it off as newly
        // read.
        if (!text) {
            freeTracked(record.storedText);
            record.storedText = nullptr;
            record.storedTextSize = 0;
            return false;
        }
        record.setStoredText(text->data(), text->size());
        delete text;
        return true;
    }
    if (word == StreamVersionCompressed) {
        freeTracked(record.sourceText);
        record.sourceText = stream.readNewString();
        // A non-null empty text matters: scriptSourceText tests the pointer, and would otherwise
        // fall back to the stored text.
        if (!record.sourceText) record.sourceText = duplicateString("");
        return true;
    }
    return false;
}

char* scriptSourceText(const ScriptAsset& record) {
    if (record.sourceText) return duplicateString(record.sourceText);
    if (!record.storedText || record.storedTextSize <= 0) return duplicateString("");
    // A copy is unscrambled; the stored text stays as it is.
    MemoryStream copy;
    copy.writeBytes(record.storedText, record.storedTextSize);
    descrambleBytes(copy.data(), size_t(copy.size()));
    // Writing moved the position on, so the read has to be sent back to the first byte.
    copy.setPosition(0);
    char* text = copy.readNewString();
    return text ? text : duplicateString("");
}

bool readScriptTable(MemoryStream& stream) {
    freeScripts();
    int32_t version = stream.readInt32();
    if (version != StreamVersionPlain && version != StreamVersionCompressed) return false;
    int32_t count = stream.readInt32();
    if (count < 0) return false;
    // Every present record takes at least three words: a count past that is bad data.
    if (int64_t(count) * 4 > stream.size() - stream.position()) return false;
    resizeScriptTable(count);
    // The loop below writes count slots, so a resize that did not reach that size ends the read.
    if (ScriptTable.count != count) return false;
    for (int32_t i = 0; i < count; ++i) {
        char* name = nullptr;
        bool ok = true;
        ScriptAsset* record = nullptr;
        if (version == StreamVersionPlain) {
            record = readStreamRecord(stream, name, ok);
        } else {
            MemoryStream* sub = stream.readCompressedSubStream();
            if (!sub) {
                freeScripts();
                return false;
            }
            record = readStreamRecord(*sub, name, ok);
            delete sub;
        }
        if (!ok) {
            freeScripts();
            return false;
        }
        setScript(i, record);
    }
    return true;
}

void writeScriptTable(MemoryStream& stream, int32_t version) {
    if (version != StreamVersionCompressed) version = StreamVersionPlain;
    stream.writeInt32(version);
    stream.writeInt32(ScriptTable.count);
    for (int32_t i = 0; i < ScriptTable.count; ++i) {
        const ScriptAsset* record = ScriptTable.records[i];
        // The table's name wins over the record's own.
        const char* name = ScriptTable.names[i] ? ScriptTable.names[i] : record ? record->name : nullptr;
        if (version == StreamVersionPlain) {
            writeStreamRecord(stream, record, name);
        } else {
            MemoryStream sub;
            writeStreamRecord(sub, record, name);
            stream.writeCompressed(&sub);
        }
    }
}
