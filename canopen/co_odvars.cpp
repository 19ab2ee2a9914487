// Channel records, their defaults, the start of a channel and its periodic work.
#include "canopen/co_odvars.h"

#include "canopen/co_hooks.h"
#include "canopen/co_msg.h"

// Constant initialisation gives the record its defaults before any start-up code runs.
constinit TCo_OdVars co1_vars = T_CO_OD_VARS_DEFAULTS;
#if FW_IMAGE_K1921
constinit TCo_OdVars co2_vars = T_CO_OD_VARS_DEFAULTS;
#else
// co_Init enters the channel at 0 or 1 according to its CAN register block. A null entry means
// that no channel was started on that controller.
constinit TCo_OdVars* co_ISRToVarsArray[3] = {nullptr, nullptr, nullptr};
#endif

namespace {

using U16Member = uint16_t SCo_OdVars::*;
using U32Member = uint32_t SCo_OdVars::*;

// Member pointers let co_ppcInit reset numbered fields in a loop. The stated array size must equal
// the number of names: a spare element would be a null member pointer, and the loop would write
// through it.
constexpr U32Member kRPDOCOBID[8] = {&SCo_OdVars::co_RPDO1COBID, &SCo_OdVars::co_RPDO2COBID,
                                     &SCo_OdVars::co_RPDO3COBID, &SCo_OdVars::co_RPDO4COBID,
                                     &SCo_OdVars::co_RPDO5COBID, &SCo_OdVars::co_RPDO6COBID,
                                     &SCo_OdVars::co_RPDO7COBID, &SCo_OdVars::co_RPDO8COBID};
// Pastes the four mapping names of one PDO: CO_MAP4(R, 2) yields co_RPDO2_1Mapping to
// co_RPDO2_4Mapping.
#define CO_MAP4(K, n)                                                                          \
  &SCo_OdVars::co_##K##PDO##n##_1Mapping, &SCo_OdVars::co_##K##PDO##n##_2Mapping,           \
      &SCo_OdVars::co_##K##PDO##n##_3Mapping, &SCo_OdVars::co_##K##PDO##n##_4Mapping
// Eight receive and eight transmit PDOs with four mappings each make 64.
constexpr U32Member kMappings[64] = {CO_MAP4(R, 1), CO_MAP4(R, 2), CO_MAP4(R, 3), CO_MAP4(R, 4),
                                     CO_MAP4(R, 5), CO_MAP4(R, 6), CO_MAP4(R, 7), CO_MAP4(R, 8),
                                     CO_MAP4(T, 1), CO_MAP4(T, 2), CO_MAP4(T, 3), CO_MAP4(T, 4),
                                     CO_MAP4(T, 5), CO_MAP4(T, 6), CO_MAP4(T, 7), CO_MAP4(T, 8)};
#undef CO_MAP4
constexpr U16Member kTPDOTimes[16] = {
    &SCo_OdVars::co_TPDO1ITime, &SCo_OdVars::co_TPDO1EventTimer, &SCo_OdVars::co_TPDO2ITime,
    &SCo_OdVars::co_TPDO2EventTimer, &SCo_OdVars::co_TPDO3ITime, &SCo_OdVars::co_TPDO3EventTimer,
    &SCo_OdVars::co_TPDO4ITime, &SCo_OdVars::co_TPDO4EventTimer, &SCo_OdVars::co_TPDO5ITime,
    &SCo_OdVars::co_TPDO5EventTimer, &SCo_OdVars::co_TPDO6ITime, &SCo_OdVars::co_TPDO6EventTimer,
    &SCo_OdVars::co_TPDO7ITime, &SCo_OdVars::co_TPDO7EventTimer, &SCo_OdVars::co_TPDO8ITime,
    &SCo_OdVars::co_TPDO8EventTimer};
constexpr U32Member kNodeSets[12] = {
    &SCo_OdVars::co_devicePresentFlag0,   &SCo_OdVars::co_devicePresentFlag1,
    &SCo_OdVars::co_devicePresentFlag2,   &SCo_OdVars::co_devicePresentFlag3,
    &SCo_OdVars::co_deviceGlobalPresent0, &SCo_OdVars::co_deviceGlobalPresent1,
    &SCo_OdVars::co_deviceGlobalPresent2, &SCo_OdVars::co_deviceGlobalPresent3,
    &SCo_OdVars::co_heartbeatFlag0,       &SCo_OdVars::co_heartbeatFlag1,
    &SCo_OdVars::co_heartbeatFlag2,       &SCo_OdVars::co_heartbeatFlag3};
constexpr U32Member kHeartbeatMasks[4] = {&SCo_OdVars::co_heartbeatMask0, &SCo_OdVars::co_heartbeatMask1,
                                          &SCo_OdVars::co_heartbeatMask2, &SCo_OdVars::co_heartbeatMask3};
constexpr U32Member kClearedWords[10] = {
    &SCo_OdVars::co_MailboxMDRL, &SCo_OdVars::co_MailboxMDRH, &SCo_OdVars::co_MailboxMID,
    &SCo_OdVars::co_flagBackUp0, &SCo_OdVars::co_flagBackUp1, &SCo_OdVars::co_flagBackUp2,
    &SCo_OdVars::co_flagBackUp3, &SCo_OdVars::co_backupEEC,   &SCo_OdVars::co_backupER,
    &SCo_OdVars::co_backupDES};
constexpr U16Member kPDOCounters[8] = {&SCo_OdVars::co_PDO1Devisor, &SCo_OdVars::co_PDO2Devisor,
                                       &SCo_OdVars::co_PDO3Devisor, &SCo_OdVars::co_PDO4Devisor,
                                       &SCo_OdVars::co_PDO5Devisor, &SCo_OdVars::co_PDO6Devisor,
                                       &SCo_OdVars::co_PDO7Devisor, &SCo_OdVars::co_PDO8Devisor};
// Here the order matters: co_clearTPDOTransmitFlag uses the PDO number less one as the position.
constexpr U16Member kMyTransmitFlags[8] = {
    &SCo_OdVars::co_my_PDO1TransmitFlags, &SCo_OdVars::co_my_PDO2TransmitFlags,
    &SCo_OdVars::co_my_PDO3TransmitFlags, &SCo_OdVars::co_my_PDO4TransmitFlags,
    &SCo_OdVars::co_my_PDO5TransmitFlags, &SCo_OdVars::co_my_PDO6TransmitFlags,
    &SCo_OdVars::co_my_PDO7TransmitFlags, &SCo_OdVars::co_my_PDO8TransmitFlags};

// The storage layout words and first-index offsets as the link table lists them (the K1921
// records have no range 6).
#define CO_RANGE_MEMBERS(r)                                                                           \
  &SCo_OdVars::co_SPIrange##r##rw, &SCo_OdVars::co_SPIrange##r##rwCRC, &SCo_OdVars::co_SPIrange##r##rwp, \
      &SCo_OdVars::co_SPIrange##r##rwpCRC, &SCo_OdVars::co_SPIrange##r##rwps, &SCo_OdVars::co_SPIrange##r##rwpsCRC
// co_bindLinkTable walks this list in step with the link table from position 6, so the order must
// stay block start then check word, for RW, WP and SWP, range by range. Six ranges fill positions
// 6 to 41, five ranges end at 35.
constexpr U16Member kLayoutWords[] = {CO_RANGE_MEMBERS(1), CO_RANGE_MEMBERS(2), CO_RANGE_MEMBERS(3),
                                      CO_RANGE_MEMBERS(4), CO_RANGE_MEMBERS(5),
#if !FW_IMAGE_K1921
                                      CO_RANGE_MEMBERS(6)
#endif
};
#undef CO_RANGE_MEMBERS
// Read in step with link positions 42 onwards, so the order is fixed here too.
constexpr U16Member kFirstOffsets[] = {&SCo_OdVars::co_first1000, &SCo_OdVars::co_first2000,
                                       &SCo_OdVars::co_first3000, &SCo_OdVars::co_first4000,
                                       &SCo_OdVars::co_first5000,
#if !FW_IMAGE_K1921
                                       &SCo_OdVars::co_first6000
#endif
};

// A word the link table points to; 0 where it has no entry.
uint16_t linkWord(const void* const* links, unsigned pos) {
  // The link table holds the addresses of constants, not the constants themselves, hence the extra
  // read.
  const void* p = links[pos];
  return p != nullptr ? *static_cast<const uint16_t*>(p) : 0;
}

}  // namespace

