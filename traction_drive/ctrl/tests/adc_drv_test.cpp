// Measurement front end on the ADC model: the converter set-up, the scaling of every kind of
// channel from raw inputs, the gains from the nominal data, and the diagnostic averages.
#include "traction_drive/ctrl/adc_drv.h"

#include <gtest/gtest.h>

#include <memory>

#include "platform/k1921/adc.h"
#include "platform/k1921/models/adc_model.h"
#include "platform/k1921/models/pwm_model.h"
#include "traction_drive/ctrl/drive_params.h"

namespace {

struct AdcTest : ::testing::Test {
  std::unique_ptr<k1921::model::Pwm> pwm_model = std::make_unique<k1921::model::Pwm>();
  std::unique_ptr<k1921::model::Adc> adc_model = std::make_unique<k1921::model::Adc>(*pwm_model);
  TAdcDrv a = ADC_DRV_DEFAULTS;
  void SetUp() override {
    drv_params = TDrvParams{};
    a.init(&a);
  }
  // Inputs take their levels at the next software start, as the ADC-start interrupt gives it.
  void convert() { k1921::NT_ADC()->PSSI = k1921::ADC_PSSI_GSYNC; }
};

TEST_F(AdcTest, InitSetsUpSequencerZeroForEveryComparator) {
  k1921::AdcBlock* r = k1921::NT_ADC();
  EXPECT_EQ(r->SEQEN, 1u);
  EXPECT_EQ(r->IM, 1u);
  EXPECT_EQ(r->EMUX, 0u);
  EXPECT_EQ(r->SEQ[0].DCEN, 0x7FFFFFu);
  EXPECT_EQ(r->PP[11], k1921::ADC_PP_OM_ACTIVE | k1921::ADC_PP_ENABLE);
  EXPECT_EQ(r->SAC, 0x22222222u);
  EXPECT_EQ(r->RICNT, 0x22220000u);
  EXPECT_EQ(r->DC[19].DCCTL, 19u);
  EXPECT_EQ(adc_model->conversions(0), 1u);  // the one software start of the set-up
}

TEST_F(AdcTest, PhaseCurrentsAreBipolarAndNegated) {
  a.IuGainNom = a.IvGainNom = a.IwGainNom = 100;
  struct Row {
    const char* name;
    uint16_t raw;
    int16_t offset;
    int32_t want;
  };
  const Row rows[] = {
      {"mid-scale is zero", 2048, 0, 0},
      {"top of the range", 4095, 0, -32752 * 100},
      {"bottom of the range", 0, 0, 32768 * 100},
      {"offset shifts the zero", 2048, 16, -16 * 100},
  };
  for (const Row& row : rows) {
    adc_model->set_channel(3, row.raw);
    adc_model->set_channel(2, row.raw);
    adc_model->set_channel(1, row.raw);
    a.Iu_offset = a.Iv_offset = a.Iw_offset = row.offset;
    convert();
    a.fast_calc(&a);
    EXPECT_EQ(a.Iu, row.want) << row.name;
    EXPECT_EQ(a.Iv, row.want) << row.name;
    EXPECT_EQ(a.Iw, row.want) << row.name;
  }
}

TEST_F(AdcTest, DcLinkGainTruncatesBeforeItsScaling) {
  // Udc_gain 1250 with Udc_nom 1250: _1_Udc_nom 13421, gain ((13421 x 1250) >> 16) x 16 = 4080;
  // raw 4095 reads 4095 x 4080 (0.99585).
  drv_params._1_Udc_nom = 13421;
  a.Udc_gain = 1250;
  a.slow_calc(&a);
  EXPECT_EQ(a.UdcGainNom, 4080);
  adc_model->set_channel(15, 4095);
  convert();
  a.fast_calc(&a);
  EXPECT_EQ(a.Udc, 4095 * 4080);
}

TEST_F(AdcTest, GainsFromTheNominalData) {
  drv_params._1_I_nom = 16777216 / 500;
  drv_params._1_U_nom = 16777216 / 400;
  drv_params._1_If_nom = 16777216 / 50;
  a.Iu_gain = 1000;
  a.UL2_gain = 800;
  a.Iflux_gain = 100;
  a.TempMotorMpy_gain = 3;
  a.Ref15_gain = 255;
  a.slow_calc(&a);
  EXPECT_EQ(a.IuGainNom, ((33554LL * 1000) >> 16) * 2);
  EXPECT_EQ(a.UL2GainNom, ((41943LL * 800) >> 16) * 2);
  EXPECT_EQ(a.IfluxGainNom, ((335544LL * 100) >> 16) * 16);
  EXPECT_EQ(a.TempMotorMpyGainNom, 768);
  EXPECT_EQ(a.Ref15GainNom, ((65793LL * 255) >> 16) * 16);
  // A full-scale current reads about the gain over the nominal current, 1000 A / 500 A (the
  // shift truncates 511.9 to 511).
  adc_model->set_channel(3, 0);
  convert();
  a.fast_calc(&a);
  EXPECT_NEAR(a.Iu / 16777216.0, 2.0, 0.005);
}

TEST_F(AdcTest, LineVoltagesAndTheThirdOne) {
  a.UL1GainNom = 10;
  a.UL2GainNom = 10;
  adc_model->set_channel(4, 3072);
  adc_model->set_channel(5, 1024);
  convert();
  a.fast_calc(&a);
  EXPECT_EQ(a.UL1, 16384 * 10);
  EXPECT_EQ(a.UL2, -16384 * 10);
  EXPECT_EQ(a.UL3, 0);
}

TEST_F(AdcTest, MillisecondChannelsAndTheDiagnostic) {
  a.TempInvMpyGainNom = 256;
  a.Ref0_03GainNom = 4096;
  adc_model->set_channel(6, 1000);
  adc_model->set_channel(19, 123);
  adc_model->set_channel(7, 1000);
  convert();
  a.MSE_ch = 30;  // beyond the comparators: written back as 23
  a.ms_calc(&a);
  EXPECT_EQ(a.MSE_ch, 23);
  EXPECT_EQ(a.TempInvMpy, 256000);
  EXPECT_EQ(a.Ref0_03, 123 * 4096);
  // A constant raw 1000: the mean approaches 1000 with a 1000 ms time constant, the deviation 0.
  a.MSE_ch = 7;
  a.ADC_mean = 0;
  a.MSE_out = 0;
  for (int ms = 0; ms < 1000; ++ms) a.ms_calc(&a);
  EXPECT_NEAR(a.ADC_mean, 1000.0f * (1.0f - 0.3677f), 2.0f);
  for (int ms = 0; ms < 9000; ++ms) a.ms_calc(&a);
  EXPECT_NEAR(a.ADC_mean, 1000.0f, 1.0f);
  EXPECT_LT(a.MSE_out, 200.0f);
  EXPECT_EQ(a.ADC_instant, 1000.0f);
}

}  // namespace
