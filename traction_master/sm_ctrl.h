/*
 * Lays out the two controllers as plain records that carry their step functions as pointers, so an
 * instance is made by copying a constexpr default. init ties a record to its device data, which is
 * null until then, and has to come before the first msCalc. Each msCalc pass runs an outer state,
 * the chosen mode, and most states hold a sub-state that goes from STOP to RUN, in some modes
 * through PREPARE. Requests enter through cmd, which msCalc clears at the end of the pass.
 */
#pragma once
// Run-mode controllers: one per drive (normal, charge, discharge, DC/DC and inverter
// simulation, manual, traction- and load-side full test) and one for the auxiliary supply
// (manual, automatic cooling, two pump simulations). Each owns its record's active commands.
#include <cstddef>
#include <cstdint>

#include "traction_master/devices.h"
#include "traction_master/tm_types.h"

inline constexpr uint16_t RUNMODE_STATE_STOP = 0;
inline constexpr uint16_t RUNMODE_STATE_PREPARE = 1;
inline constexpr uint16_t RUNMODE_STATE_RUN = 2;
inline constexpr uint16_t RUNMODE_PREPARE_MS = 200;

// States 3 to 10 are the run modes 1 to 8 plus 2, and msCalc computes the state that way: manual,
// run mode 6, gives state 8. A mode added to one list needs the matching place in the other.
inline constexpr uint16_t SM_CTRL_DR_INIT = 0, SM_CTRL_DR_STOP = 2, SM_CTRL_DR_RUN_NORMAL = 3,
                          SM_CTRL_DR_RUN_CHARGE = 4, SM_CTRL_DR_RUN_DISCHARGE = 5, SM_CTRL_DR_RUN_SIM_DCDC = 6,
                          SM_CTRL_DR_RUN_SIM_TD = 7, SM_CTRL_DR_RUN_MANUAL = 8,
                          SM_CTRL_DR_RUN_FULL_TEST_TRACTION = 9, SM_CTRL_DR_RUN_FULL_TEST_LOAD = 10;
inline constexpr uint16_t DRIVE_RUNMODE_NORMAL = 1, DRIVE_RUNMODE_CHARGE = 2, DRIVE_RUNMODE_DISCHARGE = 3,
                          DRIVE_RUNMODE_SIM_DCDC = 4, DRIVE_RUNMODE_SIM_TD = 5, DRIVE_RUNMODE_MANUAL = 6,
                          DRIVE_RUNMODE_FULL_TRACTION = 7, DRIVE_RUNMODE_FULL_LOAD = 8;

// The full tests switch the DC/DC on below dcdcOnLevel and off above dcdcOffLevel; the gap keeps
// it from toggling around one voltage. At the default 825 V base the default levels are 755 V and
// 770 V.
struct StestParameterts {
  int32_t dcdcOnLevel, dcdcOffLevel, dcdcUref, brUref;
};

struct SSM_Ctrl_Drives;
using TSM_Ctrl_Drives = SSM_Ctrl_Drives;
void SM_Ctrl_Drives_Init(SSM_Ctrl_Drives* p, SdriveStruct* drive);
void SM_Ctrl_Drives_Slow_Calc(SSM_Ctrl_Drives* p);
void SM_Ctrl_Drives_ms_Calc(SSM_Ctrl_Drives* p);
void SM_Ctrl_Drives_Run_Charge(SSM_Ctrl_Drives* p);
void SM_Ctrl_Drives_Run_DisCharge(SSM_Ctrl_Drives* p);
void SM_Ctrl_Drives_Run_SimUdc(SSM_Ctrl_Drives* p);
void SM_Ctrl_Drives_Run_SimTD(SSM_Ctrl_Drives* p);
void SM_Ctrl_Drives_Run_Manual(SSM_Ctrl_Drives* p);
void SM_Ctrl_Drives_Full_Test_Traction(SSM_Ctrl_Drives* p);
void SM_Ctrl_Drives_Full_Test_Load(SSM_Ctrl_Drives* p);

struct SSM_Ctrl_Drives {
  SdriveStruct* driveData;
  StestParameterts testParams;
  TCmd cmd;
  uint32_t ctrlCounter;
  // E is 1 on the first pass in a new state, while statePrev still differed from it.
  uint16_t state, statePrev, E;
  uint16_t runmode;
  uint16_t runmodeState, runmodeStatePrev, runmodeE;
  uint16_t runModeStateCounter;
  uint16_t runModeStart;
  // Set by charge and discharge on reaching their target; msCalc then goes to STOP, and the next
  // arming of PREPARE clears it.
  uint16_t runModeFinished;
  int32_t deltaUdischargeMin, deltaUchargeMin;
  void (*init)(SSM_Ctrl_Drives*, SdriveStruct*);
  void (*slowCalc)(SSM_Ctrl_Drives*);
  void (*msCalc)(SSM_Ctrl_Drives*);
};

