#pragma once
// The master builder of the object model's standard objects, run by the
// general-chunk reader when the data file turns the object model on.

// Installs the object machinery's hooks, then builds every standard object in
// the fixed order of its steps (a step whose builder is not part of this build
// yet is skipped).
void registerStandardObjects();
// The hooks alone (tests that build objects by hand).
void installObjectModel();
// Function.prototype is built before Object.prototype exists: once the
// Object step has made it, it becomes Function.prototype's prototype (run by
// registerStandardObjects after the steps; nothing when either is missing).
void linkFunctionPrototypeToObjectPrototype();
