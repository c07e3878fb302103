/*
 * Parses a minisign public key, checks a file against its signature and reads the version out of
 * the signed comment. Key and signature texts take the same path: an outer base64 layer is removed
 * if there is one, the lines are split, and the binary line is decoded and its size checked before
 * its parts are read by offset. verify_file answers the comment only after both signatures hold,
 * so signed_version should be given that answer and not text taken straight from a signature file.
 */
#include "app/update/minisign.hpp"

#include <sodium.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <optional>
#include <vector>

namespace quarn::update {

namespace {

constexpr std::string_view untrusted_prefix = "untrusted comment:";
constexpr std::string_view trusted_prefix = "trusted comment: ";
// Two algorithm letters, an 8-byte key id and the 32-byte key: 42 bytes, which are 56 base64
// characters.
constexpr std::size_t key_line_bytes = 2 + 8 + 32;
constexpr std::size_t signature_line_bytes = 2 + 8 + 64;

std::optional<std::vector<std::uint8_t>> base64_decode(std::string_view text) {
  // sodium_init may be called repeatedly. verify_file reaches hashing and checking only after a
  // decode here has succeeded, so the library is initialised by then.
  if (sodium_init() < 0) return std::nullopt;
  // An upper bound, cut to the real length below: 56 characters reserve 45 bytes for the 42 they
  // hold.
  std::vector<std::uint8_t> out(text.size() / 4 * 3 + 3);
  std::size_t length = 0;
  const char* end = nullptr;
  // Given `end`, libsodium reports where it stopped instead of failing on leftover characters, so
  // the comparison with the end of the text is what rejects them.
  if (sodium_base642bin(out.data(), out.size(), text.data(), text.size(), nullptr, &length, &end,
                        sodium_base64_VARIANT_ORIGINAL) != 0 ||
      end != text.data() + text.size())
    return std::nullopt;
  out.resize(length);
  return out;
}

std::string_view trim(std::string_view text) {
  while (!text.empty() && std::strchr(" \t\r\n", text.front())) text.remove_prefix(1);
  while (!text.empty() && std::strchr(" \t\r\n", text.back())) text.remove_suffix(1);
  return text;
}

// Empty lines are kept so that a line's index holds, but a final line feed adds none: "a\n\nb\n"
// gives "a", "" and "b". The views point into `text`, which must outlive them.
std::vector<std::string_view> lines_of(std::string_view text) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    auto end = text.find('\n');
    std::string_view line = text.substr(0, end);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return lines;
}

// A text that is the base64 form of a minisign file is decoded; any other text is kept.
std::string unwrap_base64_file(std::string_view text) {
  text = trim(text);
  if (text.find(untrusted_prefix) != std::string_view::npos) return std::string(text);
  // A key line given alone is valid base64 too, but its bytes do not begin with the comment
  // prefix, so it is returned still encoded for the caller to decode.
  auto bytes = base64_decode(text);
  if (bytes && bytes->size() >= untrusted_prefix.size() &&
      std::equal(untrusted_prefix.begin(), untrusted_prefix.end(), bytes->begin()))
    return {bytes->begin(), bytes->end()};
  return std::string(text);
}

// BLAKE2b-512 of the file, read in pieces.
std::optional<std::array<std::uint8_t, 64>> file_digest(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return std::nullopt;
  crypto_generichash_state state;
  crypto_generichash_init(&state, nullptr, 0, 64);
  std::vector<char> buffer(1 << 16);
  // The last read usually comes up short and ends the loop, so gcount and not the buffer's size
  // says how much to hash.
  while (in) {
    in.read(buffer.data(), static_cast<std::streamsize>(buffer.size()));
    crypto_generichash_update(&state, reinterpret_cast<const unsigned char*>(buffer.data()),
                              static_cast<unsigned long long>(in.gcount()));
  }
  if (in.bad()) return std::nullopt;
  std::array<std::uint8_t, 64> digest{};
  crypto_generichash_final(&state, digest.data(), digest.size());
  return digest;
}

// The legacy form signs the file itself and the check takes the message in one piece, so the whole
// file is held in memory.
std::optional<std::vector<std::uint8_t>> file_bytes(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return std::nullopt;
  return std::vector<std::uint8_t>(std::istreambuf_iterator<char>(in), {});
}

}  // namespace

