"""An independent WELL512 generator seeded through the linear congruential
sequence, for checking the runtime's random numbers."""

M32 = 0xFFFFFFFF
STANDARD_MASK = 0xDA442D24
ALTERNATIVE_MASK = 0xDA442D20


class Well512:
    def __init__(self, seed, mask=STANDARD_MASK):
        self.mask = mask
        self.s = []
        b = seed
        for _ in range(16):
            x = (b * 214013 + 2531011) & M32
            if x & 0x80000000:
                x -= 1 << 32
            b = (x >> 16) & 0x7FFFFFFF
            self.s.append(b)
        self.i = 0

    def next(self):
        s, i = self.s, self.i
        a = s[i]
        c = s[(i + 13) & 15]
        bb = (a ^ c ^ (a << 16) ^ (c << 15)) & M32
        c = s[(i + 9) & 15]
        c = (c ^ (c >> 11)) & M32
        a = s[i] = (bb ^ c) & M32
        d = (a ^ ((a << 5) & self.mask)) & M32
        i = (i + 15) & 15
        a = s[i]
        s[i] = (a ^ bb ^ d ^ (a << 2) ^ (bb << 18) ^ (c << 28)) & M32
        self.i = i
        return s[i]


if __name__ == "__main__":
    import sys
    # Arguments: pairs of seed and mask; prints 10000 outputs per pair, one line each.
    args = [int(a, 0) for a in sys.argv[1:]]
    for seed, mask in zip(args[0::2], args[1::2]):
        w = Well512(seed, mask)
        print(" ".join(str(w.next()) for _ in range(10000)))
