// The buffer family through the registry, as scripts call it: the rows in
// order with their argument counts and flags, the result conventions, the
// errors of each row and the edge cases of ids, use counts and alignment.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <bit>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

#include "base/path_layer.h"
#include "io/buffer.h"
#include "io/buffer_builtins.h"
#include "io/buffer_hooks.h"
#include "io/buffer_table.h"
#include "io/zip_buffer.h"
#include "tests/support/quiet_errors.h"
#include "tests/support/run_process.h"
#include "tests/vm/core_call.h"

namespace {

struct RowName {
    const char* name;
    int32_t argumentCount;
};

// The family's table, in order.
const RowName ExpectedRows[] = {
    {"buffer_create", 3},           {"buffer_delete", 1},
    {"buffer_write", 3},            {"buffer_read", 2},
    {"buffer_poke", 4},             {"buffer_peek", 3},
    {"buffer_seek", 3},             {"buffer_save_to_file", 2},
    {"buffer_save_range_to_file", 4}, {"buffer_load_from_file", 1},
    {"buffer_load_into", 3},        {"buffer_load_range_into", 5},
    {"buffer_queue_save", 4},       {"buffer_queue_load", 4},
    {"buffer_group_begin", 1},      {"buffer_group_end", 0},
    {"buffer_group_option", 2},     {"buffer_copy_range", 5},
    {"buffer_exists", 1},           {"buffer_fill", 5},
    {"buffer_size", 1},             {"buffer_position", 1},
    {"buffer_resize", 2},           {"buffer_md5_text", 3},
    {"buffer_sha1_text", 3},        {"buffer_base64_encode", 3},
    {"buffer_base64_decode_new", 1}, {"buffer_base64_decode_into", 3},
    {"buffer_type_size", 1},        {"buffer_data_pointer", 1},
    {"buffer_copy_from_surface", 5}, {"buffer_copy_to_surface", 5},
    {"buffer_from_vertex_buffer", 3}, {"buffer_from_vertex_range", 5},
    {"buffer_copy_vertex_range", 5},
};

class BufferBuiltins : public testing::Test {
protected:
    // The registry is emptied first so that the buffer family starts at index 0, which the check
    // of the row order depends on.
    void SetUp() override {
        freeBuiltinRegistry();
        registerBufferBuiltins();
    }
    // Deletes every id the test recorded in made, so buffers don't pile up in the table shared by
    // the tests.
    void TearDown() override {
        for (int32_t id : made) deleteBuffer(id);
        freeBuiltinRegistry();
    }

    // Calls a member with arguments; errors counts the non-fatal errors raised.
    Value call(const std::string& name, std::vector<Arg> args) {
        // The built-in receives a pointer into row.values, so the row has to live until the call
        // has returned.
        ArgumentRow row;
        for (Arg& a : args) row.add(a.v);
        // Both flags are global and would otherwise still hold the outcome of an earlier call.
        errorSeenFlag = 0;
        ScriptErrorState.pending = 0;
        // Preset as the interpreter presets it.
        Value r = Value::makeReal(0);
        const int32_t index = builtinIndexOf(name);
        EXPECT_GE(index, 0) << name;
        // EXPECT_GE records the failure but carries on, so this return is what keeps a negative
        // index away from the entries array.
        if (index < 0) return r;
        BuiltinRegistry::currentEntry = &builtinRegistry.entries[index];
        // A member that writes no result leaves the preset real 0 in r. The error flag is copied
        // right after the call, before anything else can raise one.
        builtinRegistry.entries[index].function(&r, nullptr, nullptr, int32_t(row.values.size()), row.values.data());
        lastErrored = errorSeenFlag != 0;
        EXPECT_EQ(ScriptErrorState.pending, 0) << name << ": a fatal error";
        return r;
    }
    // For members whose result is a number. Any other kind fails the check here, under the
    // member's name.
    double real(const std::string& name, std::vector<Arg> args) {
        Value r = call(name, std::move(args));
        EXPECT_EQ(r.kind(), ValueKind::Real) << name;
        const double d = r.real;
        r.release();
        return d;
    }
    // The characters are copied out before the value is released. A result that isn't a string
    // turns into a marker text, so the caller's comparison fails with a readable message.
    std::string text(const std::string& name, std::vector<Arg> args) {
        Value r = call(name, std::move(args));
        std::string t = r.kind() == ValueKind::String && r.stringText() ? r.stringText() : "<not a string>";
        r.release();
        return t;
    }
    // Goes through the script-level buffer_create and records only ids that are 0 or above, so a
    // refused creation leaves nothing for TearDown to delete.
    int32_t create(int32_t size, int32_t kind, int32_t alignment) {
        const int32_t id = int32_t(real("buffer_create", {Value::makeReal(size), Value::makeReal(kind), Value::makeReal(alignment)}));
        if (id >= 0) made.push_back(id);
        return id;
    }
    static Value r(double d) { return Value::makeReal(d); }

