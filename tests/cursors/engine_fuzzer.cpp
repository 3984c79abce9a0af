// Drives the scrollable cursor engine with random sequences of ordinary calls:
// cursor options, prepares of a fixed set of statements, parameters and
// bindings, executes, every fetch orientation, positioned and bulk operations,
// long data, closes, catalog calls and changes made by another connection,
// against a small SQLite database through the real backend and our driver
// manager. Each input starts from a fresh database, server hold and
// connections, and runs at most kMaxSteps calls over at most a few dozen rows,
// so that it is deterministic and quick.
#include <fuzzer/FuzzedDataProvider.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "backend/backend.h"
#include "cursors/cursors.h"
#include "fixtures/support/odbc_config.h"
#include "fixtures/support/support.h"
#include "model/drv_param_codes.h"
#include "util/log.h"
#include "wire/dispatcher.h"

namespace {

// Each input also stops as soon as the provider runs out of bytes, so short inputs run fewer steps
// than this.
constexpr int kMaxSteps = 48;
// Table t is seeded with k from 1 to kRows; the other connection picks k up to kRows + 2 and
// bookmarks reach kRows + 3, so some keys name no seeded row.
constexpr int kRows = 24;  // rows of t
// Number of cursor slots a step can pick from; a slot holding 0 has no cursor.
constexpr int kCursors = 3;

// Statements are picked by index, uniformly, in cases 6, 7, 23 and 25. Besides queries and updates
// with markers that parameters from case 8 can fill, the list holds text that is not valid SQL and
// an ODBC call escape.
const char* const kStatements[] = {
    "SELECT k, a, b FROM t ORDER BY k",
    "SELECT k, a, l FROM t ORDER BY k",
    "SELECT * FROM t",
    "SELECT a, k FROM t WHERE k > ? ORDER BY a DESC",
    "SELECT k, a FROM t WHERE b < ? AND a <> ? ORDER BY 2",
    "SELECT t.k, u.v FROM t, u WHERE t.k = u.k",
    "SELECT b, COUNT(*) FROM t GROUP BY b",
    "SELECT k FROM t UNION SELECT k FROM u",
    "SELECT MAX(k) FROM t",
    "SELECT k, v FROM u ORDER BY k",
    "UPDATE t SET a = ? WHERE k = ?",
    "INSERT INTO t (k, a, b) VALUES (?, ?, ?)",
    "DELETE FROM t WHERE k = ?",
    "SELECT k, a FROM t ORDER BY 3",
    "SELECT k, b + 1 FROM t ORDER BY 2",
    "SELECT t.k, a FROM t LEFT OUTER JOIN u ON t.k = u.k",
    "SELECT k, a, b FROM t WHERE k BETWEEN ? AND ? ORDER BY b, k",
    "SELEC k FROM",
    "SELECT k, a, b, l FROM t ORDER BY b DESC, k",
    "SELECT a FROM t ORDER BY a",
    "{call nothing(?)}",
};

// One instance lives for the whole process. dir holds the driver configuration and the fallback
// database file, and db is the path every input reuses after deleting it.
struct Fixture {
  test_support::TempDir dir;
  DRV drv{};
  std::string db;
};

// Set once by LLVMFuzzerInitialize before any input runs; every helper reaches the driver table
// through it.
Fixture* g;

drv_ops& Ops() { return *g->drv.ops; }

// Runs one statement on a cursor of its own that is ended right away; any failure is ignored and
// no rows are read. It serves both the setup and the other connection's changes.
void Exec(handle_t conn, const std::string& sql) {
  handle_t h = 0;
  if (Ops().cursor(conn, &h) != ER_SUCCESS) return;
  if (Ops().prepare(h, const_cast<char*>(sql.c_str())) == ER_SUCCESS) Ops().execute(h);
  Ops().endCursor(h);
}

// Returns 0 when the connect fails; the caller runs steps only when both connections came up.
handle_t OpenConnection(handle_t hServer) {
  ::Connect rec{};
  // A short lock wait: the row-version connection writes while a read is open.
  rec.dbOptions = strdup(("DRIVER=" + std::string(test_support::kSqliteDriver) + ";Database=" + g->db +
                          ";Timeout=20;SyncPragma=OFF")
                             .c_str());
  handle_t h = 0;
  if (Ops().connect(hServer, &rec, &h) != ER_SUCCESS) h = 0;
  // Called whether or not the connect succeeded.
  Connect_Done(&rec);
  return h;
}

// Builds a dataset from input bytes: each column is either 20-character text (21 bytes with the
// terminator) or a 4-byte integer. Then one byte per cell decides its indicator and value.
Dataset* NewDataset(FuzzedDataProvider& in, uns16 cols, sgn32 rows, bool skipMarks) {
  Dataset* ds = static_cast<Dataset*>(calloc(1, sizeof(Dataset)));
  if (!ds) return nullptr;
  Dataset_Init(ds, cols);
  ds->nCols = cols;
  for (uns16 c = 0; c < cols; c++) {
    const bool text = in.ConsumeBool();
    ds->col[c].cType = text ? CTYPE_VCHR : CTYPE_SGN32;
    ds->col[c].width = text ? 21 : 4;
  }
  Dataset_AllocColumns(ds, rows);
  ds->nRows = rows;
  for (sgn32 r = 0; r < rows; r++) {
    for (uns16 c = 0; c < cols; c++) {
      Coldata* col = &ds->col[c];
      const uint8_t v = in.ConsumeIntegral<uint8_t>();
      // The bands are tested from the top down, so they never overlap. With skipMarks on column 0,
      // bytes 250–255 leave the cell as Dataset_Init set it, 240–249 mark the row skipped, 236–239
      // defer the value to execution time, and 0–235 store a value.
      if (v >= 250) continue;  // NULL
      if (skipMarks && c == 0 && v >= 240) {
        col->indicators[r] = -4;  // skip this row
        continue;
      }
      if (v >= 236) {
        col->indicators[r] = -2;  // sent at execution time
        continue;
      }
      col->indicators[r] = 0;
      char* cell = Coldata_Cell(col, uint64_t(r));
      if (col->cType == CTYPE_SGN32) {
        // Maps the byte onto -3..36, which overlaps t's keys. For example v=0 gives -3, v=42 gives
        // -1 and v=39 gives 36.
        sgn32 x = sgn32(v % 40) - 3;
        memcpy(cell, &x, 4);
      } else {
        // Text is "v" and the byte in decimal, at most four characters, so it always fits the
        // 21-byte cell.
        snprintf(cell, 21, "v%u", unsigned(v));
      }
    }
  }
  return ds;
}

// Accepts null, so callers can free whatever NewDataset returned, including its failure.
void FreeDataset(Dataset* ds) {
  if (!ds) return;
  Dataset_Done(ds);
  free(ds);
}

// Makes 0 to 3 descriptors. For each one, a single coin sets the SQL type code, the C type and the
// precision together, so they always agree.
std::vector<Bindesc> Bindings(FuzzedDataProvider& in) {
  std::vector<Bindesc> v(in.ConsumeIntegralInRange<size_t>(0, 3));
  for (Bindesc& b : v) {
    const bool text = in.ConsumeBool();
    b.sqlType = sqltype_t(text ? 12 : 4);
    b.cType = text ? CTYPE_VCHR : CTYPE_SGN32;
    b.precision = text ? 20 : 10;
    b.scale = 0;
    b.usage = 1;
  }
  return v;
}

// Ascending column numbers from 1, as the wire lets them through.
uns16* Columns(FuzzedDataProvider& in, uns16* pn) {
  // For example, n=3 with gaps 0, 2, 1 traces next through 1, 4, 6, giving the columns {1, 4, 6}.
  uns16 n = in.ConsumeIntegralInRange<uns16>(0, 3);
  // Allocates at least one element, so the caller always gets a pointer it can free or hand over
  // even when n is 0.
  uns16* cols = static_cast<uns16*>(malloc(sizeof(uns16) * (n ? n : 1)));
  uns16 next = 1;
  for (uns16 i = 0; i < n; i++) {
    next = uns16(next + in.ConsumeIntegralInRange<uns16>(0, 2));
    cols[i] = next++;
  }
  *pn = n;
  return cols;
}

void DropRowSet(PRSET set) {
  if (set) RS_Destroy(&set);
}

// Picks a slot and one of 28 operations, 0 to 27, and applies it. h is a reference, so the cases
// that end or create a cursor update the slot itself.
void Step(FuzzedDataProvider& in, handle_t hConn, handle_t hOther, handle_t* curs) {
  handle_t& h = curs[in.ConsumeIntegralInRange<int>(0, kCursors - 1)];
  const int op = in.ConsumeIntegralInRange<int>(0, 27);
  // ENGINE_FUZZ_TRACE=1 in the environment: each step's cursor slot and operation.
  static const bool trace = getenv("ENGINE_FUZZ_TRACE") != nullptr;
  // Subtracting the array start from the slot's address gives the slot's index.
  if (trace) fprintf(stderr, "step: cursor %u op %d\n", unsigned(&h - curs), op);
  // An empty slot turns most operations into "open a cursor" and consumes no more bytes. Ops 1 and
  // 2 still run with a zero handle; 20 does not use the cursor, and 0 and 25 make their own.
  if (!h && op > 2 && op != 20 && op != 25) {
    Ops().cursor(hConn, &h);
    return;
  }
  switch (op) {
    case 0:
      if (h) Ops().endCursor(h);
      h = 0;
      Ops().cursor(hConn, &h);
      break;
    case 1: {
      sgn32 v = in.ConsumeIntegralInRange<sgn32>(0, 3);
      Ops().setDrvParameter(h, DRVP_STMT_CURSOR_TYPE, &v);
      break;
    }
    case 2: {
      sgn32 v = in.ConsumeIntegralInRange<sgn32>(1, 4);
      Ops().setDrvParameter(h, DRVP_STMT_CONCURRENCY, &v);
      break;
    }
    case 3: {
      // Half the time it uses small sizes of 1 to 12; otherwise 0 to 150, which includes zero and
      // sizes larger than the table.
      sgn32 v = in.ConsumeBool() ? in.ConsumeIntegralInRange<sgn32>(1, 12)
                                 : in.ConsumeIntegralInRange<sgn32>(0, 150);
      Ops().setDrvParameter(h, DRVP_STMT_ROWSET_SIZE, &v);
      break;
    }
    case 4: {
      sgn32 v = in.ConsumeIntegralInRange<sgn32>(0, 30);
      Ops().setDrvParameter(h, DRVP_STMT_KEYSET_SIZE, &v);
      break;
    }
    case 5: {
      // One of six parameter codes is picked by index, and each is set to a value from 0 to 3.
      static const uns32 codes[] = {0x3203041a, DRVP_STMT_RETRIEVE_DATA, 0x32030001, 0x32030003, 0x3203041c,
                                    0x3203041e};
      uns32 code = codes[in.ConsumeIntegralInRange<size_t>(0, std::size(codes) - 1)];
      sgn32 v = in.ConsumeIntegralInRange<sgn32>(0, 3);
      Ops().setDrvParameter(h, code, &v);
      break;
    }
    case 6:
    case 7: {
      // Cases 6 and 7 share this body, so prepare is picked twice as often as a single-case
      // operation; 10–11 and 12–14 are weighted the same way.
      const char* sql = kStatements[in.ConsumeIntegralInRange<size_t>(0, std::size(kStatements) - 1)];
      Ops().prepare(h, const_cast<char*>(sql));
      break;
    }
    case 8: {
      uns16 cols = in.ConsumeIntegralInRange<uns16>(0, 3);
      // Uses 0 to 3 columns and 1 to 3 rows, without skip marks.
      Dataset* ds = NewDataset(in, cols, in.ConsumeIntegralInRange<sgn32>(1, 3), false);
      Ops().parameters(h, ds);  // taken over
      break;
    }
    case 9: {
      std::vector<Bindesc> b = Bindings(in);
      // b lives only for this case; the pointer it passes is valid for the duration of the call.
      Ops().bind(h, uns16(b.size()), b.data());
      break;
    }
    case 10:
    case 11:
      Ops().execute(h);
      break;
    case 12:
    case 13:
    case 14: {
      PRSET set = nullptr;
      uns32 crow = 0;
      sgn32 size = 0;
      // irow ranges far enough to go past both ends of the 24 seeded rows; ft covers orientation
      // codes 0 to 7.
      sgn32 irow = in.ConsumeIntegralInRange<sgn32>(-30, 30);
      sgn32 ft = in.ConsumeIntegralInRange<sgn32>(0, 7);
      // Op 12 fetches with an orientation, op 13 without one, and op 14 uses the J variant with an
      // orientation. Any row set that comes back is destroyed at once.
      if (op == 12)
        Ops().xFetch2(h, &set, irow, &crow, &size, ft);
      else if (op == 13)
        Ops().xFetch(h, &set, irow, &crow, &size);
      else
        Ops().xFetch2J(h, &set, irow, &crow, &size, ft);
      DropRowSet(set);
      break;
    }
    case 15: {
      char* buf = nullptr;
      precision_t got = 0;
      ctype_t type = CTYPE_CHR;
      sgn32 remain = 0;
      sgn32 col = in.ConsumeIntegralInRange<sgn32>(0, 5), row = in.ConsumeIntegralInRange<sgn32>(0, 4);
      // Lengths up to 70000 exceed the 61000-character l value stored at k=7, so requests both
      // shorter and longer than a value occur.
      precision_t want = in.ConsumeIntegralInRange<precision_t>(0, 70000);
      if (in.ConsumeBool())
        Ops().getDataJ(h, col, row, want, &buf, &got, &type, &remain);
      else
        Ops().getData(h, col, row, want, &buf, &got, &type, &remain);
      // free(nullptr) does nothing, so this holds whether or not getData filled buf.
      free(buf);
      break;
    }
    case 16: {
      Dataset ds{};
      Ops().fetch(h, in.ConsumeIntegralInRange<uns16>(0, 20), &ds);
      Dataset_Done(&ds);
      break;
    }
    case 17:
    case 18: {
      call_setpos a{};
      a.handle = h;
      // irow -3..12 and fOption 0..5 reach both valid and invalid positions and options.
      a.irow = in.ConsumeIntegralInRange<sgn32>(-3, 12);
      a.fOption = in.ConsumeIntegralInRange<uns16>(0, 5);
      uns16 n = 0;
      a.rgiCol.rgiCol_val = Columns(in, &n);
      a.rgiCol.rgiCol_len = n;
      // The dataset has as many columns as the column list, or one more.
      uns16 cols = uns16(n + in.ConsumeIntegralInRange<uns16>(0, 1));
      // The coin is always consumed. Only when it is false and there are no columns is the dataset
      // left out; otherwise it has 1 to 12 rows and may carry skip marks in column 0.
      a.pDS = in.ConsumeBool() || cols ? NewDataset(in, cols, in.ConsumeIntegralInRange<sgn32>(1, 12), true)
                                       : nullptr;
      // dbsv_check_args screens the arguments first. When it rejects them, setPos is not called,
      // so the step frees the dataset and column list itself.
      if (dbsv_check_args(DBSV_PROC_setpos, &a) != ER_SUCCESS) {
        FreeDataset(a.pDS);
        free(a.rgiCol.rgiCol_val);
        break;
      }
      uns16* status = nullptr;
      uns32 nStatus = 0;
      Ops().setPos(h, a.irow, a.fOption, 0, &status, &nStatus, a.pDS, a.rgiCol.rgiCol_val, n);  // takes both
      free(status);
      break;
    }
    case 19: {
      call_bulkoperations a{};
      a.handle = h;
      // fOperation ranges over 3 to 8. Each of 0 to 5 bookmarks lies in 0..kRows+3.
      a.fOperation = in.ConsumeIntegralInRange<uns16>(3, 8);
      std::vector<bookmark_t> marks(in.ConsumeIntegralInRange<size_t>(0, 5));
      for (bookmark_t& m : marks) m = in.ConsumeIntegralInRange<bookmark_t>(0, kRows + 3);
      a.rBookMarks.rBookMarks_len = unsigned(marks.size());
      a.rBookMarks.rBookMarks_val = marks.data();
      a.cRows = uns16(marks.size());
      uns16 n = 0;
      a.rgiCol.rgiCol_val = Columns(in, &n);
      a.rgiCol.rgiCol_len = n;
      a.cCols = n;
      a.pDS =
          NewDataset(in, uns16(n + in.ConsumeIntegralInRange<uns16>(0, 1)), sgn32(marks.size() + 1), false);
      if (dbsv_check_args(DBSV_PROC_bulkoperations, &a) != ER_SUCCESS) {
        FreeDataset(a.pDS);
        free(a.rgiCol.rgiCol_val);
        break;
      }
      uns16* status = nullptr;
      uns16 affected = 0;
      PRSET set = nullptr;
      Ops().bulkOperations(h, a.fOperation, marks.data(), a.cRows, a.pDS, a.rgiCol.rgiCol_val, a.cCols,
                           &status, &affected, &set);
      free(status);
      DropRowSet(set);
      break;
    }
    case 20: {
      // Another connection changes, removes or adds a row.
      int k = in.ConsumeIntegralInRange<int>(1, kRows + 2);
      std::string ks = std::to_string(k);
      // The other connection updates, deletes or inserts the row with key k. Inserting a key that
      // already exists fails inside Exec and is ignored, because k is t's primary key.
      switch (in.ConsumeIntegralInRange<int>(0, 2)) {
        case 0:
          Exec(hOther,
               "UPDATE t SET a = 'o" + std::to_string(in.ConsumeIntegral<uint8_t>()) + "' WHERE k = " + ks);
          break;
        case 1:
          Exec(hOther, "DELETE FROM t WHERE k = " + ks);
          break;
        default:
          Exec(hOther, "INSERT INTO t VALUES (" + ks + ", 'n" + ks + "', " + ks + ", 'x')");
          break;
      }
      break;
    }
    case 21:
      Ops().close(h);
      break;
    case 22:
      Ops().moreResults(h);
      break;
    case 23: {
      // rs goes in as 0..12. The column and parameter descriptions that come back are freed with
      // their counts.
      sgn32 rs = in.ConsumeIntegralInRange<sgn32>(0, 12);
      uns16 nc = 0, np = 0;
      Coldesc *cd = nullptr, *pd = nullptr;
      sgn32 rows = 0;
      const bool withSql = in.ConsumeBool();
      // The statement is drawn even when withSql is false, so the bytes consumed do not depend on
      // that coin.
      char* sql =
          const_cast<char*>(kStatements[in.ConsumeIntegralInRange<size_t>(0, std::size(kStatements) - 1)]);
      Dataset* ds =
          in.ConsumeBool() ? NewDataset(in, in.ConsumeIntegralInRange<uns16>(1, 2), 1, false) : nullptr;
      Ops().executeJ(h, withSql ? sql : nullptr, ds, 0, nullptr, &rs, &nc, &cd, &np, &pd, &rows);
      FreeColdesc(cd, nc);
      FreeColdesc(pd, np);
      break;
    }
    case 24: {
      if (in.ConsumeBool()) {
        DDTables a{};
        // strdup gives the call writable memory holding either the exact name or the pattern "%".
        a.tableName = strdup(in.ConsumeBool() ? "t" : "%");
        Ops().ddTables(h, &a);
        free(a.tableName);
      } else {
        DDColumns a{};
        a.tableName = strdup("t");
        Ops().ddColumns(h, &a);
        free(a.tableName);
      }
      break;
    }
    case 25: {
      // A new cursor with its type, concurrency and statement in one call.
      if (h) Ops().endCursor(h);
      h = 0;
      const char* sql = kStatements[in.ConsumeIntegralInRange<size_t>(0, std::size(kStatements) - 1)];
      // The two numbers use the same ranges as cases 2 and 1. After a failure the handle is kept
      // only if ODBC_CursorRec finds a cursor record for it; otherwise the slot is cleared.
      if (Ops().prepareJ(hConn, const_cast<char*>(sql), in.ConsumeIntegralInRange<sgn32>(1, 4),
                         in.ConsumeIntegralInRange<sgn32>(0, 3), &h) != ER_SUCCESS &&
          h && !ODBC_CursorRec(h))
        h = 0;
      break;
    }
    case 26: {
      sgn32 v = in.ConsumeBool();
      // Sets 0 or 1 on the connection, not on the picked cursor.
      Ops().setDrvParameter(hConn, DRVP_CONN_DEFER_LONG_DATA, &v);
      break;
    }
    default: {
      // Only op 27 reaches here, since cases 0–26 are all listed.
      ErrInfo info{};
      if (Ops().errInfo(h, &info) == ER_SUCCESS) ErrInfo_Done(&info);
      // Values the cursor waits for (an execute's or a positioned operation's),
      // one short piece each, until it runs.
      for (int guard = 0; guard < 8; guard++) {
        sgn32 col = 0, row = 0;
        uns16* status = nullptr;
        uns32 n = 0;
        const errcode_t rc = Ops().paramData(h, &col, &row, &status, &n);
        free(status);
        if (rc != ER_NEED_DATA) break;
        char piece[] = "17";
        Ops().putData(h, CTYPE_CHR, 0, piece, 2);
      }
      break;
    }
  }
}

}  // namespace

