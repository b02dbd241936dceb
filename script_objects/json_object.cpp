#include "script_objects/json_object.h"

void buildJsonObject() {}
