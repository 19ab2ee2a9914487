#pragma once
// The data logger: up to 16 dictionary variables sampled into 256 samples per channel, as a
// ring that always holds the last 256 samples (mode 2), a capture that stops a chosen number
// of samples after a trigger (mode 1), or one long record of 4096 samples of channel 0
// (mode 3). The service tool configures it through dictionary entries (control word, channel
// list, pre-history) and reads it back word by word through the read-out word 0x5151 or in
// blocks by block transfer.
#include <cstdint>

#include "canopen/co_od.h"
#include "platform/core/fw_image.h"

// converter_brake carries a four-channel logger of its own under the same names.
#if !FW_IMAGE_CONVERTER_BRAKE

inline constexpr uint16_t DLOG_CHANNELS_NUM = 16;
inline constexpr uint16_t DLOG_SAMPLES_NUMBER = 256;
inline constexpr uint16_t DLOG_DATA_SIZE = 32;
inline constexpr uint16_t DLOG_LONG_SAMPLES = DLOG_CHANNELS_NUM * DLOG_SAMPLES_NUMBER;  // mode 3

// Modes (mode_reset).
inline constexpr uint16_t DLOG_MODE_STOP = 0;
inline constexpr uint16_t DLOG_MODE_CAPTURE = 1;
inline constexpr uint16_t DLOG_MODE_CONTINUOUS = 2;
inline constexpr uint16_t DLOG_MODE_LONG = 3;

// Control word: command in bits 4-5, channel count - 1 in bits 9-12, divider in bits 16-23.
// Bit 6 marks a finished capture or long record until the next mode change; bits 7-8 read 1
// once the logger has taken its configuration.
inline constexpr uint32_t DLOG_CONTROL_FINISHED = 0x40;
#if FW_IMAGE_TRACTION_MASTER
inline constexpr uint32_t DLOG_STATUS_TAKEN = 0x1F80;
inline constexpr uint32_t DLOG_STATUS_CAPTURE_DONE = 0x1FC0;
#else
inline constexpr uint32_t DLOG_STATUS_TAKEN = 0x180;
inline constexpr uint32_t DLOG_STATUS_CAPTURE_DONE = 0x1C0;
#endif
inline constexpr uint32_t DLOG_STATUS_LONG_DONE = 0x1FC0;

// Block-transfer commands the read-out word can request (the channel's 0x2700 word).
inline constexpr uint16_t DLOG_BT_COMMAND_FIRST_HALF = 2;
inline constexpr uint16_t DLOG_BT_COMMAND_SECOND_HALF = 3;

struct SDataLog;
typedef struct SDataLog TDataLog;

struct SDataLog {
  int32_t buff[DLOG_LONG_SAMPLES];  // channel c, sample s at buff[256 c + s]; mode 3: 0-4095 of channel 0
  uint16_t Wcounter;                // write position
  uint16_t Rcounter;                // sample position of the read-out word
  int32_t upload_buff[DLOG_SAMPLES_NUMBER];  // staging buffer of the block upload
  uint32_t trig_shift;              // bits 16-23: requested pre-history in samples
  uint16_t trig_shift_int;
  uint16_t first_point_written;     // oldest sample of a finished capture
  uint16_t prehistory_length;       // pre-history kept by the current capture
  uint16_t valid_points_num;        // samples recorded since the last configuration (<= 256)
  uint16_t mode_reset;
  uint16_t mode_reset_prev;
  int32_t E;
  uint32_t control;
  uint32_t ind_subind[DLOG_CHANNELS_NUM];  // (index << 16) + sub-index; 0 = channel off
  uint32_t WriteDelimiter;                 // one sample every WriteDelimiter calls (0, 1: every call)
  uint32_t WriteDelimiterCounter;
  uint32_t next_value_var;                 // the read-out word
  uint16_t StartBits;                      // kept for the image
  int32_t buff_num;                        // channel of the read-out word and the block upload
  uint16_t OneShotOperation;               // 1: a capture only while running continuously
  TCo_OdVars* pco_vars;                    // channel whose dictionary resolves the list
  uint32_t sampling_rate;                  // reported to the service tool only
  int32_t highPartOfValue;                 // the read-out word delivers the upper half next
  TObjectInfo objectInfo[DLOG_CHANNELS_NUM];  // varAddr null = channel off
  void (*update)(TDataLog* p);
  uint16_t (*try_set_mode)(uint16_t mode, TDataLog* p);
  uint16_t (*set_mode)(uint16_t mode, TDataLog* p);
  void (*background_analyzer)(TDataLog* p);
};

void data_log_update(TDataLog* p);
uint16_t dlog_try_set_mode(uint16_t mode, TDataLog* p);
uint16_t dlog_set_mode(uint16_t mode, TDataLog* p);
void dlog_background_analyzer(TDataLog* p);

// Dictionary callback of the read-out word 0x5151 (CAN interrupt): par 1 after the tool wrote
// the word, 0 after it was read. Each call leaves the next half-sample in the word.
void callback_dlog(CO_OD_CALLBACK_ARGS);

// The first channel of the image, whose dictionary the logger resolves by default.
extern TCo_OdVars co1_vars;
#define DLOG_CO_VARS (&co1_vars)

#if FW_IMAGE_TRACTION_MASTER
inline constexpr uint32_t DLOG_SAMPLING_RATE_DEFAULT = 10000;
#else
inline constexpr uint32_t DLOG_SAMPLING_RATE_DEFAULT = 0;
#endif

// The logger's defaults (DATALOG_DEFAULTS) on a record that is all zero: everything stays 0
// but the mode (continuous from start-up), the control word's channel count, the channel
// record, the sampling rate and the operations. dlog sits in zero-initialised memory, so its
// 17 KB of buffers take no flash and no copy at reset; each image calls this once at start-up,
// before anything reaches dlog.
void dlog_init(TDataLog* p);

extern TDataLog dlog;

// Reads a logged variable by the width of its entry: a 16-bit variable sign-extended, a
// 32-bit one as it is. Shared with the trigger.
int32_t dlog_read_variable(const TObjectInfo& info);

#endif  // !FW_IMAGE_CONVERTER_BRAKE
