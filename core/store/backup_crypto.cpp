/*
 * Encrypts and decrypts a backup with AES-256-GCM under a key that PBKDF2-HMAC-SHA256 derives from
 * a password, a salt and an iteration count. The sealed text is the nonce, then the ciphertext,
 * then the tag; salt and iteration count are not in it, so the caller must supply the same ones
 * again to open it. Sealing takes its nonce from the caller, and a nonce must not repeat under one
 * key, or GCM loses its protection.
 */
#include "core/store/backup_crypto.hpp"

#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <algorithm>
#include <array>
#include <memory>

namespace quarn::store {

namespace {

// The GCM limit on one message: 2^36 - 32 bytes.
constexpr std::uint64_t max_plaintext = (std::uint64_t{1} << 36) - 32;

// The derived key, wiped when it goes out of scope whatever the outcome.
class BackupKey {
 public:
  // A failed derivation does not throw; it leaves ok() false, which both callers test before they
  // use the bytes.
  BackupKey(std::string_view password, std::string_view salt, std::uint32_t iterations) {
    ok_ = PKCS5_PBKDF2_HMAC(password.data(), static_cast<int>(password.size()),
                            reinterpret_cast<const unsigned char*>(salt.data()),
                            static_cast<int>(salt.size()), static_cast<int>(iterations),
                            EVP_sha256(), static_cast<int>(bytes_.size()), bytes_.data()) == 1;
  }
  ~BackupKey() { OPENSSL_cleanse(bytes_.data(), bytes_.size()); }
  BackupKey(const BackupKey&) = delete;
  BackupKey& operator=(const BackupKey&) = delete;
  bool ok() const { return ok_; }
  const unsigned char* data() const { return bytes_.data(); }

 private:
  // 32 bytes, the key length AES-256 takes.
  std::array<unsigned char, 32> bytes_{};
  bool ok_ = false;
};

// EVP_CIPHER_CTX_free clears the expanded key schedule and the GHASH state.
using CipherContext = std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)>;

CipherContext new_context() {
  return {EVP_CIPHER_CTX_new(), &EVP_CIPHER_CTX_free};
}

const unsigned char* bytes_of(std::string_view text) {
  return reinterpret_cast<const unsigned char*>(text.data());
}

unsigned char* bytes_of(std::string& text) {
  return reinterpret_cast<unsigned char*>(text.data());
}

}  // namespace

std::expected<std::string, std::string> random_bytes(std::size_t count) {
  std::string bytes(count, '\0');
  // OpenSSL returns 1 only on success; otherwise the text of the oldest error in its queue becomes
  // the result.
  if (RAND_bytes(bytes_of(bytes), static_cast<int>(count)) != 1) {
    std::array<char, 256> text{};
    ERR_error_string_n(ERR_get_error(), text.data(), text.size());
    return std::unexpected(std::string(text.data()));
  }
  return bytes;
}

std::expected<std::string, std::string> seal_backup(std::string_view password,
                                                    std::string_view salt, std::uint32_t iterations,
                                                    std::string_view nonce,
                                                    std::string_view plaintext) {
  const std::unexpected<std::string> failed("Encryption failed.");
  // Tested before the costly derivation. The cipher reads backup_nonce_size bytes through a bare
  // pointer, so a shorter nonce would be read past its end.
  if (plaintext.size() > max_plaintext || nonce.size() != backup_nonce_size) return failed;
  BackupKey key(password, salt, iterations);
  auto context = new_context();
  if (!key.ok() || !context) return failed;
  std::string sealed(nonce);
  sealed.resize(nonce.size() + plaintext.size() + backup_tag_size);
  // Taken after the resize, which may move the buffer.
  unsigned char* out = bytes_of(sealed) + nonce.size();
  int length = 0;
  // The order matters: the cipher is chosen first, then the nonce length is set, and only then do
  // key and nonce go in.
  if (EVP_EncryptInit_ex(context.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) != 1 ||
      EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_GCM_SET_IVLEN,
                          static_cast<int>(backup_nonce_size), nullptr) != 1 ||
      EVP_EncryptInit_ex(context.get(), nullptr, nullptr, key.data(), bytes_of(nonce)) != 1) {
    return failed;
  }
  // EVP lengths are int: feed large payloads in pieces.
  std::size_t done = 0;
  while (done < plaintext.size()) {
    // At most 1 GiB a call: 2.5 GiB goes in as 1, 1 and 0.5 GiB, each piece continuing the same
    // message.
    const int piece = static_cast<int>(std::min<std::size_t>(plaintext.size() - done, 1 << 30));
    if (EVP_EncryptUpdate(context.get(), out + done, &length, bytes_of(plaintext) + done, piece) !=
        1) {
      return failed;
    }
    done += static_cast<std::size_t>(length);
  }
  // GCM has no padding, so the final step adds no bytes and the ciphertext is as long as the
  // plaintext. The tag exists only after that step and fills the room left at the end.
  if (EVP_EncryptFinal_ex(context.get(), out + done, &length) != 1 ||
      EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_GCM_GET_TAG, static_cast<int>(backup_tag_size),
                          out + plaintext.size()) != 1) {
    return failed;
  }
  return sealed;
}

std::optional<std::string> open_sealed_backup(std::string_view password, std::string_view salt,
                                              std::uint32_t iterations, std::string_view sealed) {
  // Keeps the subtractions below from wrapping around. A text of exactly this size holds an empty
  // plaintext, whose tag is still verified.
  if (sealed.size() < backup_nonce_size + backup_tag_size) return std::nullopt;
  const auto nonce = sealed.substr(0, backup_nonce_size);
  const auto ciphertext =
      sealed.substr(backup_nonce_size, sealed.size() - backup_nonce_size - backup_tag_size);
  // A copy, because the control call that sets the tag takes a non-const pointer.
  std::string tag(sealed.substr(sealed.size() - backup_tag_size));
  BackupKey key(password, salt, iterations);
  auto context = new_context();
  if (!key.ok() || !context) return std::nullopt;
  std::string plaintext(ciphertext.size(), '\0');
  int length = 0;
  if (EVP_DecryptInit_ex(context.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) != 1 ||
      EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_GCM_SET_IVLEN,
                          static_cast<int>(backup_nonce_size), nullptr) != 1 ||
      EVP_DecryptInit_ex(context.get(), nullptr, nullptr, key.data(), bytes_of(nonce)) != 1) {
    return std::nullopt;
  }
  std::size_t done = 0;
  while (done < ciphertext.size()) {
    const int piece = static_cast<int>(std::min<std::size_t>(ciphertext.size() - done, 1 << 30));
    if (EVP_DecryptUpdate(context.get(), bytes_of(plaintext) + done, &length,
                          bytes_of(ciphertext) + done, piece) != 1) {
      return std::nullopt;
    }
    done += static_cast<std::size_t>(length);
  }
  // The final step compares the tag, so until it succeeds the decrypted bytes are unverified and
  // must not be returned. A wrong password, salt or iteration count and an altered text all end
  // here with the same empty result.
  if (EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_GCM_SET_TAG, static_cast<int>(backup_tag_size),
                          bytes_of(tag)) != 1 ||
      EVP_DecryptFinal_ex(context.get(), bytes_of(plaintext) + done, &length) != 1) {
    OPENSSL_cleanse(plaintext.data(), plaintext.size());
    return std::nullopt;
  }
  return plaintext;
}

}  // namespace quarn::store
