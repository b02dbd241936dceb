#pragma once
// POSIX sockets for net/: IPv4 TCP and UDP handles, always close-on-exec, with
// poll in place of select (descriptors may pass 1,023) and sends that never
// raise SIGPIPE. Every call returns -1 on failure and leaves errno set.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace platform {

// An IPv4 address and port in host order.
struct Ipv4Endpoint {
    uint32_t address = 0;
    uint16_t port = 0;
};

// Raises the open-file soft limit to the hard limit (a full socket table needs
// more than 1,024 descriptors); false when the system refuses.
bool startSocketLibrary();
// A line of text for the errno values that stand for the socket error codes a
// game may meet; null for any other value.
const char* socketErrorText(int error);
// The host name and each local IPv4 address as dotted text.
std::vector<std::string> localAddresses(std::string& hostName);

// A new handle: stream when tcp, else datagram; -1 on failure.
int createSocketHandle(bool tcp);
int setNonBlocking(int handle, bool on);
int setNoDelay(int handle);
int setLingerOff(int handle);
int setBroadcast(int handle);
int setReuseAddress(int handle);
// Receive and send time-outs in milliseconds.
int setSocketTimeouts(int handle, int32_t receiveMs, int32_t sendMs);
// Binds to every local address (0.0.0.0) or to address, at port (0: any free one).
int bindSocket(int handle, uint32_t address, uint16_t port);
int listenSocket(int handle, int backlog);
// A non-blocking, close-on-exec handle for a waiting connection, with its peer.
int acceptSocket(int handle, Ipv4Endpoint* peer);
// Starts a connect; 0 when done at once, -1 with errno EINPROGRESS while it runs.
int startConnect(int handle, const Ipv4Endpoint& to);
// The pending error of a handle (SO_ERROR), or errno when it cannot be read.
int pendingSocketError(int handle);
// The local port a handle is bound to; 0 when unknown.
uint16_t localPort(int handle);
// The far end of a connected socket, and the bound address of any socket; false on failure.
bool peerEndpoint(int handle, Ipv4Endpoint* out);
bool localEndpoint(int handle, Ipv4Endpoint* out);
// The user id owning the local TCP socket bound at an address and port, read from
// the kernel's socket tables (/proc/net/tcp, then tcp6 for IPv4-mapped entries);
// -1 when no local socket has that address. The table form reads given texts.
int64_t localTcpSocketOwner(const Ipv4Endpoint& at);
int64_t tcpSocketOwnerInTable(const std::string& table, const Ipv4Endpoint& at, bool ipv6Table);
// The user id this process runs as.
int64_t currentUserId();
// Bytes waiting to be read (for a datagram handle: the next datagram's size).
int bytesWaiting(int handle);
// Whether the handle can be read or written within timeoutMs (0: just ask).
// Read-ready includes an ended or failed connection.
bool waitReadable(int handle, int timeoutMs);
bool waitWritable(int handle, int timeoutMs);

// Non-blocking stream I/O: the count moved, 0 for an ended stream on receive,
// -1 on failure (errno EAGAIN when nothing could move now).
long sendBytes(int handle, const void* bytes, size_t length);
// Two pieces sent as one run of bytes (a header and its payload), without joining them first.
long sendTwoParts(int handle, const void* first, size_t firstLength, const void* second, size_t secondLength);
long receiveBytes(int handle, void* bytes, size_t length);
// Datagrams, non-blocking.
long sendDatagram(int handle, const void* bytes, size_t length, const Ipv4Endpoint& to);
long receiveDatagram(int handle, void* bytes, size_t length, Ipv4Endpoint* from);
// Shuts both directions down and closes; -1 is ignored.
void shutdownAndClose(int handle);

// The first IPv4 address of a dotted text or a name (getaddrinfo); false with
// the lookup's error code in *error when there is none.
bool resolveIpv4(const char* host, uint32_t* address, int* error);
// Dotted decimal text of an address in host order.
std::string dottedText(uint32_t address);

// One entry of a poll over many handles.
struct PollEntry {
    int handle = -1;
    bool readable = false;  // also set for an ended or failed connection
};
// Polls for reading; the count ready, or -1.
int pollReadable(std::vector<PollEntry>& entries, int timeoutMs);

}  // namespace platform
