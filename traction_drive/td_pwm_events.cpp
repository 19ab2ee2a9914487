#include "traction_drive/td_pwm_events.h"

#include "platform/k1921/adc.h"
#include "platform/k1921/pwm.h"

namespace {
constexpr uint32_t kEtClrInt = 1u << 0;  // ETCLR: clears the event interrupt flag
}  // namespace

void td_pwm_event_clear(unsigned timer) { k1921::NT_PWM(timer)->ETCLR = kEtClrInt; }

void td_adc_start_all() { k1921::NT_ADC()->PSSI = k1921::ADC_PSSI_GSYNC; }

