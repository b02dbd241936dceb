#pragma once
// The resource-name object: one member per asset, named by the asset's name
// and holding its index, built after the last chunk of a load.

// The member of the global object that holds the resource-name object.
extern const char* const ResourceNamesMemberName;

// Builds the resource-name object and stores it on the global object.
void buildResourceNameObject();
