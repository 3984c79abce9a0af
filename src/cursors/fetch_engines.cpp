// The keyset-driven and static fetch engines (fetch_engines.h): the
// keyset-driven engine re-reads each rowset by its keys on the client's own
// cursor and tags the rows whose keys have gone; the static engine reads the
// whole result into the snapshot once and copies rowsets from it. Both then
// read the old values or lock the rows their concurrency asks for. Dispatched
// by fetch_dispatch.cpp; the mixed engine calls the keyset-driven one.
#include "cursors/fetch_engines.h"

#include <algorithm>
#include <cstdint>
#include <vector>

#include "cursors/cursor_state.h"
#include "cursors/deleted_rows.h"
#include "cursors/ds_cache.h"
#include "cursors/engine_diagnostics.h"
#include "cursors/inner.h"
#include "cursors/key_params.h"
#include "cursors/keyset_store.h"
#include "cursors/old_values.h"
#include "cursors/row_locks.h"
#include "cursors/rowset_reads.h"
#include "cursors/snapshot.h"
#include "model/dataset_util.h"

namespace {

constexpr uns16 kNoRowsetReread = SCR_F_JOIN | SCR_F_GROUP_BY | SCR_F_UNION | SCR_F_AGGREGATE;

bool RereadsRows(PSCCL s) { return !(s->SelectRqstFlags & kNoRowsetReread); }

// The 0-based row of an absolute fetch over a result of RsltSetSize rows.
errcode_t RowFromAbsolute(PSCCL s, sgn32 irow, sgn32* pRow) {
  sgn32 row;
  if (irow > 0) {
    row = irow - 1;
  } else if (irow < 0) {
    row = s->RsltSetSize + irow;
    if (row < 0) {
      SC_RowPositionSet(s, 0);
      return ER_SCRL_RSLTSET_START;
    }
  } else {
    row = std::max<sgn32>(0, s->RsltSetSize - s->RSSize);
  }
  if (row >= s->RsltSetSize) {
    SC_RowPositionSet(s, RSP_AFTER_END);
    return ER_SCRL_RSLTSET_END;
  }
  *pRow = row;
  return ER_SUCCESS;
}

// Copies keyset statuses into the rowset's; errors (and, with bUpdatesOnce,
// updates) are reported once.
void StatusesFromKeyset(uns16* rgfKeys, sgn32 row, sgn32 n, PRSET pRowSet, bool bUpdatesOnce) {
  for (sgn32 i = 0; i < n; i++) {
    uns16& k = rgfKeys[row + i];
    pRowSet->rgfRowStatus[i] = k;
    if (k == SQL_ROW_ERROR || (bUpdatesOnce && k == SQL_ROW_UPDATED)) k = SQL_ROW_SUCCESS;
  }
}

// The old values read for the present keys from key row w0: one row per key,
// in order. Where each came with the key columns after its own, it is known
// by them (and they go); else only the count can tell.
errcode_t ValuesMatchKeys(PSCCL s, Dataset* v, Dataset* keys, sgn32 w0, const std::vector<char>& present,
                          bool* pMatch) {
  *pMatch = false;
  if (!v) return ER_GENERAL_ERROR;
  const uns16 nKeyCols = uns16(s->pKeySet->pLS_KeyCols->cUsed);
  const bool withKeys = s->pLS_TblCols && v->nCols == sgn32(s->pLS_TblCols->cUsed) + nKeyCols;
  if (!withKeys || v->nRows == 0) {
    *pMatch = v->nRows == sgn32(std::count(present.begin(), present.end(), 1));
    for (uns16 k = 0; withKeys && k < nKeyCols; k++) Dataset_ColDrop(v, uns16(v->nCols - 1));
    return ER_SUCCESS;
  }
  Dataset* vk = nullptr;
  errcode_t rc = Dataset_Copy(&vk, v);
  while (rc == ER_SUCCESS && vk->nCols > nKeyCols) rc = Dataset_ColDrop(vk, 0);
  for (uns16 k = 0; rc == ER_SUCCESS && k < nKeyCols; k++) rc = Dataset_ColDrop(v, uns16(v->nCols - 1));
  sgn32 j = 0;
  *pMatch = true;
  for (sgn32 i = 0; rc == ER_SUCCESS && *pMatch && i < sgn32(present.size()); i++) {
    if (!present[size_t(i)]) continue;
    int same = 0;
    if (j < vk->nRows) rc = Dataset_CompareRows(keys, uns32(w0 + i), vk, uns32(j++), &same);
    *pMatch = same != 0;
  }
  if (rc == ER_SUCCESS && j != vk->nRows) *pMatch = false;
  scs_p_DatasetFree(&vk);
  return rc;
}

}  // namespace

