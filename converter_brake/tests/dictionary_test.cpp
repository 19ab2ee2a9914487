// The converter unit's dictionary as the boards in the field have it: 131 indices on both
// channels, the stored blocks ending with the check word at byte 1301, one version hash.
#include <gtest/gtest.h>

#include "cood1.h"
#include "cood2.h"

namespace {

TEST(ConverterDictionary, CountAndStoredLayoutAreThoseOfTheBoardsInTheField) {
  EXPECT_EQ(co1_numOfInd, 131u);
  EXPECT_EQ(co2_numOfInd, 131u);
  EXPECT_EQ(co1_SPIrange6rwpsCRC, 1301u);
  EXPECT_EQ(co2_SPIrange6rwpsCRC, 1301u);
  for (int k = 0; k < 4; ++k) EXPECT_EQ(co1_odHash[k], co2_odHash[k]) << k;
}

}  // namespace
