/*
 * Couples the drive to two CANopen channels that are served from one set of packed PDO buffers.
 * SM_Net_Init sets up pins, stack, node ID and mapping for channel 1 and then channel 2, whose
 * mapping depends on the ID of channel 1. Receive callbacks count frames and zero drop counters;
 * SM_Net_ms_Calc ages those counters, runs the stacks and packs measurements. SM_Net_Slow_Calc
 * derives the nominal values and the scales that the packing needs, sets the clock and restarts
 * channels after an ID change.
 */
#include "traction_drive/sm_net.h"

#include <initializer_list>

#include "canopen/co_drv_interface.h"
#include "common/global_time.h"
#include "common/iq_math.h"
#include "common/logger.h"
#include "common/sat.h"
#include "k1921/co_can_k1921.h"
#include "k1921/rtc.h"
#include "k1921/startup.h"
#include "k1921/version.h"
#include "platform/k1921/can.h"
#include "platform/k1921/common_reg.h"
#include "platform/k1921/gpio.h"
#include "platform/k1921/timer.h"
#include "traction_drive/ports.h"
#include "traction_drive/drive_words.h"
#include "traction_drive/ext_dido.h"
#include "traction_drive/sm_alarm.h"
#include "traction_drive/sm_protect.h"
#include "canopen/co_pdo.h"
#include "traction_drive/sm_sys.h"

namespace td::net {

// The shift by 17 makes 1.0 in IQ24 equal 128 counts, and adding half of 2^17 first rounds to
// nearest. A product of 0.5 gives 64; 1.0 gives 128 and is limited to 127, while -1.0 fits as
// -128.
int8_t pack_signed(int32_t quantity, int32_t scale) {
  const int64_t v = _IQmpy(quantity, scale);
  int64_t b = (v + 0x10000) >> 17;
  if (b > 127) b = 127;
  if (b < -128) b = -128;
  return static_cast<int8_t>(b);
}

// Has twice the resolution of pack_signed, 256 counts for 1.0, because no sign is sent: 0.5 gives
// 128, 1.0 is limited to 255 and a negative product gives 0.
uint8_t pack_unsigned(int32_t quantity, int32_t scale) {
  const int64_t v = _IQmpy(quantity, scale);
  int64_t b = (v + 0x8000) >> 16;
  if (b > 255) b = 255;
  if (b < 0) b = 0;
  return static_cast<uint8_t>(b);
}

// Whole degrees Celsius + 40 of an IQ24 temperature (1.0 = 20 degC), limited to 0..250:
// 1.25 t in IQ24 shifted by 20 is 20 t.
uint8_t pack_temperature(int32_t t) {
  // The shift rounds down: 25 degC is 1.25 in IQ24, becomes 25 and is sent as 65. Readings below
  // -40 degC are sent as 0, the same as -40.
  int64_t b = (_IQmpy(t, 0x1400000) >> 20) + 40;
  if (b > 250) b = 250;
  if (b < 0) b = 0;
  return static_cast<uint8_t>(b);
}

// Dividing 2^24 by the scale and multiplying by 2^24 again yields IQ24: a scale of 0.5 gives 2.0.
// A scale of 0, as from a nominal value not yet set, gives 0 instead of a division by zero. Scales
// of 1/128 or less have reciprocals outside the IQ24 range, hence the saturating conversion.
int32_t reciprocal_iq(int32_t scale) {
  if (scale == 0) return 0;
  return fw::sat_f32_to_i32(16777216.0f / static_cast<float>(scale) * 16777216.0f);
}

}  // namespace td::net

