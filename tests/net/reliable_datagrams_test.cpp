// Reliable datagrams between two sockets of this process, A and B, through a
// Python relay (tests/net/datagram_relay.py) that drops, holds, duplicates or
// corrupts chosen datagrams and checks every checksum with zlib.crc32; and the
// receiving rules on their own: sequence 0, duplicates, short datagrams, the
// peer cap, the interval settings.
#include "net/reliable_datagrams.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <poll.h>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "base/debug_output.h"
#include "net/packet_framing.h"
#include "net/sockets.h"
#include "platform/sockets.h"
#include "tests/net/network_event_log.h"
#include "tests/net/python_peer.h"

using network_event_log::dataOf;
using network_event_log::events;
using network_event_log::pumpFor;
using network_event_log::pumpUntil;

namespace {

std::string debugLines;

size_t pendingOf(int32_t slot) {
    size_t n = 0;
    for (const PendingDatagram& p : reliableDatagrams.pending) n += p.slot == slot;
    return n;
}

// The acknowledgements peers of a slot still owe.
int owedBy(int32_t slot) {
    int n = 0;
    for (const DatagramPeer& p : reliableDatagrams.peers)
        if (p.slot == slot) n += p.pendingCount();
    return n;
}

size_t occurrences(const std::string& text, const std::string& word) {
    size_t n = 0;
    for (size_t at = text.find(word); at != std::string::npos; at = text.find(word, at + 1)) ++n;
    return n;
}

// Filled in the order of the relay's COUNT reply. A field the reply does not reach stays at -1, so
// a cut-off reply cannot pass for a count of zero.
struct Counts {
    int abData = -1, abAck = -1, baData = -1, baAck = -1, badChecksums = -1, zeroSequences = -1;
};

class ReliableDatagramLink : public testing::Test {
protected:
    // Sets the module's shared state back first, then opens both sockets, and starts the relay
    // last, because the relay takes their port numbers as arguments.
    void SetUp() override {
        clearSocketSlots();
        installReliableDatagrams();
        resetReliableDatagrams();
        events().clear();
        debugLines.clear();
        debuggerCaptureOn = true;
        appendDebuggerCapture = [](const char* text) { debugLines += text; };
        asyncPhaseHooks.performOnInstances = network_event_log::record;
        a = createSocketOnPort(kUdpSocket, 0);
        b = createSocketOnPort(kUdpSocket, 0);
        ASSERT_GE(a, 0);
        ASSERT_GE(b, 0);
        socketOfSlot(a)->reliable = 1;
        socketOfSlot(b)->reliable = 1;
        pid = spawnPythonPeer(std::string(PLAYFORM_SOURCE_DIR) + "/tests/net/datagram_relay.py",
                              {std::to_string(portOf(a)), std::to_string(portOf(b))}, input, output);
        ASSERT_GT(pid, 0);
        std::istringstream ports(line(false));
        std::string word;
        ports >> word >> toB >> toA;
        ASSERT_EQ(word, "PORTS");
    }
    void TearDown() override {
        if (input >= 0) close(input);
        // The check matters: kill with a pid of -1, the value left when nothing was started, would
        // signal every process this user may signal.
        if (pid > 0) {
            kill(pid, SIGTERM);
            waitpid(pid, nullptr, 0);
        }
        if (output >= 0) close(output);
        closeAllSockets();
        resetReliableDatagrams();
        debuggerCaptureOn = false;
        appendDebuggerCapture = nullptr;
        asyncPhaseHooks.performOnInstances = nullptr;
    }

    static int portOf(int32_t slot) { return platform::localPort(socketOfSlot(slot)->handle); }

