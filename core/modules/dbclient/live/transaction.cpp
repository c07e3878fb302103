/*
 * Carries a transaction flag through a list of statements and returns its final value. It judges
 * by the words of each normalized statement alone; whether the server accepted the statement plays
 * no part.
 */
#include "core/modules/dbclient/live/transaction.hpp"

#include <algorithm>
#include <string_view>

namespace quarn::dbclient {

bool track_transaction_state(const std::vector<SqlStatement>& statements, bool in_transaction,
                             bool ddl_keeps_transaction) {
  bool open = in_transaction;
  for (const auto& statement : statements) {
    const auto words = statement_words(statement.normalized);
    if (words.empty()) continue;
    const std::string_view w1 = words[0];
    const std::string_view w2 = words.size() > 1 ? words[1] : std::string_view();
    auto any = [&](std::string_view word) { return std::ranges::find(words, word) != words.end(); };
    if (w1 == "BEGIN") {
      // A bare BEGIN leaves w2 empty and matches the first entry; BEGIN before a word outside this
      // list keeps the state.
      for (std::string_view second : {"", "WORK", "READ", "DEFERRED", "IMMEDIATE", "EXCLUSIVE", "ISOLATION", "TRANSACTION"})
        if (w2 == second) open = true;
    } else if (w1 == "START") {
      if (w2 == "TRANSACTION") open = true;
    } else if (w1 == "SET") {
      if (w2 == "AUTOCOMMIT" && words.size() >= 3 && words.back().size() == 1) {
        if (words.back() == "0") open = true;
        if (words.back() == "1") open = false;
      }
    } else if (w1 == "COMMIT" || w1 == "END") {
      open = false;
    } else if (w1 == "ROLLBACK") {
      // Rolling back to a savepoint undoes part of the work and leaves the transaction open.
      if (!any("SAVEPOINT") && w2 != "TO") open = false;
    } else if (w1 == "CREATE" || w1 == "ALTER" || w1 == "DROP" || w1 == "RENAME" || w1 == "TRUNCATE") {
      // MySQL does not commit implicitly for CREATE or DROP TEMPORARY TABLE.
      if (!ddl_keeps_transaction && !any("TEMPORARY")) open = false;
    }
  }
  return open;
}

}  // namespace quarn::dbclient