namespace {

using td::net::pack_signed;
using td::net::pack_temperature;
using td::net::pack_unsigned;

constexpr uint32_t kGpioPortB = 1, kGpioPortC = 2;

// Pin function 1 with the alternate function on: the CAN pins of a channel.
void can_pins(unsigned port, unsigned pin_a, unsigned pin_b) {
  k1921::CommonRegBlock* c = k1921::NT_COMMON_REG();
  for (unsigned pin : {pin_a, pin_b}) c->GPIOPCTL[port].modify(3u << (2u * pin), 1u << (2u * pin));
  k1921::NT_GPIO(port)->ALTFUNCSET = (1u << pin_a) | (1u << pin_b);
}

void start_channel(TCo_OdVars* v) {
  v->co_productCode = verHwSw.productCode;
  v->co_revisionNumber = verHwSw.revisionNumber;
  v->settings = T_CANOPEN_DRV_SETTINGS{.LoadParamsFromUserMemory_ena = 1,
                                       .CAN_ISR_priority = 0,
                                       .MultiPDO_ena = 0,
                                       .RX_PDO_Callback_ena = 1,
                                       .AutoBusON_ena = 1,
                                       .BlockTransfer_ena = 1,
                                       .BaseAdressCanRegisters = 0,
                                       .CAN_IRQn = 0,
                                       .speedCANTablePointer = &canSpeedTable,
                                       .resetCPU = td::reset_keeping_parameters};
  v->CAN_REGS = k1921::kCanBase;
}

// The sum is formed unsigned so that the counter wraps from 32767 to -32768 without signed
// overflow; compare it for change, not for size.
void count_rpdo(int16_t* counter, int16_t* drop) {
  *counter = static_cast<int16_t>(static_cast<uint16_t>(*counter) + 1u);
  *drop = 0;
}

// Increments a drop counter, saturating at ONLINE_TIMEOUT_MAX; returns the stored value.
int16_t age(int16_t* drop, bool* saturated) {
  // A counter at 9999 becomes 10000 and is not yet reported as saturated; the next call leaves it
  // at 10000 and reports it.
  const int32_t v = static_cast<int32_t>(*drop) + 1;
  *saturated = v > ONLINE_TIMEOUT_MAX;
  *drop = static_cast<int16_t>(*saturated ? ONLINE_TIMEOUT_MAX : v);
  return *drop;
}

// slots[n] is the member with the hexadecimal suffix n, and entries without an assignment below
// stay at 1. SM_Net_Slow_Calc calls this before it derives power, U_nom and freq_nom, so a change
// of those shows up here one pass later.
void scale_numbers(TCo_OdVars* v) {
  const TDrvParams& d = drv_params;
  uint16_t* slots[32] = {&v->co_scaleNum0,  &v->co_scaleNum1,  &v->co_scaleNum2,  &v->co_scaleNum3,
                         &v->co_scaleNum4,  &v->co_scaleNum5,  &v->co_scaleNum6,  &v->co_scaleNum7,
                         &v->co_scaleNum8,  &v->co_scaleNum9,  &v->co_scaleNumA,  &v->co_scaleNumB,
                         &v->co_scaleNumC,  &v->co_scaleNumD,  &v->co_scaleNumE,  &v->co_scaleNumF,
                         &v->co_scaleNum10, &v->co_scaleNum11, &v->co_scaleNum12, &v->co_scaleNum13,
                         &v->co_scaleNum14, &v->co_scaleNum15, &v->co_scaleNum16, &v->co_scaleNum17,
                         &v->co_scaleNum18, &v->co_scaleNum19, &v->co_scaleNum1A, &v->co_scaleNum1B,
                         &v->co_scaleNum1C, &v->co_scaleNum1D, &v->co_scaleNum1E, &v->co_scaleNum1F};
  for (uint16_t* s : slots) *s = 1;
  *slots[0x1] = 100;
  *slots[0x2] = static_cast<uint16_t>(d.freq_nom);
  *slots[0x3] = static_cast<uint16_t>(d.U_nom);
  *slots[0x4] = static_cast<uint16_t>(d.I_nom);
  *slots[0x6] = static_cast<uint16_t>(d.If_nom);
  *slots[0x7] = static_cast<uint16_t>(d.Udc_nom);
  *slots[0x8] = static_cast<uint16_t>(d.power);
  *slots[0xA] = 20;
  *slots[0x13] = 360;
  *slots[0x14] = static_cast<uint16_t>(d.speed_nom);
  // A nominal current of 0 (not yet set) gives 0, not a division fault.
  *slots[0x17] = d.I_nom == 0 ? 0 : static_cast<uint16_t>(static_cast<int32_t>(d.Udc_nom) * 64 / d.I_nom);
  *slots[0x18] = 1000;
  *slots[0x1C] = 25736;
}

// IQ24 of a / b, truncated (b > 0).
int32_t iq_ratio(int32_t a, int32_t b) { return static_cast<int32_t>((static_cast<int64_t>(a) << 24) / b); }

uint16_t last_time_frame_count = 0;  // CANPDO6_Counter when the clock was last set from the network

}  // namespace

