/*
 * Connects the unit to two CAN lines that carry the same PDOs, so either line alone can deliver
 * commands. Receive callbacks count arriving PDOs, and the millisecond step turns those counts
 * into ages, packs status and measurements, then applies the master's commands or withdraws them
 * once they are too old. Only after that do both CANopen stacks take their own step. The slow step
 * runs the background work of the stacks, the fault log and block transfer.
 */
#include "converter_brake/sm_net.h"

#include <cstddef>

#include "canopen/co_bt_interface.h"
#include "canopen/co_drv_interface.h"
#include "canopen/co_odvars.h"
#include "canopen/co_pdo.h"
#include "common/global_time.h"
#include "common/logger.h"
#include "converter_brake/BR/br_ctrl.h"
#include "converter_brake/IC/ic_ctrl.h"
#include "converter_brake/adc_drv.h"
#include "converter_brake/alarm.h"
#include "converter_brake/cb_shared.h"
#include "converter_brake/protect.h"
#include "converter_brake/reset_cause.h"
#include "k1921/startup.h"
#include "converter_brake/sm_sys.h"
#include "converter_brake/variants.h"
#include "k1921/co_can_k1921.h"
#include "k1921/user_memory.h"
#include "k1921/version.h"
#include "platform/k1921/can.h"
#include "platform/k1921/timer.h"

constinit TSM_Net sm_net = SM_NET_DEFAULTS;
constinit TpdoScales pdoScales = {};
constinit TPDOtoIQ pdoToIQ = {};
constinit RPDO_PACK_1 rpdo1 = {};
constinit RPDO_PACK_2 rpdo2 = {};
constinit RPDO_PACK_3 rpdo3 = {};
constinit TPDO_PACK_1 tpdo1 = {};
constinit TPDO_PACK_2 tpdo2 = {};
constinit TPDO_PACK_3 tpdo3 = {};
constinit TPDO_PACK_4 tpdo4 = {};
uint16_t disp_group_number = 0;
// Compared with PDO ages that stop counting at PDO_TIMEOUT_PERIOD_MS, so a larger limit would
// never expire. A value of 0 makes commands never fresh.
uint16_t masterCommandTimeoutMs = MASTER_COMMAND_TIMEOUT_MS;

