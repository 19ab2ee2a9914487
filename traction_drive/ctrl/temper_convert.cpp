// Temperature measurement. Two inputs shared through a four-way multiplexer: each state sets
// the address, waits 5 ms for the input to settle and reads one motor and one inverter sensor,
// so a full cycle takes 28 ms.
#include "traction_drive/ctrl/temper_convert.h"

#include <initializer_list>

#include "common/iq_math.h"
#include "platform/k1921/gpio.h"
#include "traction_drive/ctrl/adc_drv.h"

// Measures the drive temperatures in IQ24, where 1.0 is 20 degrees C. Init loads the sensor curves
// and filter constants and prepares the address pins, so it must run before the first millisecond
// step. That step walks the multiplexer through states 1 to 4, and a reading goes from the ADC
// value through a curve or formula and a filter into its field. The slow step only condenses those
// fields into maxima and minima. The state, its previous value and the counter carry the sequence
// from one call to the next.
#define TD_F FILTER_DEFAULTS
constinit TTemperConvert TemperConvert = {
    .LookUpXY_f5 = LOOKUP_DEFAULTS,
    .LookUpXY_f8 = LOOKUP_DEFAULTS,
    .fZeroVoltageInv = TD_F, .fZeroVoltageMotor = TD_F, .fTempGear = TD_F, .fTempInternalAir = TD_F,
    .ExtfTempMotorBearing1 = TD_F, .ExtfTempMotorBearing2 = TD_F, .ExtfTempMotorPhase1 = TD_F,
    .ExtfTempMotorPhase2 = TD_F, .ExtfTempMotorPhase3 = TD_F, .ExtfTempMotorEx1 = TD_F, .ExtfTempInvSink = TD_F,
    .ExtfTempInvU = TD_F, .ExtfTempInvV = TD_F, .ExtfTempInvW = TD_F, .ExtfTempInvEx = TD_F,
    .state_prev = -1,
    .init = TemperConvert_init,
    .msCalc = TemperConvert_ms_calc,
    .SlowCalc = TemperConvert_slow_calc,
};
#undef TD_F

namespace {

// Curve points pair an ADC reading X with a temperature Y. The inverter points lie at 0, 20, 40,
// 60, 80 and 120 degrees C, the air points at -50, 0, 20, 60, 100 and 120.
constexpr int32_t kInvX[6] = {2298478, 5301600, 10838081, 19763560, 32396804, 65733132};
constexpr int32_t kInvY[6] = {0, 16777216, 33554432, 50331648, 67108864, 100663296};
constexpr int32_t kAirX[6] = {27581743, 36054237, 39191576, 44862275, 49643782, 51707379};
constexpr int32_t kAirY[6] = {-41943040, 0, 16777216, 50331648, 83886080, 100663296};

k1921::GpioBlock* port_h() { return k1921::NT_GPIO(kMultPort); }

// Address pins of each state, A0 and A1.
constexpr uint32_t kAddress[5] = {0, kMultA0 | kMultA1, kMultA1, kMultA0, 0};

struct Reading {
  TFilter STemperConvert::*motor_filter;
  int32_t STemperConvert::*motor;
  TFilter STemperConvert::*inv_filter;  // state 4: the zero reference
  int32_t STemperConvert::*inv;
};
// Indexed by state. Entry 0 holds null member pointers, so read_state() may be called only with
// states 1 to 4.
constexpr Reading kReadings[5] = {
    {},
    {&STemperConvert::ExtfTempMotorPhase1, &STemperConvert::ExtTempMotorPhase1, &STemperConvert::ExtfTempInvU,
     &STemperConvert::ExtTempInvU},
    {&STemperConvert::ExtfTempMotorPhase2, &STemperConvert::ExtTempMotorPhase2, &STemperConvert::ExtfTempInvV,
     &STemperConvert::ExtTempInvV},
    {&STemperConvert::ExtfTempMotorPhase3, &STemperConvert::ExtTempMotorPhase3, &STemperConvert::ExtfTempInvW,
     &STemperConvert::ExtTempInvW},
    {&STemperConvert::ExtfTempMotorEx1, &STemperConvert::ExtTempMotorEx1, &STemperConvert::fZeroVoltageInv,
     &STemperConvert::zeroVoltageInv},
};

int32_t filtered(TFilter& f, int32_t input) {
  f.input = input;
  FILTER_Calc(&f);
  return f.output;
}

// The mask bit number equals the state, so state 3 tests 0x8 and 0x1E enables all four. A disabled
// channel reads 0 while its filter keeps its old value and resumes from there.
void read_state(STemperConvert* p, int16_t st) {
  const Reading& r = kReadings[st];
  const uint16_t bit = static_cast<uint16_t>(1u << st);
  if (p->ExtTemperMult1Mask & bit) {
    p->*r.motor = filtered(p->*r.motor_filter, calcFormula7(adc.TempMotorMpy));
  } else {
    p->*r.motor = 0;
  }
  if (p->ExtTemperMult2Mask & bit) {
    // State 4 carries the zero reference, which is kept as a voltage and does not go through the
    // temperature curve.
    const int32_t v = st == TEMPER4_MEAS ? adc.TempInvMpy : p->LookUpXY_f5.calc(adc.TempInvMpy, &p->LookUpXY_f5);
    p->*r.inv = filtered(p->*r.inv_filter, v);
  } else {
    p->*r.inv = 0;
  }
}

}  // namespace

