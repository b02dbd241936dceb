#pragma once
// The fixed words of the remote-debugger protocol: header tags, reply codes,
// section markers and the absence words. The debugger must use the same values;
// tests/host/debugger_protocol.py is their twin for the tests.
#include <cstdint>

// Request header: tag, version word, total size, command.
constexpr uint32_t DebuggerTag = 0xBE11C0DEu;
constexpr uint32_t DebuggerRequestVersion = 44;
constexpr int32_t DebuggerRequestHeaderSize = 16;

// Reply header: tag, total size (written last), command answered.
constexpr uint32_t DebuggerReplyTag = 0xBE11C0DFu;
constexpr int32_t DebuggerReplyHeaderSize = 12;

// The word that stands for something absent: a room without creation code, a
// data structure or buffer that does not exist, call frames not asked for.
constexpr uint32_t DebuggerMissingMarker = 0xDEADC0DEu;
// The code address written when no script is running.
constexpr uint64_t DebuggerNoCodeAddress = ~uint64_t(0);

// The state dump's reply code and its two format words.
constexpr uint32_t DebuggerStateDumpReplyCode = 0x0005D0D0u;
constexpr uint32_t DebuggerStateDumpFormatA = 0x00010002u;
constexpr uint32_t DebuggerStateDumpFormatB = 0x00000001u;
// The picked-instance reply's code.
constexpr uint32_t DebuggerPickedInstanceReplyCode = 0x0005D0D1u;
// The six section markers of the state dump, in order.
constexpr uint32_t DebuggerSectionCodeBlocks = 0x5EC70001u;
constexpr uint32_t DebuggerSectionObjectTypes = 0x5EC70002u;
constexpr uint32_t DebuggerSectionScripts = 0x5EC70003u;
constexpr uint32_t DebuggerSectionNames = 0x5EC70004u;
constexpr uint32_t DebuggerSectionRooms = 0x5EC70005u;
constexpr uint32_t DebuggerSectionTimelines = 0x5EC70006u;
// The image reply's failure word.
constexpr uint32_t DebuggerImageFailure = 0xFA11FA11u;

// Variable ids in variable lists: globals by slot, instance variables and locals offset.
constexpr int32_t DebuggerInstanceVariableBase = 100000;
constexpr int32_t DebuggerLocalVariableBase = 200000;

// Bits of the call-state flags word (command 11).
struct DebuggerStateFlag {
    static constexpr int32_t InstanceList = 1 << 0;
    static constexpr int32_t DrawState = 1 << 1;
    static constexpr int32_t Surfaces = 1 << 2;
    static constexpr int32_t Globals = 1 << 3;
    static constexpr int32_t Locals = 1 << 4;
    static constexpr int32_t SelfInstance = 1 << 5;
    static constexpr int32_t CallFrames = 1 << 6;
};

// Largest window of a data structure sent at once, and the grid cell limit of a whole-grid window.
constexpr int32_t DebuggerWindowLimit = 50;
constexpr int64_t DebuggerGridCellLimit = 400;
