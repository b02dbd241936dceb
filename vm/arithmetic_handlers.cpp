#include "vm/opcode_handlers.h"

// Arithmetic, logic, comparison and conversion handlers register here.
void registerArithmeticHandlers() {}
