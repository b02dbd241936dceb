#pragma once
// The JSON object: parse and stringify over json-c.

// Builds the JSON object (a step of the standard objects).
void buildJsonObject();
