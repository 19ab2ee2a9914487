#pragma once
// Plant model for bench tests without a power circuit: line, input and DC-link voltages, the
// brake current and both module temperatures, each replacing its measurement when its bit is
// set.
#include <cstdint>

inline constexpr uint16_t SIM_UDC_RISE_PERIOD_MS = 50;

union TSimSettings {
  uint16_t all;
  struct {
    uint16_t simInputCircuit : 1;
    uint16_t simStep : 1;
    uint16_t simStepPrev : 1;
    uint16_t simUpl : 1;
    uint16_t simUin : 1;
    uint16_t simUdc : 1;
    uint16_t simUdcRise : 1;
    uint16_t simTemperatures : 1;
    uint16_t simInputCircuitPrev : 1;
    uint16_t simBR : 1;
    uint16_t simBRprev : 1;
    uint16_t simIBR : 1;
    uint16_t rsvd : 4;
  } bit;
};
static_assert(sizeof(TSimSettings) == 2);

struct Ssimulator;
using Tsimulator = Ssimulator;
void Simulator_Calc(Ssimulator* p);
struct Ssimulator {
  int32_t Upl;
  int32_t Uin;
  int32_t UplStep;
  int32_t UdcBase;
  int32_t UdcRise;
  int32_t Udc;
  uint16_t udcRiseTimer;
  int32_t tBR;
  int32_t tIC;
  int32_t Rbr;
  int32_t Ibr;
  TSimSettings settings;
  void (*ms)(Ssimulator*);
};
inline constexpr Ssimulator SIMULATOR_DEFAUTLS = {
    .Upl = 1 << 24, .Uin = 1 << 24, .UplStep = 4067204, .UdcBase = 16268816, .UdcRise = 7117607, .Udc = 0,
    .udcRiseTimer = 0, .tBR = 4 << 24, .tIC = 4 << 24, .Rbr = 406720, .Ibr = 0, .settings = {0},
    .ms = Simulator_Calc};
extern Tsimulator simulator;
