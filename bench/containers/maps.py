# The map lines of bench/maps-vs-python over Python's dict: the work of
# maps.game.txt, key for key. Run as python3 maps.py KIND [LAST] (KIND num or
# text): prints "set_ms S get_ms G checksum C" (wall-clock milliseconds of each
# phase). LAST (keys, set or get) stops after that phase, for counting
# instructions phase by phase.
import sys
import time

N = 1000000


def key(i):
    return (i * 7919) % 1000003


def main():
    kind = sys.argv[1]
    if kind == "num":
        keys = [key(i) for i in range(N)]
    elif kind == "text":
        keys = ["k" + str(key(i)) for i in range(N)]
    else:
        sys.exit("unknown kind " + kind)
    last = sys.argv[2] if len(sys.argv) > 2 else "get"
    if last == "keys":
        return
    m = {}
    started = time.perf_counter()
    i = 0
    while i < N:
        m[keys[i]] = i
        i += 1
    set_done = time.perf_counter()
    if last == "set":
        return
    s = 0.0
    i = 0
    while i < N:
        s += m[keys[i]]
        i += 1
    get_done = time.perf_counter()
    print("set_ms %.3f get_ms %.3f checksum %d" % ((set_done - started) * 1000, (get_done - set_done) * 1000, s))


main()
