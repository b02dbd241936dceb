/*
 * Implements the script functions of the network family on top of the table of socket slots. A
 * handler reads its arguments, checks them, finds the socket through its slot number and hands the
 * work to the socket layer; answers go back through call.result. Pairs that differ in one respect,
 * such as framed and raw sends, share one body with a flag. The slot table, the connect time-out
 * and the non-blocking flag are state shared with the socket layer. registerNetworkBuiltins
 * empties the slot table before it makes the functions known to scripts.
 */
#include "net/network_builtins.h"

#include <cstdio>

#include "io/buffer.h"
#include "io/buffer_table.h"
#include "net/reliable_datagrams.h"
#include "net/sockets.h"
#include "vm/argument_readers.h"
#include "vm/builtin_registry.h"
#include "vm/runtime_error.h"

namespace {

// Most handlers store this in the result before their checks, so that an early return already
// reports -1 and only the success path has to write again.
constexpr double kFailure = -1.0;

// A linear scan of the table. The creation functions ask this first, so that a full table gives a
// runtime error of its own and not just a -1.
bool anySlotFree() {
    for (const SocketSlot& s : socketSlots)
        if (!s.inUse) return true;
    return false;
}

// A port number of the argument, or an error (false) when no port has it.
bool portArgument(int32_t port) {
    // Both ends are included: 0 and 65535 pass, -1 and 65536 raise the error.
    if (port >= 0 && port <= 65535) return true;
    raiseNamedBuiltinError("%d is not a port (0 to 65535)", int(port));
    return false;
}

// The checks before a socket is made: a known type and a free slot.
bool socketCreationAllowed(int32_t type) {
    // The type is tested before the table, so a wrong type is reported as such even when every
    // slot is taken.
    if (type != kTcpSocket && type != kUdpSocket) {
        raiseNamedBuiltinError("socket type %d is not 0 (TCP) or 1 (UDP)", int(type));
        return false;
    }
    if (!anySlotFree()) {
        raiseNamedBuiltinError("all %d socket slots are in use", int(kSocketSlotCount));
        return false;
    }
    return true;
}

// The socket a send or an option uses: a slot 0 .. 1023 in use, its socket or
// its server's listening socket; null otherwise.
NetSocket* slotSocket(int32_t slot) {
    // The range tests must stay first: the later terms index the table with the slot. A slot whose
    // close is pending counts as gone, although its inUse flag may still be set. No error is
    // raised here, so callers decide how to report null.
    if (slot < 0 || slot >= kSocketSlotCount || !socketSlots[slot].inUse || socketSlots[slot].closePending)
        return nullptr;
    return socketOfSlot(slot);
}

// The first bytes of a buffer to send: a size past the buffer sends the whole
// buffer, a negative size sends nothing (false).
bool sendRange(Buffer* buffer, int32_t size, size_t* length) {
    // With a buffer of 100 bytes, a size of 250 gives a length of 100 and a size of 40 gives 40. A
    // size of 0 is accepted and gives an empty send. When the answer is false, the length is left
    // as the caller set it.
    if (!buffer || size < 0) return false;
    *length = size_t(size > buffer->size ? buffer->size : size);
    return true;
}

// The value kinds that connectWith accepts as a slot or port number. Bool counts as a number here;
// a text does not, even when it holds digits.
bool isNumber(const Value& v) {
    return v.is(ValueKind::Real) || v.is(ValueKind::Int32) || v.is(ValueKind::Int64) || v.is(ValueKind::Bool);
}

// The socket a connect uses: a plain socket in a slot in use; a runtime error otherwise.
NetSocket* connectSocket(int32_t slot) {
    // Unlike slotSocket, this raises an error for each refusal, so a caller that gets null needs
    // only to return.
    if (slot < 0) {
        raiseNamedBuiltinError("socket %d is negative", int(slot));
        return nullptr;
    }
    if (slot >= kSocketSlotCount || !socketSlots[slot].inUse || socketSlots[slot].closePending) {
        raiseNamedBuiltinError("socket %d is not in use", int(slot));
        return nullptr;
    }
    // A server slot is refused even though slotSocket would accept it for sends and options,
    // because its socket is the listening one.
    if (socketSlots[slot].server || !socketSlots[slot].socket) {
        raiseNamedBuiltinError("socket %d is a server, which cannot connect", int(slot));
        return nullptr;
    }
    return socketSlots[slot].socket;
}

// The checks and their runtime errors are in builtinCreateSocket. Its -1 is not copied, because
// the result already holds the failure value.
void networkCreateSocket(Call& call) {
    setRealResult(call.result, kFailure);
    const int32_t slot = builtinCreateSocket(getArgInt32(call.args, 0));
    if (slot >= 0) setRealResult(call.result, slot);
}

void networkCreateSocketOnPort(Call& call) {
    setRealResult(call.result, kFailure);
    const int32_t type = getArgInt32(call.args, 0);
    const int32_t port = getArgInt32(call.args, 1);
    startSocketLibrary();
    // The checks run from left to right and stop at the first failure, so a call with several bad
    // arguments raises one error.
    if (!socketCreationAllowed(type) || !portArgument(port)) return;
    const int32_t slot = createSocketOnPort(type, port);
    if (slot >= 0) setRealResult(call.result, slot);
}

// Shared body of the framed and raw server functions. The limit is checked first, then the type,
// the free slot and the port, and the first failure ends the call. The limit must lie between 1
// and kDefaultClientLimit, both included.
void createServer(Call& call, bool raw) {
    setRealResult(call.result, kFailure);
    const int32_t type = getArgInt32(call.args, 0);
    const int32_t port = getArgInt32(call.args, 1);
    const int32_t limit = getArgInt32(call.args, 2);
    startSocketLibrary();
    if (limit > kDefaultClientLimit) {
        raiseNamedBuiltinError("a client limit of %d is too large: the largest is %d", int(limit), int(kDefaultClientLimit));
        return;
    }
    if (limit <= 0) {
        raiseNamedBuiltinError("a client limit of %d is too small: the smallest is 1", int(limit));
        return;
    }
    if (type != kTcpSocket && type != kUdpSocket) {
        raiseNamedBuiltinError("server type %d is not 0 (TCP) or 1 (UDP)", int(type));
        return;
    }
    if (!anySlotFree()) {
        raiseNamedBuiltinError("all %d socket slots are in use", int(kSocketSlotCount));
        return;
    }
    if (!portArgument(port)) return;
    const int32_t slot = createServerInSlot(type, port, limit, raw);
    if (slot >= 0) setRealResult(call.result, slot);
}

void networkCreateServer(Call& call) { createServer(call, false); }
void networkCreateRawServer(Call& call) { createServer(call, true); }

void connectWith(Call& call, bool handshake) {
    setRealResult(call.result, kFailure);
    // The kinds are tested on the values themselves, before the readers below turn them into C++
    // types; a port given as the text "80" is therefore refused here.
    if (!isNumber(call.args[0]) || !call.args[1].is(ValueKind::String) || !isNumber(call.args[2])) {
        raiseNamedBuiltinError("wrong argument types: a socket number, a host text and a port number are expected");
        return;
    }
    const int32_t slot = getArgInt32(call.args, 0);
    const char* host = getArgString(call.args, 1);
    const int32_t port = getArgInt32(call.args, 2);
    NetSocket* socket = connectSocket(slot);
    // connectSocket has already raised its error when the socket is null, and it is asked before
    // the port is checked, so a bad slot hides a bad port.
    if (!socket || !host || !portArgument(port)) return;
    startSocketLibrary();
    setRealResult(call.result, handshake ? socket->connect(host, port) : socket->connectRaw(host, port));
}

void networkConnect(Call& call) { connectWith(call, true); }
void networkConnectRaw(Call& call) { connectWith(call, false); }

// An unusable slot, a missing buffer or a negative size gives -1 with no error raised by this
// function, unlike the broadcast function below. Otherwise the result is the socket's own answer.
void sendOnStream(Call& call, bool framed) {
    setRealResult(call.result, kFailure);
    NetSocket* socket = slotSocket(getArgInt32(call.args, 0));
    Buffer* buffer = getBuffer(getArgInt32(call.args, 1));
    size_t length = 0;
    if (!socket || !sendRange(buffer, getArgInt32(call.args, 2), &length)) return;
    setRealResult(call.result, double(framed ? socket->sendFramed(buffer->data(), length)
                                             : socket->sendRaw(buffer->data(), length)));
}

void networkSendPacket(Call& call) { sendOnStream(call, true); }
void networkSendRaw(Call& call) { sendOnStream(call, false); }

void networkSendBroadcast(Call& call) {
    setRealResult(call.result, kFailure);
    startSocketLibrary();
    const int32_t slot = getArgInt32(call.args, 0);
    const int32_t port = getArgInt32(call.args, 1);
    const int32_t bufferId = getArgInt32(call.args, 2);
    Buffer* buffer = getBuffer(bufferId);
    // The buffer is checked before the slot, and it alone has this message; a slot that cannot be
    // used just leaves the -1 in place.
    if (!buffer) {
        raiseNamedBuiltinError("%d is not a buffer", int(bufferId));
        return;
    }
    NetSocket* socket = slotSocket(slot);
    size_t length = 0;
    if (!socket || !sendRange(buffer, getArgInt32(call.args, 3), &length) || !portArgument(port)) return;
    const long sent = socket->sendBroadcast(port, buffer->data(), length);
    // On success the script gets the number of buffer bytes asked for after clamping, not the
    // socket's count: a size of 300 on a 200-byte buffer answers 200. A negative answer is passed
    // on unchanged.
    setRealResult(call.result, sent < 0 ? double(sent) : double(length));
}

void sendDatagram(Call& call, bool raw) {
    setRealResult(call.result, kFailure);
    const int32_t slot = getArgInt32(call.args, 0);
    const char* host = getArgString(call.args, 1);
    const int32_t port = getArgInt32(call.args, 2);
    NetSocket* socket = slotSocket(slot);
    Buffer* buffer = getBuffer(getArgInt32(call.args, 3));
    size_t length = 0;
    if (!socket || !host || !sendRange(buffer, getArgInt32(call.args, 4), &length) || !portArgument(port)) return;
    long sent;
    // Reliable delivery needs both the framed variant and the socket's reliable flag; the raw
    // variant bypasses it even on a reliable socket. That path takes the slot number, the other
    // one the socket, with its last argument false for raw data.
    if (!raw && socket->reliable) sent = sendReliableDatagram(slot, host, port, buffer->data(), length);
    else sent = socket->sendPacket(host, port, buffer->data(), length, !raw);
    setRealResult(call.result, double(sent));
}

void networkSendDatagram(Call& call) { sendDatagram(call, false); }
void networkSendDatagramRaw(Call& call) { sendDatagram(call, true); }

void networkResolve(Call& call) {
    startSocketLibrary();
    const char* host = getArgString(call.args, 0);
    // The text is held in a local string until the function ends, so the pointer given to
    // initString stays valid. A null host gives an empty text.
    const std::string text = host ? resolveHostText(host) : std::string();
    call.result->release();
    *call.result = Value::makeReal(0);
    call.result->initString(text.c_str());
}

void networkDestroy(Call& call) {
    const int32_t slot = getArgInt32(call.args, 0);
    // A slot number outside the table is ignored without an error. The range test protects the
    // table index, not the state of the slot.
    if (slot >= 0 && slot < kSocketSlotCount) closeSocketSlot(slot);
}

// Here 0, not -1, is the answer when the slot has no usable socket; otherwise the answer is that
// of setTimeouts.
void networkSetTimeouts(Call& call) {
    setRealResult(call.result, 0);
    NetSocket* socket = slotSocket(getArgInt32(call.args, 0));
    const int32_t receiveMs = getArgInt32(call.args, 1);
    const int32_t sendMs = getArgInt32(call.args, 2);
    if (!socket) return;
    setRealResult(call.result, socket->setTimeouts(receiveMs, sendMs));
}

// The second argument depends on the option: milliseconds for 0, a truth value for 1, a slot
// number for 2 and 3. The first two change settings shared by the socket layer, the last two a
// single socket. The result is 0 unless the option is unknown or the time-out negative, which give
// -1.
void networkSetOption(Call& call) {
    setRealResult(call.result, 0);
    const int32_t option = getArgInt32(call.args, 0);
    switch (option) {
    case 0: {
        const int32_t milliseconds = getArgInt32(call.args, 1);
        if (milliseconds < 0) {
            raiseNamedBuiltinError("a connect time-out of %d ms is negative", int(milliseconds));
            setRealResult(call.result, kFailure);
            return;
        }
        connectTimeoutMs = milliseconds;
        return;
    }
    case 1:
        nonBlockingConnect = getArgBool(call.args, 1);
        return;
    case 2:
    case 3:
        // Option 2 turns reliable datagrams on and option 3 turns them off. A slot without a
        // usable socket is skipped, and the result is still 0.
        if (NetSocket* socket = slotSocket(getArgInt32(call.args, 1))) socket->reliable = option == 2 ? 1 : 0;
        return;
    default:
        raiseNamedBuiltinError("%d is not a network option (0 to 3)", int(option));
        setRealResult(call.result, kFailure);
    }
}

// The number in each row is the argument count and has to cover the highest index its handler
// reads: sendDatagram reads args 0 to 4, so its rows say 5. The handlers do not check the count
// themselves.
constexpr BuiltinTableRow kNetworkRows[] = {
    builtinRow<1, networkCreateSocket, "type">("network_create_socket"),
    builtinRow<2, networkCreateSocketOnPort, "type, local port">("network_create_socket_on_port"),
    builtinRow<3, networkCreateServer, "type, port, client limit">("network_create_server"),
    builtinRow<3, networkCreateRawServer, "type, port, client limit">("network_create_raw_server"),
    builtinRow<3, networkConnect, "slot, host, port">("network_connect"),
    builtinRow<3, networkConnectRaw, "slot, host, port">("network_connect_raw"),
    builtinRow<3, networkSendPacket, "slot, buffer, size">("network_send_packet"),
    builtinRow<3, networkSendRaw, "slot, buffer, size">("network_send_raw"),
    builtinRow<4, networkSendBroadcast, "slot, port, buffer, size">("network_send_broadcast"),
    builtinRow<5, networkSendDatagram, "slot, host, port, buffer, size">("network_send_datagram"),
    builtinRow<5, networkSendDatagramRaw, "slot, host, port, buffer, size">("network_send_datagram_raw"),
    builtinRow<1, networkResolve, "host">("network_resolve"),
    builtinRow<1, networkDestroy, "slot">("network_destroy"),
    builtinRow<3, networkSetTimeouts, "slot, receive time-out ms, send time-out ms">("network_set_timeouts"),
    builtinRow<2, networkSetOption, "option, value">("network_set_option"),
};

}  // namespace

// Works without a Call, so that C++ code can use the same checks as scripts do.
int32_t builtinCreateSocket(int32_t type) {
    startSocketLibrary();
    if (!socketCreationAllowed(type)) return -1;
    return createSocketInSlot(type);
}

void registerNetworkBuiltins() {
    // Sockets left from an earlier game are closed before the table starts empty.
    for (int32_t k = 0; k < kSocketSlotCount; ++k) closeSocketSlot(k);
    // This has to follow the loop: closeSocketSlot gets only a slot number and so depends on the
    // table entries still being there.
    clearSocketSlots();
    registerBuiltinTable(kNetworkRows);
}
