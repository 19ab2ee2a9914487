#pragma once
// Discrete inputs and outputs of the I/O module: nine filtered inputs with hysteresis and an
// inversion mask, four outputs that follow the base board's command or, after a protection
// fault, a fault pattern, each with its own switch-on and switch-off delay; output 4 can carry
// the frequency output instead (TIMER3 channel 3). GPIOvalue is a raw image of the pins.
#include <cstdint>

#include "common/filter.h"
#include "platform/core/fw_image.h"
#include "platform/gd32/timer.h"

inline constexpr int32_t PWM_FREQ_MIN = 0;          // _IQ10(0.0)
inline constexpr int32_t PWM_FREQ_MAX = 10 << 10;   // _IQ10(10.0) kHz
inline constexpr uint32_t DIO_TTL_TIMER = gd32::kTIMER3;
inline constexpr uint32_t DIO_TTL_PRESCALER = 399u;     // 500 kHz counting clock
inline constexpr unsigned DIO_TTL_CHANNEL = 3;          // on PD15

union UDioBits {
  uint16_t all;
  struct {
    uint16_t in1 : 1, in2 : 1, in3 : 1, in4 : 1, in5 : 1, in6 : 1, in7 : 1, in8 : 1, in9 : 1, rsvd : 7;
  } bit;
};
union UDioOut {
  uint16_t all;
  struct {
    uint16_t out1 : 1, out2 : 1, out3 : 1, out4 : 1, rsvd : 12;
  } bit;
};

struct Sdio;
using Tdio = Sdio;
void Dio_Init(Tdio* p);
void Dio_fast_calc(Tdio* p);
void Dio_ms_calc(Tdio* p);
void Dio_slow_calc(Tdio* p);
void Din_calc(Tdio* p);
void Din_clear(Tdio* p);
void Dout_calc(Tdio* p);
void Dio_TTL_Init(Tdio* p);

struct Sdio {
  UDioBits input_vect;
  UDioBits input;
  uint16_t input_mask;
  int16_t fault_reaction;
  int32_t inputOff, inputOn;  // IQ24
  TFilter fIn1, fIn2, fIn3, fIn4, fIn5, fIn6, fIn7, fIn8, fIn9;
  UDioOut output_fault;
  UDioOut output_PDO;
  UDioOut output_vect;
  uint16_t output_vect_prev;
  uint16_t output_mask;
#if !FW_IMAGE_DIO_MODULE_EARLY
  uint16_t delay_counter_on_out1, delay_counter_on_out2, delay_counter_on_out3, delay_counter_on_out4;
  uint16_t delay_counter_off_out1, delay_counter_off_out2, delay_counter_off_out3, delay_counter_off_out4;
  uint16_t delay_on_out1, delay_on_out2, delay_on_out3, delay_on_out4;
  uint16_t delay_off_out1, delay_off_out2, delay_off_out3, delay_off_out4;
#endif
  int32_t tFilt;  // IQ24, not used
#if !FW_IMAGE_DIO_MODULE_EARLY
  int32_t Frequency;  // IQ10 kHz
  int32_t FreqPrev;
  int32_t max_Frequency, min_Frequency;
  uint16_t k_pwm;
  uint16_t Gamma;
  uint16_t TTL_func, TTL_func_prev;
#endif
  void (*init)(Tdio*);
#if !FW_IMAGE_DIO_MODULE_EARLY
  void (*fast_calc)(Tdio*);
#endif
  void (*ms_calc)(Tdio*);
  void (*slow_calc)(Tdio*);
};


extern Tdio dio;

union TDiovalue {
  uint16_t all;
  struct {
    uint16_t in1_GPIOA_11 : 1, in2_GPIOA_10 : 1, in3_GPIOA_9 : 1, in4_GPIOA_8 : 1, in5_GPIOC_9 : 1,
        in6_GPIOC_8 : 1, in7_GPIOC_7 : 1, in8_GPIOC_6 : 1, in9_GPIOG_5 : 1, output1_GPIOE_12 : 1,
        output2_GPIOE_14 : 1, output3_GPIOE_13 : 1, output4_GPIOD_15 : 1, rsvd : 3;
  } bit;
};
struct SGPIO;
using TGPIO = SGPIO;
void GPIO_slow_calc(TGPIO* p);
struct SGPIO {
  TDiovalue Value;
  void (*slow_calc)(TGPIO*);
};
extern TGPIO GPIOvalue;
