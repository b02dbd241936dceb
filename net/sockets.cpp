/*
 * Runs TCP and UDP sockets and servers from a fixed table of slots and turns what happens on them
 * into network events for scripts. updateNetwork walks the slots once: a server polls its clients,
 * a plain socket advances its connect and handshake, then sends what waits and receives. Stream
 * bytes go through receiveTcp and consumeStream, datagrams straight on; deliverData then copies
 * the payload into a buffer and posts the event through one shared map. Since a script may close
 * sockets during an event, closeSocketSlot merely marks slots while networkWork is above 0, and
 * the receiving loops check after an event whether their socket still stands.
 */
#include "net/sockets.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <deque>
#include <iterator>

#include "base/command_line_switches.h"
#include "base/debug_output.h"
#include "base/timing.h"
#include "base/tracking_allocator.h"
#include "io/async_operations.h"
#include "io/buffer.h"
#include "io/buffer_table.h"
#include "io/container_builders.h"
#include "io/container_tables.h"
#include "platform/sockets.h"

// The index in this table is the id that events carry. An entry in use holds a server or a socket,
// and closeSlotNow deletes whichever it holds; overwriting an entry frees nothing.
SocketSlot socketSlots[kSocketSlotCount];
bool socketLibraryStarted = false;
// When set, connectRaw and connect return 0 as soon as the connect has started, and
// NetSocket::poll reports the outcome later as an event.
bool nonBlockingConnect = false;
// Limits the wait for a connect, blocking or not, and also the two handshake waits in
// NetSocket::poll. The blocking handshake uses kHandshakeWaitMs instead.
int32_t connectTimeoutMs = kConnectTimeoutMs;
// Set by a failed host lookup; a later successful lookup leaves the old value standing.
int32_t lastNetworkError = 0;
// The map shared by the network events, -1 until the first one. A script can destroy it, so the id
// has to be checked with getMap before use.
int32_t networkEventMapId = -1;
NetworkDebuggerHooks networkDebuggerHooks;
ReliableDatagramHooks reliableDatagramHooks;

namespace {

constexpr size_t kCreatedReceiveBlock = 65536;
constexpr size_t kAcceptedReceiveBlock = 4096;
constexpr size_t kLargestDatagram = 65536;
// Connections accepted by one server in one step; the rest wait for the next.
constexpr int kAcceptsPerStep = 256;
constexpr int32_t kNetworkEventSubtype = 68;

// Above 0 while the layer walks its slots or performs an event: slots closed
// then are only marked, and freed once the walk is over.
int networkWork = 0;
// Whether a slot was marked to close since the last sweep.
bool slotsPending = false;
// One past the highest slot in use: the walks of each step stop there.
int32_t slotsEnd = 0;

// Calls nest and need a matching leaveNetworkWork, otherwise marked slots would stay marked for
// good.
void enterNetworkWork() { ++networkWork; }

// Runs when networkWork is back at 0, so closeSocketSlot frees the slots here instead of marking
// them again. The loop reads slotsEnd afresh on each turn because freeing the highest slot lowers
// it.
void closePendingSlots() {
    if (!slotsPending) return;
    slotsPending = false;
    for (int32_t k = 0; k < slotsEnd; ++k)
        if (socketSlots[k].inUse && socketSlots[k].closePending) closeSocketSlot(k);
}

// Only the outermost leave sweeps. An event inside a walk ends with the count still above 0, so
// the sockets that the walk holds pointers to survive it.
void leaveNetworkWork() {
    if (--networkWork == 0) closePendingSlots();
}

// True for a free slot as well as a marked one, since a slot may have been freed outright by the
// layer. False for -1, so a debugger client, which has no slot, does not count as closing.
bool slotClosing(int32_t slot) {
    return slot >= 0 && slot < kSocketSlotCount && (!socketSlots[slot].inUse || socketSlots[slot].closePending);
}

// A hex dump of 16 bytes a line: offset, hex, printable characters.
void dumpBytes(const uint8_t* bytes, size_t length) {
    // A short last line gets three spaces for each missing byte, which keeps the character column
    // aligned. With an eight-digit offset a line takes 9 + 48 + 16 characters and the terminator,
    // 74 of the 100 bytes.
    for (size_t at = 0; at < length; at += 16) {
        char line[100];
        int n = std::snprintf(line, sizeof line, "%08zx ", at);
        for (size_t k = 0; k < 16; ++k)
            n += at + k < length ? std::snprintf(line + n, sizeof line - size_t(n), "%02x ", bytes[at + k])
                                 : std::snprintf(line + n, sizeof line - size_t(n), "   ");
        for (size_t k = 0; k < 16 && at + k < length; ++k) {
            const uint8_t c = bytes[at + k];
            line[n++] = c >= 32 && c < 127 ? char(c) : '.';
        }
        line[n] = '\0';
        debugOutputStream.print("%s\n", line);
    }
}

// The keys of network event maps, made once and shared by every event.
enum EventKey { KeyType, KeyId, KeySocket, KeyPort, KeyIp, KeyBufferId, KeySize, KeySucceeded, EventKeyCount };
// The order has to match EventKey, whose values index this array: KeyBufferId is 5 and finds
// "buffer_id".
constexpr const char* kEventKeyNames[EventKeyCount] = {"type", "id",     "socket", "port",
                                                       "ip",   "buffer_id", "size", "succeeded"};
Value eventKeyValues[EventKeyCount];
bool eventKeysMade = false;

// Makes the whole set of keys at the first request. They stay until releaseEventKeys, which
// closeAllSockets calls.
const Value& eventKey(EventKey key) {
    if (!eventKeysMade) {
        for (int k = 0; k < EventKeyCount; ++k) {
            eventKeyValues[k] = Value::makeReal(0);
            eventKeyValues[k].initString(kEventKeyNames[k]);
        }
        eventKeysMade = true;
    }
    return eventKeyValues[key];
}

void releaseEventKeys() {
    if (!eventKeysMade) return;
    for (Value& v : eventKeyValues) v.release();
    // With the flag cleared, the next event makes the keys anew.
    eventKeysMade = false;
}

// One entry of an event: a number, or a text when text is set.
struct EventField {
    EventKey key;
    // Left at 0 and not used when text is set: fillEventMap turns the value into a string then.
    double number;
    const char* text = nullptr;
};

// The entries of these keys when the map holds exactly them, each with a plain
// number or text (no container it owns); false otherwise.
bool findOnlyPlainFields(ValueMap* map, const EventField* fields, int count, ValueMapEntry** entries) {
    // Equal size plus every key found means the same set of keys, as the fields of one event have
    // distinct keys. A data event and a connect result both have 6 entries, but after a connect
    // result the search for "buffer_id" fails and the map gets cleared. After false, entries may
    // be partly filled and must not be used.
    if (map->size() != count) return false;
    for (int k = 0; k < count; ++k) {
        ValueMapEntry* e = map->find(eventKey(fields[k].key));
        ContainerKind kind;
        int32_t id;
        if (!e || !(e->value.is(ValueKind::Real) || e->value.is(ValueKind::String)) ||
            nestedChildOf(e->value, kind, id))
            return false;
        entries[k] = e;
    }
    return true;
}

// Fills the shared map (made again when a script destroyed it) with an event's
// entries. A map holding just the same keys as the last event has its values
// replaced in place, which leaves it as clearing and adding would; anything
// else is cleared first (clearing walks every bucket of the table).
void fillEventMap(const EventField* fields, int count) {
    // The id can outlive its map, so a null answer here leads to a new map just as the first event
    // does.
    ValueMap* map = networkEventMapId >= 0 ? getMap(networkEventMapId) : nullptr;
    if (!map) {
        networkEventMapId = createMap();
        map = getMap(networkEventMapId);
        if (!map) return;
    }
    ValueMapEntry* entries[EventKeyCount];
    // The count is compared first because entries has room for EventKeyCount pointers.
    const bool inPlace = count <= EventKeyCount && findOnlyPlainFields(map, fields, count, entries);
    if (!inPlace && !map->isEmpty()) clearMapById(networkEventMapId);
    for (int k = 0; k < count; ++k) {
        Value value = Value::makeReal(fields[k].number);
        if (fields[k].text) value.initString(fields[k].text);
        if (inPlace) assignValue(entries[k]->value, value);
        else map->add(eventKey(fields[k].key), value);
        value.release();
    }
}

// Expects fillEventMap to have run just before. The previous async map id is put back afterwards,
// so an event raised while another one runs does not leave the outer script with the wrong id.
// Counting as network work keeps slots closed by the script in place until the event is over.
void performNetworkEvent() {
    const int32_t saved = currentAsyncMapId;
    currentAsyncMapId = networkEventMapId;
    enterNetworkWork();
    if (asyncPhaseHooks.performOnInstances) asyncPhaseHooks.performOnInstances(kNetworkEventSubtype);
    leaveNetworkWork();
    currentAsyncMapId = saved;
}

// Empties the entry and pulls slotsEnd down past free slots. With slots 0, 1 and 4 in use slotsEnd
// is 5; releasing 4 brings it to 2. What the entry pointed to is left for the caller to delete.
void releaseSlot(int32_t slot) {
    socketSlots[slot] = SocketSlot{};
    while (slotsEnd > 0 && !socketSlots[slotsEnd - 1].inUse) --slotsEnd;
}

// Frees a slot and everything in it now, whatever the layer is doing (the
// layer's own decisions, taken where no one else holds the socket).
void closeSlotNow(int32_t slot) {
    SocketSlot& s = socketSlots[slot];
    if (!s.inUse) return;
    // Both pointers are taken out before releaseSlot wipes the entry. From then on the slot reads
    // as free, so the hook and the clean-up below cannot close it a second time.
    NetServer* server = s.server;
    NetSocket* socket = s.socket;
    releaseSlot(slot);
    // Reliable mode keeps pending datagrams and peers by slot number; without this call the next
    // socket in the slot would inherit them.
    if (reliableDatagramHooks.slotClosed) reliableDatagramHooks.slotClosed(slot);
    if (server) {
        // Clients outlive their server. Clearing acceptedClient turns them into plain sockets,
        // which updateNetwork then flushes and reads itself.
        for (int32_t k = 0; k < slotsEnd; ++k) {
            SocketSlot& other = socketSlots[k];
            if (other.inUse && other.acceptedClient && other.socket && server->removeClient(other.socket))
                other.acceptedClient = 0;
        }
        delete server;
    }
    if (socket) {
        // A server still listing this socket would use a deleted pointer at its next poll, so the
        // socket is taken out of the lists before it is deleted.
        for (int32_t k = 0; k < slotsEnd; ++k)
            if (socketSlots[k].inUse && socketSlots[k].server) socketSlots[k].server->removeClient(socket);
        socket->close();
        delete socket;
    }
}

// The lists of one server poll, one pair per nesting depth.
struct PollScratch {
    // Entry k of this list belongs to the socket at order[k].
    std::vector<platform::PollEntry> entries;
    std::vector<NetSocket*> order;
};
// A deque, because a nested poll may append a pair while the outer poll holds a reference to its
// own; appending to a deque leaves references to its elements valid.
std::deque<PollScratch> pollScratch;
size_t pollDepth = 0;

struct PollScratchUse {
    PollScratch& scratch;
    // Takes the pair at the current depth, made the first time that depth is reached: the outer
    // poll uses pair 0, a poll nested in it pair 1. The destructor lowers the depth again on
    // whichever return path the poll takes.
    PollScratchUse() : scratch(pollDepth < pollScratch.size() ? pollScratch[pollDepth] : pollScratch.emplace_back()) {
        ++pollDepth;
    }
    ~PollScratchUse() { --pollDepth; }
    PollScratchUse(const PollScratchUse&) = delete;
    PollScratchUse& operator=(const PollScratchUse&) = delete;
};

}  // namespace