// The input pairs do not follow the ID order: (0,1) gives NODE_ID_TD_1, (1,0) NODE_ID_TD_2, (0,0)
// NODE_ID_TD_3 and (1,1) NODE_ID_TD_4. The undefined ID results only when an input holds something
// other than 0 or 1.
uint16_t nodeIdFromSelfIdent() {
  const uint16_t a = ext_dido.selfIdent1, b = ext_dido.selfIdent2;
  if (a == 0 && b == 1) return NODE_ID_TD_1;
  if (a == 1 && b == 0) return NODE_ID_TD_2;
  if (a == 0 && b == 0) return NODE_ID_TD_3;
  if (a == 1 && b == 1) return NODE_ID_TD_4;
  return NODE_ID_UNDEFINED;
}

// Writes the same fixed set to either channel. It must run after the channel's init function, so
// that these values are the ones that stand, and after channel 1 has its node ID. The mappings of
// TPDO4 and TPDO5 are not touched.
void SM_Net_Set_PDO_Mapping(SSM_Net* p, TCo_OdVars* v) {
  v->co_TPDO1_1Mapping = 0x511E0100; v->co_TPDO1_2Mapping = 0x511E0200; v->co_TPDO1_3Mapping = 0; v->co_TPDO1_4Mapping = 0;
  v->co_TPDO2_1Mapping = 0x511E0300; v->co_TPDO2_2Mapping = 0x511E0400; v->co_TPDO2_3Mapping = 0; v->co_TPDO2_4Mapping = 0;
  v->co_TPDO3_1Mapping = 0x511E0500; v->co_TPDO3_2Mapping = 0x511E0600; v->co_TPDO3_3Mapping = 0; v->co_TPDO3_4Mapping = 0;
  v->co_TPDO1ITime = 100; v->co_TPDO1EventTimer = 50;
  v->co_TPDO2ITime = 100; v->co_TPDO2EventTimer = 200;
  v->co_TPDO3ITime = 100; v->co_TPDO3EventTimer = 1000;
  v->co_TPDO6_1Mapping = v->co_TPDO6_2Mapping = v->co_TPDO6_3Mapping = v->co_TPDO6_4Mapping = 0;
  v->co_TPDO7_1Mapping = v->co_TPDO7_2Mapping = v->co_TPDO7_3Mapping = v->co_TPDO7_4Mapping = 0;
  v->co_TPDO8_1Mapping = v->co_TPDO8_2Mapping = v->co_TPDO8_3Mapping = v->co_TPDO8_4Mapping = 0;
  v->co_RPDO1_1Mapping = 0x511F0100; v->co_RPDO1_2Mapping = 0x511F0200; v->co_RPDO1_3Mapping = 0; v->co_RPDO1_4Mapping = 0;
  v->co_RPDO2_1Mapping = 0x511F0300; v->co_RPDO2_2Mapping = 0x511F0400; v->co_RPDO2_3Mapping = 0; v->co_RPDO2_4Mapping = 0;
  v->co_RPDO3_1Mapping = 0x511F0500; v->co_RPDO3_2Mapping = 0x511F0600; v->co_RPDO3_3Mapping = 0; v->co_RPDO3_4Mapping = 0;
  v->co_RPDO4_1Mapping = 0x511F0700; v->co_RPDO4_2Mapping = 0x511F0800; v->co_RPDO4_3Mapping = 0; v->co_RPDO4_4Mapping = 0;
  v->co_RPDO5_1Mapping = 0x511F0900; v->co_RPDO5_2Mapping = 0x511F0A00; v->co_RPDO5_3Mapping = 0; v->co_RPDO5_4Mapping = 0;
  v->co_RPDO6_1Mapping = 0x511F0B00; v->co_RPDO6_2Mapping = 0x511F0C00; v->co_RPDO6_3Mapping = 0; v->co_RPDO6_4Mapping = 0;
  v->co_RPDO7_1Mapping = v->co_RPDO7_2Mapping = v->co_RPDO7_3Mapping = v->co_RPDO7_4Mapping = 0;
  v->co_RPDO8_1Mapping = v->co_RPDO8_2Mapping = v->co_RPDO8_3Mapping = v->co_RPDO8_4Mapping = 0;
  // Receive identifiers are built from the sender's node ID: 0x180 + 1 = 0x181 for the master's
  // first PDO, 0x280 + 2 = 0x282 for the second one of BMS_NODE_ID.
  v->co_RPDO1COBID = 0x180u + MASTER_NODE_ID;
  v->co_RPDO2COBID = 0x280u + MASTER_NODE_ID;
  v->co_RPDO3COBID = 0x180u + BMS_NODE_ID;
  v->co_RPDO4COBID = 0x280u + BMS_NODE_ID;
  // The DC/DC converter of this inverter's drive, chosen by channel 1's node ID on both.
  const uint16_t id = co1_vars.co_nodeID;
  // IDs 3 and 4 listen to 0x18D, IDs 8 and 9 to 0x197; with another ID the identifier keeps its
  // former value.
  if (id == NODE_ID_TD_1 || id == NODE_ID_TD_2) v->co_RPDO5COBID = 0x180u + DCDC1_NODE_ID;
  if (id == NODE_ID_TD_3 || id == NODE_ID_TD_4) v->co_RPDO5COBID = 0x180u + DCDC2_NODE_ID;
  v->co_RPDO6COBID = 0x300u + MASTER_NODE_ID;
  v->co_RPDO7COBID = 0x400;
  v->co_RPDO8COBID = 0x500;
  int16_t* drops[6] = {&p->CANPDO1_DropCounter, &p->CANPDO2_DropCounter, &p->CANPDO3_DropCounter,
                       &p->CANPDO4_DropCounter, &p->CANPDO5_DropCounter, &p->CANPDO6_DropCounter};
  // Starting at the limit makes the master's link count as offline until its first PDO arrives;
  // starting at 0 would report it online for almost 600 ms.
  for (int16_t* d : drops) *d = ONLINE_TIMEOUT_MAX;
}