    std::vector<int32_t> made;
    // Describes the latest call alone. real, text and create all go through call, so the flag has
    // to be checked before the next one of them.
    bool lastErrored = false;
    ErrorCapture capture{true};
    QuietErrors quiet;
};

}  // namespace

TEST_F(BufferBuiltins, RegistersTheRowsInOrderWithCountsAndFlagByteZero) {
    // An assertion that ends the test, because the loop below uses the registry's count to index
    // ExpectedRows.
    ASSERT_EQ(builtinRegistry.count, int32_t(std::size(ExpectedRows)));
    for (int32_t i = 0; i < builtinRegistry.count; ++i) {
        const BuiltinEntry& e = builtinRegistry.entries[i];
        EXPECT_STREQ(e.name, ExpectedRows[i].name) << "row " << i;
        EXPECT_EQ(e.argumentCount, ExpectedRows[i].argumentCount) << e.name;
        EXPECT_EQ(e.flag, 0) << e.name;
    }
}

TEST_F(BufferBuiltins, CreateChecksSizeAndAlignment) {
    // The three refusals lie just outside the limits: size 0, alignment 1025 and alignment 0.
    // Alignment 1024 is accepted below.
    EXPECT_EQ(create(0, 0, 1), -1);
    EXPECT_TRUE(lastErrored);
    EXPECT_EQ(create(8, 0, 1025), -1);
    EXPECT_TRUE(lastErrored);
    EXPECT_EQ(create(8, 0, 0), -1);
    EXPECT_TRUE(lastErrored);
    const int32_t id = create(8, 0, 1024);
    ASSERT_GE(id, 0);
    EXPECT_FALSE(lastErrored);
    Value p = call("buffer_data_pointer", {r(id)});
    // The kind is asserted before ptr is read, since the member could otherwise hold something
    // else.
    ASSERT_EQ(p.kind(), ValueKind::Pointer);
    EXPECT_EQ(p.flags, 0u) << "the pointer does not own the buffer";
    EXPECT_EQ(reinterpret_cast<uintptr_t>(p.ptr) % 1024, 0u);
    EXPECT_EQ(p.ptr, getBuffer(id)->data());
    Value none = call("buffer_data_pointer", {r(-1)});
    EXPECT_TRUE(lastErrored);
    // A dead id still yields a value of kind Pointer, only with null in it, so a script gets the
    // same kind either way.
    EXPECT_EQ(none.kind(), ValueKind::Pointer);
    EXPECT_EQ(none.ptr, nullptr);
}

TEST_F(BufferBuiltins, ExistsIsABooleanAndFalseForDeadIds) {
    const int32_t id = create(4, 0, 1);
    // One live id, one negative and one far past the few buffers made here. Asking about a dead id
    // is an ordinary question and raises no error.
    for (double probe : {double(id), -1.0, 100000.0}) {
        Value v = call("buffer_exists", {r(probe)});
        EXPECT_EQ(v.kind(), ValueKind::Bool);
        EXPECT_EQ(v.real != 0, probe == id) << probe;
        EXPECT_FALSE(lastErrored);
    }
    call("buffer_delete", {r(id)});
    EXPECT_EQ(call("buffer_exists", {r(id)}).real, 0);
    call("buffer_delete", {r(id)});
    EXPECT_FALSE(lastErrored) << "deleting a dead id does nothing";
}

