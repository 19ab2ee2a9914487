#pragma once
// Types shared by the modules of the traction master: command words, fault and status words
// of the network units, protection states and the small per-unit conversions.
#include <cstdint>

#include "common/iq_math.h"
#include "common/sat.h"

// Start, stop and fault-reset commands; each lasts one step where it is consumed.
union TCmd {
  uint32_t all;
  struct {
    uint32_t start : 1;
    uint32_t stop : 1;
    uint32_t resetFault : 1;
    uint32_t rsvd : 29;
  } bit;
};
static_assert(sizeof(TCmd) == 4);

// A unit's 64 fault or warning bits as its PDO carries them.
union UfaultsFromPDO {
  struct {
    uint16_t fault1, fault2, fault3, fault4;
  } f;
  struct {
    uint32_t word1, word2;
  } w;
  uint16_t words[4];
};
static_assert(sizeof(UfaultsFromPDO) == 8);

// A unit's raw status byte, zero-extended, with its views per kind of unit.
union TDrvStatus {
  uint32_t all;
  struct {
    uint32_t running : 1, fault : 1, alarm : 1, overheat : 1, rsvd : 28;
  } tdBit;
  struct {
    uint32_t running : 1, fault : 1, alarm : 1, overheat : 1, shortened : 1, rsvd : 27;
  } icBit;
  struct {
    uint32_t running : 1, fault : 1, alarm : 1, overheat : 1, active : 1, rsvd : 27;
  } brBit;
  struct {
    uint32_t in_work : 1, wait : 1, fault : 1, alarm : 1, overtemperature : 1, KM1_on : 1, KM2_on : 1,
        rsvd : 25;
  } dcdcBit;
  struct {
    uint32_t running : 1, fault : 1, alarm : 1, overheat : 1, rsvd : 28;
  } ipsBit;
  struct {
    uint32_t ready : 1, running : 1, fault : 1, alarm : 1, rsvd : 28;
  } bit;
};
static_assert(sizeof(TDrvStatus) == 4);

inline constexpr uint16_t PROT_OFF = 0;
inline constexpr uint16_t PROT_ON_OK = 1;
inline constexpr uint16_t PROT_FAIL = 2;
inline constexpr uint16_t PROT_WAIT_RESET = 3;  // defined for the tool's texts, not entered

inline constexpr int32_t IQ24_ONE = 1 << 24;

namespace tmu {

// A physical value as IQ24 per unit of a base value (single precision, truncated). A base
// of 0 gives 0, as the IQ divisions do, instead of a saturated infinity.
inline int32_t per_unit(float value, uint16_t base) {
  if (base == 0) return 0;
  return fw::sat_f32_to_i32(value / static_cast<float>(base) * 16777216.0f);
}

// IQ24 per unit back to a physical float value.
inline float from_per_unit(int32_t iq, uint16_t base) {
  return static_cast<float>(iq) * (1.0f / 16777216.0f) * static_cast<float>(base);
}

inline int32_t abs_iq(int32_t v) {
  return v < 0 ? (v == INT32_MIN ? INT32_MAX : -v) : v;
}

}  // namespace tmu
