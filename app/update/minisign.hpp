#pragma once
// Checks minisign signatures (Ed25519): the legacy form "Ed" signs the file itself, the
// prehashed form "ED" signs its BLAKE2b-512 digest. The trusted comment is covered by a second,
// global signature.
#include <array>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace quarn::update {

struct PublicKey {
  std::array<std::uint8_t, 8> key_id{};
  std::array<std::uint8_t, 32> key{};
};

// Reads a public key given as its key file, as the base64 text of the key file (the form the
// build settings use), or as the key file's second line alone.
std::expected<PublicKey, std::string> parse_public_key(std::string_view text);

// Verifies `file` against a signature file's text (or the base64 text of one) and answers the
// signed trusted comment. The message is the user's sentence.
std::expected<std::string, std::string> verify_file(const PublicKey& key,
                                                    const std::filesystem::path& file,
                                                    std::string_view signature);

// The version a trusted comment names: its "version:" field, else that of the package its "file:"
// field names (quarn_VERSION_ARCH.deb, which minisign writes itself when signing without a
// comment of the signer's). None when it names neither.
std::optional<std::string> signed_version(std::string_view trusted_comment);

inline constexpr std::string_view missing_signature_text =
    "The update has no signature, so it was not installed.";
inline constexpr std::string_view bad_signature_text =
    "The update's signature does not match Quarn's update key, so it was not installed.";

}  // namespace quarn::update
