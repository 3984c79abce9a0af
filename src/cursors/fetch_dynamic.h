// The mixed and dynamic fetch engines: rowsets read through key slices that
// move with the client's scrolling (slices.h). Dispatched by fetch_dispatch.h.
//
// A mixed cursor's window is its keyset: a rowset inside it shows the rows of
// its keys, a deleted key's place as a deleted row. A move that leaves the
// window goes on from the rows shown as the result stands now, as a dynamic
// cursor's does: NEXT after the last key shown, PRIOR before the first,
// RELATIVE counted from the first. Before the start is answered only when
// nothing is read before the rowset, also from a window that began the result.
#pragma once

#include "backend/sccl.h"
#include "drv_ops.h"

errcode_t scs_p_ExtendedFetch_Mixed(PSCCL psccl, sgn32 irow, uns16 fFetchType, PRSET pRowSet);
errcode_t scs_p_ExtendedFetch_Dynamic(PSCCL psccl, sgn32 irow, uns16 fFetchType, PRSET pRowSet);
// pcRowsBefore as KS_GetKeySet_Dyn's.
errcode_t scs_p_ExtendedFetch_Dyn(PSCCL psccl, uns16 fFetchType, sgn32 irow, PRSET pRowSet,
                                  sgn32* pcRowsBefore = nullptr);
