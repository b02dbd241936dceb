#!/usr/bin/env python3
"""Reads a data file and its debug-information file written from
tests/fixtures/tools/example.game.txt and checks them field by field with
struct, independently of the C++ reader. With --assets DATAFILE OPTIONSFILE it
checks the options, language, texture-page and texture chunks and the options
file written from tests/fixtures/tools/assets.game.txt instead. Exit status 0
when every check holds.

check_data_file.py objects DATA VERSION checks the OBJT and TMLN chunks of a
data file written from tests/fixtures/tools/objects.game.txt instead, and
check_data_file.py rooms DATA the ROOM chunk of one written from
tests/fixtures/world/rooms.game.txt with the second room in entry format 2.

check_data_file.py layers DATA checks the layer lists of the ROOM entries of
one written from tests/fixtures/world/layers.game.txt.

check_data_file.py sprites DATA prints one line per SPRT entry as struct reads
it (fields, kind, frames with their texture-page records, packed masks and the
bounding radius in single precision), for the C++ test to compare with the
loaded sprite table.

check_data_file.py backgrounds DATA prints one line per BGND entry the same way
(flags, size from the texture-page record, and in layer mode for entry format 2
and later the tile-set values and the frame table)."""
import math
import struct
import sys


def fail(message):
    print("check_data_file: " + message)
    sys.exit(1)


def expect(condition, message):
    if not condition:
        fail(message)


def chunks_of(data):
    expect(data[:4] == b"FORM", "no FORM tag")
    (length,) = struct.unpack_from("<I", data, 4)
    expect(length == len(data) - 8, "FORM length %d does not match size %d" % (length, len(data)))
    found, at = [], 8
    while at < len(data):
        tag = data[at:at + 4].decode("ascii")
        (size,) = struct.unpack_from("<I", data, at + 4)
        found.append((tag, at + 8, size))
        at += 8 + size
    expect(at == len(data), "chunks do not end at the end of the file")
    return found


def text_at(data, offset):
    end = data.index(b"\0", offset)
    return data[offset:end].decode("utf-8")


def i32(data, at):
    return struct.unpack_from("<i", data, at)[0]


def check_objects(data, version):
    chunks = chunks_of(data)
    tags = [c[0] for c in chunks]
    expect(tags[-2:] == ["TMLN", "OBJT"], "chunk order %r" % tags)
    chunk = {tag: at for tag, at, size in chunks}
    hit, tick = 0, 1  # code indices

    def action_code(list_at):
        (count,) = struct.unpack_from("<i", data, list_at)
        if count == 0:
            return None
        action = i32(data, list_at + 4)
        return i32(data, action + 32)

    objt = chunk["OBJT"]
    expect(i32(data, objt) == 3, "object count")
    entries = [i32(data, objt + 4 + 4 * k) for k in range(3)]
    expect(entries[1] == 0, "index 1 has no object")

    def kind_lists(at):
        (k,) = struct.unpack_from("<i", data, at)
        expect(k == 12, "kind list count %d" % k)
        found = {}
        for kind in range(k):
            lst = i32(data, at + 4 + 4 * kind)
            for m in range(i32(data, lst)):
                e = i32(data, lst + 4 + 4 * m)
                found[(kind, i32(data, e))] = action_code(e + 4)
        return found

    wall = entries[0]
    expect(text_at(data, i32(data, wall)) == "wall", "wall name")
    expect(struct.unpack_from("<8i", data, wall)[1:] == (3, 1, 1, -10, 0, -1, 4), "wall fields")
    ball = entries[2]
    expect(text_at(data, i32(data, ball)) == "ball", "ball name")
    expect(struct.unpack_from("<8i", data, ball)[1:] == (-1, 0, 0, 0, 1, 0, -1), "ball fields")
    after = 32
    if version >= 6:
        physics = struct.unpack_from("<iiiffiffi", data, ball + 32)
        expect(physics == (1, 1, 2, 0.25, 0.5, -3, 0.125, 0.75, 2), "ball physics %r" % (physics,))
        after = 32 + 36
        if version >= 9:
            expect(struct.unpack_from("<fii", data, ball + 68) == (0.375, 0, 1), "friction, awake, kinematic")
            after += 12
        points = struct.unpack_from("<4f", data, ball + after)
        expect(points == (1.5, -2.0, 8.0, 0.25), "points %r" % (points,))
        after += 16
    expect(kind_lists(wall + (after if version < 6 else 32 + (48 if version >= 9 else 36))) == {(3, 0): tick}, "wall events")
    expect(kind_lists(ball + after) == {(4, 0): hit, (3, 1): None}, "ball events")

    tmln = chunk["TMLN"]
    expect(i32(data, tmln) == 1, "timeline count")
    entry = i32(data, tmln + 4)
    expect(text_at(data, i32(data, entry)) == "path", "timeline name")
    expect(i32(data, entry + 4) == 2, "moment count")
    steps = [i32(data, entry + 8 + 8 * m) for m in range(2)]
    codes = [action_code(i32(data, entry + 12 + 8 * m)) for m in range(2)]
    expect(steps == [5, 12] and codes == [tick, hit], "moments %r %r" % (steps, codes))
    print("check_data_file: objects ok")


