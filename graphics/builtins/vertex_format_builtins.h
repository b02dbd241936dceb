#pragma once
// The vertex_format built-ins: a script opens a format, appends its elements
// and closes it to get a handle, and frees formats by handle.

void registerVertexFormatBuiltins();
