// Keysets over the real backend (through the interposer): the analysis a
// prepare leaves in the cursor's state, the keyset read at execute, the
// keys read back, and counts of the catalog calls the key sources make.
#pragma once

#include <strings.h>

#include "cursors/ds_cache.h"
#include "cursors/engine_server_hold.h"
#include "cursors/keyset.h"

namespace engine_test {

// The interposer that the counted catalog wrappers below write to. SetUp sets it and TearDown
// clears it, so a wrapper may only run while a KeysetServerHold test is live.
inline Interposer* g_keysetIp = nullptr;

// Each counted catalog call bumps the per-name count and appends the name to the ordered call
// list. It then forwards to the real driver's entry through the member pointer and returns that
// result unchanged. For example, CountedStats adds one to counts["ddStatistics"] before calling
// odbc_ops.ddStatistics.
template <auto Member, typename A>
errcode_t CountedCatalog(const char* op, handle_t h, A* a) {
  g_keysetIp->counts[op]++;
  g_keysetIp->calls.push_back(op);
  return (odbc_ops.*Member)(h, a);
}
inline errcode_t CountedSpCols(handle_t h, DDSpecialColumns* a) {
  return CountedCatalog<&drv_ops::ddSpecialColumns>("ddSpecialColumns", h, a);
}
inline errcode_t CountedStats(handle_t h, DDStatistics* a) {
  return CountedCatalog<&drv_ops::ddStatistics>("ddStatistics", h, a);
}
inline errcode_t CountedPKeys(handle_t h, DDPrimaryKeys* a) {
  return CountedCatalog<&drv_ops::ddPrimaryKeys>("ddPrimaryKeys", h, a);
}

class KeysetServerHold : public EngineServerHold {
 protected:
  // The base SetUp runs first so that ip and its ops exist before the three catalog entries are
  // swapped. ddColumns is not wrapped by this fixture.
  void SetUp() override {
    EngineServerHold::SetUp();
    g_keysetIp = &ip;
    ip.ops.ddSpecialColumns = CountedSpCols;
    ip.ops.ddStatistics = CountedStats;
    ip.ops.ddPrimaryKeys = CountedPKeys;
  }
  // The global is cleared only after the base teardown, so wrappers reached while the cursors
  // close can still record into ip.
  void TearDown() override {
    EngineServerHold::TearDown();
    g_keysetIp = nullptr;
  }

  // Returns the engine's cursor state record for a handle, which is the record the keyset
  // functions read and write.
  static TSCCL* State(handle_t h) { return &ODBC_CursorRec(h)->st_sccl; }

  // Strips one pair of surrounding double quotes, so quoted and bare identifiers compare alike. A
  // null pointer gives an empty string. For example, "\"p1\"" becomes p1, while a lone quote of
  // size 1 stays as it is.
  static std::string Bare(const char* s) {
    std::string t = s ? s : "";
    if (t.size() >= 2 && t.front() == '"' && t.back() == '"') t = t.substr(1, t.size() - 2);
    return t;
  }

