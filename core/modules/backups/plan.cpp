/*
 * Holds the rules of a backup plan: its JSON form, its validation, its cron schedule and the names
 * derived from its id. Reading JSON checks only that the fields are there and have the right form;
 * validate_plan is the separate step that checks ranges and text. The paths and the cron marker
 * are computed from the id alone, so renaming a plan does not move its files.
 */
#include "core/modules/backups/plan.hpp"

#include <re2/re2.h>
#include <unicode/locid.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include <array>
#include <vector>

#include "core/json/fields.hpp"
#include "core/text/id_text.hpp"
#include "core/text/utf8.hpp"

namespace quarn::backups {

namespace {

// The order must match the enumerators of BackupKind and, below, BackupFrequency: decoding casts
// the index to the enum and kind_text indexes with it. These texts are also the JSON values, so
// changing one makes records already written with it unreadable.
constexpr std::array<std::string_view, 3> kind_names{"Folder", "MySQL / MariaDB", "PostgreSQL"};
constexpr std::array<std::string_view, 3> frequency_names{"Hourly", "Daily", "Weekly"};

// Wraps a reference so that the reader picks the decode overload that takes names. It points into
// the Plan being filled and must not outlive it.
struct KindField {
  BackupKind& out;
};
struct FrequencyField {
  BackupFrequency& out;
};

json::Status decode(const json::Document& value, KindField field) {
  auto index = json::decode_variant(value, kind_names, "BackupKind");
  if (!index) return std::unexpected(index.error());
  field.out = static_cast<BackupKind>(*index);
  return {};
}

json::Status decode(const json::Document& value, FrequencyField field) {
  auto index = json::decode_variant(value, frequency_names, "BackupFrequency");
  if (!index) return std::unexpected(index.error());
  field.out = static_cast<BackupFrequency>(*index);
  return {};
}

}  // namespace

// Splits at Unicode white space as well as ASCII blanks. Runs of blanks, also at either end, give
// no empty words, and a blank text gives an empty list.
std::vector<std::string> target_words(std::string_view text) {
  std::vector<std::string> words;
  std::string word;
  std::size_t i = 0;
  // Walk the UTF-8 bytes so that each word keeps its own bytes.
  while (i < text.size()) {
    const unsigned char lead = static_cast<unsigned char>(text[i]);
    // The first byte tells the length of the character: 0xC3, which starts "é", is below 0xE0 and
    // gives 2. For a character cut off at the end, substr returns what is left and i moves past
    // the end.
    const std::size_t length = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
    const std::string_view piece = text.substr(i, length);
    const auto points = text::code_points(piece);
    if (points.size() == 1 && text::is_unicode_space(points.front())) {
      if (!word.empty()) words.push_back(std::move(word));
      // The word has just been moved from, so clear() brings it back to a known empty state.
      word.clear();
    } else {
      word.append(piece);
    }
    i += length;
  }
  if (!word.empty()) words.push_back(std::move(word));
  return words;
}

namespace {

// Compares whole path segments, so "/a/../b" is refused but "/a/..b" is accepted.
bool folder_target_ok(std::string_view target) {
  if (target.empty() || target.front() != '/' || target.find('\n') != std::string_view::npos)
    return false;
  std::size_t start = 0;
  while (start <= target.size()) {
    // Without another slash, find gives npos and min turns it into the text's end, so the last
    // segment is checked as well: "/a/.." is split into "", "a" and "..", and fails on the third.
    const std::size_t end = std::min(target.find('/', start), target.size());
    if (target.substr(start, end - start) == "..") return false;
    start = end + 1;
  }
  return true;
}

}  // namespace

std::string_view kind_text(BackupKind kind) { return kind_names[static_cast<std::size_t>(kind)]; }
std::string_view frequency_text(BackupFrequency frequency) {
  return frequency_names[static_cast<std::size_t>(frequency)];
}

// Does not check ranges: an hour of 99 is for validate_plan to refuse.
std::expected<Plan, std::string> plan_from_json(const json::Document& value) {
  if (!value.is_object()) return std::unexpected(json::invalid_type(value, "struct Plan"));
  Plan plan;
  KindField kind{plan.kind};
  FrequencyField frequency{plan.frequency};
  json::RecordReader reader("struct Plan");
  reader.required("id", plan.id)
      .required("name", plan.name)
      .required("kind", kind)
      .required("target", plan.target)
      .required("frequency", frequency)
      .required("hour", plan.hour)
      .required("minute", plan.minute)
      .required("weekday", plan.weekday)
      .required("keep", plan.keep)
      .required("remote", plan.remote);
  if (auto done = reader.read(value, nullptr); !done) return std::unexpected(done.error());
  return plan;
}

json::Document plan_to_json(const Plan& plan) {
  json::Document out = json::Document::object();
  out["id"] = plan.id;
  out["name"] = plan.name;
  out["kind"] = kind_text(plan.kind);
  out["target"] = plan.target;
  out["frequency"] = frequency_text(plan.frequency);
  out["hour"] = plan.hour;
  out["minute"] = plan.minute;
  out["weekday"] = plan.weekday;
  out["keep"] = plan.keep;
  out["remote"] = plan.remote;
  return out;
}

std::expected<Status, std::string> status_from_json(const json::Document& value) {
  if (!value.is_object()) return std::unexpected(json::invalid_type(value, "struct Status"));
  Status status;
  json::RecordReader reader("struct Status");
  reader.required("status", status.status)
      .required("started", status.started)
      .required("finished", status.finished)
      .required("size", status.size)
      .required("file", status.file)
      .required("error", status.error);
  if (auto done = reader.read(value, nullptr); !done) return std::unexpected(done.error());
  return status;
}

json::Document status_to_json(const Status& status) {
  json::Document out = json::Document::object();
  out["status"] = status.status;
  out["started"] = status.started;
  out["finished"] = status.finished;
  out["size"] = status.size;
  out["file"] = status.file;
  out["error"] = status.error;
  return out;
}

// The id becomes part of file paths and of the cron marker. With no slash, dot or blank allowed,
// it stays a single path component and a single word.
bool is_valid_item_id(std::string_view id) {
  if (id.empty() || id.size() > 36) return false;
  for (char c : id)
    if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-')) return false;
  return true;
}

// Returns the first problem found as a sentence for the user, or nullopt when the plan is valid.
std::optional<std::string> validate_plan(const Plan& plan) {
  if (!is_valid_item_id(plan.id)) return std::string("Invalid plan id.");
  // The length is counted in code points, not bytes: 80 times "é" takes 160 bytes and still
  // passes.
  if (text::trim_unicode(plan.name).empty() || plan.name.find('\n') != std::string::npos ||
      text::code_points(plan.name).size() > 80)
    return std::string("Give the plan a name (one line, at most 80 characters).");
  // All three are checked for every frequency, even though an hourly schedule uses only the
  // minute.
  if (plan.hour > 23 || plan.minute > 59 || plan.weekday > 6) return std::string("Invalid time.");
  if (plan.keep < 1 || plan.keep > 365) return std::string("Keep between 1 and 365 archives.");
  if (plan.kind == BackupKind::folder) {
    if (!folder_target_ok(plan.target))
      return std::string("Enter the absolute path of the folder to back up.");
  } else {
    static const RE2 database(R"(^[A-Za-z0-9_$.-]+$)");
    // Each word must match in full. An empty target has no words, so it passes for both database
    // kinds.
    for (const auto& word : target_words(plan.target))
      if (!RE2::FullMatch(word, database))
        return std::string(
            "Database names are separated by spaces and use letters, digits, _ and -.");
  }
  // The name and the colon are required but the path may be empty: "remote:" passes and
  // "bucket/path" does not. The whole destination is optional, so a blank one skips this check.
  static const RE2 remote(R"(^[A-Za-z0-9_.-]+:[A-Za-z0-9_./@=+-]*$)");
  const std::string_view trimmed = text::trim_unicode(plan.remote);
  if (!trimmed.empty() && !RE2::FullMatch(re2::StringPiece(trimmed.data(), trimmed.size()), remote))
    return std::string("The rclone destination looks like remote:bucket/path.");
  return std::nullopt;
}

// Also used by download_archive to name its temporary copy, not only for plans.
std::string new_plan_id() { return text::new_id_text().substr(0, 8); }

// The fields are minute, hour, day of month, month and weekday. A weekly plan with minute 5, hour
// 3 and weekday 1 gives "5 3 * * 1", which is Monday at 03:05.
std::string plan_schedule(const Plan& plan) {
  const std::string minute = std::to_string(plan.minute);
  const std::string hour = std::to_string(plan.hour);
  switch (plan.frequency) {
    case BackupFrequency::hourly:
      return minute + " * * * *";
    case BackupFrequency::daily:
      return minute + " " + hour + " * * *";
    case BackupFrequency::weekly:
      return minute + " " + hour + " * * " + std::to_string(plan.weekday);
  }
  // Reached only with a value outside the three enumerators, which is then scheduled hourly.
  return minute + " * * * *";
}

// Keeps letters and numbers of any script and turns each run of other characters into one hyphen,
// with none at the start: "My  DB (prod)!" becomes "my-db-prod".
std::string plan_slug(std::string_view name) {
  auto text = icu::UnicodeString::fromUTF8(
      icu::StringPiece(name.data(), static_cast<int32_t>(name.size())));
  // The root locale makes the result independent of the machine's language; Turkish rules, for
  // one, lower-case "I" differently.
  text.toLower(icu::Locale::getRoot());
  std::u32string pieces;
  for (int32_t i = 0; i < text.length();) {
    const UChar32 c = text.char32At(i);
    // A character outside the basic plane takes two UTF-16 units, so the step depends on the
    // character just read.
    i += U16_LENGTH(c);
    const bool numeric = (U_GET_GC_MASK(c) & U_GC_N_MASK) != 0;
    const bool keep = u_hasBinaryProperty(c, UCHAR_ALPHABETIC) || numeric;
    if (keep) {
      pieces.push_back(static_cast<char32_t>(c));
    } else if (!pieces.empty() && pieces.back() != U'-') {
      pieces.push_back(U'-');
    }
  }
  while (!pieces.empty() && pieces.back() == U'-') pieces.pop_back();
  // Counts code points, so the cut never splits a character, though the UTF-8 result can be longer
  // than 40 bytes.
  if (pieces.size() > 40) pieces.resize(40);
  // A name made only of punctuation or blanks leaves nothing to keep.
  if (pieces.empty()) return "backup";
  icu::UnicodeString out;
  for (char32_t c : pieces) out.append(static_cast<UChar32>(c));
  std::string slug;
  out.toUTF8String(slug);
  return slug;
}

std::string plan_record_path(std::string_view id) {
  return "/etc/quarn/backups/" + std::string(id) + ".json";
}
std::string plan_script_path(std::string_view id) {
  return "/usr/local/lib/quarn/backup-" + std::string(id) + ".sh";
}
// archive_file_name uses this folder as the prefix an archive's path must have, so the two change
// together.
std::string plan_folder(std::string_view id) {
  return "/var/backups/quarn/plans/" + std::string(id);
}
// Crontab lines are matched by the marker at their end, so nothing may follow the id on the line.
std::string plan_cron_marker(std::string_view id) { return "# quarn-backup:" + std::string(id); }

}  // namespace quarn::backups
