#pragma once
// Host model of the K1921 quadrature encoder units NT_QEP0, NT_QEP1.
//
// Choices of the model: registers read back what was written, except QFLG (read-only, cleared
// through QCLR) and the status bits COEF, CDEF and UPEVNT of QEPSTS (cleared by writing 1).
// The encoder side gives quadrature edges with their virtual time (`count`, one count per
// edge of A or B in the direction of rotation, +1 or -1) and index pulses (`index`). While
// QEPCTL.QPEN is set the unit decodes them:
//   - the direction is that of the rotation, reversed by QDECCTL.QAP (input A inverted) and
//     again by QDECCTL.SWAP; QEPSTS.QDF shows it (1 counting up);
//   - QPOSCNT counts, wrapping at QPOSMAX to 0 (PCO) and from 0 to QPOSMAX (PCU) when PCRM
//     is 1; with PCRM 0 an index resets it and sets IEL;
//   - the capture timer QCTMR counts the core clock divided by 2^CCPS while QCAPCTL.CEN is
//     set; every 2^UPPS counts is a unit position event: QCPRD and QCPRDLAT take QCTMR, QCTMR
//     restarts, UPEVNT is set; a period over 65535 sets COEF (the timer holds 65535), a
//     direction change between two events sets CDEF. Turning CEN off and on restarts it;
//   - the watchdog timer counts the core clock / 64 from the last edge (or its last write)
//     and sets WTO in QFLG when it reaches QWDPRD while QEPCTL.WDE is set.
// A test can still set any register as the hardware would leave it (`set`). A reset of the
// board clears both units.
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
  void set(unsigned n, uint32_t offset, uint32_t value) { u_[n].r[offset / 4] = value; }
  void set_flags(unsigned n, uint32_t flags) { u_[n].r[kQflg / 4] |= flags; }
  uint32_t reg(unsigned n, uint32_t offset) const { return u_[n].r[offset / 4]; }
  // One quadrature edge of unit n at virtual time `at` (at most now): +1 forward, -1 back.
  void count(unsigned n, int direction, uint64_t at);
  void index(unsigned n, uint64_t at);

  uint32_t reg_read(uint32_t offset, unsigned width) override;
  void reg_write(uint32_t offset, uint32_t value, unsigned width) override;

  static constexpr uint32_t kQflg = __builtin_offsetof(QepBlock, QFLG);
  static constexpr uint32_t kQclr = __builtin_offsetof(QepBlock, QCLR);
  static constexpr uint32_t kQepsts = __builtin_offsetof(QepBlock, QEPSTS);
  static constexpr uint32_t kRegs = 0x60 / 4;

 private:
  struct Unit {
    std::array<uint32_t, kRegs> r{};
    uint64_t capture_from = 0;  // tick of the last unit event (capture timer at 0)
    uint64_t watchdog_from = 0;
    uint32_t unit_edges = 0;  // edges since the last unit event
    int last_dir = 0;         // direction at the last unit event
  };
  uint32_t capture_timer(const Unit& u, uint64_t at) const;
  void watchdog(Unit& u, uint64_t at);
  void reset();
  std::array<Unit, kQepUnits> u_{};
  std::shared_ptr<Qep*> self_;
};

}  // namespace k1921::model
