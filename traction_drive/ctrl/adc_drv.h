#pragma once
// Measurement front end: the latest 12-bit results of the converter's digital comparators as
// IQ24 per-unit values, with per-channel gain and offset settings and scale factors that the
// background derives from the nominal data.
#include <cstddef>
#include <cstdint>

struct SAdcDrv;
using TAdcDrv = SAdcDrv;

void AdcDrv_init(SAdcDrv* p);
void AdcDrv_fast_calc(SAdcDrv* p);
void AdcDrv_slow_calc(SAdcDrv* p);
void AdcDrv_ms_calc(SAdcDrv* p);
// The field current from its input now, scaled as the fast step does (for a reader that samples
// it at another instant, such as the phase-shift observer at each ADC start).
int32_t AdcDrv_Iflux(const SAdcDrv* p);

// Per channel: gain setting, offset setting, derived gain, result (the millisecond channels
// keep the result before the derived gain). The dictionary addresses these in place.
struct SAdcDrv {
  int16_t Iw_gain, Iw_offset;
  int32_t IwGainNom, Iw;
  int16_t Iv_gain, Iv_offset;
  int32_t IvGainNom, Iv;
  int16_t Iu_gain, Iu_offset;
  int32_t IuGainNom, Iu;
  int16_t UL1_gain, UL1_offset;
  int32_t UL1GainNom, UL1;
  int16_t UL2_gain, UL2_offset;
  int32_t UL2GainNom, UL2;
  int32_t UL3;
  int16_t Iflux_gain, Iflux_offset;
  int32_t IfluxGainNom, Iflux;
  int16_t Udc_gain, Udc_offset;
  int32_t UdcGainNom, Udc;
  int16_t TempInvMpy_gain, TempInvMpy_offset;
  int32_t TempInvMpy, TempInvMpyGainNom;
  int16_t Ref15_gain, Ref15_offset;
  int32_t Ref15, Ref15GainNom;
  int16_t TempMotorMpy_gain, TempMotorMpy_offset;
  int32_t TempMotorMpy, TempMotorMpyGainNom;
  int16_t TempInternalAir_gain, TempInternalAir_offset;
  int32_t TempInternalAir, TempInternalAirGainNom;
  int16_t Ref0_75_gain, Ref0_75_offset;
  int32_t Ref0_75, Ref0_75GainNom;
  int16_t Ref0_03_gain, Ref0_03_offset;
  int32_t Ref0_03, Ref0_03GainNom;
  int32_t U3;             // not used
  int16_t ms_calc_delim;  // not used
  int16_t mpy_State;      // not used
  int16_t mpy_StateManual;  // not used
  int16_t ADC_Avg;          // not used
  int32_t EsaMeas, EsbMeas;  // measured back-EMF, dictionary entries
  uint16_t MSE_ch;           // diagnostic: raw input watched (0..23)
  float ADC_instant;
  float ADC_mean;
  float MSE_out;
  void (*init)(SAdcDrv*);
  void (*fast_calc)(SAdcDrv*);
  void (*slow_calc)(SAdcDrv*);
  void (*ms_calc)(SAdcDrv*);
};
static_assert(offsetof(SAdcDrv, Iu) == 32 && offsetof(SAdcDrv, UL3) == 60 && offsetof(SAdcDrv, Udc) == 84 &&
              offsetof(SAdcDrv, Ref0_03GainNom) == 156 && offsetof(SAdcDrv, EsaMeas) == 172);

inline constexpr SAdcDrv ADC_DRV_DEFAULTS = {
    .init = AdcDrv_init,
    .fast_calc = AdcDrv_fast_calc,
    .slow_calc = AdcDrv_slow_calc,
    .ms_calc = AdcDrv_ms_calc,
};

// Ideal values of the three reference inputs, for the protection's check.
inline constexpr int32_t ADC_0_03_REF_IDEAL = 503316;     // _IQ(0.03)
inline constexpr int32_t ADC_0_75_REF_IDEAL = 12582912;   // _IQ(0.75)
inline constexpr int32_t ADC_15_REF_IDEAL = 251658240;    // _IQ(15)

extern constinit TAdcDrv adc;
