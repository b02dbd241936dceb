#pragma once
// The wire format of game links: the 12-byte packet header that frames
// messages on streams and in datagrams, the connection handshake, and the
// reassembly of framed packets from a byte stream.
#include <cstddef>
#include <cstdint>
#include <vector>

// Packet header, little-endian: magic, header size 12, payload length.
constexpr uint32_t kPacketMagic = 0xDEADC0DE;
constexpr uint32_t kPacketHeaderSize = 12;
// The remote debugger's header: magic, 44, total length including the header.
constexpr uint32_t kDebuggerMagic = 0xBE11C0DE;
constexpr uint32_t kDebuggerHeaderWord = 44;

// No packet, whole or being gathered, grows past this.
constexpr uint32_t kLargestPacket = 16u * 1024 * 1024;
// A connection with more than this waiting to be sent is closed.
constexpr size_t kLargestSendBacklog = 4u * 1024 * 1024;

// Handshake: the server's greeting (17 characters and the zero), the client's
// identification (two words, 16, 0) and the server's acknowledgement (two
// words, 12); a server that is full answers with the rejection text.
constexpr char kHandshakeGreeting[] = "playform-net-1.00";
constexpr size_t kGreetingSize = sizeof kHandshakeGreeting;  // 18
constexpr uint32_t kIdentificationWord1 = 0xCAFEBABE;
constexpr uint32_t kIdentificationWord2 = 0x1D3A7F00;
constexpr size_t kIdentificationSize = 16;
constexpr uint32_t kAcknowledgementWord1 = 0xACC3B7ED;
constexpr uint32_t kAcknowledgementWord2 = 0x5EC0FFEE;
constexpr size_t kAcknowledgementSize = 12;
constexpr char kRejectionText[] = "REJECT";
constexpr size_t kRejectionSize = 6;

constexpr int32_t kConnectTimeoutMs = 5000;
constexpr int32_t kHandshakeWaitMs = 5000;
// The one host name replaced before resolution.
constexpr char kLocalHostName[] = "localhost";
constexpr char kLocalHostAddress[] = "127.0.0.1";

// The type entry of network event maps.
enum class NetworkEventType : int32_t { Connect = 1, Disconnect = 2, Data = 3, ConnectResult = 4 };

uint32_t readWord(const uint8_t* bytes);
void writeWord(uint8_t* bytes, uint32_t value);

struct PacketHeader {
    uint32_t magic = kPacketMagic;
    uint32_t headerSize = kPacketHeaderSize;
    uint32_t payloadLength = 0;

    void write(uint8_t* out) const;
    // Whether bytes (at least 12) start with a header of this kind.
    static bool startsFramed(const uint8_t* bytes, size_t length);
};

// The handshake messages as bytes.
void writeIdentification(uint8_t out[kIdentificationSize]);
void writeAcknowledgement(uint8_t out[kAcknowledgementSize]);
bool isIdentification(const uint8_t* bytes, size_t length);
bool isAcknowledgement(const uint8_t* bytes, size_t length);
// Whether the bytes could still grow into an identification.
bool couldBeIdentification(const uint8_t* bytes, size_t length);

// Bytes of a stream in, packets out. A packet is a framed packet (header
// included) once all of it has arrived, a debugger packet likewise, or, when
// the held bytes cannot start a known header, everything held as one unframed
// packet. Fewer than 12 held bytes that begin like a header wait for more.
class PacketReassembler {
public:
    enum class Next { Packet, Wait, Fault };

    void append(const uint8_t* bytes, size_t length);
    // The next packet: its bytes stay valid until the next append or next call.
    // Fault: a header announced a length past the limit (or below the header);
    // the connection must close, nothing was allocated for it.
    Next next(const uint8_t** bytes, size_t* length);

    size_t held() const { return block.size() - start; }
    const uint8_t* heldBytes() const { return block.data() + start; }
    void discardFront(size_t count);
    void reserve(size_t capacity) { block.reserve(capacity); }
    void clear();

private:
    std::vector<uint8_t> block;
    size_t start = 0;
};
