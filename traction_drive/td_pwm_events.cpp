#include "traction_drive/td_pwm_events.h"

#if __has_include("platform/k1921/pwm.h")
#include "platform/k1921/pwm.h"

namespace {
constexpr uint32_t kEtClrInt = 1u << 0;  // ETCLR: clears the event interrupt flag
}  // namespace

void td_pwm_event_clear(unsigned timer) { k1921::NT_PWM(timer)->ETCLR = kEtClrInt; }
#else
// Without the PWM block in the board support no PWM timer is set up, so none interrupts.
void td_pwm_event_clear(unsigned) {}
#endif

