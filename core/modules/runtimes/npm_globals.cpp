/*
 * Builds the command that lists the global packages of one Node.js install, putting an ownership
 * check before npm; a refused install yields a message with status 0 instead of a failure.
 */
#include "core/modules/runtimes/npm_globals.hpp"

#include "core/modules/runtimes/frame.hpp"
#include "core/text/fill.hpp"
#include "core/text/shell_quote.hpp"

namespace quarn::runtimes {

std::optional<std::string> check_bin_dir(std::string_view bin_dir) {
  if (!is_safe_path(bin_dir)) return "Invalid folder.";
  return std::nullopt;
}

// Each program, its resolved file, that file's folder and the bin folder must be trusted.
constexpr std::string_view kNpmGlobalsScript = R"SH(export LC_ALL=C
d=@D@
@TRUSTED@
for f in "$d/node" "$d/npm"; do
  [ -e "$f" ] || continue
  r=$(readlink -f -- "$f" 2>/dev/null) || r=$f
  trusted "$d" "$f" "$r" "$(dirname -- "$r")" || { echo '@REFUSAL@'; exit 0; }
done
PATH=$d:$PATH; export PATH; npm ls -g --depth=0 2>&1
)SH";

std::string npm_globals_command(std::string_view bin_dir) {
  std::string script =
      fill_placeholder(std::string(kNpmGlobalsScript), "@TRUSTED@", kTrustedFunction);
  // The refusal text stands between single quotes in the script, so kOtherUsersNode must not
  // contain an apostrophe.
  script = fill_placeholder(std::move(script), "@REFUSAL@", kOtherUsersNode);
  script = fill_placeholder(std::move(script), "@D@", text::shell_single_quote(bin_dir));
  return sh_command(script);
}

}  // namespace quarn::runtimes
