// The unit that GoogleTest's precompiled header is made with, for every test executable to reuse
// (tests/CMakeLists.txt); it holds nothing of its own.
#include <gtest/gtest.h>
