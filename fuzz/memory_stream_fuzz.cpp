// libFuzzer target over the memory stream's readers: the input is the stream's
// bytes, and its first bytes choose the sequence of reads.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "base/debug_output.h"
#include "base/tracking_allocator.h"
#include "data/memory_stream.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    consoleEchoOff = true;
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // Up to 16 bytes of operations, then the stream's bytes (plain C++, so the
    // target builds with any compiler).
    const size_t opCount = size < 16 ? size : 16;
    std::vector<uint8_t> ops(data, data + opCount);
    std::vector<uint8_t> body(data + opCount, data + size);
    MemoryStream s;
    s.writeBytes(body.data(), int64_t(body.size()));
    s.setPosition(0);
    for (uint8_t op : ops) {
        switch (op % 13) {
            case 0: s.readInt32(); break;
            case 1: s.readReal(); break;
            case 2: freeTracked(s.readNewString()); break;
            case 3: MemoryStream::destroy(s.readSubStream()); break;
            case 4: MemoryStream::destroy(s.readCompressedSubStream()); break;
            case 5: s.skipBlock(); break;
            case 6: s.seek(int8_t(op) * 3, op % 3); break;
            case 7: {
                char* hex = nullptr;
                s.toHexText(&hex);
                MemoryStream back;
                back.fromHexText(hex);
                freeTracked(hex);
                break;
            }
            case 8: {
                MemoryStream view;
                MemoryStream::assignRange(&view, &s, op, op & 1);
                view.writeInt32(op);
                break;
            }
            case 9: s.writeInt64(op); break;
            case 10: {
                // Seeks and positions near the ends of the 64-bit range, then a write there.
                static const int64_t kFar[] = {INT64_MAX, INT64_MAX - 1, INT64_MIN, INT64_MIN + 1,
                                               MemoryStream::kMaxSize, MemoryStream::kMaxSize - 3};
                int64_t far = kFar[(op >> 4) % 6];
                if (op & 8)
                    s.setPosition(far);
                else
                    s.seek(far, (op >> 2) % 3);
                s.writeInt32(op);
                s.setPosition(0);
                break;
            }
            case 11: {
                // Copies whose source lies inside the stream's own block while it grows.
                int64_t from = s.size() > 0 ? (op * 7) % s.size() : 0;
                s.seek(0, 2);
                if (s.data() && s.size() < (1 << 20)) s.writeBytes(s.data() + from, s.size() - from);
                s.setPosition(from);
                break;
            }
            case 12: {
                if (s.size() >= (1 << 20)) break;
                MemoryStream view;
                MemoryStream::assignRange(&view, &s, op, true);
                view.setPosition(0);
                s.seek(0, 2);
                MemoryStream::copyRange(&s, &view, op & 1 ? 0 : op);
                s.setPosition(0);
                break;
            }
        }
    }
    body.push_back(0);
    MemoryStream text;
    text.fromHexText(reinterpret_cast<const char*>(body.data()));
    return 0;
}
