/*
 * Turns the run form from JSON into a docker run command line. run_spec_from_json checks only
 * shapes and types, and plan_run then checks the values and assembles the arguments from the same
 * RunSpec. The resulting RunPlan feeds pull_and_run_script, while image_present_command asks
 * whether a pull is needed at all. Nothing here runs a command; the results are text for a shell,
 * so each user value has to be quoted on its way in.
 */
#include "core/modules/docker/run_spec.hpp"

#include "core/json/fields.hpp"
#include "core/modules/docker/checks.hpp"
#include "core/text/shell_quote.hpp"
#include "core/text/utf8.hpp"

namespace quarn::docker {

namespace {

using json::Document;

// A missing key and an explicit null both read as empty text, so later checks need to know only
// one form of "not given". A value of another type is an error, not an empty field.
std::expected<std::string, std::string> text_member(const Document& object, const char* key) {
  auto found = object.find(key);
  if (found == object.end() || found->is_null()) return std::string();
  std::string out;
  if (auto done = json::decode(*found, out); !done) return std::unexpected(done.error());
  return out;
}

std::expected<bool, std::string> bool_member(const Document& object, const char* key) {
  auto found = object.find(key);
  if (found == object.end() || found->is_null()) return false;
  bool out = false;
  if (auto done = json::decode(*found, out); !done) return std::unexpected(done.error());
  return out;
}

// Reads an optional list of objects, handing each element to `read`. It stops at the first bad
// element and returns that error, so a caller never gets a partly filled list. Missing or null
// gives an empty list.
template <class Row, class Read>
std::expected<std::vector<Row>, std::string> rows(const Document& object, const char* key,
                                                  Read read) {
  std::vector<Row> out;
  auto found = object.find(key);
  if (found == object.end() || found->is_null()) return out;
  if (!found->is_array()) return std::unexpected(json::invalid_type(*found, "a sequence"));
  for (const auto& element : *found) {
    if (!element.is_object()) return std::unexpected(json::invalid_type(element, "a map"));
    auto row = read(element);
    if (!row) return std::unexpected(row.error());
    out.push_back(std::move(*row));
  }
  return out;
}

// Copies the result, so it stays valid after the text it was cut from is gone.
std::string trimmed(std::string_view text) {
  return std::string(text::trim_unicode(text));
}

// Letters, digits, '_', '.' and '-' are accepted, with a letter or '_' in front: "app.log-level"
// passes, "1A" does not. Refusing '=' matters because plan_run joins key and value with it, and
// the first '=' must be the one that separates them.
bool is_env_name(std::string_view key) {
  if (key.empty()) return false;
  const char first = key.front();
  if (!((first >= 'a' && first <= 'z') || (first >= 'A' && first <= 'Z') || first == '_'))
    return false;
  for (char c : key)
    if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
          c == '_' || c == '.' || c == '-'))
      return false;
  return true;
}

// Tests the form only: brackets around at least one hex digit or colon. For "[::1]" the five
// characters leave "::1" to be looked at, while "[]" is too short.
bool is_bracketed_address(std::string_view part) {
  if (part.size() < 3 || part.front() != '[' || part.back() != ']') return false;
  for (char c : part.substr(1, part.size() - 2))
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F') || c == ':'))
      return false;
  return true;
}

}  // namespace

