// The protocol parts as the channel work reaches them. A part that is linked in puts its
// function here; until then its entry stays null and the channel work skips it.
#include "canopen/co_hooks.h"

constinit TCo_Hooks co_hooks = {
    .produceHeartbeat = nullptr,
    .checkForCHBT = nullptr,
    .ODexpositor_for_ISR = nullptr,
    .sendSDOrequest = nullptr,
    .PDOSchedule = nullptr,
    .SMBlockTransfer = nullptr,
    .ODexpositor_for_background = nullptr,
    .SDOrequestRead = nullptr,
    .SDOrequestWrite = nullptr,
    .paramInstauration = nullptr,
    .PDOInit = nullptr,
    .PDOWasReceived = nullptr,
    .SDOAnswerWasRecieved = nullptr,
    .receiveSDOrequest = nullptr,
    .heartbeatWasReceived = nullptr,
    .heartbeatWasSent = nullptr,
    .toOperational = nullptr,
    .BlockTransferRxISR = nullptr,
    .BlockTransferTxISR = nullptr,
};