// ---------------------------------------------------------------- library and resolution

void startSocketLibrary() {
    if (socketLibraryStarted) return;
    // Set before the attempt, so a failure is logged once and not tried again. Sockets go on
    // working with the limit they have.
    socketLibraryStarted = true;
    if (!platform::startSocketLibrary()) debugOutputStream.print("Sockets: the open-file limit could not be raised\n");
}

void logSocketError(const char* what) {
    // Read before anything else, because the calls below may change errno. Callers likewise have
    // to log before they make another system call.
    const int error = errno;
    if (const char* text = platform::socketErrorText(error))
        debugOutputStream.print("%s: %s\n", what, text);
    else
        debugOutputStream.print("%s: %s (error %d)\n", what, std::strerror(error), error);
}

namespace {

// A failed handshake: the peer is no game server of this kind (a plain socket
// server needs network_connect_raw), or it did not answer in time.
void logHandshakeFailure(const std::string& address, int32_t port) {
    debugOutputStream.print("The handshake with %s:%d failed: the server did not greet as a game server does, or not "
                            "in time (connect to a plain socket server with network_connect_raw)\n",
                            address.c_str(), int(port));
}

}  // namespace

void logLocalAddresses() {
    std::string host;
    // The call fills host as well as returning the list, so it has to come before the first print.
    const std::vector<std::string> addresses = platform::localAddresses(host);
    debugOutputStream.print("Host name: %s\n", host.c_str());
    for (const std::string& a : addresses) debugOutputStream.print("Address: %s\n", a.c_str());
}

// Returns false for a null host without touching lastNetworkError, and for a failed lookup with
// the error stored there. The address is meaningful only after true.
bool resolveHostAddress(const char* host, uint32_t* address) {
    if (!host) return false;
    if (std::strcmp(host, kLocalHostName) == 0) host = kLocalHostAddress;
    int error = 0;
    if (platform::resolveIpv4(host, address, &error)) return true;
    lastNetworkError = error;
    return false;
}

// An empty text stands for a host that could not be resolved.
std::string resolveHostText(const char* host) {
    uint32_t address = 0;
    return resolveHostAddress(host, &address) ? platform::dottedText(address) : std::string();
}

// ---------------------------------------------------------------- slot table

void clearSocketSlots() {
    // Wipes the entries without closing or deleting what they point to. On a table in use this
    // would lose the sockets; closeAllSockets is the call that frees them.
    for (SocketSlot& s : socketSlots) s = SocketSlot{};
    slotsEnd = 0;
    slotsPending = false;
}

// Hands out the lowest free slot, so a number comes back into use soon after it is freed. A slot
// marked to close still counts as used. Returns -1 when the table is full. The caller has to fill
// the entry or release it.
int32_t allocateSocketSlot() {
    for (int32_t k = 0; k < kSocketSlotCount; ++k) {
        if (socketSlots[k].inUse) continue;
        socketSlots[k] = SocketSlot{};
        socketSlots[k].inUse = 1;
        slotsEnd = std::max(slotsEnd, k + 1);
        return k;
    }
    return -1;
}

