#pragma once
// Host model of the K1921 quadrature encoder units NT_QEP0, NT_QEP1.
//
// Choices of the model: registers read back what was written, except QFLG (read-only, cleared
// through QCLR) and the status bits COEF, CDEF and UPEVNT of QEPSTS (cleared by writing 1).
// No encoder is decoded: a test or the board sets the position counter, the capture period and
// timer, the status and the flags with `set`. A reset of the board clears both units.
#include <array>
#include <cstdint>
#include <memory>

#include "platform/host/reg_bus.h"
#include "platform/k1921/qep.h"

namespace k1921::model {

class Qep : public fw::host::RegModel {
 public:
  Qep();
  ~Qep();
  Qep(const Qep&) = delete;
  Qep& operator=(const Qep&) = delete;

  // The encoder side: any register of unit n, as the hardware would leave it.
  void set(unsigned n, uint32_t offset, uint32_t value) { u_[n][offset / 4] = value; }
  void set_flags(unsigned n, uint32_t flags) { u_[n][kQflg / 4] |= flags; }
  uint32_t reg(unsigned n, uint32_t offset) const { return u_[n][offset / 4]; }

  uint32_t reg_read(uint32_t offset, unsigned width) override;
  void reg_write(uint32_t offset, uint32_t value, unsigned width) override;

  static constexpr uint32_t kQflg = __builtin_offsetof(QepBlock, QFLG);
  static constexpr uint32_t kQclr = __builtin_offsetof(QepBlock, QCLR);
  static constexpr uint32_t kQepsts = __builtin_offsetof(QepBlock, QEPSTS);
  static constexpr uint32_t kRegs = 0x60 / 4;

 private:
  void reset();
  std::array<std::array<uint32_t, kRegs>, kQepUnits> u_{};
  std::shared_ptr<Qep*> self_;
};

}  // namespace k1921::model
