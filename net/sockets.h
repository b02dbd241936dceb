#pragma once
// Sockets and servers that scripts address by slot number, the handshake
// between two games, framed packets and the network events (subtype 68)
// through which connections, disconnections, connect results and received
// data reach scripts. Everything runs on the main thread, once per game step
// through updateNetwork; the remote debugger's keep-alive thread may poll the
// debugger's server while the main thread is held in a modal dialog.
#include <cstdint>
#include <string>
#include <vector>

#include "net/packet_framing.h"

class Buffer;
class NetSocket;

constexpr int32_t kSocketSlotCount = 1024;
constexpr int32_t kDefaultClientLimit = 1014;
constexpr int32_t kTcpSocket = 0;
constexpr int32_t kUdpSocket = 1;

// Socket states.
constexpr int32_t kSocketStateNone = 0;
constexpr int32_t kSocketStateIdentifying = 1;
constexpr int32_t kSocketStateConnected = 2;
constexpr int32_t kSocketStateClosed = 3;

class NetServer;

struct SocketSlot {
    uint8_t inUse = 0;
    uint8_t acceptedClient = 0;
    // Closed from a script while the network layer was working: freed by
    // updateNetwork once nothing uses the slot any more.
    uint8_t closePending = 0;
    NetSocket* socket = nullptr;
    NetServer* server = nullptr;
};
extern SocketSlot socketSlots[kSocketSlotCount];

// Process-wide state.
extern bool socketLibraryStarted;
extern bool nonBlockingConnect;
extern int32_t connectTimeoutMs;
extern int32_t lastNetworkError;
extern int32_t networkEventMapId;

class NetSocket {
public:
    NetSocket() = default;
    NetSocket(const NetSocket&) = delete;
    NetSocket& operator=(const NetSocket&) = delete;
    ~NetSocket() { destroy(); }

    void init(int32_t socketType);
    // A client accepted by a server, with a 4,096-byte receive block.
    void initAccepted(int acceptedHandle, int32_t socketType);
    // A receive block (65,536 bytes for sockets of the creation built-ins).
    void attachReceiveBlock(size_t capacity);
    int createHandle();
    int setTimeouts(int32_t receiveMs, int32_t sendMs);
    // Binds at the port on address (0: every local address), retried once with
    // address reuse.
    int bind(uint32_t address, uint16_t bindPort);
    int listen(int backlog);
    // A waiting connection as a new accepted client (null when none), its
    // dotted address in *peerText.
    NetSocket* accept(std::string* peerText);
    int connect(const char* host, int32_t toPort);
    int connectRaw(const char* host, int32_t toPort);
    void poll();
    // Reads what is waiting and hands complete packets on: to the server when
    // there is one, else as data events. False when the stream ended or broke
    // (for a server's client: the peer closed).
    bool receiveTcp(NetServer* server);
    void receiveUdp();
    // Hands received bytes to the reassembly and packets on; false when a
    // header announced more than the limit (the connection must close).
    bool consumeStream(NetServer* server, const uint8_t* bytes, size_t length);
    // A delivered packet (framed or not) as a data event.
    void deliverData(const uint8_t* bytes, size_t length);
    long sendRaw(const uint8_t* bytes, size_t length);
    long sendFramed(const uint8_t* bytes, size_t length);
    long sendPacket(const char* host, int32_t toPort, const uint8_t* bytes, size_t length, bool framed);
    long sendBroadcast(int32_t toPort, const uint8_t* bytes, size_t length);
    // Sends what a stream send left waiting; false when the connection closed.
    bool flushPendingSend();
    void close();
    void destroy();

    bool busy() const { return connecting || handshaking; }

    int handle = -1;
    int broadcastHandle = -1;
    int32_t type = kTcpSocket;
    int32_t callFlags = 0;
    uint32_t peerAddress = 0;
    int32_t state = kSocketStateNone;
    uint8_t debuggerLink = 0;
    uint8_t receivedPastTheCap = 0;  // the stream announced a packet past the cap and was closed
    uint8_t connecting = 0;
    uint8_t handshakeWanted = 0;
    uint8_t handshaking = 0;
    uint8_t reliable = 0;
    int32_t handshakeState = 0;
    int64_t handshakeTime = 0;
    int64_t connectTime = 0;
    Buffer* sideBuffer = nullptr;
    bool hasReceiveBlock = false;
    PacketReassembler received;
    // A stream send that could not go out whole waits here, in order.
    std::vector<uint8_t> sendBlock;
    size_t sendWaitingFrom = 0;
    std::vector<uint8_t> deliveryBlock;
    int32_t slotId = -1;
    std::string addressText;
    int32_t port = 0;
    int32_t receiveTimeoutMs = 120;
    int32_t sendTimeoutMs = 120;

private:
    long sendStream(const uint8_t* bytes, size_t length);
    long sendStreamParts(const uint8_t* first, size_t firstLength, const uint8_t* second, size_t secondLength);
    void finishHandshake(bool succeeded);
    bool waitForBytes(int count, int32_t timeoutMs);
};

