#pragma once
// Channel record: everything of one CANopen channel — the values of the communication area of
// the dictionary, the node state, the cursors, the resolved PDO tables, the SDO client, block
// transfer, and the bindings to the dictionary tables and the CAN hardware. The dictionary
// tables address its members directly, so members keep their names and their order.
//
// Two layouts: the dio_module layout and the K1921 layout (traction images), which lacks the
// interface-mode members and the range-6 storage words and carries the adapter's hardware
// members and settings at its end (filled by the K1921 adapter's co1_Init / co2_Init).
#include <cstdint>

#include "canopen/co_block_transfer_records.h"
#include "canopen/co_msg.h"
#include "canopen/co_od.h"
#include "platform/core/fw_image.h"

// Node states.
inline constexpr uint16_t BOOTUP = 0;
inline constexpr uint16_t STOPPED = 4;
inline constexpr uint16_t OPERATIONAL = 5;
inline constexpr uint16_t PREOPERATIONAL = 127;

// Network interface of a channel.
inline constexpr uint16_t NET_INTERFACE_CAN = 0;
inline constexpr uint16_t NET_INTERFACE_NOT_CAN = 1;

// Request block to the parameter memory.
struct S_UserMemoryContext {
  uint16_t MemStartAddr;  // byte address in parameter memory
  void* MCUStartAddr;     // RAM address
  uint16_t data_length;   // bytes
};
using T_UserMemoryContext = S_UserMemoryContext;

struct SnodeStatus {
  uint8_t settingsIsCorrect;  // 1 when co_Init accepted the settings
};
using TnodeStatus = SnodeStatus;

using TCoChannelOp = uint16_t (*)(TCo_OdVars* ppc);

#if FW_IMAGE_K1921
// Bit-timing table of the K1921 adapter, indexed by bit-rate code - 1.
struct STCANSpeedTableOptions {
  uint16_t co_DIV8[6];
  uint16_t co_BRP[6];
  uint16_t co_TSEG1[6];
  uint16_t co_TSEG2[6];
  uint16_t co_SJW[6];
};
using TCANSpeedTableOptions = STCANSpeedTableOptions;

// Per-channel settings that the image's network module fills before a channel starts.
struct S_CANOPEN_DRV_SETTINGS {
  uint16_t LoadParamsFromUserMemory_ena;
  uint16_t CAN_ISR_priority;
  uint16_t MultiPDO_ena;
  uint16_t RX_PDO_Callback_ena;
  uint16_t AutoBusON_ena;
  uint16_t BlockTransfer_ena;
  uint32_t BaseAdressCanRegisters;  // not used
  uint16_t CAN_IRQn;
  const TCANSpeedTableOptions* speedCANTablePointer;
  void (*resetCPU)();
};
using T_CANOPEN_DRV_SETTINGS = S_CANOPEN_DRV_SETTINGS;
#else
struct S_CAN_Links {
  uintptr_t CANRegs;  // controller base: CO_CAN0_REGS or CO_CAN1_REGS
  uint16_t bitRate;   // bit-rate code
};
using T_CAN_Links = S_CAN_Links;

// Argument of co_Init.
struct S_CANOPENDRV_Settings {
  uint16_t defaultNodeID;
  uint16_t networkInterface;  // NET_INTERFACE_CAN or NET_INTERFACE_NOT_CAN
  uint16_t callbackTag;
  const TCoodLinks* cood_links;  // the dictionary's link table (CO1_LINKS)
  T_CAN_Links CAN_links;
  T_INTERFACE_FIFO* InterfaceTxFIFO;
  T_INTERFACE_FIFO* InterfaceRxFIFO;
};
using T_CANOPENDRV_Settings = S_CANOPENDRV_Settings;
#endif

#define CO_PDO_MAPPING_WORDS(K, n) \
  uint32_t co_##K##PDO##n##_1Mapping, co_##K##PDO##n##_2Mapping, co_##K##PDO##n##_3Mapping, co_##K##PDO##n##_4Mapping
