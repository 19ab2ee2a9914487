/*
 * Connects the board's data to its two CANopen channels. On receive, the callbacks copy each frame
 * into a buffer for its sender and count it for the online monitor; UnpackRpdo later decodes those
 * buffers into per-unit values of the two drives and the auxiliary supply. On transmit, PackTpdo
 * encodes their commands and references into three frames. The frame buffers are shared with the
 * CAN interrupts, so the main side copies both words of a frame with interrupts held off.
 * SM_Net_Init sets up both channels before the periodic functions serve them.
 */
#include "traction_master/sm_net.h"

#include "canopen/co_bt_interface.h"
#include "canopen/co_drv_interface.h"
#include "canopen/co_pdo.h"
#include "common/global_time.h"
#include "common/iq_math.h"
#include "common/logger.h"
#include "k1921/co_can_k1921.h"
#include "k1921/rtc.h"
#include "k1921/startup.h"
#include "k1921/user_memory.h"
#include "k1921/version.h"
#include "platform/core/fw_irq.h"
#include "platform/core/fw_preempt.h"
#include "platform/k1921/can.h"
#include "platform/k1921/timer.h"
#include "traction_master/board.h"
#include "traction_master/devices.h"
#include "traction_master/sm_ctrl.h"

constinit TSM_Net sm_net = SM_NET_DEFAULTS;
// One landing buffer per PDO number, shared by all senders. The callback has to move a frame on to
// its sender's own buffer at once, because the next node's frame with the same number lands here
// too.
TU32 RPDO1, RPDO2, RPDO3, RPDO4, RPDO5, RPDO6, RPDO7, RPDO8;
TPDO_PACK_1 TPDO1;
TPDO_PACK_2 TPDO2;
TPDO_PACK_3 TPDO3;

// TD buffers 1 and 2 and the DCDC and ICBR buffers 1 belong to drive 1; TD 3 and 4 and the others
// numbered 2 belong to drive 2.
RPDO1_PACK_TD RPDO1_TD_1, RPDO1_TD_2, RPDO1_TD_3, RPDO1_TD_4;
RPDO_PACK_BITS RPDO2_TD_1, RPDO2_TD_2, RPDO2_TD_3, RPDO2_TD_4;
RPDO_PACK_BITS RPDO3_TD_1, RPDO3_TD_2, RPDO3_TD_3, RPDO3_TD_4;
RPDO4_PACK_TD RPDO4_TD_1, RPDO4_TD_2, RPDO4_TD_3, RPDO4_TD_4;
RPDO1_PACK_DCDC RPDO1_DCDC_1, RPDO1_DCDC_2;
RPDO_PACK_BITS RPDO2_DCDC_1, RPDO2_DCDC_2, RPDO3_DCDC_1, RPDO3_DCDC_2;
RPDO4_PACK_DCDC RPDO4_DCDC_1, RPDO4_DCDC_2;
RPDO1_PACK_ICBR RPDO1_ICBR_1, RPDO1_ICBR_2;
RPDO_PACK_BITS RPDO2_ICBR_1, RPDO2_ICBR_2, RPDO3_ICBR_1, RPDO3_ICBR_2;
RPDO4_PACK_ICBR RPDO4_ICBR_1, RPDO4_ICBR_2;
RPDO1_PACK_IPS_DCDCIM RPDO1_IPS_DCDCIM;
RPDO_PACK_BITS RPDO2_IPS_DCDCIM, RPDO3_IPS_DCDCIM;
RPDO4_PACK_IPS_DCDCIM RPDO4_IPS_DCDCIM;
RPDO1_PACK_IPS_IMIM RPDO1_IPS_IMIM;
RPDO_PACK_BITS RPDO2_IPS_IMIM, RPDO3_IPS_IMIM;
RPDO4_PACK_IPS_IMIM RPDO4_IPS_IMIM;
RPDO1_PACK_CB_BMS RPDO1_CB_BMS;

