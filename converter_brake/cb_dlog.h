#pragma once
// Four-channel data logger of this image: 256 samples per channel at 10 kHz with a
// pre-trigger history, a triggered capture started by chosen events, and a long record of
// channel 1 over the whole buffer. Read out through the read-out word and block transfer.
#include <cstdint>

#include "canopen/co_od.h"
#include "canopen/co_odvars.h"
#include "converter_brake/cb_build.h"

inline constexpr uint16_t NUMBER_SAMPLES = 256;
inline constexpr uint16_t DLOG_CHANNELS = 4;
inline constexpr uint16_t DLOG_LONG_SAMPLES = 1024;
inline constexpr uint32_t DLOG_CONTROL_FINISHED = 0x1C0;
inline constexpr uint16_t DLOG_STARTBIT_DEFAULT = 0x0008;  // a brake-chopper protection fault

struct SDataLog;
using TDataLog = SDataLog;
void data_log_update(SDataLog* p);
void dlog_set_mode(uint16_t mode_reset, SDataLog* p);
void dlog_background_analizer(SDataLog* p);
// Dictionary callback of the read-out word 0x5151.
void callback_dlog(CO_OD_CALLBACK_ARGS);
// The upload words of block-transfer command 2 (refilled) or 3 are CanBT_LoggerUploadWords
// (canopen/co_bt_interface.h), defined with this logger.

struct SDataLog {
  uint32_t sampling_rate;  // not written
  int32_t buff[DLOG_CHANNELS * NUMBER_SAMPLES];
  uint16_t dlog_cntr_max;
  uint16_t Wcounter;
  uint16_t Rcounter;
  int32_t* dl_buffer1_adr;
  int32_t* dl_buffer2_adr;
  int32_t* dl_buffer3_adr;
  int32_t* dl_buffer4_adr;
  int32_t upload_buff[NUMBER_SAMPLES];
  int32_t* dl_upload_buffer_adr;
  int32_t trig_shift;
  uint16_t trig_shift_int;
  uint16_t first_point_written;
  uint16_t prehistory_length;
  uint16_t valid_points_num;
  uint16_t mode_reset;
  uint16_t mode_reset_prev;
  int32_t E;
  uint32_t control;
  uint32_t WriteDelimiter;
  uint32_t WriteDelimiterCounter;
  uint32_t ind_subind1;
  uint32_t ind_subind2;
  uint32_t ind_subind3;
  uint32_t ind_subind4;
  uint32_t next_value_var;
  uint16_t StartBits;
  int32_t buff_num;
  int32_t ResetAfterStart;  // not used
  uint16_t OneShotOperation;
  TCo_OdVars* pco_vars;
  int32_t highPartOfValue;
  TObjectInfo object1Info;
  TObjectInfo object2Info;
  TObjectInfo object3Info;
  TObjectInfo object4Info;
  void (*update)(SDataLog*);
  void (*set_mode)(uint16_t, SDataLog*);
  void (*background_analizer)(SDataLog*);
};

extern TDataLog dlog;

// Starts a capture (mode 1) when the event's start bit is set.
void dlog_start_event(uint16_t startbit);
