#pragma once
// The application's own trust file of server host keys ("known_hosts" in the data directory,
// OpenSSH format): trust on first use, refusal of a changed key, and the text forms of a key.
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <string>
#include <string_view>

namespace quarn::ssh {

// The presented host key's fingerprint ("SHA256:", the unpadded base64 of the key's SHA-256 as
// OpenSSH prints it, then the key type's label in parentheses: "SHA256:... (ED25519)") and the
// line that trusting it writes to the trust file.
struct ScannedHostKey {
  std::string fingerprint;
  std::string known_hosts_line;
};

// A host key in its SSH wire form (the public-key blob).
struct HostKey {
  std::string blob;
  // The key type name carried inside the blob ("ssh-ed25519", "ecdsa-sha2-nistp256", ...).
  std::string type_name() const;
};

// "known_hosts" in the data directory.
std::filesystem::path known_hosts_file();

// The host field of the trust file: the host itself on port 22, else "[host]:port".
std::string known_hosts_host_field(std::string_view host, uint16_t port);

// Whether one host pattern of an entry names the host field: the field itself, or an OpenSSH
// hashed pattern ("|1|salt|hash") of it.
bool host_pattern_matches(std::string_view pattern, std::string_view host_field);

// Every write of the trust file (learning a first-seen key, and the rewrite when the user trusts
// a changed key) holds this lock, so that concurrent connections never interleave their lines
// and a rewrite never drops a line appended meanwhile.
std::mutex& known_hosts_lock();

enum class HostKeyVerdict { known, unknown, changed, unreadable, damaged };

// Looks the key up for the host field: changed when an entry of the same key type holds another
// key (even if a further entry holds this one), known when one holds it, unreadable when the file
// exists but cannot be read, damaged when a matching entry does not decode. For unreadable, `why`
// gets a sentence that names the file, what is wrong with it and what to do; for damaged, the
// sentence that names the file and the entry's line.
HostKeyVerdict lookup_host_key(const std::filesystem::path& file, std::string_view host_field,
                               const HostKey& key, std::string* why = nullptr);

// Appends "host_field type base64" to the file (created with its folder when missing), starting
// on a new line, whole or not at all. A failure is ignored: the key is simply learned again next
// time.
void learn_host_key(const std::filesystem::path& file, std::string_view host_field,
                    const HostKey& key);

// "The trust file {file} holds a damaged entry for this server on line {line}."
std::string damaged_entry_text(const std::filesystem::path& file, std::size_t line);
// That sentence, from the check of a jump host's key, told of the jump host `host`.
std::string damaged_jump_host_entry_text(std::string_view sentence, std::string_view host);

// The check run for every connection after the key exchange: known is accepted, unknown is
// learned and accepted, changed, unreadable and damaged are refused.
HostKeyVerdict check_host_key(const std::filesystem::path& file, std::string_view host,
                              uint16_t port, const HostKey& key, std::string* why = nullptr);

// A connection that must show a key already trusted under another entry of the trust file (a
// server's saved address while it is reached on a new port, or a login that proves it reaches
// the same machine): an unknown key is refused like a changed one, and nothing is learned.
struct HostKeyPin {
  std::string host_field;
};

// The check of a pinned connection: known is accepted; unknown and changed come back as changed,
// unreadable and damaged as they are.
HostKeyVerdict check_pinned_host_key(const std::filesystem::path& file, const HostKeyPin& pin,
                                     const HostKey& key, std::string* why = nullptr);

// The host-key algorithms that match the key types trusted under a host field, comma-separated,
// for the key exchange to offer (so that a server with several keys shows a comparable one);
// empty when none is trusted or the file cannot be read.
std::string trusted_host_key_algorithms(const std::filesystem::path& file,
                                        std::string_view host_field);

// The short name of a key type in a fingerprint: RSA, ED25519, ECDSA (every curve), else the type
// name itself ("ssh-dss", the security-key types, ...).
std::string host_key_label(std::string_view type_name);

ScannedHostKey scanned_host_key_from(std::string_view host, uint16_t port, const HostKey& key);

// Standard base64 (with padding) and its reader; the reader skips CR and LF and refuses anything
// else that is not base64.
std::string base64_encode(std::string_view bytes);
bool base64_decode(std::string_view text, std::string& out);

}  // namespace quarn::ssh
