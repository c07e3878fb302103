#pragma once
// The one form of a script's reply that can carry outside text. A record is a line of its own: its
// kind, then each field after a '|'. A field that can hold outside text (a name, a path, a command
// line, a label, a log line) is written in base64 by the script, so that no byte of it can end the
// line or the field or pass for a marker; the reader decodes it and refuses a record whose kind,
// number of fields or base64 is not what the caller asked for. A marker is a record too: it counts
// only as a line of its own kind, never as text inside another line.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/text/base64_text.hpp"

namespace quarn::text {

// Shell functions for scripts that print records (POSIX sh, GNU and BusyBox tools):
//   qr_b64 TEXT        prints TEXT in base64 on one line, without a line feed
//   qr_rec KIND F...   prints one record: KIND, then each field after a '|', as given
// A field that holds outside text goes in as "$(qr_b64 "$value")".
inline constexpr std::string_view kRecordShell =
    "qr_b64() { printf '%s' \"$1\" | base64 | tr -d '\\n'; }\n"
    "qr_rec() { printf '%s' \"$1\"; shift; for qr_f in \"$@\"; do printf '|%s' \"$qr_f\"; done; printf '\\n'; }\n";

// The fields of a record of `kind`, in order. `shape` gives each field: 'p' a plain field that the
// script made itself (a number, a word of its own), 'b' a base64 field, handed back decoded. None
// when the line is not a record of that kind with exactly that many fields, or a 'b' field does not
// decode. A carriage return at the line's end is allowed.
std::optional<std::vector<std::string>> read_record(std::string_view line, std::string_view kind,
                                                    std::string_view shape);

struct Records {
  std::vector<std::vector<std::string>> rows;
  // A line of the kind that did not read: the reply is not whole, and a caller that lists must say
  // so rather than show part of it as all.
  bool refused = false;
};

// Every line of `text` that is a record of `kind`, read with `shape`, in order.
Records read_records(std::string_view text, std::string_view kind, std::string_view shape);

}  // namespace quarn::text
