/*
 * Implements the script functions that send HTTP requests, and the completions that turn each
 * finished transfer into a map for the game's HTTP event. A request function checks its arguments,
 * gives the script the async id and starts the transfer with the completion that suits the reply:
 * a text, a buffer or a file in the save area. That completion later builds the map, whose "id"
 * entry lets the script match the event to its request. A request that is not started leaves -1 as
 * the script's result. The functions are reached through the file builtin hooks, filled by the
 * install function at the end.
 */
#include "net/http_builtins.h"

#include <charconv>
#include <cstdlib>
#include <cstring>
#include <strings.h>

#include "base/allocation_count.h"
#include "base/debug_output.h"
#include "base/path_layer.h"
#include "io/buffer.h"
#include "io/buffer_table.h"
#include "io/container_builders.h"
#include "io/container_tables.h"
#include "io/file_builtins.h"
#include "net/http_client.h"
#include "vm/argument_readers.h"
#include "vm/runtime_error.h"

namespace {

// requestUrl compares the first 7 and 8 characters against these two, so the counts there must
// change along with the texts.
constexpr const char* PlainScheme = "http://";
constexpr const char* SecureScheme = "https://";
constexpr const char* HeaderSeparator = ": ";
constexpr const char* HeaderLineEnd = "\r\n";
// Fills the text place of a createMapFromPairs entry that carries a number. Being typed as a
// pointer, it is passed as one even through a variable argument list, where a bare 0 would go as
// an int.
const char* const NoText = nullptr;

// The URL of a request: a string beginning with one of the two web schemes; null otherwise.
const char* requestUrl(const Value& argument) {
    if (!argument.is(ValueKind::String) || !argument.str || !argument.str->text) return nullptr;
    const char* url = argument.str->text;
    if (std::strncmp(url, PlainScheme, 7) == 0 || std::strncmp(url, SecureScheme, 8) == 0) return url;
    return nullptr;
}

bool holdsLineBreak(const char* text, size_t length) {
    // The last test finds a zero byte inside the text, where strlen stops short of length. It
    // needs text to be zero-terminated at or after length.
    return std::memchr(text, '\r', length) || std::memchr(text, '\n', length) || std::strlen(text) != length;
}

// The view borrows the value's characters. For anything but a string its data() is null, which
// callers must allow for before passing it on as a pointer.
std::string_view textOf(const Value& v) {
    if (!v.is(ValueKind::String) || !v.str || !v.str->text) return {};
    return {v.str->text, size_t(v.str->length)};
}

std::string realText(double d) {
    char text[64];
    // to_chars writes the shortest digits that read back as the same double, so 5.0 becomes "5"
    // and 0.5 stays "0.5", whatever the locale. It adds no terminator, so the string is built from
    // the range.
    auto [end, error] = std::to_chars(text, text + sizeof text, d);
    return error == std::errc() ? std::string(text, end) : std::string("0");
}

// The received bytes, never past the block.
int32_t receivedLength(const AsyncOperation* operation) {
    // Acquire order makes the bytes stored before a matching release store of the length visible
    // here. The value is then cut to the block's capacity, and is 0 when there is no block.
    int32_t length = operation->dataLength.load(std::memory_order_acquire);
    if (length > operation->dataCapacity) length = operation->dataCapacity;
    if (!operation->data || length < 0) length = 0;
    return length;
}

const char* urlOf(const AsyncOperation* operation) { return operation->name ? operation->name.get() : ""; }

// A transfer that ended with an error (nothing to keep).
bool transferFailed(const AsyncOperation* operation) {
    // An operation that is not an HttpRequest gives null from the cast and counts as not failed.
    // Only the error text is looked at, not the HTTP status.
    const auto* request = dynamic_cast<const HttpRequest*>(operation);
    return request && request->errorText && request->errorText[0];
}

// Buffer ids ride in the context pointer itself.
void* bufferContext(int32_t id) { return reinterpret_cast<void*>(intptr_t(id)); }
int32_t bufferIdOf(void* context) { return int32_t(reinterpret_cast<intptr_t>(context)); }

void freePathContext(AsyncOperation* operation) {
    delete static_cast<std::string*>(operation->context);
    // Cleared so that a second cleanup would delete null, which does nothing.
    operation->context = nullptr;
}

// Whether handing a received body to the game (copies of that many bytes) fits
// in what is left of the memory ceiling; when not, the request fails as a
// transfer does, with a line saying why, and the game plays on.
bool handoverFits(const AsyncOperation* operation, size_t bytes) {
    if (fitsInMemoryCeiling(bytes)) return true;
    debugOutputStream.print("HTTP request %d: its body of %zu bytes cannot be handed over within the memory "
                            "ceiling; the request fails\n",
                            int(operation->id), bytes);
    return false;
}

}  // namespace

