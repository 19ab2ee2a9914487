/*
 * Works out which devices on the bus are alive and turns their raw status bits into compact codes.
 * ConnectionManager_MsCalc ages a counter per device and fills devicesStatus;
 * collectDeviceStatuses then spreads those bits over the two drives and the IPS and forms one
 * status word for each, so it should run after the former. DriveStruct_Calc and IpsStruct_Calc
 * work separately on one unit's received data.
 */
#include "traction_master/devices.h"

#include "traction_master/sm_net.h"

constinit TdriveStruct drive1Params = DRIVE_STRUCT_DEFAULTS;
constinit TdriveStruct drive2Params = DRIVE_STRUCT_DEFAULTS;
constinit TipsStruct ipsParams = IPS_STRUCT_DEFAULTS;
constinit TconnectionManager connectionManager = CONNECTIONMANAGER_DEFAULTS;
uint16_t drive1StatusWord = 0, drive2StatusWord = 0, ipsStatusWord = 0;

// A changed frame count restarts the timer; otherwise it ages by one per call. The device stays
// online for TIMEOUT_DEVICE_ONLINE_MS calls, including the one that saw the frame, and then reads
// 0 until the count moves again. The timer stops at the limit, so it cannot overflow.
uint16_t ConnectionManager_isDeviceOnline(SdevOnlineInfo* m) {
  const uint16_t cnt = m->rpdoCnt;  // one read: the CAN interrupt counts on
  // Tests for a difference, not for growth, so the 16-bit counter may wrap.
  if (cnt != m->rpdoCntPrev) m->noRpdoTimer = 0;
  m->rpdoCntPrev = cnt;
  if (m->noRpdoTimer > TIMEOUT_DEVICE_ONLINE_MS - 1) return 0;
  ++m->noRpdoTimer;
  return 1;
}

void ConnectionManager_MsCalc(SconnectionManager* p) {
  UdevicesPack& d = p->devicesStatus;
  d.bit.dcdc1 = p->isDeviceOnline(&p->dcdc1onlineMon);
  d.bit.dcdc2 = p->isDeviceOnline(&p->dcdc2onlineMon);
  d.bit.icbr1 = p->isDeviceOnline(&p->icbr1onlineMon);
  d.bit.icbr2 = p->isDeviceOnline(&p->icbr2onlineMon);
  d.bit.td1 = p->isDeviceOnline(&p->td1onlineMon);
  d.bit.td2 = p->isDeviceOnline(&p->td2onlineMon);
  d.bit.td3 = p->isDeviceOnline(&p->td3onlineMon);
  d.bit.td4 = p->isDeviceOnline(&p->td4onlineMon);
  d.bit.ipsDcdcIm = p->isDeviceOnline(&p->ipsDcdcImOnlineMon);
  d.bit.ipsImIm = p->isDeviceOnline(&p->ipsImImOnlineMon);
  d.bit.cbBms = p->isDeviceOnline(&p->cbBmsOnlineMon);
  // The two BMS units have no monitor of their own: their state is carried in bits 0 and 1 of the
  // cbBms frame. Once that sender is offline its last frame is stale, so both are reported as
  // absent.
  if (d.bit.cbBms) {
    const uint32_t w2 = RPDO1_CB_BMS.u32.word2;
    d.bit.bms1 = w2 & 1u;
    d.bit.bms2 = (w2 >> 1) & 1u;
  } else {
    d.bit.bms1 = 0;
    d.bit.bms2 = 0;
  }
}

namespace {
// A failed protection outranks everything, a control state of 2 means ready, and any other control
// state counts as running. The alarm selects the variant but never hides a fault.
uint16_t summary(uint16_t prot, uint16_t ctrl, uint16_t alarm) {
  if (prot == PROT_FAIL) return DEVICE_STATUS_FAULT;
  if (ctrl == 2) return alarm ? DEVICE_STATUS_READY_ALRM : DEVICE_STATUS_READY_OK;
  return alarm ? DEVICE_STATUS_RUNNING_ALRM : DEVICE_STATUS_RUNNING_OK;
}
}  // namespace

void collectDeviceStatuses() {
  // Works on a copy, so the assignments below all use the same set of bits.
  const UdevicesPack d = connectionManager.devicesStatus;
  drive1Params.onlineStatus.bit.dcdcOnline = d.bit.dcdc1;
  drive1Params.onlineStatus.bit.icbrOnline = d.bit.icbr1;
  drive1Params.onlineStatus.bit.td1Online = d.bit.td1;
  drive1Params.onlineStatus.bit.td2Online = d.bit.td2;
  drive1Params.onlineStatus.bit.bmsOnline = d.bit.bms1;
  drive2Params.onlineStatus.bit.dcdcOnline = d.bit.dcdc2;
  drive2Params.onlineStatus.bit.icbrOnline = d.bit.icbr2;
  // Motors 3 and 4 of the vehicle are motors 1 and 2 of the second drive.
  drive2Params.onlineStatus.bit.td1Online = d.bit.td3;
  drive2Params.onlineStatus.bit.td2Online = d.bit.td4;
  drive2Params.onlineStatus.bit.bmsOnline = d.bit.bms2;
  ipsParams.onlineStatus.bit.dcdcBrFanOnline = d.bit.ipsDcdcIm;
  ipsParams.onlineStatus.bit.coolerFanPumpOnline = d.bit.ipsImIm;
  // The words depend on the reported states alone; a unit that goes offline keeps the word of its
  // last states, so readers need the online bits as well.
  drive1StatusWord = summary(drive1Params.smProtState, drive1Params.smCtrlState, drive1Params.smAlarmState);
  drive2StatusWord = summary(drive2Params.smProtState, drive2Params.smCtrlState, drive2Params.smAlarmState);
  ipsStatusWord = summary(ipsParams.smProtState, ipsParams.smCtrlState, ipsParams.smAlarmState);
}

