#pragma once
// The protocol tests' channel (co1_vars) bound to their dictionary without any CAN binding: the
// tables with the record's defaults, and the storage layout as the channel start binds it.
#include "canopen/co_odvars.h"
#include "od_proto.h"

namespace proto {

inline TCo_OdVars& rec() { return co1_vars; }

// The record from its defaults, on the dictionary's tables.
inline void bind_tables(TCo_OdVars& v) {
  v = TCo_OdVars T_CO_OD_VARS_DEFAULTS;
  v.co_odIndexSize = od_proto::co1_numOfInd;
  v.OD_TBL1 = od_proto::CO1_OD_TBL1;
  v.OD_TBL2 = od_proto::CO1_OD_TBL2;
  v.OD_TBL3 = od_proto::CO1_OD_TBL3;
  v.TYPE_DEF_TABLE = od_proto::CO1_TYPE_DEF_TABLE;
  v.OD_CALLBACK_TBL = od_proto::CO1_OD_CALLBACK_TBL;
  co_ppcInit(&v);
}

// The storage layout and first-index offsets.
#define PROTO_LAYOUT(r)                                         \
  v.co_SPIrange##r##rw = od_proto::co1_SPIrange##r##rw;         \
  v.co_SPIrange##r##rwCRC = od_proto::co1_SPIrange##r##rwCRC;   \
  v.co_SPIrange##r##rwp = od_proto::co1_SPIrange##r##rwp;       \
  v.co_SPIrange##r##rwpCRC = od_proto::co1_SPIrange##r##rwpCRC; \
  v.co_SPIrange##r##rwps = od_proto::co1_SPIrange##r##rwps;     \
  v.co_SPIrange##r##rwpsCRC = od_proto::co1_SPIrange##r##rwpsCRC
inline void bind_layout(TCo_OdVars& v) {
  PROTO_LAYOUT(1);
  PROTO_LAYOUT(2);
  PROTO_LAYOUT(3);
  PROTO_LAYOUT(4);
  PROTO_LAYOUT(5);
  v.co_first1000 = od_proto::co1_first1000;
  v.co_first2000 = od_proto::co1_first2000;
  v.co_first3000 = od_proto::co1_first3000;
  v.co_first4000 = od_proto::co1_first4000;
  v.co_first5000 = od_proto::co1_first5000;
}
#undef PROTO_LAYOUT

}  // namespace proto
