/*
 * Keeps the state of the drives, the auxiliary supply and the network in global records that other
 * modules read directly. FaultReset_Init stores the addresses of a drive's fault words, and
 * SM_ALARM_ms_Calc reads the online bits of connectionManager. The records carry their step
 * functions as pointers that take the record's own address, so a record must start from its
 * DEFAULTS constant: a zeroed one would have null pointers.
 */
#pragma once
// Device records of the two drives and the auxiliary supply, the connection manager that
// decides which network units are online, the status decoders and the summary status words.
#include <cstddef>
#include <cstdint>

#include "common/filter.h"
#include "k1921/lookup.h"
#include "traction_master/tm_types.h"
#include "traction_master/track.h"

// Enables and references of a drive as the run modes command them.
union UdriveCmd {
  uint16_t all;
  struct {
    // The two groups are not in the same order: brEn and icEn are bits 3 and 4, but icRf and brRf
    // are bits 8 and 9. Shifting the enables left by 5 therefore fits td1, td2 and dcdc but swaps
    // br and ic. td1En with dcdcEn reads 0x0005 in all.
    uint16_t td1En : 1, td2En : 1, dcdcEn : 1, brEn : 1, icEn : 1, td1rf : 1, td2rf : 1, dcdcRf : 1,
        icRf : 1, brRf : 1, rsvd : 6;
  } bit;
};
static_assert(sizeof(UdriveCmd) == 2);

struct SdriveRefs {
  int32_t td1torqueRef;
  int32_t td2torqueRef;
  int32_t td1spdLim;
  int32_t td2spdLim;
  int32_t dcdcUdcRef;
  int32_t icbrUdcRef;
  UdriveCmd cmd;
};

union UipsCmd {
  uint16_t all;
  struct {
    // Here each Rf bit does lie four above its En bit: coolerPumpEn 0x0001 pairs with coolerPumpRf
    // 0x0010, dcdcEn 0x0008 with dcdcRf 0x0080.
    uint16_t coolerPumpEn : 1, coolerFanEn : 1, brFanEn : 1, dcdcEn : 1, coolerPumpRf : 1, coolerFanRf : 1,
        brFanRf : 1, dcdcRf : 1, rsvd : 8;
  } bit;
};
static_assert(sizeof(UipsCmd) == 2);

struct SipsRefs {
  int32_t coolerPumpSpdRef;
  int32_t coolerFanSpdRef;
  int32_t brFanSpdRef;
  UipsCmd cmd;
};

struct SdriveParameters {
  int32_t Udc, dcdcI1, dcdcI2, dcdcI3, Iin, Iout, batIlim, Ibr, Upl, Uin, brOverheat, brTempMod;
  int32_t dcdcTempModHottest, dcdcTempModCoolest, dcdcTempAir;
  uint16_t icReady;
  int32_t td1Temp, td1TempModHottest, td1TempModCoolest, td1TempAir;
  int32_t td2Temp, td2TempModHottest, td2TempModCoolest, td2TempAir;
  int32_t td1torque, td1speed, td1iPhase, td1iExc, td1power;
  int32_t td2torque, td2speed, td2iPhase, td2iExc, td2power;
};

struct SdriveFilterPack {
  TFilter Udc;
};

union UdriveOnline {
  uint16_t all;
  struct {
    // One bit covers both ic and br, although SdriveStruct keeps separate statuses for them.
    uint16_t icbrOnline : 1, dcdcOnline : 1, td1Online : 1, td2Online : 1, bmsOnline : 1, rsvd : 11;
  } bit;
};

struct SdriveStruct;
using TdriveStruct = SdriveStruct;
void DriveStruct_Calc(SdriveStruct* p);

