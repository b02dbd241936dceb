#include "io/json_text_reader.h"

#include <algorithm>
#include <charconv>
#include <climits>
#include <cstdlib>
#include <string>
#include <vector>

#include "io/container_tables.h"
#include "io/recent_strings.h"
#include "io/value_containers.h"

namespace {

// A container's record and its id slot (pointer and creation serial).
constexpr int64_t IdSlotBytes = 12;
// A map's share of its first node block's header.
constexpr int64_t NodeBlockHeaderBytes = 16;
// Texts up to this long are looked up among the recent ones first.
constexpr size_t SharedTextLength = 64;

bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
bool isDigit(char c) { return c >= '0' && c <= '9'; }

int hexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// The code unit of the four hex digits at p, or -1.
int32_t hexUnit(const char* p) {
    int32_t unit = 0;
    for (int k = 0; k < 4; ++k) {
        const int d = hexDigit(p[k]);
        if (d < 0) return -1;
        unit = unit * 16 + d;
    }
    return unit;
}

size_t utf8Length(int32_t unit) { return unit < 0x80 ? 1 : unit < 0x800 ? 2 : 3; }

// The first pass: checks that the text is plain JSON this reader takes and
// notes the member or item count of every container in the order they open.
class Scanner {
public:
    Scanner(std::string_view text, int32_t depthLimit, int64_t budget)
        : text_(text), depthLimit_(depthLimit), budget_(budget) {}

    PlainJsonResult stop = PlainJsonResult::NotPlain;
    std::vector<int32_t> sizes;
    size_t shortTexts = 0;  // member names and texts short enough to be shared

    bool top() {
        skipSpace();
        if (peek() != '{') return false;
        return object(1);
    }

private:
    char peek() const { return pos_ < text_.size() ? text_[pos_] : '\0'; }
    void skipSpace() {
        while (pos_ < text_.size() && isSpace(text_[pos_])) ++pos_;
    }
    bool charge(int64_t bytes) {
        spent_ += bytes;
        if (spent_ <= budget_) return true;
        stop = PlainJsonResult::OverBudget;
        return false;
    }

    bool value(int32_t depth, bool& isNull) {
        isNull = false;
        switch (peek()) {
            case '{': return object(depth + 1);
            case '[': return array(depth + 1);
            case '"': {
                size_t length = 0;
                return string(length) && charge(decodedStringBytes(int64_t(length)));
            }
            case 't': return word("true");
            case 'f': return word("false");
            case 'n':
                isNull = true;
                return word("null");
            default: return number();
        }
    }

    // After a member or item: a comma (more follow) or the closing bracket
    // (closed); anything else is not plain JSON.
    bool afterItem(char close, bool& closed) {
        skipSpace();
        if (peek() == ',') {
            ++pos_;
            skipSpace();
            return true;
        }
        if (peek() != close) return false;
        ++pos_;
        closed = true;
        return true;
    }

    bool object(int32_t depth) {
        if (depth >= depthLimit_) return false;
        const size_t index = sizes.size();
        sizes.push_back(0);
        ++pos_;
        skipSpace();
        int64_t members = 0;
        if (peek() == '}') {
            ++pos_;
        } else {
            for (;;) {
                if (peek() != '"') return false;
                size_t keyLength = 0;
                if (!string(keyLength)) return false;
                skipSpace();
                if (peek() != ':') return false;
                ++pos_;
                skipSpace();
                bool isNull = false;
                if (!value(depth, isNull)) return false;
                // A null member holds its place until the object ends.
                ++members;
                if (!charge(decodedStringBytes(int64_t(keyLength)))) return false;
                bool closed = false;
                if (!afterItem('}', closed)) return false;
                if (closed) break;
            }
        }
        sizes[index] = int32_t(members);
        return charge(decodedMapBytes(members));
    }

