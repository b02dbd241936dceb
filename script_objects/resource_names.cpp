#include "script_objects/resource_names.h"

const char* const ResourceNamesMemberName = "__resources";

void buildResourceNameObject() {}
