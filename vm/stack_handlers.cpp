#include "vm/opcode_handlers.h"

// Push, pop, duplicate, branch, with-block, discard and break handlers register here.
void registerStackHandlers() {}
