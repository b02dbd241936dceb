#pragma once
// The bridge's long-lived result objects: made when the service starts and
// destroyed when it shuts down, in the order the bridge calls them.
void createStatsCallbacks();
void createPublishCallResult();
void createScreenshotCallback();
void createOverlayCallback();
void createContentCallbacks();

void destroyStatsCallbacks();
void destroyPublishState();
void destroyScreenshotCallback();
void destroyOverlayCallback();
void destroyContentCallbacks();
