#pragma once
// Acknowledgements of the event interrupts the system supervisor serves: the event flag of a
// PWM timer, and the start of all ADC sequencers at once.
#include <cstdint>

void td_pwm_event_clear(unsigned timer);
void td_adc_start_all();