// Copies the table addresses and reads the layout words, without judging them: a null table is
// stored as null. co_Init makes that check afterwards. It has to run before co_ppcInit, which
// takes its cursors from these pointers.
void co_bindLinkTable(TCo_OdVars* ppc, const void* const* links) {
  ppc->co_odIndexSize = linkWord(links, COOD_LINKS__NUM_OF_INDEXES);
  ppc->OD_TBL1 = static_cast<const uint16_t*>(links[COOD_LINKS__OD_TBL1]);
  ppc->OD_TBL2 = static_cast<const uint16_t*>(links[COOD_LINKS__OD_TBL2]);
  ppc->OD_TBL3 = static_cast<void* const*>(links[COOD_LINKS__OD_TBL3]);
  ppc->TYPE_DEF_TABLE = static_cast<const uint16_t*>(links[COOD_LINKS__TYPE_DEF_TBL]);
  ppc->OD_CALLBACK_TBL = static_cast<const TCoODCallback*>(links[COOD_LINKS__CALLBACK_TBL]);
  unsigned i = 0;
  for (const U16Member m : kLayoutWords) ppc->*m = linkWord(links, COOD_LINKS__RANGE_1RW + i++);
  i = 0;
  for (const U16Member m : kFirstOffsets) ppc->*m = linkWord(links, COOD_LINKS__1000 + i++);
}

