/*
 * Steps one small state machine per unit: a fault starts the wait, the end of the wait raises a
 * one-call reset pulse, and the drive's step joins the pulses of its five units into resetDrive.
 * SM_CmdLogicms_Calc turns that into a protection reset and a start command. FaultReset_Init must
 * run first, because until then the fault pointers are null and no fault is seen.
 */
#pragma once
// Automatic fault reset of a running drive: a unit that has reported a fault for 3 s gets a
// reset of its drive (protection reset and restart by the command logic), at most three times.
#include <cstddef>
#include <cstdint>

#include "traction_master/tm_types.h"

inline constexpr uint16_t FAULTRESET_STATE_NO_FAULT = 0, FAULTRESET_STATE_WAIT_TIMEOUT = 1,
                          FAULTRESET_STATE_WAIT_RESET = 2, FAULTRESET_STATE_BLOCK = 3;
// Counted in calls. While the drive has not stopped, FaultReset_Drive_Calc sets 2999 back to 2998
// before the step, so the reset comes on the first call that finds it stopped.
inline constexpr uint16_t FAULTRESET_RESET_FAULT_TIMEOUT_MS = 3000;
// Faults are not looked at during this time, so the old one may linger through the restart. If it
// persists, its next reset comes 650 + 1 + 3000 = 3651 calls after the last.
inline constexpr uint16_t FAULTRESET_WAIT_RESET_MS = 650;
inline constexpr uint16_t FAULTRESET_MAX_RESETS = 3;
inline constexpr uint32_t FAULTRESET_CLEAR_TIMEOUT_MS = 5u * 60u * 1000u;

uint16_t isAnyFault(const UfaultsFromPDO* word);
// Gives 1 only if no fault bit lies outside the mask: faults 5 with mask 4 leave bit 0 and give 0.
// A word without faults also gives 1, hence the isAnyFault test beside it.
uint16_t resetEnabled(const UfaultsFromPDO* word, const UfaultsFromPDO* mask);

struct SfaultData;
void FaultReset_Data_ResetData(SfaultData* p);
void FaultReset_Data_Calc(SfaultData* p);
struct SfaultData {
  uint16_t state;
  const UfaultsFromPDO* currentFaults;
  uint16_t faultTimeoutCounter;
  uint16_t lastFaultTimer;
  uint16_t faultsCounter;
  UfaultsFromPDO lastFaultCode;
  UfaultsFromPDO faultMask;
  uint16_t resetFault;
  uint16_t unblock;
  void (*resetData)(SfaultData*);
  void (*calc)(SfaultData*);
};
inline constexpr SfaultData FAULTDATA_DEFAULTS = {
    .state = FAULTRESET_STATE_NO_FAULT, .currentFaults = nullptr, .faultTimeoutCounter = 0, .lastFaultTimer = 0,
    .faultsCounter = 0, .lastFaultCode = {}, .faultMask = {}, .resetFault = 0, .unblock = 0,
    .resetData = FaultReset_Data_ResetData, .calc = FaultReset_Data_Calc};

struct SrfDrive;
void FaultReset_Drive_Calc(SrfDrive* p);
struct SrfDrive {
  SfaultData br, ic, dcdc, td1, td2;
  // Rewritten by each step while enable is set, so the command logic must take it before the next
  // one.
  uint16_t resetDrive;
  uint16_t enable;
  void (*calc)(SrfDrive*);
};
inline constexpr SrfDrive FAULTRESET_DRIVE_DEFAULT = {.br = FAULTDATA_DEFAULTS, .ic = FAULTDATA_DEFAULTS,
                                                      .dcdc = FAULTDATA_DEFAULTS, .td1 = FAULTDATA_DEFAULTS,
                                                      .td2 = FAULTDATA_DEFAULTS, .resetDrive = 0, .enable = 0,
                                                      .calc = FaultReset_Drive_Calc};

struct SrfIps;
void FaultReset_Ips_Calc(SrfIps* p);
struct SrfIps {
  SfaultData dcdc, brFan, coolerFan, coolerPump;
  uint16_t resetIps;
  uint16_t enable;
  void (*calc)(SrfIps*);
};
inline constexpr SrfIps FAULTRESET_IPS_DEFAULTS = {.dcdc = FAULTDATA_DEFAULTS, .brFan = FAULTDATA_DEFAULTS,
                                                   .coolerFan = FAULTDATA_DEFAULTS,
                                                   .coolerPump = FAULTDATA_DEFAULTS, .resetIps = 0, .enable = 0,
                                                   .calc = FaultReset_Ips_Calc};

struct SfaultReset;
using TfaultReset = SfaultReset;
void FaultReset_Init(SfaultReset* p);
void FaultReset_Calc(SfaultReset* p);
struct SfaultReset {
  SrfIps ips;
  SrfDrive drive1;
  SrfDrive drive2;
  void (*init)(SfaultReset*);
  void (*calc)(SfaultReset*);
};
inline constexpr SfaultReset FAULTRESET_DEFAULT = {.ips = FAULTRESET_IPS_DEFAULTS,
                                                   .drive1 = FAULTRESET_DRIVE_DEFAULT,
                                                   .drive2 = FAULTRESET_DRIVE_DEFAULT, .init = FaultReset_Init,
                                                   .calc = FaultReset_Calc};

extern constinit TfaultReset faultReset;