    // The relay's next line, running the network step meanwhile when pump is set.
    std::string line(bool pump = true) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(300);  // only a hang reaches it
        while (std::chrono::steady_clock::now() < end) {
            // Looks in the kept text before reading, since one read can bring several lines; the
            // rest stays in text for the next call.
            const size_t at = text.find('\n');
            if (at != std::string::npos) {
                std::string first = text.substr(0, at);
                text.erase(0, at + 1);
                return first;
            }
            pollfd p{output, POLLIN, 0};
            if (::poll(&p, 1, 1) == 1) {
                char chunk[4096];
                const ssize_t n = read(output, chunk, sizeof chunk);
                if (n <= 0) return "(relay ended)";
                text.append(chunk, size_t(n));
            } else if (pump) {
                updateNetwork();
            }
        }
        return "(no line)";
    }
    // One command, one reply line. The wait runs the network step, so datagrams may arrive and
    // timers may act during a call that only asks a question.
    std::string command(const std::string& words) {
        const std::string out = words + "\n";
        EXPECT_EQ(write(input, out.data(), out.size()), ssize_t(out.size()));
        return line();
    }
    Counts counts() {
        std::istringstream in(command("count"));
        std::string word;
        Counts c;
        in >> word >> c.abData >> c.abAck >> c.baData >> c.baAck >> c.badChecksums >> c.zeroSequences;
        EXPECT_EQ(word, "COUNT");
        return c;
    }
    // Sequence numbers as the relay lists them, behind one leading word that is skipped unchecked;
    // a failed reply therefore shows as an empty list.
    std::vector<uint32_t> sequences(const char* direction) {
        std::istringstream in(command(std::string("seqs ") + direction));
        std::string word;
        in >> word;
        std::vector<uint32_t> out;
        for (uint32_t s; in >> s;) out.push_back(s);
        return out;
    }
    long send(const std::string& payload) {
        return sendReliableDatagram(a, "127.0.0.1", toB, reinterpret_cast<const uint8_t*>(payload.data()),
                                    payload.size());
    }
    // Sends in groups, letting the relay pass each group on before the next, so no socket queue overflows.
    void sendMany(const std::vector<std::string>& payloads) {
        for (size_t k = 0; k < payloads.size(); ++k) {
            EXPECT_EQ(send(payloads[k]), long(payloads[k].size()));
            // k starts at 0, so the pause comes after the 16th payload, the 32nd and so on: 40
            // payloads pause twice and the last 8 go out without one.
            if (k % 16 == 15) counts();
        }
    }
    // kNever: a timer that cannot act while the test runs, however busy the
    // machine; the option's longest, ten seconds, is set on the state past it.
    static constexpr int kNever = -1;
    // The option accepts 0 to 10000 and refuses negatives, so kNever goes in as 0 and is then
    // overwritten with INT32_MAX milliseconds, close to 25 days. The overwrite must follow the
    // option calls, which would otherwise replace it.
    void intervals(int ackMs, int resendMs) {
        ASSERT_TRUE(setReliableDatagramOption("ack_interval", std::to_string(std::max(ackMs, 0)).c_str()));
        ASSERT_TRUE(setReliableDatagramOption("resend_interval", std::to_string(std::max(resendMs, 0)).c_str()));
        if (ackMs == kNever) reliableDatagrams.ackIntervalMs = INT32_MAX;
        if (resendMs == kNever) reliableDatagrams.resendIntervalMs = INT32_MAX;
    }

    int32_t a = -1, b = -1;
    int toB = 0, toA = 0;  // the relay's ports: A sends to toB, B to toA
    pid_t pid = -1;
    int input = -1, output = -1;
    std::string text;
};

