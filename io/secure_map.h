#pragma once
// Machine-bound map files: a map kept as its JSON text, base64-encoded, behind
// an 80-character tag that only this machine (and this user's key) builds.
//
// The tag binds the map to the machine; it does not hide it: the body stays
// readable base64 JSON. Group i (16 hex digits) of the tag is word i of the
// first digest then word i of the second, each digest HMAC-SHA1 under a
// per-user secret key of one fixed label followed by the machine identifier.
// The key is 32 random bytes in $XDG_CONFIG_HOME/playform/machine-key
// (default ~/.config/playform/machine-key), outside every game's save area,
// made once with mode 0600.
#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

#include "vm/builtin_registry.h"

constexpr size_t SecureMapTagLength = 80;
constexpr size_t MachineKeyBytes = 32;
using MachineKey = std::array<uint8_t, MachineKeyBytes>;

// The two labels each digest of the tag is made over, before the identifier.
constexpr const char* SecureMapFirstLabel = "playform machine-bound map, first digest:";
constexpr const char* SecureMapSecondLabel = "playform machine-bound map, second digest:";

// RFC 2104 HMAC over SHA-1.
void hmacSha1(const uint8_t* key, size_t keyLength, const void* message, size_t length, uint8_t out[20]);

// The key file's path; empty when neither XDG_CONFIG_HOME nor HOME gives an absolute directory.
std::string machineKeyPath();
// This user's key: read from the key file, or made there when it does not exist
// yet (two runs racing keep one key). False when it can be neither read nor made.
bool loadMachineKey(MachineKey& key);
// Tests and the fuzzer: a fixed key used in place of the key file (null: the file again).
void setMachineKeyOverride(const MachineKey* key);

// The tag for an identifier under a key: 80 lower-case hex digits.
std::string secureMapTag(const std::string& identifier, const MachineKey& key);
// The tag of this machine into out; false when the key is not available.
bool buildSecureSaveKey(char out[SecureMapTagLength]);
// Whether data begins with this machine's tag (all 80 characters compared in constant time).
bool checkSecureSaveKey(const uint8_t* data, size_t length);

// The SecureMapText of a map (a dead id stands as "{}"); false, out unchanged,
// when the key is not available.
bool buildSecureMapText(int32_t mapId, std::string& out);
// A new map from a SecureMapText; its id, or -1 when the data is short, bound
// to another machine or key, or not base64 of a JSON object.
int32_t createMapFromSecureMapText(const uint8_t* data, size_t length);

// The four data_structure members: save to and load from a file in the save
// area, load from and save into a buffer.
void dataStructureMapSecureSave(Call& call);
void dataStructureMapSecureLoad(Call& call);
void dataStructureMapSecureLoadBuffer(Call& call);
void dataStructureMapSecureSaveBuffer(Call& call);
