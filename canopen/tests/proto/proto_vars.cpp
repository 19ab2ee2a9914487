/*
 * Zeroed storage for the test dictionary, plus a callback that counts its calls but keeps just the
 * latest arguments and probe result.
 */
#include "canopen/tests/proto/proto_vars.h"

constinit SProtoVars proto_vars = {};
constinit uint16_t proto_edge16 = 0;
constinit SProtoCallbackLog proto_callback_log = {};
uint32_t (*proto_callback_probe)() = nullptr;

void proto_callback(CO_OD_CALLBACK_ARGS) {
#if FW_IMAGE_DIO
  (void)ppc;
#endif
  ++proto_callback_log.calls;
  proto_callback_log.par = par;
  proto_callback_log.tag = tag;
  // With no probe set, 0 is logged.
  proto_callback_log.probe = proto_callback_probe ? proto_callback_probe() : 0;
}
