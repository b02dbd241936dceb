#pragma once
// The focus notice: the window procedure marks that the game lost the focus to
// another program; a platform built-in reads the notice.
// (The platform-request queue and deferred script calls join this file.)

extern bool focusNoticePending;
extern bool focusNoticeActive;

void setFocusLostFlag();
