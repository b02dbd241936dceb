/*
 * Wraps the POSIX socket calls for IPv4 in free functions whose one piece of kept state is a
 * per-thread poll buffer. Addresses and ports cross the interface in host order and are converted
 * where they meet a sockaddr or a kernel table. A server handle goes from createSocketHandle
 * through its options and bindSocket to listenSocket, after which a read-ready handle has a client
 * for acceptSocket. A client on a non-blocking handle calls startConnect, waits with waitWritable
 * and takes the outcome from pendingSocketError. The transfer calls pass MSG_DONTWAIT, so they
 * return at once even on a blocking handle.
 */
#include "platform/sockets.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <strings.h>
#include <cstring>
#include <fcntl.h>
#include <ifaddrs.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

namespace platform {

namespace {

sockaddr_in toSockaddr(uint32_t address, uint16_t port) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(address);
    a.sin_port = htons(port);
    return a;
}

Ipv4Endpoint fromSockaddr(const sockaddr_in& a) { return {ntohl(a.sin_addr.s_addr), ntohs(a.sin_port)}; }

int setIntOption(int handle, int level, int name, int value) {
    return setsockopt(handle, level, name, &value, sizeof value) == 0 ? 0 : -1;
}

}  // namespace

bool startSocketLibrary() {
    rlimit limit{};
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0) return false;
    if (limit.rlim_cur >= limit.rlim_max) return true;
    // An unprivileged process may raise its soft limit as far as the hard one. rlim_max goes back
    // unchanged, because lowering it could not be undone.
    limit.rlim_cur = limit.rlim_max;
    return setrlimit(RLIMIT_NOFILE, &limit) == 0;
}

const char* socketErrorText(int error) {
    switch (error) {
    case EINTR: return "a blocking call was interrupted";
    case EBADF: return "the handle is not valid";
    case EACCES: return "permission denied (a broadcast address needs the broadcast option)";
    case EFAULT: return "a bad address was passed";
    case EINVAL: return "an invalid argument (is the socket bound or listening?)";
    case EMFILE: return "too many open files";
    // EWOULDBLOCK has the same value on Linux, so a second label for it would not compile.
    case EAGAIN: return "the operation would block";
    case EINPROGRESS: return "the operation is now in progress";
    case EALREADY: return "an operation is already in progress";
    case ENOTSOCK: return "the handle is not a socket";
    case EDESTADDRREQ: return "a destination address is required";
    case EMSGSIZE: return "the message is too long";
    case EPROTOTYPE: return "the protocol is the wrong type for the socket";
    case ENOPROTOOPT: return "the protocol option is not available";
    case EPROTONOSUPPORT: return "the protocol is not supported";
    case EOPNOTSUPP: return "the operation is not supported";
    case ETIMEDOUT: return "the connection timed out";
    case ECONNREFUSED: return "the connection was refused";
    default: return nullptr;
    }
}

std::vector<std::string> localAddresses(std::string& hostName) {
    // The zeroed buffer and the size less one keep a terminator even when a long name is cut.
    char name[256] = {};
    hostName = gethostname(name, sizeof name - 1) == 0 ? name : "";
    std::vector<std::string> out;
    ifaddrs* list = nullptr;
    if (getifaddrs(&list) != 0) return out;
    for (ifaddrs* a = list; a; a = a->ifa_next) {
        // An interface without an address has a null ifa_addr, so that test must come before the
        // family is read.
        if (!a->ifa_addr || a->ifa_addr->sa_family != AF_INET) continue;
        const auto* in = reinterpret_cast<const sockaddr_in*>(a->ifa_addr);
        out.push_back(dottedText(ntohl(in->sin_addr.s_addr)));
    }
    freeifaddrs(list);
    return out;
}

int createSocketHandle(bool tcp) {
    // Close-on-exec is set in the creating call, so another thread's fork and exec cannot inherit
    // the handle in between.
    return socket(AF_INET, (tcp ? SOCK_STREAM : SOCK_DGRAM) | SOCK_CLOEXEC, 0);
}

