"""Checks a frame of drawn health bars with Pillow.

  python3 health_bar_check.py FRAME.png ROOM_COLOUR < bars

Each input line is one bar as drawn: x1 y1 x2 y2 health back-choice bar-choice;
or "drawn X1 Y1 X2 Y2" (something other than the room colour lies in the box)
or "blank X1 Y1 X2 Y2" (only the room colour lies in it).
The colours come from the action's table (0x00BBGGRR): the back colour by back
choice, the colours at health 0, 50 and 100 by bar choice. Prints one line per
pixel that differs from what the bar should show there; nothing when all match.
"""
import sys

from PIL import Image

BACK = [0x000000, 0x000000, 0x808080, 0xC0C0C0, 0xFFFFFF, 0x000080, 0x008000, 0x008080, 0x800000,
        0x800080, 0x808000, 0x0000FF, 0x00FF00, 0x00FFFF, 0xFF0000, 0xFF00FF, 0xFFFF00, 0x000000]
BARS = {0: (0x0000FF, 0x00FFFF, 0x00FF00), 1: (0x000000, 0x808080, 0xFFFFFF)}
for n in range(2, 19):
    BARS[n] = (BACK[n - 1],) * 3


def rgb(c):
    return (c & 0xFF, (c >> 8) & 0xFF, (c >> 16) & 0xFF)


def main():
    image = Image.open(sys.argv[1]).convert("RGB")
    room = rgb(int(sys.argv[2], 0))
    bad = 0
    for line in sys.stdin:
        if not line.split():
            continue
        words = line.split()
        if words[0] in ("drawn", "blank"):
            x1, y1, x2, y2 = (int(w) for w in words[1:])
            pixels = [image.getpixel((x, y)) for x in range(x1, x2) for y in range(y1, y2)]
            marked = sum(1 for p in pixels if max(abs(a - b) for a, b in zip(p, room)) > 2)
            if (words[0] == "drawn") != (marked > 0):
                bad += 1
                print(f"{line.strip()}: {marked} pixels differ from the room colour")
            continue
        x1, y1, x2, y2, health, back, bar = (int(float(w)) for w in words)
        inside = room if back < 1 else rgb(BACK[back])
        low, middle, high = BARS[bar]
        filled = {0: None, 50: rgb(middle), 100: rgb(high)}[health]
        my = (y1 + y2) // 2
        width = x2 - x1
        expect = [
            ((x1 + width // 4, my), filled or inside, "left quarter"),
            ((x1 + 3 * width // 4, my), rgb(high) if health == 100 else inside, "right quarter"),
        ]
        # The black border lies on the edge pixels of the back when it is shown,
        # else of the filled part (none at health 0); the pixels just outside keep
        # the room colour.
        if back >= 1 or health > 0:
            fx2 = x2 if back >= 1 else x1 + width * health // 100
            mx = (x1 + fx2) // 2
            black = (0, 0, 0)
            for x, y, what in ((x1, my, "left"), (fx2, my, "right"), (mx, y1, "top"), (mx, y2, "bottom"),
                               (x1, y1, "top left"), (fx2, y1, "top right"), (x1, y2, "bottom left"),
                               (fx2, y2, "bottom right")):
                expect.append(((x, y), black, what + " border"))
            for x, y, what in ((x1 - 1, my, "left"), (fx2 + 1, my, "right"), (mx, y1 - 1, "top"),
                               (mx, y2 + 1, "bottom")):
                expect.append(((x, y), room, "outside the " + what + " border"))
        for (x, y), want, what in expect:
            got = image.getpixel((x, y))
            if max(abs(a - b) for a, b in zip(got, want)) > 2:
                bad += 1
                print(f"bar {line.strip()}: {what} at ({x}, {y}) is {got}, not {want}")
    return 0 if bad == 0 else 1


if __name__ == "__main__":
    main()