TEST_F(ReliableDatagramLink, ALostFirstDatagramIsResentAndDeliveredOnceALateCopyDropped) {
    ASSERT_EQ(command("rule ab data hold 1"), "OK");
    EXPECT_EQ(send("first"), 5);
    ASSERT_TRUE(pumpUntil([&] { return dataOf(b).size() == 1; }));
    ASSERT_TRUE(pumpUntil([&] { return pendingOf(a) == 0; }));
    // The late copy arrives after the resend was acknowledged (a slow
    // acknowledgement may have let more than one resend through before).
    const size_t duplicatesBefore = occurrences(debugLines, "duplicate");
    EXPECT_EQ(command("release ab"), "OK 1");
    ASSERT_TRUE(pumpUntil([&] { return occurrences(debugLines, "duplicate") > duplicatesBefore; }));
    EXPECT_EQ(dataOf(b), std::vector<std::string>{"first"});
    const std::vector<uint32_t> seqs = sequences("ab");
    // The held copy and at least one resend, under one and the same number: a resend keeps its
    // sequence, which is how B can tell that the late copy is a duplicate.
    ASSERT_GE(seqs.size(), 2u);
    for (uint32_t s : seqs) EXPECT_EQ(s, seqs.front());
    EXPECT_EQ(counts().badChecksums, 0);
}

TEST_F(ReliableDatagramLink, ALostAcknowledgementIsMadeGoodByTheResend) {
    ASSERT_EQ(command("rule ba ack drop 1"), "OK");
    EXPECT_EQ(send("once"), 4);
    // The resent copy is a duplicate for B, acknowledged all the same.
    ASSERT_TRUE(pumpUntil([&] { return pendingOf(a) == 0; }));
    EXPECT_EQ(dataOf(b), std::vector<std::string>{"once"});
    const Counts c = counts();
    EXPECT_GE(c.abData, 2);
    // Dropped datagrams are left out of the relay's counts (the closed-slot test below reads 0
    // after three drops), so this one is a later acknowledgement that got through.
    EXPECT_GE(c.baAck, 1);
    EXPECT_EQ(c.badChecksums, 0);
}

TEST_F(ReliableDatagramLink, AFullRingIsAcknowledgedAtOnce) {
    // Neither timer can act during the test: only the full ring sends the acknowledgement.
    intervals(kNever, kNever);
    std::vector<std::string> payloads;
    for (int k = 0; k < kAckRingPending; ++k) payloads.push_back("datagram " + std::to_string(k));
    // Sends all but the last, which leaves the ring one short of full: B has delivered them and
    // owes an acknowledgement for each, yet has sent none.
    sendMany({payloads.begin(), payloads.end() - 1});
    ASSERT_TRUE(pumpUntil([&] { return dataOf(b).size() == payloads.size() - 1; }));
    EXPECT_EQ(owedBy(b), kAckRingPending - 1);
    EXPECT_EQ(send(payloads.back()), long(payloads.back().size()));
    counts();
    ASSERT_TRUE(pumpUntil([&] { return dataOf(b).size() == payloads.size(); }));
    // The last datagram filled the ring, and filling it empties it: what was owed falls from
    // kAckRingPending - 1 to 0 instead of rising to kAckRingPending.
    EXPECT_EQ(owedBy(b), 0);
    ASSERT_TRUE(pumpUntil([&] { return pendingOf(a) == 0; }));
    EXPECT_EQ(dataOf(b), payloads);
    const Counts c = counts();
    EXPECT_EQ(c.baAck, 1);
    EXPECT_EQ(c.abData, kAckRingPending);
}

TEST_F(ReliableDatagramLink, TheLinkFallsQuietOnceEverythingIsAcknowledged) {
    intervals(20, kNever);
    sendMany({"one", "two", "three"});
    ASSERT_TRUE(pumpUntil([&] { return pendingOf(a) == 0 && owedBy(b) == 0 && dataOf(b).size() == 3; }));
    EXPECT_EQ(command("reset"), "OK");
    // Fifty acknowledgement intervals and as many resend intervals.
    intervals(20, 20);
    // The resend timer is live again from the line above: had a datagram stayed in the pending
    // list, it would go out many times in this second.
    pumpFor(50 * 20);
    const Counts c = counts();
    EXPECT_EQ(c.abData + c.abAck + c.baData + c.baAck, 0);
    // B's acknowledgement did not itself put A in debt; otherwise the two sides would acknowledge
    // each other without end.
    EXPECT_EQ(owedBy(a), 0);
}