namespace {

// Gives both channels the same identity and settings. SM_Net_Init calls it ahead of each channel's
// own init, so that the init finds the settings in place.
void set_channel(TCo_OdVars* v) {
  v->co_productCode = verHwSw.productCode;
  v->co_revisionNumber = verHwSw.revisionNumber;
  v->settings.LoadParamsFromUserMemory_ena = 1;
  v->settings.MultiPDO_ena = 1;
  v->settings.RX_PDO_Callback_ena = 1;
  v->settings.AutoBusON_ena = 1;
  v->settings.BlockTransfer_ena = 1;
  v->settings.speedCANTablePointer = &canSpeedTable;
  // Every reset of this board keeps what was saved: the dirty page of the parameter cache is
  // written before the chip resets.
  v->settings.resetCPU = USERMEMORY_ResetKeepingParameters;
  v->CAN_REGS = k1921::kCanBase;
}

// Returns the address of a running time stamp, not its value, so the fault log can read the
// current time itself. The clock is preferred; while it is not valid, the power-on meter stands
// in.
const volatile uint32_t* event_time_source() {
  if (spiclock.ClockOk) return &spiclock.packed_time;
  // The power-on meter is a packed signed word; its bits are the time stamp.
  return reinterpret_cast<const volatile uint32_t*>(&global_time.PowerOn_time);
}

// A CANopen mapping entry holds the index in the upper half, the sub-index in the next byte and a
// length in the lowest byte, which stays 0 here: index 0x5001, sub 2 gives 0x50010200.
constexpr uint32_t map_word(uint16_t index, uint8_t sub) {
  return static_cast<uint32_t>(index) << 16 | static_cast<uint32_t>(sub) << 8;
}

// A frame as the callbacks left it: the copy is taken with the CAN interrupts held off, so
// that its two words belong to the same frame.
template <typename Buf>
Buf snap(const Buf& b) {
  Buf out;
  fw::IrqGuard g;
  out.u32.word1 = b.u32.word1;
  FW_PREEMPT_POINT("tm_rpdo_snap");
  out.u32.word2 = b.u32.word2;
  return out;
}

// The counterpart of snap for fault and alarm frames, whose destination type names its words
// differently. The guard lives until the return, so both reads fall under it.
UfaultsFromPDO snap_bits(const RPDO_PACK_BITS& b) {
  UfaultsFromPDO out;
  fw::IrqGuard g;
  out.w.word1 = b.u32.word1;
  out.w.word2 = b.u32.word2;
  return out;
}

// The counter wraps from 65535 to 0, so a reader can rely on its changing but not on its growing.
template <typename Buf>
void take_frame(Buf& dst, const TU32& src, uint16_t& counter) {
  dst.u32.word1 = src.word1;
  dst.u32.word2 = src.word2;
  counter = static_cast<uint16_t>(counter + 1);
}

int32_t bip(uint16_t b, int16_t full, int32_t inv) { return convert_8bit_bipolar_toIQ(b, full, inv); }
int32_t uni(uint16_t b, int16_t full, int32_t inv) { return convert_8bit_unipolar_toIQ(b, full, inv); }
int32_t tmp(uint16_t b) { return convert_8bit_temperature_toIQ(b, iqParameters._iq16_1_tempBaseVal); }

// The decoders' ratio of full scale to base value, kept within 32 bits: a base value that is
// too small for the full scale saturates instead of wrapping.
int32_t scale_k(int32_t full, int32_t inv) {
  // Yields the IQ24 step per count of the byte. With full scale and base both 256, inv is 256 and
  // k becomes 65536; shifted left by 8 and divided by 255 that is 65793, and 255 counts of it give
  // 16777215, one short of 1.0.
  int64_t k = ((static_cast<int64_t>(full) << 16) * inv) >> 16;  // IQ16 of full / base
  k = (k << 8) / 255;
  if (k > INT32_MAX) return INT32_MAX;
  if (k < INT32_MIN) return INT32_MIN;
  return static_cast<int32_t>(k);
}

int32_t sat_i64(int64_t v) {
  if (v > INT32_MAX) return INT32_MAX;
  if (v < INT32_MIN) return INT32_MIN;
  return static_cast<int32_t>(v);
}

}  // namespace

// ---- Codecs ----------------------------------------------------------------------------------

// The encoders take their products in 64 bits and saturate before rounding: a reference
// beyond the byte's range is sent as the range's end, never as a wrapped byte.
uint16_t IMFreqRefToLevel(int32_t freqRef) {
  // Eight levels stand for 1/8 to 8/8 of the base frequency: 0.5 gives n = 4 and level 3, 1.0
  // gives n = 8 and level 7. Zero gives n = 0, which is lifted to level 0, the same as 1/8; a
  // motor is therefore stopped by its enable bit, not by this level.
  const int64_t x = freqRef > IQ24_ONE ? IQ24_ONE : freqRef;
  const int64_t n = (8 * x + (1 << 23)) >> 24;  // floor(8 x + 0.5)
  const int64_t level = n - 1;
  return static_cast<uint16_t>(level < 0 ? 0 : (level > 7 ? 7 : level));
}

// Sends a signed byte in which 128 would stand for 5000 speed units. With a base of 2500, k is
// 0.5, so a limit of 1.0 becomes 0.5 and is sent as 64. At the top the sum still reaches 128,
// which as a signed byte would turn into -128; hence the second limit to 127. The lower end, -128,
// fits.
uint16_t TDSpdLimTo8bit(int32_t spdLim) {
  // The base in units of 5000 speed units; the scaling by 2^16 of both operands cancels.
  const int32_t k = _IQ24div(iqParameters.tdSpeedBaseVal, 5000);
  int64_t y = (static_cast<int64_t>(spdLim) * k) >> 24;
  if (y >= IQ24_ONE) y = IQ24_ONE - 1;
  if (y < -IQ24_ONE) y = -IQ24_ONE;
  int64_t b = (y + (1 << 14)) >> 17;
  if (b > 127) b = 127;
  return static_cast<uint16_t>(static_cast<uint8_t>(static_cast<int8_t>(b)));
}

// The shift leaves 7 fraction bits: 0.5 gives 64, and 1.0 gives 128, which is limited to 127. It
// rounds downwards, so a tiny negative reference is sent as -1 and not as 0.
uint16_t TDTrqRefTo8bit(int32_t trqRef) {
  int32_t b = trqRef >> 17;
  if (b > 127) b = 127;
  if (b < -128) b = -128;
  return static_cast<uint16_t>(static_cast<uint8_t>(static_cast<int8_t>(b)));
}

// One count is 1620 V / 256, about 6.3 V, and the fraction is cut off: 750 V gives 118.5 and is
// sent as 118. References below zero are sent as 0, those of 1620 V and above as 255.
uint16_t TDUdcRefTo8bit(int32_t UdcRef) {
  const int32_t k = _IQ24div(iqParameters.dcdcUdcBaseVal, 1620);
  const int64_t b = ((static_cast<int64_t>(UdcRef) * k) >> 24) >> 16;
  return static_cast<uint16_t>(b < 0 ? 0 : (b > 255 ? 255 : b));
}

