#pragma once
// The traction master on the host: the K1921 host board (k1921/host/board.h), a peer on each CAN
// line standing in for the rest of the network, and the board's own probes below.
#include <cstdint>

#include "k1921/host/board.h"

namespace tm_host {

extern const k1921::host::BoardSpec kBoard;
fw::host::BootConfig config();

// An input edge of a capture unit (the torque sensor is on unit 3), with its time stamp.
struct CaptureEdge {
  uint8_t unit;
  uint32_t stamp;
};
void capture_edge(CaptureEdge& e);

// The compare-B value of a PWM unit (the LEDs are on units 1 and 2).
struct PwmCompare {
  uint8_t unit;
  uint16_t value;
};
void pwm_cmpb(PwmCompare& q);

// The level an ADC channel converts (12 bits).
struct AdcLevel {
  uint8_t channel;
  uint16_t level;
};
void adc_channel(AdcLevel& a);

}  // namespace tm_host
