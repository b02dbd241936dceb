"""A remote debugger client for the tests, written with socket and struct.

Usage: debugger_client.py PORT BRANCH_HEX
       debugger_client.py PORT --pause-stuck
Connects to a playform started with -debuggerlink (retrying while it starts),
drives the game through the link and prints one "ok ..." line per check;
exits 1 with a message at the first check that fails. With --pause-stuck the
game's step loops for ever, adding 1 to its score: a pause must hold it there.
"""
import os
import socket
import struct
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import debugger_decode as D  # noqa: E402
import debugger_protocol as P  # noqa: E402

FIXED_ERROR = "<the expression could not be evaluated>"
BUDGET_ERROR = "<the expression was stopped after its budget of 1000 ms>"


def fail(message):
    print("FAIL " + message)
    sys.stdout.flush()
    sys.exit(1)


def check(condition, message):
    if not condition:
        fail(message)
    print("ok " + message)
    sys.stdout.flush()


# Every wait here only ends a hang: long past what a busy machine needs.
PATIENCE = 300.0


class Link:
    def __init__(self, port, wait=PATIENCE):
        end = time.time() + wait
        while True:
            try:
                self.s = socket.create_connection(("127.0.0.1", port), timeout=PATIENCE)
                self.s.settimeout(PATIENCE)
                # Until the game sees a previous debugger leave, the one-client limit refuses the next.
                greeting = self.s.recv(6)
                if greeting != b"REJECT":
                    greeting += self.exact(18 - len(greeting))
                    break
                self.s.close()
            except OSError:
                pass
            if time.time() > end:
                fail("no debugger connection on port %d" % port)
            time.sleep(0.2)
        if not greeting.startswith(b"playform-net"):
            fail("greeting %r" % greeting)
        self.s.sendall(struct.pack("<IIII", 0xCAFEBABE, 0x1D3A7F00, 16, 0))
        ack = struct.unpack("<III", self.exact(12))
        if ack != (0xACC3B7ED, 0x5EC0FFEE, 12):
            fail("acknowledgement %r" % (ack,))

    def exact(self, n):
        data = b""
        while len(data) < n:
            part = self.s.recv(n - len(data))
            if not part:
                fail("the link closed after %d of %d bytes" % (len(data), n))
            data += part
        return data

    def send(self, command, data=b""):
        self.s.sendall(struct.pack("<IIII", P.DEBUGGER_TAG, P.DEBUGGER_REQUEST_VERSION, 16 + len(data), command) + data)

    def reply(self):
        tag, size, command = struct.unpack("<III", self.exact(12))
        if tag != P.DEBUGGER_REPLY_TAG or size < 12:
            fail("reply header %x %d" % (tag, size))
        return command, struct.pack("<III", tag, size, command) + self.exact(size - 12)

    def status(self, echo=0x5EED, switches=0):
        self.send(1, struct.pack("<Ii", echo, switches))
        command, data = self.reply()
        r = D.Reader(data)
        r.take("12x")
        out = {"command": command, "paused": r.u32(), "echo": r.u32(), "rate": r.i32(), "memory": r.u32(),
               "reserved": r.u64(), "capture": r.text()}
        return out

    def wait_paused(self, paused, seconds=PATIENCE):
        end = time.time() + seconds
        while time.time() < end:
            s = self.status()
            if s["paused"] == paused:
                return s
            time.sleep(0.05)
        fail("the game never became paused=%d" % paused)

    def evaluate_both(self, first, second):
        data = struct.pack("<I", 2)
        for n, code in ((1, first), (2, second)):
            data += struct.pack("<I", n) + text("probe") + struct.pack("<I", len(code)) + code + struct.pack("<IIII", 0, 0, 0, 0)
        self.send(10, data)
        command, reply = self.reply()
        r = D.Reader(reply)
        r.take("12x")
        if r.u32() != 2:
            fail("evaluation reply does not answer two expressions")
        values = []
        for _ in range(2):
            r.u32()
            values.append(D.value(r).get("v"))
        return values

    def evaluate_until_changed(self, code, seconds=PATIENCE):
        """The expression's value now and once it differs (or when the time is up)."""
        before = after = self.evaluate(code)
        end = time.time() + seconds
        while after == before and time.time() < end:
            time.sleep(0.05)
            after = self.evaluate(code)
        return before, after

    def evaluate(self, code, variable_patches=(), push_patches=(), strings=()):
        data = struct.pack("<I", 1) + struct.pack("<I", 77) + text("probe") + struct.pack("<I", len(code)) + code
        data += struct.pack("<I", len(variable_patches))
        for name, offsets in variable_patches:
            data += text(name) + struct.pack("<I", len(offsets)) + b"".join(struct.pack("<I", o) for o in offsets)
        data += struct.pack("<I", 0)
        data += struct.pack("<I", len(strings)) + b"".join(text(s) for s in strings)
        data += struct.pack("<I", len(push_patches)) + b"".join(struct.pack("<I", o) for o in push_patches)
        self.send(10, data)
        command, reply = self.reply()
        r = D.Reader(reply)
        r.take("12x")
        if r.u32() != 1 or r.u32() != 77:
            fail("evaluation reply does not answer expression 77")
        v = D.value(r)
        return v.get("v")