TEST_F(ReliableDatagramLink, ACorruptedDatagramIsNeitherDeliveredNorAcknowledgedButResent) {
    ASSERT_EQ(command("rule ab data corrupt 1"), "OK");
    EXPECT_EQ(send("intact payload"), 14);
    ASSERT_TRUE(pumpUntil([&] { return dataOf(b).size() == 1; }));
    EXPECT_EQ(dataOf(b), std::vector<std::string>{"intact payload"});
    EXPECT_EQ(occurrences(debugLines, "checksum"), 1u);
    ASSERT_TRUE(pumpUntil([&] { return pendingOf(a) == 0; }));
    const Counts c = counts();
    EXPECT_GE(c.abData, 2);
    EXPECT_EQ(c.badChecksums, 0);  // every checksum this side wrote is zlib's CRC-32
}

TEST_F(ReliableDatagramLink, SequenceNumbersWrapWithoutALostOrRepeatedDelivery) {
    intervals(20, kNever);
    // Sixteen numbers are left, 0xFFFFFFF0 to 0xFFFFFFFF. Zero is skipped, so the other 24 of the
    // 40 datagrams take 1 to 24, and the last number seen is well under 0x100.
    reliableDatagrams.nextSequence = 0xFFFFFFF0u;
    std::vector<std::string> payloads;
    for (int k = 0; k < 40; ++k) payloads.push_back("wrap " + std::to_string(k));
    sendMany(payloads);
    ASSERT_TRUE(pumpUntil([&] { return dataOf(b).size() == payloads.size() && pendingOf(a) == 0; }));
    EXPECT_EQ(dataOf(b), payloads);
    const std::vector<uint32_t> seqs = sequences("ab");
    // Equal sizes hold only because resending is off; a single resend would add an entry.
    ASSERT_EQ(seqs.size(), payloads.size());
    EXPECT_EQ(seqs.front(), 0xFFFFFFF0u);
    EXPECT_LT(seqs.back(), 0x100u);
    EXPECT_EQ(counts().zeroSequences, 0);
}

TEST_F(ReliableDatagramLink, ShortDatagramsFromOutsideAreDroppedWithADebugLine) {
    int sent = 0;
    for (int kind : {0, 1, 2}) {
        // Kind 0 has no sequence word, so its header is 8 bytes against 12. The loops send 8 + 12
        // + 12 = 32 short datagrams, and the odd list below makes 33.
        const int header = kind == 0 ? 8 : 12;
        for (int length = 0; length < header; ++length, ++sent)
            ASSERT_EQ(command("short " + std::to_string(kind) + " " + std::to_string(length)), "OK");
    }
    // An acknowledgement whose list is not whole words.
    ASSERT_EQ(command("short 2 14"), "OK");
    ++sent;
    // A whole datagram after them shows that they were all looked at.
    intervals(kNever, kNever);
    // Goes straight to B's port instead of through the relay. With the resend timer off no second
    // copy follows, which could add a debug line and upset the exact count below.
    EXPECT_EQ(sendReliableDatagram(a, "127.0.0.1", portOf(b), reinterpret_cast<const uint8_t*>("last"), 4), 4);
    ASSERT_TRUE(pumpUntil([&] { return dataOf(b).size() == 1; }));
    EXPECT_EQ(dataOf(b), std::vector<std::string>{"last"});
    EXPECT_EQ(occurrences(debugLines, "Reliable datagrams:"), size_t(sent)) << debugLines;
}

TEST_F(ReliableDatagramLink, NothingIsSentForASlotClosedWithDatagramsPending) {
    // All three are lost on the way, so none can be acknowledged and A still holds them when its
    // slot is closed.
    ASSERT_EQ(command("rule ab data drop 3"), "OK");
    intervals(20, kNever);
    sendMany({"one", "two", "three"});
    EXPECT_EQ(counts().abData, 0);
    EXPECT_EQ(pendingOf(a), 3u);
    closeSocketSlot(a);
    // A new socket takes the same slot: the old datagrams must not go out from it.
    ASSERT_EQ(createSocketOnPort(kUdpSocket, 0), a);
    EXPECT_EQ(command("reset"), "OK");
    intervals(20, 20);
    pumpFor(25 * 20);
    const Counts c = counts();
    EXPECT_EQ(c.abData + c.abAck, 0);
    EXPECT_TRUE(reliableDatagrams.pending.empty());
}