def check_rooms(data):
    chunk = {tag: at for tag, at, size in chunks_of(data)}
    room_at = chunk["ROOM"]
    (count,) = struct.unpack_from("<I", data, room_at)
    expect(count == 2, "room count %d" % count)
    first, second = struct.unpack_from("<II", data, room_at + 4)
    (name, caption, width, height, speed, persistent, colour, show_colour, code, flags, entry_format, backgrounds,
     views, instances, tiles, physics) = struct.unpack_from("<IIiiiiIiiHhIIIIi", data, first)
    expect(text_at(data, name) == "first" and text_at(data, caption) == "The first room", "room texts")
    expect((width, height, speed, persistent, colour, show_colour) == (800, 600, 60, 1, 0x00FF8040, 0),
           "room settings")
    expect(code == 0 and flags == 3 and entry_format == 1 and physics == 0, "code %d flags %d format %d" %
           (code, flags, entry_format))
    gravity = struct.unpack_from("<fff", data, first + 76)
    expect(gravity == (0.0, 10.0, struct.unpack("<f", struct.pack("<f", 0.1))[0]), "physics %r" % (gravity,))

    def pointer_list(at, size):
        (n,) = struct.unpack_from("<I", data, at)
        return [data[p:p + size] for p in struct.unpack_from("<%dI" % n, data, at + 4)]
    (background,) = pointer_list(backgrounds, 40)
    expect(struct.unpack("<10i", background) == (1, 0, 4, 10, 20, 1, 0, 2, -3, 0), "background entry")
    (view,) = pointer_list(views, 56)
    expect(struct.unpack("<14i", view) == (1, 5, 6, 400, 300, 10, 20, 800, 600, 40, 30, 5, 6, 1), "view entry")
    listed = pointer_list(instances, 36)
    expect(len(listed) == 3, "instance count")
    expect(struct.unpack("<5i2fIf", listed[0]) == (100, 50, 1, 100001, 1, 2.0, 0.5, 0x80FF0000, 45.0),
           "instance entry %r" % (struct.unpack("<5i2fIf", listed[0]),))
    expect(struct.unpack("<5i", listed[2][:20]) == (1, 1, -1, 100003, -1), "third instance")
    (tile,) = pointer_list(tiles, 48)
    expect(struct.unpack("<9i2fI", tile) == (8, 16, 3, 2, 4, 16, 24, 1000, 10000001, 1.5, 2.0, 0xFF00FF00),
           "tile entry")
    (name, flags, entry_format, layers) = (i32(data, second), struct.unpack_from("<H", data, second + 36)[0],
                                           struct.unpack_from("<h", data, second + 38)[0], i32(data, second + 88))
    expect(text_at(data, name) == "blank" and flags == 0 and entry_format == 2, "second room")
    expect(i32(data, second + 40) == 0 or pointer_list(i32(data, second + 40), 40) == [], "no backgrounds")
    expect(layers != 0 and pointer_list(layers, 4) == [], "an empty layer list")
    print("check_data_file: rooms ok")


