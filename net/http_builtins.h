#pragma once
// The HTTP rows of the file family (file_http_post, file_http_get,
// file_http_get_file, file_http_request) and the completions that turn a
// finished request into its asynchronous event map.
#include <cstdint>
#include <string>

#include "io/async_operations.h"
#include "vm/builtin_registry.h"

// The header name whose value gives a buffer body's length.
constexpr const char* HttpLengthHeaderName = "Content-Length";

// The header lines of a map ("name: value" and CR LF per entry, in the map's
// order). A negative id gives no lines. Entries whose name is not a string,
// whose value is neither a string nor a real, or whose name or value holds CR,
// LF or NUL are left out with a log line. The length header is not written: its
// value goes to length (else -1), and the transfer states the true length itself.
// False when a non-negative id names no map.
bool formatHeaderLines(int32_t mapId, std::string& lines, int32_t& length);

// Completions (asynchronous phase, main thread); each returns the HTTP subtype.
int32_t httpTextCompleted(AsyncOperation* operation, void* context, int32_t* mapId);
int32_t httpToBufferCompleted(AsyncOperation* operation, void* context, int32_t* mapId);
int32_t httpGetFileCompleted(AsyncOperation* operation, void* context, int32_t* mapId);

void fileHttpPost(Call& call);
void fileHttpGet(Call& call);
void fileHttpGetFile(Call& call);
void fileHttpRequest(Call& call);

// Fills the file family's HTTP hooks.
void installHttpFileBuiltins();
