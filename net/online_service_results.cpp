#include "net/online_service_results.h"

// The statistics, publishing, screenshot, overlay and content objects join
// these steps as they are built; until then each step has nothing to make.
void createStatsCallbacks() {}
void createPublishCallResult() {}
void createScreenshotCallback() {}
void createOverlayCallback() {}
void createContentCallbacks() {}

void destroyStatsCallbacks() {}
void destroyPublishState() {}
void destroyScreenshotCallback() {}
void destroyOverlayCallback() {}
void destroyContentCallbacks() {}
