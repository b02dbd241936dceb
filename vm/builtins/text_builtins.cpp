#include "vm/builtins/text_builtins.h"

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstring>
#include <string>
#include <utf8proc.h>
#include <vector>

#include "base/tracking_allocator.h"
#include "base/utf8.h"
#include "vm/argument_readers.h"
#include "vm/builtin_registry.h"
#include "vm/not_found_number.h"
#include "vm/runtime_error.h"

namespace {

// Makes the result a new String holding n bytes (the bytes are copied first).
void setResultBytes(Value* result, const char* bytes, size_t n) {
    if (n > size_t(INT32_MAX)) {
        n = 0;
        raiseRuntimeError("text result is too long", false);
    }
    RefString* record = newStringRecord(bytes, n);
    result->clear();
    result->str = record;
    result->kindWord = uint32_t(ValueKind::String);
}

// Makes the result a new String of the pieces joined (copied before the result changes).
struct TextPiece {
    const char* bytes;
    size_t n;
};
void setResultPieces(Value* result, std::initializer_list<TextPiece> pieces) {
    size_t total = 0;
    for (const TextPiece& piece : pieces) total += piece.n;
    if (total > size_t(INT32_MAX)) return setResultBytes(result, "", total);
    RefString* record = newStringRecord(total);
    if (record) {
        char* at = record->text;
        for (const TextPiece& piece : pieces) {
            if (piece.n) std::memcpy(at, piece.bytes, piece.n);
            at += piece.n;
        }
    }
    result->clear();
    result->str = record;
    result->kindWord = uint32_t(ValueKind::String);
}

void setResultText(Value* result, const std::string& text) { setResultBytes(result, text.data(), text.size()); }
void setResultText(Value* result, const char* text) { setResultBytes(result, text ? text : "", text ? std::strlen(text) : 0); }

// Advances over up to n characters; stops at the terminator.
const char* skipCharacters(const char* p, int64_t n) {
    while (n > 0 && *p) {
        utf8DecodeNext(&p);
        --n;
    }
    return p;
}

// A text argument addressed by character. Every String argument has a record,
// which keeps the text's count and the last position looked up, so indexing
// costs the same at any length for single-byte texts and a walk in order steps
// on from where the previous call stopped. A missing text has no record.
struct CharacterText {
    const char* text = nullptr;
    RefString* record = nullptr;