void SM_Net_Init(SSM_Net* p) {
  p->state = 0;
  p->state_prev = 255;
  can_pins(kGpioPortB, 14, 15);
  start_channel(&co1_vars);
  co1_Init(&co1_vars);
  // With automatic IDs the inputs replace the ID that co1_Init left. This has to happen before the
  // mapping, which picks the DC/DC identifier from it.
  if (p->autoNodeId != 0) {
    ext_dido.fast_read(&ext_dido);
    co1_vars.co_nodeID = nodeIdFromSelfIdent();
  }
  SM_Net_Set_PDO_Mapping(p, &co1_vars);
  p->CANOpenReinitFlag1 = 1;
  can_pins(kGpioPortC, 1, 2);
  start_channel(&co2_vars);
  co2_Init(&co2_vars);
  // Still uses the ID of channel 1, so channel 2 may get its own ID afterwards.
  SM_Net_Set_PDO_Mapping(p, &co2_vars);
  if (p->autoNodeId != 0) {
    ext_dido.fast_read(&ext_dido);
    co2_vars.co_nodeID = nodeIdFromSelfIdent();
  }
  RPDO_pack1 = {};
  RPDO_pack2 = {};
  RPDO_pack3 = {};
  TPDO_pack1 = {};
  TPDO_pack2 = {};
  TPDO_pack3 = {};
  TPDO_pack4 = {};
  TPDO_pack5 = {};
  // Asks the first slow pass to restart channel 1. Channel 2 gets its request there when its ID
  // differs from co2_nodeID_prev.
  p->CANOpenReinitFlag1 = 1;
  FaultLog.init(&FaultLog, LOGGER_RECORDS, LOGGER_START_ADDR, &RTCclock.packed_time);
}

