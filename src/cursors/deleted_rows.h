// Deleted-row tags: the keys of a rowset read again on the second auxiliary
// cursor, and an empty row with status SQL_ROW_DELETED put where a key has
// gone. Used by the keyset-driven engine and the positioned operations.
#pragma once

#include <string>
#include <vector>

#include "backend/sccl.h"

// Which of the n key rows from row w0 of pKeyVals the data source still
// holds, by a re-read of their keys on the second auxiliary cursor:
// (*pPresent)[i] for key row w0 + i, *pnPresent their number, or -1 when what
// came back is not some of those keys in their order.
errcode_t scs_p_KeysPresent(PSCCL psccl, Dataset* pKeyVals, sgn32 w0, sgn32 n, std::vector<char>* pPresent,
                            sgn32* pnPresent);
// Appends the key columns to the select list of *pSql (a SELECT of the
// statement's table): its rows then say whose they are. ER_DRV_NOT_CAPABLE
// when its rows would change (DISTINCT, grouped or united rows) or its
// select list cannot be found.
errcode_t scs_p_KeyColsAppend(PSCCL psccl, std::string* pSql);
// Reads the rows of the n key rows from row w0 of pKeyVals again on the second
// auxiliary cursor, by the rowset SELECT with the key columns after its own:
// rows and keys from one moment. *pRows gets the rows (the statement's
// columns only), (*pPresent)[i] whether key row w0 + i has one; *pbInOrder 0
// when the keys read are not those key rows in their order. ER_DRV_NOT_CAPABLE
// as scs_p_KeyColsAppend's, before any statement.
errcode_t scs_p_RowsWithKeysRead(PSCCL psccl, Dataset* pKeyVals, sgn32 w0, sgn32 n, sgn32 cSelects,
                                 sgn32 cPerSelect, sgn32 cLast, Dataset* pRows, std::vector<char>* pPresent,
                                 int* pbInOrder);
// pDS holds one row per present key, in key order: an empty row goes in at
// every absent key's place, so that row i belongs to key i.
errcode_t scs_p_RowsSpread(Dataset* pDS, const std::vector<char>& present);

// Re-reads the keys of the rowset that starts at key row rowsetOffset (pKeyVals
// holds the key rows from keysetOffset on) and puts an empty row with status 1
// (rgfRowStatus, indexed like rowsetOffset, when given) where a key has gone.
// The rows must be those of the keys found: when their count differs (a row
// came or went between the two reads) nothing is tagged and the answer is
// ER_EXCESS_CHANGES, for the caller to read again. An error of the re-read
// fails the call (nothing is tagged).
errcode_t scs_p_DeletedRowsTag(PSCCL psccl, Dataset* pRSDataset, Dataset* pKeyVals, positn_t rowsetOffset,
                               positn_t keysetOffset, uns16* rgfRowStatus);
