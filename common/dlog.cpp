/*
 * Samples dictionary variables into one buffer and hands them back through a read-out word. The
 * background analyzer turns a command in the control word into variable addresses, a divider and a
 * mode; the sampler runs that mode from its interrupt and stops by itself when a capture or long
 * record is full. The read-out callback then steps through the buffer in half-samples. All of them
 * share one record, so changes to the control word after start-up are made with interrupts masked.
 */
#include "common/dlog.h"

#include "common/od_port.h"
#include "platform/core/fw_irq.h"
#include "platform/core/fw_preempt.h"

#if !FW_IMAGE_CONVERTER_BRAKE

constinit TDataLog dlog = {};

// Expects a zeroed record, since the fields not set here must start at 0. Equal current and
// previous modes keep the first update from seeing a mode change.
void dlog_init(TDataLog* p) {
  p->mode_reset = DLOG_MODE_CONTINUOUS;
  p->mode_reset_prev = DLOG_MODE_CONTINUOUS;
  p->control = (DLOG_CHANNELS_NUM - 1u) << 9;
  p->pco_vars = DLOG_CO_VARS;
  p->sampling_rate = DLOG_SAMPLING_RATE_DEFAULT;
  p->update = data_log_update;
  p->try_set_mode = dlog_try_set_mode;
  p->set_mode = dlog_set_mode;
  p->background_analyzer = dlog_background_analyzer;
}

namespace {

constexpr uint32_t kCommandMask = 0x30;
constexpr unsigned kCommandShift = 4;

uint16_t channel_index(int32_t buff_num) {
  // The selection is a dictionary entry the tool may write directly; only 16 channels exist.
  return static_cast<uint16_t>(static_cast<uint32_t>(buff_num) & (DLOG_CHANNELS_NUM - 1u));
}

void set_control_bits(TDataLog* p, uint32_t bits) {
  fw::IrqGuard guard;  // the tool writes the control word from the CAN interrupt
  p->control |= bits;
}

// varAddr must not be null. Any size but 32 is read as a signed 16-bit value.
inline int32_t read_variable(const TObjectInfo& info) {
  if (info.varSize == 32) return *static_cast<const volatile int32_t*>(info.varAddr);
  return *static_cast<const volatile int16_t*>(info.varAddr);
}

// One sample of every channel at the write position of the ring (the fast interrupt samples
// 16 channels every carrier period: one pass down the list, the column pointer stepping).
void store_sample(TDataLog* p) {
  const uint16_t w = p->Wcounter & 0xFF;
  int32_t* column = &p->buff[w];
#pragma GCC unroll 16
  for (const TObjectInfo& info : p->objectInfo) {
    // A channel that is off keeps its old samples, but the column still steps, so channel 3,
    // sample 10 stays at buff[778].
    if (info.varAddr != nullptr) *column = read_variable(info);
    column += DLOG_SAMPLES_NUMBER;
  }
  p->Wcounter = static_cast<uint16_t>((w + 1) & 0xFF);
}

}  // namespace

int32_t dlog_read_variable(const TObjectInfo& info) { return read_variable(info); }

void data_log_update(TDataLog* p) {
  p->WriteDelimiterCounter += 1;
  if (p->WriteDelimiterCounter < p->WriteDelimiter) return;
  p->WriteDelimiterCounter = 0;

  // Compared only on calls that pass the divider, so the setup for a new mode runs with its first
  // sample.
  p->E = p->mode_reset != p->mode_reset_prev;
  p->mode_reset_prev = p->mode_reset;

  switch (p->mode_reset) {
    case DLOG_MODE_STOP:
      p->Wcounter = 0;
      break;
    case DLOG_MODE_CONTINUOUS:
      if (p->E) p->highPartOfValue = 0;
      if (p->valid_points_num < DLOG_SAMPLES_NUMBER) p->valid_points_num += 1;
      store_sample(p);
      break;
    case DLOG_MODE_CAPTURE:
      if (p->E) {
        // Pre-history is limited to samples recorded since the last configuration. With Wcounter
        // 10, 256 valid points and a shift of 64, first_point_written becomes (10 - 64) & 0xFF =
        // 202, and 192 new samples fill positions 10 to 201.
        p->prehistory_length = p->valid_points_num < p->trig_shift_int ? p->valid_points_num : p->trig_shift_int;
        p->first_point_written = static_cast<uint16_t>((p->Wcounter - p->prehistory_length) & 0xFF);
        p->highPartOfValue = 0;
      }
      store_sample(p);
      // Tested after the store, so a pre-history of 0 still records 256 samples instead of
      // stopping at once.
      if (p->Wcounter == p->first_point_written) {
        p->mode_reset = DLOG_MODE_STOP;
        set_control_bits(p, DLOG_STATUS_CAPTURE_DONE);
      }
      break;
    case DLOG_MODE_LONG: {
      if (p->E) {
        p->first_point_written = 0;
        p->highPartOfValue = 0;
      }
      if (p->Wcounter < DLOG_LONG_SAMPLES) {
        // A first channel without a variable records zeros rather than whatever lies at 0.
        const TObjectInfo& info = p->objectInfo[0];
        p->buff[p->Wcounter] = info.varAddr != nullptr ? dlog_read_variable(info) : 0;
        p->Wcounter = static_cast<uint16_t>(p->Wcounter + 1);
      }
      if (p->Wcounter >= DLOG_LONG_SAMPLES) {
        p->mode_reset = DLOG_MODE_STOP;
        set_control_bits(p, DLOG_STATUS_LONG_DONE);
      }
      break;
    }
    default:
      break;
  }
}