namespace {

constexpr uint32_t kFaultLogRecords = 50;
constexpr uint32_t kFaultLogAddress = 3000;

// Has to run before the stack's init, which receives this structure.
void start_settings(TCo_OdVars* v) {
  v->co_productCode = verHwSw.productCode;
  v->co_revisionNumber = verHwSw.revisionNumber;
  v->settings = T_CANOPEN_DRV_SETTINGS{.LoadParamsFromUserMemory_ena = 1,
                                       .CAN_ISR_priority = IRQ_PRIORITY_CAN,
                                       .MultiPDO_ena = 0,
                                       .RX_PDO_Callback_ena = 1,
                                       .AutoBusON_ena = 1,
                                       .BlockTransfer_ena = 1,
                                       .BaseAdressCanRegisters = 0,
                                       .CAN_IRQn = 0,
                                       .speedCANTablePointer = &canSpeedTable,
                                       .resetCPU = USERMEMORY_ResetKeepingParameters};
  v->CAN_REGS = k1921::kCanBase;
}

// Index in the upper half, sub-index in bits 8 to 15: map(0x5011, 1) is 0x50110100. The low byte,
// where a CANopen mapping entry holds the length in bits, stays 0.
constexpr uint32_t map(uint32_t index, uint32_t sub) { return index << 16 | sub << 8; }

void apply_pdo_set(TCo_OdVars* v, uint16_t node) {
  v->co_nodeID = node;
  // Each transmit PDO takes two consecutive sub-indices of 0x5011, and each receive PDO below two
  // of 0x5010. The third and fourth entries are zeroed so that no earlier mapping remains.
  v->co_TPDO1_1Mapping = map(0x5011, 1);
  v->co_TPDO1_2Mapping = map(0x5011, 2);
  v->co_TPDO2_1Mapping = map(0x5011, 3);
  v->co_TPDO2_2Mapping = map(0x5011, 4);
  v->co_TPDO3_1Mapping = map(0x5011, 5);
  v->co_TPDO3_2Mapping = map(0x5011, 6);
  v->co_TPDO4_1Mapping = map(0x5011, 7);
  v->co_TPDO4_2Mapping = map(0x5011, 8);
  v->co_TPDO1_3Mapping = v->co_TPDO1_4Mapping = 0;
  v->co_TPDO2_3Mapping = v->co_TPDO2_4Mapping = 0;
  v->co_TPDO3_3Mapping = v->co_TPDO3_4Mapping = 0;
  v->co_TPDO4_3Mapping = v->co_TPDO4_4Mapping = 0;
  v->co_TPDO1EventTimer = 50;
  v->co_TPDO2EventTimer = 200;
  v->co_TPDO3EventTimer = 1000;
  v->co_TPDO4EventTimer = 1000;
  v->co_TPDO1ITime = v->co_TPDO2ITime = v->co_TPDO3ITime = v->co_TPDO4ITime = 100;
  // By the CANopen default identifiers, 0x180 and 0x380 plus a node number are that node's first
  // and third transmit PDOs, so this unit listens directly to what the other nodes broadcast.
  v->co_RPDO1COBID = 0x180u + ZHTK_NODE_ID;
  v->co_RPDO2COBID = 0x380u + ZHTK_NODE_ID;
  // The third receive PDO depends on which of the two units this is, so each one hears its own
  // partner.
  v->co_RPDO3COBID = 0x180u + (node == IC_BR_1_NODE_ID ? PLRW_1_NODE_ID : PLRW_2_NODE_ID);
  v->co_RPDO1_1Mapping = map(0x5010, 1);
  v->co_RPDO1_2Mapping = map(0x5010, 2);
  v->co_RPDO2_1Mapping = map(0x5010, 3);
  v->co_RPDO2_2Mapping = map(0x5010, 4);
  v->co_RPDO3_1Mapping = map(0x5010, 5);
  v->co_RPDO3_2Mapping = map(0x5010, 6);
  v->co_RPDO1_3Mapping = v->co_RPDO1_4Mapping = 0;
  v->co_RPDO2_3Mapping = v->co_RPDO2_4Mapping = 0;
  v->co_RPDO3_3Mapping = v->co_RPDO3_4Mapping = 0;
}

// Scales to IQ24 with saturation: 0.5 gives 8388608, and a quotient beyond the 32-bit range stops
// at its end instead of wrapping.
int32_t quotient_iq24(float q) { return fw::sat_f32_to_i32(q * 16777216.0f); }

// A byte of the status PDOs: values at or beyond the ends of the byte's range are sent as
// 0 and 255, never wrapped to the other end (600 A is not 51, -10 °C is not 245).
uint32_t sat_byte(int64_t b) { return static_cast<uint32_t>(b < 0 ? 0 : (b > 255 ? 255 : b)); }

// Byte of a non-negative measurement: 64-bit product, 256 counts for the full scale.
uint32_t measurement_byte(int32_t v, int32_t scale) {
  // The product of two IQ24 numbers has 48 fraction bits, and shifting by 40 leaves 8. A value of
  // 1.0 with a scale of 0.5 gives 128; negative input gives 0.
  const int64_t x = v < 0 ? 0 : v;
  return sat_byte((x * scale) >> 40);
}

// The shift makes the byte a fraction of 256 in IQ24, so 128 is 0.5 of the 1250 full scale, or 625
// divided by Unom. Gives 0 until pdoScalesInit has run.
int32_t byte_to_iq(uint32_t b) { return _IQ24mpy(static_cast<int32_t>(b << 16), pdoScales._1_UdcScale); }

void check_one(uint32_t cnt, uint32_t* prev, uint16_t* tmr, uint16_t* online) {
  // Any difference counts as a new PDO, so the counter may wrap. The age holds at its limit, which
  // keeps a long silence from wrapping round to look recent.
  if (cnt != *prev) {
    *tmr = 0;
    *online = 1;
  } else if (*tmr < PDO_TIMEOUT_PERIOD_MS) {
    *tmr = static_cast<uint16_t>(*tmr + 1);
    *online = *tmr < PDO_TIMEOUT_PERIOD_MS ? 1 : 0;
  } else {
    *online = 0;
  }
  *prev = cnt;
}

}  // namespace

// One live line is enough.
bool sm_net_master_online() { return sm_net.can1ZHTKonline != 0 || sm_net.can2ZHTKonline != 0; }