TEST_F(BufferBuiltins, AHeldBufferIsNotDeleted) {
    const int32_t id = create(4, 1, 1);
    // An outside holder of the buffer. While the use count is above zero, deletion raises an error
    // and leaves the buffer alone; after dropUse the same call succeeds.
    getBuffer(id)->addUse();
    call("buffer_delete", {r(id)});
    EXPECT_TRUE(lastErrored);
    EXPECT_NE(getBuffer(id), nullptr);
    getBuffer(id)->dropUse();
    call("buffer_delete", {r(id)});
    EXPECT_FALSE(lastErrored);
    EXPECT_EQ(getBuffer(id), nullptr);
}

TEST_F(BufferBuiltins, AnOpenArchiveHoldsItsBuffer) {
    const int32_t id = create(4, 0, 1);
    // The buffer has 4 bytes of memory, but with used at 0 the archive is opened over no content.
    getBuffer(id)->used = 0;
    int error = 0;
    zip_t* archive = openZipFromBuffer(getBuffer(id), 0, &error);
    ASSERT_NE(archive, nullptr);
    call("buffer_delete", {r(id)});
    EXPECT_TRUE(lastErrored);
    EXPECT_NE(getBuffer(id), nullptr);
    // Closes the archive without writing anything back and lets go of the buffer, so the second
    // delete goes through.
    zip_discard(archive);
    call("buffer_delete", {r(id)});
    EXPECT_EQ(getBuffer(id), nullptr);
}

TEST_F(BufferBuiltins, TypedAccessAndTheInvalidBufferConvention) {
    const int32_t id = create(4, 0, 1);
    // Type 6 takes four bytes and keeps the sign. The write fills the whole Fixed buffer, so the
    // one-byte write after it finds no room.
    EXPECT_EQ(real("buffer_write", {r(id), r(6), r(-7)}), 0);
    // Two failure codes are kept apart: -2 for a full buffer here, and -1 for an invalid id in the
    // table below.
    EXPECT_EQ(real("buffer_write", {r(id), r(1), r(1)}), -2) << "no room in a Fixed buffer";
    EXPECT_EQ(real("buffer_position", {r(id)}), 4);
    EXPECT_EQ(real("buffer_seek", {r(id), r(0), r(0)}), 0);
    EXPECT_EQ(real("buffer_read", {r(id), r(6)}), -7);
    // Past the end: one error and 0.
    EXPECT_EQ(real("buffer_read", {r(id), r(6)}), 0);
    EXPECT_TRUE(lastErrored);
    call("buffer_seek", {r(id), r(0), r(0)});
    // The position is back at 0 with four bytes ahead, so this 0 doesn't come from reaching the
    // end.
    EXPECT_EQ(real("buffer_read", {r(id), r(7)}), 0) << "F16 fails without an error";
    EXPECT_FALSE(lastErrored);
    call("buffer_poke", {r(id), r(1), r(1), r(200)});
    // The single byte comes back as 200 and not as -56, so type 1 is unsigned.
    EXPECT_EQ(real("buffer_peek", {r(id), r(1), r(1)}), 200);
    EXPECT_EQ(real("buffer_size", {r(id)}), 4);
    // An explicit resize works even on a Fixed buffer; Fixed only means that writes don't enlarge
    // it.
    call("buffer_resize", {r(id), r(9)});
    EXPECT_EQ(real("buffer_size", {r(id)}), 9);
    EXPECT_EQ(real("buffer_type_size", {r(9)}), 8);
    EXPECT_EQ(real("buffer_type_size", {r(11)}), 0);

    struct Dead {
        const char* name;
        std::vector<Arg> args;
        // The result for an invalid buffer differs by member, -1 or 0. Where it is 0, a script
        // can't tell it from a valid value, so the loop also checks the error flag and that the
        // report names the member.
        double result;
    };
    const Dead dead[] = {
        {"buffer_write", {r(77), r(1), r(1)}, -1},
        {"buffer_read", {r(77), r(1)}, 0},
        {"buffer_seek", {r(77), r(0), r(0)}, -1},
        {"buffer_size", {r(-1)}, -1},
        {"buffer_position", {r(77)}, -1},
        {"buffer_peek", {r(77), r(0), r(1)}, 0},
        {"buffer_fill", {r(77), r(0), r(1), r(1), r(4)}, 0},
        {"buffer_md5_text", {r(77), r(0), r(-1)}, 0},
        {"buffer_copy_from_surface", {r(77), r(0), r(0), r(0), r(0)}, 0},
    };
    for (const Dead& d : dead) {
        EXPECT_EQ(real(d.name, d.args), d.result) << d.name;
        EXPECT_TRUE(lastErrored) << d.name;
        EXPECT_NE(ErrorCapture::lastReport().find(d.name), std::string::npos) << ErrorCapture::lastReport();
    }
}

