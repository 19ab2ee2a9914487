#include "traction_drive/td_pwm_events.h"

#include "platform/k1921/adc.h"
#include "platform/k1921/pwm.h"

// The event flag and the interrupt request are two registers: a handler that clears only
// the flag leaves the request standing, and the timer raises no further interrupt.
void td_pwm_event_clear(unsigned timer) {
  k1921::PwmBlock* t = k1921::NT_PWM(timer);
  t->ETCLR = k1921::ETFLG_INT;
  t->ETINTCLR = k1921::ETINTCLR_INT;
}

void td_adc_start_all() { k1921::NT_ADC()->PSSI = k1921::ADC_PSSI_GSYNC; }

