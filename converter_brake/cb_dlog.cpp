/*
 * Records up to four variables into RAM and hands the samples to a service tool over CANopen. Mode
 * 2 keeps a ring of recent samples, mode 1 completes it after a start event, mode 3 fills a long
 * record from the first channel, and mode 0 is idle. The tool's command in control is carried out
 * by dlog_background_analizer, while data_log_update takes the samples. callback_dlog and
 * CanBT_LoggerUploadWords then read them out in time order from first_point_written.
 */
#include "converter_brake/cb_dlog.h"

#include "canopen/co_bt_interface.h"
#include "common/od_port.h"

// Starts in mode 2, but the object descriptions are empty, so zeros are recorded until a command
// resolves the selectors.
constinit TDataLog dlog = {
    .sampling_rate = 0,
    .buff = {},
    .dlog_cntr_max = NUMBER_SAMPLES,
    .Wcounter = 0,
    .Rcounter = 0,
    .dl_buffer1_adr = &dlog.buff[0],
    .dl_buffer2_adr = &dlog.buff[NUMBER_SAMPLES],
    .dl_buffer3_adr = &dlog.buff[2 * NUMBER_SAMPLES],
    .dl_buffer4_adr = &dlog.buff[3 * NUMBER_SAMPLES],
    .upload_buff = {},
    .dl_upload_buffer_adr = &dlog.upload_buff[0],
    .trig_shift = _IQ24(0.8),
    .trig_shift_int = 0,
    .first_point_written = 0,
    .prehistory_length = 0,
    .valid_points_num = 0,
    .mode_reset = 2,
    .mode_reset_prev = 0,
    .E = 0,
    .control = 0,
    .WriteDelimiter = 0,
    .WriteDelimiterCounter = 0,
    .ind_subind1 = 0x51160003u,
    .ind_subind2 = 0x3A010007u,
    .ind_subind3 = 0x51070002u,
    .ind_subind4 = 0x51070001u,
    .next_value_var = 0x4000000u,
    .StartBits = DLOG_STARTBIT_DEFAULT,
    .buff_num = 0,
    .ResetAfterStart = 0,
    .OneShotOperation = 0,
    .pco_vars = &co1_vars,
    .highPartOfValue = 0,
    .object1Info = {},
    .object2Info = {},
    .object3Info = {},
    .object4Info = {},
    .update = data_log_update,
    .set_mode = dlog_set_mode,
    .background_analizer = dlog_background_analizer,
};

namespace {

// Index mask of the ring; NUMBER_SAMPLES has to be a power of two.
constexpr uint16_t kRing = NUMBER_SAMPLES - 1;

TObjectInfo* info_of(SDataLog* p, uint16_t ch) {
  TObjectInfo* infos[DLOG_CHANNELS] = {&p->object1Info, &p->object2Info, &p->object3Info, &p->object4Info};
  return infos[ch & 3];
}

// 16-bit variables are sign-extended, and any other size is read as 32 bits.
int32_t read_channel(const TObjectInfo& info) {
  if (info.varAddr == nullptr) return 0;
  if (info.varSize == 16) return *static_cast<const volatile int16_t*>(info.varAddr);
  return *static_cast<const volatile int32_t*>(info.varAddr);
}

// All channels use the same index, so samples at one position belong to the same pass.
void store_four(SDataLog* p) {
  const uint16_t i = static_cast<uint16_t>(p->Wcounter & kRing);
  for (uint16_t ch = 0; ch < DLOG_CHANNELS; ++ch) p->buff[NUMBER_SAMPLES * ch + i] = read_channel(*info_of(p, ch));
  p->Wcounter = static_cast<uint16_t>((p->Wcounter + 1) & kRing);
}

// Steps of a mode change after the mode itself.
void mode_entered(uint16_t mode, SDataLog* p) {
  // data_log_update does not rewind the index on entering mode 3, so it is done here.
  if (mode == 3) p->Wcounter = 0;
  p->control &= ~(1u << 6);
  p->WriteDelimiterCounter = 0;
  p->highPartOfValue = 0;
}

}  // namespace