// Runs once per process: points the driver configuration at the temporary directory, registers the
// SQLite3 driver, picks the database path and initialises the driver table.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
  g = new Fixture;
  test_support::set_odbc_config_in(g->dir.path());
  test_support::write_file(g->dir.file("odbcinst.ini"),
                           std::string("[SQLite3]\nDriver=") + test_support::kSqliteDriver + "\n");
  // In memory when the system offers it: no input waits for the disk.
  g->db = access("/dev/shm", W_OK) == 0 ? "/dev/shm/sqlgate-engine-fuzz-" + std::to_string(getpid()) + ".db"
                                        : g->dir.file("fuzz.db");
  // Removes the database and its journal, WAL and shared-memory files when the process exits.
  atexit([] {
    for (const char* suffix : {"", "-journal", "-wal", "-shm"}) unlink((g->db + suffix).c_str());
  });
  // The engine's progress and failure lines would bury libFuzzer's own.
  log_open_callback([](LOG*, int, char*) {}, nullptr, 0, 0, 0);
  // The dispatch table is set before SCs_InitDRV runs on the same struct.
  g->drv.ops = &odbc_ops;
  SCs_InitDRV(&g->drv);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzedDataProvider in(data, size);
  // Row versions or not: read when the server hold is made.
  if (in.ConsumeBool())
    setenv("CURSOR_SENSITIVITY", "HIGH", 1);
  else
    unsetenv("CURSOR_SENSITIVITY");
  // Deleting the files before the server hold is made means every input starts from a new, empty
  // database.
  for (const char* suffix : {"", "-journal", "-wal", "-shm"}) unlink((g->db + suffix).c_str());
  handle_t hServer = 0;
  if (Ops().server(nullptr, &hServer) != ER_SUCCESS) return 0;
  char name[16];
  Ops().getDrvParameter(hServer, DRVP_SRV_AGENT_NAME, name, sizeof name, nullptr);
  // Both connections share the same file. hOther does the setup and the concurrent changes, while
  // the cursors all belong to hConn.
  handle_t hConn = OpenConnection(hServer), hOther = OpenConnection(hServer);
  if (hConn && hOther) {
    Exec(hOther,
         "CREATE TABLE VYRRVC (HCONN VARCHAR(8), HCURS VARCHAR(8), KEYVER VARCHAR(32), ROWVER VARCHAR(32))");
    Exec(hOther, "CREATE TABLE t (k INTEGER PRIMARY KEY, a VARCHAR(20), b INTEGER, l TEXT)");
    Exec(hOther, "CREATE TABLE u (k INTEGER, v VARCHAR(10))");
    // Inserts kRows rows. For example, x=3 gives k=3, a='a3', b=3 and l of 1011 'z' characters
    // (3*337 % 3000); x=9 gives b=4 and 33 characters (3033 % 3000).
    Exec(hOther,
         "WITH RECURSIVE g(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM g WHERE x < " + std::to_string(kRows) +
             ") INSERT INTO t SELECT x, 'a' || x, x % 5, printf('%.*c', (x * 337) % 3000, 'z') FROM g");
    // Row 7 alone gets a 61000-character l, so long-data reads are split into pieces.
    Exec(hOther, "UPDATE t SET l = printf('%.*c', 61000, 'y') WHERE k = 7");
    Exec(hOther, "INSERT INTO u VALUES (1, 'one'), (2, 'two'), (5, 'five')");
    sgn32 x2 = 0;
    uns16 len = 0;
    // The client has the oriented fetch: dynamic cursors and keyset sizes.
    if (in.ConsumeBool()) Ops().getDrvParameter(hConn, 0x22010008, &x2, 4, &len);
    // Every slot starts empty, so the first step on a slot mostly just opens its cursor.
    handle_t curs[kCursors] = {};
    for (int i = 0; i < kMaxSteps && in.remaining_bytes() > 0; i++) Step(in, hConn, hOther, curs);
  }
  while (numServers > 0) Ops().endServer(hServer);
  return 0;
}