struct SdriveStruct {
  uint16_t useVoltageOfSpeed;
  int32_t voltageBySpeed;
  SdriveParameters driveParams;
  SdriveFilterPack driveParamsFiltered;
  SdriveRefs driveRefsManual;
  SdriveRefs driveRefs;
  UdriveOnline onlineStatus;
  TDrvStatus dcdcStatus, icStatus, brStatus, td1Status, td2Status, bmsStatus;
  uint16_t dcdcStatusCode, icStatusCode, brStatusCode, td1StatusCode, td2StatusCode, bmsStatusCode;
  // FaultReset_Init takes pointers to the br, ic, dcdc, td1 and td2 words, so the record must stay
  // at its address; values written in place are seen at the next fault-reset step.
  UfaultsFromPDO icbrFaults, icFaults, brFaults, dcdcFaults, td1Faults, td2Faults, bmsFaults;
  UfaultsFromPDO icbrAlarms, dcdcAlarms, td1Alarms, td2Alarms, bmsAlarms;
  TtrackTD trackTD;
  uint16_t capContactorsState;
  // smCtrlState gates the automatic reset: FaultReset_Drive_Calc lets a due request through only
  // while it equals SM_CTRL_DR_STOP, so a stale value here holds the reset back.
  uint16_t smProtState, smCtrlState, smAlarmState;
  void (*calc)(SdriveStruct*);
};

// The DC-link voltage filter feeds the run modes that compare or switch on the voltage: about
// 100 ms (0.01 per step).
inline constexpr int32_t DRIVE_UDC_FILTER_T = 167772;

inline constexpr SdriveStruct DRIVE_STRUCT_DEFAULTS = {
    .useVoltageOfSpeed = 0, .voltageBySpeed = 0, .driveParams = {},
    .driveParamsFiltered = {.Udc = {.input = 0, .output = 0, .T = DRIVE_UDC_FILTER_T, .calc = FILTER_Calc}},
    .driveRefsManual = {}, .driveRefs = {}, .onlineStatus = {}, .dcdcStatus = {}, .icStatus = {},
    .brStatus = {}, .td1Status = {}, .td2Status = {}, .bmsStatus = {}, .dcdcStatusCode = 0,
    .icStatusCode = 0, .brStatusCode = 0, .td1StatusCode = 0, .td2StatusCode = 0, .bmsStatusCode = 0,
    .icbrFaults = {}, .icFaults = {}, .brFaults = {}, .dcdcFaults = {}, .td1Faults = {}, .td2Faults = {},
    .bmsFaults = {}, .icbrAlarms = {}, .dcdcAlarms = {}, .td1Alarms = {}, .td2Alarms = {}, .bmsAlarms = {},
    .trackTD = TRACK_TD_DEFAULTS, .capContactorsState = 0, .smProtState = 0, .smCtrlState = 0,
    .smAlarmState = 0, .calc = DriveStruct_Calc};

struct SipsParameters {
  int32_t U540, I540, brFanFreq, brFanIrms, brFanUrms, dcdcPower, brFanInvTemp, ipsAirTemp;
  int32_t coolerFanFreq, coolerFanIrms, coolerFanUrms, coolerPumpFreq, coolerPumpIrms, coolerPumpUrms;
  int32_t coolerFanInvTemp, coolerPumpInvTemp, coolerFluidTempIn, coolerFluidTempOut;
};

struct SipsFilterPack {
  TFilter U540;
};

union UipsOnline {
  uint16_t all;
  struct {
    // dcdc shares an online bit with brFan, and coolerFan with coolerPump; the fault and alarm
    // words in SipsStruct are paired the same way.
    uint16_t dcdcBrFanOnline : 1, coolerFanPumpOnline : 1, rsvd : 14;
  } bit;
};

struct SipsStruct;
using TipsStruct = SipsStruct;
void IpsStruct_Calc(SipsStruct* p);