def check_layers(data):
    chunk = {tag: at for tag, at, size in chunks_of(data)}
    room_at = chunk["ROOM"]
    layered, plain = struct.unpack_from("<2I", data, room_at + 4)
    expect(struct.unpack_from("<h", data, layered + 38)[0] == 2, "entry format")

    def offsets(at):
        (n,) = struct.unpack_from("<I", data, at)
        return list(struct.unpack_from("<%dI" % n, data, at + 4))
    expect(offsets(i32(data, plain + 88)) == [], "the plain room's empty layer list")
    records = offsets(i32(data, layered + 88))
    expect(len(records) == 6, "layer count %d" % len(records))
    heads = [struct.unpack_from("<I3i4fi", data, at) for at in records]
    names = [text_at(data, h[0]) if h[0] else None for h in heads]
    expect(names == ["Backdrop", "Ships", "Assets", "Ground", "Odd", None], "layer names %r" % names)
    expect([h[1:4] for h in heads] == [(10, 1, 500), (11, 2, 100), (12, 3, 200), (13, 4, 300), (14, 7, 600),
                                       (15, 2, 100)], "ids, types and depths")
    expect(heads[0][4:] == (1.5, 2.0, 0.5, -1.0, 1), "offsets, speeds and visible")
    expect(heads[4][8] == 0, "an invisible layer")
    backdrop = struct.unpack_from("<6iI2f", data, records[0] + 36)
    expect(backdrop == (1, 0, 0, 1, 0, 1, 0x80FF0000, 2.0, 3.0), "background layer %r" % (backdrop,))
    (count,) = struct.unpack_from("<i", data, records[1] + 36)
    expect(count == 2 and struct.unpack_from("<2i", data, records[1] + 40) == (100002, 999), "instance layer")
    expect(i32(data, records[5] + 36) == 0, "an empty instance layer")
    tiles, sprites = struct.unpack_from("<2I", data, records[2] + 36)
    tile_records = [struct.unpack_from("<9i2fI", data, at) for at in offsets(tiles)]
    expect(tile_records == [(4, 8, 0, 1, 2, 16, 24, 9, 77, 1.5, 2.0, 0x80112233),
                            (5, 9, 0, 0, 0, 8, 8, 0, 78, 1.0, 1.0, 0xFF000000)], "asset tiles %r" % tile_records)
    (sprite,) = [struct.unpack_from("<I3i2fI3f", data, at) for at in offsets(sprites)]
    expect(text_at(data, sprite[0]) == "deco" and sprite[1:] == (0, 30, 40, 2.0, 3.0, 0x80FF0000, 1.5, 2.0, 45.0),
           "asset sprite %r" % (sprite,))
    tileset, width, height = struct.unpack_from("<3i", data, records[3] + 36)
    cells = struct.unpack_from("<6I", data, records[3] + 48)
    expect((tileset, width, height) == (0, 3, 2) and cells == (1, 2, 3, 0x10000004, 5, 6), "tile layer")
    print("check_data_file: layers ok")