#define CO_PDO_RESOLVED(K)                                                                   \
  void *co_##K##PDO1_addr[4], *co_##K##PDO2_addr[4], *co_##K##PDO3_addr[4], *co_##K##PDO4_addr[4], \
      *co_##K##PDO5_addr[4], *co_##K##PDO6_addr[4], *co_##K##PDO7_addr[4], *co_##K##PDO8_addr[4]; \
  uint16_t co_##K##PDO1_startBit[4], co_##K##PDO2_startBit[4], co_##K##PDO3_startBit[4],          \
      co_##K##PDO4_startBit[4], co_##K##PDO5_startBit[4], co_##K##PDO6_startBit[4],               \
      co_##K##PDO7_startBit[4], co_##K##PDO8_startBit[4];                                         \
  uint16_t co_##K##PDO1_numOfBits[4], co_##K##PDO2_numOfBits[4], co_##K##PDO3_numOfBits[4],       \
      co_##K##PDO4_numOfBits[4], co_##K##PDO5_numOfBits[4], co_##K##PDO6_numOfBits[4],            \
      co_##K##PDO7_numOfBits[4], co_##K##PDO8_numOfBits[4]
#define CO_SCALE_SLOT(s) uint16_t co_scaleNum##s, co_scaleNum##s##Format
#define CO_RANGE_WORDS(r)                                                                \
  uint16_t co_SPIrange##r##rw, co_SPIrange##r##rwCRC, co_SPIrange##r##rwp, co_SPIrange##r##rwpCRC, \
      co_SPIrange##r##rwps, co_SPIrange##r##rwpsCRC