// Sockets a server listens to, over poll.
class SocketSet {
public:
    static constexpr int32_t kLimit = 1024;
    bool add(NetSocket* socket);
    bool remove(NetSocket* socket);
    bool contains(const NetSocket* socket) const;
    const std::vector<NetSocket*>& members() const { return sockets; }
    void clear() { sockets.clear(); }

private:
    std::vector<NetSocket*> sockets;
};

class NetServer {
public:
    NetServer() = default;
    NetServer(const NetServer&) = delete;
    NetServer& operator=(const NetServer&) = delete;
    ~NetServer() { destroy(); }

    void init(bool rawServer);
    int open(int32_t serverType, int32_t port, int32_t limit, bool debugger);
    void poll();
    void pollTcp();
    void pollUdp();
    void handlePacket(NetSocket* client, const uint8_t* bytes, size_t length);
    bool removeClient(NetSocket* client);
    void destroy();

    NetSocket* listening = nullptr;
    SocketSet clients;
    std::vector<uint8_t> receiveBlock;
    int32_t sideBufferSize = 131072;
    int32_t slotId = -1;
    uint8_t raw = 0;
    int32_t type = kTcpSocket;
    int32_t clientLimit = kDefaultClientLimit;
    int32_t clientCount = 0;
    // The address the server binds to: every local address, unless its owner
    // (the remote debugger) names one.
    uint32_t bindAddress = 0;

private:
    void acceptClient();
    void dropClient(NetSocket* client);
    bool acceptFailing = false;
};

// Slot table.
void clearSocketSlots();
int32_t allocateSocketSlot();
int32_t freeSocketSlotOf(NetSocket* socket);
int32_t findSocketSlot(const NetSocket* socket);
void closeSocketSlot(int32_t slot);
void closeAllSockets();
// The socket a slot names: its socket, or a server's listening socket.
NetSocket* socketOfSlot(int32_t slot);
// A new socket of the creation built-ins in a new slot (-1: none free); with
// a port, its handle is made and bound there (a failed bind frees the slot).
int32_t createSocketInSlot(int32_t socketType);
int32_t createSocketOnPort(int32_t socketType, int32_t port);
// A new server in a new slot; its slot, or -1 (nothing kept) on failure.
int32_t createServerInSlot(int32_t serverType, int32_t port, int32_t limit, bool raw);

// Events, performed at once on the instances with an asynchronous event of subtype 68.
void postNetworkConnectEvent(int32_t serverSlot, int32_t clientSlot, int32_t port, const char* address,
                             bool connect);
void postNetworkConnectResultEvent(int32_t slot, bool succeeded);
void postNetworkDataEvent(int32_t slot, int32_t bufferId, int32_t size);

// Once per game step.
void updateNetwork();

void startSocketLibrary();
// A debug line for the last socket error (errno), when it has one.
void logSocketError(const char* what);
void logLocalAddresses();
// The IPv4 address of a name or dotted text; false (the lookup's code kept in
// lastNetworkError) when there is none.
bool resolveHostAddress(const char* host, uint32_t* address);
// Its dotted text; empty when it cannot be resolved.
std::string resolveHostText(const char* host);

// The remote debugger's side of its link; null members do nothing.
struct NetworkDebuggerHooks {
    // A client the debugger's server just accepted; false closes it unread.
    bool (*accepted)(NetSocket* client) = nullptr;
    void (*handshakeDone)(NetSocket* client) = nullptr;
    void (*disconnected)(NetSocket* client) = nullptr;
    // A whole debugger packet, header included, with the client's reply buffer rewound.
    void (*packet)(NetSocket* client, Buffer* reply, const uint8_t* bytes, size_t length) = nullptr;
};
extern NetworkDebuggerHooks networkDebuggerHooks;

// Acknowledged datagrams, filled by their own module; null: plain datagrams.
struct ReliableDatagramHooks {
    // The payload a received reliable datagram yields; false: nothing to deliver.
    bool (*parse)(NetSocket* socket, const uint8_t* bytes, size_t length, const uint8_t** payload,
                  size_t* payloadLength) = nullptr;
    void (*service)() = nullptr;
    // A slot closed: what was kept for it goes.
    void (*slotClosed)(int32_t slot) = nullptr;
};
extern ReliableDatagramHooks reliableDatagramHooks;
