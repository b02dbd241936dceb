#pragma once
// The remote debugger's state replies: the state dump sent once a debugger
// connects, and the data commands it sends while the game runs or is paused.
// Each data command reads its request from the request buffer's position
// through bounds-checked reads and writes its answer at the reply's position.
// Anything that does not resolve is answered with its absence form and the
// reply goes on; a request that ends early stops the command with its count
// word patched to the items answered.
#include <cstddef>
#include <cstdint>

class Buffer;

// What the replies need of the debugger link (null members: absent).
struct DebuggerReplyHooks {
    // Sends a whole reply on the link.
    void (*send)(const uint8_t* bytes, size_t count) = nullptr;
    // Whether the game is paused in the debugger.
    bool (*paused)() = nullptr;
    // Bytes the link itself holds (receive block, reply buffer, capture block),
    // left out of the memory in use the debugger sees.
    size_t (*linkBytes)() = nullptr;
};
extern DebuggerReplyHooks debuggerReplyHooks;

// Command 2: the whole state dump, its size printed and the bytes sent.
void writeDebuggerState(Buffer& reply);
// The state dump into a buffer (from its position on), without sending it.
void buildDebuggerState(Buffer& reply);

// Bytes in use the debugger sees: the tracked heap less the link's own blocks; 0 when not known.
uint32_t debuggerMemoryInUse();

void writeDebuggerInstances(Buffer& reply, Buffer& request);      // 7
void writeDebuggerObjects(Buffer& reply, Buffer& request);        // 8
void writeDebuggerCallState(Buffer& reply, Buffer& request);      // 11
void writeDebuggerArrays(Buffer& reply, Buffer& request);         // 12
void writeDebuggerStructures(Buffer& reply, Buffer& request);     // 13
void writeDebuggerBuffers(Buffer& reply, Buffer& request);        // 16
void setDebuggerStructureEntry(Buffer& reply, Buffer& request);   // 17
void writeDebuggerImages(Buffer& reply, Buffer& request);         // 18

// Rows of an array window and bytes of a buffer page.
constexpr int32_t DebuggerArrayWindow = 10;
constexpr int32_t DebuggerBufferPage = 1024;