// Tries three sources in turn: the ID in the record, the dictionary default of index 0x2000, and
// the fixed default. The record itself is not changed.
uint16_t co_activeNodeID(const TCo_OdVars* ppc) {
  if (co_nodeIDValid(ppc->co_nodeID)) return ppc->co_nodeID;
  // The search reads through the tables, so an unbound channel goes straight to the fixed default.
  if (ppc->OD_TBL1 != nullptr && ppc->co_odIndexSize != 0) {
    const uint16_t* tbl1 = nullptr;
    const uint16_t* tbl2 = nullptr;
    co_findODIndex(ppc, 0x2000, &tbl1, &tbl2);
    // Without this check the default of a neighbouring index could be taken for a node ID.
    if (co_odIndexAt(tbl1) == 0x2000) {
      const uint32_t def = co_odDefault(ppc, tbl1, tbl2);
      if (co_nodeIDValid(def)) return static_cast<uint16_t>(def);
    }
  }
  return CO_DEFAULT_NODE_ID;
}

// Puts the record into its start state but leaves the table bindings alone. The tables should be
// bound first, since the cursors are copied from them; null tables are tolerated and give null
// cursors. The node state ends as BOOTUP, which keeps co_1ms_calc and co_Background idle.
void co_ppcInit(TCo_OdVars* ppc) {
  // 1. Communication area.
  ppc->co_deviceType = 0;
  ppc->co_errorRegister = 0;
  // Step 4 loads the heartbeat counters from these two periods, so they have to be set before it.
  ppc->co_CHBT = 2000;
  ppc->co_PHBT = 1000;
  for (const U32Member m : kRPDOCOBID) ppc->*m = 0;
  ppc->co_transType = 0;
  for (const U32Member m : kMappings) ppc->*m = 0;
  for (const U16Member m : kTPDOTimes) ppc->*m = 100;  // TPDO COB-IDs are left to co_PDOInit
  // 2. Node.
  ppc->co_nodeID = 1;
  ppc->co_bitRate = 3;
  ppc->co_protectBit = 0;
  for (const U32Member m : kNodeSets) ppc->*m = 0;
  for (const U32Member m : kHeartbeatMasks) ppc->*m = 0;
  ppc->co_heartbeatAutoStart = 1;
  ppc->co_heartbeatAutoRecovery = 1;
  ppc->co_nodeState = BOOTUP;
  ppc->co_emergencyErrorCode = 0;
  ppc->co_deviceErrorState = 0;
  ppc->co_ODCommand = 0;
  // 3. Browsing view and cursors on the first entry.
  ppc->co_currentODIndex = 0x1000;
  ppc->co_currentODSubIndex = 0;
  ppc->co_profileAccessMask = 0;
  const uint16_t* first1 = ppc->OD_TBL1;
  // Pairs the first index with the very start of OD_TBL2, so the generated tables must place the
  // record of the first index at offset 0.
  const uint16_t* first2 = ppc->OD_TBL2;
  ppc->co_currentWordODTbl1 = first1;
  ppc->co_currentWordODTbl2 = first2;
  ppc->co_shadow_currentWordODTbl1 = first1;
  ppc->co_shadow_currentWordODTbl2 = first2;
  // Each context gets its own cursor pair, so one search does not move the position of another.
  ppc->co_SDOcurrentWordODTbl1 = first1;
  ppc->co_SDOcurrentWordODTbl2 = first2;
  ppc->Z_co_SDOcurrentWordODTbl1 = first1;
  ppc->Z_co_SDOcurrentWordODTbl2 = first2;
  ppc->co_PDOcurrentWordODTbl1 = first1;
  ppc->co_PDOcurrentWordODTbl2 = first2;
  ppc->co_PDOMAPcurrentWordODTbl1 = first1;
  ppc->co_PDOMAPcurrentWordODTbl2 = first2;
  const bool bound = first1 != nullptr && ppc->co_odIndexSize != 0;
  ppc->co_currentAccessMask = (bound && ppc->TYPE_DEF_TABLE) ? ppc->TYPE_DEF_TABLE[0] : 0;
  // Points at the last pair, not past it: with 40 indices it is first1 + 78. Without the bound
  // test an empty table would make the subtraction wrap.
  ppc->co_endODTbl1 = bound ? first1 + 2u * (ppc->co_odIndexSize - 1u) : first1;
  // 4. Heartbeat and PDO counters.
  ppc->co_emcyNewState = 4;
  // Starts with a full period, so the first interval is not cut short.
  ppc->co_prodHBTimeCounter = ppc->co_PHBT;
  ppc->co_consHBTimeCounter = ppc->co_CHBT;
  for (const U16Member m : kPDOCounters) ppc->*m = 0;
  // 5. SDO client and PDO scheduling.
  ppc->co_SDOrequestFlag = 0;
#if !FW_IMAGE_K1921
  ppc->requestR = 0;
  ppc->requestW = 0;
#endif
  ppc->co_secretProtectBit = 0;
  ppc->co_PDOMappingFlags = 0;
  ppc->co_PDOTransmitFlags = 0;
  ppc->co_PDOTransmitEna = 0xFF;
  ppc->co_PDOReceiveEna = 0xFF;
  ppc->co_NumOfNextPDO = 1;
  for (const U16Member m : kMyTransmitFlags) ppc->*m = 0;
  // 6. Start requests, bookkeeping, shadow view.
#if !FW_IMAGE_K1921
  ppc->load_params_from_SPI = 1;
  ppc->co_requestReInit = 0;
  ppc->InterfaceReinitHandler = nullptr;
#else
  ppc->co_requestCANInit = 0;
#endif
  for (const U32Member m : kClearedWords) ppc->*m = 0;
  ppc->co_shadow_currentODIndex = 0x1000;
  ppc->co_shadow_currentODSubIndex = 0;
  ppc->ISRDroppingCounter = 0;
}