def text(s):
    raw = s.encode("utf-8")
    return struct.pack("<I", len(raw)) + raw


def pause_stuck(port):
    link = Link(port)
    link.wait_paused(1)
    link.send(2)
    command, dump = link.reply()
    state = D.state(D.Reader(dump))
    read_score = {b["name"]: bytes.fromhex(b["bytes"]) for b in state["blocks"]}["expr_score"]

    link.send(4)
    link.wait_paused(0)
    end = time.time() + PATIENCE
    while not (isinstance(link.evaluate(read_score), float) and link.evaluate(read_score) > 1000):
        if time.time() > end:
            fail("the step's loop never ran")
        time.sleep(0.05)
    check(True, "the step's loop runs and the link still answers")

    for round in range(2):
        link.send(3)
        link.wait_paused(1)
        time.sleep(0.5)  # the loop reaches its next safe point
        held = link.evaluate(read_score)
        time.sleep(1.0)
        check(link.evaluate(read_score) == held, "a pause holds the endless loop (%r), round %d" % (held, round))
        link.send(4)
        link.wait_paused(0)
        before, after = link.evaluate_until_changed(read_score)
        check(after > before, "a resume lets the loop go on (%r, %r), round %d" % (before, after, round))
    print("done")


def main():
    port = int(sys.argv[1])
    if sys.argv[2] == "--pause-stuck":
        pause_stuck(port)
        return
    branch = bytes.fromhex(sys.argv[2])
    link = Link(port)

    # A second debugger while one is connected is refused.
    other = socket.create_connection(("127.0.0.1", port), timeout=PATIENCE)
    other.settimeout(PATIENCE)
    link.status()  # the server accepts and refuses the second client on its next poll
    refused = b""
    try:
        while True:
            part = other.recv(64)
            if not part:
                break
            refused += part
    except OSError:
        pass
    check(refused.startswith(b"REJECT"), "a second client is refused (%r)" % refused[:8])
    other.close()

    first = link.status(echo=0xABCD)
    check(first["command"] == 1 and first["echo"] == 0xABCD, "status echoes its word")
    check(first["paused"] == 1, "the game waits before its first room")

    link.send(2)
    command, dump = link.reply()
    check(command == P.STATE_DUMP_REPLY_CODE, "the state dump answers with its reply code")
    state = D.state(D.Reader(dump))
    check(state["size"] == len(dump), "the state dump's size word is its length")
    blocks = {b["name"]: bytes.fromhex(b["bytes"]) for b in state["blocks"]}
    step_handle = None
    for t in state["types"]:
        if t["name"] == "counter":
            step_handle = t["events"][3][0]["handle"]
    check(step_handle is not None, "the step event's code has a handle")
    read_score = blocks["expr_score"]
    add_five = blocks["expr_sum"]
    failing = blocks["expr_fail"]

    check(link.evaluate(read_score) == FIXED_ERROR, "before the first room the score is not set")

    link.send(9, struct.pack("<IQI", 1, step_handle, 1))
    link.send(4)
    link.wait_paused(1)
    check(link.evaluate(read_score) == 10.0, "the breakpoint holds the game before the step's first line")

    link.send(6, struct.pack("<I", 0))
    link.wait_paused(1)
    check(link.evaluate(read_score) == 11.0, "step into stops on the second line")
    link.send(6, struct.pack("<I", 1))
    link.wait_paused(1)
    check(link.evaluate(read_score) == 11.0, "step over stops on the third line before it adds")

    link.send(9, struct.pack("<IQI", 1, step_handle, 0))
    link.send(4)
    link.wait_paused(0)
    score, value = link.evaluate_both(read_score, add_five)
    check(isinstance(value, float) and value == score + 5,
          "an assembled expression reads the global and adds (%r, %r)" % (score, value))

    lives = link.evaluate(read_score, variable_patches=[("lives", [0])])
    check(lives == 2.0, "a variable patch by name reaches another global (%r)" % (lives,))
    check(link.evaluate(read_score, variable_patches=[("nowhere", [0])]) == FIXED_ERROR,
          "a variable patch of a name the game lacks leaves the expression unrun")
    check(link.evaluate(failing) == FIXED_ERROR, "an expression that raises answers the fixed text")
    check(link.evaluate(branch) == FIXED_ERROR, "a branch past the end is refused")
    check(link.evaluate(read_score, variable_patches=[("score", [len(read_score)])]) == FIXED_ERROR,
          "a patch past the code is refused")
    check(link.status(echo=7)["echo"] == 7, "the game is unharmed")

    # An expression that calls a script that never returns is stopped at its budget; the game goes on.
    check(link.evaluate(blocks["expr_spin"]) == BUDGET_ERROR, "an endless evaluation is stopped at its budget")
    before, after = link.evaluate_until_changed(read_score)
    check(after > before, "frames go on after an endless evaluation (%r, %r)" % (before, after))

    # Windows from start -1: small structures whole, large ones not at all.
    asked = [(0, 0), (0, 1), (1, 0), (5, 0), (5, 1)]
    link.send(13, struct.pack("<I", len(asked)) + b"".join(struct.pack("<IIi", k, i, -1) for k, i in asked))
    command, data = link.reply()
    r = D.Reader(data)
    r.take("12x")
    windows = D.structures_reply(r)
    check(command == 13 and len(windows) == 5 and all(w["start"] == 0 for w in windows), "five windows from start 0")
    big, small, table, square, wide = (w["window"] for w in windows)
    check(big["size"] == 120 and big["count"] == 0, "a list of 120 items from -1 sends none (%r)" % big["count"])
    check(small["size"] == 30 and [v["v"] for v in small["items"]] == list(range(30)),
          "a list of 30 items from -1 sends all 30")
    check(table["size"] == 60 and table["count"] == 0, "a map of 60 entries from -1 sends none (%r)" % table["count"])
    check(len(square["columns"]) == 20 and all(len(c) == 20 for c in square["columns"]),
          "a 20 x 20 grid from -1 sends all 20 columns (%d)" % len(square["columns"]))
    check(wide["width"] == 21 and len(wide["columns"]) == 0, "a 21 x 20 grid from -1 sends no column")

    batch = struct.pack("<i", 3) + struct.pack("<i", 1) + struct.pack("<Ii", 1, 0) + struct.pack("<ii", 11, 0)
    batch += struct.pack("<i", 7) + struct.pack("<I", 0)
    link.send(19, batch)
    command, data = link.reply()
    size, = struct.unpack_from("<I", data, 4)
    n, sub = struct.unpack_from("<II", data, 12)
    check(command == 19 and size == len(data) and n == 3 and sub == 1, "a batch gives one reply sized by its length")

    link.send(5)
    link.send(20)
    check(link.status(echo=99)["echo"] == 99, "commands 5 and 20 give no reply")

    link.send(3)
    link.wait_paused(1)
    link.send(9, struct.pack("<IQI", 1, step_handle, 1))
    link.status()
    link.s.close()

    again = Link(port)
    s = again.wait_paused(0)
    check(s["paused"] == 0, "a debugger that leaves a paused game leaves it running")
    before, after = again.evaluate_until_changed(read_score)
    check(after > before, "with no breakpoints the step runs on (%r, %r)" % (before, after))
    print("done")


if __name__ == "__main__":
    main()
