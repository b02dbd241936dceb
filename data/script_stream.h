#pragma once
// The text stream of the script table: a version word (400: records read from
// the stream itself, 800: each record from a compressed sub-stream), the count,
// then per script a presence flag, the name and the script data (400: a
// compressed sub-stream that the record keeps as its stored text; 800: the text).
#include <cstdint>

class MemoryStream;
class ScriptAsset;

// Replaces the script table (vm/script_table.h); false on a bad version or data word.
bool readScriptTable(MemoryStream& stream);
// Writes the table in that form (version 400 or 800).
void writeScriptTable(MemoryStream& stream, int32_t version);

// Reads the script data of a stream record into the record; false on a bad word.
bool readScriptData(ScriptAsset& record, MemoryStream& stream);
// A new tracked text (the caller frees it): the record's source copy, its
// unscrambled stored text, or the empty text.
char* scriptSourceText(const ScriptAsset& record);