// ---------------------------------------------------------------- the rules on their own

class ReliableDatagramRules : public testing::Test {
protected:
    // No relay and no sockets are set up here. Tests call the receiving functions directly, with
    // slot numbers such as 3 that need not belong to an open socket.
    void SetUp() override {
        clearSocketSlots();
        installReliableDatagrams();
        resetReliableDatagrams();
    }
    void TearDown() override {
        closeAllSockets();
        resetReliableDatagrams();
    }
};

// A datagram with a right checksum (as the relay test shows it to be zlib's).
std::vector<uint8_t> sealed(uint8_t kind, uint32_t sequence, const std::string& payload, size_t cut = 0) {
    // Checksum in bytes 0 to 3, kind in byte 4, sequence in bytes 8 to 11, payload from byte 12.
    // The bytes between stay zero. The plain kind gets the same layout, though its own header ends
    // at 8.
    std::vector<uint8_t> d(12 + payload.size());
    d[4] = kind;
    writeWord(d.data() + 8, sequence);
    std::memcpy(d.data() + 12, payload.data(), payload.size());
    // Cut before the checksum is written, so that a shortened datagram is refused for its length
    // and not for a wrong checksum. A cut of 0 means uncut. Below 4 bytes the checksum has no room
    // and is left out.
    if (cut) d.resize(cut);
    if (d.size() >= 4) writeWord(d.data(), reliableChecksum(d.data(), d.size()));
    return d;
}

TEST_F(ReliableDatagramRules, SequenceZeroIsNewToAKnownPeerAndNeverSent) {
    EXPECT_TRUE(recordReceivedSequence(3, "127.0.0.1", 4000, 5));
    // Entries never written do not count as received.
    EXPECT_TRUE(recordReceivedSequence(3, "127.0.0.1", 4000, 0));
    EXPECT_FALSE(recordReceivedSequence(3, "127.0.0.1", 4000, 0));
    EXPECT_FALSE(recordReceivedSequence(3, "127.0.0.1", 4000, 5));

    const int32_t slot = createSocketOnPort(kUdpSocket, 0);
    // The first send takes the largest number; the next would wrap to 0 and takes 1 instead.
    reliableDatagrams.nextSequence = 0xFFFFFFFFu;
    for (int k = 0; k < 2; ++k) sendReliableDatagram(slot, "127.0.0.1", 9, reinterpret_cast<const uint8_t*>("x"), 1);
    ASSERT_EQ(reliableDatagrams.pending.size(), 2u);
    EXPECT_EQ(reliableDatagrams.pending.front().sequence, 0xFFFFFFFFu);
    EXPECT_EQ(reliableDatagrams.pending.back().sequence, 1u);
}

TEST_F(ReliableDatagramRules, ADuplicateIsNotDeliveredButOwedAnAcknowledgementOnce) {
    const std::vector<uint8_t> d = sealed(kReliableData, 77, "payload");
    size_t length = 0;
    const uint8_t* payload = parseReliableDatagram(2, d.data(), d.size(), "127.0.0.1", 5000, &length);
    ASSERT_NE(payload, nullptr);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(payload), length), "payload");
    DatagramPeer& peer = reliableDatagrams.peers.front();
    EXPECT_EQ(peer.pendingCount(), 1);
    // Not yet acknowledged: a copy adds nothing.
    EXPECT_EQ(parseReliableDatagram(2, d.data(), d.size(), "127.0.0.1", 5000, &length), nullptr);
    EXPECT_EQ(peer.pendingCount(), 1);
    flushPeerAcks(peer);
    EXPECT_EQ(peer.pendingCount(), 0);
    // Acknowledged already: a copy means the acknowledgement was lost, so it is owed again.
    EXPECT_EQ(parseReliableDatagram(2, d.data(), d.size(), "127.0.0.1", 5000, &length), nullptr);
    EXPECT_EQ(peer.pendingCount(), 1);
    // head is where the next entry goes, so the latest one lies just before it. Adding
    // kAckRingSize keeps the index from going below zero: with head at 0 it is kAckRingSize - 1.
    EXPECT_EQ(peer.ring[(peer.head + kAckRingSize - 1) % kAckRingSize], 77u);
}

