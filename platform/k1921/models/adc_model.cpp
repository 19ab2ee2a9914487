/*
 * Keeps the ADC registers in a flat word array and turns conversion starts into comparator values
 * and interrupts. Starts arrive from the PWM callbacks through trigger() or from a PSSI write, and
 * both end in convert(). That takes the channel levels and the sequencer's masks at the start and
 * hands them to complete(), directly or through a clock event. Software then reads the comparator
 * values and acknowledges RIS through ISC.
 */
#include "platform/k1921/models/adc_model.h"

#include "platform/core/cortex_m.h"
#include "platform/host/machine.h"
#include "platform/host/vclock.h"

namespace k1921::model {
namespace {
constexpr uint32_t kSeqen = __builtin_offsetof(AdcBlock, SEQEN);
constexpr uint32_t kSeqstop = __builtin_offsetof(AdcBlock, SEQSTOP);
constexpr uint32_t kIm = __builtin_offsetof(AdcBlock, IM);
constexpr uint32_t kRis = __builtin_offsetof(AdcBlock, RIS);
constexpr uint32_t kIsc = __builtin_offsetof(AdcBlock, ISC);
constexpr uint32_t kEmux = __builtin_offsetof(AdcBlock, EMUX);
constexpr uint32_t kSeq = __builtin_offsetof(AdcBlock, SEQ);
constexpr uint32_t kDc = __builtin_offsetof(AdcBlock, DC);
constexpr uint32_t kPssi = __builtin_offsetof(AdcBlock, PSSI);

// The PWM module a trigger code names, or -1 for codes the model does not know.
int module_of(uint32_t code) {
  switch (code) {
    case ADC_TRIG_PWM0_SOCA: return 0;
    case ADC_TRIG_PWM6_SOCA: return 6;
    default: return -1;
  }
}
}  // namespace

// The callbacks handed to the PWM model and the machine hold only a weak pointer to self_, so one
// that fires after this object is gone finds nothing to call.
Adc::Adc(Pwm& pwm) : self_(std::make_shared<Adc*>(this)) {
  fw::host::map_model(kAdcBase, sizeof(AdcBlock), this);
  std::weak_ptr<Adc*> weak = self_;
  for (unsigned m = 0; m < kPwmModules; ++m) {
    pwm.on_soc(m, [weak, m] {
      if (auto p = weak.lock()) (*p)->trigger(m);
    });
  }
  fw::host::machine().on_reset([weak](fw::host::ResetKind) {
    if (auto p = weak.lock()) (*p)->reset();
  });
}

Adc::~Adc() { fw::host::unmap_model(this); }

void Adc::reset() {
  r_.fill(0);
  conversions_.fill(0);
  // A completion event still queued compares its captured number with this one and drops its
  // results when they differ.
  ++generation_;
}

void Adc::trigger(unsigned pwm_module) {
  for (unsigned s = 0; s < 8; ++s) {
    if (!(r_[kSeqen / 4] & (1u << s))) continue;
    // EMUX holds four bits per sequencer, so sequencer 2 reads bits 8-11. An unknown code gives
    // -1, which matches no module.
    if (module_of((r_[kEmux / 4] >> (4 * s)) & 0xFu) != static_cast<int>(pwm_module)) continue;
    convert(s);
  }
}

void Adc::convert(unsigned s) {
  const uint32_t channels = r_[(kSeq + 0x10 * s + 4) / 4];
  const uint32_t comparators = r_[(kSeq + 0x10 * s + 8) / 4];
  if (sampler_) sampler_();
  if (conversion_ticks_ == 0) {
    complete(s, level_, channels, comparators);
    return;
  }
  // The sampled levels wait in a slot of their own until the results land.
  const unsigned slot = next_slot_;
  next_slot_ = (next_slot_ + 1) % kPendingSlots;
  pending_[slot] = level_;
  std::weak_ptr<Adc*> weak = self_;
  // The masks are captured by value as well, so register writes during the conversion do not
  // change what it delivers.
  const uint32_t generation = generation_;
  fw::host::clock().schedule_in(conversion_ticks_, [weak, s, slot, channels, comparators, generation] {
    auto p = weak.lock();
    if (p && (*p)->generation_ == generation) (*p)->complete(s, (*p)->pending_[slot], channels, comparators);
  });
}

void Adc::complete(unsigned s, const std::array<uint16_t, 32>& sampled, uint32_t channels, uint32_t comparators) {
  // Only the comparators the sequencer feeds: a conversion may come every 5 us.
  for (uint32_t bits = comparators; bits != 0; bits &= bits - 1) {
    const unsigned n = static_cast<unsigned>(__builtin_ctz(bits));
    // The low five bits of the comparator's first word choose the channel it watches; its value
    // sits 8 bytes further on.
    const unsigned c = r_[(kDc + 0x10 * n) / 4] & 31u;
    if (channels & (1u << c)) r_[(kDc + 0x10 * n + 8) / 4] = sampled[c];
  }
  ++conversions_[s];
  r_[kRis / 4] |= 1u << s;
  if (r_[kIm / 4] & (1u << s)) NVIC_SetPendingIRQ(ADC_SEQ0_IRQn + static_cast<int>(s));
}

uint32_t Adc::reg_read(uint32_t offset, unsigned) { return offset / 4 < r_.size() ? r_[offset / 4] : 0; }

void Adc::reg_write(uint32_t offset, uint32_t value, unsigned) {
  if (offset / 4 >= r_.size()) return;
  switch (offset) {
    case kRis: return;
    // Ones written to ISC clear the same bits of RIS; ISC itself stores nothing.
    case kIsc: r_[kRis / 4] &= ~value; return;
    case kSeqstop: r_[kSeqen / 4] &= ~value; return;
    case kPssi:  // software start of the active sequencers with trigger code 0; not stored
      for (unsigned s = 0; s < 8; ++s) {
        const bool software = ((r_[kEmux / 4] >> (4 * s)) & 0xFu) == ADC_TRIG_SOFTWARE;
        const bool started = (value & ADC_PSSI_GSYNC) || (value & (1u << s));
        if ((r_[kSeqen / 4] & (1u << s)) && software && started) convert(s);
      }
      return;
    default: break;
  }
  // Comparator values are results, not settings.
  if (offset >= kDc && (offset - kDc) % 0x10 == 8) return;
  r_[offset / 4] = value;
}

}  // namespace k1921::model
