// libFuzzer target over texture payloads and the embedded texture block, on
// the recording fake device. The first byte picks the reader: 0 a payload made
// now, 1 a payload made on first bind (deferred), 2 an embedded block whose
// every payload is loaded.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "base/debug_output.h"
#include "graphics/device/render_device.h"
#include "graphics/images/image_decoders.h"
#include "graphics/textures/device_texture.h"
#include "graphics/textures/texture_table.h"
#include "platform/fake_render.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    consoleEchoOff = true;
    platform::useFakeRender();
    createRenderDevice(nullptr, 64, 64, 0);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    imageBytesUsed = 0;  // each run starts with the whole image memory budget
    if (size < 1) return 0;
    // An exactly sized copy, so any read past the end is caught.
    std::vector<uint8_t> bytes(data + 1, data + size);
    const uint8_t* payload = bytes.empty() ? nullptr : bytes.data();
    switch (data[0] % 3) {
        case 0:
        case 1: {
            deferredTextureCreation = data[0] % 3 == 1;
            TextureInfo info;
            DeviceTexture* t = createTextureFromPayload(payload, uint32_t(bytes.size()), &info, 6);
            bindTexture(0, t);
            bindTexture(0, nullptr);
            destroyDeviceTexture(t);
            deferredTextureCreation = false;
            break;
        }
        default:
            if (setEmbeddedTextureTable(payload, bytes.size())) {
                for (int32_t n = 0; n < embeddedTextureCount() && n < 64; ++n) {
                    isInEmbeddedTextureTable(embeddedTextureData(n));
                    destroyDeviceTexture(loadEmbeddedTexture(n));
                }
            }
            setEmbeddedTextureTable(nullptr, 0);
            break;
    }
    platform::takeFakeRenderLog();
    return 0;
}