void SM_Net_Init(SSM_Net* p) {
  p->state = 0;
  p->state_prev = 255;
  start_settings(&co1_vars);
  co1_Init(&co1_vars);
  start_settings(&co2_vars);
  co2_Init(&co2_vars);
  // icbrID must be settled before this point, since it selects the node number and the partner for
  // both lines.
  const uint16_t node = systemStatus.icbrID == 0 ? IC_BR_1_NODE_ID : IC_BR_2_NODE_ID;
  // Applied after init so that these values replace whatever init left in the entries; co_ReInit
  // then runs on the final set.
  apply_pdo_set(&co1_vars, node);
  apply_pdo_set(&co2_vars, node);
  co_ReInit(&co1_vars);
  co_ReInit(&co2_vars);
  FaultLog.init(&FaultLog, kFaultLogRecords, kFaultLogAddress,
                reinterpret_cast<const volatile uint32_t*>(&global_time.PowerOn_time_min));
  pdoScalesInit();
}

void pdoScalesInit() {
  // Converts a per-unit value to a fraction of the PDO's full scale, here 500. With IbrNom of 250,
  // a current of 1.0 is sent as 128. Later changes of drv_params need another call.
  pdoScales.IbrScale = quotient_iq24(static_cast<float>(drv_params.IbrNom) / 500.0f);
  pdoScales.UplScale = quotient_iq24(static_cast<float>(drv_params.Unom) / 1620.0f);
  pdoScales.UinScale = pdoScales.UplScale;
  pdoScales.tauScale = 1 << 24;
  // 0x141414 is 1315860, so a temperature of 1.0 is sent as 20 and 5.0 as 100.
  pdoScales.tempScale = 0x141414;
  // With Unom at 0 the received voltages convert to 0 instead of dividing by zero.
  pdoScales._1_UdcScale = drv_params.Unom != 0 ? quotient_iq24(1250.0f / static_cast<float>(drv_params.Unom)) : 0;
}

void packBitStatusToWord() {
  SSystemStatus& s = systemStatus;
  // The code is built locally and stored once at the end, so a reader never sees it half
  // assembled. Fault outranks shortened, which outranks running; alarm and overheat are added on
  // top of any of them.
  uint16_t ic = 0;
  if (s.icStatus.bit.fault) {
    ic = DRV_STATUS_FAULT;
  } else if (s.icStatus.bit.running && s.icStatus.bit.shortened) {
    ic = DRV_STATUS_SHORTENED;
  } else if (s.icStatus.bit.running) {
    ic = DRV_STATUS_RUNNING;
  }
  if (s.icStatus.bit.alarm) ic |= DRV_STATUS_ALARM;
  if (s.icStatus.bit.overheat) ic |= DRV_STATUS_OVERHEAT;
  uint16_t br = 0;
  if (s.brStatus.bit.fault) {
    br = DRV_STATUS_FAULT;
  } else if (s.brStatus.bit.running) {
    br = DRV_STATUS_RUNNING;
  }
  if (s.brStatus.bit.alarm) br |= DRV_STATUS_ALARM;
  if (s.brStatus.bit.overheat) br |= DRV_STATUS_OVERHEAT;
  s.icStatusCode = ic;
  s.brStatusCode = br;
}

void checkOnline(SSM_Net* p) {
  check_one(p->rpdoZHTKcan1cnt, &p->rpdoZHTKcan1cntPrev, &p->rpdoZHTKcan1tmr, &p->can1ZHTKonline);
  check_one(p->rpdoZHTKcan2cnt, &p->rpdoZHTKcan2cntPrev, &p->rpdoZHTKcan2tmr, &p->can2ZHTKonline);
  check_one(p->rpdoPLRWcan1cnt, &p->rpdoPLRWcan1cntPrev, &p->rpdoPLRWcan1tmr, &p->can1PLRWonline);
  check_one(p->rpdoPLRWcan2cnt, &p->rpdoPLRWcan2cntPrev, &p->rpdoPLRWcan2tmr, &p->can2PLRWonline);
}

