#include "script_objects/boolean_object.h"

void buildBooleanConstructor() {}
