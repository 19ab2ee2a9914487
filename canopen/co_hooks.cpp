// The protocol parts as the channel work reaches them: all of them, in every image.
#include "canopen/co_hooks.h"

#include "canopen/co_block_transfer.h"
#include "canopen/co_nmt.h"
#include "canopen/co_pdo.h"
#include "canopen/co_sdo.h"
#include "canopen/co_storage.h"

constinit TCo_Hooks co_hooks = {
    .produceHeartbeat = co_produceHeartbeat,
    .checkForCHBT = co_checkForCHBT,
    .ODexpositor_for_ISR = co_ODexpositor_for_ISR,
    .sendSDOrequest = co_sendSDOrequest,
    .PDOSchedule = co_PDOSchedule,
    .SMBlockTransfer = SMBlockTransfer,
    .ODexpositor_for_background = co_ODexpositor_for_background,
    .SDOrequestRead = co_SDOrequestRead,
    .SDOrequestWrite = co_SDOrequestWrite,
    .paramInstauration = co_ODexpositor_paramInstauration,
    .PDOInit = co_PDOInit,
    .PDOWasReceived = co_PDOWasReceived,
    .SDOAnswerWasRecieved = co_SDOAnswerWasRecieved,
    .receiveSDOrequest = co_receiveSDOrequest,
    .heartbeatWasReceived = co_heartbeatWasReceived,
    .heartbeatWasSent = co_heartbeatWasSent,
    .toOperational = co_toOperational,
    .BlockTransferRxISR = BlockTransferRxISR,
    .BlockTransferTxISR = BlockTransferTxISR,
};