errcode_t scs_p_ExtendedFetch_KSD(PSCCL s, PRSET pRowSet, sgn32 irow) {
  KeySet* ks = s ? s->pKeySet : nullptr;
  if (!ks || !ks->pDataset || !pRowSet || !pRowSet->pDataset) return ER_GENERAL_ERROR;
  sgn32 row = irow;
  errcode_t rc;
  if (s->KSSize <= 0) {
    rc = RowFromAbsolute(s, irow, &row);
    if (rc != ER_SUCCESS) return rc;
  }
  s->RSPosition = row + 1;
  sgn32 cSelects = 0, cLast = 0, cPerSelect = 0;
  rc = scs_p_GetSelectConstraints(s, &cSelects, &cLast, &cPerSelect);
  if (rc != ER_SUCCESS) return rc;
  if (!(s->f_state & SCCL_ROWSET_SELECT) || (s->f_state & SCCL_RSSIZE_SET)) {
    rc = scs_p_RowSetSelectPrepare(s, cPerSelect, s->f_state & SCCL_ROWSET_SELECT, nullptr);
    if (rc != ER_SUCCESS) return rc;
  }
  if (s->KSSize <= 0) {
    rc = DSC_SyncWindowPos(&ks->KSC, row, uns32(s->RSSize), &ks->Position, ks->pDataset);
    if (rc != ER_SUCCESS) return rc;
  }
  const sgn32 winStart = std::max<sgn32>(ks->Position, 0);
  Dataset* pRows = pRowSet->pDataset;
  // Only the old values' read takes the last parameter row again.
  const bool oldValues =
      RereadsRows(s) && s->ConcType == SQL_CONCUR_VALUES && s->fOptConcValExtent != SCCL_OCV_SELECT_COLS;
  const sgn32 keys = scs_p_KeysFromRow(s, row);
  const sgn32 want = std::min(s->RSSize, keys);
  std::vector<char> present;
  // Each read is a statement of its own: rows that come or go between the
  // rows' read and the old values' make them disagree, and the rowset is read
  // again (as it is when rows no longer come in the keys' order).
  for (int attempt = 1;; attempt++) {
    if (attempt > 1) SCs_Inner(s->pDrv).close(s->hCursor);
    Dataset_Done(pRows);
    Dataset* lastParams = nullptr;
    rc = scs_p_RowSetKeyedRead(s, s->hCursor, ks->pDataset, uns32(row - winStart), cSelects, cPerSelect,
                               cLast, nullptr, pRows, oldValues && cSelects == 1 ? &lastParams : nullptr);
    if (rc == ER_SUCCESS && s->ConcType != SQL_CONCUR_LOCK) rc = SCs_Inner(s->pDrv).close(s->hCursor);
    sgn32 nPresent = want;
    present.assign(size_t(std::max<sgn32>(want, 0)), 1);
    // A full rowset has every key's row. A short one is read again with its
    // keys, so that each row is known by its key.
    int inOrder = 1;
    if (rc == ER_SUCCESS && pRows->nRows < want) {
      rc = scs_p_RowsWithKeysRead(s, ks->pDataset, row - winStart, want, cSelects, cPerSelect, cLast, pRows,
                                  &present, &inOrder);
      nPresent = sgn32(std::count(present.begin(), present.end(), 1));
      // Rows that cannot carry their keys: the keys alone, and their count.
      if (rc == ER_DRV_NOT_CAPABLE)
        rc = scs_p_KeysPresent(s, ks->pDataset, row - winStart, want, &present, &nPresent);
    }
    bool changed = rc == ER_SUCCESS && (!inOrder || pRows->nRows != nPresent);
    if (rc == ER_SUCCESS && !changed) rc = scs_p_RowsSpread(pRows, present);
    // A key found again holds a row whatever an earlier fetch saw; one gone
    // is deleted (and no lock is taken on it).
    for (sgn32 i = 0; rc == ER_SUCCESS && !changed && ks->rgfRowStatus && i < want; i++) {
      uns16& k = ks->rgfRowStatus[row + i];
      if (!present[size_t(i)])
        k = SQL_ROW_DELETED;
      else if (k == SQL_ROW_DELETED)
        k = SQL_ROW_SUCCESS;
    }
    if (rc == ER_SUCCESS && !changed && RereadsRows(s)) {
      if (s->ConcType == SQL_CONCUR_VALUES) {
        if (s->fOptConcValExtent == SCCL_OCV_SELECT_COLS) {
          rc = scs_p_OptConcValsCopy(s, pRows);
        } else {
          rc = scs_p_GetOptConcColVals(s, lastParams, row, cSelects, cPerSelect, cLast);
          lastParams = nullptr;  // taken over
          // The values must be those of the rows just read, row for row.
          Dataset* v = s->pDSOptConcColVals;
          bool match = false;
          if (rc == ER_SUCCESS) rc = ValuesMatchKeys(s, v, ks->pDataset, row - winStart, present, &match);
          changed = rc == ER_SUCCESS && !match;
          if (rc == ER_SUCCESS && !changed) rc = scs_p_RowsSpread(v, present);
        }
      } else if (s->ConcType == SQL_CONCUR_LOCK && s->bLockByUpdate) {
        rc = scs_p_LockRows(s, uns32(s->RSPosition - 1), uns32(s->RSSize));
      }
    }
    scs_p_DatasetFree(&lastParams);
    if (rc != ER_SUCCESS) return rc;
    if (!changed) break;
    if (attempt == 3) {
      if (s->pParent) SetVYRErrorMsg(&static_cast<_Cursor*>(s->pParent)->pendingError, ER_EXCESS_CHANGES);
      return ER_EXCESS_CHANGES;
    }
  }
  if (ks->rgfRowStatus)
    StatusesFromKeyset(ks->rgfRowStatus, row, std::min(want, pRows->nRows), pRowSet, false);
  return ER_SUCCESS;
}

