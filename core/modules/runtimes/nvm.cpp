/*
 * Builds the bash command lines that install nvm itself and that install, select or remove a
 * Node.js version with it. The version commands go through nvm_command, which loads nvm first;
 * they quote the version but do not validate it, so check_nvm_version has to come before them.
 */
#include "core/modules/runtimes/nvm.hpp"

#include <re2/re2.h>

#include <cstdlib>

#include "core/modules/runtimes/available.hpp"
#include "core/modules/runtimes/frame.hpp"
#include "core/text/fill.hpp"
#include "core/text/shell_quote.hpp"

namespace quarn::runtimes {

namespace {

// Upper-case digits are refused because the digest is later compared as text with the lower-case
// output of sha256sum.
bool is_sha256(std::string_view text) {
  static const RE2 pattern("^[0-9a-f]{64}$");
  return RE2::FullMatch(re2::StringPiece(text.data(), text.size()), pattern);
}

}  // namespace

std::string nvm_base_url() {
  return base_url("QUARN_NVM_URL", "https://raw.githubusercontent.com");
}

std::string nvm_install_script_url() {
  return nvm_base_url() + "/nvm-sh/nvm/v" + std::string(NVM_VERSION) + "/install.sh";
}

std::string nvm_install_script_sha256() {
  const char* custom = std::getenv("QUARN_NVM_SHA256");
  if (custom && is_sha256(custom)) return custom;
  return std::string(NVM_INSTALL_SCRIPT_SHA256);
}

std::optional<std::string> check_nvm_version(std::string_view version) {
  if (!matches_version(version)) return "Invalid version.";
  return std::nullopt;
}

// nvm is a shell function, not a program, so it must be loaded in the same shell that uses it. The
// line is quoted once more as a whole, which keeps quotes added by the callers intact.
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

// The closing test sets the exit status: for 22.11.0 the alias must resolve to v22.11.0. A partial
// version such as 22 fails, because nvm prints the full number.
std::string nvm_set_default_command(std::string_view version) {
  return nvm_command("nvm alias default " + text::shell_single_quote(version) +
                     R"~( && printf '%s\n' "nvm default -> $(nvm version default)" && [ "$(nvm version default)" = )~" +
                     text::shell_single_quote("v" + std::string(version)) + " ]");
}

std::string nvm_uninstall_command(std::string_view version) {
  return nvm_command("nvm uninstall " + text::shell_single_quote(version));
}

std::expected<std::string, std::string> nvm_install_self_command(std::string_view url,
                                                                 std::string_view sha256) {
  if (!is_sha256(sha256))
    return std::unexpected(text::fill(
        "This build of Quarn has no checksum of the nvm {} install script, so it does not run it.",
        NVM_VERSION));
  // The file goes when the task ends in any way, a cancel (TERM) included.
  const std::string script =
      "set -e; t=$(mktemp); trap 'rm -f \"$t\"' EXIT; trap 'exit 1' HUP INT TERM; "
      "curl -fsSL -o \"$t\" " + text::shell_single_quote(url) + "; "
      "got=$(sha256sum \"$t\" | cut -d' ' -f1); "
      "if [ \"$got\" != " + text::shell_single_quote(sha256) + " ]; then rm -f \"$t\"; "
      "printf '%s\\n' \"The nvm install script has the SHA-256 $got, not the expected one; it was not run.\"; "
      "exit 1; fi; "
      "bash \"$t\"; rm -f \"$t\"; "
      "export NVM_DIR=\"$HOME/.nvm\"; . \"$NVM_DIR/nvm.sh\" --no-use; "
      "printf '%s\\n' \"nvm $(nvm --version) installed in $NVM_DIR\"";
  // nvm_command is not used here because it would try to load nvm before it is installed.
  return "bash -lc " + text::shell_single_quote(script);
}

}  // namespace quarn::runtimes