void SM_Net_fast_Calc(SSM_Net*) {}

void SM_Net_ms_Calc(SSM_Net* p) {
  // 1. Link supervision of the master's command PDO; the others are diagnostic.
  bool saturated = false;
  const int16_t d1 = age(&p->CANPDO1_DropCounter, &saturated);
  // Must be evaluated before the next call of age overwrites saturated. The link stays online at a
  // count of 599 and drops at 600.
  p->CAN_PDO_Online = (!saturated && d1 < CAN_ONLINE_TIMEOUT_MS) ? 1 : 0;
  age(&p->CANPDO2_DropCounter, &saturated);
  age(&p->CANPDO3_DropCounter, &saturated);
  age(&p->CANPDO4_DropCounter, &saturated);
  age(&p->CANPDO5_DropCounter, &saturated);
  age(&p->CANPDO6_DropCounter, &saturated);
  // 2. Status code; a later test overrides an earlier one.
  if (drv_status.bit.ready) drv_status_code = DRV_STATUS_READY;
  // With none of the four bits set the code keeps its last value. Ready, running and fault
  // together end as DRV_STATUS_FAULT.
  if (drv_status.bit.running) drv_status_code = DRV_STATUS_RUNNING;
  if (drv_status.bit.testing) drv_status_code = DRV_STATUS_TESTING;
  if (drv_status.bit.fault) drv_status_code = DRV_STATUS_FAULT;
  // 3. The stack sends what was packed in the previous millisecond.
  co_1ms_calc(&co1_vars);
  co_1ms_calc(&co2_vars);
  // 4. Status PDO.
  const TPDO_Scales& s = p->PDO_Scales;
  const td::port::Running r = td::port::running();
  TPDO_pack1.bit.status = (drv_status.bit.running ? 1u : 0u) | (drv_status.bit.fault ? 2u : 0u) |
                          (drv_status.bit.alarm ? 4u : 0u) | (sm_alarm.OverheatFlag ? 8u : 0u);
  // The cast keeps the two's complement bits, so -10 is sent as 0xF6 and the receiver must read
  // the byte as signed.
  TPDO_pack1.bit.torqueActual = static_cast<uint8_t>(pack_signed(r.torque_percent, s.trq_Scale));
  TPDO_pack1.bit.speed = static_cast<uint8_t>(pack_signed(r.speed, s.Speed_Scale));
  TPDO_pack1.bit.Is = static_cast<uint8_t>(pack_signed(r.Is, s.Is_Scale));
  TPDO_pack1.bit.power = static_cast<uint8_t>(pack_signed(r.power, s.Power_Scale));
  TPDO_pack1.bit.If = pack_unsigned(r.Iexc, s.If_Scale);
  TPDO_pack1.bit.Ud = pack_unsigned(td::port::udc_calibrated(), s.Ud_Scale);
  // 5. Faults and warnings.
  TPDO_pack2.bit.masked_bit_fault1 = sm_prot.masked_bit_fault1;
  TPDO_pack2.bit.masked_bit_fault2 = sm_prot.masked_bit_fault2;
  TPDO_pack2.bit.masked_bit_fault3 = sm_prot.masked_bit_fault3;
  TPDO_pack2.bit.masked_bit_fault4 = sm_prot.masked_bit_fault4;
  // The casts to uint16_t come first: a warning word with bit 15 set would otherwise be
  // sign-extended and fill the words above it with ones.
  TPDO_pack3.bit.reserved = static_cast<uint64_t>(static_cast<uint16_t>(sm_alarm.bit_alarm1)) |
                            (static_cast<uint64_t>(static_cast<uint16_t>(sm_alarm.bit_alarm2)) << 16) |
                            (static_cast<uint64_t>(static_cast<uint16_t>(sm_alarm.bit_alarm3)) << 32) |
                            (static_cast<uint64_t>(static_cast<uint16_t>(sm_alarm.bit_alarm4)) << 48);
  // 6. Temperatures.
  const td::port::Temperatures t = td::port::temperatures();
  TPDO_pack4.bit.airTemperature = pack_temperature(t.TempInternalAir);
  TPDO_pack4.bit.motorMaxTemperature = pack_temperature(t.TempMotorMax);
  TPDO_pack4.bit.invMaxTemperature = pack_temperature(t.TempInvMax);
  TPDO_pack4.bit.invMinTemperature = pack_temperature(t.TempInvMin);
  // 7. External DC-link voltage (256 counts = 1250 V) for the DC-link calibration.
  int32_t b = RPDO_pack5.bit.Udc;
  if (b < 0) b = 0;
  // Count 64 becomes 0.25 in IQ24, a quarter of 1250 V; with Udc_nom at 625 the reciprocal scale
  // is 2.0 and the result 0.5 per unit.
  td::port::set_udc_extern(_IQmpy(b * 65536, s._1_over_Ud_Scale));
}