// The byte is two's complement and its 255 steps span twice maxVal, so neither end hits maxVal
// exactly: for 350 A, 127 decodes to about 348.6 A and -128 to about -351.4 A. The result is per
// unit of the base value.
int32_t convert_8bit_bipolar_toIQ(uint16_t in, int16_t maxVal, int32_t iq16_1_baseVal) {
  const int32_t s = static_cast<int8_t>(static_cast<uint8_t>(in));
  const int32_t k = scale_k(2 * static_cast<int32_t>(maxVal), iq16_1_baseVal);
  return sat_i64(static_cast<int64_t>(s) * k);
}

// Here 255 counts equal maxVal: with 1250 V, a byte of 153 decodes to 750 V, then expressed as a
// fraction of the base.
int32_t convert_8bit_unipolar_toIQ(uint16_t in, int16_t maxVal, int32_t iq16_1_baseVal) {
  const int32_t b = static_cast<uint8_t>(in);
  const int32_t k = scale_k(maxVal, iq16_1_baseVal);
  return sat_i64(static_cast<int64_t>(b) * k);
}

// The byte carries degrees with an offset of 40, so 0 means -40 and 65 means 25. The product is an
// IQ16 fraction of the base; the last shift brings it to IQ24.
int32_t convert_8bit_temperature_toIQ(uint16_t in, int32_t iq16_1_baseVal) {
  const int64_t t = static_cast<int64_t>(static_cast<uint8_t>(in)) - 40;
  return sat_i64((((t << 16) * iq16_1_baseVal) >> 16) << 8);
}

// ---- Receive ---------------------------------------------------------------------------------

void co_RPDO1_Callback(uint16_t nodeID, uint16_t) {
  SconnectionManager& m = connectionManager;
  // Nodes 3 to 6 belong to drive 1, and the same devices of drive 2 sit 5 higher, at 8 to 11. A
  // frame from an unlisted node is dropped and not counted.
  switch (nodeID) {
    case 5: take_frame(RPDO1_DCDC_1, RPDO1, m.dcdc1onlineMon.rpdoCnt); break;
    case 10: take_frame(RPDO1_DCDC_2, RPDO1, m.dcdc2onlineMon.rpdoCnt); break;
    case 6: take_frame(RPDO1_ICBR_1, RPDO1, m.icbr1onlineMon.rpdoCnt); break;
    case 11: take_frame(RPDO1_ICBR_2, RPDO1, m.icbr2onlineMon.rpdoCnt); break;
    case 3: take_frame(RPDO1_TD_1, RPDO1, m.td1onlineMon.rpdoCnt); break;
    case 4: take_frame(RPDO1_TD_2, RPDO1, m.td2onlineMon.rpdoCnt); break;
    case 8: take_frame(RPDO1_TD_3, RPDO1, m.td3onlineMon.rpdoCnt); break;
    case 9: take_frame(RPDO1_TD_4, RPDO1, m.td4onlineMon.rpdoCnt); break;
    case 16: take_frame(RPDO1_IPS_DCDCIM, RPDO1, m.ipsDcdcImOnlineMon.rpdoCnt); break;
    case 18: take_frame(RPDO1_IPS_IMIM, RPDO1, m.ipsImImOnlineMon.rpdoCnt); break;
    // This node is routed for RPDO1 alone, so this switch is written out while the other callbacks
    // share TM_ROUTE.
    case 20: take_frame(RPDO1_CB_BMS, RPDO1, m.cbBmsOnlineMon.rpdoCnt); break;
    default: break;
  }
}


// A macro, because the buffers passed in differ in type between PDO numbers. The argument order is
// the only link between a buffer and its node: for RPDO2 and RPDO3 all the buffers have one type,
// so two swapped arguments would compile and mix up devices. Each PDO number raises the same
// counter of its node, so any of them shows the node alive.
#define TM_ROUTE(N, SRC, T1, T2, T3, T4, D1, D2, I1, I2, P1, P2)                   \
  do {                                                                              \
    SconnectionManager& m = connectionManager;                                      \
    switch (N) {                                                                    \
      case 5: take_frame(D1, SRC, m.dcdc1onlineMon.rpdoCnt); break;                 \
      case 10: take_frame(D2, SRC, m.dcdc2onlineMon.rpdoCnt); break;                \
      case 6: take_frame(I1, SRC, m.icbr1onlineMon.rpdoCnt); break;                 \
      case 11: take_frame(I2, SRC, m.icbr2onlineMon.rpdoCnt); break;                \
      case 3: take_frame(T1, SRC, m.td1onlineMon.rpdoCnt); break;                   \
      case 4: take_frame(T2, SRC, m.td2onlineMon.rpdoCnt); break;                   \
      case 8: take_frame(T3, SRC, m.td3onlineMon.rpdoCnt); break;                   \
      case 9: take_frame(T4, SRC, m.td4onlineMon.rpdoCnt); break;                   \
      case 16: take_frame(P1, SRC, m.ipsDcdcImOnlineMon.rpdoCnt); break;            \
      case 18: take_frame(P2, SRC, m.ipsImImOnlineMon.rpdoCnt); break;              \
      default: break;                                                               \
    }                                                                               \
  } while (0)

