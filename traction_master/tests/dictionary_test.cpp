// The master's dictionary as the boards in the field have it: 142 indices on both channels,
// the stored blocks ending with the check word at byte 1329, the same version hash on both.
#include <gtest/gtest.h>

#include "canopen/co_od.h"
#include "cood1.h"
#include "cood2.h"
#include "common/global_time.h"
#include "k1921/user_memory.h"
#include "traction_master/sm_sys.h"

namespace {

TEST(MasterDictionary, CountAndStoredLayoutAreThoseOfTheBoardsInTheField) {
  EXPECT_EQ(co1_numOfInd, 142u);
  EXPECT_EQ(co2_numOfInd, 142u);
  EXPECT_EQ(co1_SPIrange6rwpsCRC, 1329u);
  EXPECT_EQ(co2_SPIrange6rwpsCRC, 1329u);
  for (int k = 0; k < 4; ++k) EXPECT_EQ(co1_odHash[k], co2_odHash[k]) << k;
  EXPECT_NE(co1_odHash[0] | co1_odHash[1] | co1_odHash[2] | co1_odHash[3], 0u);
}

// Requests that are stored with the other settings never act at a start-up: an erase of the
// hour meters and a memory test are dropped when their values are restored or defaulted.
TEST(MasterDictionary, StoredRequestsAreDroppedAtRestore) {
  global_time.eraseTimeFlg = 1;
  tm_erase_time_callback(CO_CALLBACK_RESTORED, 1);
  EXPECT_EQ(global_time.eraseTimeFlg, 0u);
  UserMem.memTest.startTest = 0;
  memTestRequest = 1;
  tm_memtest_callback(CO_CALLBACK_RESTORED, 1);
  EXPECT_EQ(UserMem.memTest.startTest, 0u);
  EXPECT_EQ(memTestRequest, 0u);
  memTestRequest = 1;  // the tool's write
  tm_memtest_callback(CO_CALLBACK_SDO_WRITE, 2);
  EXPECT_EQ(UserMem.memTest.startTest, 1u);
  EXPECT_EQ(memTestRequest, 0u);
  UserMem.memTest.startTest = 0;
}

}  // namespace
