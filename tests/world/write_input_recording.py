"""Writes an input recording: one 3,034-byte frame per line of standard input.

A line holds words NAME=CODE (down, pressed, released for keys 0-255;
button_down, button_pressed, button_released for buttons 1-3 of pointer 0);
an empty line is a frame with nothing held. Frame layout, little-endian:
last character (u16), keyboard text (1,025 u16), last key and current key
(i32), key held, released and pressed (256 bytes each), last and current
button (10 i32 each), buttons held, released and pressed (10 x 3 bytes
each), wheel up and down (10 bytes each), cursor x, y and mouse x, y (i32).
"""
import struct
import sys

FRAME_SIZE = 3034


def frame(words):
    keys = {"down": bytearray(256), "released": bytearray(256), "pressed": bytearray(256)}
    buttons = {"button_down": bytearray(30), "button_released": bytearray(30), "button_pressed": bytearray(30)}
    for word in words:
        name, value = word.split("=")
        if name in keys:
            keys[name][int(value)] = 1
        else:
            buttons[name][int(value) - 1] = 1
    data = struct.pack("<H", 0) + struct.pack("<1025H", *([0] * 1025)) + struct.pack("<ii", 0, 0)
    data += bytes(keys["down"]) + bytes(keys["released"]) + bytes(keys["pressed"])
    data += struct.pack("<10i", *([0] * 10)) + struct.pack("<10i", *([0] * 10))
    data += bytes(buttons["button_down"]) + bytes(buttons["button_released"]) + bytes(buttons["button_pressed"])
    data += bytes(10) + bytes(10) + struct.pack("<4i", 0, 0, 0, 0)
    assert len(data) == FRAME_SIZE, len(data)
    return data


def main():
    lines = sys.stdin.read().split("\n")
    if lines and lines[-1] == "":
        lines.pop()
    with open(sys.argv[1], "wb") as out:
        for line in lines:
            out.write(frame(line.split()))


if __name__ == "__main__":
    main()
