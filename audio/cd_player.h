#pragma once
// CD audio through multimedia command texts. Every operation first opens the
// CD device; those that need a disc check for one and answer 0 or false
// without it. Command failures are ignored, as the replies then show.
#include <cstdint>
#include <string>

bool cdOpen();
bool cdMediaPresent();
int32_t cdTrackCount();
bool cdIsPlaying();
bool cdIsPaused();
int32_t cdCurrentTrack();
int32_t cdLength();
int32_t cdTrackLength(int32_t track);
int32_t cdPosition();
int32_t cdTrackPosition();
void cdPlayTracks(int32_t first, int32_t last);
void cdStop();
void cdPause();
void cdResume();
void cdSetPosition(int32_t milliseconds);
void cdSetTrackPosition(int32_t milliseconds);
void cdOpenDoor();
void cdCloseDoor();
// Sends a command text; the reply is kept for the queries above.
int32_t sendMciCommand(const std::string& command);
// The reply of the last command (at most 19 characters).
const std::string& cdReply();
