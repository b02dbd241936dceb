#!/usr/bin/env python3
"""Peers for the socket tests, framing with struct ("<III").

  socket_peer.py MODE PORT [ARGS...]

The handshake values come from the test as arguments: GREETING IDW1 IDW2
ACKW1 ACKW2 (words in decimal). Results go to standard output, one line each.
A mode that serves prints "PORT <n>" once it listens. Every mode ends when
its work is done or when its standard input closes. Where a step must wait for
the game to have seen something, the peer waits for a line on its standard
input ("go"), never for a stretch of time: how long a busy machine takes
decides nothing. Its waits for the game's bytes only end hangs.
"""
import socket
import struct
import sys
import threading
import time

MAGIC = 0xDEADC0DE
DEBUGGER_MAGIC = 0xBE11C0DE


def framed(payload):
    return struct.pack("<III", MAGIC, 12, len(payload)) + payload


def connect(port, rcvbuf=None):
    s = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    if rcvbuf:
        s.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, rcvbuf)
    s.connect(("127.0.0.1", port))
    return s


def wait_for_input_end():
    sys.stdin.read()


def wait_for_go():
    sys.stdin.readline()


# Long past what any busy machine needs: only a hang meets it.
PATIENCE = 300


def recv_exactly(s, n, timeout=PATIENCE):
    s.settimeout(timeout)
    data = b""
    while len(data) < n:
        chunk = s.recv(n - len(data))
        if not chunk:
            break
        data += chunk
    return data


def main():
    mode, port = sys.argv[1], int(sys.argv[2])
    args = sys.argv[3:]
    out = sys.stdout

    if mode == "trickle":
        s = connect(port)
        for b in framed(b"one byte at a time"):
            s.send(bytes([b]))
            time.sleep(0.005)
        wait_for_input_end()
    elif mode == "send":
        # Sends the hex bytes given in one call, then waits.
        s = connect(port)
        s.sendall(bytes.fromhex(args[0]))
        wait_for_input_end()
    elif mode == "two":
        s = connect(port)
        s.sendall(framed(b"first") + framed(b"") + framed(b"second"))
        wait_for_input_end()
    elif mode == "limit":
        # The game accepts connections in the order they were made.
        first, second = connect(port), connect(port)
        third = connect(port)
        got = recv_exactly(third, 6)
        rest = third.recv(10)
        print("third", got.decode(errors="replace"), "closed" if rest == b"" else "open", flush=True)
        first.close()
        print("first closed", flush=True)
        wait_for_go()  # the game has seen the first leave
        fourth = connect(port)
        print("fourth connected", flush=True)
        wait_for_go()  # the game has taken the fourth in: a refusal would be here by now
        fourth.setblocking(False)
        try:
            got = fourth.recv(6)
            print("fourth", got.decode(errors="replace") or "closed", flush=True)
        except BlockingIOError:
            print("fourth accepted", flush=True)
        wait_for_input_end()
    elif mode == "handshake":
        greeting, w1, w2 = args[0].encode() + b"\0", int(args[1]), int(args[2])
        s = connect(port)
        got = recv_exactly(s, len(greeting))
        print("greeting", "ok" if got == greeting else "wrong", flush=True)
        s.sendall(struct.pack("<IIII", w1, w2, 16, 0))
        ack = recv_exactly(s, 12)
        print("ack", struct.unpack("<III", ack) if len(ack) == 12 else "none", flush=True)
        if len(ack) == 12:
            s.sendall(framed(b"after the handshake"))
        wait_for_input_end()
    elif mode == "server":
        # Greets, checks the identification, then sends the acknowledgement and
        # a framed packet (or the hex bytes given after the words) in one send.
        greeting, w1, w2, a1, a2 = args[0].encode() + b"\0", int(args[1]), int(args[2]), int(args[3]), int(args[4])
        after = bytes.fromhex(args[5]) if len(args) > 5 else framed(b"right behind the acknowledgement")
        listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        listener.bind(("127.0.0.1", port))
        listener.listen(1)
        print("PORT", listener.getsockname()[1], flush=True)
        c, _ = listener.accept()
        c.sendall(greeting)
        ident = recv_exactly(c, 16)
        if ident[:12] == struct.pack("<III", w1, w2, 16):
            c.sendall(struct.pack("<III", a1, a2, 12) + after)
        wait_for_input_end()
    elif mode == "udp":
        # Two senders, one datagram each; prints each sender's port.
        for text in (b"from the first", b"from the second"):
            u = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
            u.bind(("127.0.0.1", 0))
            u.sendto(framed(text), ("127.0.0.1", port))
            print("sender", u.getsockname()[1], flush=True)
            u.close()
    elif mode == "silent":
        # Connects with a small receive window and never reads.
        s = connect(port, rcvbuf=4096)
        wait_for_input_end()
    elif mode == "slow":
        # A small window read only once the game has sent everything: its sends
        # go out in pieces. Checks COUNT framed packets of SIZE bytes, packet k
        # filled with byte k % 256.
        count, size = int(args[0]), int(args[1])
        s = connect(port, rcvbuf=4096)
        wait_for_go()
        for k in range(count):
            magic, header, length = struct.unpack("<III", recv_exactly(s, 12))
            payload = recv_exactly(s, length)
            if (magic, header, length) != (MAGIC, 12, size) or payload != bytes([k % 256]) * size:
                print("bad", k, flush=True)
                break
        else:
            print("whole", count, flush=True)
        wait_for_input_end()
    elif mode == "collect":
        # Serves one connection and prints, in hex, every byte it received
        # before the end marker given in hex.
        marker = bytes.fromhex(args[0])
        listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        listener.bind(("127.0.0.1", port))
        listener.listen(1)
        print("PORT", listener.getsockname()[1], flush=True)
        c, _ = listener.accept()
        c.settimeout(PATIENCE)
        data = b""
        while marker not in data:
            chunk = c.recv(4096)
            if not chunk:
                break
            data += chunk
        print("GOT", data.split(marker)[0].hex() or "-", flush=True)
        wait_for_input_end()
    elif mode == "churn":
        # Each connection waits for the server's welcome, so the backlog never overflows.
        count = int(args[0])
        for _ in range(count):
            s = connect(port)
            s.settimeout(PATIENCE)
            s.recv(64)
            s.close()
        print("done", flush=True)
        wait_for_input_end()
    else:
        print("unknown mode", mode, flush=True)


if __name__ == "__main__":
    main()
