#include "core/ssh/sign_in.hpp"

#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

#include "core/ssh/agent_relay.hpp"
#include "core/ssh/host_keys.hpp"
#include "core/ssh/host_text.hpp"
#include "core/ssh/ppk.hpp"
#include "core/text/fill.hpp"
#include "core/text/home_path.hpp"
#include "core/text/utf8.hpp"

namespace quarn::ssh {
namespace {

constexpr const char* kDenied = "Permission denied: the server did not accept these credentials.";
constexpr const char* kNeedsPassphrase = "The private key needs its passphrase.";

bool present(const std::optional<std::string>& s) {
  return s && !s->empty();
}

AuthOutcome message(std::string text) {
  return {AuthOutcome::Kind::message, std::move(text)};
}

void set_user(ssh_session session, const std::string& user) {
  ssh_options_set(session, SSH_OPTIONS_USER, user.c_str());
}

AuthOutcome from_auth_code(ssh_session session, int rc) {
  if (rc == SSH_AUTH_SUCCESS) return {AuthOutcome::Kind::accepted, {}};
  if (rc == SSH_AUTH_ERROR) return message(text::first_nonempty_line(ssh_get_error(session)));
  return {AuthOutcome::Kind::refused, {}};
}

AuthOutcome password_sign_in(ssh_session session, const std::string& password) {
  int rc = ssh_userauth_password(session, nullptr, password.c_str());
  if (rc == SSH_AUTH_SUCCESS) return {AuthOutcome::Kind::accepted, {}};
  if (rc == SSH_AUTH_ERROR) return message(text::first_nonempty_line(ssh_get_error(session)));
  // Many servers take the password only through keyboard-interactive prompts.
  rc = ssh_userauth_kbdint(session, nullptr, "");
  for (int answered = 0; answered < 4; ++answered) {
    if (rc != SSH_AUTH_INFO) return from_auth_code(session, rc);
    int prompts = ssh_userauth_kbdint_getnprompts(session);
    for (int i = 0; i < prompts; ++i)
      ssh_userauth_kbdint_setanswer(session, static_cast<unsigned>(i), password.c_str());
    rc = ssh_userauth_kbdint(session, nullptr, "");
  }
  // A server that still asks after four answers is not trusted with the password any further,
  // and not even a success that it grants now is taken.
  return {AuthOutcome::Kind::refused, {}};
}

}  // namespace

bool private_key_is_encrypted(std::string_view text) {
  if (is_ppk_text(text)) {
    auto pos = text.find("Encryption: ");
    return pos != std::string_view::npos && !text.substr(pos + 12).starts_with("none");
  }
  if (text.find("-----BEGIN OPENSSH PRIVATE KEY-----") != std::string_view::npos) {
    auto begin = text.find('\n');
    auto end = text.find("-----END");
    if (begin == std::string_view::npos || end == std::string_view::npos || end < begin)
      return false;
    std::string body, blob;
    for (char c : text.substr(begin, end - begin))
      if (!std::isspace(static_cast<unsigned char>(c))) body += c;
    if (!base64_decode(body, blob) || blob.size() < 15 + 4) return false;
    // "openssh-key-v1\0", then the cipher name as an SSH string.
    std::string_view rest = std::string_view(blob).substr(15);
    uint32_t n = (uint8_t(rest[0]) << 24) | (uint8_t(rest[1]) << 16) | (uint8_t(rest[2]) << 8) |
                 uint8_t(rest[3]);
    return n <= rest.size() - 4 && rest.substr(4, n) != "none";
  }
  return text.find("ENCRYPTED") != std::string_view::npos;
}

AuthOutcome load_private_key(ssh_session session, const std::string& user, const std::string& path,
                             const std::optional<std::string>& passphrase) {
  auto cannot_load = [&](std::string_view why) {
    return message(text::fill("Could not load the key {} ({}).", path, why));
  };
  std::ifstream in(path, std::ios::binary);
  if (!in) return cannot_load(std::strerror(errno));
  std::stringstream buf;
  buf << in.rdbuf();
  std::string text = buf.str();
  if (in.bad()) return cannot_load(std::strerror(errno));
  if (text::lossy_utf8_text(text) != text) return cannot_load("the file is not text");

  if (is_ppk_text(text)) {
    auto converted = ppk_to_openssh(text, passphrase);
    if (!converted) {
      if (converted.error().needs_passphrase) return message(kNeedsPassphrase);
      return cannot_load(converted.error().text);
    }
    text = std::move(*converted);
  } else if (!present(passphrase) && private_key_is_encrypted(text)) {
    return message(kNeedsPassphrase);
  }

  ssh_key key = nullptr;
  if (ssh_pki_import_privkey_base64(text.c_str(),
                                    present(passphrase) ? passphrase->c_str() : nullptr, nullptr,
                                    nullptr, &key) != SSH_OK)
    return cannot_load(present(passphrase) ? "wrong passphrase or unsupported key format"
                                           : "unsupported key format");
  set_user(session, user);
  // libssh picks the RSA signature hash (rsa-sha2-512, then -256) from the server's
  // server-sig-algs extension itself.
  int rc = ssh_userauth_publickey(session, nullptr, key);
  ssh_key_free(key);
  return from_auth_code(session, rc);
}

AuthOutcome ssh_agent_authenticate(ssh_session session, const std::string& user) {
  const char* path = std::getenv("SSH_AUTH_SOCK");
  constexpr const char* kNoAgent = "No SSH agent is running (no agent socket in SSH_AUTH_SOCK).";
  if (!path || !*path) return message(kNoAgent);
  // An agent that does not answer is told apart from an agent without a fitting key.
  auto relay = AgentRelay::open(path);
  if (!relay) return message(kNoAgent);
  const int libssh_end = (*relay)->take_client_end();
  if (ssh_set_agent_socket(session, libssh_end) != SSH_OK) {
    close(libssh_end);
    return message(text::first_nonempty_line(ssh_get_error(session)));
  }
  set_user(session, user);
  return from_auth_code(session, ssh_userauth_agent(session, nullptr));
}

AuthOutcome sign_in(ssh_session session, const store::Server& server,
                    const secrets::ServerSecrets& secrets) {
  set_user(session, server.username);
  switch (server.auth_method) {
    case store::AuthMethod::Password: {
      if (!present(secrets.password))
        return message(secrets.unreadable.value_or("No password saved for this server."));
      auto r = password_sign_in(session, *secrets.password);
      if (r.kind == AuthOutcome::Kind::refused) return message(kDenied);
      return r;
    }
    case store::AuthMethod::PrivateKey: {
      if (server.key_path && !server.key_path->empty()) {
        auto r = load_private_key(session, server.username, text::expand_tilde(*server.key_path),
                                  secrets.passphrase);
        if (r.kind == AuthOutcome::Kind::refused) return message(kDenied);
        // The passphrase may be saved in a keyring that could not be read.
        if (r.kind == AuthOutcome::Kind::message && r.text == kNeedsPassphrase && secrets.unreadable)
          return message(*secrets.unreadable);
        return r;
      }
      std::optional<std::string> remembered;
      for (const auto& path : default_key_files()) {
        auto r = load_private_key(session, server.username, path.string(), secrets.passphrase);
        if (r.kind == AuthOutcome::Kind::accepted) return r;
        if (r.kind == AuthOutcome::Kind::message) remembered = r.text;
      }
      if (ssh_agent_authenticate(session, server.username).kind == AuthOutcome::Kind::accepted)
        return {AuthOutcome::Kind::accepted, {}};
      return message(remembered.value_or(kDenied));
    }
    case store::AuthMethod::Agent: {
      auto r = ssh_agent_authenticate(session, server.username);
      if (r.kind == AuthOutcome::Kind::refused) return message(kDenied);
      return r;
    }
  }
  return message(kDenied);
}

bool jump_host_sign_in(ssh_session session, const std::string& user, const store::Server& server,
                       const secrets::ServerSecrets& secrets) {
  auto accepted = [](const AuthOutcome& r) { return r.kind == AuthOutcome::Kind::accepted; };
  if (server.auth_method == store::AuthMethod::PrivateKey && server.key_path &&
      !server.key_path->empty() &&
      accepted(load_private_key(session, user, text::expand_tilde(*server.key_path), secrets.passphrase)))
    return true;
  if (accepted(ssh_agent_authenticate(session, user))) return true;
  for (const auto& path : default_key_files())
    if (accepted(load_private_key(session, user, path.string(), std::nullopt))) return true;
  return false;
}

}  // namespace quarn::ssh