// Fault wins over running, and running over ready; the alarm bit picks the second code of each
// pair.
uint16_t decodeTDstatus(TDrvStatus s) {
  if (s.tdBit.fault) return s.tdBit.alarm ? DRV_STATUS_TD_ALARM_FLT : DRV_STATUS_TD_FAULT;
  if (s.tdBit.running) return s.tdBit.alarm ? DRV_STATUS_TD_ALARM_RUN : DRV_STATUS_TD_RUNNING;
  return s.tdBit.alarm ? DRV_STATUS_TD_ALARM : DRV_STATUS_TD_READY;
}

// 1 is idle, 2 running and 3 fault, with 8 added for an alarm: running with an alarm gives 10.
uint16_t decodeIpsAnyStatus(TDrvStatus s) {
  const uint16_t base = s.ipsBit.fault ? 3 : (s.ipsBit.running ? 2 : 1);
  return static_cast<uint16_t>(base + (s.ipsBit.alarm ? 8 : 0));
}

namespace {
// Converter-unit stages: 2 fault, 0 idle, 3 shorted/active, 1 running; flag 4 alarm, 8 overheat.
uint16_t decode_stage(bool fault, bool running, bool third, bool alarm, bool overheat) {
  // The third state counts only while running. A fault with alarm and overheat gives 2 + 4 + 8 =
  // 14.
  uint16_t c = fault ? 2 : (!running ? 0 : (third ? 3 : 1));
  if (alarm) c |= 4;
  if (overheat) c |= 8;
  return c;
}
}  // namespace

uint16_t decodeICstatus(TDrvStatus s) {
  return decode_stage(s.icBit.fault, s.icBit.running, s.icBit.shortened, s.icBit.alarm, s.icBit.overheat);
}
uint16_t decodeBRstatus(TDrvStatus s) {
  return decode_stage(s.brBit.fault, s.brBit.running, s.brBit.active, s.brBit.alarm, s.brBit.overheat);
}

// The order is the priority: a fault hides the work bit, and work hides waiting.
uint16_t decodeDCDCstatus(TDrvStatus s) {
  if (s.dcdcBit.fault) return DRV_STATUS_DCDC_FAULT;
  if (s.dcdcBit.in_work) return DRV_STATUS_DCDC_RUNNING;
  if (s.dcdcBit.wait) return DRV_STATUS_DCDC_WAIT;
  return DRV_STATUS_DCDC_READY;
}

void DriveStruct_Calc(SdriveStruct* p) {
  p->dcdcStatusCode = decodeDCDCstatus(p->dcdcStatus);
  p->icStatusCode = decodeICstatus(p->icStatus);
  p->brStatusCode = decodeBRstatus(p->brStatus);
  p->td1StatusCode = decodeTDstatus(p->td1Status);
  p->td2StatusCode = decodeTDstatus(p->td2Status);
  // KM1 goes to bit 1 and KM2 to bit 0, so KM1 alone gives 2 and both give 3.
  p->capContactorsState = static_cast<uint16_t>((p->dcdcStatus.dcdcBit.KM1_on << 1) | p->dcdcStatus.dcdcBit.KM2_on);
  // The shared converter unit reports both fault words together; the first belongs to the IC
  // stage, the second to the BR stage.
  p->icFaults.f.fault1 = p->icbrFaults.f.fault1;
  p->brFaults.f.fault1 = p->icbrFaults.f.fault2;
  // The charge, discharge and full-test modes read the filtered DC-link voltage.
  p->driveParamsFiltered.Udc.input = p->driveParams.Udc;
  // Advances the filter by one step per call, so its time response depends on how often this
  // function runs.
  p->driveParamsFiltered.Udc.calc(&p->driveParamsFiltered.Udc);
}

void IpsStruct_Calc(SipsStruct* p) {
  p->dcdcStatusCode = decodeIpsAnyStatus(p->dcdcStatus);
  p->brFanStatusCode = decodeIpsAnyStatus(p->brFanStatus);
  p->coolerFanStatusCode = decodeIpsAnyStatus(p->coolerFanStatus);
  p->coolerPumpStatusCode = decodeIpsAnyStatus(p->coolerPumpStatus);
}
