#pragma once
// Boolean.prototype and the Boolean constructor.

// Builds Boolean.prototype and the Boolean constructor (a step of the standard objects).
void buildBooleanConstructor();
