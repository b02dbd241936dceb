#!/usr/bin/env python3
"""A UDP relay between two game sockets A and B that misbehaves on command.

  datagram_relay.py A_PORT B_PORT

Prints "PORTS <pa> <pb>": A sends to pa and the relay passes it on to B from
pb; B sends to pb and the relay passes it on to A from pa. Every datagram's
checksum (first word, little-endian) is checked with zlib.crc32 over bytes 4
to the end. Commands on standard input, one a line, each answered by a line:

  rule DIR KIND ACTION N   the next N datagrams of direction DIR (ab or ba)
                           and kind (data, ack or any) are dropped, dup
                           (passed twice), hold (kept until release) or
                           corrupt (last byte flipped)
  release DIR              passes the held datagrams of DIR on
  count                    COUNT ab_data ab_ack ba_data ba_ack bad_checksums zero_sequences
  reset                    zeroes the counts
  seqs DIR                 SEQS and the sequence numbers of data passed in DIR
  inject HEX               sends the bytes to B from pb
  short KIND LEN           sends B a datagram of LEN bytes of that kind, its
                           checksum right when LEN is 4 or more

Before it answers, the relay handles every datagram already waiting, so what
the game sent before a command is counted. It ends when its input closes.
"""
import os
import select
import socket
import struct
import sys
import zlib

KINDS = {"data": 1, "ack": 2}


def main():
    a_port, b_port = int(sys.argv[1]), int(sys.argv[2])
    pa = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    pb = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    for s in (pa, pb):
        s.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 1 << 20)
        s.bind(("127.0.0.1", 0))
    route = {pa: ("ab", pb, b_port), pb: ("ba", pa, a_port)}
    out_of = {"ab": (pb, b_port), "ba": (pa, a_port)}
    rules = []
    held = {"ab": [], "ba": []}
    state = {}

    def reset():
        state["passed"] = {("ab", 1): 0, ("ab", 2): 0, ("ba", 1): 0, ("ba", 2): 0}
        state["bad"] = 0
        state["zero"] = 0
        state["seqs"] = {"ab": [], "ba": []}

    reset()

    def forward(direction, data):
        sock, port = out_of[direction]
        sock.sendto(data, ("127.0.0.1", port))
        kind = data[4] if len(data) >= 5 else None
        key = (direction, kind)
        if key in state["passed"]:
            state["passed"][key] += 1
        if kind == 1 and len(data) >= 12:
            state["seqs"][direction].append(struct.unpack_from("<I", data, 8)[0])

    def handle(sock):
        data, _ = sock.recvfrom(1 << 16)
        direction = route[sock][0]
        if len(data) >= 4 and struct.unpack_from("<I", data)[0] != zlib.crc32(data[4:]) & 0xFFFFFFFF:
            state["bad"] += 1
        kind = data[4] if len(data) >= 5 else None
        if kind in (1, 2) and len(data) >= 12 and struct.unpack_from("<I", data, 8)[0] == 0:
            state["zero"] += 1
        for rule in rules:
            if rule["n"] > 0 and rule["dir"] == direction and (rule["kind"] is None or rule["kind"] == kind):
                rule["n"] -= 1
                action = rule["action"]
                if action == "drop":
                    return
                if action == "hold":
                    held[direction].append(data)
                    return
                if action == "dup":
                    forward(direction, data)
                    forward(direction, data)
                    return
                if action == "corrupt":
                    data = data[:-1] + bytes([data[-1] ^ 0x5A])
                    forward(direction, data)
                    return
        forward(direction, data)

    def drain():
        while True:
            ready, _, _ = select.select([pa, pb], [], [], 0)
            if not ready:
                return
            for s in ready:
                handle(s)

    def command(words):
        drain()
        if words[0] == "rule":
            rules.append({"dir": words[1], "kind": KINDS.get(words[2]), "action": words[3], "n": int(words[4])})
            return "OK"
        if words[0] == "release":
            n = len(held[words[1]])
            for data in held[words[1]]:
                forward(words[1], data)
            held[words[1]] = []
            return "OK %d" % n
        if words[0] == "count":
            p = state["passed"]
            return "COUNT %d %d %d %d %d %d" % (p[("ab", 1)], p[("ab", 2)], p[("ba", 1)], p[("ba", 2)],
                                                state["bad"], state["zero"])
        if words[0] == "reset":
            reset()
            return "OK"
        if words[0] == "seqs":
            return " ".join(["SEQS"] + [str(s) for s in state["seqs"][words[1]]])
        if words[0] == "inject":
            pb.sendto(bytes.fromhex(words[1]) if len(words) > 1 else b"", ("127.0.0.1", b_port))
            return "OK"
        if words[0] == "short":
            # LEN bytes of kind KIND, the checksum right wherever there is room for one.
            kind, length = int(words[1]), int(words[2])
            body = (bytes([kind, 0, 0, 0]) + struct.pack("<I", 7) + b"\x01\x02\x03")[:max(length - 4, 0)]
            data = struct.pack("<I", zlib.crc32(body) & 0xFFFFFFFF) + body if length >= 4 else b"\xab" * length
            pb.sendto(data, ("127.0.0.1", b_port))
            return "OK"
        return "UNKNOWN"

    print("PORTS", pa.getsockname()[1], pb.getsockname()[1], flush=True)
    pending = b""
    while True:
        ready, _, _ = select.select([pa, pb, 0], [], [])
        for s in ready:
            if s == 0:
                chunk = os.read(0, 4096)
                if not chunk:
                    return
                pending += chunk
                while b"\n" in pending:
                    line, pending = pending.split(b"\n", 1)
                    words = line.decode().split()
                    if words:
                        print(command(words), flush=True)
            else:
                handle(s)


if __name__ == "__main__":
    main()