void co_RPDO2_Callback(uint16_t nodeID, uint16_t) {
  TM_ROUTE(nodeID, RPDO2, RPDO2_TD_1, RPDO2_TD_2, RPDO2_TD_3, RPDO2_TD_4, RPDO2_DCDC_1, RPDO2_DCDC_2,
           RPDO2_ICBR_1, RPDO2_ICBR_2, RPDO2_IPS_DCDCIM, RPDO2_IPS_IMIM);
}
void co_RPDO3_Callback(uint16_t nodeID, uint16_t) {
  TM_ROUTE(nodeID, RPDO3, RPDO3_TD_1, RPDO3_TD_2, RPDO3_TD_3, RPDO3_TD_4, RPDO3_DCDC_1, RPDO3_DCDC_2,
           RPDO3_ICBR_1, RPDO3_ICBR_2, RPDO3_IPS_DCDCIM, RPDO3_IPS_IMIM);
}
void co_RPDO4_Callback(uint16_t nodeID, uint16_t) {
  TM_ROUTE(nodeID, RPDO4, RPDO4_TD_1, RPDO4_TD_2, RPDO4_TD_3, RPDO4_TD_4, RPDO4_DCDC_1, RPDO4_DCDC_2,
           RPDO4_ICBR_1, RPDO4_ICBR_2, RPDO4_IPS_DCDCIM, RPDO4_IPS_IMIM);
}
#undef TM_ROUTE
// What arrives as RPDO5-8 is not used by this board.
void co_RPDO5_Callback(uint16_t, uint16_t) {}
void co_RPDO6_Callback(uint16_t, uint16_t) {}
void co_RPDO7_Callback(uint16_t, uint16_t) {}
void co_RPDO8_Callback(uint16_t, uint16_t) {}

