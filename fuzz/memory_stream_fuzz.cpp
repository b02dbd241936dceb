// libFuzzer target over the memory stream's readers: the input is the stream's
// bytes, and its first bytes choose the sequence of reads.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstddef>
#include <cstdint>

#include "data/memory_stream.h"
#include "host/debug_output.h"
#include "vm/tracking_allocator.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    consoleEchoOff = true;
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzedDataProvider in(data, size);
    std::vector<uint8_t> ops = in.ConsumeBytes<uint8_t>(16);
    std::vector<uint8_t> body = in.ConsumeRemainingBytes<uint8_t>();
    MemoryStream s;
    s.writeBytes(body.data(), int64_t(body.size()));
    s.setPosition(0);
    for (uint8_t op : ops) {
        switch (op % 10) {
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
        }
    }
    body.push_back(0);
    MemoryStream text;
    text.fromHexText(reinterpret_cast<const char*>(body.data()));
    return 0;
}
