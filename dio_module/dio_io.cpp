/*
 * Turns nine input pins into a debounced bit pattern and drives four output pins from a commanded
 * or a fault pattern. Dio_Init must run first; Dio_ms_calc then samples the inputs, updates the
 * outputs and repeats the initialisation when TTL_func has changed. On the later revision output 4
 * can be handed to a timer, whose frequency Dio_fast_calc keeps up to date. The protection state
 * in sm_prot decides which output pattern applies, and GPIO_slow_calc separately copies the bare
 * pin levels.
 */
#include "dio_module/dio_io.h"

#include "common/iq_math.h"
#include "common/sat.h"
#include "dio_module/sm_protect.h"
#include "platform/gd32/gpio.h"
#include "platform/gd32/timer.h"

namespace {
constexpr uint32_t kGpioA = GPIOC - 2 * gd32::kGPIOStride;
constexpr uint32_t kGpioD = GPIOC + gd32::kGPIOStride;
constexpr uint32_t kGpioE = GPIOC + 2 * gd32::kGPIOStride;
constexpr uint32_t kGpioG = GPIOC + 4 * gd32::kGPIOStride;

struct Pin {
  uint32_t port;
  uint32_t mask;
};
// The position in this table is the bit number in input_vect, input and GPIOvalue, and also
// selects the filter, so reordering entries renumbers the inputs.
constexpr Pin kInputs[9] = {{kGpioA, 1u << 11}, {kGpioA, 1u << 10}, {kGpioA, 1u << 9}, {kGpioA, 1u << 8},
                            {GPIOC, 1u << 9},   {GPIOC, 1u << 8},   {GPIOC, 1u << 7},  {GPIOC, 1u << 6},
                            {kGpioG, 1u << 5}};
// Entry o belongs to bit o of output_vect. The pins are not in ascending order: output 2 is pin 14
// and output 3 is pin 13.
constexpr Pin kOutputs[4] = {{kGpioE, 1u << 12}, {kGpioE, 1u << 14}, {kGpioE, 1u << 13}, {kGpioD, 1u << 15}};

// Gives indexed access to the separately named filter members; i must be below 9, as it is not
// checked.
TFilter* filter(Tdio* p, unsigned i) {
  TFilter* const f[9] = {&p->fIn1, &p->fIn2, &p->fIn3, &p->fIn4, &p->fIn5, &p->fIn6, &p->fIn7, &p->fIn8, &p->fIn9};
  return f[i];
}

void plain_output(const Pin& pin) {
  gpio_mode_set(pin.port, GPIO_MODE_OUTPUT, GPIO_PUPD_PULLDOWN, pin.mask);
  gpio_output_options_set(pin.port, GPIO_OTYPE_PP, GPIO_OSPEED_50MHZ, pin.mask);
}

void drive(unsigned out, bool on) {
  if (on) {
    gpio_bit_set(kOutputs[out].port, kOutputs[out].mask);
  } else {
    gpio_bit_reset(kOutputs[out].port, kOutputs[out].mask);
  }
}

#if FW_IMAGE_DIO_MODULE_EARLY
// The earlier revision's outputs follow the pattern at once.
void apply_outputs(Tdio* p) {
  for (unsigned o = 0; o < 4; ++o) drive(o, (p->output_vect.all >> o) & 1u);
}
#else
// Each output switches once its own switch-on or switch-off delay has passed; output 4 only
// while it is not the frequency output.
void apply_outputs(Tdio* p) {
  // The counters are reached through pointers because they keep their state between calls; the
  // delays below are only copied.
  uint16_t* const on_cnt[4] = {&p->delay_counter_on_out1, &p->delay_counter_on_out2, &p->delay_counter_on_out3,
                               &p->delay_counter_on_out4};
  uint16_t* const off_cnt[4] = {&p->delay_counter_off_out1, &p->delay_counter_off_out2,
                                &p->delay_counter_off_out3, &p->delay_counter_off_out4};
  const uint16_t on_delay[4] = {p->delay_on_out1, p->delay_on_out2, p->delay_on_out3, p->delay_on_out4};
  const uint16_t off_delay[4] = {p->delay_off_out1, p->delay_off_out2, p->delay_off_out3, p->delay_off_out4};
  // While TTL_func is not 0, output 4 is left out entirely: its pin is not driven and its delay
  // counters stand still.
  const unsigned outputs = p->TTL_func == 0 ? 4u : 3u;
  for (unsigned o = 0; o < outputs; ++o) {
    const bool bit = (p->output_vect.all >> o) & 1u;
    // A delay lowered below its running counter switches at once: the counters stop at their
    // delay and the pins follow once a counter has reached it.
    if (bit && *on_cnt[o] < on_delay[o]) {
      // Delays count calls. With a switch-on delay of 3 the counter goes 1, 2, 3 and the pin
      // switches in the third call; with 0 it switches in the first.
      ++*on_cnt[o];
    } else if (!bit && *off_cnt[o] < off_delay[o]) {
      ++*off_cnt[o];
    }
    if (bit && *on_cnt[o] >= on_delay[o]) {
      *on_cnt[o] = on_delay[o];
      // The opposite counter is cleared only when this side has reached its delay. If an output is
      // settled off and its bit is set for 2 calls of a delay of 3, the next cleared bit finds the
      // off counter still full and resets the on counter, so short pulses do not add up.
      drive(o, true);
      *off_cnt[o] = 0;
    } else if (!bit && *off_cnt[o] >= off_delay[o]) {
      *off_cnt[o] = off_delay[o];
      drive(o, false);
      *on_cnt[o] = 0;
    }
  }
}
#endif
}  // namespace

