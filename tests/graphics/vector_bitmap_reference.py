# Bitmap items of vector sprites as Pillow and zlib make them: writes into the
# folder given the parts of each format and, beside them, the RGBA pixels
# Pillow reads from the same image (name.rgba, width and height in name.size).
import os
import sys
import zlib

from PIL import Image

d = sys.argv[1]
os.makedirs(d, exist_ok=True)


def put(name, data):
    open(os.path.join(d, name), 'wb').write(data)


def reference(name, im):
    im = im.convert('RGBA')
    put(name + '.rgba', im.tobytes())
    put(name + '.size', ('%d %d' % im.size).encode())


w, h = 13, 7
im = Image.new('RGBA', (w, h))
im.putdata([((x * 19) % 256, (y * 33) % 256, (x * y * 7) % 256, 255) for y in range(h) for x in range(w)])
im.convert('RGB').save(os.path.join(d, 'image.jpg'), quality=95)
jpeg = open(os.path.join(d, 'image.jpg'), 'rb').read()
reference('jpeg', Image.open(os.path.join(d, 'image.jpg')))

# The JPEG split into shared tables (quantisation and Huffman segments) and the rest.
tables, image, pos = b'\xff\xd8', b'\xff\xd8', 2
while True:
    marker = jpeg[pos + 1]
    if marker == 0xDA:
        image += jpeg[pos:]
        break
    length = int.from_bytes(jpeg[pos + 2:pos + 4], 'big')
    segment = jpeg[pos:pos + 2 + length]
    if marker in (0xDB, 0xC4):
        tables += segment
    else:
        image += segment
    pos += 2 + length
put('tables', tables + b'\xff\xd9')
put('image-without-tables', image)

alpha = bytes((x * 20 + y * 3) % 256 for y in range(h) for x in range(w))
put('alpha.zlib', zlib.compress(alpha))
with_alpha = Image.open(os.path.join(d, 'image.jpg')).convert('RGBA')
with_alpha.putalpha(Image.frombytes('L', (w, h), alpha))
reference('jpeg-alpha', with_alpha)

im.putpixel((2, 3), (10, 20, 30, 128))
im.save(os.path.join(d, 'image.png'))
reference('png', Image.open(os.path.join(d, 'image.png')))

im.convert('RGB').convert('P', palette=Image.ADAPTIVE, colors=256).save(os.path.join(d, 'image.gif'), optimize=False)
reference('gif', Image.open(os.path.join(d, 'image.gif')))

# Palette indices, rows padded to 4 bytes; index 6 is past the five colours.
palette = [(255, 0, 0, 255), (0, 255, 0, 128), (0, 0, 255, 255), (9, 8, 7, 0), (200, 100, 50, 255)]
pw, ph = 5, 3
indices = [[(x + 2 * y) % 5 if (x, y) != (4, 2) else 6 for x in range(pw)] for y in range(ph)]
put('indices', b''.join(bytes(row) + bytes(8 - pw) for row in indices))
put('palette', b''.join(bytes(c) for c in palette))
pal = Image.new('RGBA', (pw, ph))
pal.putdata([palette[i] if i < len(palette) else (0, 0, 0, 0) for row in indices for i in row])
reference('palette', pal)

put('rgba', im.tobytes())
reference('rgba', im)
