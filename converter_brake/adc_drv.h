#pragma once
// ADC driver: line and input voltage every 5 us in sequencer 0 (whose interrupt also switches
// the input converter off on a line-voltage step), the slower signals every 200 us in sequencer
// 1, scaled to IQ24 per-unit values at 10 kHz and 1 ms.
#include <cstdint>

#include "common/iq_math.h"
#include "k1921/lookup.h"

inline constexpr uint16_t ADC_AVG_BUFF_SIZE = 4;

struct SAdcFastChannel {
  int32_t valueInstant;
  uint16_t scale;  // full scale of 4096 counts, V
  int16_t offset;
  int32_t gainNom;
};
struct SAdcSlowChannel {
  int32_t valueInstant;
  int32_t valueAveraged;
  int32_t buffer[ADC_AVG_BUFF_SIZE];
  int16_t pointer;
  int16_t offset;
  uint16_t scale;
  int32_t gainNom;
};
struct SAdcTempChannel;
void ADC_Calc_Temp_Chan(SAdcTempChannel* channel, uint16_t adcResult);
struct SAdcTempChannel {
  int32_t voltage;       // IQ24 V
  int32_t voltageScale;  // IQ24 V for 4096 counts
  int16_t offset;
  // 32 bits: a 16-bit gain wraps from a sensor scale of 8 V up (8 V / 4096 is 2^15 in IQ24),
  // and a wrapped gain would read every temperature as 0 and blind the overheat protection.
  int32_t voltageGain;
  int32_t valueInstant;
  int32_t valueFiltered;
  TLookUpXY* uToDegTable;
  int32_t tFilter;  // IQ24 s
  int32_t kFilter;
  void (*calcTemp)(SAdcTempChannel*, uint16_t);
};
struct SAdcPowerMonitor;
void ADC_Calc_PwrMon_Chan(SAdcPowerMonitor* monitor, uint16_t adcResult);
struct SAdcPowerMonitor {
  int32_t valueInstant;
  int32_t valueFiltered;
  int32_t voltageScale;
  int16_t offset;
  int32_t voltageGain;
  int32_t tFilter;
  int32_t kFilter;
  void (*calc)(SAdcPowerMonitor*, uint16_t);
};

struct SAdcDrv;
using TAdcDrv = SAdcDrv;
void AdcDrv_init(SAdcDrv* p);
void AdcDrv_fast_calc(SAdcDrv* p);
void AdcDrv_ms_calc(SAdcDrv* p);
void AdcDrv_slow_calc(SAdcDrv* p);
void getMuxedTemperature(SAdcDrv* p);
void ADC_SEQ0_IRQHandler();

struct SAdcDrv {
  SAdcFastChannel Upl;
  SAdcFastChannel Uin;
  SAdcSlowChannel Udc;
  SAdcSlowChannel Ibr;
  SAdcSlowChannel Idcdc;
  SAdcTempChannel tBRmodule;
  SAdcTempChannel tICmodule;
  SAdcPowerMonitor pwrMon075;
  SAdcPowerMonitor pwrMon003;
  SAdcPowerMonitor pwrMon15;
  int32_t temperatureTf;
  int32_t pwrMonTf;
  uint16_t muxNumber;
  uint16_t muxNumberPrev;
  uint16_t firstTemperatureMeasurement;
  uint16_t firstMonitorsMeasurement;
  void (*init)(SAdcDrv*);
  void (*fast_calc)(SAdcDrv*);
  void (*ms_calc)(SAdcDrv*);
  void (*slow_calc)(SAdcDrv*);
};

// ADC channels of the board.
inline constexpr unsigned ADC_CH_UPL = 13, ADC_CH_UIN = 14, ADC_CH_UDC = 15, ADC_CH_IBR = 0, ADC_CH_IDCDC = 4,
                          ADC_CH_T_IC = 6, ADC_CH_T_BR = 7, ADC_CH_PWR075 = 18, ADC_CH_PWR003 = 19,
                          ADC_CH_PWR15 = 10;

inline constexpr SAdcTempChannel ADC_TEMP_CHANNEL_DEFAULTS = {
    .voltage = 0, .voltageScale = _IQ24(5.0), .offset = 0, .voltageGain = 0, .valueInstant = 0,
    .valueFiltered = 0, .uToDegTable = nullptr, .tFilter = 0, .kFilter = 0, .calcTemp = ADC_Calc_Temp_Chan};
inline constexpr SAdcPowerMonitor ADC_PWR_MON_DEFAULTS = {
    .valueInstant = 0, .valueFiltered = 0, .voltageScale = _IQ24(1.5), .offset = 0, .voltageGain = 0,
    .tFilter = 0, .kFilter = 0, .calc = ADC_Calc_PwrMon_Chan};

inline constexpr SAdcDrv ADC_DRV_DEFAULTS = {
    .Upl = {.valueInstant = 0, .scale = 3500, .offset = 0, .gainNom = 0},
    .Uin = {.valueInstant = 0, .scale = 1650, .offset = 0, .gainNom = 0},
    .Udc = {.valueInstant = 0, .valueAveraged = 0, .buffer = {}, .pointer = 0, .offset = 0, .scale = 1650, .gainNom = 0},
    .Ibr = {.valueInstant = 0, .valueAveraged = 0, .buffer = {}, .pointer = 0, .offset = 0, .scale = 500, .gainNom = 0},
    .Idcdc = {.valueInstant = 0, .valueAveraged = 0, .buffer = {}, .pointer = 0, .offset = 0, .scale = 1150, .gainNom = 0},
    .tBRmodule = ADC_TEMP_CHANNEL_DEFAULTS,
    .tICmodule = ADC_TEMP_CHANNEL_DEFAULTS,
    .pwrMon075 = ADC_PWR_MON_DEFAULTS,
    .pwrMon003 = ADC_PWR_MON_DEFAULTS,
    .pwrMon15 = {.valueInstant = 0, .valueFiltered = 0, .voltageScale = _IQ24(37.5), .offset = 0, .voltageGain = 0,
                 .tFilter = 0, .kFilter = 0, .calc = ADC_Calc_PwrMon_Chan},
    .temperatureTf = _IQ24(1.0),
    .pwrMonTf = _IQ24(0.1),
    .muxNumber = 0,
    .muxNumberPrev = 0,
    .firstTemperatureMeasurement = 1,
    .firstMonitorsMeasurement = 1,
    .init = AdcDrv_init,
    .fast_calc = AdcDrv_fast_calc,
    .ms_calc = AdcDrv_ms_calc,
    .slow_calc = AdcDrv_slow_calc,
};

extern TAdcDrv adc;
// Raw results of channels 13, 14, 15, 0, 4, 6, 7, 18, 19 for the service tool, copied in every
// background pass.
inline constexpr unsigned ADC_RAW_READOUTS = 9;
extern uint16_t adcRawResults[ADC_RAW_READOUTS];
extern TLookUpXY uToTempBR;
extern TLookUpXY uToTempIC;