int32_t findSocketSlot(const NetSocket* socket) {
    if (!socket) return -1;
    // The slot number kept in the socket saves the search, but it counts only if that entry points
    // back to this same socket.
    if (socket->slotId >= 0 && socket->slotId < slotsEnd && socketSlots[socket->slotId].inUse &&
        socketSlots[socket->slotId].socket == socket)
        return socket->slotId;
    for (int32_t k = 0; k < slotsEnd; ++k)
        if (socketSlots[k].inUse && socketSlots[k].socket == socket) return k;
    return -1;
}

// Frees at once, even in the middle of a walk, unlike closeSocketSlot. After -1 the socket had no
// slot and was not deleted, so it is still the caller's to delete.
int32_t freeSocketSlotOf(NetSocket* socket) {
    const int32_t slot = findSocketSlot(socket);
    if (slot >= 0) closeSlotNow(slot);
    return slot;
}

void closeSocketSlot(int32_t slot) {
    if (slot < 0 || slot >= kSocketSlotCount || !socketSlots[slot].inUse) return;
    // Somewhere up the call chain a loop may still hold this socket. The marked slot stays in use
    // until the outermost leaveNetworkWork, so its number cannot be handed out in the meantime.
    if (networkWork > 0) {
        socketSlots[slot].closePending = 1;
        slotsPending = true;
        return;
    }
    closeSlotNow(slot);
}

// Frees at once without regard to networkWork, so it must not be called while a walk or an event
// is running.
void closeAllSockets() {
    for (int32_t k = 0; k < kSocketSlotCount; ++k) closeSlotNow(k);
    // A script may have destroyed the map already, so it is looked up before it is destroyed.
    if (networkEventMapId >= 0 && getMap(networkEventMapId)) destroyValueMap(networkEventMapId);
    networkEventMapId = -1;
    releaseEventKeys();
}

// For a server this is its listening socket. On a UDP server that socket holds the sender of the
// latest datagram, which is how data events get the right address and port.
NetSocket* socketOfSlot(int32_t slot) {
    if (slot < 0 || slot >= kSocketSlotCount || !socketSlots[slot].inUse) return nullptr;
    const SocketSlot& s = socketSlots[slot];
    if (s.server) return s.server->listening;
    return s.socket;
}

int32_t createSocketInSlot(int32_t socketType) {
    const int32_t slot = allocateSocketSlot();
    if (slot < 0) return -1;
    NetSocket* socket = new NetSocket();
    socket->init(socketType);
    socket->slotId = slot;
    socket->attachReceiveBlock(kCreatedReceiveBlock);
    socketSlots[slot].socket = socket;
    // A TCP socket gets its handle later, in connectRaw or createSocketOnPort. When the datagram
    // handle cannot be made the slot is kept all the same, with a handle below 0.
    if (socketType == kUdpSocket && socket->createHandle() < 0) logSocketError("Creating a datagram socket");
    return slot;
}

int32_t createSocketOnPort(int32_t socketType, int32_t port) {
    const int32_t slot = createSocketInSlot(socketType);
    if (slot < 0) return -1;
    NetSocket* socket = socketSlots[slot].socket;
    // A UDP socket normally has its handle already; a TCP one gets it here. If the handle or the
    // bind fails, the slot is given back and the caller gets -1.
    if ((socket->handle < 0 && socket->createHandle() < 0) || socket->bind(0, uint16_t(port)) != 0) {
        closeSlotNow(slot);
        return -1;
    }
    return slot;
}

int32_t createServerInSlot(int32_t serverType, int32_t port, int32_t limit, bool raw) {
    const int32_t slot = allocateSocketSlot();
    if (slot < 0) return -1;
    NetServer* server = new NetServer();
    server->init(raw);
    // The entry has no server yet at this point, so a failure deletes the server directly and
    // releases the bare slot.
    if (server->open(serverType, port, limit, false) != 0) {
        delete server;
        releaseSlot(slot);
        return -1;
    }
    server->slotId = slot;
    // The listening socket needs the number too: deliverData posts no event for a socket without a
    // slot, and a UDP server delivers its datagrams through this socket.
    server->listening->slotId = slot;
    socketSlots[slot].server = server;
    return slot;
}

// ---------------------------------------------------------------- events

void postNetworkConnectEvent(int32_t serverSlot, int32_t clientSlot, int32_t port, const char* address,
                             bool connect) {
    // The id is the server's slot and "socket" the client's. updateNetwork passes the same slot
    // for both when a plain socket ends its own connection.
    const EventField fields[] = {
        {KeyType, double(connect ? int(NetworkEventType::Connect) : int(NetworkEventType::Disconnect))},
        {KeyId, double(serverSlot)},
        {KeySocket, double(clientSlot)},
        {KeyPort, double(port)},
        {KeyIp, 0, address ? address : ""}};
    fillEventMap(fields, int(std::size(fields)));
    performNetworkEvent();
}

void postNetworkConnectResultEvent(int32_t slot, bool succeeded) {
    // Null when the slot is no longer in use; the event then carries an empty address and port 0.
    const NetSocket* socket = socketOfSlot(slot);
    const EventField fields[] = {{KeyType, double(int(NetworkEventType::ConnectResult))},
                                 {KeySocket, double(slot)},
                                 {KeyId, double(slot)},
                                 {KeySucceeded, succeeded ? 1.0 : 0.0},
                                 {KeyIp, 0, socket ? socket->addressText.c_str() : ""},
                                 {KeyPort, double(socket ? socket->port : 0)}};
    fillEventMap(fields, int(std::size(fields)));
    performNetworkEvent();
}

// The buffer belongs to deliverData, which deletes it once the event returns.
void postNetworkDataEvent(int32_t slot, int32_t bufferId, int32_t size) {
    const NetSocket* socket = socketOfSlot(slot);
    const EventField fields[] = {{KeyType, double(int(NetworkEventType::Data))},
                                 {KeyId, double(slot)},
                                 {KeyBufferId, double(bufferId)},
                                 {KeySize, double(size)},
                                 {KeyIp, 0, socket ? socket->addressText.c_str() : ""},
                                 {KeyPort, double(socket ? socket->port : 0)}};
    fillEventMap(fields, int(std::size(fields)));
    performNetworkEvent();
}

// ---------------------------------------------------------------- NetSocket

void NetSocket::init(int32_t socketType) {
    // Releases the handles and buffers of an earlier use first, so one object can be set up
    // repeatedly.
    destroy();
    type = socketType;
}

void NetSocket::initAccepted(int acceptedHandle, int32_t socketType) {
    init(socketType);
    // Stored after init, whose destroy resets the handle to -1.
    handle = acceptedHandle;
    attachReceiveBlock(kAcceptedReceiveBlock);
}

void NetSocket::attachReceiveBlock(size_t capacity) {
    // updateNetwork reads only from sockets with this flag. Accepted clients get it too, so they
    // go on receiving when their server closes before they do.
    hasReceiveBlock = true;
    received.reserve(capacity);
}

// Replaces a handle that is already open, closing it first. A negative result means there is no
// usable handle.
int NetSocket::createHandle() {
    if (handle >= 0) platform::shutdownAndClose(handle);
    handle = platform::createSocketHandle(type != kUdpSocket);
    return handle;
}

