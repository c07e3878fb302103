/*
 * Checks the filter that an SSH agent's answers go through: certificates are dropped from an
 * identity list, other answers come back unchanged, and a list that cannot be read to its end
 * becomes the one-byte failure answer. The helpers build the messages byte by byte, starting at
 * the message type.
 */
#include "core/ssh/agent_relay.hpp"

#include <gtest/gtest.h>

namespace quarn::ssh {
namespace {

// Writes the length as four bytes, highest first, and then the bytes; each cast keeps only the low
// eight bits of its shift.
std::string ssh_string(std::string_view bytes) {
  std::string out;
  const auto n = static_cast<std::uint32_t>(bytes.size());
  out += static_cast<char>(n >> 24);
  out += static_cast<char>(n >> 16);
  out += static_cast<char>(n >> 8);
  out += static_cast<char>(n);
  return out + std::string(bytes);
}

std::string blob(std::string_view type) {
  return ssh_string(type) + ssh_string("key bytes");
}

std::string identities(const std::vector<std::pair<std::string, std::string>>& keys) {
  // The length of an empty string supplies three zero bytes and the number of keys fills the
  // fourth, so this holds for up to 255 keys.
  std::string count = ssh_string("").substr(0, 3) + static_cast<char>(keys.size());
  std::string out = "\x0c" + count;
  for (const auto& [b, comment] : keys) out += ssh_string(b) + ssh_string(comment);
  return out;
}

TEST(AgentRelay, CertificatesLeaveTheIdentityList) {
  const auto cert = blob("ssh-ed25519-cert-v01@openssh.com");
  const auto plain = blob("ssh-ed25519");
  const auto rsa_cert = blob("rsa-sha2-512-cert-v01@openssh.com");
  const auto rsa = blob("ssh-rsa");
  EXPECT_EQ(without_certificate_identities(
                identities({{cert, "c1"}, {plain, "p1"}, {rsa_cert, "c2"}, {rsa, "p2"}})),
            identities({{plain, "p1"}, {rsa, "p2"}}));
  EXPECT_EQ(without_certificate_identities(identities({{cert, "only"}})), identities({}));
  EXPECT_EQ(without_certificate_identities(identities({})), identities({}));
}

TEST(AgentRelay, OtherMessagesPassAndDamageFails) {
  // A signature answer (14) and a failure (5) are passed on as they are.
  const std::string signature = "\x0e" + ssh_string("sig");
  EXPECT_EQ(without_certificate_identities(signature), signature);
  EXPECT_EQ(without_certificate_identities("\x05"), "\x05");
  // An identity list that claims more keys than it holds is not passed on half-read.
  std::string truncated = identities({{blob("ssh-ed25519"), "p"}});
  // Byte 0 is the type and bytes 1 to 4 are the count, so this makes the list claim two keys while
  // it holds one.
  truncated[4] = 2;
  EXPECT_EQ(without_certificate_identities(truncated), "\x05");
  // The explicit size keeps the zero byte; the count then has one byte instead of four.
  EXPECT_EQ(without_certificate_identities(std::string("\x0c\x00", 2)), "\x05");
}

}  // namespace
}  // namespace quarn::ssh