TEST_F(BufferBuiltins, RangesDigestsAndBase64) {
    const int32_t id = create(3, 0, 1);
    // A size of -1 fills to the end of the buffer, so all three bytes become 7, including the one
    // at offset 2 checked next.
    call("buffer_fill", {r(id), r(0), r(1), r(7), r(-1)});
    EXPECT_EQ(real("buffer_peek", {r(id), r(2), r(1)}), 7);
    Buffer* b = getBuffer(id);
    std::memcpy(b->data(), "abc", 3);
    // Ranges are given as offset and size, with -1 meaning the rest. The SHA-1 call passes the
    // full size 3 instead, so both ways of covering the whole buffer are used.
    EXPECT_EQ(text("buffer_md5_text", {r(id), r(0), r(-1)}), "900150983cd24fb0d6963f7d28e17f72");
    EXPECT_EQ(text("buffer_sha1_text", {r(id), r(0), r(3)}), "a9993e364706816aba3e25717850c26c9cd0d89d");
    EXPECT_EQ(text("buffer_base64_encode", {r(id), r(0), r(-1)}), "YWJj");

    const int32_t decoded = int32_t(real("buffer_base64_decode_new", {"YWJj"}));
    ASSERT_GE(decoded, 0);
    // The decoder makes its own buffer without going through create, so the id is recorded by hand
    // for TearDown.
    made.push_back(decoded);
    EXPECT_EQ(real("buffer_size", {r(decoded)}), 3);
    EXPECT_EQ(std::memcmp(getBuffer(decoded)->data(), "abc", 3), 0);
    EXPECT_EQ(getBuffer(decoded)->kind, BufferKind::Grow);
    EXPECT_EQ(getBuffer(decoded)->alignment, 1);
    const int32_t empty = int32_t(real("buffer_base64_decode_new", {""}));
    ASSERT_GE(empty, 0);
    made.push_back(empty);
    EXPECT_EQ(real("buffer_size", {r(empty)}), 0);
    // "eHk=" decodes to "xy", written at offset 1, so "abc" becomes "axy" and the first byte
    // stays.
    call("buffer_base64_decode_into", {r(id), "eHk=", r(1)});
    EXPECT_EQ(std::memcmp(b->data(), "axy", 3), 0);

    // Copies: both ids must be buffers, and differ.
    const int32_t other = create(2, 1, 1);
    // The arguments are source, source offset, size, destination and destination offset. Two bytes
    // go to offset 3 of a 2-byte Grow buffer, which becomes 3 + 2 = 5 bytes long.
    call("buffer_copy_range", {r(id), r(1), r(2), r(other), r(3)});
    EXPECT_FALSE(lastErrored);
    ASSERT_EQ(getBuffer(other)->size, 5);
    EXPECT_EQ(std::memcmp(getBuffer(other)->data() + 3, "xy", 2), 0);
    call("buffer_copy_range", {r(id), r(0), r(2), r(id), r(1)});
    EXPECT_TRUE(lastErrored);
    EXPECT_EQ(std::memcmp(b->data(), "axy", 3), 0) << "a copy onto itself copies nothing";
    // One call has a dead destination and the next a dead source; each has to raise an error by
    // itself.
    call("buffer_copy_range", {r(id), r(0), r(2), r(999), r(1)});
    EXPECT_TRUE(lastErrored);
    call("buffer_copy_range", {r(-3), r(0), r(2), r(id), r(1)});
    EXPECT_TRUE(lastErrored);
}