struct SCo_OdVars {
  // 0x1000, 0x1001, 0x1002, 0x1014: exposed only.
  uint32_t co_deviceType;
  uint16_t co_errorRegister;
  uint32_t co_deviceState;
  uint32_t co_emcyCOBID;
  // Heartbeat supervision window and production period, ms.
  uint32_t co_CHBT;
  uint32_t co_PHBT;
  // Identity 0x1018; the images set product code and revision before the channel starts.
  uint32_t co_vendorID;
  uint32_t co_productCode;
  uint32_t co_revisionNumber;
  uint32_t co_serialNumber;
  // SDO parameters 0x1200, 0x1280: exposed only.
  uint32_t co_csrxCOBID;
  uint32_t co_sctxCOBID;
  uint32_t co_cstxCOBID;
  uint32_t co_scrxCOBID;
  uint16_t co_ssNODEID;
  // RPDO COB-IDs and the one transmission type shared by all PDO communication records.
  uint32_t co_RPDO1COBID;
  uint16_t co_transType;
  uint32_t co_RPDO2COBID, co_RPDO3COBID, co_RPDO4COBID, co_RPDO5COBID, co_RPDO6COBID, co_RPDO7COBID,
      co_RPDO8COBID;
  CO_PDO_MAPPING_WORDS(R, 1);
  CO_PDO_MAPPING_WORDS(R, 2);
  CO_PDO_MAPPING_WORDS(R, 3);
  CO_PDO_MAPPING_WORDS(R, 4);
  CO_PDO_MAPPING_WORDS(R, 5);
  CO_PDO_MAPPING_WORDS(R, 6);
  CO_PDO_MAPPING_WORDS(R, 7);
  CO_PDO_MAPPING_WORDS(R, 8);
  // TPDO COB-IDs, inhibit times (100 us) and event timers (ms).
  uint32_t co_TPDO1COBID;
  uint16_t co_TPDO1ITime;
  uint16_t co_compatEntry;
  uint16_t co_TPDO1EventTimer;
  uint32_t co_TPDO2COBID;
  uint16_t co_TPDO2ITime, co_TPDO2EventTimer;
  uint32_t co_TPDO3COBID;
  uint16_t co_TPDO3ITime, co_TPDO3EventTimer;
  uint32_t co_TPDO4COBID;
  uint16_t co_TPDO4ITime, co_TPDO4EventTimer;
  uint32_t co_TPDO5COBID;
  uint16_t co_TPDO5ITime, co_TPDO5EventTimer;
  uint32_t co_TPDO6COBID;
  uint16_t co_TPDO6ITime, co_TPDO6EventTimer;
  uint32_t co_TPDO7COBID;
  uint16_t co_TPDO7ITime, co_TPDO7EventTimer;
  uint32_t co_TPDO8COBID;
  uint16_t co_TPDO8ITime, co_TPDO8EventTimer;
  CO_PDO_MAPPING_WORDS(T, 1);
  CO_PDO_MAPPING_WORDS(T, 2);
  CO_PDO_MAPPING_WORDS(T, 3);
  CO_PDO_MAPPING_WORDS(T, 4);
  CO_PDO_MAPPING_WORDS(T, 5);
  CO_PDO_MAPPING_WORDS(T, 6);
  CO_PDO_MAPPING_WORDS(T, 7);
  CO_PDO_MAPPING_WORDS(T, 8);
  // Node ID 1..127, bit-rate code, free words, 0x2004 (read by no code), write protection.
  uint16_t co_nodeID;
  uint16_t co_bitRate;
  uint16_t co_specialData1, co_specialData2, co_specialData3, co_specialData4;
  uint32_t co_secretCode;
  uint16_t co_protectBit;
  // Node bit sets: node n at bit (n mod 32) of word n / 32.
  uint32_t co_devicePresentFlag0, co_devicePresentFlag1, co_devicePresentFlag2, co_devicePresentFlag3;
  uint32_t co_deviceGlobalPresent0, co_deviceGlobalPresent1, co_deviceGlobalPresent2, co_deviceGlobalPresent3;
  uint32_t co_heartbeatFlag0, co_heartbeatFlag1, co_heartbeatFlag2, co_heartbeatFlag3;
  uint32_t co_heartbeatMask0, co_heartbeatMask1, co_heartbeatMask2, co_heartbeatMask3;
  uint16_t co_heartbeatAutoStart;
  uint16_t co_heartbeatAutoRecovery;
  uint16_t co_nodeState;
  uint16_t co_emergencyErrorCode;  // 0x1FC2 heartbeat lost, 0x189C parameter restore failed
  uint32_t co_deviceErrorState;
  // Dictionary command word and browsing view (0x2080).
  uint16_t co_ODCommand;
  uint16_t co_currentODIndex;
  uint16_t co_currentODSubIndex;
  uint16_t co_currentODEText;
  uint16_t co_currentODEFormat;
  uint16_t co_currentODEMin;
  uint16_t co_currentODEMax;
  uint16_t co_currentODEDefault;
  uint16_t co_currentODEMinLow;
  uint16_t co_currentODEMaxLow;
  uint16_t co_currentODEDefaultLow;
  uint16_t co_currentODEAddrHigh;
  uint16_t co_currentODEAddrLow;
  uint16_t co_currentODEType;
  uint16_t co_odIndexSize;
  uint32_t co_defaultIndex1;
  uint32_t co_defaultIndex2;
  uint16_t co_maskElement01, co_maskElement23, co_maskElement45, co_maskElement67, co_maskElement89,
      co_maskElementAB, co_maskElementCD, co_maskElementEF;
  uint16_t co_profileAccessMask;  // browsing group mask
  // Scale slots 0x00..0x1F (value and format word), exposed as 0x2100 + slot.
  CO_SCALE_SLOT(0); CO_SCALE_SLOT(1); CO_SCALE_SLOT(2); CO_SCALE_SLOT(3);
  CO_SCALE_SLOT(4); CO_SCALE_SLOT(5); CO_SCALE_SLOT(6); CO_SCALE_SLOT(7);
  CO_SCALE_SLOT(8); CO_SCALE_SLOT(9); CO_SCALE_SLOT(A); CO_SCALE_SLOT(B);
  CO_SCALE_SLOT(C); CO_SCALE_SLOT(D); CO_SCALE_SLOT(E); CO_SCALE_SLOT(F);
  CO_SCALE_SLOT(10); CO_SCALE_SLOT(11); CO_SCALE_SLOT(12); CO_SCALE_SLOT(13);
  CO_SCALE_SLOT(14); CO_SCALE_SLOT(15); CO_SCALE_SLOT(16); CO_SCALE_SLOT(17);
  CO_SCALE_SLOT(18); CO_SCALE_SLOT(19); CO_SCALE_SLOT(1A); CO_SCALE_SLOT(1B);
  CO_SCALE_SLOT(1C); CO_SCALE_SLOT(1D); CO_SCALE_SLOT(1E); CO_SCALE_SLOT(1F);
  uint16_t co_blockTransferCommand;  // 0x2700
  // Dictionary cursors, one pair per context (the Z_ pair is only initialised).
  const uint16_t* co_currentWordODTbl1;  // browsing, 1 ms
  const uint16_t* co_currentWordODTbl2;
  uint16_t co_currentAccessMask;
  const uint16_t* co_shadow_currentWordODTbl1;  // save, restore, defaults: background
  const uint16_t* co_shadow_currentWordODTbl2;
  const uint16_t* co_SDOcurrentWordODTbl1;  // SDO server: CAN interrupt
  const uint16_t* co_SDOcurrentWordODTbl2;
  const uint16_t* Z_co_SDOcurrentWordODTbl1;
  const uint16_t* Z_co_SDOcurrentWordODTbl2;
  const uint16_t* co_PDOcurrentWordODTbl1;
  const uint16_t* co_PDOcurrentWordODTbl2;
  const uint16_t* co_PDOMAPcurrentWordODTbl1;
  const uint16_t* co_PDOMAPcurrentWordODTbl2;
  const uint16_t* co_endODTbl1;  // last pair of OD_TBL1
  // Heartbeat bookkeeping; the mailbox and backup words are only cleared.
  uint32_t co_MailboxMDRL, co_MailboxMDRH, co_MailboxMID;
  uint32_t co_flagBackUp0, co_flagBackUp1, co_flagBackUp2, co_flagBackUp3;
  uint32_t co_backupEEC, co_backupER, co_backupDES;
  uint32_t co_consHBTimeCounter;
  uint32_t co_prodHBTimeCounter;
  uint32_t co_emcyNewState;
  // Shadow view (address halves low, high).
  uint16_t co_shadow_currentODIndex;
  uint16_t co_shadow_currentODSubIndex;
  uint16_t co_shadow_currentODEText;
  uint16_t co_shadow_currentODEFormat;
  uint16_t co_shadow_currentODEMin;
  uint16_t co_shadow_currentODEMax;
  uint16_t co_shadow_currentODEDefault;
  uint16_t co_shadow_currentODEMinLow;
  uint16_t co_shadow_currentODEMaxLow;
  uint16_t co_shadow_currentODEDefaultLow;
  uint16_t co_shadow_currentODEAddrLow;
  uint16_t co_shadow_currentODEAddrHigh;
  uint16_t co_shadow_currentODEType;
  // SDO client.
  uint16_t co_SDOrequestIndex;
  uint16_t co_SDOrequestSubIndex;
  uint16_t co_SDOrequestData;
  uint16_t co_SDOrequestDataH;
  uint16_t co_SDOrequestStatus;  // 14-8 server node, 15 done, 7-0 result (0xFF pending)
  uint16_t co_SDOrequestFlag;    // 0 idle, 1 to be sent, 2 sent
#if !FW_IMAGE_K1921
  uint16_t requestR;
  uint16_t requestW;
#endif
  TMBOX_data SDOMsgData;
  // Second write protection; PDO scheduling.
  uint16_t co_secretProtectBit;
  uint16_t co_PDOMappingFlags;  // bit n-1 TPDO n valid, bit n+7 RPDO n valid
  uint16_t co_PDO1Devisor, co_PDO2Devisor, co_PDO3Devisor, co_PDO4Devisor, co_PDO5Devisor,
      co_PDO6Devisor, co_PDO7Devisor, co_PDO8Devisor;
  uint16_t co_NumOfNextPDO;
  uint16_t co_PDOTransmitFlags;
  uint16_t co_PDOTransmitEna;
  uint16_t co_PDOReceiveEna;
  uint16_t co_my_PDO1TransmitFlags, co_my_PDO2TransmitFlags, co_my_PDO3TransmitFlags,
      co_my_PDO4TransmitFlags, co_my_PDO5TransmitFlags, co_my_PDO6TransmitFlags,
      co_my_PDO7TransmitFlags, co_my_PDO8TransmitFlags;
  // Resolved mapping: variable address (null for a gap), first bit and width per entry.
  CO_PDO_RESOLVED(R);
  CO_PDO_RESOLVED(T);
  // Request block to the parameter memory.
  T_UserMemoryContext UM;
#if !FW_IMAGE_K1921
  uint16_t load_params_from_SPI;  // restore at start (1)
  uint16_t co_requestReInit;      // request for co_ReInit, consumed by the background work
#else
  uint16_t co_requestCANInit;  // request for co_CANInit, consumed by the background work
  uint16_t co_SDOSuspendedSend;
  uint16_t co_msDevisor;
#endif
  uint16_t ParamRestorationError;  // bit r-1: a block of range r fell back to defaults
  uint16_t co_callbackTag;         // passed to the dictionary callbacks
  uint32_t ISRDroppingCounter;     // cleared by every CAN interrupt
  // Dictionary tables.
  const uint16_t* OD_TBL1;
  const uint16_t* OD_TBL2;
  void* const* OD_TBL3;
  const uint16_t* TYPE_DEF_TABLE;
  const TCoODCallback* OD_CALLBACK_TBL;
  // Storage layout (byte addresses of block starts and check words) and first-index offsets.
  CO_RANGE_WORDS(1);
  CO_RANGE_WORDS(2);
  CO_RANGE_WORDS(3);
  CO_RANGE_WORDS(4);
  CO_RANGE_WORDS(5);
#if !FW_IMAGE_K1921
  CO_RANGE_WORDS(6);
#endif
  uint16_t co_first1000, co_first2000, co_first3000, co_first4000, co_first5000, co_first6000;
#if !FW_IMAGE_K1921
  TnodeStatus nodeStatus;
  uintptr_t CANRegs;       // controller base (chip mode)
  uint16_t NetworkInterface;  // NET_INTERFACE_CAN or NET_INTERFACE_NOT_CAN
  TCoChannelOp InterfaceReinitHandler;  // co_CANInit in chip mode, none in interface mode
  TBlockTransfer BT;
  T_INTERFACE_FIFO* InterfaceTxFIFO;
  T_INTERFACE_FIFO* InterfaceRxFIFO;
#else
  // K1921 adapter members, filled by co1_Init / co2_Init. Register blocks are chip addresses
  // that the adapter reaches through fw::block_at.
  uintptr_t CAN_NODE_REGS;  // CAN_REGS + 0x200 (node 0) or + 0x300 (node 1)
  uintptr_t CAN_REGS;       // the CAN module, 0x80070000
  uint16_t CAN_NODE_MO_OFFSET;  // first message object of the channel: 0 or 128
  uint16_t CAN_NODE_LIST;       // list of the channel's objects: 1 or 2
  uint16_t CAN_MO_ISR_LINE;     // interrupt output line: 1 or 2
  uint16_t CAN_NVIC_ISR_LINE;   // copy of settings.CAN_IRQn
  void (*GpioInit)(TCo_OdVars* ppc);
  void (*CANINTDisable)(TCo_OdVars* ppc);
  void (*CANINTEnable)(TCo_OdVars* ppc);
  TBlockTransfer* BT;  // CAN1BlockTransfer or CAN2BlockTransfer
  T_CANOPEN_DRV_SETTINGS settings;
#endif
  // Milliseconds the SDO client has waited for its answer (it gives up after a bounded time).
  uint16_t co_SDOrequestTimer;
  // Outcome of the last storage command of co_ODCommand (0 OK; canopen/co_storage.h).
  uint16_t co_storageStatus;
  // Received frames dropped for being shorter than their kind needs (held at 65535; the
  // status word 0x2017 shows it too, canopen/co_status.h).
  uint16_t co_shortFrames;
};

