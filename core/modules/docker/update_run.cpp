#include "core/modules/docker/update_run.hpp"

#include "core/modules/docker/compose.hpp"
#include "core/text/shell_quote.hpp"

namespace quarn::docker {

using text::shell_single_quote;

namespace {

std::string lines_of(const std::vector<std::string>& lines) {
  std::string out;
  for (const auto& line : lines) {
    if (!out.empty()) out += '\n';
    out += line;
  }
  return out;
}

std::string compose_script(const update::Compose& plan) {
  const std::string prefix = "docker " + compose_base_args(plan.project, plan.config_files);
  const std::string service = shell_single_quote(plan.service);
  std::vector<std::string> lines;
  if (!plan.working_dir.empty())
    lines.push_back("cd " + shell_single_quote(plan.working_dir) + " || exit 1");
  // The service's name is a label's value: printed as it is, never read for escapes.
  lines.push_back("printf '==> Pulling the image for %s\\n' " + service);
  lines.push_back(prefix + " pull " + service + " || exit 1");
  lines.push_back("echo '==> Recreating the service if its image changed'");
  lines.push_back(prefix + " up -d " + service + " || exit 1");
  lines.push_back("echo \"QUARN_RESULT compose\"");
  return lines_of(lines);
}

// The pull and the two image ids that decide whether anything newer arrived.
constexpr std::string_view pull_and_compare = R"sh(printf '==> Pulling %s\n' "$ref"
docker pull "$ref" || exit 1
new=$(docker image inspect --format '{{.Id}}' "$ref") || exit 1
cur=$(docker inspect --format '{{.Image}}' "$old") || exit 1)sh";

// From the parking rename until the new container stands, a cancelled run (TERM) puts the old
// container back as a failed step does. Putting it back is never cut short: not by a second
// signal, which would start `restore` again and remove the container that has its name back, nor
// by writing to the closed channel of a cancelled run. A cancel during the stop ends only the
// client: the engine carries the stop on to its end (the stop timeout, then a kill), so a start
// at once would find the container still running, do nothing, and leave it stopped moments
// later. The old container is brought back with a restart instead, which the engine carries out
// whole: it waits for a stop under way (or makes the one that never arrived), then starts it, even
// when the end of the cancel's grace time takes the restore's own client down.
constexpr std::string_view recreate_body =
    R"sh(if [ "$new" = "$cur" ]; then echo "QUARN_RESULT up-to-date"; exit 0; fi
running=$(docker inspect --format '{{.State.Running}}' "$old")
bak="$name-quarn-old"
restore() {
  trap '' HUP INT TERM PIPE
  echo '==> Recreating failed; putting the previous container back'
  docker rm -f "$name" >/dev/null 2>&1
  docker rename "$old" "$name"
  if [ "$running" = true ]; then docker restart "$old" >/dev/null; fi
  echo "QUARN_RESULT restored"
  exit 1
}
docker rename "$old" "$bak" || exit 1
trap restore HUP INT TERM
echo '==> Stopping the current container'
docker stop "$old" >/dev/null || { trap '' HUP INT TERM PIPE; docker rename "$old" "$name"; exit 1; }
echo '==> Creating the container from the new image')sh";

std::string recreate_script(std::string_view container, const RecreatePlan& plan) {
  std::string out = "old=" + shell_single_quote(container) +
                    "; name=" + shell_single_quote(plan.name) +
                    "; ref=" + shell_single_quote(plan.image) + "\n";
  out += pull_and_compare;
  out += '\n';
  out += recreate_body;
  out += "\ndocker create " + text::shell_quote_words(plan.create_words) + " >/dev/null || restore";
  for (const auto& connect : plan.connects)
    out += "\ndocker network connect " + text::shell_quote_words(connect) + " || restore";
  out += "\nif [ \"$running\" = true ]; then docker start \"$name\" >/dev/null || restore; fi";
  out += "\ntrap - HUP INT TERM";
  out += "\ndocker rm \"$old\" >/dev/null";
  out += "\necho \"QUARN_RESULT recreated\"";
  return out;
}

std::string pull_only_script(std::string_view container, const update::PullOnly& plan) {
  std::string out =
      "old=" + shell_single_quote(container) + "; ref=" + shell_single_quote(plan.image) + "\n";
  out += pull_and_compare;
  out +=
      "\nif [ \"$new\" = \"$cur\" ]; then echo \"QUARN_RESULT up-to-date\"; else echo "
      "\"QUARN_RESULT pulled\"; fi";
  return out;
}

bool has_control_character(std::string_view text) {
  for (unsigned char c : text)
    if (c < 0x20 || c == 0x7F) return true;
  return false;
}

// Compose's own names never hold a line break or another control character; labels can (a
// container made by hand, or an image's labels). Such a value, printed by the script or quoted in
// Compose's error, would be lines of the task's log, a result line among them.
bool compose_labels_printable(const update::Compose& plan) {
  if (has_control_character(plan.project) || has_control_character(plan.service) ||
      has_control_character(plan.working_dir))
    return false;
  for (const auto& file : plan.config_files)
    if (has_control_character(file)) return false;
  return true;
}

}  // namespace

std::expected<std::string, std::string> update_run_script(std::string_view container,
                                                          const UpdatePlan& plan) {
  if (const auto* p = std::get_if<update::Compose>(&plan)) {
    if (!compose_labels_printable(*p)) return std::unexpected(std::string(compose_labels_refused));
    return compose_script(*p);
  }
  if (const auto* p = std::get_if<update::Recreate>(&plan))
    return recreate_script(container, p->plan);
  if (const auto* p = std::get_if<update::PullOnly>(&plan)) return pull_only_script(container, *p);
  return std::unexpected(std::string(pinned_update_refused));
}

std::string update_run_title(std::string_view name) {
  return "Update container " + std::string(name);
}

}  // namespace quarn::docker
