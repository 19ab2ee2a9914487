#pragma once
// Host model of the K1921 multi-sequencer ADC NT_ADC, triggered by the PWM model.
//
// Choices of the model: at each conversion start of a PWM module, and at a software start
// (PSSI) of the sequencers with trigger code 0, every started sequencer samples all its
// channels at that instant: first the board's sampler (if set) brings the channel levels up
// to date, then each level (12 bits) is taken. The results land a conversion time later
// (0 by default: at once; a board states its converter's time): each comparator the
// sequencer feeds that watches a converted channel takes the sampled level into DCVAL, the
// sequencer's RIS bit is set and, with its IM bit, its interrupt line (ADC_SEQ0_IRQn + n)
// made pending. A reset clears every register and drops conversions in progress; the channel
// levels, which belong to the board, stay.
#include <array>
#include <cstdint>
#include <functional>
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
  // Called at every sampling instant, before the levels are taken.
  void set_sampler(std::function<void()> sampler) { sampler_ = std::move(sampler); }
  // Core ticks from a start to its results.
  void set_conversion_ticks(uint64_t ticks) { conversion_ticks_ = ticks; }
  uint16_t channel(unsigned c) const { return level_[c & 31]; }
  uint32_t conversions(unsigned seq) const { return conversions_[seq & 7]; }

  uint32_t reg_read(uint32_t offset, unsigned width) override;
  void reg_write(uint32_t offset, uint32_t value, unsigned width) override;

 private:
  void trigger(unsigned pwm_module);
  void convert(unsigned seq);
  void complete(unsigned seq, const std::array<uint16_t, 32>& sampled, uint32_t channels, uint32_t comparators);
  void reset();
  std::function<void()> sampler_;
  uint64_t conversion_ticks_ = 0;
  uint32_t generation_ = 0;  // conversions started before a reset do not land after it
  // Levels sampled by conversions still in progress (more than a sequence's worth of starts
  // within one conversion time would overwrite the oldest).
  static constexpr unsigned kPendingSlots = 8;
  std::array<std::array<uint16_t, 32>, kPendingSlots> pending_{};
  unsigned next_slot_ = 0;
  std::array<uint32_t, sizeof(AdcBlock) / 4> r_{};
  std::array<uint16_t, 32> level_{};
  std::array<uint32_t, 8> conversions_{};
  std::shared_ptr<Adc*> self_;
};

}  // namespace k1921::model
