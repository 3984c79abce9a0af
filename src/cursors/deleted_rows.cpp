// Deleted-row tags (deleted_rows.h): the keys of a rowset read again on the
// second auxiliary cursor, and an empty row with status SQL_ROW_DELETED put
// where a key has gone. Called by the keyset-driven engine and the positioned
// operations.
#include "cursors/deleted_rows.h"

#include <algorithm>

#include <strings.h>

#include <cctype>
#include <cstdlib>
#include <string>

#include "cursors/cursor_state.h"
#include "cursors/discovery.h"
#include "cursors/engine_diagnostics.h"
#include "cursors/inner.h"
#include "cursors/keyset.h"
#include "cursors/rowset_reads.h"
#include "model/dataset_util.h"

namespace {

// Where the select list of sql ends: its first FROM outside quotes and
// identifiers at the depth of parentheses where the text's SELECT stands, as
// a word; npos when there is none, or when the list is a DISTINCT one (keys
// added to it would change its rows).
size_t SelectListEnd(const std::string& sql) {
  size_t i = 0;
  int base = 0;
  while (i < sql.size() && (isspace(uns8(sql[i])) || sql[i] == '(')) base += sql[i++] == '(';
  if (strncasecmp(sql.c_str() + i, "SELECT", 6) != 0) return std::string::npos;
  i += 6;
  while (i < sql.size() && isspace(uns8(sql[i]))) i++;
  if (strncasecmp(sql.c_str() + i, "DISTINCT", 8) == 0) return std::string::npos;
  int depth = base;
  char quote = 0;
  for (; i < sql.size(); i++) {
    const char c = sql[i];
    if (quote) {
      if (c == quote) quote = 0;
    } else if (c == '\'' || c == '"' || c == '`' || c == '[') {
      quote = c == '[' ? ']' : c;
    } else if (c == '(') {
      depth++;
    } else if (c == ')') {
      depth--;
    } else if (depth == base && (c == 'F' || c == 'f') && isspace(uns8(sql[i - 1])) &&
               strncasecmp(sql.c_str() + i, "FROM", 4) == 0 &&
               (i + 4 == sql.size() || (!isalnum(uns8(sql[i + 4])) && sql[i + 4] != '_'))) {
      return i;
    }
  }
  return std::string::npos;
}

}  // namespace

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

errcode_t scs_p_KeyColsAppend(PSCCL s, std::string* pSql) {
  alist_t* keys = s && s->pKeySet ? s->pKeySet->pLS_KeyCols : nullptr;
  if (!keys || keys->cUsed == 0 || !pSql) return ER_GENERAL_ERROR;
  // Grouped or united rows are no rows of a table: they have no key.
  const size_t at = (s->SelectRqstFlags & (SCR_F_GROUP_BY | SCR_F_UNION | SCR_F_AGGREGATE))
                        ? std::string::npos
                        : SelectListEnd(*pSql);
  if (at == std::string::npos) return ER_DRV_NOT_CAPABLE;
  std::string list = ", ";
  for (unsigned k = 0; k < keys->cUsed; k++) {
    char* q = scs_p_QualifyCol(s->pKeySet->cRefdTables, static_cast<const SCColDesc*>(alist_At(keys, k)));
    if (!q) return ER_NO_MEMORY;
    list += std::string(k ? ", " : "") + q;
    free(q);
  }
  pSql->insert(at, list + " ");
  return ER_SUCCESS;
}

errcode_t scs_p_RowsWithKeysRead(PSCCL s, Dataset* pKeyVals, sgn32 w0, sgn32 n, sgn32 cSelects,
                                 sgn32 cPerSelect, sgn32 cLast, Dataset* pRows, std::vector<char>* pPresent,
                                 int* pbInOrder) {
  if (!s || !pKeyVals || !pRows || !pPresent || !pbInOrder || w0 < 0 || !s->Rqst.translated || !s->pKeySet ||
      !s->pKeySet->pLS_KeyCols)
    return ER_GENERAL_ERROR;
  n = std::clamp<sgn32>(pKeyVals->nRows - w0, 0, n);
  pPresent->assign(size_t(n), 0);
  *pbInOrder = 1;
  alist_t* keys = s->pKeySet->pLS_KeyCols;
  std::string sql = s->Rqst.translated;
  errcode_t rc = scs_p_KeyColsAppend(s, &sql);
  if (rc != ER_SUCCESS) return rc;
  drv_ops* ops = &SCs_Inner(s->pDrv);
  if (!s->hSCCurs2 || !ODBC_CursorRec(s->hSCCurs2)) rc = ops->cursor(s->hConnect, &s->hSCCurs2);
  // The second auxiliary cursor holds neither the key re-read nor the old values' SELECT now.
  s->f_stateAux2 = uns16(s->f_stateAux2 & ~(SCCL_AUX2_KEY_REREAD | SCCL_AUX2_OPT_VALUES));
  if (rc == ER_SUCCESS) rc = ops->prepare(s->hSCCurs2, sql.data());
  Dataset got{};
  if (rc == ER_SUCCESS) {
    ErrorQ saved;
    scs_p_DiagSave(s->hSCCurs2, &saved);
    rc = scs_p_RowSetKeyedRead(s, s->hSCCurs2, pKeyVals, uns32(w0), cSelects, cPerSelect, cLast, nullptr,
                               &got, nullptr);
    rc = scs_p_DiagCheck(s->hSCCurs2, &saved, rc);
  }
  ops->close(s->hSCCurs2);
  const uns16 nKeyCols = uns16(keys->cUsed);
  if (rc == ER_SUCCESS && got.nRows > 0 && got.nCols <= nKeyCols) rc = ER_GENERAL_ERROR;
  // The key columns apart, for the comparison with the keyset's rows.
  Dataset* keysRead = nullptr;
  if (rc == ER_SUCCESS && got.nRows > 0) {
    rc = Dataset_Copy(&keysRead, &got);
    while (rc == ER_SUCCESS && keysRead->nCols > nKeyCols) rc = Dataset_ColDrop(keysRead, 0);
    for (uns16 k = 0; rc == ER_SUCCESS && k < nKeyCols; k++) rc = Dataset_ColDrop(&got, uns16(got.nCols - 1));
  }
  sgn32 j = 0;
  const sgn32 have = keysRead ? keysRead->nRows : 0;
  for (sgn32 i = 0; rc == ER_SUCCESS && i < n && j < have; i++) {
    int match = 0;
    rc = Dataset_CompareRows(pKeyVals, uns32(w0 + i), keysRead, uns32(j), &match);
    if (rc == ER_SUCCESS && match) {
      (*pPresent)[size_t(i)] = 1;
      j++;
    }
  }
  if (keysRead) scs_p_DatasetFree(&keysRead);
  if (rc != ER_SUCCESS) {
    Dataset_Done(&got);
    return rc;
  }
  *pbInOrder = j == have;
  if (got.nRows > 0) {
    Dataset_Done(pRows);
    *pRows = got;
  } else {
    Dataset_Done(&got);
    pRows->nRows = 0;
  }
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