uint16_t dlog_try_set_mode(uint16_t mode, TDataLog* p) {
  switch (mode) {
    case DLOG_MODE_CONTINUOUS:
      if (p->mode_reset == DLOG_MODE_CONTINUOUS) return 1;
      p->mode_reset = DLOG_MODE_CONTINUOUS;
      break;
    case DLOG_MODE_LONG:
      p->mode_reset = DLOG_MODE_LONG;
      p->Wcounter = 0;
      break;
    case DLOG_MODE_CAPTURE:
      // With OneShotOperation at 1 a capture must start from continuous mode; a refusal changes
      // nothing.
      if (p->OneShotOperation == 1 && p->mode_reset != DLOG_MODE_CONTINUOUS) return 0;
      p->mode_reset = DLOG_MODE_CAPTURE;
      break;
    default:
      // Any other mode, DLOG_MODE_STOP included, stops the logger but returns 0 and keeps the
      // finished bit.
      p->mode_reset = DLOG_MODE_STOP;
      return 0;
  }
  {
    fw::IrqGuard guard;
    p->control &= ~DLOG_CONTROL_FINISHED;
  }
  p->WriteDelimiterCounter = 0;
  p->highPartOfValue = 0;
  return 1;
}

uint16_t dlog_set_mode(uint16_t mode, TDataLog* p) { return dlog_try_set_mode(mode, p); }

void dlog_background_analyzer(TDataLog* p) {
  p->trig_shift_int = static_cast<uint16_t>((p->trig_shift >> 16) & 0xFF);
  // One snapshot serves the whole pass, so command and divider belong together: 0x00040020 gives
  // command 2 and one sample every 4 calls.
  const uint32_t control = p->control;
  const uint16_t command = static_cast<uint16_t>((control & kCommandMask) >> kCommandShift);
  if (command == 0) {
    set_control_bits(p, DLOG_STATUS_TAKEN);
    return;
  }
  // The sampler only clears its write position while stopped, so the configuration below
  // is not sampled half-done.
  p->mode_reset = DLOG_MODE_STOP;
  // Samples of the former channel list must not count as pre-history.
  p->valid_points_num = 0;
  for (uint16_t i = 0; i < DLOG_CHANNELS_NUM; ++i) {
    if (p->ind_subind[i] == 0 ||
        fw::od_port::get_object_info(p->pco_vars, p->ind_subind[i], &p->objectInfo[i]) == 0) {
      p->objectInfo[i].varAddr = nullptr;
    }
  }
  FW_PREEMPT_POINT("dlog_list_resolved");
  p->WriteDelimiter = (control >> 16) & 0xFF;
  {
    // A command the tool wrote while the list was being resolved stays for the next pass.
    fw::IrqGuard guard;
    // The taken status has the command bits clear, so a command runs once.
    if (p->control == control) p->control = DLOG_STATUS_TAKEN;
  }
  p->mode_reset = command;
  if (command == DLOG_MODE_LONG) p->Wcounter = 0;
  p->WriteDelimiterCounter = 0;
  p->highPartOfValue = 0;
}

void callback_dlog(CO_OD_CALLBACK_ARGS) {
  (void)tag;
  TDataLog* p = &dlog;
#if FW_IMAGE_DIO
  TCo_OdVars* channel = ppc;
#else
  TCo_OdVars* channel = p->pco_vars;
#endif
  if (par == CO_CALLBACK_SDO_WRITE) {
    const uint32_t word = p->next_value_var;
    // A non-zero top nibble is the channel; otherwise bits 24-25 select channel 0 to 3. 0x50050000
    // asks for channel 5, position 5, lower half.
    p->buff_num = static_cast<int32_t>(word >= 0x10000000u ? (word >> 28) & 0xFu : (word >> 24) & 0x3u);
    p->highPartOfValue = static_cast<int32_t>((word >> 26) & 1u);
    p->Rcounter = static_cast<uint16_t>((word >> 16) & 0xFFu);
    const uint16_t request = static_cast<uint16_t>(word & 0xFFFFu);
    if (request == 1) fw::od_port::request_block_transfer(channel, DLOG_BT_COMMAND_FIRST_HALF);
    if (request == 2) fw::od_port::request_block_transfer(channel, DLOG_BT_COMMAND_SECOND_HALF);
  }
  const uint16_t ch = channel_index(p->buff_num);
  const uint16_t pos = static_cast<uint16_t>(p->Rcounter & 0xFF);
  // Positions count from first_point_written: with 202 there, position 60 reads sample (202 + 60)
  // & 0xFF = 6.
  const uint32_t v = static_cast<uint32_t>(
      p->buff[DLOG_SAMPLES_NUMBER * ch + ((p->first_point_written + pos) & 0xFF)]);
  const bool high = p->highPartOfValue != 0;
  const bool narrow = p->objectInfo[ch].varSize == 16;
  // A 32-bit sample takes two calls: 0x12345678 at channel 5, position 5 gives 0x51055678, then
  // 0x55051234. A 16-bit one sets bit 27 and has no upper half to fetch, so the position advances
  // at once.
  p->next_value_var = (high ? v >> 16 : v & 0xFFFFu) | (static_cast<uint32_t>(pos) << 16) |
                      (static_cast<uint32_t>(ch & 3u) << 24) | (high ? 1u << 26 : 0u) |
                      (narrow ? 1u << 27 : 0u) | (static_cast<uint32_t>(ch) << 28);
  if (high || narrow) {
    p->Rcounter = static_cast<uint16_t>((pos + 1) & 0xFF);
    p->highPartOfValue = 0;
  } else {
    p->highPartOfValue = 1;
  }
}

#endif  // !FW_IMAGE_CONVERTER_BRAKE
