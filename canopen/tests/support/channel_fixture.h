/*
 * Picks the dictionary form at compile time, points a channel record at its tables and swaps the
 * global hook table for one that logs. A test binds its record before any dictionary access, keeps
 * one recorder in scope while it drives the stack, and then compares the logged calls and
 * identifiers.
 */
#pragma once
// Test helpers: a channel record bound to the test dictionary in the stored form this image
// decodes, the other form for comparison, and a recorder of the protocol hooks.
#include <string>
#include <vector>

#include "canopen/co_hooks.h"
#include "canopen/co_odvars.h"
#include "od_fixture_plain.h"
#include "od_fixture_scrambled.h"

namespace cotest {

#if CO_OD_SCRAMBLED
namespace own_form = od_fixture_scrambled;
namespace other_form = od_fixture_plain;
inline uint16_t decode_other(uint16_t stored, uint16_t index) { return co_decodeFormatPlain(stored, index); }
#else
namespace own_form = od_fixture_plain;
namespace other_form = od_fixture_scrambled;
inline uint16_t decode_other(uint16_t stored, uint16_t index) { return co_decodeFormatScrambled(stored, index); }
#endif

// Binds the tables of the test dictionary into a record, as co_Init does from the link table.
inline void bind_tables(TCo_OdVars* ppc) {
  // Size and tables must come from the same form; the record's other fields are left as they were.
  ppc->co_odIndexSize = own_form::co1_numOfInd;
  ppc->OD_TBL1 = own_form::CO1_OD_TBL1;
  ppc->OD_TBL2 = own_form::CO1_OD_TBL2;
  ppc->OD_TBL3 = own_form::CO1_OD_TBL3;
  ppc->TYPE_DEF_TABLE = own_form::CO1_TYPE_DEF_TABLE;
  ppc->OD_CALLBACK_TBL = own_form::CO1_OD_CALLBACK_TBL;
}

// Records the calls of the protocol hooks by name, and puts the previous hooks back.
class HookRecorder {
 public:
  // The running table is saved before the body replaces it, and self_ is set before a new hook can
  // run.
  HookRecorder() : saved_(co_hooks) {
    self_ = this;
    // Lambdas without captures convert to plain function pointers, so they reach the recorder
    // through self_.
    co_hooks = TCo_Hooks{
        .produceHeartbeat = [](TCo_OdVars*) { self_->calls.push_back("produceHeartbeat"); },
        .checkForCHBT = [](TCo_OdVars*) { self_->calls.push_back("checkForCHBT"); },
        .ODexpositor_for_ISR = [](TCo_OdVars*) { self_->calls.push_back("ODexpositor_for_ISR"); },
        .sendSDOrequest = [](TCo_OdVars*) { self_->calls.push_back("sendSDOrequest"); },
        .PDOSchedule = [](TCo_OdVars*) { self_->calls.push_back("PDOSchedule"); },
        .SMBlockTransfer = [](TCo_OdVars*) { self_->calls.push_back("SMBlockTransfer"); },
        .ODexpositor_for_background = [](TCo_OdVars*) { self_->calls.push_back("ODexpositor_for_background"); },
        .SDOrequestRead = [](TCo_OdVars*) { self_->calls.push_back("SDOrequestRead"); },
        .SDOrequestWrite = [](TCo_OdVars*) { self_->calls.push_back("SDOrequestWrite"); },
        .paramInstauration =
            [](TCo_OdVars* ppc, uint16_t t, uint16_t r) {
              // Logged before on_restore runs, so hooks fired from inside it come later in calls;
              // t = 1 and r = 2 give "restore 1,2".
              self_->calls.push_back("restore " + std::to_string(t) + "," + std::to_string(r));
              if (self_->on_restore) self_->on_restore(ppc, t, r);
            },
        .PDOInit = [](TCo_OdVars*) { self_->calls.push_back("PDOInit"); },
        .PDOWasReceived =
            [](TCo_OdVars* ppc, uint16_t obj, uint16_t n) {
              self_->calls.push_back("PDOWasReceived " + std::to_string(obj) + "," + std::to_string(n));
              self_->read_frame(ppc, obj);
            },
        .SDOAnswerWasRecieved = [](TCo_OdVars* ppc) { self_->calls.push_back("SDOAnswer"); self_->read_frame(ppc, 10); },
        .receiveSDOrequest = [](TCo_OdVars* ppc) { self_->calls.push_back("SDORequest"); self_->read_frame(ppc, 11); },
        .heartbeatWasReceived = [](TCo_OdVars* ppc) { self_->calls.push_back("heartbeatWasReceived"); self_->read_frame(ppc, 12); },
        .heartbeatWasSent = [](TCo_OdVars*) { self_->calls.push_back("heartbeatWasSent"); },
        .toOperational = [](TCo_OdVars*) { self_->calls.push_back("toOperational"); },
        .BlockTransferRxISR = [](TCo_OdVars* ppc) { self_->calls.push_back("BlockTransferRxISR"); self_->read_frame(ppc, 13); },
        .BlockTransferTxISR = [](TCo_OdVars*) { self_->calls.push_back("BlockTransferTxISR"); },
    };
  }
  ~HookRecorder() { co_hooks = saved_; }
  // A copy would put the saved hooks back a second time when destroyed.
  HookRecorder(const HookRecorder&) = delete;
  HookRecorder& operator=(const HookRecorder&) = delete;

  // The logged text can differ from the hook's name: SDOAnswerWasRecieved logs "SDOAnswer" and
  // receiveSDOrequest logs "SDORequest".
  std::vector<std::string> calls;
  std::vector<uint32_t> read_ids;  // identifiers the receive handlers read
  void (*on_restore)(TCo_OdVars* ppc, uint16_t t, uint16_t r) = nullptr;

 private:
  // obj is the number the PDO hook was given, or a fixed 10 to 13 from the other receive hooks. A
  // read that does not return 0 adds no identifier, so read_ids can be shorter than the receive
  // entries in calls.
  void read_frame(TCo_OdVars* ppc, uint16_t obj) {
    uint8_t data[8] = {};
    sCANMsgObject msg{0, 0, 0, 0, data};
    if (co_ReadMessageFromInterface(ppc, obj, &msg) == 0) read_ids.push_back(msg.ui32MsgID);
  }
  TCo_Hooks saved_;
  // One recorder at a time: the pointer is shared by all instances and the destructor does not
  // reset it.
  static inline HookRecorder* self_ = nullptr;
};

}  // namespace cotest
