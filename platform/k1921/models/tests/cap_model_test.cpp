// The capture-unit model: edges load CAP0 and CAP1 in turn once loading is on and the counter
// runs; flags clear through ECCLR; a board reset clears the unit.
#include <gtest/gtest.h>

#include "platform/host/machine.h"
#include "platform/k1921/cap.h"
#include "platform/k1921/models/cap_model.h"

namespace {

TEST(K1921CapModel, EdgesAlternateBetweenTheFirstTwoRegistersWhenWrappingAfterEventOne) {
  k1921::model::Cap cap;
  k1921::CapBlock* c = k1921::NT_CAP(3);
  cap.edge(3, 5);  // not armed: nothing is loaded
  EXPECT_EQ(c->CAP0, 0u);
  c->ECCTL0 = k1921::ECCTL0_CAPLDEN::val(1);
  c->ECCTL1 = k1921::ECCTL1_TSCTRSTOP::val(1) | k1921::ECCTL1_STOP_WRAP::val(1);
  const uint32_t stamps[3] = {1000, 2000, 3000};
  for (uint32_t s : stamps) cap.edge(3, s);
  EXPECT_EQ(c->CAP0, 3000u);  // third edge wrapped back to CAP0
  EXPECT_EQ(c->CAP1, 2000u);
  EXPECT_NE(c->ECFLG & 0x6u, 0u);
  c->ECCLR = 0xFFFF;
  EXPECT_EQ(c->ECFLG, 0u);
  EXPECT_EQ(k1921::NT_CAP(2)->CAP0, 0u);  // other units untouched
  fw::host::machine().reset_hardware(fw::host::ResetKind::software);
  EXPECT_EQ(c->CAP0, 0u);
}

}  // namespace
