"""Reads an input recording with struct and prints one line per step:
last character|text|last key|current key|down|pressed|released|
last button|current button|buttons down|pressed|released|wheel up, down|mouse x,y
(device 0's mouse fields; key lists comma-separated)."""
import struct
import sys

FRAME = struct.Struct("<H1025HII256s256s256s10i10i30s30s30s10s10s2iii")
assert FRAME.size == 3034

sys.stdout.reconfigure(encoding="utf-8")
data = open(sys.argv[1], "rb").read()
if len(data) % FRAME.size:
    sys.exit("size %d is not a whole number of frames" % len(data))


def keys(block):
    return ",".join(str(k) for k, b in enumerate(block) if b)


for offset in range(0, len(data), FRAME.size):
    f = FRAME.unpack_from(data, offset)
    last_char, units = f[0], f[1:1026]
    (last_key, current_key, down, released, pressed) = f[1026:1031]
    last_button, current_button = f[1031:1041], f[1041:1051]
    b_down, b_released, b_pressed, wheel_up, wheel_down = f[1051:1056]
    cursor_x, cursor_y, mouse_x, mouse_y = f[1056:1060]
    n = units.index(0)
    text = struct.pack("<%dH" % n, *units[:n]).decode("utf-16-le")
    print("|".join([
        str(last_char), text, str(last_key), str(current_key), keys(down), keys(pressed), keys(released),
        str(last_button[0]), str(current_button[0]),
        "".join(str(b) for b in b_down[:3]), "".join(str(b) for b in b_pressed[:3]),
        "".join(str(b) for b in b_released[:3]),
        "%d%d" % (wheel_up[0], wheel_down[0]), "%d,%d" % (mouse_x, mouse_y)]))