TEST_F(BufferBuiltins, FilesThroughTheFamily) {
    namespace fs = std::filesystem;
    std::string root = testing::TempDir() + "playform-bufbi-XXXXXX";
    // mkdtemp replaces the X characters in place, so it needs the string's own storage and root
    // holds the real directory name afterwards.
    ASSERT_NE(mkdtemp(root.data()), nullptr);
    // Points the save area at the temporary directory, so the files written below stay out of the
    // user's data. The variable and the game name apply to the whole process and are set back at
    // the end.
    setenv("XDG_DATA_HOME", root.c_str(), 1);
    setSaveAreaGameName("bufbi");
    const int32_t id = create(6, 0, 1);
    std::memcpy(getBuffer(id)->data(), "012345", 6);
    // Offset 2 and size 3 of "012345" put "234" into the file.
    call("buffer_save_range_to_file", {r(id), "part.bin", r(2), r(3)});
    call("buffer_save_to_file", {r(id), "all.bin"});
    const int32_t loaded = int32_t(real("buffer_load_from_file", {"part.bin"}));
    ASSERT_GE(loaded, 0);
    made.push_back(loaded);
    EXPECT_EQ(getBuffer(loaded)->size, 3);
    EXPECT_EQ(std::memcmp(getBuffer(loaded)->data(), "234", 3), 0);
    // The file holds three bytes, but only two fit from offset 4 of a 6-byte Fixed buffer: "23" is
    // taken and the "4" is dropped.
    call("buffer_load_into", {r(id), "part.bin", r(4)});
    EXPECT_EQ(std::memcmp(getBuffer(id)->data(), "012323", 6), 0) << "a Fixed buffer takes what fits";
    // Reads one byte at file offset 5, the character '5', and puts it at buffer offset 0; the
    // other five bytes keep their values.
    call("buffer_load_range_into", {r(id), "all.bin", r(5), r(1), r(0)});
    EXPECT_EQ(std::memcmp(getBuffer(id)->data(), "512323", 6), 0);
    EXPECT_EQ(real("buffer_load_from_file", {"missing.bin"}), -1);
    EXPECT_TRUE(lastErrored);
    // A web address is refused like a missing file, with -1 and an error, because this member
    // loads local files at once.
    EXPECT_EQ(real("buffer_load_from_file", {"http://example.com/part.bin"}), -1);
    EXPECT_TRUE(lastErrored);
    unsetenv("XDG_DATA_HOME");
    setSaveAreaGameName("game");
    fs::remove_all(root);
}

TEST_F(BufferBuiltins, SurfaceAndVertexRowsReportWhatIsMissing) {
    // The hooks are global, so they are kept here and put back at the end of the test for those
    // that run later.
    const BufferDeviceHooks saved = bufferDeviceHooks;
    // Empty hooks stand for a program without surfaces or vertex buffers. The rows have to report
    // that as an ordinary error and not call through an unset hook.
    bufferDeviceHooks = BufferDeviceHooks{};
    const int32_t id = create(16, 0, 1);
    call("buffer_copy_from_surface", {r(id), r(3), r(0), r(0), r(0)});
    EXPECT_TRUE(lastErrored);
    EXPECT_NE(ErrorCapture::lastReport().find("surface 3"), std::string::npos);
    call("buffer_copy_to_surface", {r(id), r(3), r(0), r(0), r(0)});
    EXPECT_TRUE(lastErrored);
    // Until vertex buffers exist every vertex row finds none.
    EXPECT_EQ(real("buffer_from_vertex_buffer", {r(0), r(0), r(1)}), -1);
    EXPECT_NE(ErrorCapture::lastReport().find("vertex buffer 0 does not exist"), std::string::npos);
    EXPECT_EQ(real("buffer_from_vertex_range", {r(0), r(0), r(1), r(0), r(1)}), -1);
    EXPECT_TRUE(lastErrored);
    EXPECT_EQ(real("buffer_copy_vertex_range", {r(0), r(0), r(1), r(id), r(0)}), -1);
    EXPECT_TRUE(lastErrored);
    bufferDeviceHooks = saved;
}

