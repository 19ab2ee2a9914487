/*
 * Describes each service as a plain struct that holds its state together with pointers to its
 * functions, plus a constexpr default that binds those pointers. A caller works through the
 * object, for example leds.msCalc(&leds), after its init has run. The functions are declared ahead
 * of the structs because the defaults take their addresses. Several defaults are deliberately
 * inert: LED steps, ADC gains and filter coefficients are zero until an init or slow step fills
 * them.
 */
#pragma once
// Small services of the master board: the per-unit base values with their reciprocals, the
// event-log writer of newly set protection faults, the torque sensor input, the two status
// LEDs, the traction-control speed limit, the supply monitors of the on-chip ADC and three
// filtered digital inputs.
#include <cstddef>
#include <cstdint>

#include "common/filter.h"

// Base values of the per-unit system (physical units), then their IQ16 reciprocals.
struct SiqParameters;
using TiqParameters = SiqParameters;
// Recomputes all reciprocals from the current bases; call it after a base value changes, or
// decoding goes on with the old reciprocal.
void IqParameters_SlowCalc(SiqParameters* p);

// The order of the fields is part of the contract: the slow step walks both groups by index. A new
// base value needs its reciprocal at the same position in the second group, and a higher
// IQ_PARAMETERS_COUNT.
struct SiqParameters {
  uint16_t tempBaseVal, dcdcCurrentBaseVal, dcdcUdcBaseVal, tdSpeedBaseVal, tdTorqueBaseVal, tdiExcBaseVal,
      tdPowerBaseVal, tdiPhaseBaseVal, ipsUdcBaseVal, ipsImFreqBaseVal, ipsIdcBaseVal, brIBaseVal,
      ipsUphaseBaseVal, ipsIphaseBaseVal, ipsDcdcPowerBaseVal;
  int32_t _iq16_1_tempBaseVal, _iq16_1_dcdcCurrentBaseVal, _iq16_1_dcdcUdcBaseVal, _iq16_1_tdSpeedBaseVal,
      _iq16_1_tdTorqueBaseVal, _iq16_1_tdiExcBaseVal, _iq16_1_tdPowerBaseVal, _iq16_1_tdiPhaseBaseVal,
      _iq16_1_ipsUdcBaseVal, _iq16_1_ipsImFreqBaseVal, _iq16_1_ipsIdcBaseVal, _iq16_1_brIBaseVal,
      _iq16_1_ipsUphaseBaseVal, _iq16_1_ipsIphaseBaseVal, _iq16_1_ipsDcdcPowerBaseVal;
  void (*slowCalc)(SiqParameters*);
};
// Must equal the number of fields in each group; a larger value would make the slow step run over
// the end of the bases.
inline constexpr uint16_t IQ_PARAMETERS_COUNT = 15;

