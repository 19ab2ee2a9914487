#pragma once
// Board I/O of the traction drive: the two self-identification inputs (the board's place in
// the vehicle) and the two LEDs: yellow while the drive runs, red blinking slowly while the
// protection is ready and fast otherwise.
#include <cstddef>
#include <cstdint>

// Inputs: self-identification 1 on port E pin 7, 2 on port C pin 8. LEDs on port A.
inline constexpr unsigned EXT_DIDO_SELF_IDENT1_PORT = 4, EXT_DIDO_SELF_IDENT1_PIN = 7;
inline constexpr unsigned EXT_DIDO_SELF_IDENT2_PORT = 2, EXT_DIDO_SELF_IDENT2_PIN = 8;
inline constexpr unsigned EXT_DIDO_LED_PORT = 0;
inline constexpr unsigned EXT_DIDO_LED_YELLOW_PIN = 11, EXT_DIDO_LED_RED_PIN = 12;
// Milliseconds between red LED changes: protection ready, otherwise.
inline constexpr uint16_t EXT_DIDO_BLINK_READY = 500, EXT_DIDO_BLINK_OTHER = 200;

struct SExtDido;
using TExtDido = SExtDido;

void EXT_DIDO_Init(SExtDido* p);
void EXT_DIDO_Slow_Calc(SExtDido* p);
void EXT_DIDO_Fast_Read(SExtDido* p);
void EXT_DIDO_Fast_Write(SExtDido* p);
void EXT_DIDO_Led_Control(SExtDido* p);

struct SExtDido {
  int state, state_prev, E;
  uint16_t LedCounter;
  uint16_t selfIdent1;
  uint16_t selfIdent2;
  uint16_t VD1_Out;
  uint16_t VD2_Out;
  void (*init)(SExtDido*);
  void (*slow_calc)(SExtDido*);
  void (*fast_read)(SExtDido*);
  void (*fast_write)(SExtDido*);
};

inline constexpr SExtDido EXT_DIDO_DEFAULTS = {
    .init = EXT_DIDO_Init,
    .slow_calc = EXT_DIDO_Slow_Calc,
    .fast_read = EXT_DIDO_Fast_Read,
    .fast_write = EXT_DIDO_Fast_Write,
};
static_assert(offsetof(SExtDido, selfIdent1) == 14 && offsetof(SExtDido, VD2_Out) == 20);

extern TExtDido ext_dido;