// The default input_mask 0xFF inverts inputs 1 to 8 but not input 9. With fault_reaction 0 the
// outputs keep following output_PDO after a protection fault.
constinit Tdio dio = {
    .input_vect = {0}, .input = {0}, .input_mask = 0xFF, .fault_reaction = 0, .inputOff = _IQ(0.3),
    .inputOn = _IQ(0.7), .fIn1 = FILTER_DEFAULTS, .fIn2 = FILTER_DEFAULTS, .fIn3 = FILTER_DEFAULTS,
    .fIn4 = FILTER_DEFAULTS, .fIn5 = FILTER_DEFAULTS, .fIn6 = FILTER_DEFAULTS, .fIn7 = FILTER_DEFAULTS,
    .fIn8 = FILTER_DEFAULTS, .fIn9 = FILTER_DEFAULTS, .output_fault = {0}, .output_PDO = {0},
    .output_vect = {0}, .output_vect_prev = 0, .output_mask = 0,
#if !FW_IMAGE_DIO_MODULE_EARLY
    .delay_counter_on_out1 = 0, .delay_counter_on_out2 = 0, .delay_counter_on_out3 = 0,
    .delay_counter_on_out4 = 0, .delay_counter_off_out1 = 0, .delay_counter_off_out2 = 0,
    .delay_counter_off_out3 = 0, .delay_counter_off_out4 = 0, .delay_on_out1 = 0, .delay_on_out2 = 0,
    .delay_on_out3 = 0, .delay_on_out4 = 0, .delay_off_out1 = 0, .delay_off_out2 = 0, .delay_off_out3 = 0,
    .delay_off_out4 = 0,
#endif
    .tFilt = _IQ(0.03),
#if !FW_IMAGE_DIO_MODULE_EARLY
    .Frequency = 0, .FreqPrev = 0, .max_Frequency = PWM_FREQ_MAX, .min_Frequency = PWM_FREQ_MIN, .k_pwm = 0,
    .Gamma = 0, .TTL_func = 0, .TTL_func_prev = 0,
#endif
    .init = Dio_Init,
#if !FW_IMAGE_DIO_MODULE_EARLY
    .fast_calc = Dio_fast_calc,
#endif
    .ms_calc = Dio_ms_calc, .slow_calc = Dio_slow_calc};

constinit TGPIO GPIOvalue = {.Value = {0}, .slow_calc = GPIO_slow_calc};

