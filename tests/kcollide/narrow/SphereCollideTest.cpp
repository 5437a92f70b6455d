#include "kcollide/narrow/Contact.h"

#include <gtest/gtest.h>

namespace {
TEST(SphereSphere, Placeholder) {}
}  // namespace