    int32_t count() const { return stringCharacterCount(record); }
    int32_t bytes() const { return record && record->text ? record->length : 0; }
    // The bytes from the character at a 0-based index on (the end past the last one).
    const char* from(int64_t index) const { return text + stringCharacterOffset(record, index); }
    // The end of up to n characters that start at p (which from() gave).
    const char* after(const char* p, int64_t n) const {
        if (n <= 0) return p;
        const char* end = text + bytes();
        if (count() == bytes()) return end - p <= n ? end : p + n;
        return skipCharacters(p, n);
    }
};

CharacterText characterTextArgument(const Value* args, int32_t i) {
    CharacterText t;
    t.text = getArgString(args, i);
    if (t.text) t.record = args[i].str;
    return t;
}

// True when the needle's characters stand at p.
bool matchesAt(const char* p, const char* needle, int32_t needleLength) {
    return utf8CompareN(p, needle, needleLength) == 0;
}

// ---------------------------------------------------------------- built-ins

void numberFormat(Value* result, ScriptObject*, ScriptObject*, int32_t argc, Value* args) {
    if (!haveArguments(result, argc, 3)) return;
    if (args[0].kind() == ValueKind::String) {
        Value held;
        copyValue(held, args[0]);
        result->release();
        *result = held;
        return;
    }
    double value = getArgDouble(args, 0);
    int64_t total = getArgInt32(args, 1);
    int64_t decimals = getArgInt32(args, 2);
    // Bounded field: a negative width left-justifies as printf does.
    int width = int(std::clamp<int64_t>(total + decimals, -NumberFormatMaxWidth, NumberFormatMaxWidth));
    int precision = int(std::clamp<int64_t>(decimals, 0, NumberFormatMaxPrecision));
    char digits[FixedTextSize];
    const size_t n = fixedText(value, precision, digits);
    const size_t field = size_t(std::abs(width));
    if (n >= field) return setResultBytes(result, digits, n);
    const size_t padding = field - n;
    std::string spaces(padding, ' ');
    if (width < 0)
        setResultPieces(result, {{digits, n}, {spaces.data(), padding}});
    else
        setResultPieces(result, {{spaces.data(), padding}, {digits, n}});
}

void charFromCode(Value* result, ScriptObject*, ScriptObject*, int32_t argc, Value* args) {
    if (!haveArguments(result, argc, 1)) return;
    int32_t c = getArgInt32(args, 0);
    char bytes[3];
    size_t n;
    if (c < 128) {
        bytes[0] = char(c & 0x7F);
        n = bytes[0] ? 1 : 0;
    } else if (c < 2048) {
        bytes[0] = char(0xC0 | ((c >> 6) & 0x1F));
        bytes[1] = char(0x80 | (c & 0x3F));
        n = 2;
    } else {
        bytes[0] = char(0xE0 | ((c >> 12) & 0x0F));
        bytes[1] = char(0x80 | ((c >> 6) & 0x3F));
        bytes[2] = char(0x80 | (c & 0x3F));
        n = 3;
    }
    setResultBytes(result, bytes, n);
}

void charFromByte(Value* result, ScriptObject*, ScriptObject*, int32_t argc, Value* args) {
    if (!haveArguments(result, argc, 1)) return;
    char byte = char(getArgInt32(args, 0) & 0xFF);
    setResultBytes(result, &byte, byte ? 1 : 0);
}

void codeOfFirstChar(Value* result, ScriptObject*, ScriptObject*, int32_t argc, Value* args) {
    if (!haveArguments(result, argc, 1)) return;
    setRealResult(result, firstCodePoint(getArgString(args, 0)));
}

void textLength(Value* result, ScriptObject*, ScriptObject*, int32_t argc, Value* args) {
    if (!haveArguments(result, argc, 1)) return;
    setRealResult(result, characterTextArgument(args, 0).count());
}

void textByteLength(Value* result, ScriptObject*, ScriptObject*, int32_t argc, Value* args) {
    if (!haveArguments(result, argc, 1)) return;
    setRealResult(result, characterTextArgument(args, 0).bytes());
}

void textFind(Value* result, ScriptObject*, ScriptObject*, int32_t argc, Value* args) {
    if (!haveArguments(result, argc, 2)) return;
    const char* needle = getArgString(args, 0);
    const char* text = getArgString(args, 1);
    setRealResult(result, textFindPosition(needle, text) + 1);
}

void textSubstringBuiltin(Value* result, ScriptObject*, ScriptObject*, int32_t argc, Value* args) {
    if (!haveArguments(result, argc, 3)) return;
    const CharacterText text = characterTextArgument(args, 0);
    int32_t position = getArgInt32(args, 1);
    int32_t count = getArgInt32(args, 2);
    if (!text.text) return setResultText(result, "");
    const char* start = text.from(std::max(position, 1) - 1);
    const char* end = text.after(start, std::max(count, 0));
    setResultBytes(result, start, size_t(end - start));
    if (text.count() == text.bytes()) countSingleByteCharacters(result->str);
}

// The 0-based character index of a 1-based position, at least 0.
int64_t characterIndex(int32_t position) { return std::max<int64_t>(int64_t(position) - 1, 0); }

void textCharAt(Value* result, ScriptObject*, ScriptObject*, int32_t argc, Value* args) {
    if (!haveArguments(result, argc, 2)) return;
    const CharacterText text = characterTextArgument(args, 0);
    int64_t p = characterIndex(getArgInt32(args, 1));
    if (!text.text || p >= text.count()) return setResultText(result, "");
    const char* start = text.from(p);
    setResultBytes(result, start, size_t(text.after(start, 1) - start));
    if (text.count() == text.bytes()) countSingleByteCharacters(result->str);
}

void textCodeAt(Value* result, ScriptObject*, ScriptObject*, int32_t argc, Value* args) {
    if (!haveArguments(result, argc, 2)) return;
    const CharacterText text = characterTextArgument(args, 0);
    int64_t p = characterIndex(getArgInt32(args, 1));
    if (!text.text || p >= text.count()) return setRealResult(result, NotFoundNumber);
    setRealResult(result, utf8Decode(text.from(p)));
}

void textByteAtBuiltin(Value* result, ScriptObject*, ScriptObject*, int32_t argc, Value* args) {
    if (!haveArguments(result, argc, 2)) return;
    const CharacterText text = characterTextArgument(args, 0);
    setRealResult(result, textByteAt(text.text, text.bytes(), getArgInt32(args, 1)));
}

void textSetByte(Value* result, ScriptObject*, ScriptObject*, int32_t argc, Value* args) {
    if (!haveArguments(result, argc, 3)) return;
    const char* text = getArgString(args, 0);
    int64_t p = int64_t(getArgInt32(args, 1)) - 1;
    int32_t byte = getArgInt32(args, 2);
    std::string copy = text ? text : "";
    if (p >= 0 && p < int64_t(copy.size())) {
        copy[size_t(p)] = char(byte & 0xFF);
        // A zero byte ends the text there.
        copy.resize(std::strlen(copy.c_str()));
    } else {
        raiseRuntimeError("core_text_set_byte: the byte position lies outside the text", false);
    }
    setResultText(result, copy);
}

void textDelete(Value* result, ScriptObject*, ScriptObject*, int32_t argc, Value* args) {
    if (!haveArguments(result, argc, 3)) return;
    const CharacterText text = characterTextArgument(args, 0);
    int64_t p = int64_t(getArgInt32(args, 1)) - 1;
    int32_t count = getArgInt32(args, 2);
    if (!text.text) return setResultText(result, "");
    if (p < 0 || p >= text.count() || count <= 0) return setResultBytes(result, text.text, size_t(text.bytes()));
    const char* from = text.from(p);
    const char* to = text.after(from, count);
    const char* end = text.text + text.bytes();
    setResultPieces(result, {{text.text, size_t(from - text.text)}, {to, size_t(end - to)}});
}

void textInsert(Value* result, ScriptObject*, ScriptObject*, int32_t argc, Value* args) {
    if (!haveArguments(result, argc, 3)) return;
    const CharacterText inserted = characterTextArgument(args, 0);
    const CharacterText text = characterTextArgument(args, 1);
    int32_t position = getArgInt32(args, 2);
    if (!text.text) return setResultBytes(result, inserted.text ? inserted.text : "", size_t(inserted.bytes()));
    int64_t p = std::clamp<int64_t>(int64_t(position) - 1, 0, text.count());
    const char* split = text.from(p);
    const char* end = text.text + text.bytes();
    setResultPieces(result, {{text.text, size_t(split - text.text)},
                             {inserted.text ? inserted.text : "", size_t(inserted.bytes())},
                             {split, size_t(end - split)}});
}

// Maps every character whose case mapping differs; others keep their bytes.
template <bool Upper>
void textCase(Value* result, ScriptObject*, ScriptObject*, int32_t argc, Value* args) {
    if (!haveArguments(result, argc, 1)) return;
    const char* text = getArgString(args, 0);
    if (!text) return setResultText(result, "");
    std::string out;
    out.reserve(std::strlen(text));
    for (const char* p = text; *p;) {
        const char* start = p;
        uint32_t cp = utf8DecodeNext(&p);
        utf8proc_int32_t mapped = Upper ? utf8proc_toupper(utf8proc_int32_t(cp)) : utf8proc_tolower(utf8proc_int32_t(cp));
        if (uint32_t(mapped) == cp || mapped < 0 || mapped > 0x10FFFF || cp == Utf8Truncated) {
            out.append(start, size_t(p - start));
        } else {
            char encoded[4];
            char* cursor = encoded;
            utf8Encode(&cursor, uint32_t(mapped));
            out.append(encoded, size_t(cursor - encoded));
        }
    }
    setResultText(result, out);
}

void textRepeat(Value* result, ScriptObject*, ScriptObject*, int32_t argc, Value* args) {
    if (!haveArguments(result, argc, 2)) return;
    const char* text = getArgString(args, 0);
    int32_t count = getArgInt32(args, 1);
    if (!text || count <= 0) return setResultText(result, "");
    size_t length = std::strlen(text);
    if (length > 0 && uint64_t(length) * uint64_t(count) > uint64_t(INT32_MAX)) {
        setResultText(result, "");
        raiseRuntimeError("core_text_repeat: the repeated text would be too long", false);
        return;
    }
    std::string out;
    out.reserve(length * size_t(count));
    for (int32_t k = 0; k < count && length > 0; ++k) out.append(text, length);
    setResultText(result, out);
}

// Keeps the ASCII bytes the filter accepts; multi-byte characters are dropped whole.
template <bool Letters, bool Digits>
void textFilter(Value* result, ScriptObject*, ScriptObject*, int32_t argc, Value* args) {
    if (!haveArguments(result, argc, 1)) return;
    const char* text = getArgString(args, 0);
    std::string out;
    for (const char* p = text ? text : ""; *p; ++p) {
        char c = *p;
        bool letter = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
        bool digit = c >= '0' && c <= '9';
        if ((Letters && letter) || (Digits && digit)) out.push_back(c);
    }
    setResultText(result, out);
}

// Scans left to right; replaced text is never searched again.
template <bool All>
void textReplace(Value* result, ScriptObject*, ScriptObject*, int32_t argc, Value* args) {
    if (!haveArguments(result, argc, 3)) return;
    const char* text = getArgString(args, 0);
    const CharacterText needleText = characterTextArgument(args, 1);
    const char* needle = needleText.text;
    const char* replacement = getArgString(args, 2);
    if (!text) return setResultText(result, "");
    if (!replacement) replacement = "";
    int32_t needleLength = needleText.count();
    if (needleLength == 0) return setResultText(result, text);
    std::string out;
    const char* p = text;
    while (*p) {
        if (matchesAt(p, needle, needleLength)) {
            out += replacement;
            p = skipCharacters(p, needleLength);
            if (!All) break;
            continue;
        }
        const char* start = p;
        utf8DecodeNext(&p);
        out.append(start, size_t(p - start));
    }
    out += p;
    setResultText(result, out);
}

// Overlapping occurrences count: the search resumes one character after each hit.
void textCount(Value* result, ScriptObject*, ScriptObject*, int32_t argc, Value* args) {
    if (!haveArguments(result, argc, 2)) return;
    const CharacterText needleText = characterTextArgument(args, 0);
    const char* needle = needleText.text;
    const char* text = getArgString(args, 1);
    int32_t needleLength = needleText.count();
    int32_t count = 0;
    if (text && needleLength > 0) {
        for (const char* p = text; *p; utf8DecodeNext(&p)) {
            if (matchesAt(p, needle, needleLength)) ++count;
        }
    }
    setRealResult(result, count);
}

const BuiltinTableRow TextRows[] = {
    {"core_number_format", numberFormat, 3, 0, "value, total digits, decimals"},
    {"core_char_from_code", charFromCode, 1, 0, "code point"},
    {"core_char_from_byte", charFromByte, 1, 0, "byte value"},
    {"core_code_of_first_char", codeOfFirstChar, 1, 0, "text"},
    {"core_text_length", textLength, 1, 0, "text"},
    {"core_text_find", textFind, 2, 0, "needle, text"},
    {"core_text_substring", textSubstringBuiltin, 3, 0, "text, position, count"},
    {"core_text_char_at", textCharAt, 2, 0, "text, position"},
    {"core_text_code_at", textCodeAt, 2, 0, "text, position"},
    {"core_text_byte_length", textByteLength, 1, 0, "text"},
    {"core_text_byte_at", textByteAtBuiltin, 2, 0, "text, byte position"},
    {"core_text_set_byte", textSetByte, 3, 0, "text, byte position, byte"},
    {"core_text_delete", textDelete, 3, 0, "text, position, count"},
    {"core_text_insert", textInsert, 3, 0, "inserted, text, position"},
    {"core_text_lower", textCase<false>, 1, 0, "text"},
    {"core_text_upper", textCase<true>, 1, 0, "text"},
    {"core_text_repeat", textRepeat, 2, 0, "text, count"},
    {"core_text_letters", textFilter<true, false>, 1, 0, "text"},
    {"core_text_digits", textFilter<false, true>, 1, 0, "text"},
    {"core_text_letters_digits", textFilter<true, true>, 1, 0, "text"},
    {"core_text_replace_first", textReplace<false>, 3, 0, "text, needle, replacement"},
    {"core_text_replace_all", textReplace<true>, 3, 0, "text, needle, replacement"},
    {"core_text_count", textCount, 2, 0, "needle, text"},
};

}  // namespace