int NetSocket::setTimeouts(int32_t receiveMs, int32_t sendMs) {
    receiveTimeoutMs = receiveMs;
    sendTimeoutMs = sendMs;
    return handle >= 0 ? platform::setSocketTimeouts(handle, receiveMs, sendMs) : -1;
}

// The first try is made without address reuse, which is switched on only when that try fails. The
// message below reports the errno of the second try.
int NetSocket::bind(uint32_t address, uint16_t bindPort) {
    if (platform::bindSocket(handle, address, bindPort) == 0) return 0;
    platform::setReuseAddress(handle);
    if (platform::bindSocket(handle, address, bindPort) == 0) return 0;
    if (errno == EADDRINUSE)
        debugOutputStream.print("Binding a socket to port %u failed: the port is in use by another socket or program "
                                "(the built-in making the socket answers below 0)\n",
                                unsigned(bindPort));
    else
        logSocketError(("Binding a socket to port " + std::to_string(bindPort) + " failed").c_str());
    return -1;
}

int NetSocket::listen(int backlog) { return platform::listenSocket(handle, backlog); }

// Returns a socket the caller owns, or null. After null, errno still tells acceptClient whether
// nobody was waiting or the process ran out of handles.
NetSocket* NetSocket::accept(std::string* peerText) {
    platform::Ipv4Endpoint peer;
    const int client = platform::acceptSocket(handle, &peer);
    if (client < 0) return nullptr;
    NetSocket* socket = new NetSocket();
    socket->initAccepted(client, type);
    socket->peerAddress = peer.address;
    if (peerText) *peerText = platform::dottedText(peer.address);
    return socket;
}

int NetSocket::connectRaw(const char* host, int32_t toPort) {
    uint32_t address = 0;
    if (!resolveHostAddress(host, &address)) return -1;
    // Address and port are stored before connecting, so that log lines and result events can name
    // the peer even after a failure.
    addressText = platform::dottedText(address);
    port = toPort;
    if (handle < 0 && createHandle() < 0) {
        logSocketError("Creating a socket to connect");
        return -1;
    }
    platform::setNoDelay(handle);
    // Non-blocking even for a blocking connect: startConnect then returns at once and the wait
    // below can end at connectTimeoutMs.
    platform::setNonBlocking(handle, true);
    // EINPROGRESS is the usual answer of a non-blocking connect and means that it is under way.
    if (platform::startConnect(handle, {address, uint16_t(toPort)}) != 0 && errno != EINPROGRESS) {
        logSocketError("Connecting");
        close();
        return -1;
    }
    if (nonBlockingConnect) {
        // From here NetSocket::poll watches the connect, measuring the time limit from
        // connectTime.
        connecting = 1;
        connectTime = getMicroseconds();
        return 0;
    }
    // A socket becomes writable when its connect fails as well, so the pending error has to be
    // read to tell the two apart.
    if (platform::waitWritable(handle, connectTimeoutMs) && platform::pendingSocketError(handle) == 0) {
        platform::setNonBlocking(handle, false);
        return 0;
    }
    debugOutputStream.print("Connecting to %s:%d failed\n", addressText.c_str(), int(toPort));
    close();
    return -1;
}

// Waits until at least count bytes can be read without taking them; false when the peer closed or
// the time ran out. The clock is looked at after the bytes, so even a timeout of 0 finds bytes
// that are already there.
bool NetSocket::waitForBytes(int count, int32_t timeoutMs) {
    const int64_t deadline = getMicroseconds() + int64_t(timeoutMs) * 1000;
    // The servers polled below may raise events. Counting as network work keeps a script from
    // freeing the sockets in use here.
    enterNetworkWork();
    bool arrived = false;
    while (handle >= 0) {
        const int waiting = platform::bytesWaiting(handle);
        if (waiting >= count) {
            arrived = true;
            break;
        }
        // Ready with nothing waiting: the peer closed.
        if (waiting <= 0 && platform::waitReadable(handle, 0)) break;
        if (getMicroseconds() >= deadline) break;
        // A client may be connecting to a server of this same program.
        for (SocketSlot& s : socketSlots)
            if (s.inUse && !s.closePending && s.server) s.server->poll();
        // Sleeps up to a millisecond unless bytes arrive, so the loop does not spin.
        platform::waitReadable(handle, 1);
    }
    leaveNetworkWork();
    return arrived;
}

// In blocking mode 0 means the handshake is complete. In non-blocking mode 0 means just that the
// connect has started; handshakeWanted then makes poll go through the same exchange step by step.
int NetSocket::connect(const char* host, int32_t toPort) {
    if (connectRaw(host, toPort) != 0) return -1;
    if (nonBlockingConnect) {
        handshakeWanted = 1;
        return 0;
    }
    uint8_t greeting[kGreetingSize];
    uint8_t identification[kIdentificationSize];
    writeIdentification(identification);
    uint8_t acknowledgement[kAcknowledgementSize];
    // The order is the protocol: read the greeting, send the identification, read the
    // acknowledgement. The chain stops at the first step that fails, so nothing is sent to a peer
    // that did not greet properly.
    const bool ok = waitForBytes(int(kGreetingSize), kHandshakeWaitMs) &&
                    platform::receiveBytes(handle, greeting, kGreetingSize) == long(kGreetingSize) &&
                    std::memcmp(greeting, kHandshakeGreeting, kGreetingSize) == 0 &&
                    platform::sendBytes(handle, identification, kIdentificationSize) == long(kIdentificationSize) &&
                    waitForBytes(int(kAcknowledgementSize), kHandshakeWaitMs) &&
                    platform::receiveBytes(handle, acknowledgement, kAcknowledgementSize) ==
                        long(kAcknowledgementSize) &&
                    isAcknowledgement(acknowledgement, kAcknowledgementSize);
    if (!ok) {
        logHandshakeFailure(addressText, toPort);
        close();
        return -1;
    }
    debugOutputStream.print("Connected to %s:%d\n", addressText.c_str(), int(toPort));
    state = kSocketStateConnected;
    return 0;
}

void NetSocket::finishHandshake(bool succeeded) {
    // Cleared and followed by the new state or the close before the event goes out, so the script
    // finds the socket in its final state and poll does not resume the handshake.
    handshaking = 0;
    // Only a failure is worth a line.
    if (!succeeded) logHandshakeFailure(addressText, port);
    if (succeeded) state = kSocketStateConnected;
    else close();
    postNetworkConnectResultEvent(slotId, succeeded);
}

