// Input recording and playback: one 3,034-byte record of the frame side per
// game step, no header, every field little-endian.
#include <cstring>

#include "base/command_line_switches.h"
#include "base/debug_output.h"
#include "base/path_layer.h"
#include "data/byte_reader.h"
#include "host/input_state.h"

// openInputRecordFile sets the mode, and a failed write puts it back to live. updateInputForStep
// reads it to choose between live input and playback.
InputRecordMode inputRecordMode = InputRecordMode::live;

namespace {

// Null while nothing is recorded or played back; both per-step functions then return at once.
std::FILE* recordFile = nullptr;
// Stays set after the file is closed, so messages can still name it.
std::string recordFilePath;

// Writes forward through a caller's buffer without checking its end, so the buffer must hold a
// whole record.
class RecordWriter {
public:
    explicit RecordWriter(uint8_t* out) : p_(out) {}
    void u16(uint32_t v) {
        *p_++ = uint8_t(v);
        *p_++ = uint8_t(v >> 8);
    }
    // Goes through unsigned so that the shifts also work for negative numbers: -1 becomes FF FF FF
    // FF.
    void i32(int32_t n) {
        uint32_t v = uint32_t(n);
        for (int k = 0; k < 4; ++k) *p_++ = uint8_t(v >> (8 * k));
    }
    void bytes(const void* data, size_t n) {
        std::memcpy(p_, data, n);
        p_ += n;
    }
    uint8_t* position() const { return p_; }

private:
    uint8_t* p_;
};

// Reads through the reader byte by byte, so an overrun shows up in its failed() test at the end of
// the decode.
void readBytes(ByteReader& in, void* to, size_t n) {
    auto* out = static_cast<uint8_t*>(to);
    for (size_t k = 0; k < n; ++k) out[k] = in.u8();
}

}  // namespace

// The order of these calls is the file format. decodeInputRecordFrame must read the same fields in
// the same order, and kInputRecordFrameSize must equal their sum.
void encodeInputRecordFrame(const InputFrameSide& f, uint8_t out[kInputRecordFrameSize]) {
    RecordWriter w(out);
    w.u16(uint32_t(f.lastCharacter) & 0xFFFF);
    // The whole array goes out, unused units included, which keeps each record the same size
    // whatever the text length.
    for (uint16_t unit : f.keyboardText) w.u16(unit);
    w.i32(f.lastKey);
    w.i32(f.currentKey);
    w.bytes(f.keyDown, sizeof f.keyDown);
    w.bytes(f.keyReleased, sizeof f.keyReleased);
    w.bytes(f.keyPressed, sizeof f.keyPressed);
    for (int32_t n : f.lastButton) w.i32(n);
    for (int32_t n : f.currentButton) w.i32(n);
    w.bytes(f.buttonDown, sizeof f.buttonDown);
    w.bytes(f.buttonReleased, sizeof f.buttonReleased);
    w.bytes(f.buttonPressed, sizeof f.buttonPressed);
    w.bytes(f.wheelUp, sizeof f.wheelUp);
    w.bytes(f.wheelDown, sizeof f.wheelDown);
    w.i32(f.cursorX);
    w.i32(f.cursorY);
    w.i32(f.mouseX);
    w.i32(f.mouseY);
}

bool decodeInputRecordFrame(const uint8_t* bytes, size_t size, InputFrameSide& f) {
    if (!bytes || size < kInputRecordFrameSize) return false;
    DataError error;
    // The reader is bounded to one record even when the caller passes more bytes.
    ByteReader in(const_cast<uint8_t*>(bytes), kInputRecordFrameSize, 0, kInputRecordFrameSize, &error,
                  recordFilePath.empty() ? "input record" : recordFilePath.c_str(), "frame");
    // Decoding works on a copy. Fields the record does not carry, such as windowMouseX, keep their
    // values, and a failure leaves the caller's frame unchanged.
    InputFrameSide r = f;
    // A recorded unit is a 16-bit character, kept unsigned.
    r.lastCharacter = in.u16();
    for (uint16_t& unit : r.keyboardText) unit = in.u16();
    // Forces an end on the text even if the record filled the last unit.
    r.keyboardText[kKeyboardTextCapacity] = 0;
    r.lastKey = in.i32();
    r.currentKey = in.i32();
    readBytes(in, r.keyDown, sizeof r.keyDown);
    readBytes(in, r.keyReleased, sizeof r.keyReleased);
    readBytes(in, r.keyPressed, sizeof r.keyPressed);
    for (int32_t& n : r.lastButton) n = in.i32();
    for (int32_t& n : r.currentButton) n = in.i32();
    readBytes(in, r.buttonDown, sizeof r.buttonDown);
    readBytes(in, r.buttonReleased, sizeof r.buttonReleased);
    readBytes(in, r.buttonPressed, sizeof r.buttonPressed);
    readBytes(in, r.wheelUp, sizeof r.wheelUp);
    readBytes(in, r.wheelDown, sizeof r.wheelDown);
    r.cursorX = in.i32();
    r.cursorY = in.i32();
    r.mouseX = in.i32();
    r.mouseY = in.i32();
    // Bytes left over mean that the field list and the record size disagree.
    if (in.failed() || in.remaining() != 0) {
        debugErrorStream.print("%s\n", error.message.c_str());
        return false;
    }
    f = r;
    return true;
}

void recordInputFrame() {
    if (!recordFile) return;
    uint8_t record[kInputRecordFrameSize];
    encodeInputRecordFrame(inputState.frame, record);
    // Flushed at each step, so the steps recorded so far are handed on even if the program ends
    // abruptly.
    if (std::fwrite(record, 1, sizeof record, recordFile) != sizeof record || std::fflush(recordFile) != 0) {
        debugErrorStream.print("Input recording to %s failed; recording stops\n", recordFilePath.c_str());
        closeInputRecordFile();
        inputRecordMode = InputRecordMode::live;
    }
}

// The caller has already cleared the press and release flags. Past the end of the recording, keys
// held in the last record therefore stay down, but no new press appears.
void playBackInputFrame() {
    if (!recordFile) return;
    uint8_t record[kInputRecordFrameSize];
    size_t got = std::fread(record, 1, sizeof record, recordFile);
    // A short last record counts as the end of the recording.
    if (got < sizeof record) return;
    decodeInputRecordFrame(record, got, inputState.frame);
}

void openInputRecordFile() {
    closeInputRecordFile();
    inputRecordMode = InputRecordMode::live;
    const CommandLineSwitches& cl = commandLineSwitches;
    if (!cl.playInput && !cl.recordInput) return;
    // Playback wins when both switches are given, so the existing file is read and not
    // overwritten.
    bool playback = cl.playInput;
    recordFilePath = cl.inputFilePath;
    recordFile = openFileUtf8(recordFilePath, playback ? "rb" : "wb");
    if (!recordFile) {
        std::string reason = unreadableFileReason(recordFilePath);
        if (reason.empty()) reason = "could not be opened";
        debugErrorStream.print("Input file %s %s; input stays live\n", recordFilePath.c_str(), reason.c_str());
        return;
    }
    // Must come before the first read or write on the stream.
    std::setvbuf(recordFile, nullptr, _IONBF, 0);
    inputRecordMode = playback ? InputRecordMode::playback : InputRecordMode::recording;
}

// Can be called with no file open. The mode is left to the caller.
void closeInputRecordFile() {
    if (recordFile) std::fclose(recordFile);
    recordFile = nullptr;
}