void SM_Net_Slow_Calc(SSM_Net* p) {
  scale_numbers(&co1_vars);
  co_background_calc(&co1_vars);
  scale_numbers(&co2_vars);
  co_background_calc(&co2_vars);
  // Derived nominal values.
  drv_params.power = 19200;
  drv_params.U_nom = drv_params.Udc_nom;
  drv_params.freq_nom = static_cast<int16_t>(
      fw::sat_f32_to_i32(static_cast<float>(drv_params.speed_nom) * static_cast<float>(drv_params.p) / 60.0f + 0.5f));
  // PDO scales.
  TPDO_Scales& s = p->PDO_Scales;
  // The divisors are the quantities at full byte range: with speed_nom 3000 the speed scale is
  // 0.6, so 1.0 per unit is packed as 77, where 128 would stand for 5000.
  s.Is_Scale = iq_ratio(drv_params.I_nom, 1024);
  s.If_Scale = iq_ratio(drv_params.If_nom, 50);
  s.Power_Scale = 1 << 23;
  s.Pvalve_Scale = 1 << 24;
  s.Speed_Scale = iq_ratio(drv_params.speed_nom, 5000);
  s.trq_Scale = 1 << 24;
  s.Ud_Scale = iq_ratio(drv_params.Udc_nom, 1250);
  s._1_over_Ud_Scale = td::net::reciprocal_iq(s.Ud_Scale);
  s._1_over_Speed_Scale = td::net::reciprocal_iq(s.Speed_Scale);
  drv_interface.calc(&drv_interface);
  FaultLog.background_calc(&FaultLog);
  // Time source of the event log; without a valid calendar time, the clock is set from each
  // new time frame of the master.
  if (RTCclock.ClockOk) {
    FaultLog.time_ptr = &RTCclock.packed_time;
  } else {
    FaultLog.time_ptr = reinterpret_cast<const volatile uint32_t*>(&global_time.PowerOn_time);
    const uint16_t frames = static_cast<uint16_t>(p->CANPDO6_Counter);
    // Testing for change makes a time frame set the clock once. Before the first frame both values
    // are 0 and the clock is left alone.
    if (frames != last_time_frame_count) {
      last_time_frame_count = frames;
      const RPDO_PACK_6_BITS& f = RPDO_pack6.bit;
      RTCclock.timeToSet = 0;
      RTCclock.second = static_cast<uint16_t>(f.second >> 2);
      RTCclock.minute = f.minute;
      RTCclock.hour = f.hour;
      RTCclock.day = static_cast<uint16_t>(f.day >> 2);
      RTCclock.month = f.month;
      RTCclock.year = static_cast<uint16_t>(f.year - 15);
      RTCclock.set(&RTCclock);
    }
  }
  // Node-ID change by the tool: an ID in 50..109 from the free-running timer.
  if (sw.ChangeCANnodeId != 0) {
    // The remainder is 0 to 59: a timer value of 12345 gives 45 and thus ID 95. The range misses
    // the fixed node IDs, which lie at 23 and below or at 123.
    const uint16_t id = static_cast<uint16_t>(k1921::NT_TIMER2()->VALUE % 60u + 50u);
    co1_vars.co_nodeID = id;
    co2_vars.co_nodeID = id;
    sw.ChangeCANnodeId = 0;
  }
  // A change on either channel reaches both.
  if (co1_vars.co_nodeID != p->co1_nodeID_prev) {
    // Storing the new ID makes the change a single event. A change on channel 1 is carried into
    // the second test in the same pass; one on channel 2 alone is seen here in the next pass. If
    // both changed to different IDs, channel 1 wins.
    p->co1_nodeID_prev = co1_vars.co_nodeID;
    p->CANOpenReinitFlag1 = 1;
    co2_vars.co_nodeID = co1_vars.co_nodeID;
  }
  if (co2_vars.co_nodeID != p->co2_nodeID_prev) {
    p->co2_nodeID_prev = co2_vars.co_nodeID;
    p->CANOpenReinitFlag2 = 1;
    co1_vars.co_nodeID = co2_vars.co_nodeID;
  }
  // A channel that did not come up (its controller did not answer) keeps its request and is
  // tried again in the next pass.
  if (p->CANOpenReinitFlag1 && co_ReInit(&co1_vars) != 0) p->CANOpenReinitFlag1 = 0;
  if (p->CANOpenReinitFlag2 && co_ReInit(&co2_vars) != 0) p->CANOpenReinitFlag2 = 0;
}

