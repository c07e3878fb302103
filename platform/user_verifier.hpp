#pragma once
// One user verification for the application lock: a prompt and a verdict. The lock relies only
// on "verified" or not; the other verdicts say why not.
#include <string_view>

namespace quarn::platform {

enum class Verdict { verified, cancelled, wrong_credentials, failed };

class UserVerifier {
 public:
  virtual ~UserVerifier() = default;
  // Blocks while the prompt is open; called on a thread of its own.
  virtual Verdict verify(std::string_view title, std::string_view message) = 0;
};

}  // namespace quarn::platform
