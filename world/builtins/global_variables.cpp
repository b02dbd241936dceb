#include "world/builtins/global_variables.h"

// The global variables come with the game-state code; none are registered yet.
void registerGlobalVariables() {}