TEST_F(BufferBuiltins, VertexRowsCopyTheStoredBytes) {
    // A stand-in vertex-buffer table of one buffer: 4 vertices of 6 bytes.
    static std::vector<uint8_t> vertices(24);
    // Each byte equals its own offset, so the first byte of a copy tells where it came from:
    // vertex 2 starts at 2 * 6 = 12 and vertex 3 at 18.
    for (size_t i = 0; i < vertices.size(); ++i) vertices[i] = uint8_t(i);
    // Static, like the vertices, because the hooks are set from lambdas without captures.
    static bool frozen = false;
    const BufferDeviceHooks saved = bufferDeviceHooks;
    // Only id 5 exists, which lets the table below use 4 as a missing vertex buffer.
    bufferDeviceHooks.vertexBufferExists = [](int32_t v) { return v == 5; };
    bufferDeviceHooks.vertexBufferFrozen = [](int32_t) { return frozen; };
    bufferDeviceHooks.vertexBufferData = [](int32_t, const uint8_t** data, int32_t* count, int32_t* stride) {
        *data = vertices.data();
        *count = 4;
        *stride = 6;
    };
    // The arguments after the id are the buffer kind and the alignment. The new buffer gets all 4
    // * 6 = 24 bytes and the alignment 4.
    const int32_t whole = int32_t(real("buffer_from_vertex_buffer", {r(5), r(0), r(4)}));
    ASSERT_GE(whole, 0);
    made.push_back(whole);
    EXPECT_EQ(getBuffer(whole)->size, 24);
    EXPECT_EQ(getBuffer(whole)->alignment, 4);
    EXPECT_EQ(std::memcmp(getBuffer(whole)->data(), vertices.data(), 24), 0);

    // First vertex 2 and a count of 9: only vertices 2 and 3 remain, so the buffer holds 2 * 6 =
    // 12 bytes and no error is raised.
    const int32_t part = int32_t(real("buffer_from_vertex_range", {r(5), r(1), r(1), r(2), r(9)}));
    ASSERT_GE(part, 0);
    made.push_back(part);
    EXPECT_EQ(getBuffer(part)->size, 12) << "the count is cut to the two vertices left";
    EXPECT_EQ(getBuffer(part)->data()[0], 12);

    const int32_t target = create(2, 1, 1);
    // Copies vertex 3 to offset 1 of a 2-byte Grow buffer, which becomes 1 + 6 = 7 bytes long and
    // has 18 as its byte 1.
    call("buffer_copy_vertex_range", {r(5), r(3), r(1), r(target), r(1)});
    EXPECT_FALSE(lastErrored);
    ASSERT_EQ(getBuffer(target)->size, 7);
    EXPECT_EQ(getBuffer(target)->data()[1], 18);

    // Each case has a single wrong argument: a missing vertex buffer, an alignment above 1024, a
    // count of 0, a first vertex of 4 where 3 is the last, a negative first vertex, and a dead
    // destination. The text shows which check refused the call.
    struct Bad {
        const char* name;
        std::vector<Arg> args;
        const char* message;
    } bad[] = {
        {"buffer_from_vertex_buffer", {r(4), r(0), r(1)}, "does not exist"},
        {"buffer_from_vertex_buffer", {r(5), r(0), r(2048)}, "alignment"},
        {"buffer_from_vertex_range", {r(5), r(0), r(1), r(0), r(0)}, "vertex count"},
        {"buffer_from_vertex_range", {r(5), r(0), r(1), r(4), r(1)}, "first vertex"},
        {"buffer_copy_vertex_range", {r(5), r(-1), r(1), r(target), r(0)}, "first vertex"},
        {"buffer_copy_vertex_range", {r(5), r(0), r(1), r(999), r(0)}, "destination"},
    };
    for (const Bad& c : bad) {
        EXPECT_EQ(real(c.name, c.args), -1) << c.name;
        EXPECT_NE(ErrorCapture::lastReport().find(c.message), std::string::npos) << ErrorCapture::lastReport();
    }
    frozen = true;
    // These arguments are acceptable while the vertex buffer isn't frozen, so the refusal comes
    // from the frozen flag alone.
    EXPECT_EQ(real("buffer_from_vertex_buffer", {r(5), r(0), r(1)}), -1);
    EXPECT_NE(ErrorCapture::lastReport().find("frozen"), std::string::npos);
    frozen = false;
    bufferDeviceHooks = saved;
}

