#pragma once
// The vertex_format, vertex_buffer and buffer families alone in the registry,
// on the recording fake device with the batch in ordinary memory; calls by
// name as the interpreter makes them, and checks of the error each raises.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "graphics/builtins/vertex_buffer_builtins.h"
#include "graphics/builtins/vertex_format_builtins.h"
#include "graphics/shaders/vertex_buffer.h"
#include "graphics/shaders/vertex_format.h"
#include "io/buffer_builtins.h"
#include "io/buffer_table.h"
#include "tests/support/fake_batch_device.h"
#include "tests/vm/core_call.h"

class VertexFamily : public testing::Test {
protected:
    void SetUp() override {
        FakeBatchDevice::start(640, 480);
        freeBuiltinRegistry();
        registerBufferBuiltins();
        registerVertexBufferBuiltins();
        registerVertexFormatBuiltins();
    }
    void TearDown() override {
        flushBatch();
        resetVertexBuffers();
        resetVertexFormats();
        for (int32_t id : buffers) deleteBuffer(id);
        freeBuiltinRegistry();
        endRenderFrame();
        releaseRenderDevice();
        renderDevice = RenderDevice{};
        renderStateCache.reset();
        platform::useOpenGlRender();
    }

    static Value r(double d) { return Value::makeReal(d); }

    // A row's own function with exactly these arguments, the result preset to Real 0.
    double call(const std::string& name, std::vector<Arg> args = {}) { return callRowReal(name, args); }
    // A call that must raise no error.
    double ok(const std::string& name, std::vector<Arg> args = {}) { return callRowRealWithoutError(name, args); }
    // A call that must raise an error (fatal or not, as asked); its report.
    std::string error(bool fatal, const std::string& name, std::vector<Arg> args = {}) {
        ErrorCapture capture(true);
        call(name, std::move(args));
        const std::string report = ErrorCapture::lastReport();
        EXPECT_NE(report, "") << name << " raised nothing";
        EXPECT_EQ(gameAborting, fatal) << name << ": " << report;
        return report;
    }

    // Closes a format of the appends named (without the vertex_format_append_ prefix); its handle.
    int32_t format(const std::vector<std::string>& appends) {
        ok("vertex_format_open");
        for (const std::string& a : appends) ok("vertex_format_append_" + a);
        return int32_t(ok("vertex_format_close"));
    }
    // A script buffer (kind 0 fixed, 2 wrap) holding the bytes; its id.
    int32_t scriptBuffer(const std::vector<uint8_t>& bytes, int32_t kind) {
        const int32_t id = createBuffer(int32_t(bytes.size()), kind, 1);
        EXPECT_GE(id, 0);
        buffers.push_back(id);
        Buffer* b = getBuffer(id);
        std::memcpy(b->data(), bytes.data(), bytes.size());
        b->used = int32_t(bytes.size());
        return id;
    }
    static std::vector<uint8_t> bytesOf(int32_t id) {
        const VertexBuffer* b = getVertexBuffer(id);
        if (!b || !b->data) return {};
        return std::vector<uint8_t>(b->data, b->data + b->length);
    }

    std::vector<int32_t> buffers;
};

template <typename T>
void appendBytes(std::vector<uint8_t>& out, T value) {
    const auto* p = reinterpret_cast<const uint8_t*>(&value);
    out.insert(out.end(), p, p + sizeof value);
}
