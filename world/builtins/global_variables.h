#pragma once
// The game's global built-in variables, registered after the instance
// variables so that they take the ids from 85 on.
void registerGlobalVariables();