    bool array(int32_t depth) {
        if (depth >= depthLimit_) return false;
        const size_t index = sizes.size();
        sizes.push_back(0);
        ++pos_;
        skipSpace();
        int64_t items = 0;
        if (peek() == ']') {
            ++pos_;
        } else {
            for (;;) {
                bool isNull = false;
                if (!value(depth, isNull)) return false;
                ++items;
                bool closed = false;
                if (!afterItem(']', closed)) return false;
                if (closed) break;
            }
        }
        sizes[index] = int32_t(items);
        return charge(decodedListBytes(items));
    }

    // A string without raw control characters, a zero unit or a surrogate
    // escape (the library has its own rules for those); length: decoded bytes.
    bool string(size_t& length) {
        size_t i = pos_ + 1;
        length = 0;
        for (;;) {
            if (i >= text_.size()) return false;
            const unsigned char c = static_cast<unsigned char>(text_[i]);
            if (c == '"') break;
            if (c < 0x20) return false;
            if (c != '\\') {
                ++length;
                ++i;
                continue;
            }
            if (i + 1 >= text_.size()) return false;
            switch (text_[i + 1]) {
                case '"': case '\\': case '/': case 'b': case 'f': case 'n': case 'r': case 't':
                    ++length;
                    i += 2;
                    break;
                case 'u': {
                    if (i + 6 > text_.size()) return false;
                    const int32_t unit = hexUnit(text_.data() + i + 2);
                    if (unit <= 0 || (unit >= 0xD800 && unit <= 0xDFFF)) return false;
                    length += utf8Length(unit);
                    i += 6;
                    break;
                }
                default:
                    return false;
            }
        }
        pos_ = i + 1;
        shortTexts += length <= SharedTextLength;
        return true;
    }

    bool word(std::string_view w) {
        if (text_.substr(pos_, w.size()) != w) return false;
        pos_ += w.size();
        return true;
    }

    // -? (0 | [1-9][0-9]*) (. [0-9]+)? ([eE] [+-]? [0-9]+)?
    bool number() {
        if (peek() == '-') ++pos_;
        if (peek() == '0') {
            ++pos_;
        } else if (isDigit(peek())) {
            while (isDigit(peek())) ++pos_;
        } else {
            return false;
        }
        if (peek() == '.') {
            ++pos_;
            if (!isDigit(peek())) return false;
            while (isDigit(peek())) ++pos_;
        }
        if (peek() == 'e' || peek() == 'E') {
            ++pos_;
            if (peek() == '+' || peek() == '-') ++pos_;
            if (!isDigit(peek())) return false;
            while (isDigit(peek())) ++pos_;
        }
        return true;
    }

    std::string_view text_;
    size_t pos_ = 0;
    int32_t depthLimit_;
    int64_t budget_;
    int64_t spent_ = 0;
};

// Names with a reference each, released when the holder goes.
struct HeldNames {
    std::vector<Value> names;
    HeldNames() = default;
    HeldNames(const HeldNames&) = delete;
    HeldNames& operator=(const HeldNames&) = delete;
    ~HeldNames() {
        for (Value& name : names) name.release();
    }
};

// The second pass over a text the scanner took: makes the containers. On a
// failure the containers made so far are destroyed.
class Builder {
public:
    Builder(std::string_view text, const std::vector<int32_t>& sizes, size_t shortTexts)
        : text_(text), sizes_(sizes), recent_(shortTexts) {}

    bool repeatedName = false;

    int32_t top() {
        skipSpace();
        Value map = Value::makeReal(0);
        if (!object(map)) return -1;
        ContainerKind kind;
        int32_t id = -1;
        nestedChildOf(map, kind, id);
        return id;
    }

private:
    char peek() const { return pos_ < text_.size() ? text_[pos_] : '\0'; }
    void skipSpace() {
        while (pos_ < text_.size() && isSpace(text_[pos_])) ++pos_;
    }
    // Past the comma and the white space after it; false at the closing mark.
    bool another() {
        skipSpace();
        const bool more = peek() == ',';
        ++pos_;
        skipSpace();
        return more;
    }

