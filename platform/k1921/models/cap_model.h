#pragma once
// Host model of the K1921 capture units NT_CAP0-NT_CAP5.
//
// Choices of the model: the time-stamp counter TSCTR runs at the core clock while
// ECCTL1.TSCTRSTOP is set, from the value last written; other registers read back what was
// written, except ECFLG (cleared through ECCLR, set by ECFRC). An input edge of a unit is
// captured into the next register of its event sequence (CAP0, CAP1 with STOP_WRAP 1, up to
// CAP3, wrapping) while loading is on and the counter runs, if its direction matches that
// event's polarity (ECCTLx.CAPxPOL: 1 falling); an edge of the other direction is not
// captured and does not advance the sequence. A captured event k sets ECFLG bit 1 + k; if
// ECEINT enables it and the interrupt flag (bit 0) is clear, the flag is set and the unit's
// line ECAP_IRQn(n) made pending; no further interrupt comes until the flag is cleared.
// A board's signal source gives edges with their virtual time (`input`), which stamps them
// with the counter at that time; tests may give a stamp directly (`edge`). A reset of the
// board clears every unit.
#include <array>
#include <cstdint>
#include <memory>

#include "platform/host/reg_bus.h"
#include "platform/k1921/cap.h"

namespace k1921::model {

class Cap : public fw::host::RegModel {
 public:
  Cap();
  ~Cap();
  Cap(const Cap&) = delete;
  Cap& operator=(const Cap&) = delete;

  // An input edge of unit n with the time stamp `stamp` (counts of the time-stamp counter),
  // captured whatever its direction.
  void edge(unsigned n, uint32_t stamp);
  // The input of unit n changes to `level` at virtual time `at` (at most now).
  void input(unsigned n, bool level, uint64_t at);
  // The time-stamp counter of unit n at virtual time `at`.
  uint32_t counter_at(unsigned n, uint64_t at) const;
  uint32_t reg(unsigned n, uint32_t offset) const { return u_[n].r[offset / 4]; }
  uint32_t interrupts(unsigned n) const { return u_[n].interrupts; }

  uint32_t reg_read(uint32_t offset, unsigned width) override;
  void reg_write(uint32_t offset, uint32_t value, unsigned width) override;

 private:
  struct Unit {
    std::array<uint32_t, 12> r{};
    unsigned next = 0;
    uint64_t base_at = 0;  // TSCTR counted from r[TSCTR] at this tick
    uint32_t interrupts = 0;
  };
  void capture(unsigned n, uint32_t stamp);
  void reset();
  std::array<Unit, kCapUnits> u_{};
  std::shared_ptr<Cap*> self_;
};

}  // namespace k1921::model