namespace {

// Decodes one drive, device by device. In the parameters td1 to td4 the digit is the PDO number,
// and the array index picks the first or second traction drive. A device that is offline has its
// values, faults and status set to zero, so that the controllers do not go on working with its
// last frame.
void unpack_drive(SdriveStruct* d, const RPDO1_PACK_DCDC& dc1, const RPDO_PACK_BITS& dc2,
                  const RPDO_PACK_BITS& dc3, const RPDO4_PACK_DCDC& dc4, const RPDO1_PACK_ICBR& ic1,
                  const RPDO_PACK_BITS& ic2, const RPDO_PACK_BITS& ic3, const RPDO1_PACK_TD* td1[2],
                  const RPDO_PACK_BITS* td2[2], const RPDO_PACK_BITS* td3[2], const RPDO4_PACK_TD* td4[2]) {
  const TiqParameters& q = iqParameters;
  SdriveParameters& p = d->driveParams;
  if (d->onlineStatus.bit.dcdcOnline) {
    // Fields are taken from a snapshot and not from the buffer, which a callback may overwrite
    // meanwhile. Each snapshot is consistent in itself, but the frames may come from different
    // moments.
    const RPDO1_PACK_DCDC f1 = snap(dc1);
    const RPDO4_PACK_DCDC f4 = snap(dc4);
    // The literal full-scale values belong to the frame format and must match the sender. The base
    // values affect just the per-unit result and can change without it.
    p.dcdcI1 = bip(f1.b.I1, 350, q._iq16_1_dcdcCurrentBaseVal);
    p.dcdcI2 = bip(f1.b.I2, 350, q._iq16_1_dcdcCurrentBaseVal);
    p.dcdcI3 = bip(f1.b.I3, 350, q._iq16_1_dcdcCurrentBaseVal);
    p.Iin = bip(f1.b.Iin, 1200, q._iq16_1_dcdcCurrentBaseVal);
    p.Iout = bip(f1.b.Iout, 1200, q._iq16_1_dcdcCurrentBaseVal);
    p.Udc = uni(f1.b.Udc, 1250, q._iq16_1_dcdcUdcBaseVal);
    p.dcdcTempAir = tmp(f4.b.airTemp);
    p.dcdcTempModCoolest = tmp(f4.b.coolestModTemp);
    p.dcdcTempModHottest = tmp(f4.b.hottestModTemp);
    d->dcdcFaults = snap_bits(dc2);
    d->dcdcAlarms = snap_bits(dc3);
    d->dcdcStatus.all = f1.b.status;
  } else {
    p.dcdcI1 = p.dcdcI2 = p.dcdcI3 = p.Iin = p.Iout = p.Udc = 0;
    p.dcdcTempAir = p.dcdcTempModCoolest = p.dcdcTempModHottest = 0;
    d->dcdcFaults = {};
    d->dcdcAlarms = {};
    d->dcdcStatus.all = 0;
  }
  if (d->onlineStatus.bit.icbrOnline) {
    const RPDO1_PACK_ICBR f1 = snap(ic1);
    p.Ibr = uni(f1.b.Ibr, 500, q._iq16_1_brIBaseVal);
    p.Upl = uni(f1.b.Upl, 1620, q._iq16_1_dcdcUdcBaseVal);
    p.Uin = uni(f1.b.Uin, 1620, q._iq16_1_dcdcUdcBaseVal);
    // Full scale 255 makes one count one percent: a byte of 50 gives 0.5 and 150 gives 1.5.
    p.brOverheat = uni(f1.b.brTau, 255, IQ16_RECIPROCAL_OF_100);
    p.icReady = f1.b.icReady;
    d->icbrFaults = snap_bits(ic2);
    d->icbrAlarms = snap_bits(ic3);
    d->icStatus.all = f1.b.icStatus;
    d->brStatus.all = f1.b.brStatus;
  } else {
    p.Ibr = p.Upl = p.Uin = p.brOverheat = 0;
    p.icReady = 0;
    d->icbrFaults = {};
    d->icbrAlarms = {};
    d->icStatus.all = 0;
    d->brStatus.all = 0;
  }
  // These tables pair the td1 and td2 fields so that one loop decodes both. Each must keep the
  // same order as the frame arrays passed in, or the values of one motor end up in the other's
  // fields.
  const bool online[2] = {d->onlineStatus.bit.td1Online != 0, d->onlineStatus.bit.td2Online != 0};
  int32_t* speed[2] = {&p.td1speed, &p.td2speed};
  int32_t* torque[2] = {&p.td1torque, &p.td2torque};
  int32_t* iph[2] = {&p.td1iPhase, &p.td2iPhase};
  int32_t* pow[2] = {&p.td1power, &p.td2power};
  int32_t* iexc[2] = {&p.td1iExc, &p.td2iExc};
  int32_t* temp[2] = {&p.td1Temp, &p.td2Temp};
  int32_t* hot[2] = {&p.td1TempModHottest, &p.td2TempModHottest};
  int32_t* cool[2] = {&p.td1TempModCoolest, &p.td2TempModCoolest};
  int32_t* air[2] = {&p.td1TempAir, &p.td2TempAir};
  UfaultsFromPDO* faults[2] = {&d->td1Faults, &d->td2Faults};
  UfaultsFromPDO* alarms[2] = {&d->td1Alarms, &d->td2Alarms};
  TDrvStatus* status[2] = {&d->td1Status, &d->td2Status};
  for (int k = 0; k < 2; ++k) {
    if (online[k]) {
      const RPDO1_PACK_TD f1 = snap(*td1[k]);
      const RPDO4_PACK_TD f4 = snap(*td4[k]);
      *speed[k] = bip(f1.b.speed, 5000, q._iq16_1_tdSpeedBaseVal);
      *torque[k] = bip(f1.b.torque, 100, IQ16_RECIPROCAL_OF_100);
      *iph[k] = bip(f1.b.Iphase, 1024, q._iq16_1_tdiPhaseBaseVal);
      *pow[k] = bip(f1.b.power, 600, q._iq16_1_tdPowerBaseVal);
      *iexc[k] = uni(f1.b.Iexc, 50, q._iq16_1_tdiExcBaseVal);
      *temp[k] = tmp(f4.b.motorTemp);
      *hot[k] = tmp(f4.b.hottestModTemp);
      *cool[k] = tmp(f4.b.coolestModTemp);
      *air[k] = tmp(f4.b.airTemp);
      *faults[k] = snap_bits(*td2[k]);
      *alarms[k] = snap_bits(*td3[k]);
      status[k]->all = f1.b.status;
    } else {
      *speed[k] = *torque[k] = *iph[k] = *pow[k] = *iexc[k] = 0;
      *temp[k] = *hot[k] = *cool[k] = *air[k] = 0;
      *faults[k] = {};
      *alarms[k] = {};
      status[k]->all = 0;
    }
  }
}

// Decodes the two auxiliary boards, one with the DC/DC and the brake fan, the other with the
// cooler fan and pump. Each has its own online bit, so the loss of one leaves the other's values
// valid.
void unpack_ips() {
  const TiqParameters& q = iqParameters;
  SipsParameters& p = ipsParams.ipsParams;
  if (ipsParams.onlineStatus.bit.dcdcBrFanOnline) {
    const RPDO1_PACK_IPS_DCDCIM f1 = snap(RPDO1_IPS_DCDCIM);
    const RPDO4_PACK_IPS_DCDCIM f4 = snap(RPDO4_IPS_DCDCIM);
    p.U540 = uni(f1.b.U540, 1000, q._iq16_1_ipsUdcBaseVal);
    p.I540 = uni(f1.b.I540, 64, q._iq16_1_ipsIdcBaseVal);
    p.brFanFreq = uni(f1.b.freqIm, 100, q._iq16_1_ipsImFreqBaseVal);
    p.brFanIrms = uni(f1.b.Iphase, 50, q._iq16_1_ipsIphaseBaseVal);
    p.brFanUrms = uni(f1.b.Uphase, 380, q._iq16_1_ipsUphaseBaseVal);
    p.dcdcPower = uni(f4.b.dcdcPower, 50, q._iq16_1_ipsDcdcPowerBaseVal);
    p.brFanInvTemp = tmp(f4.b.invTemp);
    p.ipsAirTemp = tmp(f4.b.airTemp);
    ipsParams.dcdcBrFanFaults = snap_bits(RPDO2_IPS_DCDCIM);
    ipsParams.dcdcStatus.all = f1.b.statusDcdc;
    ipsParams.brFanStatus.all = f1.b.statusIm;
  } else {
    // Zeros here also reach automatic cooling, where an inverter temperature of 0 cannot win the
    // maximum over a real one.
    p.U540 = p.I540 = p.brFanFreq = p.brFanIrms = p.brFanUrms = p.dcdcPower = p.brFanInvTemp = p.ipsAirTemp = 0;
    ipsParams.dcdcBrFanFaults = {};
    ipsParams.dcdcStatus.all = 0;
    ipsParams.brFanStatus.all = 0;
  }
  if (ipsParams.onlineStatus.bit.coolerFanPumpOnline) {
    const RPDO1_PACK_IPS_IMIM f1 = snap(RPDO1_IPS_IMIM);
    const RPDO4_PACK_IPS_IMIM f4 = snap(RPDO4_IPS_IMIM);
    p.coolerFanFreq = uni(f1.b.freqImFan, 100, q._iq16_1_ipsImFreqBaseVal);
    p.coolerFanIrms = uni(f1.b.IphaseImFan, 50, q._iq16_1_ipsIphaseBaseVal);
    p.coolerFanUrms = uni(f1.b.UphaseImFan, 380, q._iq16_1_ipsUphaseBaseVal);
    p.coolerPumpFreq = uni(f1.b.freqImPump, 100, q._iq16_1_ipsImFreqBaseVal);
    p.coolerPumpIrms = uni(f1.b.IphaseImPump, 50, q._iq16_1_ipsIphaseBaseVal);
    p.coolerPumpUrms = uni(f1.b.UphaseImPump, 380, q._iq16_1_ipsUphaseBaseVal);
    p.coolerPumpInvTemp = tmp(f4.b.invImPumpTemp);
    p.coolerFanInvTemp = tmp(f4.b.invImFanTemp);
    p.coolerFluidTempIn = tmp(f4.b.fluidInTemp);
    p.coolerFluidTempOut = tmp(f4.b.fluidOutTemp);
    ipsParams.coolerFanPumpFaults = snap_bits(RPDO2_IPS_IMIM);
    ipsParams.coolerFanStatus.all = f1.b.statusImFan;
    ipsParams.coolerPumpStatus.all = f1.b.statusImPump;
  } else {
    p.coolerFanFreq = p.coolerFanIrms = p.coolerFanUrms = 0;
    p.coolerPumpFreq = p.coolerPumpIrms = p.coolerPumpUrms = 0;
    p.coolerPumpInvTemp = p.coolerFanInvTemp = p.coolerFluidTempIn = p.coolerFluidTempOut = 0;
    ipsParams.coolerFanPumpFaults = {};
    ipsParams.coolerFanStatus.all = 0;
    ipsParams.coolerPumpStatus.all = 0;
  }
}

}  // namespace