struct SipsStruct {
  SipsParameters ipsParams;
  SipsFilterPack ipsParamsFiltered;
  SipsRefs ipsRefsManual;
  SipsRefs ipsRefs;
  UipsOnline onlineStatus;
  TDrvStatus dcdcStatus, brFanStatus, coolerFanStatus, coolerPumpStatus;
  // Points are fixed-point with 24 fraction bits. In the default curve 1.0 is 20 degrees C on X
  // and 50 Hz on Y, so 70 degrees is 3.5 (58720256) and gives 0.6 (10066330), or 30 Hz. Each table
  // is a copy, so one curve can be changed without the others.
  TLookUpXY lutModTempToFreq, lutRadTempToFreq, lutAirTempToFreq, lutFluidTempToFreq, lutBrTempToFreq;
  UfaultsFromPDO dcdcBrFanFaults, coolerFanPumpFaults, dcdcBrFanAlarms, coolerFanPumpAlarms;
  uint16_t dcdcStatusCode, brFanStatusCode, coolerFanStatusCode, coolerPumpStatusCode;
  uint16_t smProtState, smCtrlState, smAlarmState;
  TtrackIPS trackIPS;
  void (*calc)(SipsStruct*);
};

// 20, 60, 70, 80, 90 degrees C to 10 ... 50 Hz with the default bases.
inline constexpr TLookUpXY IPS_TEMP_CURVE_DEFAULTS = {
    .Count = 5, .PrevX = 0, .PrevY = 0,
    .X = {16777216, 50331648, 58720256, 67108864, 75497472},
    .Y = {3355443, 6710886, 10066330, 13421773, 16777216},
    .Calc = TLookUpXY_calc, .Calc_NoExtrapolation = TLookUpXY_calc_NoExtrapolation,
    .Calc_inv = TLookUpXY_calc_inv};

inline constexpr SipsStruct IPS_STRUCT_DEFAULTS = {
    .ipsParams = {}, .ipsParamsFiltered = {.U540 = {.input = 0, .output = 0, .T = 0, .calc = FILTER_Calc}},
    .ipsRefsManual = {}, .ipsRefs = {}, .onlineStatus = {}, .dcdcStatus = {}, .brFanStatus = {},
    .coolerFanStatus = {}, .coolerPumpStatus = {}, .lutModTempToFreq = IPS_TEMP_CURVE_DEFAULTS,
    .lutRadTempToFreq = IPS_TEMP_CURVE_DEFAULTS, .lutAirTempToFreq = IPS_TEMP_CURVE_DEFAULTS,
    .lutFluidTempToFreq = IPS_TEMP_CURVE_DEFAULTS, .lutBrTempToFreq = IPS_TEMP_CURVE_DEFAULTS,
    .dcdcBrFanFaults = {}, .coolerFanPumpFaults = {}, .dcdcBrFanAlarms = {}, .coolerFanPumpAlarms = {},
    .dcdcStatusCode = 0, .brFanStatusCode = 0, .coolerFanStatusCode = 0, .coolerPumpStatusCode = 0,
    .smProtState = 0, .smCtrlState = 0, .smAlarmState = 0, .trackIPS = TRACK_IPS_DEFAULTS,
    .calc = IpsStruct_Calc};

// Status codes.
inline constexpr uint16_t DRV_STATUS_TD_READY = 1, DRV_STATUS_TD_RUNNING = 2, DRV_STATUS_TD_FAULT = 3,
                          DRV_STATUS_TD_ALARM = 8, DRV_STATUS_TD_ALARM_RUN = 0xA, DRV_STATUS_TD_ALARM_FLT = 0xB;
inline constexpr uint16_t DRV_STATUS_DCDC_READY = 1, DRV_STATUS_DCDC_RUNNING = 2, DRV_STATUS_DCDC_FAULT = 3,
                          DRV_STATUS_DCDC_WAIT = 4;
// This scale differs from the DRV_STATUS codes above: there 3 is a fault, here 3 is ready with an
// alarm and a fault is 5. The two must not be compared with each other.
inline constexpr uint16_t DEVICE_STATUS_READY_OK = 1, DEVICE_STATUS_RUNNING_OK = 2, DEVICE_STATUS_READY_ALRM = 3,
                          DEVICE_STATUS_RUNNING_ALRM = 4, DEVICE_STATUS_FAULT = 5;