  // What the prepare-time analysis leaves for a keyset-driven SELECT.
  static errcode_t Analyse(handle_t h, const std::string& sql) {
    TSCCL* s = State(h);
    // The auxiliary cursor is opened before anything else, and a failure here returns before the
    // state is touched.
    errcode_t rc = scs_p_AuxCursorOpen(s);
    if (rc != ER_SUCCESS) return rc;
    free(s->pszSQL);
    s->pszSQL = strdup(sql.c_str());
    // Clears the flags an earlier execute may have left, so they do not carry over into this
    // statement's analysis.
    s->f_state = uns16(s->f_state & ~(SCCL_ORDER_BY_KEYS | SCCL_ROWSET_SELECT));
    s->f_stateAux2 = 0;
    // Runs the analysis with qualifiers dropped, so later table and column names come without an
    // owner prefix.
    if ((rc = SCR_AnalyseSQL(&s->Rqst, sql.c_str(), 0, SCR_DROP_QUALIFIER)) != ER_SUCCESS) return rc;
    // The previous statement's table and ordering lists are freed before new ones are built, so
    // preparing twice on one cursor does not stack lists.
    alist_Dealloc(&s->pLS_RefdTables, TableDescDestroy);
    alist_Dealloc(&s->pLS_OrdrCols, nullptr);
    s->pLS_RefdTables = alist_Alloc(sizeof(TableDesc));
    if ((rc = SCR_TablesGet(&s->Rqst, s->pLS_RefdTables, SCR_DROP_QUALIFIER)) != ER_SUCCESS) return rc;
    rc = scs_p_GetTblAttribs(s, static_cast<TableDesc*>(s->pLS_RefdTables->rElemnts),
                             s->pLS_RefdTables->cUsed);
    if (rc != ER_SUCCESS) return rc;
    // The ordering columns are collected only when the statement has an ORDER BY. Otherwise
    // pLS_OrdrCols stays null, and the marking loop below does nothing.
    if (s->Rqst.flags & SCR_F_ORDER_BY) {
      s->pLS_OrdrCols = alist_Alloc(sizeof(SCOrdrColDesc));
      if ((rc = SCR_OrderingColsGet(&s->Rqst, s->pLS_OrdrCols)) != ER_SUCCESS) return rc;
    }
    // The old keyset is closed before the key columns are discovered again for the new table list.
    KS_Close(s->pKeySet);
    if ((rc = KS_GetKeyColDescs(s, s->pLS_RefdTables)) != ER_SUCCESS) return rc;
    alist_t* keys = s->pKeySet->pLS_KeyCols;
    // Marks each key column that matches an ORDER BY column with its 1-based position, comparing
    // bare names case-insensitively. An ORDER BY column without a table name matches on the column
    // alone. One with a table name must equal the key's alias or its table. For example, ORDER BY
    // x, p2 with keys p1 and p2 sets iOrdrBy = 2 on p2.
    for (unsigned i = 0; s->pLS_OrdrCols && i < s->pLS_OrdrCols->cUsed; i++) {
      auto* o = static_cast<SCOrdrColDesc*>(alist_At(s->pLS_OrdrCols, i));
      for (unsigned k = 0; k < keys->cUsed; k++) {
        auto* d = static_cast<SCColDesc*>(alist_At(keys, k));
        if (strcasecmp(Bare(d->col_name).c_str(), Bare(o->col_name).c_str()) != 0) continue;
        if (o->tbl_name[0] && strcasecmp(Bare(o->tbl_name).c_str(), Bare(d->tbl_alias).c_str()) != 0 &&
            strcasecmp(Bare(o->tbl_name).c_str(), Bare(d->tbl_name).c_str()) != 0)
          continue;
        d->iOrdrBy = uns8(i + 1);
        break;
      }
    }
    return ER_SUCCESS;
  }
  // The backend's prepare and the key steps of the analysis, without the engine's own.
  errcode_t PrepareKeyset(handle_t h, const std::string& sql) {
    // The prepare goes through ip.ops, so it passes the interposer. The analysis runs only if the
    // backend accepted the statement.
    errcode_t rc = ip.ops.prepare(h, const_cast<char*>(sql.c_str()));
    return rc == ER_SUCCESS ? Analyse(h, sql) : rc;
  }
  // What an execute of a keyset-driven SELECT does: the keyset, then the client's statement.
  errcode_t ExecuteKeyset(handle_t h) {
    // The whole keyset is read first. The client's own statement is executed only if that read
    // succeeded; otherwise the keyset error is returned.
    errcode_t rc = KS_GetKeySet_KSD(State(h));
    return rc == ER_SUCCESS ? ip.ops.execute(h) : rc;
  }
  static std::vector<std::string> KeyNames(handle_t h) {
    std::vector<std::string> out;
    // Each key is written as alias.name, or as the bare name when it has no alias. A null key list
    // gives an empty vector.
    alist_t* keys = State(h)->pKeySet->pLS_KeyCols;
    for (unsigned k = 0; keys && k < keys->cUsed; k++) {
      auto* d = static_cast<SCColDesc*>(alist_At(keys, k));
      out.push_back(std::string(d->tbl_alias[0] ? std::string(d->tbl_alias) + "." : "") + d->col_name);
    }
    return out;
  }
  // Every key row of the keyset, its cells joined by "|".
  static std::vector<std::string> KeysetRows(handle_t h) {
    KeySet* ks = State(h)->pKeySet;
    std::vector<std::string> out;
    const sgn32 n = State(h)->RsltSetSize;
    // For each row number, the one-row window is moved onto it, and the row's index is taken
    // relative to the window's Position. A negative Position counts as zero. For example, Position
    // 5000 and r = 5003 give at = 3. The loop stops at the first failed sync or out-of-window
    // index, so the result can be shorter than RsltSetSize.
    for (sgn32 r = 0; r < n; r++) {
      if (DSC_SyncWindowPos(&ks->KSC, r, 1, &ks->Position, ks->pDataset) != ER_SUCCESS) break;
      const sgn32 at = r - (ks->Position > 0 ? ks->Position : 0);
      if (at < 0 || at >= ks->pDataset->nRows) break;
      std::string row;
      for (uns16 c = 0; c < ks->pDataset->nCols; c++) row += (c ? "|" : "") + CellText(*ks->pDataset, c, at);
      out.push_back(row);
    }
    return out;
  }
  int CatalogCalls() {
    int n = 0;
    // Sums four names from the counts map. Because operator[] is used, a name never called is
    // added with a count of 0.
    for (const char* op : {"ddSpecialColumns", "ddStatistics", "ddPrimaryKeys", "ddColumns"})
      n += ip.counts[op];
    return n;
  }
  // Picks cell c from every row. Each row must have more than c cells.
  static std::vector<std::string> Column(const std::vector<std::vector<std::string>>& rows, size_t c = 0) {
    std::vector<std::string> out;
    for (const auto& r : rows) out.push_back(r[c]);
    return out;
  }
};

}  // namespace engine_test