#if !FW_IMAGE_K1921

namespace {


// Restore order of the fifteen blocks at start: per range RW, WP, SWP.
void restoreAllBlocks(TCo_OdVars* ppc) {
  // The hook takes the class before the range, the reverse of the loop nesting. The blocks run 1
  // RW, 1 WP, 1 SWP, 2 RW and so on up to range 5.
  for (uint16_t r = 1; r <= 5; ++r) {
    for (uint16_t t = 1; t <= 3; ++t) co_hooks.paramInstauration(ppc, t, r);
  }
}

}  // namespace

// Errors are counted and the start goes on, so the record ends in a defined state even with bad
// settings. The count decides settingsIsCorrect at the end, and the periodic and background work
// run only when it is 1. The settings record must be writable, because an invalid node ID is
// replaced in it.
void co_Init(TCo_OdVars* ppc, T_CANOPENDRV_Settings* settings) {
  uint16_t errors = 0;
  // Cleared first, so periodic work that interrupts a repeated start does not use a half-built
  // record.
  ppc->nodeStatus.settingsIsCorrect = 0;

  // 1. Tables and storage layout from the link table. A missing table, or one without
  //    indices, cannot be searched: the channel stays silent.
  const TCoodLinks* links = settings->cood_links;
  bool tables = links != nullptr;
  if (tables) {
    co_bindLinkTable(ppc, *links);
    // The index count is checked along with the pointers, because the search needs at least one
    // pair.
    tables = ppc->co_odIndexSize != 0 && ppc->OD_TBL1 && ppc->OD_TBL2 && ppc->OD_TBL3 &&
             ppc->TYPE_DEF_TABLE && ppc->OD_CALLBACK_TBL;
  }
  if (!tables) ++errors;

  // 2. Defaults.
  co_ppcInit(ppc);

  // 3.-5. Network interface.
  ppc->NetworkInterface = settings->networkInterface;
  // An unknown interface falls back to CAN but still counts as an error, so the channel is set up
  // and yet stays inactive.
  if (ppc->NetworkInterface != NET_INTERFACE_CAN && ppc->NetworkInterface != NET_INTERFACE_NOT_CAN) {
    ppc->NetworkInterface = NET_INTERFACE_CAN;
    ++errors;
  }
  if (ppc->NetworkInterface == NET_INTERFACE_CAN) {
    ppc->CANRegs = settings->CAN_links.CANRegs;
    ppc->InterfaceReinitHandler = co_CANInit;
    const uint16_t code = settings->CAN_links.bitRate;
    // Codes 2 to 6 are taken as they are; anything else becomes 3 and is not counted as an error.
    // A code of 7, for example, starts with 3.
    ppc->co_bitRate = (code < 2 || code > 6) ? 3 : code;
    // The array is how an interrupt gets from its controller to the channel record. Any other
    // register address gets no entry and counts as an error.
    if (ppc->CANRegs == CO_CAN0_REGS) {
      co_ISRToVarsArray[0] = ppc;
    } else if (ppc->CANRegs == CO_CAN1_REGS) {
      co_ISRToVarsArray[1] = ppc;
    } else {
      ++errors;
    }
  } else {
    ppc->InterfaceTxFIFO = settings->InterfaceTxFIFO;
    ppc->InterfaceRxFIFO = settings->InterfaceRxFIFO;
    // One missing FIFO disables both, so the pair is either complete or entirely null.
    if (ppc->InterfaceTxFIFO == nullptr || ppc->InterfaceRxFIFO == nullptr) {
      ppc->InterfaceTxFIFO = nullptr;
      ppc->InterfaceRxFIFO = nullptr;
      ++errors;
    }
  }

  // 6. Callback tag.
  ppc->co_callbackTag = settings->callbackTag;
  if (ppc->co_callbackTag == 0) ++errors;

  // 7. Node ID; the settings record itself is corrected.
  if (!co_nodeIDValid(settings->defaultNodeID)) settings->defaultNodeID = CO_DEFAULT_NODE_ID;
  // Replaces the 1 set by co_ppcInit, so it has to follow that call.
  ppc->co_nodeID = settings->defaultNodeID;

  // Everything in this block reads through the tables, so it is skipped when one is missing.
  if (tables) {
    // 8. Stored parameters override node ID and bit rate taken above.
    if (ppc->load_params_from_SPI == 1) {
      ppc->co_protectBit = 0;
      restoreAllBlocks(ppc);
    }
    // 9. PDOs and the browsing view.
    ppc->co_ODCommand = 0;
    // Runs after the restore so that the PDOs are set up from the stored parameters instead of the
    // defaults.
    co_hooks.PDOInit(ppc);
    // Fills the browsing view from the first entry, where co_ppcInit left the cursor.
    co_ODEParamRefresh(ppc, 1, ppc->co_currentWordODTbl1, ppc->co_currentWordODTbl2);
  }
  // The state leaves BOOTUP even after errors, so it is settingsIsCorrect that holds back a badly
  // configured channel.
  ppc->co_nodeState = PREOPERATIONAL;

  // 10.
  ppc->nodeStatus.settingsIsCorrect = errors == 0 ? 1 : 0;
}