// Reciprocals as the background computes them, so that the first millisecond already decodes.
inline constexpr int32_t iq16_reciprocal(uint16_t b) {
  // Truncates towards zero, so 825 gives 79 from 79.4. A base of 0 gives 0, which avoids the
  // division.
  return b == 0 ? 0 : static_cast<int32_t>(65536.0f / static_cast<float>(b));
}
// Both groups are filled at compile time, and the numbers given to iq16_reciprocal repeat the
// bases above them. Change the two together, or the first values decoded use a wrong scale.
inline constexpr SiqParameters IQ_PARAMETERS_DEFAULTS = {
    .tempBaseVal = 20, .dcdcCurrentBaseVal = 300, .dcdcUdcBaseVal = 825, .tdSpeedBaseVal = 1000,
    .tdTorqueBaseVal = 0, .tdiExcBaseVal = 10, .tdPowerBaseVal = 100, .tdiPhaseBaseVal = 200,
    .ipsUdcBaseVal = 540, .ipsImFreqBaseVal = 50, .ipsIdcBaseVal = 40, .brIBaseVal = 100,
    .ipsUphaseBaseVal = 380, .ipsIphaseBaseVal = 50, .ipsDcdcPowerBaseVal = 50,
    ._iq16_1_tempBaseVal = iq16_reciprocal(20), ._iq16_1_dcdcCurrentBaseVal = iq16_reciprocal(300),
    ._iq16_1_dcdcUdcBaseVal = iq16_reciprocal(825), ._iq16_1_tdSpeedBaseVal = iq16_reciprocal(1000),
    ._iq16_1_tdTorqueBaseVal = 0, ._iq16_1_tdiExcBaseVal = iq16_reciprocal(10),
    ._iq16_1_tdPowerBaseVal = iq16_reciprocal(100), ._iq16_1_tdiPhaseBaseVal = iq16_reciprocal(200),
    ._iq16_1_ipsUdcBaseVal = iq16_reciprocal(540), ._iq16_1_ipsImFreqBaseVal = iq16_reciprocal(50),
    ._iq16_1_ipsIdcBaseVal = iq16_reciprocal(40), ._iq16_1_brIBaseVal = iq16_reciprocal(100),
    ._iq16_1_ipsUphaseBaseVal = iq16_reciprocal(380), ._iq16_1_ipsIphaseBaseVal = iq16_reciprocal(50),
    ._iq16_1_ipsDcdcPowerBaseVal = iq16_reciprocal(50), .slowCalc = IqParameters_SlowCalc};
// Fifteen 16-bit bases take 30 bytes, and alignment of the 32-bit group adds two. The check
// catches a field added to or removed from the first group when that moves the second.
static_assert(offsetof(SiqParameters, _iq16_1_tempBaseVal) == 32);

// Event-log writer of the protections' masked fault words.
inline constexpr uint16_t FAULT_CODE_SHIFT_DRIVE1 = 0;
// Each unit has 16 fault bits, so spacing the shifts by 16 keeps the codes apart: drive 1 uses 0
// to 15, drive 2 uses 16 to 31 and the IPS 32 to 47.
inline constexpr uint16_t FAULT_CODE_SHIFT_DRIVE2 = 16;
inline constexpr uint16_t FAULT_CODE_SHIFT_IPS = 32;
inline constexpr uint16_t FAULT_CODE_SHIFT_GENERAL = 48;

struct SfaultLogs;
using TfaultLogs = SfaultLogs;
void FaultsLog_Init(SfaultLogs* p);
void FaultsLog_Calc(SfaultLogs* p);
// Each fault word has a partner ending in Written that holds the bits already logged; a bit set in
// the first and clear in the second is still to be logged.
struct SfaultLogs {
  uint16_t bitFaultDrive1, bitFaultDrive1Written, bitFaultDrive2, bitFaultDrive2Written;
  uint16_t bitFaultIps, bitFaultIpsWritten, bitFaultGeneral, bitFaultGeneralWritten;
  // Bit position examined by the next call, kept within 0 to 15.
  uint16_t bitChecking;
  uint16_t totalWritten;
  void (*init)(SfaultLogs*);
  void (*msCalc)(SfaultLogs*);
};
inline constexpr SfaultLogs FAULTLOGS_DEFAULTS = {.bitFaultDrive1 = 0, .bitFaultDrive1Written = 0,
                                                  .bitFaultDrive2 = 0, .bitFaultDrive2Written = 0,
                                                  .bitFaultIps = 0, .bitFaultIpsWritten = 0,
                                                  .bitFaultGeneral = 0, .bitFaultGeneralWritten = 0,
                                                  .bitChecking = 0, .totalWritten = 0,
                                                  .init = FaultsLog_Init, .msCalc = FaultsLog_Calc};

