#include "core/modules/runtimes/nvm.hpp"

#include "core/modules/runtimes/frame.hpp"
#include "core/text/shell_quote.hpp"

namespace quarn::runtimes {

std::optional<std::string> check_nvm_version(std::string_view version) {
  if (!matches_version(version)) return "Invalid version.";
  return std::nullopt;
}

std::string nvm_command(std::string_view command_line) {
  return "bash -lc " +
         text::shell_single_quote(
             std::string(R"(export NVM_DIR="$HOME/.nvm"; source "$NVM_DIR/nvm.sh" --no-use && )") +
             std::string(command_line));
}

std::string nvm_install_command(std::string_view version, bool make_default) {
  const std::string v = text::shell_single_quote(version);
  return nvm_command("nvm install " + v + " --no-progress" +
                     (make_default ? " && nvm alias default " + v : std::string()) +
                     " && nvm ls --no-colors --no-alias");
}

std::string nvm_set_default_command(std::string_view version) {
  return nvm_command("nvm alias default " + text::shell_single_quote(version) +
                     R"~( && echo "nvm default -> $(nvm version default)" && [ "$(nvm version default)" = )~" +
                     text::shell_single_quote("v" + std::string(version)) + " ]");
}

std::string nvm_uninstall_command(std::string_view version) {
  return nvm_command("nvm uninstall " + text::shell_single_quote(version));
}

}  // namespace quarn::runtimes