int setNonBlocking(int handle, bool on) {
    // F_SETFL replaces the whole set of flags, so the current ones are read first and just one bit
    // changes.
    const int flags = fcntl(handle, F_GETFL, 0);
    if (flags < 0) return -1;
    return fcntl(handle, F_SETFL, on ? flags | O_NONBLOCK : flags & ~O_NONBLOCK) == 0 ? 0 : -1;
}

int setNoDelay(int handle) { return setIntOption(handle, IPPROTO_TCP, TCP_NODELAY, 1); }
int setBroadcast(int handle) { return setIntOption(handle, SOL_SOCKET, SO_BROADCAST, 1); }
// Takes effect for a later bindSocket, so it must be set first; a restarted server can then bind
// while old connections sit in TIME_WAIT.
int setReuseAddress(int handle) { return setIntOption(handle, SOL_SOCKET, SO_REUSEADDR, 1); }

int setLingerOff(int handle) {
    // l_onoff 0 lets close return at once while the system still sends queued data. On with a zero
    // time would reset the connection instead.
    linger l{};
    return setsockopt(handle, SOL_SOCKET, SO_LINGER, &l, sizeof l) == 0 ? 0 : -1;
}

int setSocketTimeouts(int handle, int32_t receiveMs, int32_t sendMs) {
    // 2500 ms becomes 2 s and 500000 us. A time-out of 0 means waiting without limit.
    timeval r{receiveMs / 1000, (receiveMs % 1000) * 1000};
    timeval s{sendMs / 1000, (sendMs % 1000) * 1000};
    if (setsockopt(handle, SOL_SOCKET, SO_RCVTIMEO, &r, sizeof r) != 0) return -1;
    return setsockopt(handle, SOL_SOCKET, SO_SNDTIMEO, &s, sizeof s) == 0 ? 0 : -1;
}

int bindSocket(int handle, uint32_t address, uint16_t port) {
    const sockaddr_in a = toSockaddr(address, port);
    return bind(handle, reinterpret_cast<const sockaddr*>(&a), sizeof a) == 0 ? 0 : -1;
}

int listenSocket(int handle, int backlog) { return listen(handle, backlog) == 0 ? 0 : -1; }

