// Placeholder replaced below.
#include <gtest/gtest.h>
TEST(HostX11, Pending) {}