    bool value(Value& out, bool& isNull) {
        out = Value::makeReal(0.0);
        isNull = false;
        switch (peek()) {
            case '{': return object(out);
            case '[': return array(out);
            case '"': {
                RefString* record = string();
                if (!record) return false;
                out = Value::make(ValueKind::Undefined);
                out.initStringRecord(record);
                record->release();
                return true;
            }
            case 't':
                pos_ += 4;
                out.real = 1.0;
                return true;
            case 'f':
                pos_ += 5;
                return true;
            case 'n':
                pos_ += 4;
                isNull = true;
                return true;
            default:
                out.real = number();
                return true;
        }
    }

    bool object(Value& out) {
        HeldNames nullNames;  // seldom any
        ValueMap* map = ValueMap::sizedLikeDefault(sizes_[next_++]);
        const int32_t id = adoptValueMap(map);
        if (id < 0) return false;
        ++pos_;
        skipSpace();
        if (peek() == '}') {
            ++pos_;
        } else {
            do {
                RefString* name = string();
                if (!name) return fail(ContainerKind::Map, id);
                Value key = Value::make(ValueKind::Undefined);
                key.initStringRecord(name);
                name->release();
                skipSpace();
                ++pos_;  // the colon
                skipSpace();
                Value item;
                bool isNull = false;
                if (!value(item, isNull)) {
                    key.release();
                    return fail(ContainerKind::Map, id);
                }
                // A null member holds its name's place (the library's reader keeps a
                // name's first place and last value) and goes when the object ends.
                if (isNull) item = Value::make(ValueKind::Unset);
                const bool stored = map->add(key, item);
                if (stored && isNull) nullNames.names.push_back(key);
                // A name given twice is left to the library's reader.
                if (!stored) repeatedName = map->contains(key);
                if (!stored) dropDecodedChild(item);
                if (!stored || !isNull) key.release();
                item.release();
                if (!stored) return fail(ContainerKind::Map, id);
            } while (another());
        }
        for (const Value& name : nullNames.names) map->remove(name);
        markNestedChild(out, ContainerKind::Map, id);
        return true;
    }

    bool array(Value& out) {
        const int32_t items = sizes_[next_++];
        const int32_t id = createValueList();
        ValueList* list = getList(id);
        if (!list) return false;
        // Sized once to its items (no more than its own growth would have taken).
        if (!list->reserveItems(items)) return fail(ContainerKind::List, id);
        ++pos_;
        skipSpace();
        if (peek() == ']') {
            ++pos_;
        } else {
            do {
                Value item;
                bool isNull = false;
                if (!value(item, isNull)) return fail(ContainerKind::List, id);
                const bool stored = list->add(item);
                if (!stored) dropDecodedChild(item);
                item.release();
                if (!stored) return fail(ContainerKind::List, id);
            } while (another());
        }
        markNestedChild(out, ContainerKind::List, id);
        return true;
    }

    bool fail(ContainerKind kind, int32_t id) {
        if (kind == ContainerKind::Map)
            destroyValueMap(id);
        else
            destroyValueList(id);
        return false;
    }

    // The string at the position as a record with a reference for the caller.
    RefString* string() {
        size_t i = ++pos_;
        while (text_[i] != '"' && text_[i] != '\\') ++i;
        scratch_.assign(text_.data() + pos_, i - pos_);
        while (text_[i] != '"') {
            if (text_[i] != '\\') {
                scratch_.push_back(text_[i++]);
                continue;
            }
            const char e = text_[i + 1];
            i += 2;
            switch (e) {
                case 'b': scratch_.push_back('\b'); break;
                case 'f': scratch_.push_back('\f'); break;
                case 'n': scratch_.push_back('\n'); break;
                case 'r': scratch_.push_back('\r'); break;
                case 't': scratch_.push_back('\t'); break;
                case 'u': {
                    const int32_t unit = hexUnit(text_.data() + i);
                    i += 4;
                    if (unit < 0x80) {
                        scratch_.push_back(char(unit));
                    } else if (unit < 0x800) {
                        scratch_.push_back(char(0xC0 | (unit >> 6)));
                        scratch_.push_back(char(0x80 | (unit & 0x3F)));
                    } else {
                        scratch_.push_back(char(0xE0 | (unit >> 12)));
                        scratch_.push_back(char(0x80 | ((unit >> 6) & 0x3F)));
                        scratch_.push_back(char(0x80 | (unit & 0x3F)));
                    }
                    break;
                }
                default: scratch_.push_back(e); break;  // " \ /
            }
        }
        pos_ = i + 1;
        return scratch_.size() <= SharedTextLength ? recent_.get(scratch_) : RefString::create(scratch_.c_str());
    }