TEST_F(ReliableDatagramRules, AcknowledgementsAreNeitherKeptNorRecordedNorAcknowledged) {
    const int32_t slot = createSocketOnPort(kUdpSocket, 0);
    ASSERT_EQ(sendReliableDatagram(slot, "127.0.0.1", 6000, reinterpret_cast<const uint8_t*>("x"), 1), 1);
    const uint32_t sent = reliableDatagrams.pending.front().sequence;
    // An acknowledgement from someone else does not count.
    std::vector<uint8_t> ack = sealed(kReliableAcknowledgement, 900, "    ");
    // The four blanks only make room for one word, the number being acknowledged; the 900 is the
    // acknowledgement's own sequence. After the change the checksum must be written again, or the
    // datagram would fail that test first.
    writeWord(ack.data() + 12, sent);
    writeWord(ack.data(), reliableChecksum(ack.data(), ack.size()));
    size_t length = 0;
    EXPECT_EQ(parseReliableDatagram(slot, ack.data(), ack.size(), "127.0.0.1", 6001, &length), nullptr);
    EXPECT_EQ(reliableDatagrams.pending.size(), 1u);
    // Right sender, wrong slot: a pending datagram is confirmed only when the slot agrees as well
    // as the sender's port.
    EXPECT_EQ(parseReliableDatagram(slot + 1, ack.data(), ack.size(), "127.0.0.1", 6000, &length), nullptr);
    EXPECT_EQ(reliableDatagrams.pending.size(), 1u);
    EXPECT_EQ(parseReliableDatagram(slot, ack.data(), ack.size(), "127.0.0.1", 6000, &length), nullptr);
    EXPECT_TRUE(reliableDatagrams.pending.empty());
    // The acknowledgement made no peer that would owe one back.
    EXPECT_TRUE(reliableDatagrams.peers.empty());
    // Nor does the side that sends one keep it.
    ASSERT_TRUE(recordReceivedSequence(slot, "127.0.0.1", 6000, 12));
    flushPeerAcks(reliableDatagrams.peers.front());
    EXPECT_TRUE(reliableDatagrams.pending.empty());
}

TEST_F(ReliableDatagramRules, DatagramsShorterThanTheirHeaderAreNotReadPastTheirEnd) {
    // Each datagram in a heap block of exactly its length, so a read past it is caught.
    for (uint8_t kind : {kReliablePlain, kReliableData, kReliableAcknowledgement, uint8_t(9)}) {
        for (size_t length = 0; length < 16; ++length) {
            SCOPED_TRACE(std::to_string(kind) + " " + std::to_string(length));
            // Each length gets its own sequence. With a shared one, the data datagrams of 13 to 15
            // bytes would count as duplicates of the 12-byte one and return null although they are
            // whole.
            std::vector<uint8_t> d = sealed(kind, uint32_t(100 + length), "abcd", length == 0 ? 0 : length);
            if (length == 0) d.clear();
            auto* exact = new uint8_t[d.size() + (d.empty() ? 1 : 0)];
            std::memcpy(exact, d.data(), d.size());
            size_t out = 0;
            const uint8_t* payload = parseReliableDatagram(1, exact, d.size(), "127.0.0.1", 7000, &out);
            const size_t header = kind == kReliablePlain ? 8 : 12;
            // Only plain and data datagrams hand out a payload. A plain one of 8 bytes gives a
            // non-null pointer and length 0, one of 15 gives 7; an acknowledgement gives null at
            // each of these lengths.
            const bool whole = kind <= kReliableData && length >= header;
            EXPECT_EQ(payload != nullptr, whole);
            if (whole) {
                EXPECT_EQ(out, length - header);
            }
            delete[] exact;
        }
    }
}