#undef CO_PDO_MAPPING_WORDS
#undef CO_PDO_RESOLVED
#undef CO_SCALE_SLOT
#undef CO_RANGE_WORDS

// The initialised data of a record: only the block-transfer part; co_ppcInit loads the rest.
#if FW_IMAGE_K1921
#define T_CO_OD_VARS_DEFAULTS {}
#else
#define T_CO_OD_VARS_DEFAULTS {.BT = TBLOCK_TRANSFER_DEFAULTS}
#endif

extern TCo_OdVars co1_vars;
#if FW_IMAGE_K1921
extern TCo_OdVars co2_vars;
#else
// Which record belongs to which controller, for the CAN interrupt handlers: 0 CAN0, 1 CAN1.
extern TCo_OdVars* co_ISRToVarsArray[3];
#endif

// Loads the defaults of the record (called by co_Init, and by co1_Init/co2_Init on K1921).
void co_ppcInit(TCo_OdVars* ppc);
// First step of every channel start: the dictionary tables and the storage layout (layout words,
// first-index offsets) from the channel's link table.
void co_bindLinkTable(TCo_OdVars* ppc, const void* const* links);
// 1 ms work, from the 1 ms interrupt after the block-transfer interface's ms_calc.
void co_1ms_calc(TCo_OdVars* ppc);

#if !FW_IMAGE_K1921
// Binds and starts a channel. Does not touch the controller: the caller runs co_CANInit after.
// A rejected setting leaves nodeStatus.settingsIsCorrect 0 and the channel silent.
void co_Init(TCo_OdVars* ppc, T_CANOPENDRV_Settings* settings);
// Re-resolves the PDOs and re-initialises the hardware (background context).
void co_ReInit(TCo_OdVars* ppc);
// Background work, once per background pass.
void co_Background(TCo_OdVars* ppc);
#endif

// Marks TPDO n (1..8) as gone out: clears co_my_PDOnTransmitFlags (transmit completion).
void co_clearTPDOTransmitFlag(TCo_OdVars* ppc, uint16_t tpdo);

// Node ID that the channel applies to identifiers: co_nodeID when it is 1..127, else the
// default of 0x2000 in the dictionary, else 1. Every identifier built from the node ID goes
// through it: with 0 or above 127 the node's answers would land on other nodes' identifiers.
uint16_t co_activeNodeID(const TCo_OdVars* ppc);
inline constexpr uint16_t CO_DEFAULT_NODE_ID = 1;
constexpr bool co_nodeIDValid(uint32_t id) { return id >= 1u && id <= 127u; }
