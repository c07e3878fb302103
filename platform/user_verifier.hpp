#pragma once
// One user verification for the application lock: a prompt and a verdict. The lock relies only
// on "verified" or not; the other verdicts say why not.
#include <string>
#include <string_view>

namespace quarn::platform {

enum class Verdict { verified, cancelled, wrong_credentials, failed };

class UserVerifier {
 public:
  virtual ~UserVerifier() = default;
  // Blocks while the prompt is open; called on a thread of its own.
  virtual Verdict verify(std::string_view title, std::string_view message) = 0;
  // The account whose password the prompt asks for (empty when it cannot be told).
  virtual std::string account_name() = 0;
};

}  // namespace quarn::platform
