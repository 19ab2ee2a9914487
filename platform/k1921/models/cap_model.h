#pragma once
// Host model of the K1921 capture units NT_CAP0-NT_CAP5.
//
// Choices of the model: registers read back what was written. The time-stamp counter is not
// run; a test or the board feeds edges with `edge(n, tick)`, which (while loading is enabled
// and the counter runs) stores the tick count of the virtual clock at 100 MHz into the next
// capture register of the sequence CAP0, CAP1 (STOP_WRAP 1) or up to CAP3, wrapping. A reset
// of the board clears every unit.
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

  // An input edge of unit n with the time stamp `stamp` (counts of the time-stamp counter).
  void edge(unsigned n, uint32_t stamp);
  uint32_t reg(unsigned n, uint32_t offset) const { return u_[n].r[offset / 4]; }

  uint32_t reg_read(uint32_t offset, unsigned width) override;
  void reg_write(uint32_t offset, uint32_t value, unsigned width) override;

 private:
  struct Unit {
    std::array<uint32_t, 12> r{};
    unsigned next = 0;
  };
  void reset();
  std::array<Unit, kCapUnits> u_{};
  std::shared_ptr<Cap*> self_;
};

}  // namespace k1921::model
