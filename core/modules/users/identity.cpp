/*
 * Turns the identity probe's output into a LoginIdentity and that into JSON. Each line is told by
 * its prefix alone, so the order of the lines is free and unknown ones are skipped. A field whose
 * line is absent stays empty, except the user.
 */
#include "core/modules/users/identity.hpp"

#include "core/modules/users/text_reading.hpp"
#include "core/text/utf8.hpp"

namespace quarn::users {

LoginIdentity parse_identity(std::string_view output, std::string_view saved_user) {
  LoginIdentity id;
  bool user_seen = false;
  auto lines = split_keep(output, '\n');
  // A line ends at a line feed, so the piece after the last one is no line of its own.
  if (!lines.empty() && lines.back().empty()) lines.pop_back();
  for (auto line : lines) {
    if (line.ends_with('\r')) line.remove_suffix(1);
    if (line.size() >= 5 && line.starts_with("user:")) {
      id.user = std::string(text::trim_unicode(line.substr(5)));
      user_seen = true;
    } else if (line.size() >= 4 && line.starts_with("sid:")) {
      id.session_id = std::string(text::trim_unicode(line.substr(4)));
    } else if (line.size() >= 4 && line.starts_with("tty:")) {
      std::string tty(text::trim_unicode(line.substr(4)));
      // Removes each "/dev/" found, so "/dev/pts/0" becomes "pts/0".
      for (size_t at; (at = tty.find("/dev/")) != std::string::npos;) tty.erase(at, 5);
      id.tty = std::move(tty);
    } else if (line.size() >= 5 && line.starts_with("conn:")) {
      // SSH_CONNECTION starts with the client's address; without a space find gives npos and the
      // whole rest is kept.
      const auto rest = line.substr(5);
      id.from = std::string(rest.substr(0, rest.find(' ')));
    }
  }
  // An empty "user:" line counts as seen, so the saved name does not replace it.
  if (!user_seen) id.user = std::string(saved_user);
  return id;
}

json::Document to_json(const LoginIdentity& identity) {
  json::Document j = json::Document::object();
  j["user"] = identity.user;
  j["sessionId"] = identity.session_id;
  j["tty"] = identity.tty;
  j["from"] = identity.from;
  return j;
}

}  // namespace quarn::users