// Torque sensor: a frequency signal on capture unit 3, 10 kHz at zero torque.
struct StrqMeasure;
using TtrqMeasure = StrqMeasure;
void TrqMeasure_Init(StrqMeasure* p);
// Reads the two capture registers and hands them to TrqMeasure_Update, which holds the arithmetic
// so that it can run without the hardware.
void TrqMeasure_MsCalc(StrqMeasure* p);
struct StrqMeasure {
  // Frequencies are in kHz, and gain is torque per kHz away from 10 kHz: with the default gain of
  // 600 and no offset, 10.5 kHz gives 300. The offset is also in kHz, since it is subtracted
  // before the gain applies.
  float torque, frequencyFiltered, frequencyInstant, gain, offset;
  // When this is 0 the torque is forced to 0, so readers must check it to tell a lost sensor from
  // a true zero.
  uint16_t sensorOk;
  // Stamps of the previous call, used to notice that the signal has stopped.
  uint32_t cap0prev, cap1prev;
  void (*init)(StrqMeasure*);
  void (*msCalc)(StrqMeasure*);
};
// The filtered frequency starts at 0, below the accepted range of 5 to 15 kHz, so the sensor is
// reported as not ok until the filter has settled far enough.
inline constexpr StrqMeasure TRQ_MEASURE_DEFAULTS = {.torque = 0, .frequencyFiltered = 0, .frequencyInstant = 0,
                                                     .gain = 600.0f, .offset = 0, .sensorOk = 0, .cap0prev = 0,
                                                     .cap1prev = 0, .init = TrqMeasure_Init,
                                                     .msCalc = TrqMeasure_MsCalc};
// The step's arithmetic on two capture time stamps (the registers' part is in msCalc).
void TrqMeasure_Update(StrqMeasure* p, uint32_t cap0, uint32_t cap1);

// Two breathing LEDs on PWM units 1 and 2.
struct Sled;
using Tled = Sled;
void LED_init(Sled* p);
void LED_msCalc(Sled* p);
// Each LED has its own compare value, step and direction, where direction 0 is rising. The steps
// stay 0 until LED_init sets them to 10 and 20, so msCalc before that leaves the brightness
// unchanged.
struct Sled {
  uint16_t cmp1, cmp2, step1, step2, dir1, dir2;
  uint16_t E, state, stateNext, statePrev;
  void (*init)(Sled*);
  void (*msCalc)(Sled*);
};
inline constexpr Sled LED_DEFAULTS = {.cmp1 = 0, .cmp2 = 0, .step1 = 0, .step2 = 0, .dir1 = 0, .dir2 = 0, .E = 0,
                                      .state = 0, .stateNext = 0, .statePrev = 0, .init = LED_init,
                                      .msCalc = LED_msCalc};
// The ramp turns at half of this. With a step of 10 a rise takes 1000 calls and a full cycle 2000;
// with 20 it takes half as many.
inline constexpr uint16_t LED_PWM_PERIOD = 20000;
// One ramp step of an LED's compare value; returns the new value and updates the direction.
uint16_t LED_step(uint16_t cmp, uint16_t step, uint16_t* dir);

// Traction control: a speed limit from the slowest running wheel plus a margin.
struct SglobalRefs {
  // IQ24 values; speedLimMax caps the output of TCS_Calc.
  int32_t speedLimMax, trqRefMax, Ucap1, Ucap2;
};
struct Stcs;
using Ttcs = Stcs;
void TCS_Init(Stcs* p);
void TCS_Calc(Stcs* p);
// Speeds 1 and 2 come from the first drive, 3 and 4 from the second. TCS_Calc copies them in on
// each enabled call, so values written from outside are overwritten.
struct Stcs {
  uint16_t enable;
  int32_t td1speed, td2speed, td3speed, td4speed;
  // Margin added to the slowest running wheel, 0.1 in IQ24 by default: a slowest speed of 0.5
  // gives a limit of 0.6.
  int32_t speedDelta;
  int32_t speedLimitOutput;
  // Number 1 to 4 of the motor that set the limit, or 0 when none is running.
  uint16_t minSpeedTd;
  uint16_t tcsActiveFlag;
  void (*init)(Stcs*);
  void (*calc)(Stcs*);
};
// With enable at 0 the calculation returns at once, so speedLimitOutput stays 0 until the function
// is switched on.
inline constexpr Stcs TCS_DEFAULTS = {.enable = 0, .td1speed = 0, .td2speed = 0, .td3speed = 0, .td4speed = 0,
                                      .speedDelta = 1677721, .speedLimitOutput = 0, .minSpeedTd = 0,
                                      .tcsActiveFlag = 0, .init = TCS_Init, .calc = TCS_Calc};

