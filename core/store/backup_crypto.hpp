#pragma once
// Sealing of the app backup's payload: PBKDF2-HMAC-SHA-256 to a 32-byte key, AES-256-GCM with a
// 12-byte nonce, no associated data and a 16-byte tag. The sealed bytes are the nonce, the
// ciphertext and the tag, in that order.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace quarn::store {

inline constexpr std::size_t backup_salt_size = 16;
inline constexpr std::size_t backup_nonce_size = 12;
inline constexpr std::size_t backup_tag_size = 16;

// Bytes from the system's cryptographic random source, or its error text.
std::expected<std::string, std::string> random_bytes(std::size_t count);

// Nonce + ciphertext + tag, or "Encryption failed.".
std::expected<std::string, std::string> seal_backup(std::string_view password,
                                                    std::string_view salt, std::uint32_t iterations,
                                                    std::string_view nonce,
                                                    std::string_view plaintext);

// The plaintext, or none when the tag does not verify (a wrong password or changed bytes).
// `sealed` must hold at least a nonce and a tag.
std::optional<std::string> open_sealed_backup(std::string_view password, std::string_view salt,
                                              std::uint32_t iterations, std::string_view sealed);

}  // namespace quarn::store
