#pragma once
// Analogue outputs of the I/O module: two PWM outputs (filtered on the board) with an ADC
// read-back each; a per-unit reference mapped onto a settable range, smoothed, and regulated on
// the read-back by a PID regulator that sets the duty.
#include <cstdint>

#include "common/pid_reg3.h"
#include "platform/core/fw_image.h"
#include "platform/gd32/timer.h"

inline constexpr uint32_t DAC_PWM_TIMER = gd32::kTIMER2;
inline constexpr uint32_t DAC_PWM_PERIOD = 20000u;      // auto-reload: 10 kHz at 200 MHz
// dac1 drives channel 3 (PB1), dac2 channel 2 (PB0).
inline constexpr unsigned DAC_PWM_CH_DAC1 = 3, DAC_PWM_CH_DAC2 = 2;
inline constexpr int32_t DAC_FILTER_T_MIN = 16777;      // IQ24 0.001 s: one step
inline constexpr int32_t DAC_STEP_TS = 16777;           // IQ24 0.001 s

struct SdacReg;
using TdacReg = SdacReg;
uint16_t DAC_REG_calc(TdacReg* p, uint32_t period);
struct SdacReg {
  int32_t Value;
  int32_t fault_Value;
  int32_t Reference;
  int32_t Feedback;
  int32_t Output;
  TPidReg3 pid;
#if !FW_IMAGE_DIO_MODULE_EARLY
  int32_t output_value;
  int32_t filter_T;
#endif
  uint16_t dac_counter_prot;
  uint16_t Speed;
  uint16_t fault_reaction;
  int32_t Min, Max;
  uint16_t (*calc)(TdacReg*, uint32_t);
};

struct SdacPWM;
using TdacPWM = SdacPWM;
void DAC_PWM_init(TdacPWM* p);
void DAC_PWM_calc(TdacPWM* p);
struct SdacPWM {
  TdacReg dac1, dac2;
  void (*init)(TdacPWM*);
  void (*calc)(TdacPWM*);
};

extern TdacPWM dacPWM;
