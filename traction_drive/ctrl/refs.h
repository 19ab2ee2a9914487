#pragma once
// Working references of the control, refreshed every millisecond by the command logic.
#include <cstdint>

struct SRefs {
  int32_t speed_ref;           // speed or frequency reference
  int32_t Iq_ref;              // current reference; current magnitude of the open-loop modes
  int32_t Id_ref;              // field-weakening current scale
  int32_t _1_Iq_ref;           // its reciprocal
  int32_t torque_ref_percent;  // torque reference
  int32_t i_flux_ref;          // fluxing current
  int32_t theta_elec;          // electrical angle, written by the control
  int32_t time_flux_ref;       // fluxing time, ms
  int32_t DPR_offset;          // fluxing angle
};
using TRefs = SRefs;

extern constinit TRefs refs;
extern constinit TRefs refs_can;
