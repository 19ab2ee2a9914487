/*
 * Corrects a voltage reading towards an external one, models resistor heating from squared
 * current, logs newly set fault bits and toggles two LEDs. Each object holds its own state and
 * function pointers, and is initialised at compile time. Quantities are Q24 fixed point, where 1
 * << 24 is 1.0. In the thermal model, ThermalModel_slow_calc turns fan speed into coefficients
 * through three shared curves, and ThermalModel_calc then applies them, so the slow part has to
 * run first.
 */
#include "converter_brake/variants.h"

#include "converter_brake/adc_drv.h"
#include "converter_brake/cb_build.h"
#include "converter_brake/sm_net.h"
#include "platform/k1921/gpio.h"

constinit TAutoUdCalibration udcCalibration = AUTO_UD_CALIBRATION;
constinit TThermalModel brThermalModel = THERMALMODEL_DEFAULTS;
constinit TLogWriter faultWriter = LOG_WRITER_DEFAULTS;
constinit Tled leds = LED_DEFAULTS;
constinit TAutoOffset AutoOffset = AUTO_OFFSET_DEFAULTS;
constinit TCurPar cur_par = CUR_PAR_DEFAULTS;

namespace {
// The knots are a sixth apart except the last, which is a third away. Being constexpr lets the
// constinit tables below be built without start-up code.
constexpr TLookUpXY fan_curve(float y0, float y1, float y2, float y3, float y4, float y5) {
  TLookUpXY c = LOOKUP_DEFAULTS;
  const float x[6] = {0.0f, 1.0f / 6.0f, 1.0f / 3.0f, 0.5f, 2.0f / 3.0f, 1.0f};
  const float y[6] = {y0, y1, y2, y3, y4, y5};
  for (int i = 0; i < 6; ++i) {
    c.X[i] = fw::iq::from_f32<24>(x[i]);
    c.Y[i] = fw::iq::from_f32<24>(y[i]);
  }
  return c;
}
}  // namespace

constinit TLookUpXY tmZeroIOfFanSpeed = fan_curve(0.5f, 1, 2, 3, 4, 4.5f);
constinit TLookUpXY tmTsCoolOfFanSpeed = fan_curve(0.5f, 1, 2, 3, 4, 6);
constinit TLookUpXY tmTsHeatOfFanSpeed = fan_curve(0.5f, 1, 2, 3, 4, 6);

void AutoUdCalibration_init(SAutoUdCalibration*) {}
void AutoUdCalibration_slow_calc(SAutoUdCalibration*) {}

void AutoUdCalibration_fast_calc(SAutoUdCalibration* p) {
  p->Udc_measCal = fw::iq::wrap_add(adc.Udc.valueInstant, p->UdcOffset);
}

void AutoUdCalibration_Update(SAutoUdCalibration* p) {
  if (p->enabled != 0 && sm_net_master_online()) {
    // The gap is what remains after the present offset, so repeated calls settle where reading
    // plus offset equals Udc_Extern. FilterK 16777 shifted by 5 is 524, closing about 1/32000 of
    // the gap per call.
    const int32_t gap = fw::iq::wrap_sub(fw::iq::wrap_sub(p->Udc_Extern, adc.Udc.valueInstant), p->UdcOffset);
    p->UdcOffset = fw::iq::wrap_add(p->UdcOffset, _IQ24mpy(gap, p->FilterK >> 5));
  } else {
    // Drops the correction at once, without fading; the next fast calculation then yields the raw
    // reading.
    p->UdcOffset = 0;
  }
  if (p->UdcOffset > p->UdcOffsetMax) p->UdcOffset = p->UdcOffsetMax;
  if (p->UdcOffset < -p->UdcOffsetMax) p->UdcOffset = -p->UdcOffsetMax;
}

void ThermalModel_Init(SThermalModel* p) {
  p->tau = 0;
  p->IsToHeatFilter = 0;
  ThermalModel_slow_calc(p);
}