TEST_F(BufferBuiltins, QueueRowsRaiseTheInvalidBufferErrorAndQueueNothing) {
    for (const char* name : {"buffer_queue_save", "buffer_queue_load"}) {
        // Id 77 was never created here, so the call must fail at once with -1 instead of handing
        // out a request id.
        EXPECT_EQ(real(name, {r(77), "file.bin", r(0), r(-1)}), -1) << name;
        EXPECT_TRUE(lastErrored) << name;
    }
}

// Single-precision bits of each double as Python packs them ('<f'); where struct
// refuses a finite value past the float range, as C's own conversion gives it.
std::vector<uint32_t> pythonFloatBits(const std::vector<double>& values) {
    std::string hex;
    for (double d : values) {
        char word[20];
        // Sends the exact bits as 16 hex digits, most significant first to match '>d' in the
        // script; 1.0 is written as 3ff0000000000000. Decimal text could lose the sign or payload
        // of a NaN.
        std::snprintf(word, sizeof word, "%016llx ", static_cast<unsigned long long>(std::bit_cast<uint64_t>(d)));
        hex += word;
    }
    // The script is passed to the shell between double quotes, so it may use only single quotes
    // itself.
    const std::string script =
        "import struct, ctypes, sys\n"
        "for h in sys.argv[1:]:\n"
        "    d = struct.unpack('>d', bytes.fromhex(h))[0]\n"
        "    try: b = struct.pack('<f', d)\n"
        "    except OverflowError: b = bytes(ctypes.c_float(d))\n"
        "    print(struct.unpack('<I', b)[0])\n";
    std::string output;
    EXPECT_EQ(runProcess("/usr/bin/python3 -c \"" + script + "\" " + hex, output), 0);
    std::vector<uint32_t> bits;
    std::istringstream lines(output);
    // Ends when the stream has no further number. A script that failed halfway gives a shorter
    // list, which the caller catches by comparing sizes.
    for (uint32_t b; lines >> b;) bits.push_back(b);
    return bits;
}

TEST_F(BufferBuiltins, SinglePrecisionWritesKeepNaNInfinitiesAndSubnormalsAsIEEERounds) {
    constexpr double Inf = std::numeric_limits<double>::infinity();
    // The values sit at the edges of the float range. 3.4028235677973366e38 lies halfway between
    // the largest float and 2^128 and rounds to infinity, while 3.4028235e38 stays finite. 1.4e-45
    // becomes the smallest subnormal, 7e-46 is just under half of it and becomes zero, and
    // 16777217 is a tie that rounds to 16777216.
    const std::vector<double> values = {
        std::nan(""), -std::nan(""), Inf, -Inf, 1e40, -1e40, 3.4028235677973366e38, 3.4028235e38,
        -0.0, 1e-40, -1e-40, 1.4e-45, 7e-46, 1e-46, 0.1, 16777217.0,
    };
    const std::vector<uint32_t> expected = pythonFloatBits(values);
    ASSERT_EQ(expected.size(), values.size());
    // The bytes written as F32 are read back as U32, because a NaN never compares equal to itself
    // and -0.0 equals 0.0. A double holds every 32-bit integer exactly, so no bit is lost on the
    // way through the script value.
    const int32_t F32 = 8, U32 = 5;
    for (size_t k = 0; k < values.size(); ++k) {
        SCOPED_TRACE(testing::Message() << "value " << values[k] << " expected 0x" << std::hex << expected[k]);
        // Twelve bytes give each way of writing its own four: buffer_write at 0, buffer_poke at 4
        // and buffer_fill at 8. All three have to produce the same bits.
        const int32_t id = create(12, 0, 1);
        EXPECT_EQ(real("buffer_write", {r(id), r(F32), r(values[k])}), 0);
        call("buffer_poke", {r(id), r(4), r(F32), r(values[k])});
        call("buffer_fill", {r(id), r(8), r(F32), r(values[k]), r(4)});
        for (int32_t offset : {0, 4, 8})
            EXPECT_EQ(uint32_t(real("buffer_peek", {r(id), r(offset), r(U32)})), expected[k]) << "offset " << offset;
    }
}