// Advances a non-blocking connect and then its handshake, one stage a call, without waiting. A
// socket that is doing neither passes through untouched, so updateNetwork can call this for
// accepted clients too.
void NetSocket::poll() {
    const int64_t now = getMicroseconds();
    // Microseconds, like the clock: 5000 ms becomes 5000000. The same limit applies separately to
    // the connect, the greeting and the acknowledgement, as each has its own start time.
    const int64_t limit = int64_t(connectTimeoutMs) * 1000;
    if (connecting) {
        // Writable means the connect has ended, well or badly; the pending error tells which.
        if (platform::waitWritable(handle, 0)) {
            const bool failed = platform::pendingSocketError(handle) != 0;
            connecting = 0;
            if (failed) {
                close();
                postNetworkConnectResultEvent(slotId, false);
            } else if (handshakeWanted) {
                // State 0 starts the clock, 1 waits for the greeting and 3 waits for the
                // acknowledgement. No result event is posted yet, as finishHandshake does that.
                handshakeState = 0;
                handshaking = 1;
            } else {
                state = kSocketStateConnected;
                postNetworkConnectResultEvent(slotId, true);
            }
        } else if (now - connectTime > limit) {
            connecting = 0;
            close();
            postNetworkConnectResultEvent(slotId, false);
        }
        return;
    }
    if (!handshaking) return;
    // A closed handle gives -1, which both waiting states treat as a failed handshake.
    const int waiting = handle >= 0 ? platform::bytesWaiting(handle) : -1;
    const bool timedOut = now - handshakeTime > limit;
    // Readable with nothing waiting means the peer closed; bytes that arrive between
    // the two looks are read at the next step instead.
    auto peerClosed = [&] { return platform::waitReadable(handle, 0) && platform::bytesWaiting(handle) == 0; };
    if (handshakeState == 0) {
        handshakeTime = now;
        handshakeState = 1;
    } else if (handshakeState == 1) {
        if (waiting < 0 || (waiting == 0 && (timedOut || peerClosed()))) {
            finishHandshake(false);
        } else if (waiting < int(kGreetingSize)) {
            // Part of a greeting has arrived: the rest may still come, so only the time limit ends
            // the wait.
            if (timedOut) finishHandshake(false);
        } else {
            uint8_t greeting[kGreetingSize];
            uint8_t identification[kIdentificationSize];
            writeIdentification(identification);
            // The greeting has to be everything that waits. A game server sends nothing further
            // until it has the identification, so extra bytes point to some other kind of server.
            if (waiting == int(kGreetingSize) && platform::receiveBytes(handle, greeting, kGreetingSize) == long(kGreetingSize) &&
                std::memcmp(greeting, kHandshakeGreeting, kGreetingSize) == 0 &&
                platform::sendBytes(handle, identification, kIdentificationSize) == long(kIdentificationSize)) {
                // Restarts the clock, which gives the acknowledgement its own full time limit.
                handshakeTime = now;
                handshakeState = 3;
            } else {
                finishHandshake(false);
            }
        }
    } else if (handshakeState == 3) {
        if (waiting < 0 || (waiting == 0 && (timedOut || peerClosed()))) {
            finishHandshake(false);
        } else if (waiting < int(kAcknowledgementSize)) {
            if (timedOut) finishHandshake(false);
        } else {
            // Data sent right behind the acknowledgement stays for the reassembly.
            uint8_t acknowledgement[kAcknowledgementSize];
            // Takes exactly the acknowledgement and leaves the bytes behind it in the socket for
            // receiveTcp.
            finishHandshake(platform::receiveBytes(handle, acknowledgement, kAcknowledgementSize) ==
                                long(kAcknowledgementSize) &&
                            isAcknowledgement(acknowledgement, kAcknowledgementSize));
        }
    }
}

bool NetSocket::consumeStream(NetServer* server, const uint8_t* bytes, size_t length) {
    // Returns false only for a packet over the size limit. True does not mean that the socket
    // still exists: a server may have deleted it here, so receiveTcp looks it up before touching
    // it.
    received.append(bytes, length);
    // With a server, its slot is the one whose closing ends the loop. It is read now, while both
    // objects are known to exist.
    const int32_t ownSlot = server ? server->slotId : slotId;
    const NetSocket* self = this;
    for (;;) {
        if (server && state == kSocketStateIdentifying) {
            // The identification is taken alone; whatever follows it is reassembled.
            const size_t held = received.held();
            // Acts once enough bytes are held, or earlier when those held already rule out an
            // identification. A first byte that does not match is therefore handed on alone and
            // refused, without waiting for more.
            if (held >= kIdentificationSize || !couldBeIdentification(received.heldBytes(), held)) {
                const size_t take = std::min(held, kIdentificationSize);
                // Copied, because discardFront changes the storage that heldBytes points into.
                std::vector<uint8_t> first(received.heldBytes(), received.heldBytes() + take);
                received.discardFront(take);
                // May delete this socket. The test that follows therefore looks for the pointer in
                // the server's list before it reads state.
                server->handlePacket(this, first.data(), first.size());
                // A wrong identification destroyed this socket.
                if (!server->clients.contains(self) || state != kSocketStateConnected) return true;
                // Packets that arrived in the same chunk behind the identification are handled in
                // this same call.
                continue;
            }
            return true;
        }
        const uint8_t* packet = nullptr;
        size_t packetLength = 0;
        const PacketReassembler::Next next = received.next(&packet, &packetLength);
        if (next == PacketReassembler::Next::Fault) {
            debugOutputStream.print("A packet from %s announced more than %u bytes: closing the connection\n",
                                    addressText.c_str(), unsigned(kLargestPacket));
            // After a bad length there is no telling where the next packet starts, so the held
            // bytes are dropped and the link closed. The flag lets updateNetwork tell this case
            // from a stream the peer ended.
            received.clear();
            receivedPastTheCap = 1;
            close();
            return false;
        }
        // An incomplete packet stays held until a later chunk completes it.
        if (next == PacketReassembler::Next::Wait) return true;
        if (server) server->handlePacket(this, packet, packetLength);
        else deliverData(packet, packetLength);
        // A script closed the slot during the event, or a send closed the link.
        if (slotClosing(ownSlot) || slotClosing(server ? slotId : -1) || handle < 0) return true;
    }
}

// Returns false when the connection is over and the caller has to deal with it. True covers the
// rest, including a socket that was deleted or marked during an event, which the caller must not
// treat as a disconnect.
bool NetSocket::receiveTcp(NetServer* server) {
    if (handle < 0) return false;
    uint8_t chunk[65536];
    size_t total = 0;
    for (;;) {
        const long n = platform::receiveBytes(handle, chunk, sizeof chunk);
        // Zero bytes from a stream means the peer ended it.
        if (n == 0) return false;
        if (n < 0) {
            // The socket is drained for now, which is the normal way out of the loop.
            if (errno == EAGAIN || errno == EWOULDBLOCK) break;
            if (errno == EINTR) continue;
            return false;
        }
        // The total is counted over the chunks of this one call; what is left in the system's
        // buffer waits for the next step.
        total += size_t(n);
        const bool sound = consumeStream(server, chunk, size_t(n));
        // Freed by its server (a wrong identification): nothing of it may be touched.
        if (server && !server->clients.contains(this)) return true;
        if (!sound || handle < 0) return false;
        // Closed by a script during an event, with its server or alone.
        if (slotClosing(slotId) || (server && slotClosing(server->slotId))) return true;
        // Enough for one step: a fast peer cannot hold the game here.
        if (total >= kLargestPacket) break;
    }
    return true;
}

void NetSocket::receiveUdp() {
    if (handle < 0) return;
    if (deliveryBlock.size() < kLargestDatagram) deliveryBlock.resize(kLargestDatagram);
    // One block serves the whole loop. deliverData copies the payload out before the next receive
    // overwrites it.
    std::vector<uint8_t> datagram(kLargestDatagram);
    // A bounded number a step, so a flood cannot hold the game.
    for (int k = 0; k < 1024; ++k) {
        platform::Ipv4Endpoint from;
        const long n = platform::receiveDatagram(handle, datagram.data(), datagram.size(), &from);
        if (n < 0) break;
        // Stored per datagram, since the data event takes its address and port from the socket.
        addressText = platform::dottedText(from.address);
        port = from.port;
        const uint8_t* payload = datagram.data();
        size_t payloadLength = size_t(n);
        // The hook returns false when there is nothing to deliver, and such a datagram still
        // counts towards the limit of this step. Otherwise it points payload past its own header.
        if (reliable && reliableDatagramHooks.parse &&
            !reliableDatagramHooks.parse(this, datagram.data(), size_t(n), &payload, &payloadLength))
            continue;
        deliverData(payload, payloadLength);
        // The event's script may have closed this slot, or a send may have closed the handle.
        if (slotClosing(slotId) || handle < 0) return;
    }
}

