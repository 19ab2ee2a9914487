#pragma once
// ADC driver of the I/O module: the three ADCs convert seven signals in parallel at every
// update of the fast timer; DMA writes the raw results, the fast step scales and filters them.
#include <cstdint>

#include "platform/core/fw_image.h"

inline constexpr uint32_t ADC_CALIBRATION_DELAY = 20000000u;  // loop counts before a calibration
inline constexpr int32_t ADC_T_FILTER_MIN = 1677;              // IQ24 0.0001 s: one fast period
inline constexpr int32_t ADC_SUPPLY_T_FILTER = 167772;         // IQ24 0.01 s
inline constexpr int32_t ADC_FAST_TS = 1677;                   // IQ24 0.0001 s
inline constexpr uint16_t ADC_RESULT_SLOTS = 10;
inline constexpr uint16_t ADC_DMA_TRANSFERS = 9;

struct TADCChannel {
  int16_t Gain;
  int16_t Offset;
  uint16_t valueRaw;  // 12-bit, right-aligned
  int32_t Value;      // IQ24, filtered
  int32_t gainNom;    // IQ24 per count
};

struct SAdcDrv;
using TAdcDrv = SAdcDrv;
void AdcDrv_init(TAdcDrv* p);
void AdcDrv_fast_calc(TAdcDrv* p);
void AdcDrv_slow_calc(TAdcDrv* p);
void AdcDrv_ms_calc(TAdcDrv* p);

struct SAdcDrv {
  TADCChannel AIn1, AIn2, AIn3, U_5V, U_3_3V, Dac_fback1, Dac_fback2;
  volatile int16_t Result[ADC_RESULT_SLOTS];  // written by DMA
#if !FW_IMAGE_DIO_MODULE_EARLY
  int32_t AIn1_T_filter, AIn2_T_filter, AIn3_T_filter, Dac_fback1_T_filter, Dac_fback2_T_filter;  // IQ24 s
#endif
  void (*init)(TAdcDrv*);
  void (*fast_calc)(TAdcDrv*);
  void (*slow_calc)(TAdcDrv*);
  void (*ms_calc)(TAdcDrv*);
};

extern TAdcDrv adc;
