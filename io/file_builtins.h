#pragma once
// Services of the file and directory built-ins that other folders use.
#include <string_view>

// Creates the directory the path names up to its last backslash (or, without
// one, its last slash), with every missing parent. A path without a separator
// does nothing. True when that directory exists afterwards (or there is none).
// The caller passes a path already resolved into the save area.
bool createParentDirectories(std::string_view path);