// Also runs again from Dio_ms_calc after a change of TTL_func, so each such change presets the
// input filters as well.
void Dio_Init(Tdio* p) {
  for (const Pin& pin : kInputs) gpio_mode_set(pin.port, GPIO_MODE_INPUT, GPIO_PUPD_NONE, pin.mask);
  for (unsigned i = 0; i < 3; ++i) plain_output(kOutputs[i]);
  Dio_TTL_Init(p);
  Din_clear(p);
}

// Presets the filters to the level of a high pin, so a high input does not first have to climb
// through the thresholds from 0.
void Din_clear(Tdio* p) {
  for (unsigned i = 0; i < 9; ++i) filter(p, i)->input = filter(p, i)->output = _IQ(1.0);
}

void Dio_TTL_Init([[maybe_unused]] Tdio* p) {
#if FW_IMAGE_DIO_MODULE_EARLY
  plain_output(kOutputs[3]);  // output 4 is always a plain output
#else
  gd32::TimerRegs& t = gd32::timer_regs(DIO_TTL_TIMER);
  if (p->TTL_func == 0) {
    // Recording the function here is what stops Dio_ms_calc from requesting the initialisation
    // again.
    p->TTL_func_prev = 0;
    t.CTL0 = 0;
    plain_output(kOutputs[3]);
  } else if (p->TTL_func == 1) {
    p->TTL_func_prev = 1;
    t.CTL0 = 0;
    t.PSC = DIO_TTL_PRESCALER;
    // With an empty range (max = min) the period of the lowest frequency is taken, never a
    // division by zero.
    const int32_t range = p->max_Frequency - p->min_Frequency;
    // The 500 kHz counting clock divided by a range in kHz gives the period in counts: 10 kHz
    // gives 50. Very small ranges give more than 16 bits can hold and are capped below.
    const int32_t period = range > 0 ? _IQ10div(500 << 10, range) >> 10 : 0xFFFF;
    t.CAR = static_cast<uint32_t>(period > 0xFFFF ? 0xFFFF : period);
    p->k_pwm = static_cast<uint16_t>(t.CAR.read());
    // Channel 3: PWM mode 1 (inactive while the count is below the compare value), compare
    // shadow, output enabled active high; auto-reload shadow.
    using namespace gd32;
    // This register also holds channel 2's mode, so only channel 3's fields are replaced.
    t.CHCTL1 = (t.CHCTL1.read() & ~(TIMER_CHCTL1_CH3COMCTL::mask | TIMER_CHCTL1_CH3COMSEN::mask)) |
               TIMER_CHCTL1_CH3COMCTL::val(TIMER_OC_MODE_PWM1) | TIMER_CHCTL1_CH3COMSEN::mask;
    t.CHCTL2 = t.CHCTL2.read() | TIMER_CHCTL2_CHxEN(DIO_TTL_CHANNEL);
    gpio_af_set(kOutputs[3].port, 2, kOutputs[3].mask);
    gpio_mode_set(kOutputs[3].port, GPIO_MODE_AF, GPIO_PUPD_NONE, kOutputs[3].mask);
    gpio_output_options_set(kOutputs[3].port, GPIO_OTYPE_PP, GPIO_OSPEED_50MHZ, kOutputs[3].mask);
    t.CTL0 = TIMER_CTL0_ARSE::mask | TIMER_CTL0_CEN::mask;
  }
#endif
}

