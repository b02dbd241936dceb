#pragma once
// The buffer family: the script interface to buffers.

void registerBufferBuiltins();