    // The number at the position as the library's reader gives it: a text
    // without fraction or exponent is a 64-bit integer (signed when negative,
    // else unsigned; held at the end of its range when past it) made a real,
    // any other the nearest real.
    double number() {
        const size_t start = pos_;
        bool integral = true;
        while (pos_ < text_.size()) {
            const char c = text_[pos_];
            if (c == '.' || c == 'e' || c == 'E') {
                integral = false;
            } else if (!isDigit(c) && c != '-' && c != '+') {
                break;
            }
            ++pos_;
        }
        const char* first = text_.data() + start;
        const char* last = text_.data() + pos_;
        const bool negative = *first == '-';
        if (integral && last - first <= 18) {
            int64_t n = 0;
            for (const char* p = first + (negative ? 1 : 0); p < last; ++p) n = n * 10 + (*p - '0');
            return double(negative ? -n : n);
        }
        if (integral && negative) {
            int64_t n = 0;
            if (std::from_chars(first, last, n).ec != std::errc()) n = INT64_MIN;
            return double(n);
        }
        if (integral) {
            uint64_t n = 0;
            if (std::from_chars(first, last, n).ec != std::errc()) n = UINT64_MAX;
            return double(n);
        }
        double d = 0.0;
        if (std::from_chars(first, last, d).ec == std::errc()) return d;
        // Past the range of a real: the C library gives the infinity or the zero.
        scratch_.assign(first, size_t(last - first));
        return std::strtod(scratch_.c_str(), nullptr);
    }

    std::string_view text_;
    const std::vector<int32_t>& sizes_;
    size_t pos_ = 0;
    size_t next_ = 0;
    std::string scratch_;  // the decoded text of the string or number at hand
    RecentStrings recent_;
};

}  // namespace

// Destroys the child container an item marks (one that could not be stored).
void dropDecodedChild(const Value& item) {
    ContainerKind kind;
    int32_t id;
    if (!nestedChildOf(item, kind, id)) return;
    if (kind == ContainerKind::Map)
        destroyValueMap(id);
    else
        destroyValueList(id);
}

int64_t decodedMapBytes(int64_t members) {
    const int64_t buckets = sizedMapBuckets(members);
    const int64_t nodes = members > 0 ? NodeBlockHeaderBytes + members * int64_t(sizeof(ValueHashNode)) : 0;
    return int64_t(sizeof(ValueMap)) + IdSlotBytes + buckets * int64_t(sizeof(ValueHashBucket)) + nodes;
}

int64_t decodedListBytes(int64_t items) {
    // The list's own growth: by an eighth of its capacity, at least 16 slots.
    int64_t capacity = 0;
    while (capacity < items) capacity += std::max<int64_t>(16, capacity / 8);
    return int64_t(sizeof(ValueList)) + IdSlotBytes + capacity * int64_t(sizeof(Value));
}

int64_t decodedStringBytes(int64_t length) { return int64_t(sizeof(RefString)) + length + 1; }

PlainJsonRead readPlainJsonObject(std::string_view text, int32_t depthLimit, int64_t budget) {
    // The library's reader counts in int; so does a container's size.
    if (text.size() >= size_t(INT32_MAX)) return {PlainJsonResult::NotPlain, -1};
    Scanner scanner(text, depthLimit, budget);
    if (!scanner.top()) return {scanner.stop, -1};
    Builder builder(text, scanner.sizes, scanner.shortTexts);
    const int32_t id = builder.top();
    if (id >= 0) return {PlainJsonResult::Made, id};
    return {builder.repeatedName ? PlainJsonResult::NotPlain : PlainJsonResult::Failed, -1};
}
