#pragma once
// What an object-model operation that may run script code or raise reports.

enum class CompletionStatus : int {
    Normal = 0,  // the result was produced
    Failed = 1,  // no result; an error was raised here or is left to the caller to raise
    Thrown = 2,  // a script exception is unwinding; return at once and pass this on
};