void ThermalModel_slow_calc(SThermalModel* p) {
  p->zeroI = tmZeroIOfFanSpeed.calc_NoExtrapolation(p->fanSpeed, &tmZeroIOfFanSpeed);
  p->T_heat = tmTsHeatOfFanSpeed.calc_NoExtrapolation(p->fanSpeed, &tmTsHeatOfFanSpeed);
  p->T_cool = tmTsCoolOfFanSpeed.calc_NoExtrapolation(p->fanSpeed, &tmTsCoolOfFanSpeed);
  // Inverted here so that the calculation needs no division. zeroI must not be zero; at 0.5 the
  // result is 1 / 0.25 = 4.0.
  p->zero_1_I_sq = _IQ24div(1 << 24, _IQ24mpy(p->zeroI, p->zeroI));
  // 16777 is about 0.001 in Q24, so a T_heat of 0.5 gives a filter gain of about 0.002 per
  // calculation.
  p->T_heat_forFilter = _IQ24div(16777, p->T_heat);
  p->T_cool_forFilter = _IQ24div(16777, p->T_cool);
}

void ThermalModel_calc(SThermalModel* p) {
  // Disabling discards the accumulated heat, so enabling again starts from cold.
  if (!p->enabled) {
    p->tau = 0;
    p->IsToHeatFilter = 0;
    return;
  }
  // Signed 32-bit Q24 ends at 128, so the magnitude of Is must stay below about 11.3.
  p->Is_sq = _IQ24mpy(p->Is, p->Is);
  const int32_t k = p->IsToHeatFilter < p->Is_sq ? p->T_heat_forFilter : p->T_cool_forFilter;
  p->IsToHeatFilter = fw::iq::wrap_add(p->IsToHeatFilter, _IQ24mpy(k, fw::iq::wrap_sub(p->Is_sq, p->IsToHeatFilter)));
  // Reaches 1.0 when the filtered square equals zeroI squared: a steady Is of 2.0 with zeroI 2.0
  // gives 4.0 * 0.25.
  p->tau = _IQ24mpy(p->IsToHeatFilter, p->zero_1_I_sq);
}

void LogWriter_init(SLogWriter*) {}

// Logs a bit once when it becomes set and re-arms it when it clears. Event numbers start at 1:
// word 1, bit 3 gives 16 + 3 + 1 = 20.
void LogWriter_slow_calc(SLogWriter* p) {
  const uint16_t words = p->num_of_words < MAX_NUM_OF_WORDS_TO_WRITE ? p->num_of_words : MAX_NUM_OF_WORDS_TO_WRITE;
  for (uint16_t w = 0; w < words; ++w) {
    if (p->pntrToWordToWrite[w] == nullptr) continue;
    // One read of the volatile word, so all 16 bits are judged from the same snapshot.
    const uint16_t now = *p->pntrToWordToWrite[w];
    for (uint16_t b = 0; b < 16; ++b) {
      const uint16_t bit = static_cast<uint16_t>(1u << b);
      if (!(now & bit)) {
        p->writtenWord[w] = static_cast<uint16_t>(p->writtenWord[w] & ~bit);
      } else if (!(p->writtenWord[w] & bit) && p->logger != nullptr) {
        // A full queue refuses the event; it is written in a later pass.
        if (p->logger->write(p->logger, static_cast<uint16_t>(16 * w + b + 1)) == 0) {
          p->writtenWord[w] = static_cast<uint16_t>(p->writtenWord[w] | bit);
        }
      }
    }
  }
}

void LED_init(Sled*) {}

void LED_msCalc(Sled* p) {
  p->timer1 = static_cast<uint16_t>(p->timer1 + 1);
  p->timer2 = static_cast<uint16_t>(p->timer2 + 1);
  // The comparison is strict, so a period of 250 toggles on every 251st call.
  if (p->timer1 > p->period1) {
    p->timer1 = 0;
    k1921::GpioBlock* g = k1921::NT_GPIO(LED1_PIN.port);
    g->DATAOUT = g->DATAOUT.read() ^ (1u << LED1_PIN.pin);
  }
  if (p->timer2 > p->period2) {
    p->timer2 = 0;
    k1921::GpioBlock* g = k1921::NT_GPIO(LED2_PIN.port);
    g->DATAOUT = g->DATAOUT.read() ^ (1u << LED2_PIN.pin);
  }
}

void AutoOffset_init(SAutoOffset* p) { p->FilterK = 16777; }
void AutoOffset_calc(SAutoOffset*) {}
void AutoOffset_slow_calc(SAutoOffset*) {}

void CurPar_init(SCurPar* p) { p->fPower.T = 16777; }
void CurPar_calc(SCurPar* p) {
  p->fPower.calc(&p->fPower);
  p->power = p->fPower.output;
}
void CurPar_slow_calc(SCurPar*) {}