void packTPDO() {
  // Filled as a copy and written back in one assignment, so bits not set here keep their value.
  TPDO_PACK_1 t1 = tpdo1;
  t1.bit.icStatus = systemStatus.icStatus.all & 0xFFu;
  t1.bit.brStatus = systemStatus.brStatus.all & 0xFFu;
  t1.bit.Ibr = measurement_byte(adc.Ibr.valueInstant, pdoScales.IbrScale);
  t1.bit.Upl = measurement_byte(adc.Upl.valueInstant, pdoScales.UplScale);
  t1.bit.Uin = measurement_byte(adc.Uin.valueInstant, pdoScales.UinScale);
  // Dropping 16 of 24 fraction bits makes 1.0 equal to 256, which saturates to 255.
  t1.bit.brTau = sat_byte(brThermalModel.tau >> 16);
  t1.bit.icReady = icSmCtrl.state == IC_SM_CTRL_SHORT ? 1 : 0;
  tpdo1 = t1;
  const uint32_t faults = static_cast<uint32_t>(systemStatus.bitFaults1) | static_cast<uint32_t>(systemStatus.bitFaults2) << 16;
  tpdo2.u32.word1 = faults;
  // Extends the sign of the first word: bit 15 of bitFaults2 lands in bit 31 and turns the second
  // word into all ones.
  tpdo2.u32.word2 = (faults & 0x80000000u) ? 0xFFFFFFFFu : 0;
  tpdo3.u32.word1 = smAlarm.masked_bit_alarm[0];
  tpdo3.u32.word2 = 0;
  TPDO_PACK_4 t4 = tpdo4;
  // The sign is kept through the shift, so a temperature below zero reaches sat_byte as a negative
  // number and is sent as 0.
  t4.bit.icModTemp = sat_byte((static_cast<int64_t>(adc.tICmodule.valueFiltered) * pdoScales.tempScale) >> 40);
  t4.bit.brModTemp = sat_byte((static_cast<int64_t>(adc.tBRmodule.valueFiltered) * pdoScales.tempScale) >> 40);
  tpdo4 = t4;
}

void unpackRPDO() {
  pdoToIQ.Udc = byte_to_iq(rpdo3.bit.Udc);
  // One PDO carries the references of both units; icbrID picks this unit's field.
  pdoToIQ.UdcBrRef = byte_to_iq(systemStatus.icbrID == 0 ? rpdo2.bit.UdcRefIcbr1 : rpdo2.bit.UdcRefIcbr2);
  // Under any other control type the run commands and the reference stay with whoever set them.
  if (sw.bit.controlType == CONTROL_TYPE_DISTANT) {
    const uint32_t run = rpdo1.bit.runCmd;
    const uint16_t node = co1_vars.co_nodeID;
    // The master's emergency stop takes both run bits away for as long as it is set.
    const uint32_t emergency = rpdo1.bit.emerStop;
    // The input converter obeys the run bit numbered like its node and the brake the next one:
    // node 6 uses bits 6 and 7, so 0xC0 runs both. The range checks prevent a shift by 32 or more,
    // which is undefined.
    icSmCmd.runByLevel = emergency == 0 && node < 32 ? (run >> node) & 1u : 0;
    brSmCmd.runByLevel = emergency == 0 && node + 1u < 32 ? (run >> (node + 1u)) & 1u : 0;
    // The tool writes the other switches of this word from the CAN interrupt.
    cb_update<uint32_t>(sw.all, SYS_SW_EMERGENCY_STOP, emergency ? SYS_SW_EMERGENCY_STOP : 0, "cb_sw_updated");
    brSmCtrl.UdcRef = pdoToIQ.UdcBrRef;
  }
}

bool sm_net_master_commands_fresh() {
  // The younger of the two ages decides, so losing one line does not stop the unit.
  return sm_net.rpdoZHTKcan1tmr < masterCommandTimeoutMs || sm_net.rpdoZHTKcan2tmr < masterCommandTimeoutMs;
}

// The master silent on both lines: its last run bits are no longer in force. Both stages stop,
// as the traction inverters zero their commands at the same age of the master's PDO, and they
// start again only on a run bit that rises in a fresh command PDO.
void releaseMasterCommands() {
  if (sw.bit.controlType != CONTROL_TYPE_DISTANT) return;
  // Only the run bits are withdrawn; the voltage reference and the emergency-stop switch keep
  // their last values.
  icSmCmd.runByLevel = 0;
  brSmCmd.runByLevel = 0;
}

