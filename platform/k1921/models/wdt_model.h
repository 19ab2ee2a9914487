#pragma once
// Host model of the K1921 watchdog NT_WDT: writes to its registers take effect only while the
// lock register holds the lock-access value; LOCK reads 1 while locked. With the reset enabled
// the counter expiring twice (interrupt, then reset) requests a software reset of the board.
// The counter runs at the core clock. A reset of the board clears it.
#include <cstdint>
#include <memory>

#include "platform/host/reg_bus.h"
#include "platform/host/vclock.h"
#include "platform/k1921/wdt.h"

namespace k1921::model {

class Wdt : public fw::host::RegModel {
 public:
  Wdt();
  ~Wdt();
  Wdt(const Wdt&) = delete;
  Wdt& operator=(const Wdt&) = delete;

  uint32_t load() const { return load_; }
  uint32_t ctrl() const { return ctrl_; }
  bool locked() const { return lock_ != WDT_LOCK_ACCESS; }
  uint32_t refused_writes() const { return refused_; }
  uint32_t expiries() const { return expiries_; }

  uint32_t reg_read(uint32_t offset, unsigned width) override;
  void reg_write(uint32_t offset, uint32_t value, unsigned width) override;

 private:
  void reschedule();
  void reset();
  uint32_t load_ = 0, ctrl_ = 0, lock_ = 0, ris_ = 0, refused_ = 0, expiries_ = 0;
  fw::host::VClock::EventId event_ = 0;
  std::shared_ptr<Wdt*> self_;
};

}  // namespace k1921::model