void co_ReInit(TCo_OdVars* ppc) {
  co_hooks.PDOInit(ppc);
  // In CAN mode the handler is co_CANInit, which co_Init only stores and does not call. In FIFO
  // mode it stays null and just the PDOs are set up again.
  if (ppc->InterfaceReinitHandler) ppc->InterfaceReinitHandler(ppc);
}

void co_Background(TCo_OdVars* ppc) {
  // Both tests are needed: BOOTUP covers a start in progress, the flag a start that ended with
  // errors.
  if (ppc->co_nodeState == BOOTUP || !ppc->nodeStatus.settingsIsCorrect) return;
  co_hooks.ODexpositor_for_background(ppc);
  if (ppc->requestR == 1) {
    co_hooks.SDOrequestRead(ppc);
    ppc->requestR = 0;
  }
  if (ppc->requestW == 1) {
    co_hooks.SDOrequestWrite(ppc);
    ppc->requestW = 0;
  }
  // Cleared before the work, so a request raised meanwhile by an interrupt is served next pass.
  if (ppc->co_requestReInit == 1) {
    ppc->co_requestReInit = 0;
    co_ReInit(ppc);
  }
}

#endif  // !FW_IMAGE_K1921

// One pass of the periodic work, meant for a steady 1 ms call. The heartbeat, the dictionary
// service and the SDO client also run before the node is operational; PDO scheduling waits for
// that state.
void co_1ms_calc(TCo_OdVars* ppc) {
#if FW_IMAGE_K1921
  if (ppc->co_nodeState == BOOTUP) return;
#else
  if (ppc->co_nodeState == BOOTUP || !ppc->nodeStatus.settingsIsCorrect) return;
#endif
  co_hooks.produceHeartbeat(ppc);
  co_hooks.checkForCHBT(ppc);
  co_hooks.ODexpositor_for_ISR(ppc);
  // The client sends a prepared request (flag 1 -> 2) and ends one left unanswered too long;
  // it keeps the flag itself, since a refused send must not read as sent.
  co_hooks.sendSDOrequest(ppc);
  if (ppc->co_nodeState == OPERATIONAL) co_hooks.PDOSchedule(ppc);
#if FW_IMAGE_K1921
  // This image enables block transfer and bus recovery by settings; the other images run block
  // transfer on every pass.
  if (ppc->settings.BlockTransfer_ena) co_hooks.SMBlockTransfer(ppc);
  if (ppc->settings.AutoBusON_ena) co_CANBusOnRecovery(ppc);
#else
  co_hooks.SMBlockTransfer(ppc);
  // In FIFO mode messages are handled by polling here: finished transmissions first, then received
  // messages.
  if (ppc->NetworkInterface == NET_INTERFACE_NOT_CAN) {
    co_INTERFACE_process_transmitted_msg(ppc);
    co_INTERFACE_process_received_msg(ppc);
  }
#endif
}

// Used by the interface-mode completion handling of the message layer.
void co_clearTPDOTransmitFlag(TCo_OdVars* ppc, uint16_t tpdo) {
  // Numbers start at 1, so 3 clears co_my_PDO3TransmitFlags. Numbers outside 1 to 8 are ignored,
  // which keeps the index within the table.
  if (tpdo >= 1 && tpdo <= 8) ppc->*kMyTransmitFlags[tpdo - 1] = 0;
}
