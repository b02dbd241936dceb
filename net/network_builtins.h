#pragma once
// The network family: sockets, servers, connects, sends from buffers, host
// resolution and the options of the socket layer.
#include <cstdint>

void registerNetworkBuiltins();

// A new socket of type 0 (TCP) or 1 (UDP) in a free slot, as the socket
// creation built-in makes it: its slot, or -1 after a runtime error (another
// type, or every slot taken). The remote debugger makes its heartbeat socket so.
int32_t builtinCreateSocket(int32_t type);
