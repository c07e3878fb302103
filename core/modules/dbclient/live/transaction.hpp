#pragma once
// Whether a console session holds an open transaction after some statements, as far as their
// first words tell.
#include <vector>

#include "core/modules/dbclient/statements.hpp"

namespace quarn::dbclient {

// ddl_keeps_transaction is false for MySQL, where CREATE, ALTER, DROP, RENAME and TRUNCATE
// commit implicitly.
bool track_transaction_state(const std::vector<SqlStatement>& statements, bool in_transaction,
                             bool ddl_keeps_transaction);

}  // namespace quarn::dbclient