std::expected<RunSpec, std::string> run_spec_from_json(const Document& value) {
  if (!value.is_object()) return std::unexpected(json::invalid_type(value, "a map"));
  RunSpec spec;
// The macro returns from run_spec_from_json on the first bad field, so it works only inside a
// function with this result type and with `value` and `spec` in scope.
#define QUARN_TEXT(field, key)                          \
  if (auto t = text_member(value, key); !t)              \
    return std::unexpected(t.error());                   \
  else                                                   \
    spec.field = std::move(*t);
  QUARN_TEXT(image, "image")
  QUARN_TEXT(name, "name")
  QUARN_TEXT(restart, "restart")
  QUARN_TEXT(command, "command")
#undef QUARN_TEXT
  auto ports = rows<RunPort>(value, "ports", [](const Document& o) -> std::expected<RunPort, std::string> {
    RunPort p;
    auto host = text_member(o, "host");
    if (!host) return std::unexpected(host.error());
    auto container = text_member(o, "container");
    if (!container) return std::unexpected(container.error());
    auto proto = text_member(o, "proto");
    if (!proto) return std::unexpected(proto.error());
    return RunPort{std::move(*host), std::move(*container), std::move(*proto)};
  });
  if (!ports) return std::unexpected(ports.error());
  spec.ports = std::move(*ports);
  auto env = rows<RunEnv>(value, "env", [](const Document& o) -> std::expected<RunEnv, std::string> {
    auto key = text_member(o, "key");
    if (!key) return std::unexpected(key.error());
    auto val = text_member(o, "value");
    if (!val) return std::unexpected(val.error());
    return RunEnv{std::move(*key), std::move(*val)};
  });
  if (!env) return std::unexpected(env.error());
  spec.env = std::move(*env);
  auto volumes =
      rows<RunVolume>(value, "volumes", [](const Document& o) -> std::expected<RunVolume, std::string> {
        auto source = text_member(o, "source");
        if (!source) return std::unexpected(source.error());
        auto target = text_member(o, "target");
        if (!target) return std::unexpected(target.error());
        // A missing readOnly reads as false, so the mount is writable unless the form says
        // otherwise.
        auto ro = bool_member(o, "readOnly");
        if (!ro) return std::unexpected(ro.error());
        return RunVolume{std::move(*source), std::move(*target), *ro};
      });
  if (!volumes) return std::unexpected(volumes.error());
  spec.volumes = std::move(*volumes);
  return spec;
}