void registerTextBuiltins() {
    registerBuiltinTable(TextRows);
}

void coreToText(Value* result, ScriptObject*, ScriptObject*, int32_t argc, Value* args) {
    if (!haveArguments(result, argc, 1)) return;
    if (args[0].is(ValueKind::Real)) {  // the common case, without the growable buffer
        char text[RealTextSize];
        const size_t n = realText(args[0].real, text);
        return setResultBytes(result, text, n);
    }
    size_t capacity = 256;
    char* start = static_cast<char*>(allocateTracked(capacity));
    if (!start) return setResultText(result, "");
    start[0] = '\0';
    char* cursor = start;
    appendValueText(cursor, start, capacity, args[0]);
    // Room refused mid-way (capacity 0) answers as a refused start does.
    if (capacity == 0) setResultText(result, "");
    else setResultBytes(result, start, size_t(cursor - start));
    freeTracked(start);
}

int32_t textFindPosition(const char* needle, const char* text) {
    if (!needle || !text || !*needle || !*text) return -1;
    int32_t needleLength = utf8Length(needle);
    int32_t position = 0;
    for (const char* p = text; *p; utf8DecodeNext(&p), ++position) {
        if (matchesAt(p, needle, needleLength)) return position;
    }
    return -1;
}

char* textSubstring(const char* text, int32_t start, int32_t count) {
    if (!text) text = "";
    const char* from = skipCharacters(text, std::max(start, 0));
    const char* to = skipCharacters(from, std::max(count, 0));
    size_t n = size_t(to - from);
    auto* out = static_cast<char*>(allocateTracked(n + 1));
    if (!out) return nullptr;
    std::memcpy(out, from, n);
    out[n] = '\0';
    return out;
}