// Hands each drive its own set of buffers. The pointer tables live on the stack, which is enough
// because unpack_drive does not keep them.
void UnpackRpdo() {
  const RPDO1_PACK_TD* t1a[2] = {&RPDO1_TD_1, &RPDO1_TD_2};
  const RPDO_PACK_BITS* t2a[2] = {&RPDO2_TD_1, &RPDO2_TD_2};
  const RPDO_PACK_BITS* t3a[2] = {&RPDO3_TD_1, &RPDO3_TD_2};
  const RPDO4_PACK_TD* t4a[2] = {&RPDO4_TD_1, &RPDO4_TD_2};
  unpack_drive(&drive1Params, RPDO1_DCDC_1, RPDO2_DCDC_1, RPDO3_DCDC_1, RPDO4_DCDC_1, RPDO1_ICBR_1, RPDO2_ICBR_1,
               RPDO3_ICBR_1, t1a, t2a, t3a, t4a);
  const RPDO1_PACK_TD* t1b[2] = {&RPDO1_TD_3, &RPDO1_TD_4};
  const RPDO_PACK_BITS* t2b[2] = {&RPDO2_TD_3, &RPDO2_TD_4};
  const RPDO_PACK_BITS* t3b[2] = {&RPDO3_TD_3, &RPDO3_TD_4};
  const RPDO4_PACK_TD* t4b[2] = {&RPDO4_TD_3, &RPDO4_TD_4};
  unpack_drive(&drive2Params, RPDO1_DCDC_2, RPDO2_DCDC_2, RPDO3_DCDC_2, RPDO4_DCDC_2, RPDO1_ICBR_2, RPDO2_ICBR_2,
               RPDO3_ICBR_2, t1b, t2b, t3b, t4b);
  unpack_ips();
}

// ---- Transmit --------------------------------------------------------------------------------

