#pragma once
// The object-type, room and lookup-by-name families of the asset built-ins.

// object_get_depth and object_set_depth exist only outside layer mode.
void registerObjectAssetBuiltins(bool layerMode);  // 24 rows, 22 in layer mode
// room_get_camera exists only in layer mode.
void registerRoomAssetBuiltins(bool layerMode);    // 21 rows, 22 in layer mode
void registerAssetLookupBuiltins();                // 2 rows

// Points the name lookups of the named-constant resolver at the sprite, object,
// background, font, timeline, script and room tables.
void installAssetNameLookups();
