/*
 * Answers the page's activity log commands by reading their arguments and passing them to the
 * activity service. Each command returns at the first argument that cannot be read, before it
 * touches the log. Commands with nothing to report reply with null.
 */
#include "app/commands/activity.hpp"

#include "app/state/services.hpp"
#include "core/activity/activity_log.hpp"
#include "core/activity/csv_export.hpp"
#include "core/json/strict_reader.hpp"

namespace quarn::app {

namespace {

// Reader handed to args.record for the "kind" argument. decode is called unqualified, so that an
// overload declared beside ActivityKind can be found through its argument types.
std::expected<activity::ActivityKind, std::string> read_kind(const json::Document& value) {
  activity::ActivityKind kind{};
  if (auto done = decode(value, kind); !done)
    return std::unexpected(done.error());
  return kind;
}

std::expected<std::vector<std::string>, std::string> read_texts(const json::Document& value) {
  std::vector<std::string> texts;
  if (auto done = json::decode(value, texts); !done)
    return std::unexpected(done.error());
  return texts;
}

}  // namespace

ipc::CommandReply activity_list(ipc::Call& call) {
  return activity::entries_to_json(call.app.services.activity->activity_entries());
}

ipc::CommandReply activity_record(ipc::Call& call) {
  auto args = call.args();
  auto server = args.text("server");
  if (!server) return std::unexpected(server.error());
  auto title = args.text("title");
  if (!title) return std::unexpected(title.error());
  auto detail = args.text("detail");
  if (!detail) return std::unexpected(detail.error());
  auto kind = args.record<activity::ActivityKind>("kind", read_kind);
  if (!kind) return std::unexpected(kind.error());
  // All four arguments have been read by now, so a bad "kind" leaves no half-filled entry. The
  // texts are moved out and must not be used after this call.
  call.app.services.activity->record_activity(std::move(*server), std::move(*title),
                                              std::move(*detail), std::nullopt, *kind);
  return nullptr;
}

ipc::CommandReply activity_clear(ipc::Call& call) {
  call.app.services.activity->clear_activity();
  return nullptr;
}

ipc::CommandReply activity_export(ipc::Call& call) {
  auto args = call.args();
  auto path = args.text("path");
  if (!path) return std::unexpected(path.error());
  auto ids = args.record<std::vector<std::string>>("ids", read_texts);
  if (!ids) return std::unexpected(ids.error());
  // Held by value for the whole export. The ids go along with it, and export_activity_csv makes
  // the choice of entries.
  const auto log = call.app.services.activity->activity_entries();
  auto written = activity::export_activity_csv(*path, log, *ids);
  if (!written) return std::unexpected(written.error());
  return nullptr;
}

}  // namespace quarn::app