// Works in two passes: first every field is checked, then the arguments are built without further
// error paths. The second pass repeats the trimming and skips rows on a shorter test, which is
// enough only because the first pass has refused half-filled rows. A change to one loop therefore
// needs a look at its partner.
std::expected<RunPlan, std::string> plan_run(const RunSpec& spec) {
  const ImageReference image = check_image_reference(spec.image);
  if (image.outcome == ImageCheck::empty)
    return std::unexpected("Enter an image, for example nginx:alpine.");
  if (image.outcome == ImageCheck::invalid) return std::unexpected("The image name is not valid.");
  // The name is optional. Left empty, no --name is passed and Docker makes one up.
  const std::string name = trimmed(spec.name);
  if (!name.empty() && !is_valid_object_name(name))
    return std::unexpected("Container names may only contain letters, digits, '_', '.' and '-'.");
  if (spec.restart != "" && spec.restart != "no" && spec.restart != "always" &&
      spec.restart != "on-failure" && spec.restart != "unless-stopped")
    return std::unexpected("Choose a restart policy.");
  for (const auto& port : spec.ports) {
    // A row left wholly blank in the form is ignored. The test looks at the untrimmed text, so a
    // row holding just spaces goes on to the checks.
    if (port.host.empty() && port.container.empty()) continue;
    if (!parse_port_number(trimmed(port.container)))
      return std::unexpected("Container port \"" + port.container + "\" is not a port number.");
    if (!port.proto.empty() && port.proto != "tcp" && port.proto != "udp")
      return std::unexpected("Choose TCP or UDP.");
    const std::string host = trimmed(port.host);
    if (!host.empty()) {
      std::string_view port_part = host;
      // The last colon separates address and port, because an IPv6 address has colons of its own:
      // "[::1]:8080" splits into "[::1]" and "8080". Without a colon the whole text is the port.
      const std::size_t colon = host.rfind(':');
      if (colon != std::string::npos) {
        const std::string_view address = std::string_view(host).substr(0, colon);
        if (!is_bracketed_address(address) && !is_ipv4_form(address))
          return std::unexpected("Host address \"" + std::string(address) +
                                 "\" is not valid. Use 8080 or 127.0.0.1:8080.");
        port_part = std::string_view(host).substr(colon + 1);
      }
      if (!parse_port_number(port_part))
        return std::unexpected("Host port \"" + port.host + "\" is not a port number.");
    }
  }
  for (const auto& env : spec.env) {
    // Only a row with neither key nor value is skipped. A value without a key goes on and is
    // refused, since is_env_name rejects empty text.
    if (env.key.empty() && env.value.empty()) continue;
    if (!is_env_name(env.key))
      return std::unexpected("Environment variable name \"" + env.key + "\" is not valid.");
  }
  for (const auto& volume : spec.volumes) {
    if (volume.source.empty() && volume.target.empty()) continue;
    const std::string target = trimmed(volume.target);
    // The target ends up in "source:target" or "source:target:ro", so a colon inside it would
    // shift the parts Docker reads.
    if (target.empty() || target.front() != '/' || target.find(':') != std::string::npos)
      return std::unexpected("Volume target \"" + volume.target +
                             "\" must be an absolute path in the container.");
    const std::string source = trimmed(volume.source);
    if (source.empty()) return std::unexpected("Enter a host path or a volume name for " + target + ".");
    // A leading '/' makes the source a host path; anything else has to be a valid volume name.
    // Relative paths such as "./data" are therefore refused.
    if (source.front() != '/' && !is_valid_object_name(source))
      return std::unexpected("Volume source \"" + volume.source +
                             "\" must be an absolute host path or a volume name.");
    // Host paths skip the name check above, so they can still hold a colon when they get here.
    if (source.find(':') != std::string::npos)
      return std::unexpected("Volume source \"" + volume.source + "\" may not contain ':'.");
  }
  // Splitting is done before any assembly, because an unclosed quote is the last reason to refuse
  // the form.
  auto words = split_command_words(spec.command);
  if (!words) return std::unexpected("The command has an unclosed quote.");

  // Order matters in this list: Docker takes options only before the image, and everything after
  // the image as the container's command.
  std::vector<std::string> args{"run", "-d"};
  if (!name.empty()) args.insert(args.end(), {"--name", name});
  // Empty and "no" are treated alike, since not restarting is Docker's default.
  if (!spec.restart.empty() && spec.restart != "no") args.insert(args.end(), {"--restart", spec.restart});
  for (const auto& port : spec.ports) {
    const std::string container = trimmed(port.container);
    if (container.empty()) continue;
    const std::string host = trimmed(port.host);
    std::string publish = host.empty() ? std::string() : host + ":";
    publish += container + "/" + (port.proto.empty() ? std::string("tcp") : port.proto);
    args.insert(args.end(), {"-p", publish});
  }
  for (const auto& env : spec.env) {
    if (env.key.empty()) continue;
    // The '=' is written even for an empty value. A bare "-e KEY" would make Docker take the value
    // from the calling environment instead of setting an empty one.
    args.insert(args.end(), {"-e", env.key + "=" + env.value});
  }
  for (const auto& volume : spec.volumes) {
    const std::string target = trimmed(volume.target);
    if (target.empty()) continue;
    std::string mount = trimmed(volume.source) + ":" + target;
    if (volume.read_only) mount += ":ro";
    args.insert(args.end(), {"-v", mount});
  }
  args.push_back(image.reference);
  // Moving the words out is fine here because `words` is not read again.
  for (auto& w : *words) args.push_back(std::move(w));

  RunPlan plan;
  plan.image = image.reference;
  plan.title = "Run " + (name.empty() ? image.reference : name);
  plan.command_line = "docker";
  // Quoting every argument keeps spaces, '$' and quotes in values away from the shell, so each
  // list entry reaches Docker as one word.
  for (const auto& a : args) plan.command_line += " " + text::shell_single_quote(a);
  return plan;
}

// The exit status is the whole answer: zero when the image is present. Both output streams are
// discarded.
std::string image_present_command(std::string_view image) {
  return "docker image inspect " + text::shell_single_quote(image) + " >/dev/null 2>&1";
}

// A failed pull ends the script with status 1 before anything is started. Otherwise the script's
// status is that of docker run, its last command.
std::string pull_and_run_script(const RunPlan& plan) {
  std::string shown;
  // Double quotes are dropped from the displayed text only; the pull below uses the image as
  // planned.
  for (char c : plan.image)
    if (c != '"') shown += c;
  // The image may hold "$" or "`": inside double quotes the shell would expand them.
  return "echo " + text::shell_single_quote("==> Pulling " + shown) + "\n" +
         pull_command_line(plan.image) + " || exit 1\n" +
         "echo '==> Starting the container'\n" + plan.command_line;
}

}  // namespace quarn::docker