uint16_t decodeTDstatus(TDrvStatus s);
uint16_t decodeICstatus(TDrvStatus s);
uint16_t decodeBRstatus(TDrvStatus s);
uint16_t decodeDCDCstatus(TDrvStatus s);
uint16_t decodeIpsAnyStatus(TDrvStatus s);

// Connection manager.
inline constexpr uint16_t TIMEOUT_DEVICE_ONLINE_MS = 2000;

struct SdevOnlineInfo {
  uint16_t rpdoCnt;  // frames counted by the receive callbacks (CAN interrupt)
  // The 16-bit count wraps from 65535 to 0, so a new frame shows as a difference from this value,
  // not as a greater count.
  uint16_t rpdoCntPrev;
  uint16_t noRpdoTimer;
};

union UdevicesPack {
  uint32_t all;
  // This split needs a little-endian target; ipsDcdcIm, bit 16 of all, is then bit 0 of half[1].
  uint16_t half[2];  // the dictionary's view of bits 0-15 and 16-31
  struct {
    // A set bit means online; SM_ALARM_ms_Calc inverts it. The second set of td, dcdc and icbr
    // bits lies five above the first: td1 is bit 3 and td3 bit 8, icbr1 bit 6 and icbr2 bit 11.
    // The rsvd gaps hold these positions, so a new unit must take its bit out of a gap.
    uint32_t rsvd0 : 1, cbBms : 1, rsvd2 : 1, td1 : 1, td2 : 1, dcdc1 : 1, icbr1 : 1, rsvd7 : 1, td3 : 1,
        td4 : 1, dcdc2 : 1, icbr2 : 1, rsvd12 : 4, ipsDcdcIm : 1, rsvd17 : 1, ipsImIm : 1, rsvd19 : 5,
        bms1 : 1, bms2 : 1, rsvd26 : 6;
  } bit;
};
static_assert(sizeof(UdevicesPack) == 4);

struct SconnectionManager;
using TconnectionManager = SconnectionManager;
uint16_t ConnectionManager_isDeviceOnline(SdevOnlineInfo* m);
void ConnectionManager_MsCalc(SconnectionManager* p);

struct SconnectionManager {
  SdevOnlineInfo dcdc1onlineMon, dcdc2onlineMon, icbr1onlineMon, icbr2onlineMon;
  SdevOnlineInfo td1onlineMon, td2onlineMon, td3onlineMon, td4onlineMon;
  SdevOnlineInfo ipsDcdcImOnlineMon, ipsImImOnlineMon, cbBmsOnlineMon;
  UdevicesPack devicesStatus;
  UdevicesPack devicesStatusPrev;
  uint16_t (*isDeviceOnline)(SdevOnlineInfo*);
  void (*msCalc)(SconnectionManager*);
};

// With devicesStatus zero the units start as offline, so SM_ALARM_ms_Calc raises their warnings
// until they are marked online and its hold window ends.
inline constexpr SconnectionManager CONNECTIONMANAGER_DEFAULTS = {
    .dcdc1onlineMon = {}, .dcdc2onlineMon = {}, .icbr1onlineMon = {}, .icbr2onlineMon = {},
    .td1onlineMon = {}, .td2onlineMon = {}, .td3onlineMon = {}, .td4onlineMon = {},
    .ipsDcdcImOnlineMon = {}, .ipsImImOnlineMon = {}, .cbBmsOnlineMon = {}, .devicesStatus = {},
    .devicesStatusPrev = {}, .isDeviceOnline = ConnectionManager_isDeviceOnline,
    .msCalc = ConnectionManager_MsCalc};

void collectDeviceStatuses();

extern constinit TdriveStruct drive1Params;
extern constinit TdriveStruct drive2Params;
extern constinit TipsStruct ipsParams;
extern constinit TconnectionManager connectionManager;
extern uint16_t drive1StatusWord, drive2StatusWord, ipsStatusWord;