#if !FW_IMAGE_DIO_MODULE_EARLY
void Dio_fast_calc(Tdio* p) {
  if (p->TTL_func != 1) return;
  int32_t f = p->Frequency;
  f = f < PWM_FREQ_MIN ? PWM_FREQ_MIN : (f > PWM_FREQ_MAX ? PWM_FREQ_MAX : f);
  // The limited value is written back, so readers of Frequency see what is really in use.
  p->Frequency = f;
  gd32::TimerRegs& t = gd32::timer_regs(DIO_TTL_TIMER);
  fw::Reg32& ch3cv = t.CHCV[DIO_TTL_CHANNEL];
  // The unit is 1/1024 kHz, so frequencies below about 9.8 Hz count as off. At the smallest
  // accepted value, 10, the period is 51200 and still fits the 16-bit k_pwm.
  if (f > 9) {
    p->k_pwm = static_cast<uint16_t>(_IQ10div(500 << 10, f) >> 10);
    t.CAR = p->k_pwm;
    // Half the period gives an even duty: 1 kHz gives a period of 500 and a compare value of 250.
    p->Gamma = static_cast<uint16_t>(fw::sat_f32_to_i32(static_cast<float>(p->k_pwm) * 0.5f));
    ch3cv = p->Gamma;
  } else {
    // A compare value equal to the auto-reload value keeps the output inactive for all but the
    // last count of the period.
    ch3cv = t.CAR.read();
  }
}
#else
void Dio_fast_calc(Tdio*) {}
#endif

void Din_calc(Tdio* p) {
  for (unsigned i = 0; i < 9; ++i) {
    TFilter* f = filter(p, i);
    f->input = gpio_input_bit_get(kInputs[i].port, kInputs[i].mask) != RESET ? _IQ(1.0) : 0;
    FILTER_Calc(f);
    const uint16_t bit = static_cast<uint16_t>(1u << i);
    // Between inputOff and inputOn neither line acts and the bit keeps its state, so a level
    // hovering near one threshold does not make it toggle.
    if (f->output > p->inputOn) p->input_vect.all = static_cast<uint16_t>(p->input_vect.all | bit);
    if (f->output < p->inputOff) p->input_vect.all = static_cast<uint16_t>(p->input_vect.all & ~bit);
  }
  // With mask 0xFF and all nine pins low, input_vect is 0 and input becomes 0x00FF: inputs 1 to 8
  // report active on a low pin.
  p->input.all = static_cast<uint16_t>(p->input_vect.all ^ p->input_mask);
}

void Dout_calc(Tdio* p) {
  // Limits the inversion to the four outputs that exist and writes the trimmed mask back.
  p->output_mask &= 0x0Fu;
  // In any state or reaction value that neither branch covers, the last pattern stays in force.
  if (sm_prot.state == PROT_ON_OK || p->fault_reaction == 0) {
    p->output_vect.all = static_cast<uint16_t>(p->output_PDO.all ^ p->output_mask);
  } else if (sm_prot.state == PROT_FAIL && p->fault_reaction == 1) {
    p->output_vect.all = static_cast<uint16_t>(p->output_fault.all ^ p->output_mask);
  }
  // Called even when the pattern is unchanged, because the switching delays advance only here.
  apply_outputs(p);
}

void Dio_ms_calc(Tdio* p) {
  Din_calc(p);
  Dout_calc(p);
#if !FW_IMAGE_DIO_MODULE_EARLY
  // Comes after Dout_calc, which already leaves output 4 alone once TTL_func is no longer 0, so
  // the pin changes owner at the end of the step.
  if (p->TTL_func != p->TTL_func_prev) Dio_Init(p);
#endif
}

void Dio_slow_calc([[maybe_unused]] Tdio* p) {
#if !FW_IMAGE_DIO_MODULE_EARLY
  // Only the outer bounds are enforced; a minimum at or above the maximum is handled as an empty
  // range in Dio_TTL_Init.
  if (p->min_Frequency < 0) p->min_Frequency = 0;
  if (p->max_Frequency > PWM_FREQ_MAX) p->max_Frequency = PWM_FREQ_MAX;
#endif
}

void GPIO_slow_calc(TGPIO* p) {
  uint16_t v = 0;
  for (unsigned i = 0; i < 9; ++i) {
    if (gpio_input_bit_get(kInputs[i].port, kInputs[i].mask) != RESET) v = static_cast<uint16_t>(v | 1u << i);
  }
  for (unsigned o = 0; o < 4; ++o) {
    // Reads the level present at the output pin rather than the commanded bit, so a switching
    // delay still running shows up here.
    if (gpio_input_bit_get(kOutputs[o].port, kOutputs[o].mask) != RESET) v = static_cast<uint16_t>(v | 1u << (9 + o));
  }
  p->Value.all = v;
}
