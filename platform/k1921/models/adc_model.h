#pragma once
// Host model of the K1921 multi-sequencer ADC NT_ADC, triggered by the PWM model.
//
// Choices of the model: a conversion takes no time. At each conversion start of a PWM module,
// every active sequencer whose trigger code names that module converts its channels at once:
// each comparator it feeds that watches a converted channel takes the channel's level (set by
// the test, 12 bits) into DCVAL; the sequencer's RIS bit is set and, with its IM bit, its
// interrupt line (ADC_SEQ0_IRQn + n) made pending. A reset clears every register; the channel
// levels, which belong to the board, stay.
#include <array>
#include <cstdint>
#include <memory>

#include "platform/host/reg_bus.h"
#include "platform/k1921/adc.h"
#include "platform/k1921/models/pwm_model.h"

namespace k1921::model {

class Adc : public fw::host::RegModel {
 public:
  explicit Adc(Pwm& pwm);
  ~Adc();
  Adc(const Adc&) = delete;
  Adc& operator=(const Adc&) = delete;

  void set_channel(unsigned c, uint16_t level) { level_[c & 31] = level & ADC_RESULT_MASK; }
  uint16_t channel(unsigned c) const { return level_[c & 31]; }
  uint32_t conversions(unsigned seq) const { return conversions_[seq & 7]; }

  uint32_t reg_read(uint32_t offset, unsigned width) override;
  void reg_write(uint32_t offset, uint32_t value, unsigned width) override;

 private:
  void trigger(unsigned pwm_module);
  void convert(unsigned seq);
  void reset();
  std::array<uint32_t, sizeof(AdcBlock) / 4> r_{};
  std::array<uint16_t, 32> level_{};
  std::array<uint32_t, 8> conversions_{};
  std::shared_ptr<Adc*> self_;
};

}  // namespace k1921::model
