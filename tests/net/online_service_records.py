"""Result records of the online-service library, laid out with struct at the
offsets the bridge reads, for the bridge's tests (an independent writer of the
layouts). Reads a JSON list of records from standard input, each an object
with "kind" and the fields to set (the rest are zero), and writes one line of
hexadecimal per record. "words" records are lists of int32 ("values")."""
import json
import struct
import sys

DETAILS = {
    "item_id": ("<Q", 0), "result": ("<i", 8), "file_type": ("<i", 12),
    "creator_app_id": ("<I", 16), "consumer_app_id": ("<I", 20),
    "title": (129, 24), "description": (8000, 153), "owner_id": ("<Q", 8160),
    "time_created": ("<I", 8168), "time_updated": ("<I", 8172), "time_added": ("<I", 8176),
    "visibility": ("<i", 8180), "banned": ("<B", 8184), "accepted": ("<B", 8185),
    "tags_truncated": ("<B", 8186), "tags": (1025, 8187), "file_handle": ("<Q", 9216),
    "preview_file_handle": ("<Q", 9224), "source": (260, 9232), "file_size": ("<i", 9492),
    "preview_file_size": ("<i", 9496), "url": (256, 9500), "votes_up": ("<I", 9756),
    "votes_down": ("<I", 9760), "score": ("<f", 9764), "child_count": ("<I", 9768),
}

LAYOUTS = {
    "overlay": (1, {"active": ("<B", 0)}),
    "stats_received": (24, {"game_id": ("<Q", 0), "result": ("<i", 8)}),
    "stats_stored": (16, {"game_id": ("<Q", 0), "result": ("<i", 8)}),
    "achievement_stored": (152, {"game_id": ("<Q", 0)}),
    "board_found": (16, {"board": ("<Q", 0), "found": ("<B", 8)}),
    "scores_downloaded": (24, {"board": ("<Q", 0), "entries": ("<Q", 8), "count": ("<i", 16)}),
    "score_uploaded": (32, {"success": ("<B", 0), "board": ("<Q", 8), "score": ("<i", 16), "changed": ("<B", 20)}),
    "file_shared": (280, {"result": ("<i", 0)}),
    "file_published": (24, {"result": ("<i", 0)}),
    "subscribe_result": (16, {"result": ("<i", 0), "item_id": ("<Q", 8)}),
    "file_downloaded": (296, {"result": ("<i", 0), "handle": ("<Q", 8), "file_name": (272, 24)}),
    "item_notice": (16, {"item_id": ("<Q", 0), "app_id": ("<I", 8)}),
    "item_installed": (16, {"app_id": ("<I", 0), "item_id": ("<Q", 8)}),
    "query_completed": (24, {"query": ("<Q", 0), "result": ("<i", 8), "returned": ("<I", 12),
                             "total": ("<I", 16), "cached": ("<B", 20)}),
    "details": (9776, DETAILS),
    "item_details": (9784, dict(DETAILS, cached=("<B", 9776))),
    "item_created": (24, {"result": ("<i", 0), "item_id": ("<Q", 8), "legal": ("<B", 16)}),
    "item_submitted": (8, {"result": ("<i", 0), "legal": ("<B", 4)}),
    "entry": (32, {"user": ("<Q", 0), "rank": ("<i", 8), "score": ("<i", 12), "detail_count": ("<i", 16),
                   "content": ("<Q", 24)}),
}


def record(spec):
    kind = spec["kind"]
    if kind == "words":
        return struct.pack("<%di" % len(spec["values"]), *spec["values"])
    size, fields = LAYOUTS[kind]
    out = bytearray(size)
    for name, value in spec.items():
        if name == "kind":
            continue
        form, offset = fields[name]
        if isinstance(form, int):
            # A text field: its bytes, zero-padded; a text as long as the field has no zero.
            data = value.encode("utf-8")
            if len(data) > form:
                raise ValueError("%s is longer than its %d bytes" % (name, form))
            out[offset:offset + len(data)] = data
        else:
            struct.pack_into(form, out, offset, value)
    return bytes(out)


for spec in json.load(sys.stdin):
    print(record(spec).hex())
