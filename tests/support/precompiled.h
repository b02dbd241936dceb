// The test framework and the headers nearly every test file includes, compiled
// once per test program (tests/CMakeLists.txt).
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <random>
#include <sstream>

#include "base/precompiled_std.h"