std::expected<PublicKey, std::string> parse_public_key(std::string_view text) {
  std::string file = unwrap_base64_file(text);
  std::string_view key_line = trim(file);
  if (key_line.starts_with(untrusted_prefix)) {
    auto lines = lines_of(key_line);
    key_line = lines.size() >= 2 ? trim(lines[1]) : std::string_view{};
  }
  auto bytes = base64_decode(key_line);
  if (!bytes || bytes->size() != key_line_bytes || (*bytes)[0] != 'E' || (*bytes)[1] != 'd')
    return std::unexpected("The update key is not a minisign public key.");
  PublicKey key;
  std::memcpy(key.key_id.data(), bytes->data() + 2, 8);
  std::memcpy(key.key.data(), bytes->data() + 10, 32);
  return key;
}

std::expected<std::string, std::string> verify_file(const PublicKey& key,
                                                    const std::filesystem::path& file,
                                                    std::string_view signature) {
  if (trim(signature).empty()) return std::unexpected(std::string(missing_signature_text));
  std::string text = unwrap_base64_file(signature);
  auto lines = lines_of(text);
  if (lines.size() < 4 || !lines[0].starts_with(untrusted_prefix) ||
      !lines[2].starts_with(trusted_prefix))
    return std::unexpected(std::string(bad_signature_text));
  auto sig = base64_decode(trim(lines[1]));
  auto global = base64_decode(trim(lines[3]));
  if (!sig || sig->size() != signature_line_bytes || !global || global->size() != 64)
    return std::unexpected(std::string(bad_signature_text));
  // The key id only says which key was used and proves nothing; the signature checks below decide.
  if (std::memcmp(sig->data() + 2, key.key_id.data(), 8) != 0)
    return std::unexpected(std::string(bad_signature_text));

  const std::uint8_t* signature_bytes = sig->data() + 10;
  bool prehashed = (*sig)[0] == 'E' && (*sig)[1] == 'D';
  bool legacy = (*sig)[0] == 'E' && (*sig)[1] == 'd';
  if (!prehashed && !legacy) return std::unexpected(std::string(bad_signature_text));
  int file_ok = -1;
  if (prehashed) {
    auto digest = file_digest(file);
    if (!digest) return std::unexpected("The downloaded update could not be read.");
    file_ok = crypto_sign_verify_detached(signature_bytes, digest->data(), digest->size(),
                                          key.key.data());
  } else {
    auto bytes = file_bytes(file);
    if (!bytes) return std::unexpected("The downloaded update could not be read.");
    file_ok =
        crypto_sign_verify_detached(signature_bytes, bytes->data(), bytes->size(), key.key.data());
  }
  if (file_ok != 0) return std::unexpected(std::string(bad_signature_text));

  std::string_view trusted = lines[2].substr(trusted_prefix.size());
  // The global signature covers the 64 signature bytes followed by the comment, which ties the
  // comment to this very signature. The comment is not trimmed, as a dropped space would change
  // the covered bytes and fail the check.
  std::vector<std::uint8_t> covered(signature_bytes, signature_bytes + 64);
  covered.insert(covered.end(), trusted.begin(), trusted.end());
  if (crypto_sign_verify_detached(global->data(), covered.data(), covered.size(), key.key.data()) !=
      0)
    return std::unexpected(std::string(bad_signature_text));
  return std::string(trusted);
}

// Fields are separated by tabs: "timestamp:1\tfile:dist/quarn_1.4.2_amd64.deb" gives "1.4.2".
std::optional<std::string> signed_version(std::string_view trusted_comment) {
  std::optional<std::string> from_file;
  while (!trusted_comment.empty()) {
    const auto tab = trusted_comment.find('\t');
    std::string_view field = trim(trusted_comment.substr(0, tab));
    trusted_comment.remove_prefix(tab == std::string_view::npos ? trusted_comment.size() : tab + 1);
    // Returns at once, so this field wins even over a "file:" field that came before it.
    if (field.starts_with("version:")) return std::string(trim(field.substr(8)));
    if (!field.starts_with("file:") || from_file) continue;
    std::string_view name = field.substr(5);
    // Without a slash, npos + 1 wraps to 0 and nothing is cut.
    name.remove_prefix(std::min(name.size(), name.find_last_of('/') + 1));
    if (!name.starts_with("quarn_") || !name.ends_with(".deb")) continue;
    // Drops the 6 characters of "quarn_" and the 4 of ".deb". The two cannot overlap, so the name
    // has at least 10 characters and the subtraction cannot wrap.
    name = name.substr(6, name.size() - 10);
    const auto underscore = name.find('_');
    if (underscore == 0 || underscore == std::string_view::npos) continue;
    from_file = std::string(name.substr(0, underscore));
  }
  return from_file;
}

}  // namespace quarn::update
