#pragma once
// What the control modules read from the image's supervision modules, which live outside this
// library. The image defines these over its own objects; host tests of the modules define
// stand-ins.
#include <cstdint>

namespace td_ports {

// The protection is in its off state (PROT_OFF: start-up delay after power-on, before it
// watches the fault words).
bool protection_off();

// The protection is in its ready state (PROT_ON_OK): no latched fault.
bool protection_ok();
// The protection is in its fault state (PROT_FAIL).
bool protection_fail();

// The system supervisor has finished its initialisation (sm_sys.state is SYS_READY).
bool system_ready();
// Set bits in the protection's second fault word: the current-sensor check while stopped.
inline constexpr uint16_t kF2CurrSensors = 0x1000;  // F2_CURR_SENSORS
void raise_fault2(uint16_t bits);
// Milliseconds the power-on clock advanced in this fast period (global_time.relative_time1
// .delta_millisecond: 1 once in ten periods at 10 kHz).
uint16_t millisecond_tick();
// Ask the background to save the hour meters (global_time's WtiteSPI_flag).
void request_hour_meter_save();
// Entry into a control state: if bit `start_bit` of the data logger's StartBits is set, call
// dlog.set_mode(mode).
void dlog_on_state_entry(unsigned start_bit, uint16_t mode);
// Entry into CTRL_STOP after a trip: a logger waiting in mode 2 finishes its recording
// (mode_reset = 1).
void dlog_finish_after_trip();

// What the command logic reads from the master's PDOs (network supervision, RPDO 1 and 2).
struct NetCommand {
  bool online;                   // the master's PDOs arrive (sm_net.CAN_PDO_Online)
  uint32_t run_word;             // first 32 bits of RPDO 1: bit n enables node n
  int8_t refs[8];                // RPDO 2: torque of nodes 3, 4, 8, 9, then their speed limits
  int32_t one_over_speed_scale;  // sm_net.PDO_Scales._1_over_Speed_Scale
  uint8_t node_id;               // node ID of the first CAN channel
};
NetCommand net_command();
// Clear the run word of RPDO 1 (the first 100 ms after power-on ignore the network).
void clear_run_word();
// Restart the load maxima (sysTickers.reset).
void systickers_reset();
// The torque reference was inverted: if bit 6 of the data logger's StartBits is set, start it
// (dlog.set_mode(1)).
void dlog_on_torque_inversion();

// Milliseconds since the last RPDO5 (the external DC-link voltage), as the network
// supervision counts them (its CANPDO5_DropCounter).
uint32_t rpdo5_drop_counter();

// Protection thresholds the limiters keep their bands below (sm_prot: Imax_protect,
// TemprMotorWindings_protect, TemprInvertSW_protect), IQ24.
struct ProtectLimits {
  int32_t Imax_protect;
  int32_t TemprMotorWindings_protect;
  int32_t TemprInvertSW_protect;
};
ProtectLimits protect_limits();

// Inconsistent voltage settings: set F1_SETTING_ERROR in the protection's first fault word.
void set_setting_error();

// Set bits in the protection's first fault word (masked against the fast level as the
// protection does): the PWM module reports unequal phase periods with F1_PROGRAM_COMMON.
inline constexpr uint16_t kF1ProgramCommon = 0x80;
inline constexpr uint16_t kF1CtrlBreakExitation = 0x40;  // F1_CTRL_BREAK_EXITATION
void raise_fault1(uint16_t bits);

// The torque reference changed this millisecond: if the data logger waits in its mode 2 with
// bit 9 of its StartBits set, start it (dlog.set_mode(1)).
void dlog_on_reference_change();

}  // namespace td_ports