// An input of 2.0 gives 14.995 - 12.7875 = 2.2075, which is 44.15 degrees C.
int32_t calcFormula7(int32_t v) { return fw::iq::wrap_sub(_IQmpy(v, 125787176), 214538649); }

void TemperConvert_init(STemperConvert* p) {
  for (int i = 0; i < 6; ++i) {
    p->LookUpXY_f5.X[i] = kInvX[i];
    p->LookUpXY_f5.Y[i] = kInvY[i];
    p->LookUpXY_f8.X[i] = kAirX[i];
    p->LookUpXY_f8.Y[i] = kAirY[i];
  }
  // The constant counts filter steps, not time. The air filter steps every millisecond, but a
  // multiplexed one only once in a 28 ms cycle, so its response is 28 times slower.
  for (TFilter* f : {&p->fZeroVoltageInv, &p->fZeroVoltageMotor, &p->fTempGear, &p->fTempInternalAir,
                     &p->ExtfTempMotorBearing1, &p->ExtfTempMotorBearing2, &p->ExtfTempMotorPhase1,
                     &p->ExtfTempMotorPhase2, &p->ExtfTempMotorPhase3, &p->ExtfTempMotorEx1, &p->ExtfTempInvSink,
                     &p->ExtfTempInvU, &p->ExtfTempInvV, &p->ExtfTempInvW, &p->ExtfTempInvEx}) {
    f->T = TEMPERATURE_FILTER_T;
  }
  p->state = 0;
  p->E = 0;
  p->TurnOnFaultCounter = 0;
  p->StateManual = 0;
  // No state has this number, so the first millisecond step sees a change and restarts
  // stateCounter.
  p->state_prev = -1;
  p->BreakSensorTempDelta = _IQ(1.5);
  TemperConvert_slow_calc(p);
  port_h()->ALTFUNCCLR = kMultA0 | kMultA1;
  port_h()->OUTENSET = kMultA0 | kMultA1;
}

void TemperConvert_ms_calc(STemperConvert* p) {
  if (p->TurnOnFaultCounter <= 20000) {
    ++p->TurnOnFaultCounter;
  } else {
    p->TurnOnFaultCounter = 20000;
  }
  p->TempInternalAir = filtered(p->fTempInternalAir, p->LookUpXY_f8.calc(adc.TempInternalAir, &p->LookUpXY_f8));
  p->TempGear = filtered(p->fTempGear, 0);
  if (p->StateManual >= 5) p->StateManual = 0;
  if (p->StateManual >= 1) p->state = static_cast<int16_t>(p->StateManual);
  // Falling back to 1000 keeps the counter above MEASURE_PAUSE and clear of the 16-bit limit, so a
  // state held by StateManual goes on reading at every call.
  if (++p->stateCounter > 10000) p->stateCounter = 1000;
  if (p->state != p->state_prev) {
    p->E = 1;
    p->stateCounter = 0;
  } else {
    p->E = 0;
  }
  p->state_prev = p->state;
  if (p->state >= TEMPER1_MEAS && p->state <= TEMPER4_MEAS) {
    if (p->E) port_h()->MASKLOWBYTE[kMultA0 | kMultA1] = kAddress[p->state];
    // The counter is 0 in the call that sets the address and passes the pause at 6, so a state
    // lasts seven calls and four states take 28 ms. The new state gets its address in the next
    // call.
    if (p->stateCounter > MEASURE_PAUSE) {
      read_state(p, p->state);
      if (p->StateManual == 0) p->state = p->state == TEMPER4_MEAS ? TEMPER1_MEAS : static_cast<int16_t>(p->state + 1);
    }
  } else {
    p->state = TEMPER1_MEAS;
  }
  const uint32_t pins = port_h()->DATA;
  // Read back from the port, the code runs 3, 2, 1, 0 for states 1 to 4.
  p->multCode = 2 * ((pins & kMultA1) ? 1 : 0) + ((pins & kMultA0) ? 1 : 0);
  // Offset trim toward a zero reading of the reference; held at the int16 limits.
  if (p->E && p->ADC_autoOffsetEnaInv) {
    if (p->zeroVoltageInv <= 0) {
      if (adc.TempInvMpy_offset < INT16_MAX) ++adc.TempInvMpy_offset;
    } else {
      if (adc.TempInvMpy_offset > INT16_MIN) --adc.TempInvMpy_offset;
    }
  }
}

// The extremes start from a real reading and not from 0, so they also hold when all readings are
// negative. Channels masked off take part with their 0.
void TemperConvert_slow_calc(STemperConvert* p) {
  int32_t mx = p->ExtTempInvU, mn = p->ExtTempInvU;
  for (const int32_t t : {p->ExtTempInvV, p->ExtTempInvW}) {
    if (t > mx) mx = t;
    if (t < mn) mn = t;
  }
  p->TempInvMax = mx;
  p->TempInvMin = mn;
  int32_t m = p->ExtTempMotorBearing1;
  for (const int32_t t : {p->ExtTempMotorBearing2, p->ExtTempMotorEx1, p->ExtTempMotorPhase1, p->ExtTempMotorPhase2,
                          p->ExtTempMotorPhase3}) {
    if (t > m) m = t;
  }
  p->TempMotorMax = m;
}
