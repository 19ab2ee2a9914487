#pragma once
// Host model of the K1921 GPIO ports A-H: output enables and alternate functions with their
// SET/CLR registers, the output latch, and input levels a test sets. DATA reads the latch on
// pins driven as outputs and the input level elsewhere. Reset: everything 0.
#include <array>
#include <cstdint>
#include <memory>

#include "platform/host/reg_bus.h"
#include "platform/k1921/gpio.h"

namespace k1921::model {

class Gpio : public fw::host::RegModel {
 public:
  Gpio();
  ~Gpio();
  Gpio(const Gpio&) = delete;
  Gpio& operator=(const Gpio&) = delete;

  struct Port {
    uint32_t outen = 0;
    uint32_t altfunc = 0;
    uint32_t dataout = 0;
    uint32_t input = 0;
  };
  const Port& port(unsigned p) const { return ports_[p]; }
  void set_input(unsigned p, unsigned pin, bool level);
  // As if the bootloader had left outputs and alternate functions on.
  void set_state(unsigned p, uint32_t outen, uint32_t altfunc) {
    ports_[p].outen = outen;
    ports_[p].altfunc = altfunc;
  }

  uint32_t reg_read(uint32_t offset, unsigned width) override;
  void reg_write(uint32_t offset, uint32_t value, unsigned width) override;

 private:
  std::array<Port, kGpioPorts> ports_{};
  // Shared with the reset hook, which the machine keeps after this model is gone.
  std::shared_ptr<Gpio*> self_ = std::make_shared<Gpio*>(this);
};

}  // namespace k1921::model