int acceptSocket(int handle, Ipv4Endpoint* peer) {
    sockaddr_in a{};
    socklen_t length = sizeof a;
    // Linux does not pass the listener's non-blocking flag on to accepted sockets, so it is asked
    // for here.
    const int client = accept4(handle, reinterpret_cast<sockaddr*>(&a), &length, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (client >= 0 && peer) *peer = fromSockaddr(a);
    return client;
}

int startConnect(int handle, const Ipv4Endpoint& to) {
    const sockaddr_in a = toSockaddr(to.address, to.port);
    return connect(handle, reinterpret_cast<const sockaddr*>(&a), sizeof a) == 0 ? 0 : -1;
}

int pendingSocketError(int handle) {
    int error = 0;
    socklen_t length = sizeof error;
    // Reading SO_ERROR also clears it: a second call gives 0 unless a new error has arisen. After
    // a connect, 0 means it succeeded.
    if (getsockopt(handle, SOL_SOCKET, SO_ERROR, &error, &length) != 0) return errno;
    return error;
}

uint16_t localPort(int handle) {
    sockaddr_in a{};
    socklen_t length = sizeof a;
    if (getsockname(handle, reinterpret_cast<sockaddr*>(&a), &length) != 0) return 0;
    return ntohs(a.sin_port);
}

namespace {

bool endpointOf(int handle, Ipv4Endpoint* out, bool peer) {
    sockaddr_in a{};
    socklen_t length = sizeof a;
    const int result = peer ? getpeername(handle, reinterpret_cast<sockaddr*>(&a), &length)
                            : getsockname(handle, reinterpret_cast<sockaddr*>(&a), &length);
    // On failure *out is left as it was.
    if (result != 0 || a.sin_family != AF_INET) return false;
    out->address = ntohl(a.sin_addr.s_addr);
    out->port = ntohs(a.sin_port);
    return true;
}

// The address field of a socket-table line as the kernel prints it: the
// address in network byte order shown as native words in hex, then the port.
std::string tableAddressText(const Ipv4Endpoint& at, bool ipv6Table) {
    char text[64];
    const uint32_t network = htonl(at.address);
    if (ipv6Table) {
        // ::ffff:a.b.c.d as four native words.
        const uint32_t words[4] = {0, 0, htonl(0x0000FFFFu), network};
        // The same endpoint reads "0000000000000000FFFF00000100007F:0050" here, 37 characters,
        // well inside the buffer.
        std::snprintf(text, sizeof text, "%08X%08X%08X%08X:%04X", unsigned(words[0]), unsigned(words[1]),
                      unsigned(words[2]), unsigned(words[3]), unsigned(at.port));
    } else {
        std::snprintf(text, sizeof text, "%08X:%04X", unsigned(network), unsigned(at.port));
    }
    return text;
}

}  // namespace

bool peerEndpoint(int handle, Ipv4Endpoint* out) { return endpointOf(handle, out, true); }
bool localEndpoint(int handle, Ipv4Endpoint* out) { return endpointOf(handle, out, false); }

int64_t tcpSocketOwnerInTable(const std::string& table, const Ipv4Endpoint& at, bool ipv6Table) {
    const std::string wanted = tableAddressText(at, ipv6Table);
    std::istringstream lines(table);
    std::string line;
    std::getline(lines, line);  // the column titles
    while (std::getline(lines, line)) {
        // sl local_address rem_address st tx_queue:rx_queue tr:tm->when retrnsmt uid ...
        std::istringstream fields(line);
        std::string slot, local, remote, state, queues, timer, retransmits;
        long long uid = -1;
        // The uid is the eighth field split at blanks; the queue pair is joined by a colon and
        // counts as one. A line too short or without a number there is skipped.
        if (!(fields >> slot >> local >> remote >> state >> queues >> timer >> retransmits >> uid)) continue;
        if (strcasecmp(local.c_str(), wanted.c_str()) == 0) return uid;
    }
    return -1;
}

int64_t localTcpSocketOwner(const Ipv4Endpoint& at) {
    const char* tables[2] = {"/proc/net/tcp", "/proc/net/tcp6"};
    for (int k = 0; k < 2; ++k) {
        std::ifstream file(tables[k]);
        // A table may be absent, such as tcp6 on a system without IPv6; the other still counts.
        if (!file) continue;
        std::stringstream text;
        text << file.rdbuf();
        const int64_t owner = tcpSocketOwnerInTable(text.str(), at, k == 1);
        if (owner >= 0) return owner;
    }
    return -1;
}

// The real user id, not the effective one. The wider type keeps large ids positive and apart from
// the -1 of the owner lookups.
int64_t currentUserId() { return int64_t(getuid()); }

int bytesWaiting(int handle) {
    int count = 0;
    return ioctl(handle, FIONREAD, &count) == 0 ? count : -1;
}

namespace {
bool waitFor(int handle, short events, int timeoutMs) {
    pollfd p{handle, events, 0};
    // poll reports POLLERR and POLLHUP unasked. Counting them as ready lets the caller's next call
    // fetch the error, as after a refused connect. A time-out or an interrupted wait gives false.
    return poll(&p, 1, timeoutMs) == 1 && (p.revents & (events | POLLERR | POLLHUP)) != 0;
}
}  // namespace

// poll skips a negative handle and would sleep for the whole time-out, so it is refused
// beforehand.
bool waitReadable(int handle, int timeoutMs) { return handle >= 0 && waitFor(handle, POLLIN, timeoutMs); }
bool waitWritable(int handle, int timeoutMs) { return handle >= 0 && waitFor(handle, POLLOUT, timeoutMs); }

long sendBytes(int handle, const void* bytes, size_t length) {
    // A stream may take fewer bytes than given; the caller must send the rest from the returned
    // count on.
    return send(handle, bytes, length, MSG_NOSIGNAL | MSG_DONTWAIT);
}

long sendTwoParts(int handle, const void* first, size_t firstLength, const void* second, size_t secondLength) {
    // The casts only satisfy iovec's type; sendmsg does not write to the parts. The count runs
    // over both: with 8 and 100 bytes, a result of 50 means the first part and 42 bytes of the
    // second went out.
    iovec parts[2] = {{const_cast<void*>(first), firstLength}, {const_cast<void*>(second), secondLength}};
    msghdr message{};
    message.msg_iov = parts;
    message.msg_iovlen = secondLength > 0 ? 2 : 1;
    return sendmsg(handle, &message, MSG_NOSIGNAL | MSG_DONTWAIT);
}

long receiveBytes(int handle, void* bytes, size_t length) { return recv(handle, bytes, length, MSG_DONTWAIT); }

long sendDatagram(int handle, const void* bytes, size_t length, const Ipv4Endpoint& to) {
    const sockaddr_in a = toSockaddr(to.address, to.port);
    return sendto(handle, bytes, length, MSG_NOSIGNAL | MSG_DONTWAIT, reinterpret_cast<const sockaddr*>(&a), sizeof a);
}

long receiveDatagram(int handle, void* bytes, size_t length, Ipv4Endpoint* from) {
    sockaddr_in a{};
    socklen_t alength = sizeof a;
    // A datagram longer than the buffer is cut and its rest lost. A result of 0 is an empty
    // datagram, not an end.
    const long n = recvfrom(handle, bytes, length, MSG_DONTWAIT, reinterpret_cast<sockaddr*>(&a), &alength);
    if (n >= 0 && from) *from = fromSockaddr(a);
    return n;
}

void shutdownAndClose(int handle) {
    if (handle < 0) return;
    // shutdown ends the connection even if another descriptor still refers to it, which close
    // alone would not. It fails on an unconnected socket, and close still runs.
    shutdown(handle, SHUT_RDWR);
    close(handle);
}

bool resolveIpv4(const char* host, uint32_t* address, int* error) {
    in_addr direct{};
    // Dotted text is settled here without a name lookup, which can block.
    if (inet_pton(AF_INET, host, &direct) == 1) {
        *address = ntohl(direct.s_addr);
        return true;
    }
    addrinfo hints{};
    // Asking for IPv4 alone is what makes the cast of ai_addr to sockaddr_in below valid.
    hints.ai_family = AF_INET;
    addrinfo* found = nullptr;
    const int code = getaddrinfo(host, nullptr, &hints, &found);
    if (code != 0 || !found) {
        // These are EAI_ codes for gai_strerror, not errno values.
        if (error) *error = code != 0 ? code : EAI_NONAME;
        return false;
    }
    *address = ntohl(reinterpret_cast<const sockaddr_in*>(found->ai_addr)->sin_addr.s_addr);
    freeaddrinfo(found);
    return true;
}

std::string dottedText(uint32_t address) {
    in_addr a{htonl(address)};
    char text[INET_ADDRSTRLEN] = {};
    inet_ntop(AF_INET, &a, text, sizeof text);
    return text;
}

int pollReadable(std::vector<PollEntry>& entries, int timeoutMs) {
    // Keeps its capacity between calls, so repeated polls need no new allocation, and each thread
    // has its own.
    thread_local std::vector<pollfd> fds;
    fds.resize(entries.size());
    for (size_t k = 0; k < entries.size(); ++k) fds[k] = {entries[k].handle, POLLIN, 0};
    const int ready = poll(fds.data(), fds.size(), timeoutMs);
    // Both lists share one index. Testing ready first clears every flag on a time-out or a
    // failure.
    for (size_t k = 0; k < entries.size(); ++k)
        entries[k].readable = ready > 0 && (fds[k].revents & (POLLIN | POLLERR | POLLHUP)) != 0;
    return ready;
}

}  // namespace platform