// Only the exact value 1 in the emergency byte raises the fault. It goes through sm_prot_raise
// because other contexts write the same fault words.
void co_RPDO1_Callback(uint16_t, uint16_t) {
  count_rpdo(&sm_net.CANPDO1_Counter, &sm_net.CANPDO1_DropCounter);
  if (RPDO_pack1.bit.emergency == 1) sm_prot_raise(2, F2_HIGH_LEVEL_FAULT);
}
void co_RPDO2_Callback(uint16_t, uint16_t) { count_rpdo(&sm_net.CANPDO2_Counter, &sm_net.CANPDO2_DropCounter); }
void co_RPDO3_Callback(uint16_t, uint16_t) { count_rpdo(&sm_net.CANPDO3_Counter, &sm_net.CANPDO3_DropCounter); }
void co_RPDO4_Callback(uint16_t, uint16_t) { count_rpdo(&sm_net.CANPDO4_Counter, &sm_net.CANPDO4_DropCounter); }
void co_RPDO5_Callback(uint16_t, uint16_t) { count_rpdo(&sm_net.CANPDO5_Counter, &sm_net.CANPDO5_DropCounter); }
// This counter also tells SM_Net_Slow_Calc that a new time frame has arrived.
void co_RPDO6_Callback(uint16_t, uint16_t) { count_rpdo(&sm_net.CANPDO6_Counter, &sm_net.CANPDO6_DropCounter); }
void co_RPDO7_Callback(uint16_t, uint16_t) {}
void co_RPDO8_Callback(uint16_t, uint16_t) {}

void callback_ReadStatus(uint16_t, uint16_t) { sm_net.RavlonReadStateDropCounter = 0; }
