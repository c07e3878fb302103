#pragma once
// The export of every row that a table browser's query matches to a file on this computer: the
// client's output is read as it streams and each batch of whole rows is written at once, so that
// what is held is a row and a chunk of output, whatever the size of the table. The file is put in
// place whole at the end; a failure leaves what was there.
#include <cstddef>
#include <cstdint>
#include <expected>
#include <string>

#include "core/modules/dbclient/connection.hpp"
#include "core/modules/dbclient/page_query.hpp"
#include "core/runtime/runtime.hpp"

namespace quarn::dbclient {

// The most of one row that an export holds while it waits for the rest of it.
inline constexpr std::size_t kExportRowBound = 64'000'000;

// The number of rows written. Failures: the run's error text unchanged (an SQL error, a time
// limit, "Not a SQL engine."), "Could not save {path}: {system error}", or
// `export_row_too_large_text`; the file at `path` is then left as it was.
// Kept alive by the caller: target, query.
runtime::Task<std::expected<std::uint64_t, std::string>> dbclient_export_rows(const DbTarget& target,
                                                                              const PageQuery& query, bool as_sql,
                                                                              std::string path,
                                                                              std::size_t row_bound = kExportRowBound);

}  // namespace quarn::dbclient
