"""FreeType's and the font tables' own answers for a TrueType face, read with
freetype-py and fontTools: one line per code for the font tests.

usage: font_reference.py FONT SIZE CODE...
  line "face LINE_SPACING MAX_ADVANCE ASCENDER" (whole pixels, rounded up),
  then per code "CODE ADVANCE OFFSET HEIGHT HMTX TOP W H PITCH HEXBITS"
"""
import math
import sys

import freetype
from fontTools.ttLib import TTFont


def up(v):
    return (v + 63) >> 6


path, size = sys.argv[1], int(sys.argv[2])
face = freetype.Face(path)
face.set_char_size(0, size * 64, 0, 0)
face.select_charmap(freetype.FT_ENCODING_UNICODE)
m = face.size
print("face", up(m.height), up(m.max_advance), up(m.ascender))
tt = TTFont(path)
cmap = tt.getBestCmap()
hmtx = tt["hmtx"]
units = tt["head"].unitsPerEm
for word in sys.argv[3:]:
    code = int(word)
    face.load_glyph(face.get_char_index(code), freetype.FT_LOAD_DEFAULT)
    g = face.glyph.metrics
    advance, offset = up(g.horiAdvance), up(g.horiBearingX)
    height = up(g.height) - up(g.horiBearingY) + up(m.ascender)
    top = up(m.ascender - g.horiBearingY)
    width_units = hmtx[cmap[code]][0] if code in cmap else 0
    face.glyph.render(freetype.FT_RENDER_MODE_NORMAL)
    b = face.glyph.bitmap
    bits = bytes(b.buffer).hex() or "-"
    print(code, advance, offset, height, "%.4f" % (width_units * size / units), top, b.width, b.rows, b.pitch, bits)
