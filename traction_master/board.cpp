/*
 * Does the arithmetic of the board services on global objects defined here, apart from register
 * access. The hardware side passes raw capture stamps and ADC results in, while fault words, wheel
 * speeds and running flags are read from the protection and drive objects. Slow steps prepare what
 * the faster ones use: the supply monitors have zero gain until AdcDrv_slow_calc has run, and the
 * input filters get their coefficient from DIO_slow_calc. The objects carry pointers to these
 * functions, so callers can work through the object alone.
 */
#include "traction_master/board.h"

#include <initializer_list>

#include "common/iq_math.h"
#include "common/logger.h"
#include "traction_master/devices.h"
#include "traction_master/sm_protect.h"

constinit TiqParameters iqParameters = IQ_PARAMETERS_DEFAULTS;
constinit TfaultLogs faultLogs = FAULTLOGS_DEFAULTS;
constinit TtrqMeasure trqMeasure = TRQ_MEASURE_DEFAULTS;
constinit Tled leds = LED_DEFAULTS;
constinit Ttcs tcs = TCS_DEFAULTS;
// Values are IQ24, where 16777216 is 1.0, so the speed limit starts at 3.0.
SglobalRefs globalRefs = {.speedLimMax = 50331648, .trqRefMax = IQ24_ONE, .Ucap1 = 0, .Ucap2 = 0};
constinit TAdcDrv adc = ADC_DRV_DEFAULTS;
int32_t inputKf = 503316;   // 0.03
int32_t inputOff = 5033165;  // 0.3
int32_t inputOn = 13421772;  // 0.8
TFilter fIn1 = {.input = 0, .output = 0, .T = 0, .calc = FILTER_Calc};
TFilter fIn2 = {.input = 0, .output = 0, .T = 0, .calc = FILTER_Calc};
TFilter fIn3 = {.input = 0, .output = 0, .T = 0, .calc = FILTER_Calc};
uint16_t input, input_mask, input_vect;

// Treats the two groups of fields as parallel arrays, so entry i of the reciprocals must belong to
// entry i of the bases. A base of 1000 gives about 65, that is 65536 / 1000.
void IqParameters_SlowCalc(SiqParameters* p) {
  const uint16_t* base = &p->tempBaseVal;
  int32_t* inv = &p->_iq16_1_tempBaseVal;
  for (unsigned i = 0; i < IQ_PARAMETERS_COUNT; ++i) {
    // _IQ16div(65536, b * 65536): the common factor 65536 cancels, so it is left out and
    // base values above 32767 do not overflow the product.
    inv[i] = _IQ16div(1, base[i]);
  }
}

void FaultsLog_Init(SfaultLogs*) {}

// Checks one bit position per call in all three fault words, so a full scan takes 16 calls. The
// written words remember what has been logged: a standing fault is logged once, and a fault that
// clears and returns is logged again.
void FaultsLog_Calc(SfaultLogs* p) {
  p->bitFaultDrive1 = smProtDrive1.bitFaultMasked;
  p->bitFaultDrive2 = smProtDrive2.bitFaultMasked;
  p->bitFaultIps = smProtIPS.bitFaultMasked;
  const uint16_t m = static_cast<uint16_t>(1u << p->bitChecking);
  struct Unit {
    uint16_t word;
    uint16_t* written;
    uint16_t shift;
  };
  // The shift separates the units in the log: bit 5 is code 5 for drive 1, 21 for drive 2 and 37
  // for the IPS.
  const Unit units[3] = {{p->bitFaultDrive1, &p->bitFaultDrive1Written, FAULT_CODE_SHIFT_DRIVE1},
                         {p->bitFaultDrive2, &p->bitFaultDrive2Written, FAULT_CODE_SHIFT_DRIVE2},
                         {p->bitFaultIps, &p->bitFaultIpsWritten, FAULT_CODE_SHIFT_IPS}};
  for (const Unit& u : units) {
    if ((u.word & m) == 0) {
      *u.written = static_cast<uint16_t>(*u.written & ~m);
    } else if ((*u.written & m) == 0) {
      // The bit is marked only when the write returns 0; otherwise it is tried again 16 calls
      // later.
      if (FaultLog.write(&FaultLog, static_cast<uint16_t>(p->bitChecking + u.shift)) == 0) {
        *u.written = static_cast<uint16_t>(*u.written | m);
      }
      p->totalWritten = static_cast<uint16_t>(p->totalWritten + 1);
    }
  }
  p->bitChecking = static_cast<uint16_t>((p->bitChecking + 1) & 15u);
}

