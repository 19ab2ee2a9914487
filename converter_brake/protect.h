/*
 * Declares the state, limits and operations of three fault machines, each with constant defaults
 * that already hold its function pointers. Other code sets the masks and limits, calls the
 * operations through those pointers and requests a reset by writing 1 to the reset word. The fast
 * step consumes that request and moves the state.
 */
#pragma once
// Protections: icSmProt (input converter), brSmProt (brake chopper) and generalSmProt (the
// program: run-time overruns, parameter memory, flash programming). Faults latch until a reset.
#include <cstdint>

#include "converter_brake/cb_build.h"

struct SicSmProt;
using TicSmProt = SicSmProt;
// Declared ahead of the structure because its defaults below take the addresses of these
// functions.
void IC_SM_Protect_Init(SicSmProt* p);
void IC_SM_Protect_Slow_Calc(SicSmProt* p);
void IC_SM_Protect_Fast_Calc(SicSmProt* p);
void IC_SM_Protect_ms_Calc(SicSmProt* p);
struct SicSmProt {
  // 1 during the first fast step after a state change, otherwise 0.
  uint16_t E;
  uint16_t state;
  uint16_t state_prev;
  // Honoured only in PROT_FAIL and only when exactly 1; PROT_ON_OK keeps clearing it.
  uint16_t resetFault;
  // Latched raw faults, including masked-out ones. Set bits through prot_raise, since several
  // contexts write this word.
  uint16_t bit_fault;
  uint16_t mask_fault;
  // Recomputed from bit_fault and mask_fault on each fast step; a value written from elsewhere
  // does not last.
  uint16_t masked_bit_fault;
  // Limits in IQ24, where 16777216 is 1.0. Each trips strictly above its value, and this one
  // applies to the current's magnitude.
  int32_t IplMax;
  int32_t UplMax;
  int32_t Tmax;
  int32_t UdiffMax;  // line step seen by the line-voltage interrupt
  // Advances only in PROT_OFF, once per fast step.
  uint16_t powered_okCounter;
  void (*init)(SicSmProt*);
  void (*slow_calc)(SicSmProt*);
  void (*fast_calc)(SicSmProt*);
  void (*ms_calc)(SicSmProt*);
};
// The zero mask keeps faults from tripping until a mask is loaded. UplMax is 22369622 / 16777216,
// about 1.333.
inline constexpr SicSmProt IC_SM_PROT_DEFAULTS = {
    .E = 0, .state = PROT_OFF, .state_prev = 255, .resetFault = 0, .bit_fault = 0, .mask_fault = 0,
    .masked_bit_fault = 0, .IplMax = 17296098, .UplMax = 22369622, .Tmax = _IQ24(5.0), .UdiffMax = 4067204,
    .powered_okCounter = 0, .init = IC_SM_Protect_Init, .slow_calc = IC_SM_Protect_Slow_Calc,
    .fast_calc = IC_SM_Protect_Fast_Calc, .ms_calc = IC_SM_Protect_ms_Calc};

struct SbrSmProt;
using TbrSmProt = SbrSmProt;
void BR_SM_Protect_Init(SbrSmProt* p);
void BR_SM_Protect_Slow_Calc(SbrSmProt* p);
void BR_SM_Protect_Fast_Calc(SbrSmProt* p);
void BR_SM_Protect_ms_Calc(SbrSmProt* p);
struct SbrSmProt {
  uint16_t state;
  uint16_t state_prev;
  uint16_t resetFault;
  uint16_t bit_fault;
  uint16_t mask_fault;
  uint16_t masked_bit_fault;
  // Compared with the signed current, so a negative reading does not trip, however large.
  int32_t Imax;
  int32_t Umax;
  int32_t Tmax;
  int32_t E;
  uint16_t Main_ErrorCode;  // not used
  uint32_t Main_Flags;      // not used
  uint16_t powered_okCounter;
  void (*init)(SbrSmProt*);
  void (*slow_calc)(SbrSmProt*);
  void (*fast_calc)(SbrSmProt*);
  void (*ms_calc)(SbrSmProt*);
};
// Umax is 25420024 / 16777216, about 1.515; as above, a zero mask disables tripping.
inline constexpr SbrSmProt BR_SM_PROT_DEFAULTS = {
    .state = PROT_OFF, .state_prev = 255, .resetFault = 0, .bit_fault = 0, .mask_fault = 0,
    .masked_bit_fault = 0, .Imax = _IQ24(10.0), .Umax = 25420024, .Tmax = _IQ24(5.0), .E = 0,
    .Main_ErrorCode = 0, .Main_Flags = 0, .powered_okCounter = 0, .init = BR_SM_Protect_Init,
    .slow_calc = BR_SM_Protect_Slow_Calc, .fast_calc = BR_SM_Protect_Fast_Calc,
    .ms_calc = BR_SM_Protect_ms_Calc};

struct SSM_Protect;
using TSM_Protect = SSM_Protect;
void SM_Protect_Init(SSM_Protect* p);
void SM_Protect_Slow_Calc(SSM_Protect* p);
void SM_Protect_Fast_Calc(SSM_Protect* p);
void SM_Protect_ms_Calc(SSM_Protect* p);
struct SSM_Protect {
  uint16_t state;
  uint16_t state_prev;
  uint16_t E;
  uint16_t resetFaults;
  // Filled by prot_raise from other code; this machine's fast step compares no measurements.
  uint16_t bit_fault;
  uint16_t masked_bit_fault;
  uint16_t mask_fault;
  uint16_t powered_okCounter;
  void (*init)(SSM_Protect*);
  void (*slow_calc)(SSM_Protect*);
  void (*fast_calc)(SSM_Protect*);
  void (*ms_calc)(SSM_Protect*);
};
// With all 16 mask bits set, each general fault trips from the start, without a mask being loaded.
inline constexpr SSM_Protect SM_PROTECT_DEFAULTS = {
    .state = PROT_OFF, .state_prev = 255, .E = 0, .resetFaults = 0, .bit_fault = 0, .masked_bit_fault = 0,
    .mask_fault = 0xFFFF, .powered_okCounter = 0, .init = SM_Protect_Init, .slow_calc = SM_Protect_Slow_Calc,
    .fast_calc = SM_Protect_Fast_Calc, .ms_calc = SM_Protect_ms_Calc};

// Passes of the start-up delay: the state leaves PROT_OFF when the counter before the
// increment exceeds this.
inline constexpr uint16_t PROT_STARTUP_PASSES = 5000;

extern TicSmProt icSmProt;
extern TbrSmProt brSmProt;
extern TSM_Protect generalSmProt;

// Sets bits in a fault word shared with other contexts.
void prot_raise(volatile uint16_t* word, uint16_t bits);
