#pragma once
// Non-fatal error reports that repeat: the error path writes a report once and
// counts it when it comes back; these lines say how many times it did.

// Writes one line per repeated report with how many times it came back since
// its last line: with now, at once (the game ends); else when a second has
// passed since the last time (the frame loop asks each step).
void reportRepeatedErrors(bool now);