void dlog_set_mode(uint16_t mode, SDataLog* p) {
  if (mode > 3) return;
  // In one-shot operation mode_reset changes here only from 2 to 1, so later events cannot
  // overwrite a finished capture before the tool arms it again.
  if (p->OneShotOperation != 1) {
    p->mode_reset = mode;
  } else if (mode == 1) {
    if (p->mode_reset != 2) return;  // only the first event after arming captures
    p->mode_reset = 1;
  }
  mode_entered(mode, p);
}

void dlog_start_event(uint16_t startbit) {
  if (dlog.StartBits & startbit) dlog.set_mode(1, &dlog);
}

void dlog_background_analizer(SDataLog* p) {
  // Takes the fraction in 256ths: 0.8 gives 204 samples of prehistory. The setting has to stay
  // below 1.0, because whole units are masked off.
  uint32_t shift = (static_cast<uint32_t>(p->trig_shift) >> 16) & 0xFFu;
  p->trig_shift_int = static_cast<uint16_t>(shift > 255 ? 255 : shift);
  const uint32_t command = p->control;
  if ((command & 0x3Fu) == 0) return;
  // Recording is stopped while the channel descriptions are being replaced. In the command, bits
  // 0-3 select channels, bits 4-5 the mode and bits 16-23 the divider: 0x0002002F means all four
  // channels, mode 2, every second call.
  p->mode_reset = 0;
  p->valid_points_num = 0;
  uint32_t* selectors[DLOG_CHANNELS] = {&p->ind_subind1, &p->ind_subind2, &p->ind_subind3, &p->ind_subind4};
  for (uint16_t ch = 0; ch < DLOG_CHANNELS; ++ch) {
    if (!(command & (1u << ch))) continue;
    TObjectInfo* info = info_of(p, ch);
    if (fw::od_port::get_object_info(p->pco_vars, *selectors[ch], info) == 0) {
      // No such entry: the channel records its own selector.
      *info = TObjectInfo{};
      info->varAddr = selectors[ch];
      info->varSize = 32;
    }
  }
  p->highPartOfValue = 0;
  p->WriteDelimiter = (command >> 16) & 0xFFu;
  const uint16_t mode = static_cast<uint16_t>((command >> 4) & 3u);
  p->control = 0;
  // The tool's command sets the mode itself, also in one-shot operation (which only limits
  // what the start events may do); that is what arms a one-shot capture.
  p->mode_reset = mode;
  mode_entered(mode, p);
}

void data_log_update(SDataLog* p) {
  p->WriteDelimiterCounter += 1;
  // Dividers 0 and 1 both record on every call. Mode changes are noticed only on the passes that
  // get beyond this line.
  if (p->WriteDelimiterCounter < p->WriteDelimiter) return;
  p->WriteDelimiterCounter = 0;
  p->E = p->mode_reset != p->mode_reset_prev;
  p->mode_reset_prev = p->mode_reset;
  switch (p->mode_reset) {
    case 0:
      p->Wcounter = 0;
      break;
    case 2:
      if (p->E) p->highPartOfValue = 0;
      if (p->valid_points_num < NUMBER_SAMPLES) p->valid_points_num += 1;
      store_four(p);
      break;
    case 1:
      if (p->E) {
        // The prehistory cannot exceed the points really recorded. With 5 valid points, Wcounter
        // at 5 and a larger trig_shift_int, the record starts at index 0 and NUMBER_SAMPLES - 5
        // new samples follow.
        p->prehistory_length = p->valid_points_num < p->trig_shift_int ? p->valid_points_num : p->trig_shift_int;
        p->first_point_written = static_cast<uint16_t>((p->Wcounter - p->prehistory_length) & kRing);
        p->highPartOfValue = 0;
      }
      store_four(p);
      // Tested after the store, so that a capture without prehistory fills the whole ring instead
      // of ending at once.
      if (p->Wcounter == p->first_point_written) {
        p->mode_reset = 0;
        p->control |= DLOG_CONTROL_FINISHED;
      }
      break;
    case 3:
      if (p->E) {
        p->first_point_written = 0;
        p->highPartOfValue = 0;
      }
      if (p->Wcounter < DLOG_LONG_SAMPLES) {
        p->buff[p->Wcounter] = read_channel(p->object1Info);
        p->Wcounter = static_cast<uint16_t>(p->Wcounter + 1);
      }
      if (p->Wcounter >= DLOG_LONG_SAMPLES) {
        p->mode_reset = 0;
        p->control |= DLOG_CONTROL_FINISHED;
      }
      break;
    default:
      break;
  }
}

