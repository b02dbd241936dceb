#include "host/platform_requests.h"

bool focusNoticePending = false;
bool focusNoticeActive = false;

void setFocusLostFlag() { focusNoticePending = true; }
