// Encoder-unit model: settings read back, flags clear through QCLR, status bits by writing 1.
#include "platform/k1921/models/qep_model.h"

#include <gtest/gtest.h>

namespace {

TEST(QepModel, SettingsFlagsAndStatus) {
  k1921::model::Qep qep;
  k1921::QepBlock* q = k1921::NT_QEP(1);
  q->QPOSMAX = 4095;
  EXPECT_EQ(q->QPOSMAX, 4095u);
  qep.set_flags(1, k1921::QFLG_PCO | k1921::QFLG_WTO);
  q->QFLG = 0;  // read-only
  EXPECT_EQ(q->QFLG, k1921::QFLG_PCO | k1921::QFLG_WTO);
  q->QCLR = k1921::QFLG_PCO;
  EXPECT_EQ(q->QFLG, k1921::QFLG_WTO);
  qep.set(1, k1921::model::Qep::kQepsts, k1921::QEPSTS_UPEVNT | k1921::QEPSTS_QDF | k1921::QEPSTS_COEF);
  q->QEPSTS = k1921::QEPSTS_UPEVNT | k1921::QEPSTS_QDF;  // QDF is not cleared by a write
  EXPECT_EQ(q->QEPSTS, k1921::QEPSTS_QDF | k1921::QEPSTS_COEF);
  EXPECT_EQ(k1921::NT_QEP(0)->QPOSMAX, 0u);
}

}  // namespace