// Delivers one 16-bit half of a sample per call and moves on: low half, high half, next position;
// 16-bit variables skip the high half. Writing 0x02050000 selects channel 2, position 5, low half.
// For a 32-bit variable the next call then shows 0x0605 in the upper word, and the one after it
// position 6.
void callback_dlog(CO_OD_CALLBACK_ARGS) {
  (void)tag;
  SDataLog* p = &dlog;
  if (par == CO_CALLBACK_SDO_WRITE) {
    const uint32_t word = p->next_value_var;
    p->buff_num = static_cast<int32_t>((word >> 24) & 0x3u);
    p->highPartOfValue = static_cast<int32_t>((word >> 26) & 1u);
    p->Rcounter = static_cast<uint16_t>((word >> 16) & 0xFFu);
    const uint16_t request = static_cast<uint16_t>(word & 0xFFFFu);
    const uint16_t command = request == 1 ? CANBT_INTERFACE_DATALOG1 : request == 2 ? CANBT_INTERFACE_DATALOG2 : 0;
    if (command != 0) {
      fw::od_port::request_block_transfer(&co1_vars, command);
      fw::od_port::request_block_transfer(&co2_vars, command);
    }
  }
  const uint16_t ch = static_cast<uint16_t>(p->buff_num & 3);
  const uint16_t pos = static_cast<uint16_t>(p->Rcounter & kRing);
  const uint32_t v = static_cast<uint32_t>(p->buff[NUMBER_SAMPLES * ch + ((p->first_point_written + pos) & kRing)]);
  const bool high = p->highPartOfValue != 0;
  const bool narrow = info_of(p, ch)->varSize == 16;
  p->next_value_var = (high ? v >> 16 : v & 0xFFFFu) | (static_cast<uint32_t>(pos) << 16) |
                      (static_cast<uint32_t>(ch) << 24) | (high ? 1u << 26 : 0u) | (narrow ? 1u << 27 : 0u);
  if (high || narrow) {
    p->Rcounter = static_cast<uint16_t>((pos + 1) & kRing);
    p->highPartOfValue = 0;
  } else {
    p->highPartOfValue = 1;
  }
}

// The first command copies the channel in buff_num into time order and returns the first half of
// the samples. The second returns the other half of that same copy, so it has to come after the
// first.
const uint16_t* CanBT_LoggerUploadWords(uint16_t command) {
  SDataLog* p = &dlog;
  if (command == CANBT_INTERFACE_DATALOG1) {
    const int32_t* samples = &p->buff[NUMBER_SAMPLES * static_cast<uint32_t>(p->buff_num & 3)];
    for (uint16_t i = 0; i < NUMBER_SAMPLES; ++i) p->upload_buff[i] = samples[(p->first_point_written + i) & kRing];
  }
  const uint16_t* words = reinterpret_cast<const uint16_t*>(p->upload_buff);
  return command == CANBT_INTERFACE_DATALOG1 ? words : words + NUMBER_SAMPLES;
}
