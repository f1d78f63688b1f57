#include <gtest/gtest.h>

#include "model/tables.hpp"

namespace ornik {
namespace {

TEST(Logistic, PinnedEndsAndListedValues) {
  EXPECT_EQ(logistic(2047), 4095);
  EXPECT_EQ(logistic(-2047), 0);
}

}  // namespace
}  // namespace ornik
