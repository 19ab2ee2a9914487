#pragma once
// Acknowledgements of the event interrupts the system supervisor serves: the event flag of a
// PWM timer.
#include <cstdint>

void td_pwm_event_clear(unsigned timer);