void PackTpdo() {
  const UdriveCmd c1 = drive1Params.driveRefs.cmd;
  const UdriveCmd c2 = drive2Params.driveRefs.cmd;
  const UipsCmd ci = ipsParams.ipsRefs.cmd;
  TPDO_PACK_1 p1{};
  uint32_t run = 0;
  // The position of a device's first bit is its node id: bits 3 and 4 are the traction drives, 5
  // the DC/DC, 6 the IC enable, and the brake enable follows at 7. Drive 2 repeats this from bit
  // 8, and the auxiliary boards, nodes 16 and 18, take two bits each. With just the first traction
  // drive and the DC/DC of drive 1 enabled, the word is 0x28.
  run |= static_cast<uint32_t>(c1.bit.td1En) << 3 | static_cast<uint32_t>(c1.bit.td2En) << 4 |
         static_cast<uint32_t>(c1.bit.dcdcEn) << 5 | static_cast<uint32_t>(c1.bit.icEn) << 6 |
         static_cast<uint32_t>(c1.bit.brEn) << 7;
  run |= static_cast<uint32_t>(c2.bit.td1En) << 8 | static_cast<uint32_t>(c2.bit.td2En) << 9 |
         static_cast<uint32_t>(c2.bit.dcdcEn) << 10 | static_cast<uint32_t>(c2.bit.icEn) << 11 |
         static_cast<uint32_t>(c2.bit.brEn) << 12;
  run |= static_cast<uint32_t>(ci.bit.dcdcEn) << 16 | static_cast<uint32_t>(ci.bit.brFanEn) << 17 |
         static_cast<uint32_t>(ci.bit.coolerPumpEn) << 18 | static_cast<uint32_t>(ci.bit.coolerFanEn) << 19;
  p1.b.runCmd = run;
  p1.b.brFanSpRef = IMFreqRefToLevel(ipsParams.ipsRefs.brFanSpdRef) & 7u;
  p1.b.coolerFanSpRef = IMFreqRefToLevel(ipsParams.ipsRefs.coolerFanSpdRef) & 7u;
  p1.b.coolerPumpSpRef = IMFreqRefToLevel(ipsParams.ipsRefs.coolerPumpSpdRef) & 7u;

  const SdriveRefs& r1 = drive1Params.driveRefs;
  const SdriveRefs& r2 = drive2Params.driveRefs;
  TPDO_PACK_2 p2{};
  const uint16_t s[4] = {TDSpdLimTo8bit(r1.td1spdLim), TDSpdLimTo8bit(r1.td2spdLim), TDSpdLimTo8bit(r2.td1spdLim),
                         TDSpdLimTo8bit(r2.td2spdLim)};
  const uint16_t t[4] = {TDTrqRefTo8bit(r1.td1torqueRef), TDTrqRefTo8bit(r1.td2torqueRef),
                         TDTrqRefTo8bit(r2.td1torqueRef), TDTrqRefTo8bit(r2.td2torqueRef)};
  // Receivers find their reference by its place: torques fill the first word and speed limits the
  // second, both in the order drive 1 first and second motor, then drive 2, lowest byte first.
  p2.u32.word1 = static_cast<uint32_t>(t[0]) | static_cast<uint32_t>(t[1]) << 8 | static_cast<uint32_t>(t[2]) << 16 |
                 static_cast<uint32_t>(t[3]) << 24;
  p2.u32.word2 = static_cast<uint32_t>(s[0]) | static_cast<uint32_t>(s[1]) << 8 | static_cast<uint32_t>(s[2]) << 16 |
                 static_cast<uint32_t>(s[3]) << 24;
  TPDO_PACK_3 p3{};
  // Each drive gets two neighbouring bytes, the DC/DC reference and then the braking one. The
  // second word carries nothing and goes out as zero.
  p3.u32.word1 = static_cast<uint32_t>(TDUdcRefTo8bit(r1.dcdcUdcRef)) |
                 static_cast<uint32_t>(TDUdcRefTo8bit(r1.icbrUdcRef)) << 8 |
                 static_cast<uint32_t>(TDUdcRefTo8bit(r2.dcdcUdcRef)) << 16 |
                 static_cast<uint32_t>(TDUdcRefTo8bit(r2.icbrUdcRef)) << 24;
  p3.u32.word2 = 0;
  {
    // All encoding is done on local frames before this point, so interrupts are held off just for
    // two stores per frame. The three frames are published separately; a transmission in between
    // can send a new first frame with an older second one.
    fw::IrqGuard g;
    TPDO1.u32.word1 = p1.u32.word1;
    TPDO1.u32.word2 = p1.u32.word2;
  }
  {
    fw::IrqGuard g;
    TPDO2.u32.word1 = p2.u32.word1;
    TPDO2.u32.word2 = p2.u32.word2;
  }
  {
    fw::IrqGuard g;
    TPDO3.u32.word1 = p3.u32.word1;
    TPDO3.u32.word2 = p3.u32.word2;
  }
}

// ---- Network object --------------------------------------------------------------------------

void initPDO(TCo_OdVars* v) {
  // Transmit PDO n carries sub-indices 2n - 1 and 2n of object 0x5001, that is, the two 32-bit
  // words of one frame; the other two mapping entries stay empty.
  v->co_TPDO1_1Mapping = map_word(0x5001, 1);
  v->co_TPDO1_2Mapping = map_word(0x5001, 2);
  v->co_TPDO1_3Mapping = v->co_TPDO1_4Mapping = 0;
  v->co_TPDO2_1Mapping = map_word(0x5001, 3);
  v->co_TPDO2_2Mapping = map_word(0x5001, 4);
  v->co_TPDO2_3Mapping = v->co_TPDO2_4Mapping = 0;
  v->co_TPDO3_1Mapping = map_word(0x5001, 5);
  v->co_TPDO3_2Mapping = map_word(0x5001, 6);
  v->co_TPDO3_3Mapping = v->co_TPDO3_4Mapping = 0;
  // In CANopen's units this is an inhibit time of 10 ms and an event timer of 50 ms.
  v->co_TPDO1ITime = v->co_TPDO2ITime = v->co_TPDO3ITime = 100;
  v->co_TPDO1EventTimer = v->co_TPDO2EventTimer = v->co_TPDO3EventTimer = 50;
  uint32_t* rmap[6][2] = {{&v->co_RPDO1_1Mapping, &v->co_RPDO1_2Mapping}, {&v->co_RPDO2_1Mapping, &v->co_RPDO2_2Mapping},
                          {&v->co_RPDO3_1Mapping, &v->co_RPDO3_2Mapping}, {&v->co_RPDO4_1Mapping, &v->co_RPDO4_2Mapping},
                          {&v->co_RPDO5_1Mapping, &v->co_RPDO5_2Mapping}, {&v->co_RPDO6_1Mapping, &v->co_RPDO6_2Mapping}};
  uint32_t* rrest[6][2] = {{&v->co_RPDO1_3Mapping, &v->co_RPDO1_4Mapping}, {&v->co_RPDO2_3Mapping, &v->co_RPDO2_4Mapping},
                           {&v->co_RPDO3_3Mapping, &v->co_RPDO3_4Mapping}, {&v->co_RPDO4_3Mapping, &v->co_RPDO4_4Mapping},
                           {&v->co_RPDO5_3Mapping, &v->co_RPDO5_4Mapping}, {&v->co_RPDO6_3Mapping, &v->co_RPDO6_4Mapping}};
  uint32_t* rcob[6] = {&v->co_RPDO1COBID, &v->co_RPDO2COBID, &v->co_RPDO3COBID,
                       &v->co_RPDO4COBID, &v->co_RPDO5COBID, &v->co_RPDO6COBID};
  // The identifiers start at 0x180 and rise by 0x100, so the first four are the CANopen defaults
  // for the transmit PDOs 1 to 4 of other nodes, here without a node id. For n = 2 the map is
  // sub-indices 5 and 6 at 0x380.
  for (uint16_t n = 0; n < 6; ++n) {
    *rmap[n][0] = map_word(0x5000, static_cast<uint8_t>(2 * n + 1));
    *rmap[n][1] = map_word(0x5000, static_cast<uint8_t>(2 * n + 2));
    *rrest[n][0] = *rrest[n][1] = 0;
    *rcob[n] = 0x180u + 0x100u * n;
  }
  // The loop ends at RPDO6 and RPDO7 is not set up here; RPDO8 follows the same sub-index rule, 2
  // * 7 + 1 and 2 * 7 + 2, but has an identifier outside the series.
  v->co_RPDO8_1Mapping = map_word(0x5000, 15);
  v->co_RPDO8_2Mapping = map_word(0x5000, 16);
  v->co_RPDO8_3Mapping = v->co_RPDO8_4Mapping = 0;
  v->co_RPDO8COBID = 0x880;
}


