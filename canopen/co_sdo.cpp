// Expedited SDO server and the one-request SDO client of a channel.
#include "canopen/co_sdo.h"

#include <atomic>

#include "canopen/co_frame.h"
#include "canopen/co_od.h"
#include "canopen/co_pdo.h"
#include "canopen/co_status.h"
#include "canopen/co_var.h"
#include "platform/core/fw_irq.h"

namespace {

constexpr uint8_t kCmdUploadAnswer = 0x43;  // + 4 x the number of bytes without data
constexpr uint8_t kCmdDownloadAnswer = 0x60;
constexpr uint8_t kCmdAbort = 0x80;
constexpr uint8_t kCmdUploadRequest = 0x40;
constexpr uint8_t kCmdDownloadRequest = 0x23;  // expedited, size indicated, 4 bytes

constexpr uint16_t kCsDownload = 1;
constexpr uint16_t kCsUpload = 2;
constexpr uint16_t kCsDownloadAnswer = 3;
constexpr uint16_t kCsAbort = 4;
constexpr uint8_t kBitExpedited = 0x02;

constexpr uint16_t kIndexNodeID = 0x2000;
constexpr uint16_t kIndexBitRate = 0x2001;

#if FW_IMAGE_K1921
constexpr uint16_t kTxServer = MBOX_TX_SDO_ANS;
constexpr uint16_t kTxClient = MBOX_TX_SDO_REQ;
#else
constexpr uint16_t kTxServer = MBOX_TX_OTHER;
constexpr uint16_t kTxClient = MBOX_TX_OTHER;
#endif

uint16_t frameIndex(const uint8_t* b) { return co_le16(b + 1); }

// Every server frame goes out on 0x580 + the node ID the request arrived for.
void sendAnswer(TCo_OdVars* ppc, uint16_t node, uint8_t cmd, uint16_t index, uint16_t sub, uint32_t value) {
  TMBOX_data d{};
  d.bytes[0] = cmd;
  co_putLe16(d.bytes + 1, index);
  d.bytes[3] = static_cast<uint8_t>(sub);
  co_putLe32(d.bytes + 4, value);
  co_frameSend(ppc, kTxServer, 0x580u + node, 8, d);
}

void abortTo(TCo_OdVars* ppc, uint16_t node, uint32_t code, uint16_t index, uint16_t sub) {
  sendAnswer(ppc, node, kCmdAbort, index, sub, code);
}

// Positions the server's cursor on the request's entry; the abort code when it is absent.
uint32_t findEntry(TCo_OdVars* ppc, uint16_t index, uint16_t sub) {
  co_findODIndex(ppc, index, &ppc->co_SDOcurrentWordODTbl1, &ppc->co_SDOcurrentWordODTbl2);
  if (co_odIndexAt(ppc->co_SDOcurrentWordODTbl1) != index) return CO_SDO_ABORT_NO_OBJECT;
  co_findODSubIndex(ppc, sub, ppc->co_SDOcurrentWordODTbl1, &ppc->co_SDOcurrentWordODTbl2);
  if (co_getCurrentSubindex(ppc, ppc->co_SDOcurrentWordODTbl1, ppc->co_SDOcurrentWordODTbl2) != sub) {
    return CO_SDO_ABORT_NO_SUBINDEX;
  }
  return 0;
}

// How a value of the entry's format is carried: bytes in the frame and width of the variable.
enum class EStore : uint8_t { none, byte8, word16, word32, bits };

EStore storeKind(uint16_t fmt) {
  switch (co_fmtClass(fmt)) {
    case CO_FMT_CLASS_BITS:
      return EStore::bits;
    case CO_FMT_CLASS_FLOAT:
      return EStore::word32;
    case CO_FMT_CLASS_Q:
      return (fmt & CO_FMT_32BIT) ? EStore::word32 : EStore::word16;
    default:
      switch (co_fmtSizeCode(fmt)) {
        case 0: return EStore::byte8;
        case 1: return EStore::word16;
        case 2: return EStore::word32;
        default: return EStore::none;
      }
  }
}

uint32_t accessAbort(const TCo_OdVars* ppc, uint16_t fmt) {
  switch (co_fmtAccess(fmt)) {
    case OBJ_ACCESS_READONLY:
      return CO_SDO_ABORT_READ_ONLY;
    case OBJ_ACCESS_WP:
      return ppc->co_protectBit == 1 ? CO_SDO_ABORT_PROTECTED : 0;
    case OBJ_ACCESS_SWP:
      if (ppc->co_protectBit == 1) return CO_SDO_ABORT_PROTECTED;
      return ppc->co_secretProtectBit == 1 ? CO_SDO_ABORT_SECRET : 0;
    default:
      return 0;
  }
}

bool isRpdoMapping(uint16_t index) { return (index & 0xFF00u) == 0x1600u; }
bool isTpdoMapping(uint16_t index) { return (index & 0xFF00u) == 0x1A00u; }

// Length check of a new mapping word for entry `sub` of PDO n; the abort code or 0.
uint32_t mappingAbort(const TCo_OdVars* ppc, uint16_t kind, uint16_t n, uint16_t sub, uint32_t word) {
  const uint16_t index = static_cast<uint16_t>(word >> 16);
  uint32_t bits;
  if (index < 0x1000) {
    bits = index;  // gaps count with their own number
  } else {
    bits = co_PDOmappedEntryBits(ppc, kind, index, static_cast<uint16_t>((word >> 8) & 0xFFu));
    if (bits == 0) return CO_SDO_ABORT_NOT_MAPPABLE;
  }
  for (uint16_t m = 1; m <= CO_PDO_ENTRIES; ++m) {
    if (m != sub) bits += co_PDOresolvedBits(ppc, kind, n, m);
  }
  return bits > 64 ? CO_SDO_ABORT_PDO_LENGTH : 0;
}

void requestReInit(TCo_OdVars* ppc) {
#if FW_IMAGE_K1921
  ppc->co_requestCANInit = 1;
#else
  ppc->co_requestReInit = 1;
#endif
}

void clientFinish(TCo_OdVars* ppc, uint16_t result) {
  ppc->co_SDOrequestStatus =
      static_cast<uint16_t>((ppc->co_SDOrequestStatus & 0x7F00u) | CO_SDO_STATUS_DONE | (result & 0xFFu));
  ppc->co_SDOrequestFlag = 0;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Server.

void co_sendSDOError(TCo_OdVars* ppc, uint32_t code, uint16_t index, uint16_t subIndex) {
  abortTo(ppc, co_activeNodeID(ppc), code, index, subIndex);
}

void co_receiveSDOrequest(TCo_OdVars* ppc) {
  TCoFrame f;
  if (!co_frameRead(ppc, MBOX_RX_SDO_REQ, &f)) return;
  const uint8_t* b = f.data.bytes;
  // Every request is eight bytes; the missing bytes of a shorter one are not zeros. With its
  // index and sub-index present it is refused by name, else it cannot be answered at all.
  if (f.len < CO_LEN_SDO) {
    co_countShortFrame(ppc);
    if (f.len >= CO_LEN_SDO_INDEX && (b[0] >> 5) != kCsAbort) {
      co_sendSDOError(ppc, CO_SDO_ABORT_LENGTH, frameIndex(b), b[3]);
    }
    return;
  }
  switch (b[0] >> 5) {
    case kCsDownload:
      // Only expedited transfers are served; a segmented initiate would otherwise be taken
      // for a value (its byte count).
      if ((b[0] & kBitExpedited) == 0) {
        co_sendSDOError(ppc, CO_SDO_ABORT_COMMAND, frameIndex(b), b[3]);
        return;
      }
      co_SDO_WriteToServer(ppc, b);
      return;
    case kCsUpload:
      co_SDO_ReadFromServer(ppc, b);
      return;
    case kCsAbort:
      return;  // the client gave up: an abort is never answered
    default:
      co_sendSDOError(ppc, CO_SDO_ABORT_COMMAND, frameIndex(b), b[3]);
      return;
  }
}

void co_SDO_ReadFromServer(TCo_OdVars* ppc, const uint8_t* request) {
  const uint16_t node = co_activeNodeID(ppc);
  const uint16_t index = frameIndex(request);
  const uint16_t sub = request[3];
  if (const uint32_t abort = findEntry(ppc, index, sub)) {
    abortTo(ppc, node, abort, index, sub);
    return;
  }
  const uint16_t* tbl1 = ppc->co_SDOcurrentWordODTbl1;
  const uint16_t* tbl2 = ppc->co_SDOcurrentWordODTbl2;
  const uint16_t fmt = co_odFormat(tbl1, tbl2);
  uint32_t value = 0;
  uint16_t bytes = 0;
  if (co_fmtIsRecordHead(fmt)) {
    value = fmt;  // the count of sub-indices
    bytes = 1;
  } else {
    const void* var = co_odVarAddr(ppc, tbl1, tbl2);
    switch (storeKind(fmt)) {
      case EStore::bits:
        value = (static_cast<uint32_t>(co_varRead16(var)) >> co_fmtBitOffset(fmt)) & co_bitFieldMask(co_fmtBitNum(fmt));
        bytes = 1;
        break;
      case EStore::byte8:
        value = co_varRead16(var) & 0xFFu;
        bytes = 1;
        break;
      case EStore::word16:
        value = co_varRead16(var);
        bytes = 2;
        break;
      case EStore::word32:
        value = co_varRead32(var);
        bytes = 4;
        break;
      case EStore::none:
        abortTo(ppc, node, CO_SDO_ABORT_NO_DATA, index, sub);
        return;
    }
  }
  sendAnswer(ppc, node, static_cast<uint8_t>(kCmdUploadAnswer + 4 * (4 - bytes)), index, sub, value);
  co_callODCallback(ppc, tbl1, CO_CALLBACK_SDO_READ);
}

void co_SDO_WriteToServer(TCo_OdVars* ppc, const uint8_t* request) {
  // A node-ID write is answered on the identifier the request came to, not the new one.
  const uint16_t node = co_activeNodeID(ppc);
  const uint16_t index = frameIndex(request);
  const uint16_t sub = request[3];
  if (const uint32_t abort = findEntry(ppc, index, sub)) {
    abortTo(ppc, node, abort, index, sub);
    return;
  }
  const uint16_t* tbl1 = ppc->co_SDOcurrentWordODTbl1;
  const uint16_t* tbl2 = ppc->co_SDOcurrentWordODTbl2;
  const uint16_t fmt = co_odFormat(tbl1, tbl2);
  if (const uint32_t abort = accessAbort(ppc, fmt)) {
    abortTo(ppc, node, abort, index, sub);
    return;
  }

  const uint8_t* data = request + 4;
  const EStore kind = storeKind(fmt);
  uint32_t value = 0;
  switch (kind) {
    case EStore::bits:
      value = data[0] & co_bitFieldMask(co_fmtBitNum(fmt));
      break;
    case EStore::byte8:
      value = data[0];
      break;
    case EStore::word16:
      value = co_le16(data);
      break;
    case EStore::word32:
      value = co_le32(data);
      break;
    case EStore::none:
      break;
  }

  // Values that would cut the node off from the tool.
  if (index == kIndexNodeID && !co_nodeIDValid(value)) {
    abortTo(ppc, node, CO_SDO_ABORT_VALUE_RANGE, index, sub);
    return;
  }
  if ((index & 0xFF00u) == 0x1400u && sub == 1 && !co_RPDOCOBIDAllowed(value)) {
    abortTo(ppc, node, CO_SDO_ABORT_VALUE_RANGE, index, sub);
    return;
  }
  // A value outside the entry's limits would reach a module that divides or wraps by it.
  if (!co_odInLimits(ppc, tbl1, tbl2, value)) {
    abortTo(ppc, node, CO_SDO_ABORT_VALUE_RANGE, index, sub);
    return;
  }

  // Mapping words: PDO n = low byte + 1, entries 1..4.
  uint16_t mapKind = 0xFFFF;
  const uint16_t n = static_cast<uint16_t>((index & 0xFFu) + 1u);
  if ((isRpdoMapping(index) || isTpdoMapping(index)) && n <= CO_PDO_COUNT && sub >= 1 && sub <= CO_PDO_ENTRIES) {
    mapKind = isRpdoMapping(index) ? CO_PDO_KIND_RPDO : CO_PDO_KIND_TPDO;
    if (const uint32_t abort = mappingAbort(ppc, mapKind, n, sub, co_le32(data))) {
      abortTo(ppc, node, abort, index, sub);
      return;
    }
  }

  void* var = co_odVarAddr(ppc, tbl1, tbl2);
  switch (kind) {
    case EStore::bits: {
      const uint32_t mask = static_cast<uint32_t>(co_bitFieldMask(co_fmtBitNum(fmt))) << co_fmtBitOffset(fmt);
      const uint32_t old = co_varRead16(var);
      co_varWrite16(var, static_cast<uint16_t>((old & ~mask) | ((value << co_fmtBitOffset(fmt)) & mask)));
      break;
    }
    case EStore::byte8:
    case EStore::word16:
      co_varWrite16(var, static_cast<uint16_t>(value));
      break;
    case EStore::word32:
      co_varWrite32(var, value);
      break;
    case EStore::none:
      break;
  }
  if (index == kIndexNodeID || index == kIndexBitRate) requestReInit(ppc);
  if (mapKind != 0xFFFF) co_PDOmappingInit(ppc, mapKind, n, CO_PDO_ENTRIES);

  sendAnswer(ppc, node, kCmdDownloadAnswer, index, sub, 0);
  co_callODCallback(ppc, tbl1, CO_CALLBACK_SDO_WRITE);
}

// ---------------------------------------------------------------------------------------------
// Client.

__attribute__((weak)) void co_SDOclientAnswerFilter(TCo_OdVars* ppc, uint16_t server) {
  (void)ppc;
  (void)server;
}

uint16_t co_SDOabortNumber(uint32_t code) {
  struct SRow {
    uint32_t code;
    uint16_t number;
  };
  static constexpr SRow kRows[] = {
      {0x05030000, 1}, {0x05040001, 2}, {0x06010002, 3}, {0x06020000, 4},  {0x06070010, 5},  {0x06090011, 6},
      {0x08000000, 8}, {0x08000020, 9}, {0x08000022, 10}, {0x06040041, 11}, {0x06040042, 12},
  };
  for (const SRow& r : kRows) {
    if (r.code == code) return r.number;
  }
  return CO_SDO_RESULT_OTHER_ABORT;
}

namespace {
bool clientPrepare(TCo_OdVars* ppc, uint8_t cmd) {
  if ((ppc->co_SDOrequestStatus & CO_SDO_STATUS_DONE) != 0 || ppc->co_SDOrequestFlag != 0) return false;
  TMBOX_data d{};
  d.bytes[0] = cmd;
  co_putLe16(d.bytes + 1, ppc->co_SDOrequestIndex);
  d.bytes[3] = static_cast<uint8_t>(ppc->co_SDOrequestSubIndex);
  if (cmd == kCmdDownloadRequest) {
    co_putLe16(d.bytes + 4, ppc->co_SDOrequestData);
    co_putLe16(d.bytes + 6, ppc->co_SDOrequestDataH);
  }
  ppc->SDOMsgData = d;
  ppc->co_SDOrequestTimer = 0;
  // The 1 ms work takes the frame as soon as it sees the flag.
  std::atomic_signal_fence(std::memory_order_release);
  ppc->co_SDOrequestFlag = 1;
  return true;
}
}  // namespace

void co_SDOrequestRead(TCo_OdVars* ppc) { clientPrepare(ppc, kCmdUploadRequest); }

void co_SDOrequestWrite(TCo_OdVars* ppc) { clientPrepare(ppc, kCmdDownloadRequest); }

void co_sendSDOrequest(TCo_OdVars* ppc) {
  if (ppc->co_SDOrequestFlag == 2) {
    // Waiting for the answer: a lost request or a silent server ends the wait.
    if (ppc->co_SDOrequestTimer < CO_SDO_CLIENT_TIMEOUT_MS) ++ppc->co_SDOrequestTimer;
    if (ppc->co_SDOrequestTimer >= CO_SDO_CLIENT_TIMEOUT_MS) {
      fw::IrqGuard masked;
      if (ppc->co_SDOrequestFlag == 2) clientFinish(ppc, CO_SDO_RESULT_TIMEOUT);
    }
    return;
  }
  if (ppc->co_SDOrequestFlag != 1) return;
  ppc->co_SDOrequestFlag = 2;
  ppc->co_SDOrequestTimer = 0;
  // A status left at 0xFF by the user sends nothing; the time-out then ends the request.
  if ((ppc->co_SDOrequestStatus & 0xFFu) == CO_SDO_RESULT_PENDING) return;
  const uint16_t server = static_cast<uint16_t>((ppc->co_SDOrequestStatus >> 8) & 0x7Fu);
#if !FW_IMAGE_K1921
  if (ppc->NetworkInterface == NET_INTERFACE_CAN) co_SDOclientAnswerFilter(ppc, server);
#endif
  // Pending before the frame leaves, so that an answer arriving at once is taken.
  ppc->co_SDOrequestStatus = static_cast<uint16_t>((ppc->co_SDOrequestStatus & 0xFF00u) | CO_SDO_RESULT_PENDING);
  if (co_frameSend(ppc, kTxClient, 0x600u + server, 8, ppc->SDOMsgData) != 0) {
    fw::IrqGuard masked;
    clientFinish(ppc, CO_SDO_RESULT_SEND_REFUSED);
  }
}

void co_SDOAnswerWasRecieved(TCo_OdVars* ppc) {
  TCoFrame f;
  if (!co_frameRead(ppc, MBOX_RX_SDO_ANS, &f)) return;
  if (f.len < CO_LEN_SDO) {
    co_countShortFrame(ppc);  // the request stays pending; its time-out ends it
    return;
  }
  if ((ppc->co_SDOrequestStatus & 0xFFu) != CO_SDO_RESULT_PENDING) return;
  const uint8_t* b = f.data.bytes;
  const uint8_t* req = ppc->SDOMsgData.bytes;
  const bool sameEntry = frameIndex(b) == frameIndex(req) && b[3] == req[3];
  const uint16_t cs = static_cast<uint16_t>(b[0] >> 5);
  const uint16_t expected = (req[0] >> 5) == kCsUpload ? kCsUpload : kCsDownloadAnswer;
  uint16_t result = CO_SDO_RESULT_PENDING;
  if (cs == kCsUpload || cs == kCsDownloadAnswer) {
    if (cs != expected || !sameEntry) return;
    ppc->co_SDOrequestData = co_le16(b + 4);
    ppc->co_SDOrequestDataH = co_le16(b + 6);
    result = CO_SDO_RESULT_OK;
  } else if (cs == kCsAbort) {
    if (!sameEntry) return;
    result = co_SDOabortNumber(co_le32(b + 4));
  }
  fw::IrqGuard masked;
  clientFinish(ppc, result);
}