bool scs_p_SnapshotKeepsResult(PSCCL s) {
  return s->Rqst.reqType == EXPR_PROCCALL || s->ConcType == SQL_CONCUR_LOCK;
}

errcode_t scs_p_ExtendedFetch_Static(PSCCL s, PRSET pRowSet, sgn32 irow) {
  if (!s || !s->pSnapShot || !pRowSet) return ER_GENERAL_ERROR;
  errcode_t rc = ER_SUCCESS;
  _Cursor* pc = static_cast<_Cursor*>(s->pParent);
  // A result the client started again without closing replaces the snapshot.
  if ((s->f_state & SCCL_SNAPSHOT_READ) && !scs_p_SnapshotKeepsResult(s) && pc && (pc->flags & CURSF_OPEN)) {
    s->f_state = uns16(s->f_state & ~SCCL_SNAPSHOT_READ);
    SS_Close(s->pSnapShot);
  }
  if (!(s->f_state & SCCL_SNAPSHOT_READ)) {
    ErrorQ saved;
    scs_p_DiagSave(s->hCursor, &saved);
    rc = SS_GetRsltSet(s->pSnapShot, s->pDrv, s->hCursor, &s->RsltSetSize);
    rc = scs_p_DiagCheck(s->hCursor, &saved, rc);
    if (rc == ER_SUCCESS && RereadsRows(s)) {
      if (s->ConcType == SQL_CONCUR_VALUES && s->fOptConcValExtent != SCCL_OCV_SELECT_COLS) {
        Dataset* params = nullptr;
        if ((s->f_state & SCCL_HAS_PARAMS) && s->parameters) rc = Dataset_Copy(&params, s->parameters);
        if (rc == ER_SUCCESS) rc = scs_p_GetOptConcColVals(s, params, 0, 0, 0, 0);
      } else if (s->ConcType == SQL_CONCUR_LOCK && s->bLockByUpdate && s->RsltSetSize > 0) {
        rc = scs_p_LockRows(s, 0, uns32(s->RsltSetSize));
      }
    }
    if (!scs_p_SnapshotKeepsResult(s)) {
      errcode_t rcClose = SCs_Inner(s->pDrv).close(s->hCursor);
      if (rc == ER_SUCCESS) rc = rcClose;
    }
    if (rc != ER_SUCCESS) {
      // Nothing half-read is served: the next fetch reads again (and fails on a closed cursor).
      SS_Close(s->pSnapShot);
      return rc;
    }
    s->f_state |= SCCL_SNAPSHOT_READ;
  }
  sgn32 row = 0;
  rc = RowFromAbsolute(s, irow, &row);
  if (rc != ER_SUCCESS) return rc;
  s->RSPosition = row + 1;
  KeySet* ks = s->pKeySet;
  const bool keyed = ks && ks->pDataset && (ks->KSC.fState == DSC_SPILLED || ks->pDataset->nRows > 0);
  if (keyed) {
    rc = DSC_SyncWindowPos(&ks->KSC, row, uns32(s->RSSize), &ks->Position, ks->pDataset);
    if (rc != ER_SUCCESS) return rc;
  }
  if (s->ConcType == SQL_CONCUR_VALUES && s->OCVC.fState == DSC_SPILLED && s->pDSOptConcColVals) {
    rc = DSC_SyncWindowPos(&s->OCVC, row, uns32(s->RSSize), &s->OCVPosition, s->pDSOptConcColVals);
    if (rc != ER_SUCCESS) return rc;
  }
  rc = SS_Fetch(s->pSnapShot, row, uns32(s->RSSize), &pRowSet->pDataset);
  if (rc != ER_SUCCESS) return rc;
  const sgn32 n = std::min(pRowSet->pDataset->nRows, s->RsltSetSize - row);
  // The keys were read by a statement of their own, before the snapshot's: rows
  // added in between have no key, and no status of theirs.
  sgn32 withKeys = 0;
  if (keyed && ks->rgfRowStatus)
    withKeys = ks->KSC.fState == DSC_SPILLED ? n : std::clamp<sgn32>(ks->pDataset->nRows - row, 0, n);
  StatusesFromKeyset(ks ? ks->rgfRowStatus : nullptr, row, withKeys, pRowSet, true);
  for (sgn32 i = withKeys; i < n; i++) pRowSet->rgfRowStatus[i] = SQL_ROW_SUCCESS;
  if (s->ConcType == SQL_CONCUR_VALUES && s->fOptConcValExtent == SCCL_OCV_SELECT_COLS)
    return scs_p_OptConcValsCopy(s, pRowSet->pDataset);
  return ER_SUCCESS;
}