// The order matters: settings first, then each channel's init, then the PDO maps, and last
// co_ReInit, which thus runs with the new maps in place. Mapping after co_ReInit would leave the
// channels started without them.
void SM_Net_Init(SSM_Net* p) {
  p->state = 0;
  p->state_prev = 255;
  set_channel(&co1_vars);
  co1_Init(&co1_vars);
  set_channel(&co2_vars);
  co2_Init(&co2_vars);
  initPDO(&co1_vars);
  initPDO(&co2_vars);
  co_ReInit(&co1_vars);
  co_ReInit(&co2_vars);
  FaultLog.init(&FaultLog, LOGGER_RECORDS, LOGGER_START_ADDR, event_time_source());
}

void SM_Net_ms_Calc(SSM_Net*) {
  co_1ms_calc(&co1_vars);
  co_1ms_calc(&co2_vars);
  connectionManager.msCalc(&connectionManager);
  // Read once, so that both channels work with the same time.
  const uint32_t stopwatch = k1921::NT_TIMER2()->VALUE;
  Can1BTInterface.ms_calc(&Can1BTInterface, stopwatch, &co1_vars);
  Can2BTInterface.ms_calc(&Can2BTInterface, stopwatch, &co2_vars);
}

void SM_Net_Slow_Calc(SSM_Net*) {
  const TiqParameters& q = iqParameters;
  // The base values are written again on each pass, so a changed base reaches the scale table
  // without a restart. Channel 1 is filled first and then serves as the source for channel 2.
  TCo_OdVars& c = co1_vars;
  c.co_scaleNum0 = 1;
  c.co_scaleNum1 = 100;
  c.co_scaleNum2 = q.ipsImFreqBaseVal;
  c.co_scaleNum3 = q.tdSpeedBaseVal;
  c.co_scaleNum4 = q.dcdcUdcBaseVal;
  c.co_scaleNum5 = q.dcdcCurrentBaseVal;
  c.co_scaleNum6 = q.brIBaseVal;
  c.co_scaleNum7 = q.ipsUdcBaseVal;
  c.co_scaleNum8 = q.ipsIdcBaseVal;
  c.co_scaleNum9 = q.tdiPhaseBaseVal;
  c.co_scaleNumA = q.tdiExcBaseVal;
  c.co_scaleNumB = q.tempBaseVal;
  c.co_scaleNumC = q.tdPowerBaseVal;
  c.co_scaleNumD = q.ipsDcdcPowerBaseVal;
  c.co_scaleNumE = q.ipsUphaseBaseVal;
  c.co_scaleNumF = q.ipsIphaseBaseVal;
  // The 32 slots (value and format word each) lie in one run of the record.
  static_assert(offsetof(TCo_OdVars, co_scaleNum1F) - offsetof(TCo_OdVars, co_scaleNum0) == 62 * sizeof(uint16_t));
  // Copies 32 slots of two words, 64 in all, by walking past the first member. The check above
  // guards this: slot 1F must start 31 * 2 = 62 words after slot 0, otherwise the copy would run
  // over other members.
  const uint16_t* from = &co1_vars.co_scaleNum0;
  uint16_t* to = &co2_vars.co_scaleNum0;
  for (unsigned i = 0; i < 64; ++i) to[i] = from[i];
  co_background_calc(&co1_vars);
  co_background_calc(&co2_vars);
  Can1BTInterface.slow_calc(&Can1BTInterface);
  Can2BTInterface.slow_calc(&Can2BTInterface);
  drv_interface.calc(&drv_interface);
  FaultLog.background_calc(&FaultLog);
  // Chosen anew on each pass because the clock may become valid, or stop being so, after the
  // start.
  FaultLog.time_ptr = event_time_source();
}

void SM_Net_fast_Calc(SSM_Net*) {}
