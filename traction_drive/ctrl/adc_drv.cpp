// Measurement front end. The converter leaves the newest result of every input in its digital
// comparator; this driver only scales those. The conversions are started from the ADC-start
// interrupt (all software-started sequencers at once, PSSI bit 31).
#include "traction_drive/ctrl/adc_drv.h"

#include "platform/k1921/adc.h"
#include "traction_drive/ctrl/drive_params.h"

constinit TAdcDrv adc = ADC_DRV_DEFAULTS;

namespace {

// Inputs of the channels (comparator n watches input n).
enum : unsigned {
  kInIw = 1, kInIv = 2, kInIu = 3, kInUL1 = 4, kInUL2 = 5, kInTempInv = 6, kInRef15 = 7, kInIflux = 8,
  kInTempMotor = 10, kInTempAir = 11, kInUdc = 15, kInRef0_75 = 18, kInRef0_03 = 19,
};
constexpr unsigned kMseChMax = 23;

int32_t raw(unsigned input) {
  return static_cast<int32_t>(k1921::NT_ADC()->DC[input].DCVAL & k1921::ADC_RESULT_MASK);
}

// Offset binary to two's complement: raw * 16 - 32768 as a signed 16-bit value.
int32_t bipolar(int32_t r, int16_t offset) { return static_cast<int16_t>(r * 16 - 32768) + offset; }

// Products wrap in 32 bits as on the chip; the settings keep them in range.
int32_t mul(int32_t a, int32_t b) {
  return static_cast<int32_t>(static_cast<uint32_t>(a) * static_cast<uint32_t>(b));
}

int32_t gain16(int32_t reciprocal, int16_t gain, int32_t times) {
  return static_cast<int32_t>((static_cast<int64_t>(reciprocal) * gain) >> 16) * times;
}

int32_t field_current(int32_t r, const SAdcDrv* p) { return mul(r + p->Iflux_offset, p->IfluxGainNom); }

}  // namespace

int32_t AdcDrv_Iflux(const SAdcDrv* p) { return field_current(raw(kInIflux), p); }

void AdcDrv_init(SAdcDrv*) {
  using namespace k1921;
  AdcBlock* a = NT_ADC();
  a->SEQEN = 0;                    // all sequencers off
  for (auto& seq : a->SEQ) seq.SEQ_CTL = 0;
  a->SEQEN = 1u;                   // sequencer 0 on
  a->IM = 1u;                      // its interrupt flag enabled
  a->EMUX = ADC_TRIG_SOFTWARE;     // sequencer 0 started by software
  a->SEQ[0].SEQ_CTL = 0;           // restart and interrupt counts 0
  a->SEQ[0].SRQSEL = 0x00FFFFFFu;  // every input is converted by sequencer 0
  for (unsigned i = 0; i < kAdcModules; ++i) {
    a->PP[i] = ADC_PP_OM_ACTIVE;
    a->PP[i] = ADC_PP_OM_ACTIVE | ADC_PP_ENABLE;
  }
  uint32_t sac = 0, ricnt = 0;
  for (unsigned n = 0; n < 8; ++n) sac |= 2u << (ADC_SAC_AVG_SHIFT * n);
  for (unsigned n = 8; n < 12; ++n) ricnt |= 2u << (16 + ADC_SAC_AVG_SHIFT * (n - 8));
  a->SAC = sac;
  a->RICNT = ricnt;
  for (unsigned i = 0; i < 24; ++i) a->DC[i].DCCTL = i;
  a->SEQ[0].DCEN = 0x7FFFFFu;  // comparators 0-22 follow sequencer 0, 23 does not
  a->PSSI = 1u;                // one software start
}

void AdcDrv_fast_calc(SAdcDrv* p) {
  const int32_t rw = raw(kInIw), rv = raw(kInIv), ru = raw(kInIu), rd = raw(kInUdc), rf = raw(kInIflux);
  const int32_t r1 = raw(kInUL1), r2 = raw(kInUL2);
  // Phase currents negated: sensor polarity.
  p->Iw = mul(bipolar(rw, p->Iw_offset), -p->IwGainNom);
  p->Iv = mul(bipolar(rv, p->Iv_offset), -p->IvGainNom);
  p->Iu = mul(bipolar(ru, p->Iu_offset), -p->IuGainNom);
  p->Udc = mul(rd + p->Udc_offset, p->UdcGainNom);
  p->Iflux = field_current(rf, p);
  p->UL1 = mul(bipolar(r1, p->UL1_offset), p->UL1GainNom);
  p->UL2 = mul(bipolar(r2, p->UL2_offset), p->UL2GainNom);
  p->UL3 = static_cast<int32_t>(0u - static_cast<uint32_t>(p->UL1) - static_cast<uint32_t>(p->UL2));
}

void AdcDrv_ms_calc(SAdcDrv* p) {
  p->TempInvMpy = mul(raw(kInTempInv) + p->TempInvMpy_offset, p->TempInvMpyGainNom);
  p->TempMotorMpy = mul(raw(kInTempMotor) + p->TempMotorMpy_offset, p->TempMotorMpyGainNom);
  p->TempInternalAir = mul(raw(kInTempAir) + p->TempInternalAir_offset, p->TempInternalAirGainNom);
  p->Ref15 = mul(raw(kInRef15) + p->Ref15_offset, p->Ref15GainNom);
  p->Ref0_75 = mul(raw(kInRef0_75) + p->Ref0_75_offset, p->Ref0_75GainNom);
  p->Ref0_03 = mul(raw(kInRef0_03) + p->Ref0_03_offset, p->Ref0_03GainNom);
  // Diagnostic: running mean and mean square deviation of one raw input, 1000 ms averages.
  if (p->MSE_ch > kMseChMax) p->MSE_ch = kMseChMax;
  p->ADC_instant = static_cast<float>(raw(p->MSE_ch));
  p->ADC_mean += (p->ADC_instant - p->ADC_mean) * 0.001f;
  const float d = p->ADC_instant - p->ADC_mean;
  p->MSE_out += (d * d - p->MSE_out) * 0.001f;
}

void AdcDrv_slow_calc(SAdcDrv* p) {
  p->IuGainNom = gain16(drv_params._1_I_nom, p->Iu_gain, 2);
  p->IvGainNom = gain16(drv_params._1_I_nom, p->Iv_gain, 2);
  p->IwGainNom = gain16(drv_params._1_I_nom, p->Iw_gain, 2);
  p->UL1GainNom = gain16(drv_params._1_U_nom, p->UL1_gain, 2);
  p->UL2GainNom = gain16(drv_params._1_U_nom, p->UL2_gain, 2);
  p->UdcGainNom = gain16(drv_params._1_Udc_nom, p->Udc_gain, 16);
  p->IfluxGainNom = gain16(drv_params._1_If_nom, p->Iflux_gain, 16);
  p->TempMotorMpyGainNom = p->TempMotorMpy_gain * 256;
  p->TempInvMpyGainNom = p->TempInvMpy_gain * 256;
  p->TempInternalAirGainNom = p->TempInternalAir_gain * 256;
  p->Ref0_03GainNom = gain16(65793, p->Ref0_03_gain, 16);
  p->Ref0_75GainNom = gain16(65793, p->Ref0_75_gain, 16);
  p->Ref15GainNom = gain16(65793, p->Ref15_gain, 16);
}