void textAppendCopy(char** growable, const char* text) {
    if (!text) text = "";
    size_t have = *growable ? std::strlen(*growable) : 0;
    size_t add = std::strlen(text);
    if (!growTracked(*growable, have + add + 1)) return;
    std::memcpy(*growable + have, text, add + 1);
}

void textDeleteInPlace(char* text, int32_t position, int32_t count) {
    if (!text) return;
    int64_t p = int64_t(position) - 1;
    if (p < 0 || p >= utf8Length(text) || count <= 0) return;
    char* from = const_cast<char*>(skipCharacters(text, p));
    const char* to = skipCharacters(from, count);
    std::memmove(from, to, std::strlen(to) + 1);
}

char* valueToNewText(Value& value) {
    char* text = valueText(value);
    char* exact = duplicateString(text ? text : "");
    freeTracked(text);
    return exact;
}

uint32_t firstCodePoint(const char* text) { return text ? utf8Decode(text) : 0; }

int32_t textByteAt(const char* text, int64_t length, int32_t position) {
    if (!text || length <= 0) return 0;
    int64_t p = std::clamp<int64_t>(int64_t(position) - 1, 0, length - 1);
    return int32_t(int8_t(text[p]));
}

int32_t textByteAt(const char* text, int32_t position) {
    return textByteAt(text, text ? int64_t(std::strlen(text)) : 0, position);
}

char* asciiOnlyCopy(const char* text) {
    if (!text || !*text) return nullptr;
    size_t n = 0;
    for (const char* p = text; *p; ++p) n += static_cast<unsigned char>(*p) < 128;
    auto* out = static_cast<char*>(allocateTracked(n + 1));
    if (!out) return nullptr;
    char* w = out;
    for (const char* p = text; *p; ++p) {
        if (static_cast<unsigned char>(*p) < 128) *w++ = *p;
    }
    *w = '\0';
    return out;
}
