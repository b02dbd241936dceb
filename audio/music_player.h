#pragma once
// The music player of the older sound layer: one music file at a time, opened
// and played through multimedia command texts under numbered aliases. Failed
// commands are written to the debug output with their error text and the
// player goes on.
#include <cstdint>
#include <string>

// Number of the alias the current music is open under (0: none). Each open
// takes the next number; closing returns it to 0.
extern int32_t musicAlias;
// The music volume as the fades leave it (not clamped); the device gets it
// clamped to 0..1.
extern float musicVolume;
extern float musicFadeStep;
extern int32_t musicFadeFrames;
// The device volume of music volume 1.
constexpr float kMusicVolumeScale = 1000.0f;

// The path is the name when it starts with a slash or backslash, else the
// bundle directory followed by the name.
void openAndPlayMusic(const std::string& name, bool loop);
void pauseMusic();
void resumeMusic();
// Nothing while no alias is open or the music is neither playing nor paused.
void stopAndCloseMusic();
void setMusicVolume(float volume);
bool isMusicPlayingOrPaused();
bool isMusicModePlaying();
void musicPlatformStart();
void shutdownMusic();
// Called while the data file is opened; nothing to do here.
void musicStartupHook();
// The alias text of a number ("music3").
std::string musicAliasName(int32_t number);