// Takes one packet or datagram, strips the header if the bytes start with one, and posts the
// payload as a data event. Bytes without that header are delivered whole.
void NetSocket::deliverData(const uint8_t* bytes, size_t length) {
    if (commandLineSwitches.tracePackets) {
        debugOutputStream.print("Received %zu bytes on socket %d\n", length, int(slotId));
        dumpBytes(bytes, length);
    }
    size_t offset = 0;
    size_t payload = length;
    if (PacketHeader::startsFramed(bytes, length)) {
        // A header announcing more than arrived delivers what arrived.
        offset = kPacketHeaderSize;
        // The announced length is capped by what is there: a header announcing 100 bytes with 40
        // behind it delivers 40.
        payload = std::min<size_t>(readWord(bytes + 8), length - kPacketHeaderSize);
    }
    if (payload > kLargestPacket) payload = kLargestPacket;
    if (slotId < 0) return;  // debugger clients take no slot and get no data events
    // The payload is copied once into a block the buffer takes over (no clearing first).
    const size_t bufferSize = std::max<size_t>(payload, 1);
    // An empty payload still gets a block of one zero byte, as the size is raised to at least 1;
    // the event reports size 0 in that case.
    auto* block = static_cast<uint8_t*>(allocateTracked(bufferSize));
    if (!block) return;
    block[0] = 0;
    if (payload > 0) std::memcpy(block, bytes + offset, payload);
    const int32_t bufferId = createBufferOverMemory(block, int32_t(bufferSize), true);
    if (bufferId < 0) return;
    postNetworkDataEvent(slotId, bufferId, int32_t(payload));
    // The buffer lives only as long as the event, so a script has to copy what it wants to keep.
    deleteBuffer(bufferId);
}

long NetSocket::sendStream(const uint8_t* bytes, size_t length) { return sendStreamParts(bytes, length, nullptr, 0); }

long NetSocket::sendStreamParts(const uint8_t* first, size_t firstLength, const uint8_t* second,
                                size_t secondLength) {
    // Takes header and payload as two parts so that they need not be joined first. The full length
    // is returned even if some bytes are merely queued; -1 means the link is closed or failed.
    if (handle < 0) return -1;
    if (!flushPendingSend()) return -1;
    const size_t length = firstLength + secondLength;
    size_t sent = 0;
    // A direct send is allowed only while nothing waits. Otherwise the new bytes would overtake
    // older ones and break the stream.
    if (sendWaitingFrom >= sendBlock.size()) {
        const long n = platform::sendTwoParts(handle, first, firstLength, second, secondLength);
        if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) return -1;
        // A full system buffer counts as nothing sent, and the whole message goes to the queue.
        sent = n < 0 ? 0 : size_t(n);
        if (sent == length) return long(length);
        sendBlock.clear();
        sendWaitingFrom = 0;
    }
    if (sendBlock.size() - sendWaitingFrom + (length - sent) > kLargestSendBacklog) {
        debugOutputStream.print("More than %zu bytes wait to be sent to %s: closing the connection\n",
                                kLargestSendBacklog, addressText.c_str());
        // Leaving out part of a stream would garble the packets after it, so a peer that reads too
        // slowly loses the connection.
        close();
        return -1;
    }
    // Queues just the unsent rest. With a header of 12 and a payload of 100, 32 bytes sent leave
    // payload bytes 20 to 99; 4 bytes sent leave header bytes 4 to 11 and the whole payload.
    if (sent < firstLength) sendBlock.insert(sendBlock.end(), first + sent, first + firstLength);
    if (secondLength > 0) {
        const size_t secondSent = sent > firstLength ? sent - firstLength : 0;
        sendBlock.insert(sendBlock.end(), second + secondSent, second + secondLength);
    }
    return long(length);
}

// True means the link is still usable, not that everything went out. With nothing waiting it
// simply tells whether the handle is open.
bool NetSocket::flushPendingSend() {
    if (sendWaitingFrom >= sendBlock.size()) return handle >= 0;
    if (handle < 0) return false;
    const long n = platform::sendBytes(handle, sendBlock.data() + sendWaitingFrom, sendBlock.size() - sendWaitingFrom);
    if (n < 0) {
        if (errno == EAGAIN || errno == EWOULDBLOCK) return true;
        close();
        return false;
    }
    sendWaitingFrom += size_t(n);
    if (sendWaitingFrom >= sendBlock.size()) {
        sendBlock.clear();
        sendWaitingFrom = 0;
    } else if (sendWaitingFrom > sendBlock.size() / 2) {
        // The sent front is cut off once it exceeds half of the block: of 1000 bytes with 600
        // sent, 400 are moved down. Below that the offset alone advances, which avoids moving the
        // bytes after every small send.
        sendBlock.erase(sendBlock.begin(), sendBlock.begin() + std::ptrdiff_t(sendWaitingFrom));
        sendWaitingFrom = 0;
    }
    return true;
}

long NetSocket::sendRaw(const uint8_t* bytes, size_t length) { return sendStream(bytes, length); }

long NetSocket::sendFramed(const uint8_t* bytes, size_t length) {
    // The limit is for header and payload together. On success the returned length includes the
    // header as well.
    if (length > kLargestPacket - kPacketHeaderSize) return -1;
    if (commandLineSwitches.tracePackets) {
        debugOutputStream.print("Sending %zu bytes on socket %d\n", length, int(slotId));
        dumpBytes(bytes, length);
    }
    uint8_t header[kPacketHeaderSize];
    PacketHeader{kPacketMagic, kPacketHeaderSize, uint32_t(length)}.write(header);
    return sendStreamParts(header, kPacketHeaderSize, bytes, length);
}

// Returns the bytes sent, header included, or -1 for a host that cannot be resolved, -2 when the
// datagram is too long or cannot be sent, and -3 when only part of it went out.
long NetSocket::sendPacket(const char* host, int32_t toPort, const uint8_t* bytes, size_t length, bool framed) {
    uint32_t address = 0;
    if (!resolveHostAddress(host, &address)) return -1;
    if (length > kLargestDatagram) return -2;
    // Header and payload are joined here because a datagram has to leave in a single send.
    std::vector<uint8_t> datagram((framed ? kPacketHeaderSize : 0) + length);
    if (framed) PacketHeader{kPacketMagic, kPacketHeaderSize, uint32_t(length)}.write(datagram.data());
    if (length > 0) std::memcpy(datagram.data() + (framed ? kPacketHeaderSize : 0), bytes, length);
    if (handle < 0) return -2;
    const long n = platform::sendDatagram(handle, datagram.data(), datagram.size(), {address, uint16_t(toPort)});
    if (n < 0) return -2;
    if (size_t(n) < datagram.size()) return -3;
    return n;
}

// Uses a handle of its own, made at the first broadcast and kept until destroy. Success is 0 here,
// not a byte count as in sendPacket.
long NetSocket::sendBroadcast(int32_t toPort, const uint8_t* bytes, size_t length) {
    if (broadcastHandle < 0) {
        broadcastHandle = platform::createSocketHandle(false);
        if (broadcastHandle < 0 || platform::setBroadcast(broadcastHandle) != 0) {
            logSocketError("Making a broadcast socket");
            return -2;
        }
    }
    const long n = platform::sendDatagram(broadcastHandle, bytes, length, {0xFFFFFFFFu, uint16_t(toPort)});
    if (n < 0) return -2;
    return size_t(n) < length ? -3 : 0;
}