void SM_Net_ms_Calc(SSM_Net* p) {
  // Status bits are refreshed first because both the status codes and the first transmit PDO are
  // built from them.
  systemStatus.brStatus.bit.running = brSmCtrl.state != BR_SM_CTRL_STOP;
  systemStatus.brStatus.bit.fault = brSmProt.state == PROT_FAIL;
  systemStatus.icStatus.bit.running = icSmCtrl.state != IC_SM_CTRL_STOP;
  systemStatus.icStatus.bit.shortened = icSmCtrl.state == IC_SM_CTRL_SHORT;
  systemStatus.icStatus.bit.fault = icSmProt.state == PROT_FAIL;
  packBitStatusToWord();
  // Updates the ages before the freshness test below, so a PDO that has just arrived counts in
  // this same millisecond.
  checkOnline(p);
  // What this unit reports is packed every millisecond, also while the master is not heard:
  // a stale status or fault word sent on by the stack would tell the master a wrong story.
  packTPDO();
  if (sm_net_master_commands_fresh()) {
    unpackRPDO();
  } else {
    releaseMasterCommands();
  }
  // The stacks step after packing, so what they send now holds this millisecond's data.
  co_1ms_calc(&co1_vars);
  co_1ms_calc(&co2_vars);
  // Read once, so both block-transfer interfaces work from the same time.
  const uint32_t stopwatch = k1921::NT_TIMER2()->VALUE;
  Can1BTInterface.ms_calc(&Can1BTInterface, stopwatch, &co1_vars);
  Can2BTInterface.ms_calc(&Can2BTInterface, stopwatch, &co2_vars);
}

void SM_Net_fast_Calc(SSM_Net*) {}

void setScaleNumbers() {
  // Guarantees that 32 slots of 4 bytes lie in a row, which the pointer indexing below depends on.
  static_assert(offsetof(TCo_OdVars, co_scaleNum1F) == offsetof(TCo_OdVars, co_scaleNum0) + 4 * 31,
                "scale slots are value and format pairs");
  uint16_t values[32];
  // Slots without a scale of their own get 1.
  for (uint16_t& v : values) v = 1;
  values[1] = 100;
  values[2] = static_cast<uint16_t>(drv_params.Unom);
  values[3] = static_cast<uint16_t>(drv_params.IbrNom);
  values[4] = static_cast<uint16_t>(drv_params.IdcdcNom);
  values[5] = 20;
  values[11] = 3000;
  values[12] = 0x840;
  uint16_t* s1 = &co1_vars.co_scaleNum0;
  uint16_t* s2 = &co2_vars.co_scaleNum0;
  for (unsigned i = 0; i < 32; ++i) {
    // The even element is the value and the odd one its format, which is left untouched: slot 2,
    // Unom, goes to element 4.
    s1[2 * i] = values[i];
    s2[2 * i] = s1[2 * i];
  }
}

void SM_Net_Slow_Calc(SSM_Net*) {
  disp_group_number = 497;
  // Repeated on each slow pass, so the slots follow changed nominal values and overwritten ones
  // are restored.
  setScaleNumbers();
  co_background_calc(&co1_vars);
  co_background_calc(&co2_vars);
  drv_interface.calc(&drv_interface);
  FaultLog.background_calc(&FaultLog);
  FaultLog.time_ptr = reinterpret_cast<const volatile uint32_t*>(&global_time.PowerOn_time);
  Can1BTInterface.slow_calc(&Can1BTInterface);
  Can2BTInterface.slow_calc(&Can2BTInterface);
}

void co_RPDO1_Callback(uint16_t, uint16_t tag) {
  // Tag 1 marks the first line and any other tag the second. Only the count changes here;
  // checkOnline notices it in the next millisecond step.
  if (tag == 1) {
    sm_net.rpdoZHTKcan1cnt += 1;
  } else {
    sm_net.rpdoZHTKcan2cnt += 1;
  }
}

void co_RPDO3_Callback(uint16_t, uint16_t tag) {
  if (tag == 1) {
    sm_net.rpdoPLRWcan1cnt += 1;
  } else {
    sm_net.rpdoPLRWcan2cnt += 1;
  }
  // Converted here as well as in unpackRPDO, so the calibration works with the value that has just
  // arrived. Udc_Extern must be set before updateCoeff runs.
  pdoToIQ.Udc = byte_to_iq(rpdo3.bit.Udc);
  udcCalibration.Udc_Extern = pdoToIQ.Udc;
  udcCalibration.updateCoeff(&udcCalibration);
}

// Nothing to do on arrival: unpackRPDO reads the reference from this PDO every millisecond while
// commands are fresh, and its arrival does not count as a sign of life.
void co_RPDO2_Callback(uint16_t, uint16_t) {}
void co_RPDO4_Callback(uint16_t, uint16_t) {}
void co_RPDO5_Callback(uint16_t, uint16_t) {}
void co_RPDO6_Callback(uint16_t, uint16_t) {}
void co_RPDO7_Callback(uint16_t, uint16_t) {}
void co_RPDO8_Callback(uint16_t, uint16_t) {}