// Turns a script map into header lines and picks the length header out of it. A negative id means
// no headers and succeeds with empty lines; an id without a map gives false. Entries that cannot
// be sent are logged and skipped, so one bad entry does not stop the request. length stays -1
// unless the map holds the length header.
bool formatHeaderLines(int32_t mapId, std::string& lines, int32_t& length) {
    lines.clear();
    length = -1;
    if (mapId < 0) return true;
    ValueMap* map = getMap(mapId);
    if (!map) return false;
    ValueMapIterator it;
    for (ValueMapEntry* e = it.init(*map); e; e = it.next()) {
        if (!e->key.is(ValueKind::String)) {
            debugOutputStream.print("HTTP header map %d: a name that is not a string is left out\n", int(mapId));
            continue;
        }
        const std::string_view name = textOf(e->key);
        std::string value;
        if (e->value.is(ValueKind::String)) {
            value = std::string(textOf(e->value));
        } else if (e->value.is(ValueKind::Real)) {
            value = realText(e->value.real);
        } else {
            debugOutputStream.print("HTTP header %.*s: its value is neither a text nor a number; left out\n",
                                    int(name.size()), name.data());
            continue;
        }
        // A CR or LF inside a name or value would end the line early and make the rest read as
        // another header. The empty name is tested first, so holdsLineBreak never gets a null
        // pointer.
        if (name.empty() || holdsLineBreak(name.data(), name.size()) ||
            holdsLineBreak(value.c_str(), value.size())) {
            debugOutputStream.print("HTTP header %.*s: a line break in its name or value; left out\n",
                                    int(std::min<size_t>(name.size(), 64)), name.data());
            continue;
        }
        // Names match without regard to case, and the equal sizes keep a longer name that merely
        // begins the same way from matching.
        if (name.size() == std::strlen(HttpLengthHeaderName) &&
            strncasecmp(name.data(), HttpLengthHeaderName, name.size()) == 0) {
            // The length goes to the caller and not into the lines: fileHttpRequest uses it to
            // limit a buffer body. A negative number there counts as no length header.
            length = int32_t(std::atoi(value.c_str()));
            continue;
        }
        // Name "Accept" with value "text/html" adds "Accept: text/html" and the CR LF pair.
        lines.append(name).append(HeaderSeparator).append(value).append(HeaderLineEnd);
    }
    return true;
}

// Builds the event map for a reply kept as text. The status follows the byte count: 0 when bytes
// arrived and could be handed over, otherwise -1, with the server's own code in "http_status".
int32_t httpTextCompleted(AsyncOperation* operation, void*, int32_t* mapId) {
    int32_t length = receivedLength(operation);
    // The result is a zero-terminated text: a zero byte in the body ends it. The
    // text is copied twice on its way to the map (here and into the map's value).
    const char* received = reinterpret_cast<const char*>(operation->data.get());
    // A 5-byte body "ab", zero, "cd" has a textLength of 2, so the script sees "ab" while the
    // status still goes by the 5 bytes received.
    const size_t textLength = received ? strnlen(received, size_t(length)) : 0;
    // Setting length to 0 is what fails the request: the body below becomes empty and the status
    // -1.
    if (length > 0 && !handoverFits(operation, 2 * (textLength + 1))) length = 0;
    std::string body(received ? received : "", length > 0 ? textLength : 0);
    *mapId = createMapFromPairs(6,                                                                 //
                                "id", double(operation->id), NoText,                               //
                                "url", 0.0, urlOf(operation),                                      //
                                "result", 0.0, body.c_str(),                                       //
                                "http_status", double(operation->resultNumber.load()), NoText,     //
                                "response_map", double(operation->resultMapId), NoText,            //
                                "status", length > 0 ? 0.0 : -1.0, NoText);
    return int32_t(AsyncEventKind::Http);
}

