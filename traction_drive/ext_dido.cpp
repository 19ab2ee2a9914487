/*
 * Copies the two identification inputs into the object and drives the two LEDs from it, yellow
 * following the control state and red blinking. EXT_DIDO_Init has to set up the LED pins first.
 * The blink is counted in calls of the fast write, so its pace depends on a steady call rate.
 */
#include "traction_drive/ext_dido.h"

#include <initializer_list>

#include "platform/k1921/common_reg.h"
#include "platform/k1921/gpio.h"
#include "traction_drive/ports.h"
#include "traction_drive/sm_protect.h"

namespace {
// The port's masked high-byte access: the entry of a pin (8-15) writes only that pin.
void led(unsigned pin, bool on) { k1921::NT_GPIO(EXT_DIDO_LED_PORT)->MASKHIGHBYTE[1u << (pin - 8u)] = on ? 0xFFu : 0u; }
}  // namespace

void EXT_DIDO_Init(SExtDido* p) {
  p->state = 0;
  p->state_prev = 255;
  k1921::GpioBlock* a = k1921::NT_GPIO(EXT_DIDO_LED_PORT);
  k1921::CommonRegBlock* c = k1921::NT_COMMON_REG();
  for (unsigned pin : {EXT_DIDO_LED_YELLOW_PIN, EXT_DIDO_LED_RED_PIN}) {
    a->ALTFUNCCLR = 1u << pin;
    // Each pin has a two-bit field here, so pin 11 clears bits 22 and 23.
    c->GPIOPCTL[EXT_DIDO_LED_PORT].modify(3u << (2u * pin), 0u);
    a->OUTENSET = 1u << pin;
  }
}

void EXT_DIDO_Slow_Calc(SExtDido*) {}

void EXT_DIDO_Fast_Read(SExtDido* p) {
  p->selfIdent1 = static_cast<uint16_t>((k1921::NT_GPIO(EXT_DIDO_SELF_IDENT1_PORT)->DATA >> EXT_DIDO_SELF_IDENT1_PIN) & 1u);
  p->selfIdent2 = static_cast<uint16_t>((k1921::NT_GPIO(EXT_DIDO_SELF_IDENT2_PORT)->DATA >> EXT_DIDO_SELF_IDENT2_PIN) & 1u);
}

void EXT_DIDO_Fast_Write(SExtDido* p) { EXT_DIDO_Led_Control(p); }

void EXT_DIDO_Led_Control(SExtDido* p) {
  ++p->LedCounter;
  // The pins get the values left by the previous call; those worked out below appear one call
  // later.
  led(EXT_DIDO_LED_YELLOW_PIN, p->VD1_Out != 0);
  led(EXT_DIDO_LED_RED_PIN, p->VD2_Out != 0);
  p->VD1_Out = td::port::ctrl_state() != td::port::kCtrlStop ? 1 : 0;
  const uint16_t limit = sm_prot.state == PROT_ON_OK ? EXT_DIDO_BLINK_READY : EXT_DIDO_BLINK_OTHER;
  if (p->LedCounter > limit) {
    p->VD2_Out = p->VD2_Out == 0 ? 1 : 0;
    p->LedCounter = 0;
  }
}
