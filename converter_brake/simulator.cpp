/*
 * Advances a simple plant by one step per call: brake current and DC-link sag, input charging, a
 * line-voltage step and a temporary DC-link rise. Commands and states come from the two
 * controllers, and results stay in the simulator object. Voltages and currents are IQ24.
 */
#include "converter_brake/simulator.h"

#include "common/iq_math.h"
#include "converter_brake/BR/br_ctrl.h"
#include "converter_brake/IC/ic_ctrl.h"
#include "converter_brake/adc_drv.h"
#include "converter_brake/cb_shared.h"

constinit Tsimulator simulator = SIMULATOR_DEFAUTLS;

void Simulator_Calc(Ssimulator* p) {
  // The tool switches the settings bits from the CAN interrupt. The step works on a copy and
  // writes back, in one masked step, only the bits it changed itself.
  decltype(p->settings) v = p->settings;
  const uint16_t seen = v.all;
  auto& s = v.bit;
  if (s.simInputCircuit) {
    s.simUpl = 1;
    s.simUin = 1;
  } else if (s.simInputCircuitPrev) {
    // Runs once, on the pass after the input simulation is switched off, so the tool can still set
    // either bit separately later.
    s.simUpl = 0;
    s.simUin = 0;
  }
  s.simInputCircuitPrev = s.simInputCircuit;

  if (s.simBR) {
    s.simIBR = 1;
    s.simBRprev = 1;
    // With a duty of 0.5, Udc of 16268816 and Rbr of 406720, Ibr is about 20.0 and the shift below
    // takes 320 counts from UdcBase per step.
    p->Ibr = _IQ24div(_IQ24mpy(brSmCtrl.gammaOutput, adc.Udc.valueInstant), p->Rbr);
    if (p->UdcBase > 0) {
      p->UdcBase = fw::iq::wrap_sub(p->UdcBase, p->Ibr >> 20);
    } else {
      p->UdcBase = 0;
    }
  } else if (s.simBRprev) {
    s.simIBR = 0;
  }

  if (s.simInputCircuit || s.simUin || s.simUpl) {
    if (s.simInputCircuit) {
      switch (icSmCtrl.state) {
        case IC_SM_CTRL_SWITCH:
          // 55924 is 1/300 in IQ24: each step closes that part of the gap to the line voltage.
          p->Uin = fw::iq::wrap_add(p->Uin, _IQ24mpy(fw::iq::wrap_sub(p->Upl, p->Uin), 55924));
          break;
        case IC_SM_CTRL_SHORT:
          p->Uin = p->Upl;
          break;
        default:
          p->Uin = fw::iq::wrap_add(p->Uin, _IQ24mpy(-p->Uin, 55));
          break;
      }
    }
    if (s.simStep && !s.simStepPrev) {
      p->Upl = fw::iq::wrap_add(p->Upl, p->UplStep);
    } else if (s.simStep && s.simStepPrev) {
      // The second pass takes the step back and clears the request, so one request gives a pulse
      // one pass long.
      p->Upl = fw::iq::wrap_sub(p->Upl, p->UplStep);
      s.simStep = 0;
    }
    s.simStepPrev = s.simStep;
  } else {
    s.simStep = 0;
  }

  if (s.simUdcRise) {
    // Counts 100 down to 51 pull Udc towards the raised target and 50 down to 1 back towards the
    // base, each by a tenth of the gap; at 0 it equals the base.
    p->udcRiseTimer = 100;
    s.simUdcRise = 0;
  }
  // The XOR picks out the bits this step altered, so a different bit set by the tool meanwhile
  // survives.
  const uint16_t changed = static_cast<uint16_t>(seen ^ v.all);
  if (changed != 0) cb_update<uint16_t>(p->settings.all, changed, v.all, "cb_sim_settings");
  if (p->udcRiseTimer > SIM_UDC_RISE_PERIOD_MS) {
    const int32_t target = fw::iq::wrap_add(p->UdcBase, p->UdcRise);
    p->Udc = fw::iq::wrap_add(p->Udc, _IQ24mpy(fw::iq::wrap_sub(target, p->Udc), 0x199999));
  } else if (p->udcRiseTimer > 0) {
    p->Udc = fw::iq::wrap_add(p->Udc, _IQ24mpy(fw::iq::wrap_sub(p->UdcBase, p->Udc), 0x199999));
  } else {
    p->Udc = p->UdcBase;
  }
  if (p->udcRiseTimer > 0) p->udcRiseTimer = static_cast<uint16_t>(p->udcRiseTimer - 1);
}