// Writes the reply into the buffer at its current position and moves the position to the end of
// what was written, so "result" tells the script where the data stops. It is -1 when the buffer is
// gone.
int32_t httpToBufferCompleted(AsyncOperation* operation, void* context, int32_t* mapId) {
    const int32_t length = receivedLength(operation);
    const int32_t bufferId = bufferIdOf(context);
    double position = -1.0;
    bool kept = false;
    if (Buffer* buffer = getBuffer(bufferId)) {
        kept = true;
        // Only growth past the buffer's size is new memory.
        const int64_t growth = int64_t(buffer->position) + length - buffer->size;
        if (length > 0 && growth > 0 && !handoverFits(operation, size_t(growth))) {
            kept = false;
        } else if (length > 0) {
            const int32_t reached = Buffer::copyFromMemory(buffer, operation->data.get(), length, 0, -1,
                                                           buffer->position, true, false, false);
            // A negative return means the copy failed; the position is then left alone and the
            // status becomes -1.
            if (reached >= 0)
                buffer->seek(BufferSeekBase::Start, reached);
            else
                kept = false;
        }
        position = double(buffer->position);
    } else {
        debugOutputStream.print("HTTP request %d: buffer %d no longer exists; %d bytes dropped\n", int(operation->id),
                                int(bufferId), int(length));
    }
    *mapId = createMapFromPairs(8,                                                                 //
                                "id", double(operation->id), NoText,                               //
                                "url", 0.0, urlOf(operation),                                      //
                                "result", position, NoText,                                        //
                                "http_status", double(operation->resultNumber.load()), NoText,     //
                                "response_map", double(operation->resultMapId), NoText,            //
                                "total_size", double(length), NoText,                              //
                                "received_size", double(length), NoText,                           //
                                "status", kept && length > 0 ? 0.0 : -1.0, NoText);
    return int32_t(AsyncEventKind::Http);
}

// The path is only borrowed here; freePathContext deletes it at the operation's cleanup. Unlike
// the text and buffer replies, the status follows the write and not the byte count.
int32_t httpGetFileCompleted(AsyncOperation* operation, void* context, int32_t* mapId) {
    const auto* path = static_cast<const std::string*>(context);
    const int32_t length = receivedLength(operation);
    bool written = false;
    // A transfer that failed leaves no file behind and reports the failure.
    if (path && !path->empty() && !transferFailed(operation)) {
        written = writeSaveFile(*path, operation->data.get(), size_t(length));
        if (!written) debugOutputStream.print("HTTP request %d: %s could not be written\n", int(operation->id), path->c_str());
    }
    *mapId = createMapFromPairs(6,                                                                 //
                                "id", double(operation->id), NoText,                               //
                                "url", 0.0, urlOf(operation),                                      //
                                "result", 0.0, path ? path->c_str() : "",                          //
                                "http_status", double(operation->resultNumber.load()), NoText,     //
                                "response_map", double(operation->resultMapId), NoText,            //
                                "status", written ? 0.0 : -1.0, NoText);
    return int32_t(AsyncEventKind::Http);
}

void fileHttpPost(Call& call) {
    setRealResult(call.result, -1.0);
    const char* url = requestUrl(call.args[0]);
    if (!url) return;
    const char* body = getArgString(call.args, 1);
    // The reader can return null for a string argument without text; that still posts, with an
    // empty body. Null for any other kind ends the call with -1.
    if (!body && !call.args[1].is(ValueKind::String)) return;
    // The id is read just before the start because the script must get the one the new operation
    // takes. Nothing that could start another operation may come between the two.
    const int32_t id = nextAsyncId;
    startHttpPost(url, body ? body : "", httpTextCompleted, nullptr, nullptr);
    setRealResult(call.result, double(id));
}

void fileHttpGet(Call& call) {
    setRealResult(call.result, -1.0);
    const char* url = requestUrl(call.args[0]);
    if (!url) return;
    const int32_t id = nextAsyncId;
    startHttpGet(url, httpTextCompleted, nullptr, nullptr);
    setRealResult(call.result, double(id));
}

void fileHttpGetFile(Call& call) {
    setRealResult(call.result, -1.0);
    const char* url = requestUrl(call.args[0]);
    if (!url) return;
    const char* name = getArgString(call.args, 1);
    if (!name) return;
    // An empty path means the name was refused. The check and the folder creation both come before
    // the start, so no request goes out for a file that has no place to go.
    std::string path = resolveSavePath(name);
    if (path.empty()) {
        debugOutputStream.print("file_http_get_file: %s is outside the save area\n", name);
        return;
    }
    createParentDirectories(path);
    const int32_t id = nextAsyncId;
    // The path lives until the operation's cleanup, whether or not it completes.
    startHttpGet(url, httpGetFileCompleted, freePathContext, new std::string(std::move(path)));
    setRealResult(call.result, double(id));
}

