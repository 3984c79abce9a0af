// Deleted-row tags (deleted_rows.h): the keys of a rowset read again on the
// second auxiliary cursor, and an empty row with status SQL_ROW_DELETED put
// where a key has gone. Called by the keyset-driven engine and the positioned
// operations.
#include "cursors/deleted_rows.h"

#include <algorithm>

#include "cursors/cursor_state.h"
#include "cursors/engine_diagnostics.h"
#include "cursors/keyset.h"
#include "cursors/rowset_reads.h"
#include "model/dataset_util.h"

errcode_t scs_p_KeysPresent(PSCCL s, Dataset* pKeyVals, sgn32 w0, sgn32 n, std::vector<char>* pPresent,
                            sgn32* pnPresent) {
  if (!s || !pKeyVals || !pPresent || !pnPresent || w0 < 0) return ER_GENERAL_ERROR;
  n = std::clamp<sgn32>(pKeyVals->nRows - w0, 0, n);
  pPresent->assign(size_t(n), 0);
  *pnPresent = 0;
  if (n == 0) return ER_SUCCESS;
  Dataset* reread = nullptr;
  // Keys cut short by a driver error would tag live rows as deleted.
  ErrorQ saved;
  scs_p_DiagSave(s->hSCCurs2, &saved);
  errcode_t rc = KS_RowSetGetKeys(s, pKeyVals, uns32(w0), &reread);
  rc = scs_p_DiagCheck(s->hSCCurs2, &saved, rc);
  // The second auxiliary cursor now holds the key re-read.
  s->f_stateAux2 = uns16(s->f_stateAux2 & ~SCCL_AUX2_OPT_VALUES);
  const sgn32 have = rc == ER_SUCCESS && reread ? reread->nRows : 0;
  sgn32 j = 0;
  for (sgn32 i = 0; rc == ER_SUCCESS && i < n && j < have; i++) {
    int match = 0;
    rc = Dataset_CompareRows(pKeyVals, uns32(w0 + i), reread, uns32(j), &match);
    if (rc == ER_SUCCESS && match) {
      (*pPresent)[size_t(i)] = 1;
      j++;
    }
  }
  scs_p_DatasetFree(&reread);
  if (rc != ER_SUCCESS) return rc;
  *pnPresent = j == have ? j : -1;
  return ER_SUCCESS;
}

errcode_t scs_p_RowsSpread(Dataset* pDS, const std::vector<char>& present) {
  if (!pDS) return ER_GENERAL_ERROR;
  const sgn32 n = sgn32(present.size());
  if (pDS->nRows == n) return ER_SUCCESS;
  errcode_t rc = scs_p_RowsReserve(pDS, uns32(n));
  for (sgn32 i = 0; rc == ER_SUCCESS && i < n; i++)
    if (!present[size_t(i)]) rc = Dataset_EmptyRowInsert(pDS, uns32(i));
  return rc;
}

errcode_t scs_p_DeletedRowsTag(PSCCL s, Dataset* pRSDataset, Dataset* pKeyVals, positn_t rowsetOffset,
                               positn_t keysetOffset, uns16* rgfRowStatus) {
  if (!s || !pRSDataset || !pKeyVals) return ER_GENERAL_ERROR;
  const sgn32 w0 = rowsetOffset - keysetOffset;
  if (w0 < 0 || w0 >= pKeyVals->nRows) return ER_SUCCESS;
  std::vector<char> present;
  sgn32 nPresent = 0;
  errcode_t rc = scs_p_KeysPresent(s, pKeyVals, w0, s->RSSize, &present, &nPresent);
  if (rc != ER_SUCCESS) return rc;
  if (nPresent != pRSDataset->nRows) return ER_EXCESS_CHANGES;
  rc = scs_p_RowsSpread(pRSDataset, present);
  for (size_t i = 0; rc == ER_SUCCESS && rgfRowStatus && i < present.size(); i++)
    if (!present[i]) rgfRowStatus[rowsetOffset + sgn32(i)] = SQL_ROW_DELETED;
  return rc;
}
