#pragma once
// The lock's verification on Linux: the Shell asks for the account password of the user running
// the program, and PAM (service "login") checks it.
#include "platform/shell.hpp"
#include "platform/user_verifier.hpp"

#include <string>
#include <string_view>

namespace quarn::platform {

// Checks `password` for `user` through PAM's authentication stack of `service`.
Verdict check_account_password(std::string_view user, std::string_view password,
                               std::string_view service = "login");

// The login name of the process's real user, or empty when the password database has none.
std::string current_user_name();

class PamVerifier : public UserVerifier {
 public:
  explicit PamVerifier(Shell& shell) : shell_(shell) {}
  Verdict verify(std::string_view title, std::string_view message) override;
  std::string account_name() override { return current_user_name(); }

 private:
  Shell& shell_;
};

}  // namespace quarn::platform