// The fourth argument decides what is sent and where the reply goes. A string is sent as the body
// and the reply comes back as text. A number names a buffer: with its position past 0 its bytes
// are the body and the reply is text; at position 0 nothing is sent as body and the reply is
// written into that buffer.
void fileHttpRequest(Call& call) {
    setRealResult(call.result, -1.0);
    const char* url = requestUrl(call.args[0]);
    if (!url) return;
    const char* method = getArgString(call.args, 1);
    if (!method) return;
    // The method stands in the first line of the request, so a line break in it would split that
    // line.
    if (std::strpbrk(method, "\r\n")) {
        debugOutputStream.print("file_http_request: a line break in the method; nothing sent\n");
        return;
    }
    const int32_t headerMapId = getArgInt32(call.args, 2);
    std::string headers;
    int32_t lengthHeader = -1;
    if (!formatHeaderLines(headerMapId, headers, lengthHeader)) {
        char message[160];
        std::snprintf(message, sizeof message, "file_http_request: header map %d does not exist", int(headerMapId));
        raiseRuntimeError(message, false);
        return;
    }

    const Value& bodyArgument = call.args[3];
    const int32_t id = nextAsyncId;
    if (bodyArgument.is(ValueKind::String)) {
        const std::string_view body = textOf(bodyArgument);
        // The size comes from the string itself, so zero bytes inside it do not shorten the body;
        // the length header from the map is not used on this path. An empty view may have null
        // data, hence the "".
        startHttpRequest(url, method, headers.c_str(), reinterpret_cast<const uint8_t*>(body.data() ? body.data() : ""),
                         httpTextCompleted, nullptr, nullptr, int32_t(body.size()));
        setRealResult(call.result, double(id));
        return;
    }
    const ValueKind kind = bodyArgument.kind();
    // Only number kinds can be a buffer id. For the others the integer reader is called just to
    // raise its error, and the result stays -1.
    if (kind != ValueKind::Real && kind != ValueKind::Int32 && kind != ValueKind::Int64 && kind != ValueKind::Bool) {
        (void)getArgInt32(call.args, 3);  // the reader's error names the argument
        return;
    }
    const int32_t bufferId = getArgInt32(call.args, 3);
    Buffer* buffer = getBuffer(bufferId);
    if (!buffer) {
        debugOutputStream.print("file_http_request: buffer %d does not exist; nothing sent\n", int(bufferId));
        return;
    }
    if (buffer->position != 0) {
        // The body never reaches past the buffer: the length header, or up to
        // the first zero byte, each bounded by the buffer's size.
        const int32_t size = buffer->data() ? buffer->size : 0;
        int32_t length;
        // For a buffer of 256 bytes, a length header of 100 sends 100 and one of 300 sends 256.
        // Without the header, a first zero byte at offset 12 sends 12 bytes, and no zero byte
        // sends all 256.
        if (lengthHeader >= 0) {
            length = std::min(lengthHeader, size);
        } else {
            const void* zero = size > 0 ? std::memchr(buffer->data(), 0, size_t(size)) : nullptr;
            length = zero ? int32_t(static_cast<const uint8_t*>(zero) - buffer->data()) : size;
        }
        startHttpRequest(url, method, headers.c_str(), buffer->data(), httpTextCompleted, nullptr, nullptr, length);
    } else {
        // The context names the buffer by id: a buffer deleted before the
        // completion is found missing rather than written after it is freed.
        startHttpRequest(url, method, headers.c_str(), nullptr, httpToBufferCompleted, nullptr,
                         bufferContext(bufferId), 0);
    }
    setRealResult(call.result, double(id));
}

// Has to run before scripts use these functions, since the file builtins reach them only through
// the hooks set here.
void installHttpFileBuiltins() {
    fileBuiltinHooks.httpPost = fileHttpPost;
    fileBuiltinHooks.httpGet = fileHttpGet;
    fileBuiltinHooks.httpGetFile = fileHttpGetFile;
    fileBuiltinHooks.httpRequest = fileHttpRequest;
}
