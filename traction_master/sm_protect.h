/*
 * Declares the protection objects with their timing constants, fault bits and start values. Each
 * object holds a pointer to the device record it watches and pointers to its own functions, so a
 * caller can work through the object: init once, then msCalc every millisecond. Requests enter
 * through resetFaultCmd and faultMask, and results are read from state and the fault words.
 */
#pragma once
// Protections of the two drives and of the auxiliary supply: a fault word per protection from
// the units' online bits and status words, its enable mask, and the protection states with a
// 2 s start-up delay, automatic exit after 3 s without a fault, and a reset that suppresses
// the unit faults of a drive for 650 ms while its units recover.
#include <cstddef>
#include <cstdint>

#include "traction_master/devices.h"
#include "traction_master/tm_types.h"

// These limits are compared with counts of msCalc calls, so they are milliseconds only while
// msCalc runs once per millisecond.
inline constexpr uint16_t PROT_EXIT_FAULT_TIMEOUT_MS = 3000;
inline constexpr uint16_t PROT_IGNORE_FAULTS_MS = 650;
inline constexpr uint16_t PROT_POWERED_OK_MS = 2000;

inline constexpr uint16_t F_DR_DCDC_OFFLINE = 0x1, F_DR_ICBR_OFFLINE = 0x2, F_DR_TD_BOTH_OFFLINE = 0x4,
                          F_DR_BMS_OFFLINE = 0x8, F_DR_DCDC_FAULT = 0x10, F_DR_ICBR_FAULT = 0x20,
                          F_DR_TD_BOTH_FAULT = 0x40, F_DR_BMS_FAULT = 0x80, F_DR_TD_1_FAULT = 0x100,
                          F_DR_TD_2_FAULT = 0x200;
// 0x10 + 0x20 + 0x40 + 0x100 + 0x200 = 0x370. Offline bits and F_DR_BMS_FAULT (0x80) are outside
// it, so a new one trips the drive even during the ignore window.
inline constexpr uint16_t F_DR_UNIT_FAULTS = 0x370;
inline constexpr uint16_t F_1KHZ_OVERRUN = 0x8000;
inline constexpr uint16_t F_IPS_DCDC_OFFLINE = 0x1, F_IPS_BR_FAN_OFFLINE = 0x2, F_IPS_COOLER_FAN_OFFLINE = 0x4,
                          F_IPS_COOLER_PUMP_OFFLINE = 0x8, F_IPS_DCDC_FAULT = 0x10, F_IPS_BR_FAN_FAULT = 0x20,
                          F_IPS_COOLER_FAN_FAULT = 0x40, F_IPS_COOLER_PUMP_FAULT = 0x80;

struct SSM_ProtectDrive;
using TSM_ProtectDrive = SSM_ProtectDrive;
void SM_ProtectDrive_Init(SSM_ProtectDrive* p, SdriveStruct* drive);
void SM_ProtectDrive_Slow_Calc(SSM_ProtectDrive* p);
void SM_ProtectDrive_Fast_Calc(SSM_ProtectDrive* p);
void SM_ProtectDrive_ms_Calc(SSM_ProtectDrive* p);

struct SSM_ProtectDrive {
  SdriveStruct* driveData;
  // E is 1 only in the first msCalc call after a state change.
  uint16_t state, statePrev, E;
  uint16_t bitFault;
  // A 0 bit keeps that fault from changing the state, though it is still recorded in bitFault.
  uint16_t faultMask;
  uint16_t bitFaultMasked;
  // Copy of bitFault taken at a reset; its bits are suppressed while ignoreDevicesFaults is 1.
  uint16_t bitFaultPrev;
  // Write 1 to request a reset. PROT_OFF and PROT_ON_OK discard it, so it has to be set during
  // PROT_FAIL.
  uint16_t resetFaultCmd;
  uint16_t powered_okCounter;
  // Shared by the ignore window in PROT_ON_OK and the exit delay in PROT_FAIL, and zeroed on entry
  // to either.
  uint16_t timer;
  uint16_t ignoreDevicesFaults;
  void (*init)(SSM_ProtectDrive*, SdriveStruct*);
  void (*slowCalc)(SSM_ProtectDrive*);
  void (*fastCalc)(SSM_ProtectDrive*);
  void (*msCalc)(SSM_ProtectDrive*);
};
// All faults start enabled, and driveData stays null until init supplies the record.
inline constexpr SSM_ProtectDrive SM_PROTECT_DRIVES_DEFAULTS = {
    .driveData = nullptr, .state = PROT_OFF, .statePrev = 255, .E = 0, .bitFault = 0, .faultMask = 0xFFFF,
    .bitFaultMasked = 0, .bitFaultPrev = 0, .resetFaultCmd = 0, .powered_okCounter = 0, .timer = 0,
    .ignoreDevicesFaults = 0, .init = SM_ProtectDrive_Init, .slowCalc = SM_ProtectDrive_Slow_Calc,
    .fastCalc = SM_ProtectDrive_Fast_Calc, .msCalc = SM_ProtectDrive_ms_Calc};

struct SSM_ProtectIPS;
using TSM_ProtectIPS = SSM_ProtectIPS;
void SM_ProtectIPS_Init(SSM_ProtectIPS* p, SipsStruct* ips);
void SM_ProtectIPS_Slow_Calc(SSM_ProtectIPS* p);
void SM_ProtectIPS_Fast_Calc(SSM_ProtectIPS* p);
void SM_ProtectIPS_ms_Calc(SSM_ProtectIPS* p);

// Works like the drive object but has no saved fault word and no ignore window.
struct SSM_ProtectIPS {
  SipsStruct* ipsData;
  uint16_t state, statePrev, E;
  uint16_t bitFault;
  uint16_t faultMask;
  uint16_t bitFaultMasked;
  uint16_t resetFaultCmd;
  uint16_t powered_okCounter;
  uint16_t faultTimeCounter;
  void (*init)(SSM_ProtectIPS*, SipsStruct*);
  void (*slowCalc)(SSM_ProtectIPS*);
  void (*fastCalc)(SSM_ProtectIPS*);
  void (*msCalc)(SSM_ProtectIPS*);
};
inline constexpr SSM_ProtectIPS SM_PROTECT_IPS_DEFAULTS = {
    .ipsData = nullptr, .state = PROT_OFF, .statePrev = 255, .E = 0, .bitFault = 0, .faultMask = 0xFFFF,
    .bitFaultMasked = 0, .resetFaultCmd = 0, .powered_okCounter = 0, .faultTimeCounter = 0,
    .init = SM_ProtectIPS_Init, .slowCalc = SM_ProtectIPS_Slow_Calc, .fastCalc = SM_ProtectIPS_Fast_Calc,
    .msCalc = SM_ProtectIPS_ms_Calc};

extern constinit TSM_ProtectDrive smProtDrive1;
extern constinit TSM_ProtectDrive smProtDrive2;
extern constinit TSM_ProtectIPS smProtIPS;
