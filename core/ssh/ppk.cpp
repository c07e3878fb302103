#include "core/ssh/ppk.hpp"

#include <argon2.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/sha.h>

#include <charconv>
#include <cstdint>
#include <cstring>
#include <map>
#include <vector>

#include "core/ssh/host_keys.hpp"

namespace quarn::ssh {
namespace {

class Reader {
 public:
  explicit Reader(std::string_view data) : data_(data) {}
  bool string(std::string& out) {
    if (data_.size() < 4) return false;
    uint32_t n = (uint8_t(data_[0]) << 24) | (uint8_t(data_[1]) << 16) | (uint8_t(data_[2]) << 8) |
                 uint8_t(data_[3]);
    if (n > data_.size() - 4) return false;
    out.assign(data_.substr(4, n));
    data_.remove_prefix(4 + n);
    return true;
  }

 private:
  std::string_view data_;
};

void put_u32(std::string& out, uint32_t v) {
  out += char(v >> 24);
  out += char(v >> 16);
  out += char(v >> 8);
  out += char(v);
}
void put_string(std::string& out, std::string_view s) {
  put_u32(out, static_cast<uint32_t>(s.size()));
  out += s;
}

std::optional<std::string> hex_decode(std::string_view hex) {
  if (hex.size() % 2) return std::nullopt;
  std::string out;
  for (size_t i = 0; i < hex.size(); i += 2) {
    auto nib = [](char c) -> int {
      if (c >= '0' && c <= '9') return c - '0';
      if (c >= 'a' && c <= 'f') return c - 'a' + 10;
      if (c >= 'A' && c <= 'F') return c - 'A' + 10;
      return -1;
    };
    int hi = nib(hex[i]), lo = nib(hex[i + 1]);
    if (hi < 0 || lo < 0) return std::nullopt;
    out += char(hi * 16 + lo);
  }
  return out;
}

std::string hex_encode(std::string_view bytes) {
  static const char* digits = "0123456789abcdef";
  std::string out;
  for (unsigned char c : bytes) {
    out += digits[c >> 4];
    out += digits[c & 15];
  }
  return out;
}

std::string sha1(std::string_view data) {
  unsigned char d[SHA_DIGEST_LENGTH];
  SHA1(reinterpret_cast<const unsigned char*>(data.data()), data.size(), d);
  return std::string(reinterpret_cast<char*>(d), sizeof d);
}

std::string hmac(const EVP_MD* md, std::string_view key, std::string_view data) {
  unsigned char out[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  HMAC(md, key.data(), static_cast<int>(key.size()),
       reinterpret_cast<const unsigned char*>(data.data()), data.size(), out, &len);
  return std::string(reinterpret_cast<char*>(out), len);
}

bool aes256_cbc_decrypt(std::string& data, std::string_view key, std::string_view iv) {
  if (data.size() % 16) return false;
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  bool ok = EVP_DecryptInit_ex(ctx, EVP_aes_256_cbc(), nullptr,
                               reinterpret_cast<const unsigned char*>(key.data()),
                               reinterpret_cast<const unsigned char*>(iv.data())) == 1;
  EVP_CIPHER_CTX_set_padding(ctx, 0);
  std::string out(data.size(), '\0');
  int n = 0;
  ok = ok && EVP_DecryptUpdate(ctx, reinterpret_cast<unsigned char*>(out.data()), &n,
                               reinterpret_cast<const unsigned char*>(data.data()),
                               static_cast<int>(data.size())) == 1;
  EVP_CIPHER_CTX_free(ctx);
  if (ok) data = std::move(out);
  return ok;
}

// The private section of OpenSSH's format for the key, from PuTTY's public and private blobs.
std::optional<std::string> openssh_private_fields(std::string_view type, std::string_view pub,
                                                  std::string_view priv) {
  Reader pr(pub), vr(priv);
  std::string t, out;
  if (!pr.string(t) || t != type) return std::nullopt;
  put_string(out, type);
  if (type == "ssh-rsa") {
    std::string e, n, d, p, q, iqmp;
    if (!pr.string(e) || !pr.string(n) || !vr.string(d) || !vr.string(p) || !vr.string(q) ||
        !vr.string(iqmp))
      return std::nullopt;
    for (auto* f : {&n, &e, &d, &iqmp, &p, &q}) put_string(out, *f);
  } else if (type == "ssh-ed25519") {
    std::string pk, seed;
    if (!pr.string(pk) || !vr.string(seed) || pk.size() != 32 || seed.size() > 32)
      return std::nullopt;
    seed.resize(32, '\0');  // stored little-endian without trailing zero bytes
    put_string(out, pk);
    put_string(out, seed + pk);
  } else if (type.starts_with("ecdsa-sha2-")) {
    std::string curve, q, d;
    if (!pr.string(curve) || !pr.string(q) || !vr.string(d)) return std::nullopt;
    put_string(out, curve);
    put_string(out, q);
    put_string(out, d);
  } else {
    return std::nullopt;
  }
  return out;
}

std::string armor(std::string_view blob) {
  std::string b64 = base64_encode(blob);
  std::string out = "-----BEGIN OPENSSH PRIVATE KEY-----\n";
  for (size_t i = 0; i < b64.size(); i += 70) out += b64.substr(i, 70) + "\n";
  out += "-----END OPENSSH PRIVATE KEY-----\n";
  return out;
}

// PuTTY writes 8 MiB, one lane and as many passes as take it about a tenth of a second; the key
// file is outside input, so anything far beyond that is refused before Argon2 allocates or spins.
constexpr std::uint64_t kMaxArgon2MemoryKiB = 256 * 1024;
constexpr std::uint64_t kMaxArgon2Parallelism = 16;
// Memory times passes: 8 MiB over 1024 passes, or 256 MiB over 32.
constexpr std::uint64_t kMaxArgon2WorkKiB = 8 * 1024 * 1024;

struct Argon2Cost {
  std::uint32_t memory_kib = 0;
  std::uint32_t passes = 0;
  std::uint32_t parallelism = 0;
};

std::optional<std::uint64_t> decimal(std::string_view text) {
  std::uint64_t value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (text.empty() || ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

std::expected<Argon2Cost, std::string> argon2_cost(std::string_view memory, std::string_view passes,
                                                   std::string_view parallelism) {
  auto m = decimal(memory), t = decimal(passes), p = decimal(parallelism);
  if (!m || !t || !p)
    return std::unexpected(std::string("the key file's Argon2 parameters are not numbers"));
  if (*m > kMaxArgon2MemoryKiB || *p > kMaxArgon2Parallelism || *t > kMaxArgon2WorkKiB ||
      (*t > 0 && *m > kMaxArgon2WorkKiB / *t))
    return std::unexpected("the key file asks for far more Argon2 work than PuTTY writes (" +
                           std::to_string(*m) + " KiB of memory, " + std::to_string(*t) +
                           " passes, parallelism " + std::to_string(*p) + ")");
  return Argon2Cost{static_cast<std::uint32_t>(*m), static_cast<std::uint32_t>(*t),
                    static_cast<std::uint32_t>(*p)};
}

}  // namespace

bool is_ppk_text(std::string_view text) {
  return text.starts_with("PuTTY-User-Key-File-");
}

std::expected<std::string, PpkError> ppk_to_openssh(std::string_view text,
                                                    const std::optional<std::string>& passphrase) {
  auto fail = [](std::string why) { return std::unexpected(PpkError{false, std::move(why)}); };
  // Header lines "Name: value", and the base64 blocks after Public-Lines and Private-Lines.
  std::map<std::string, std::string> fields;
  std::string pub_b64, priv_b64;
  std::vector<std::string> lines;
  for (size_t start = 0; start < text.size();) {
    size_t nl = text.find('\n', start);
    std::string line(text.substr(start, nl == std::string_view::npos ? text.npos : nl - start));
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(line);
    if (nl == std::string_view::npos) break;
    start = nl + 1;
  }
  for (size_t i = 0; i < lines.size(); ++i) {
    auto colon = lines[i].find(": ");
    if (colon == std::string::npos) continue;
    std::string name = lines[i].substr(0, colon), value = lines[i].substr(colon + 2);
    fields[name] = value;
    if (name == "Public-Lines" || name == "Private-Lines") {
      size_t n = std::strtoul(value.c_str(), nullptr, 10);
      // Compared without adding to i: a count near the top of size_t would wrap round.
      if (n >= lines.size() - i) return fail("the key file is cut short");
      auto& target = name == "Public-Lines" ? pub_b64 : priv_b64;
      for (size_t k = 1; k <= n; ++k) target += lines[i + k];
      i += n;
    }
  }
  int version = 0;
  std::string type;
  if (fields.contains("PuTTY-User-Key-File-3")) {
    version = 3;
    type = fields["PuTTY-User-Key-File-3"];
  } else if (fields.contains("PuTTY-User-Key-File-2")) {
    version = 2;
    type = fields["PuTTY-User-Key-File-2"];
  } else {
    return fail("unsupported PuTTY key file version");
  }
  const std::string encryption = fields["Encryption"];
  const std::string comment = fields["Comment"];
  std::string pub, priv;
  if (!base64_decode(pub_b64, pub) || !base64_decode(priv_b64, priv))
    return fail("the key data is not valid base64");
  auto mac = hex_decode(fields["Private-MAC"]);
  if (!mac) return fail("the key file has no valid MAC");

  const bool encrypted = encryption == "aes256-cbc";
  if (!encrypted && encryption != "none") return fail("unsupported encryption " + encryption);
  if (encrypted && (!passphrase || passphrase->empty()))
    return std::unexpected(PpkError{true, "The private key needs its passphrase."});
  const std::string pass = encrypted ? *passphrase : std::string();

  std::string mac_key;
  const EVP_MD* mac_md = version == 3 ? EVP_sha256() : EVP_sha1();
  if (version == 3) {
    if (encrypted) {
      const std::string kdf = fields["Key-Derivation"];
      argon2_type kind = kdf == "Argon2d" ? Argon2_d : kdf == "Argon2i" ? Argon2_i : Argon2_id;
      if (kdf != "Argon2d" && kdf != "Argon2i" && kdf != "Argon2id")
        return fail("unsupported key derivation " + kdf);
      auto salt = hex_decode(fields["Argon2-Salt"]);
      if (!salt) return fail("the key file has no valid salt");
      auto cost = argon2_cost(fields["Argon2-Memory"], fields["Argon2-Passes"],
                              fields["Argon2-Parallelism"]);
      if (!cost) return fail(cost.error());
      uint8_t derived[80];
      int rc = argon2_hash(cost->passes, cost->memory_kib, cost->parallelism, pass.data(),
                           pass.size(), salt->data(), salt->size(), derived, sizeof derived,
                           nullptr, 0, kind, ARGON2_VERSION_13);
      if (rc != ARGON2_OK) return fail(argon2_error_message(rc));
      std::string d(reinterpret_cast<char*>(derived), sizeof derived);
      if (!aes256_cbc_decrypt(priv, d.substr(0, 32), d.substr(32, 16)))
        return fail("the private key data is damaged");
      mac_key = d.substr(48, 32);
    }
  } else {
    if (encrypted) {
      std::string key =
          sha1(std::string("\0\0\0\0", 4) + pass) + sha1(std::string("\0\0\0\1", 4) + pass);
      if (!aes256_cbc_decrypt(priv, key.substr(0, 32), std::string(16, '\0')))
        return fail("the private key data is damaged");
    }
    mac_key = sha1("putty-private-key-file-mac-key" + pass);
  }
  std::string mac_data;
  for (auto field : {std::string_view(type), std::string_view(encryption),
                     std::string_view(comment), std::string_view(pub), std::string_view(priv)})
    put_string(mac_data, field);
  if (hex_encode(hmac(mac_md, mac_key, mac_data)) != hex_encode(*mac))
    return fail(encrypted ? "wrong passphrase" : "the key file is damaged (MAC mismatch)");

  auto fields_blob = openssh_private_fields(type, pub, priv);
  if (!fields_blob) return fail("unsupported key type " + type);
  std::string section;
  put_u32(section, 0x51a2b3c4);
  put_u32(section, 0x51a2b3c4);
  section += *fields_blob;
  put_string(section, comment);
  for (char pad = 1; section.size() % 8; ++pad) section += pad;

  std::string blob("openssh-key-v1", 15);  // with its terminating zero byte
  put_string(blob, "none");
  put_string(blob, "none");
  put_string(blob, "");
  put_u32(blob, 1);
  put_string(blob, pub);
  put_string(blob, section);
  return armor(blob);
}

}  // namespace quarn::ssh