TEST_F(ReliableDatagramRules, AnUnresolvableHostIsNotKeptAndAClosedSlotLeavesNothing) {
    const int32_t slot = createSocketOnPort(kUdpSocket, 0);
    // The .invalid domain is reserved and never resolves. A datagram kept for it could only be
    // resent for nothing.
    EXPECT_EQ(sendReliableDatagram(slot, "no-such-host.invalid", 9, reinterpret_cast<const uint8_t*>("x"), 1), -1);
    EXPECT_TRUE(reliableDatagrams.pending.empty());
    ASSERT_EQ(sendReliableDatagram(slot, "localhost", 9, reinterpret_cast<const uint8_t*>("x"), 1), 1);
    ASSERT_TRUE(recordReceivedSequence(slot, "127.0.0.1", 9, 4));
    ASSERT_TRUE(recordReceivedSequence(slot + 1, "127.0.0.1", 9, 4));
    closeSocketSlot(slot);
    EXPECT_TRUE(reliableDatagrams.pending.empty());
    ASSERT_EQ(reliableDatagrams.peers.size(), 1u);
    EXPECT_EQ(reliableDatagrams.peers.front().slot, slot + 1);
}

TEST_F(ReliableDatagramRules, ASocketRemembersAtMostSoManySenders) {
    const size_t extra = 6;
    // Six senders more than fit. With ages set by hand, the one heard from longest ago gives way
    // each time, so ports 10000 to 10005 go and 10006 is the lowest left.
    for (size_t k = 0; k < kPeersPerSocket + extra; ++k) {
        ASSERT_TRUE(recordReceivedSequence(4, "127.0.0.1", int32_t(10000 + k), 1));
        // Later senders are heard from later.
        reliableDatagrams.peers.back().lastHeardAt = int64_t(k);
    }
    // Same address and port but another slot: it counts against slot 5's own limit, hence the one
    // extra peer in the total.
    ASSERT_TRUE(recordReceivedSequence(5, "127.0.0.1", 10000, 1));
    size_t ofFour = 0;
    for (const DatagramPeer& p : reliableDatagrams.peers) {
        if (p.slot != 4) continue;
        ++ofFour;
        EXPECT_GE(p.port, int32_t(10000 + extra));
    }
    EXPECT_EQ(ofFour, kPeersPerSocket);
    EXPECT_EQ(reliableDatagrams.peers.size(), kPeersPerSocket + 1);
}

TEST_F(ReliableDatagramRules, IntervalSettings) {
    struct Case {
        const char* key;
        const char* value;
        bool taken;
    };
    // Accepted values are whole decimal numbers from 0 to 10000; 10001 and -1 are just outside,
    // and a trailing unit or an empty text is refused rather than read as 12 or 0.
    for (const Case& c : {Case{"ack_interval", "35", true}, Case{"resend_interval", "10000", true},
                          Case{"resend_interval", "10001", false}, Case{"ack_interval", "-1", false},
                          Case{"ack_interval", "12ms", false}, Case{"ack_interval", "", false},
                          Case{"other_interval", "5", false}}) {
        SCOPED_TRACE(std::string(c.key) + "=" + c.value);
        EXPECT_EQ(setReliableDatagramOption(c.key, c.value), c.taken);
    }
    // The refusals changed nothing: 35 outlives three bad values for its key, and 10000 outlives
    // 10001.
    EXPECT_EQ(reliableDatagrams.ackIntervalMs, 35);
    EXPECT_EQ(reliableDatagrams.resendIntervalMs, 10000);
}

}  // namespace