void TrqMeasure_Update(StrqMeasure* p, uint32_t cap0, uint32_t cap1) {
  // Unsigned subtraction stays correct when the counter wraps between the captures. Stamps 1000
  // and 11000 give 10000, hence a frequency of 10.0; in the other order the complement gives 9999,
  // nearly the same.
  uint32_t d = cap1 - cap0;
  if (d >= 0x10000000u) d = ~d;  // the two captures in the other order
  if (d == 0) d = 1;
  p->frequencyInstant = 100000.0f / static_cast<float>(d);
  // Moves 1 % of the way per call. From zero with a steady 10.0 it takes 69 calls to pass 5.0, and
  // until then the sensor counts as not ok.
  p->frequencyFiltered = p->frequencyFiltered + (p->frequencyInstant - p->frequencyFiltered) * 0.01f;
  // With no new edges both stamps repeat, which marks a dead signal even while the filtered value
  // still looks valid.
  const bool moving = cap0 != p->cap0prev || cap1 != p->cap1prev;
  p->sensorOk = (p->frequencyFiltered >= 5.0f && p->frequencyFiltered <= 15.0f && moving) ? 1 : 0;
  p->cap0prev = cap0;
  p->cap1prev = cap1;
  p->torque = p->sensorOk ? (p->frequencyFiltered - 10.0f - p->offset) * p->gain : 0.0f;
}

// Ramps between 0 and half the PWM period, turning at 10000.
uint16_t LED_step(uint16_t cmp, uint16_t step, uint16_t* dir) {
  if (*dir == 0) {
    cmp = static_cast<uint16_t>(cmp + step);
    if (cmp >= LED_PWM_PERIOD / 2) *dir = 1;
  } else {
    cmp = static_cast<uint16_t>(cmp - step);
    // A step that does not land on zero wraps: 10 - 30 gives 65516, above 65505, so the direction
    // turns and the next rise of 30 returns to 10.
    if (cmp == 0 || cmp > 65535u - step) *dir = 0;
  }
  return cmp;
}

void TCS_Init(Stcs*) {}

void TCS_Calc(Stcs* p) {
  // While disabled, the last limit and speeds stay as they were.
  if (p->enable == 0) return;
  p->td1speed = drive1Params.driveParams.td1speed;
  p->td2speed = drive1Params.driveParams.td2speed;
  p->td3speed = drive2Params.driveParams.td1speed;
  p->td4speed = drive2Params.driveParams.td2speed;
  const int32_t speeds[4] = {p->td1speed, p->td2speed, p->td3speed, p->td4speed};
  const bool running[4] = {drive1Params.td1Status.tdBit.running != 0, drive1Params.td2Status.tdBit.running != 0,
                           drive2Params.td1Status.tdBit.running != 0, drive2Params.td2Status.tdBit.running != 0};
  // Starts above any usual speed. If no motor runs, minSpeedTd stays 0 and the limit ends at
  // speedLimMax.
  int32_t min = 0x7F000000;  // 127.0
  p->minSpeedTd = 0;
  for (uint16_t k = 0; k < 4; ++k) {
    const int32_t a = tmu::abs_iq(speeds[k]);
    // Compares magnitudes, so direction of travel does not matter; on equal speeds the
    // lower-numbered motor is kept.
    if (running[k] && a < min) {
      min = a;
      p->minSpeedTd = static_cast<uint16_t>(k + 1);
    }
  }
  const int32_t lim = fw::iq::wrap_add(min, p->speedDelta);
  p->speedLimitOutput = lim < globalRefs.speedLimMax ? lim : globalRefs.speedLimMax;
}

void ADC_Calc_PwrMon_Chan(SAdcPowerMonitor* p, int32_t raw) {
  // The product is formed unsigned because signed overflow would be undefined.
  p->valueInstant = static_cast<int32_t>(static_cast<uint32_t>(raw - p->offset) * static_cast<uint32_t>(p->voltageGain));
  p->valueFiltered = fw::iq::wrap_add(p->valueFiltered, _IQ24mpy(fw::iq::wrap_sub(p->valueInstant, p->valueFiltered),
                                                                 p->kFilter));
}

void AdcDrv_fast_calc(SAdcDrv*) {}

void AdcDrv_slow_calc(SAdcDrv* p) {
  for (SAdcPowerMonitor* m : {&p->pwrMon075, &p->pwrMon003, &p->pwrMon15}) {
    // Full scale is 4096 counts, so a raw value of 2048 above the offset gives half of
    // voltageScale.
    m->voltageGain = m->voltageScale / 4096;
    m->tFilter = 167772;
    // 16777 / 167772 is about 0.1, so the filter covers a tenth of the remaining distance per
    // call.
    m->kFilter = _IQ24div(16777, m->tFilter);
  }
}

void DIO_Init() {}

void DIO_fast_calc() {
  fIn1.input = 0;
  fIn2.input = 0;
  fIn3.input = 0;
  fIn1.calc(&fIn1);
  fIn2.calc(&fIn2);
  fIn3.calc(&fIn3);
}

void DIO_slow_calc() {
  TFilter* f[3] = {&fIn1, &fIn2, &fIn3};
  for (unsigned k = 0; k < 3; ++k) {
    f[k]->T = inputKf;
    const uint16_t bit = static_cast<uint16_t>(1u << k);
    // Two thresholds give hysteresis: between 0.3 and 0.8 the bit keeps its state, so a slowly
    // changing input does not chatter.
    if (f[k]->output > inputOn) input = static_cast<uint16_t>(input | bit);
    if (f[k]->output < inputOff) input = static_cast<uint16_t>(input & ~bit);
  }
  // Mask bits invert inputs: input 101 with mask 001 gives 100 in binary.
  input_vect = input ^ input_mask;
}