def check_assets(data, options_text):
    chunks = chunks_of(data)
    tags = [c[0] for c in chunks]
    expect(tags == ["GEN8", "OPTN", "STRG", "TPAG", "TXTR", "LANG"], "chunk order %r" % tags)
    chunk = {tag: (at, size) for tag, at, size in chunks}

    optn, optn_size = chunk["OPTN"]
    marker, fmt, flags = struct.unpack_from("<iiQ", data, optn)
    expect((marker, fmt, flags) == (-1, 2, 0x00200091), "options header %r" % ((marker, fmt, hex(flags)),))
    fields = struct.unpack_from("<iIiiiii", data, optn + 0x10)
    expect(fields == (7, 0x00FF8040, 2, 3, 4, 0, 0), "option fields %r" % (fields,))
    expect(i32(data, optn + 0x38) == 255, "value at 0x38")
    count = i32(data, optn + 0x3C)
    expect(count == 2 and optn_size == 0x40 + 8 * count, "constant count")
    pairs = [(text_at(data, i32(data, optn + 0x40 + 8 * k)), text_at(data, i32(data, optn + 0x44 + 8 * k)))
             for k in range(count)]
    expect(pairs == [("GAME_VERSION", "12"), ("long name", 'a "quoted" value')], "constants %r" % pairs)

    lang, lang_size = chunk["LANG"]
    _, languages, entries = struct.unpack_from("<iii", data, lang)
    expect((languages, entries) == (2, 2), "language counts")
    names = [text_at(data, i32(data, lang + 12 + 4 * k)) for k in range(entries)]
    expect(names == ["greeting", "farewell"], "entry names %r" % names)
    table = []
    at = lang + 12 + 4 * entries
    for _ in range(languages):
        table.append([text_at(data, i32(data, at + 4 * k)) for k in range(2 + entries)])
        at += 8 + 4 * entries
    expect(table == [["English", "", "Hello", "Bye"], ["German", "DE", "Hallo", "Tschuess"]], "languages %r" % table)
    expect(at == lang + lang_size, "language chunk size")

    tpag, tpag_size = chunk["TPAG"]
    expect(i32(data, tpag) == 2, "texture-page count")
    records = [struct.unpack_from("<10Hh", data, i32(data, tpag + 4 + 4 * k)) for k in range(2)]
    expect(records == [(0, 0, 16, 16, 1, 2, 14, 12, 16, 16, 1), (16, 0, 8, 8, 0, 0, 8, 8, 8, 8, -1)],
           "texture pages %r" % records)
    expect(i32(data, tpag + 4) == tpag + 12 and tpag_size == 12 + 2 * 22, "texture-page layout")

    txtr, txtr_size = chunk["TXTR"]
    expect(i32(data, txtr) == 2, "texture count")
    first = struct.unpack_from("<II", data, i32(data, txtr + 4))
    second = struct.unpack_from("<II", data, i32(data, txtr + 8))
    expect(first[0] == 0 and data[first[1]:first[1] + 5] == bytes([1, 2, 3, 4, 5]), "first texture %r" % (first,))
    expect(second == (1, 0), "second texture %r" % (second,))
    expect(first[1] + 5 == txtr + txtr_size, "texture payload at the chunk's end")

    expected = "[Runtime]\nDebugMode=1\nDebuggerHeartbeat=localhost:7001\n[Graphics]\nSleepMargin=3\n"
    expect(options_text == expected, "options file %r" % options_text)
    print("check_data_file: ok")


def f32(value):
    return struct.unpack("<f", struct.pack("<f", value))[0]