// Supply monitors on the ADC.
struct SAdcPowerMonitor;
// Takes a raw ADC result, removes the offset, scales it and feeds the filter; the gain and filter
// coefficient must have been derived first.
void ADC_Calc_PwrMon_Chan(SAdcPowerMonitor* p, int32_t raw);
struct SAdcPowerMonitor {
  int32_t valueInstant, valueFiltered, voltageScale;
  int16_t offset;
  // Derived in the slow step as voltageScale / 4096 in whole numbers, so a scale below 4096 gives
  // a gain of 0.
  int32_t voltageGain;
  int32_t tFilter, kFilter;
  void (*calc)(SAdcPowerMonitor*, int32_t);
};
// Until voltageScale is set and the slow step has run, every reading comes out as 0.
inline constexpr SAdcPowerMonitor ADC_PWRMON_CHANNEL_DEFAULTS = {
    .valueInstant = 0, .valueFiltered = 0, .voltageScale = 0, .offset = 0, .voltageGain = 0, .tFilter = 0,
    .kFilter = 0, .calc = ADC_Calc_PwrMon_Chan};
struct SAdcDrv;
using TAdcDrv = SAdcDrv;
void AdcDrv_init(SAdcDrv* p);
void AdcDrv_fast_calc(SAdcDrv* p);
void AdcDrv_ms_calc(SAdcDrv* p);
void AdcDrv_slow_calc(SAdcDrv* p);
// The ms step feeds the three monitors with the latest ADC results, and the slow step refreshes
// their gains, so a change of voltageScale takes effect with the next slow step.
struct SAdcDrv {
  SAdcPowerMonitor pwrMon075, pwrMon003, pwrMon15;
  // Both are set to 1 by init; the first ms step clears firstMonitorsMeasurement.
  uint16_t firstTemperatureMeasurement, firstMonitorsMeasurement;
  void (*init)(SAdcDrv*);
  void (*fast_calc)(SAdcDrv*);
  void (*ms_calc)(SAdcDrv*);
  void (*slow_calc)(SAdcDrv*);
};
inline constexpr SAdcDrv ADC_DRV_DEFAULTS = {.pwrMon075 = ADC_PWRMON_CHANNEL_DEFAULTS,
                                             .pwrMon003 = ADC_PWRMON_CHANNEL_DEFAULTS,
                                             .pwrMon15 = ADC_PWRMON_CHANNEL_DEFAULTS,
                                             .firstTemperatureMeasurement = 0, .firstMonitorsMeasurement = 0,
                                             .init = AdcDrv_init, .fast_calc = AdcDrv_fast_calc,
                                             .ms_calc = AdcDrv_ms_calc, .slow_calc = AdcDrv_slow_calc};

// Digital inputs.
void DIO_Init();
void DIO_fast_calc();
// Turns the filter outputs into bits, so it follows the fast step that updates those outputs.
void DIO_slow_calc();

// The constinit objects are initialised before any code runs, so no start-up order between source
// files matters.
extern constinit TiqParameters iqParameters;
extern constinit TfaultLogs faultLogs;
extern constinit TtrqMeasure trqMeasure;
extern constinit Tled leds;
extern constinit Ttcs tcs;
extern SglobalRefs globalRefs;
extern constinit TAdcDrv adc;
// IQ24 filter coefficient and switching thresholds; inputOff must stay below inputOn for the
// hysteresis to work.
extern int32_t inputKf, inputOff, inputOn;
extern TFilter fIn1, fIn2, fIn3;
extern uint16_t input, input_mask, input_vect;
