// The standard headers most of the runtime's files include. The sanitizer
// builds compile them once per library (cmake/playform.cmake) to cut build time;
// the release build compiles every file as it stands, so each file must still
// include what it uses.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>