def describe_sprites(data):
    chunks = {tag: (at, size) for tag, at, size in chunks_of(data)}
    gen_at, _ = chunks["GEN8"]
    layer_mode = i32(data, gen_at + 0x2C) >= 2
    at, _ = chunks["SPRT"]
    (count,) = struct.unpack_from("<I", data, at)
    for k in range(count):
        (entry,) = struct.unpack_from("<I", data, at + 4 + 4 * k)
        if entry == 0:
            print("empty")
            continue
        (name_at,) = struct.unpack_from("<I", data, entry)
        w, h, left, right, bottom, top = struct.unpack_from("<6i", data, entry + 4)
        transparent, smooth, preload, mode = [i32(data, entry + o) for o in (0x1C, 0x20, 0x24, 0x28)]
        precise, xo, yo, frames = [i32(data, entry + o) for o in (0x2C, 0x30, 0x34, 0x38)]
        name = text_at(data, name_at) if name_at else "-"
        kind, speed, pos = 0, 1.0, entry + 0x3C
        read_frames = True
        if frames == -1:
            kind = i32(data, entry + 0x40)
            pos = entry + 0x44
            if layer_mode:
                speed = struct.unpack_from("<f", data, pos)[0]
                pos += 4
            frames = 0
            if kind == 0 and layer_mode:
                frames = i32(data, pos)
                pos += 4
            read_frames = kind == 0
        elif layer_mode and frames == 0:
            frames = i32(data, pos)
            pos += 4
        pages, masks, mask_hex = [], 0, ""
        if read_frames:
            for f in range(frames):
                (record,) = struct.unpack_from("<I", data, pos + 4 * f)
                pages.append("-" if record == 0 else ",".join(str(v) for v in struct.unpack_from("<10Hh", data, record)))
            pos += 4 * frames
            masks = i32(data, pos)
            if masks > 0:
                size = masks * h * ((w + 7) // 8)
                mask_hex = data[pos + 4:pos + 4 + size].hex().upper()
        radius = 0
        if kind == 0:
            for cx in (0, w):
                for cy in (0, h):
                    dx, dy = cx - xo, cy - yo
                    distance = f32(math.sqrt(f32(f32(dx * dx) + f32(dy * dy))))
                    radius = max(radius, math.ceil(distance))
        print("%s size=%d,%d box=%d,%d,%d,%d flags=%d%d%d%d mode=%d origin=%d,%d kind=%d frames=%d speed=%s pages=%s "
              "masks=%d perframe=%d bytes=%s radius=%d" % (
                  name, w, h, left, top, right, bottom, transparent != 0, smooth != 0, preload != 0, precise != 0,
                  mode, xo, yo, kind, 0x7FFFFFFF if kind == 2 else frames, "%08X" % struct.unpack("<I", struct.pack("<f", speed))[0], ";".join(pages),
                  max(masks, 0), masks == frames if masks > 0 else 1, mask_hex, radius))


def describe_backgrounds(data):
    chunks = {tag: (at, size) for tag, at, size in chunks_of(data)}
    gen_at, _ = chunks["GEN8"]
    layer_mode = i32(data, gen_at + 0x2C) >= 2
    at, _ = chunks["BGND"]
    (count,) = struct.unpack_from("<I", data, at)
    for k in range(count):
        (entry,) = struct.unpack_from("<I", data, at + 4 + 4 * k)
        if entry == 0:
            print("empty")
            continue
        name_at, transparent, smooth, preload, page, form = struct.unpack_from("<5Ii", data, entry)
        name = text_at(data, name_at) if name_at else "-"
        w, h = struct.unpack_from("<2h", data, page + 16) if page else (0, 0)
        tiles, time, frames = [0] * 7, 0, []
        if layer_mode and form >= 2:
            tiles = list(struct.unpack_from("<7i", data, entry + 24))
            (time,) = struct.unpack_from("<q", data, entry + 56)
            frames = list(struct.unpack_from("<%di" % (tiles[5] * tiles[6]), data, entry + 64))
        print("%s size=%d,%d flags=%d%d%d page=%d tiles=%s time=%d frames=%s" % (
            name, w, h, transparent != 0, smooth != 0, preload != 0, page != 0, ",".join(map(str, tiles)), time,
            ",".join(map(str, frames))))


def main():
    if sys.argv[1] == "backgrounds":
        describe_backgrounds(open(sys.argv[2], "rb").read())
        return
    if sys.argv[1] == "sprites":
        describe_sprites(open(sys.argv[2], "rb").read())
        return
    if sys.argv[1] == "--assets":
        check_assets(open(sys.argv[2], "rb").read(), open(sys.argv[3], "r").read())
        return
    if sys.argv[1] == "layers":
        check_layers(open(sys.argv[2], "rb").read())
        sys.exit(0)
    if sys.argv[1] == "rooms":
        check_rooms(open(sys.argv[2], "rb").read())
        return
    if sys.argv[1] == "objects":
        check_objects(open(sys.argv[2], "rb").read(), int(sys.argv[3]))
        return
    data = open(sys.argv[1], "rb").read()
    debug = open(sys.argv[2], "rb").read()
    version = int(sys.argv[3]) if len(sys.argv) > 3 else 15
    chunks = chunks_of(data)
    tags = [c[0] for c in chunks]
    expect(tags == ["GEN8", "OPTN", "STRG", "CODE", "VARI", "FUNC", "SCPT", "GLOB"], "chunk order %r" % tags)
    chunk = {tag: (at, size) for tag, at, size in chunks}

    # No options described: the newer layout with the runtime's default bits and the collision tree (bit 26) on.
    optn, optn_size = chunk["OPTN"]
    defaults = (1 << 4) | (1 << 9) | (0x1F << 10) | (1 << 16) | (1 << 18) | (1 << 26)
    expect(struct.unpack_from("<iiQ", data, optn) == (-1, 2, defaults), "default options")
    expect(struct.unpack_from("<iI", data, optn + 0x10) == (100, 0xFFFFFF), "default options value and colour")
    expect(struct.unpack_from("<iI", data, optn + 0x38) == (255, 0) and optn_size == 0x40, "default options end")

    gen, _ = chunk["GEN8"]
    expect(data[gen + 1] == version, "version byte")
    expect(text_at(data, i32(data, gen + 0x08)) == "example", "name text")
    expect(text_at(data, i32(data, gen + 0x28)) == "Example", "game name text")
    expect(i32(data, gen + 0x0C) == 100000 and i32(data, gen + 0x10) == 10000000, "first ids")
    expect(i32(data, gen + 0x2C) == 2, "mode field")
    expect(struct.unpack_from("<ii", data, gen + 0x3C) == (320, 240), "window size")
    expect(text_at(data, i32(data, gen + 0x64)) == "Example Game", "display name")
    expect(struct.unpack_from("<Q", data, gen + 0x70)[0] == 0xFFFFFFFFFFFFFFFF, "feature bits")
    order_at = 0x80 if version >= 14 else 0x7C
    expect(struct.unpack_from("<ii", data, gen + order_at) == (1, 0), "room order")
    expect(struct.unpack_from("<f", data, gen + order_at + 8 + 40)[0] == 60.0, "game speed")

    strg, _ = chunk["STRG"]
    strings = []
    for k in range(i32(data, strg)):
        record = i32(data, strg + 4 + 4 * k)
        (n,) = struct.unpack_from("<i", data, record)
        expect(data[record + 4 + n] == 0, "string record %d is not terminated" % k)
        strings.append(data[record + 4:record + 4 + n].decode("utf-8"))
    expect(strings[0] == "hello, world", "string constant 0")

    code, _ = chunk["CODE"]
    count = i32(data, code)
    entries = {}
    for k in range(count):
        e = i32(data, code + 4 + 4 * k)
        name = text_at(data, i32(data, e))
        length = i32(data, e + 4)
        if version >= 15:
            locals_count, args = struct.unpack_from("<HH", data, e + 8)
            bytecode = e + 12 + i32(data, e + 12)
            start = i32(data, e + 16)
        else:
            locals_count, args, bytecode, start = 0, 0, e + 8, 0
        entries[name] = (k, length, locals_count, args, bytecode, start)
    expect(list(entries) == ["init", "scr_add", "step"], "code names %r" % list(entries))
    expect(entries["init"][1] == 32, "init length")
    if version >= 15:
        expect(entries["scr_add"][2:4] == (1, 2), "scr_add locals and arguments")
    # The first word of init is pushi.e 0 (opcode 0x84, type 15); the older
    # numbering has no short push and stores a plain push of the immediate (0x80).
    first_word = 0x840F0000 if version >= 15 else 0x800F0000
    expect(struct.unpack_from("<I", data, entries["init"][4])[0] == first_word, "first instruction of init")
    # The call in step has the argument count 1 in its low bits (call is old opcode 0xDA).
    call_word = 0xD9020001 if version >= 15 else 0xDA020001
    expect(struct.unpack_from("<I", data, entries["step"][4] + 8)[0] == call_word, "call word")
    if version < 15:
        # cmp.i.i gt (relation 6) is the sixth of the older compares, 0x16; bt/bf/b keep their shape bits.
        words = struct.unpack_from("<%dI" % (entries["step"][1] // 4), data, entries["step"][4])
        expect(0x16220600 in words, "older compare in step %r" % [hex(w) for w in words])

    def chain(first, refs, step_bits):
        """Walks a reference chain as the loader does; returns the referring positions."""
        seen, r = [], first
        for _ in range(refs):
            seen.append(r)
            (v,) = struct.unpack_from("<I", data, r + 4)
            if step_bits == 32:
                step = struct.unpack_from("<i", data, r + 4)[0]
            else:
                step = v & ((1 << step_bits) - 1)
                if step & (1 << (step_bits - 1)):
                    step -= 1 << step_bits
            r += step
        return seen

    vari, vari_size = chunk["VARI"]
    variables = {}
    if version >= 15:
        expect(struct.unpack_from("<iii", data, vari) == (2, 2, 1), "variable header")
        for at in range(vari + 12, vari + vari_size, 20):
            name = text_at(data, i32(data, at))
            scope, index, refs, first = struct.unpack_from("<iiii", data, at + 4)
            variables[(name, scope)] = (index, chain(first, refs, 28))
        expect(variables[("score", -5)][0] == 0 and variables[("lives", -5)][0] == 1, "global slots")
        expect(variables[("room_speed", -6)][0] == -6, "built-in variable index")
        expect(variables[("total", -7)][0] == 0, "local slot")
        score_refs = variables[("score", -5)][1]
        hp_refs = variables[("hp", -1)][1]
        total_refs = variables[("total", -7)][1]
    else:
        for at in range(vari, vari + vari_size, 12):
            name = text_at(data, i32(data, at))
            refs, first = struct.unpack_from("<ii", data, at + 4)
            variables[name] = chain(first, refs, 29)
        score_refs, hp_refs, total_refs = variables["score"], variables["hp"], variables["total"]
    expect(score_refs == [entries["init"][4] + 8], "score reference")
    expect(hp_refs == [entries["scr_add"][4] + 12, entries["step"][4] + 84], "hp references %r" % hp_refs)
    expect(total_refs == [entries["scr_add"][4] + 32, entries["scr_add"][4] + 40], "total references")
    # Operands keep their flag bits: whole variable and scope in the word.
    for r in hp_refs + score_refs:
        expect(struct.unpack_from("<I", data, r + 4)[0] & 0xE0000000 == 0xA0000000, "operand flags at %d" % r)

    func, func_size = chunk["FUNC"]
    at = func
    if version >= 15:
        expect(i32(data, func) == 2, "function count")
        at += 4
    functions = {}
    for _ in range(2):
        name = text_at(data, i32(data, at))
        refs, first = struct.unpack_from("<ii", data, at + 4)
        functions[name] = chain(first, refs, 32)
        at += 12
    expect(functions["game_control_write_debug_line"] == [entries["step"][4] + 8], "game_control_write_debug_line reference")
    expect(functions["scr_add"] == [entries["step"][4] + 76], "scr_add reference")
    if version >= 15:
        expect(i32(data, at) == 1, "local-name list count")
        n, code_name = struct.unpack_from("<ii", data, at + 4)
        expect(n == 1 and text_at(data, code_name) == "scr_add", "local-name list")
        index, local_name = struct.unpack_from("<ii", data, at + 12)
        expect(index == 0 and text_at(data, local_name) == "total", "local name")
        expect(at + 20 == func + func_size, "function chunk size")

    scpt, _ = chunk["SCPT"]
    expect(i32(data, scpt) == 1, "script count")
    script = i32(data, scpt + 4)
    expect(text_at(data, i32(data, script)) == "scr_add" and i32(data, script + 4) == 1, "script entry")
    glob, _ = chunk["GLOB"]
    expect(struct.unpack_from("<ii", data, glob) == (1, 0), "global initialisation list")

    dchunks = {tag: (at, size) for tag, at, size in chunks_of(debug)}
    dbgi, _ = dchunks["DBGI"]
    expect(i32(debug, dbgi) == 3, "debug line-table count")
    table = i32(debug, dbgi + 4)
    words = i32(debug, table)
    expect(struct.unpack_from("<%di" % words, debug, table + 4) == (0, 0, 16, 11), "line table of init")
    expect(i32(debug, dbgi + 8) == 0 and i32(debug, dbgi + 12) == 0, "code without lines")
    dscpt, _ = dchunks["SCPT"]
    record = i32(debug, dscpt + 4)
    expect(text_at(debug, i32(debug, record)) == "score = 0;\nlives = 3;", "source text of init")
    expect(i32(debug, dscpt + 8) == 0, "code without source")
    print("check_data_file: ok")


main()