// Ends the connection but keeps the object, its slot, address and port, so the events that follow
// can still name the peer.
void NetSocket::close() {
    platform::shutdownAndClose(handle);
    handle = -1;
    state = kSocketStateClosed;
    connecting = 0;
    handshaking = 0;
}

// Unlike close, this also lets go of the broadcast handle, the side buffer and the bytes held in
// both directions. Pointers and handles are reset so that a second call finds nothing to free
// twice.
void NetSocket::destroy() {
    platform::shutdownAndClose(handle);
    platform::shutdownAndClose(broadcastHandle);
    handle = -1;
    broadcastHandle = -1;
    delete sideBuffer;
    sideBuffer = nullptr;
    received.clear();
    sendBlock.clear();
    sendWaitingFrom = 0;
    deliveryBlock.clear();
    hasReceiveBlock = false;
}

// ---------------------------------------------------------------- SocketSet

bool SocketSet::add(NetSocket* socket) {
    // Adding a member again succeeds and changes nothing; false means the set is full.
    if (contains(socket)) return true;
    if (int32_t(sockets.size()) >= kLimit) return false;
    sockets.push_back(socket);
    return true;
}

bool SocketSet::remove(NetSocket* socket) {
    auto at = std::find(sockets.begin(), sockets.end(), socket);
    if (at == sockets.end()) return false;
    sockets.erase(at);
    return true;
}

// Compares pointers without looking behind them, so it may be asked about a socket that has been
// deleted. The receiving code relies on this.
bool SocketSet::contains(const NetSocket* socket) const {
    return std::find(sockets.begin(), sockets.end(), socket) != sockets.end();
}

// ---------------------------------------------------------------- NetServer

void NetServer::init(bool rawServer) {
    destroy();
    raw = rawServer ? 1 : 0;
    receiveBlock.assign(65536, 0);
}

// Returns 0, or -1 for an unknown type, -2 without a handle, -3 when the port cannot be bound and
// -4 when listening fails. After a failure the server is not usable, and createServerInSlot
// deletes it.
int NetServer::open(int32_t serverType, int32_t port, int32_t limit, bool debugger) {
    startSocketLibrary();
    if (serverType != kTcpSocket && serverType != kUdpSocket) return -1;
    type = serverType;
    clientLimit = limit;
    listening = new NetSocket();
    listening->init(serverType);
    listening->debuggerLink = debugger ? 1 : 0;
    if (listening->createHandle() < 0) {
        logSocketError("Creating a server socket");
        return -2;
    }
    const int h = listening->handle;
    if (serverType == kTcpSocket) {
        platform::setNoDelay(h);
        platform::setLingerOff(h);
    }
    // The accept and receive loops run until a call finds nothing left; on a blocking handle that
    // last call would hold up the program.
    platform::setNonBlocking(h, true);
    listening->setTimeouts(120, 120);
    if (listening->bind(bindAddress, uint16_t(port)) != 0) return -3;
    if (serverType == kTcpSocket) {
        if (listening->listen(5) != 0) {
            logSocketError("Listening");
            return -4;
        }
    } else {
        listening->sideBuffer = new Buffer();
        listening->sideBuffer->initAllocated(sideBufferSize, BufferKind::Grow, 1);
    }
    // Port 0 lets the system choose one, which is read back here.
    listening->port = port != 0 ? port : platform::localPort(h);
    clients.clear();
    // The listening socket is a member too, so one poll call covers it along with the clients. It
    // is not part of clientCount, and removeClient refuses to take it out.
    clients.add(listening);
    return 0;
}

void NetServer::poll() {
    if (!listening || listening->handle < 0) return;
    if (type == kUdpSocket) pollUdp();
    else pollTcp();
}

// Unlinks the client without closing or deleting it. The count goes down only for a socket that
// was in the set, so calling this twice does no harm.
bool NetServer::removeClient(NetSocket* client) {
    if (client == listening || !clients.remove(client)) return false;
    --clientCount;
    return true;
}

void NetServer::acceptClient() {
    for (int k = 0; k < kAcceptsPerStep; ++k) {
        std::string peerText;
        NetSocket* client = listening->accept(&peerText);
        if (!client) {
            if (errno == EMFILE || errno == ENFILE) {
                // Retried next step; said once until an accept works again.
                if (!acceptFailing) logSocketError("Accepting a connection");
                acceptFailing = true;
            }
            return;
        }
        acceptFailing = false;
        client->addressText = peerText;
        int32_t slot = -1;
        // A slot is taken only when there is room under the limit, so a connection about to be
        // refused does not use one up. Debugger clients live without a slot.
        if (clientCount < clientLimit && !listening->debuggerLink) slot = allocateSocketSlot();
        // Refused when the limit is reached, or when an ordinary client finds the slot table full.
        const bool kept = clientCount < clientLimit && (listening->debuggerLink || slot >= 0);
        if (!kept) {
            debugOutputStream.print("Rejecting a connection from %s\n", peerText.c_str());
            if (platform::sendBytes(client->handle, kRejectionText, kRejectionSize) != long(kRejectionSize))
                debugOutputStream.print("The rejection text did not reach %s\n", peerText.c_str());
            delete client;
            continue;
        }
        if (listening->debuggerLink && networkDebuggerHooks.accepted && !networkDebuggerHooks.accepted(client)) {
            delete client;  // refused before anything is read from it
            continue;
        }
        if (listening->debuggerLink) {
            client->debuggerLink = 1;
        } else {
            socketSlots[slot].socket = client;
            // Tells updateNetwork to leave sending and receiving for this socket to its server.
            socketSlots[slot].acceptedClient = 1;
            client->slotId = slot;
        }
        ++clientCount;
        clients.add(client);
        debugOutputStream.print("Client %d connected from %s\n", int(slot), peerText.c_str());
        // This is the server's own port, not the one the client connected from, and connect events
        // report it.
        client->port = listening->port;
        if (!raw) {
            client->state = kSocketStateIdentifying;
            // sendRaw also returns the full length for bytes that were merely queued, so the queue
            // has to be empty as well for the greeting to count as sent.
            if (client->sendRaw(reinterpret_cast<const uint8_t*>(kHandshakeGreeting), kGreetingSize) !=
                    long(kGreetingSize) ||
                client->sendWaitingFrom < client->sendBlock.size()) {
                debugOutputStream.print("The greeting did not reach %s: closing\n", peerText.c_str());
                dropClient(client);
                continue;
            }
            if (client->debuggerLink) {
                client->sideBuffer = new Buffer();
                client->sideBuffer->initAllocated(131072, BufferKind::Grow, 1);
            }
        } else {
            client->state = kSocketStateConnected;
            // A raw server has no handshake, so the client is announced at once. Otherwise
            // handlePacket posts this event after the identification.
            postNetworkConnectEvent(slotId, slot, listening->port, peerText.c_str(), true);
            // The script may have closed this server during the event; no further connections are
            // taken for it then.
            if (slotClosing(slotId)) return;
        }
    }
}