// The charge and discharge modes end within 10 V of their target (10 V at the default 825 V base).
inline constexpr int32_t DRIVE_DELTA_U_DEFAULT = 203360;

// statePrev 255 matches no state, so the first pass counts as an entry.
inline constexpr SSM_Ctrl_Drives SM_CTRL_DRIVE_DEFAULTS = {
    .driveData = nullptr, .testParams = {15353695, 15658735, 15252015, 20336020}, .cmd = {0}, .ctrlCounter = 0,
    .state = SM_CTRL_DR_INIT, .statePrev = 255, .E = 0, .runmode = 0, .runmodeState = RUNMODE_STATE_STOP,
    .runmodeStatePrev = RUNMODE_STATE_STOP, .runmodeE = 0, .runModeStateCounter = 0, .runModeStart = 0,
    .runModeFinished = 0, .deltaUdischargeMin = DRIVE_DELTA_U_DEFAULT, .deltaUchargeMin = DRIVE_DELTA_U_DEFAULT,
    .init = SM_Ctrl_Drives_Init, .slowCalc = SM_Ctrl_Drives_Slow_Calc, .msCalc = SM_Ctrl_Drives_ms_Calc};

inline constexpr uint16_t SM_CTRL_IPS_INIT = 0, SM_CTRL_IPS_STOP = 2, SM_CTRL_IPS_RUN_MANUAL = 3,
                          SM_CTRL_IPS_RUN_AUTO = 4, SM_CTRL_IPS_RUN_SIM_PUMP_DCDC = 5,
                          SM_CTRL_IPS_RUN_SIM_PUMP_TD = 6;
// Unlike the drives' modes, these do not map by an offset: automatic is mode 1 but state 4, so
// msCalc translates them in a switch.
inline constexpr uint16_t IPS_RUNMODE_AUTO = 1, IPS_RUNMODE_MANUAL = 2, IPS_RUNMODE_SIM_PUMP_DCDC = 3,
                          IPS_RUNMODE_SIM_PUMP_TD = 4;

struct SSM_Ctrl_Ips;
using TSM_Ctrl_Ips = SSM_Ctrl_Ips;
void SM_Ctrl_Ips_Init(SSM_Ctrl_Ips* p, SipsStruct* ips);
void SM_Ctrl_Ips_Slow_Calc(SSM_Ctrl_Ips* p);
void SM_Ctrl_Ips_ms_Calc(SSM_Ctrl_Ips* p);
void SM_Ctrl_Ips_Run_Manual(SSM_Ctrl_Ips* p);
void SM_Ctrl_Ips_Run_Auto(SSM_Ctrl_Ips* p);
void SM_Ctrl_Ips_Run_SimPump(SSM_Ctrl_Ips* p);

struct SSM_Ctrl_Ips {
  SipsStruct* ipsData;
  TCmd cmd;
  uint32_t ctrlCounter;
  uint16_t state, statePrev, E;
  uint16_t runmode;
  uint16_t runmodeState, runmodeStatePrev, runmodeE;
  uint16_t runModeStateCounter;
  uint16_t runModeStart;
  void (*init)(SSM_Ctrl_Ips*, SipsStruct*);
  void (*slowCalc)(SSM_Ctrl_Ips*);
  void (*msCalc)(SSM_Ctrl_Ips*);
};
inline constexpr SSM_Ctrl_Ips SM_CTRL_IPS_DEFAULTS = {
    .ipsData = nullptr, .cmd = {0}, .ctrlCounter = 0, .state = SM_CTRL_IPS_INIT, .statePrev = 255, .E = 0,
    .runmode = 0, .runmodeState = RUNMODE_STATE_STOP, .runmodeStatePrev = RUNMODE_STATE_STOP, .runmodeE = 0,
    .runModeStateCounter = 0, .runModeStart = 0, .init = SM_Ctrl_Ips_Init, .slowCalc = SM_Ctrl_Ips_Slow_Calc,
    .msCalc = SM_Ctrl_Ips_ms_Calc};

// Debug read-outs (0x5174).
struct Sdebug {
  uint16_t debugU16_1;
  uint16_t spare[11];  // free read-outs for debugging (sub 2-12)
};

extern constinit TSM_Ctrl_Drives smCtrlDrive1;
extern constinit TSM_Ctrl_Drives smCtrlDrive2;
// Also written by the drive controllers, which set its runmode and cmd when one of them simulates
// its DC/DC.
extern constinit TSM_Ctrl_Ips smCtrlIPS;
extern Sdebug debug;