// Removes a client from the set and frees it without an event.
void NetServer::dropClient(NetSocket* client) {
    // Unlinked first, so the server's list does not keep a deleted pointer. freeSocketSlotOf
    // deletes a client that has a slot; one without is deleted here.
    removeClient(client);
    if (client->debuggerLink) delete client;
    else if (freeSocketSlotOf(client) < 0) delete client;
}

void NetServer::pollTcp() {
    // The lists are kept between steps; a nested poll (a blocking connect
    // inside an event) takes a pair of its own.
    const PollScratchUse use;
    std::vector<platform::PollEntry>& entries = use.scratch.entries;
    std::vector<NetSocket*>& order = use.scratch.order;
    entries.clear();
    order.clear();
    // Works on a copy of the list, since accepting and dropping clients changes the set during the
    // loop. Clients accepted in this round are read in the next one.
    for (NetSocket* s : clients.members()) {
        entries.push_back({s->handle, false});
        order.push_back(s);
    }
    if (platform::pollReadable(entries, 0) < 0) logSocketError("Polling a server");
    for (size_t k = 0; k < order.size(); ++k) {
        NetSocket* s = order[k];
        // An earlier turn's event or hook may have removed this client, and its pointer may be
        // stale, so it is looked up before use.
        if (!clients.contains(s)) continue;
        if (s == listening) {
            if (entries[k].readable) acceptClient();
        } else {
            // Sends left waiting go first; a client closed by a send ends below.
            s->flushPendingSend();
            bool ended = s->handle < 0;
            if (!ended && entries[k].readable) ended = !s->receiveTcp(this);
            if (ended && clients.contains(s)) {
                // Copied now, because freeSocketSlotOf deletes the socket before the event that
                // needs these values.
                const int32_t slot = s->slotId;
                const int32_t wasState = s->state;
                const std::string address = s->addressText;
                debugOutputStream.print("Client %d (%s) disconnected\n", int(slot), address.c_str());
                if (s->debuggerLink && networkDebuggerHooks.disconnected) networkDebuggerHooks.disconnected(s);
                removeClient(s);
                s->close();
                if (s->debuggerLink) {
                    delete s;
                } else {
                    // Frees the slot at once, even inside a walk, so the number in the disconnect
                    // event no longer belongs to this client when the script sees it.
                    freeSocketSlotOf(s);
                    if (wasState >= kSocketStateConnected)
                        postNetworkConnectEvent(slotId, slot, listening->port, address.c_str(), false);
                }
            }
        }
        if (slotClosing(slotId)) return;
    }
}

void NetServer::pollUdp() {
    if (!platform::waitReadable(listening->handle, 0)) return;
    for (int k = 0; k < 1024; ++k) {
        const int waiting = platform::bytesWaiting(listening->handle);
        if (waiting < 0) return;
        if (size_t(waiting) > receiveBlock.size())
            receiveBlock.resize(std::min<size_t>(receiveBlock.size() + 32768 * ((size_t(waiting) - receiveBlock.size()) / 32768 + 1), kLargestDatagram));
        platform::Ipv4Endpoint from;
        // The listening handle is non-blocking, so a negative result ends the loop once the
        // datagrams run out.
        const long n = platform::receiveDatagram(listening->handle, receiveBlock.data(), receiveBlock.size(), &from);
        if (n < 0) return;
        // The sender is stored on the listening socket, where the data event for this server's
        // slot picks it up. Its port field therefore changes with each datagram.
        listening->addressText = platform::dottedText(from.address);
        listening->port = from.port;
        handlePacket(listening, receiveBlock.data(), size_t(n));
        if (slotClosing(slotId)) return;
    }
}

// Handles one complete packet from a client, or one datagram when the client is the listening
// socket itself. It may delete the client, so callers have to look it up in the set before using
// it again.
void NetServer::handlePacket(NetSocket* client, const uint8_t* bytes, size_t length) {
    if (client->state == kSocketStateIdentifying) {
        if (!isIdentification(bytes, length)) {
            debugOutputStream.print("A wrong identification from %s: closing\n", client->addressText.c_str());
            dropClient(client);
            return;
        }
        uint8_t acknowledgement[kAcknowledgementSize];
        writeAcknowledgement(acknowledgement);
        // Sent before the event, so that nothing the script sends to the new client can come ahead
        // of the acknowledgement.
        client->sendRaw(acknowledgement, kAcknowledgementSize);
        client->state = kSocketStateConnected;
        if (client->debuggerLink) {
            if (networkDebuggerHooks.handshakeDone) networkDebuggerHooks.handshakeDone(client);
        } else {
            postNetworkConnectEvent(slotId, client->slotId, client->port, client->addressText.c_str(), true);
        }
        return;
    }
    // A UDP server has no handshake, so the connection state counts only for streams.
    if (client->state != kSocketStateConnected && type != kUdpSocket) return;
    // The length is checked before the words are read. A packet with both marks goes to the
    // debugger hook and raises no data event.
    if (client->debuggerLink && length >= 12 && readWord(bytes) == kDebuggerMagic &&
        readWord(bytes + 4) == kDebuggerHeaderWord) {
        // Rewound so that the hook starts at the beginning of the buffer for each packet.
        if (client->sideBuffer) client->sideBuffer->seek(BufferSeekBase::Start, 0);
        if (networkDebuggerHooks.packet) networkDebuggerHooks.packet(client, client->sideBuffer, bytes, length);
        return;
    }
    client->deliverData(bytes, length);
}

void NetServer::destroy() {
    // Debugger clients have no slot, so the server is the one to delete them. Other clients belong
    // to their slots and stay alive. The listening socket is in the same list and is skipped, as
    // it is deleted separately below.
    for (NetSocket* s : clients.members())
        if (s != listening && s->debuggerLink) delete s;
    clients.clear();
    delete listening;
    listening = nullptr;
    clientCount = 0;
    receiveBlock.clear();
    receiveBlock.shrink_to_fit();
}

// ---------------------------------------------------------------- the step

void updateNetwork() {
    // Holds back the freeing of slots that scripts close during the walk until the leave at the
    // end.
    enterNetworkWork();
    // Slots handed out during the walk (accepted clients) are reached too.
    for (int32_t k = 0; k < slotsEnd; ++k) {
        SocketSlot& slot = socketSlots[k];
        if (!slot.inUse || slot.closePending) continue;
        if (slot.server) {
            slot.server->poll();
            continue;
        }
        NetSocket* socket = slot.socket;
        if (!socket) continue;
        socket->poll();
        // The poll above may have posted an event whose script closed the slot. Accepted clients
        // stop here because their server's poll flushes and reads them.
        if (slot.closePending || slot.acceptedClient) continue;
        // Comes before the checks for receiving, so waiting bytes go out even on a socket that is
        // not read in this step.
        socket->flushPendingSend();
        if (!socket->hasReceiveBlock || socket->busy() || socket->handle < 0) continue;
        if (socket->type == kTcpSocket) {
            // A plain client does not notice that its server closed: an ended stream is left alone. A
            // packet past the cap is this side's end of the connection: the game gets the disconnect event.
            if (!socket->receiveTcp(nullptr) && socket->receivedPastTheCap)
                postNetworkConnectEvent(socket->slotId, socket->slotId, socket->port, socket->addressText.c_str(), false);
        } else if (socket->type == kUdpSocket) {
            socket->receiveUdp();
        }
    }
    // Runs after the walk, so the datagrams of this step have already been noted, and before the
    // leave, so marked slots still have their sockets.
    if (reliableDatagramHooks.service) reliableDatagramHooks.service();
    leaveNetworkWork();
}
