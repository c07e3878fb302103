// Address and port specifications, rule validation and the readers of rules and changes.
#include <gtest/gtest.h>

#include "core/json/strict_reader.hpp"
#include "core/modules/firewall/address_spec.hpp"
#include "core/modules/firewall/op.hpp"
#include "core/modules/firewall/rule_input.hpp"

namespace quarn::firewall {
namespace {

// Pins down which address and port texts the firewall code accepts or matches, and what the JSON
// readers for rules and operations fill in, keep or refuse. Cases go in as JSON text, which doc()
// turns into a document for rule_from_json, rules_from_json or op_from_json. Reading and
// validating are separate stages: a rule with a nonsense port still reads, and validate_rule is
// what turns it down. doc() records a failure and hands back an empty document when the text is
// not JSON, so the calling test still runs on to its own checks.
json::Document doc(std::string_view text) {
  auto parsed = json::read_document(text);
  EXPECT_TRUE(parsed.has_value()) << text;
  return parsed ? *parsed : json::Document();
}

TEST(FirewallSpecs, AddressSpecContains) {
  struct Case {
    std::string spec, address;
    bool want;
  };
  const Case cases[] = {
      {"any", "", true},
      {"any", "2001:db8::1", true},
      {"10.0.0.0/8", "10.1.2.3", true},
      {"10.0.0.0/8", "11.0.0.1", false},
      {"10.0.0.0/33", "10.0.0.1", false},
      {"10.0.0.0/x", "10.0.0.1", false},
      {"10.0.0.0/+8", "10.9.9.9", true},
      {"10.0.0.0/-1", "10.0.0.1", false},
      {"0.0.0.0/0", "203.0.113.5", true},
      {"0.0.0.0/0", "2001:db8::1", false},
      {"0.0.0.0/0", "::ffff:10.0.0.1", false},
      {"192.168.1.128/25", "192.168.1.200", true},
      {"192.168.1.128/25", "192.168.1.100", false},
      {"2001:db8::/32", "2001:db8:ffff::1", true},
      {"2001:db8::/32", "2001:db9::1", false},
      {"198.51.100.7", "198.51.100.7", true},
      {"198.51.100.7", "198.51.100.8", false},
      {"198.51.100.7", "", false},
      {"fe80::1%eth0", "fe80::1", false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(address_spec_contains(c.spec, c.address), c.want) << c.spec << " " << c.address;
  // The prefix length may stay on: a network is recognised as well as a lone address.
  EXPECT_TRUE(is_ipv6_address("2001:db8::/32"));
  EXPECT_FALSE(is_ipv6_address("10.0.0.1"));
  EXPECT_FALSE(is_ipv6_address(""));
}

TEST(FirewallSpecs, PortSpecCoversAndRuleOpensTcpPort) {
  struct Case {
    std::string spec;
    std::uint32_t port;
    bool want;
  };
  // Matching is lenient item by item: in "x,22" the unreadable part is passed over and 22 still
  // counts, and "+22" reads as 22. A range written backwards, or one with three parts, covers
  // nothing, even a port it mentions.
  const Case cases[] = {{"any", 1, true},          {"80,443", 443, true},   {"80,443", 444, false},
                        {"1000:2000", 1500, true}, {"2000:1000", 1500, false}, {"22:23:24", 23, false},
                        {"22", 22, true},          {"+22", 22, true},       {"x,22", 22, true},
                        {"", 22, false}};
  for (const auto& c : cases) EXPECT_EQ(port_spec_covers(c.spec, c.port), c.want) << c.spec;
  FirewallRule deny = default_rule();
  deny.action = RuleAction::deny;
  deny.proto = "tcp";
  deny.to_ports = "22";
  // A true result says nothing of the action: this rule denies and still matches. Callers that
  // want allowing rules only have to check the action themselves.
  EXPECT_TRUE(rule_opens_tcp_port(deny, 22));
  deny.direction = RuleDirection::out;
  EXPECT_FALSE(rule_opens_tcp_port(deny, 22));
  // The direction goes back to in first, so the protocol is the only thing that can make the next
  // check false.
  deny.direction = RuleDirection::in;
  deny.proto = "udp";
  EXPECT_FALSE(rule_opens_tcp_port(deny, 22));
  EXPECT_TRUE(rule_opens_tcp_port(default_rule(), 65535));
}

TEST(FirewallSpecs, ValidPortAndAddressSpecs) {
  for (std::string_view good : {"22", "80,443", "6000:6010", "80,443,8000:8100", "65535", "80:81"})
    EXPECT_TRUE(valid_port_spec(good)) << good;
  // Stricter than port_spec_covers, which reads "+22" and skips bad items. A range has to rise, so
  // 22:22 fails where 80:81 passes, and blanks or a trailing comma spoil the whole list. The
  // twenty-digit number exceeds 64 bits and must be refused, not wrapped round into range.
  for (std::string_view bad : {"0", "65536", "22:22", "1:2:3", "22/tcp", "80, 443", "", "+22",
                               "1:99999999999999999999", "80,"})
    EXPECT_FALSE(valid_port_spec(bad)) << bad;
  for (std::string_view good : {"192.168.1.0/24", "2001:db8::/32", "10.0.0.5/8", "0.0.0.0/0",
                                "::ffff:192.0.2.1", "::1/128", "10.0.0.1"})
    EXPECT_TRUE(valid_address_spec(good)) << good;
  // Leading zeros are refused in an octet (010) and in a prefix (/08), and so is a sign, though
  // address_spec_contains takes "/+8". /33 and /129 are each one past the longest prefix of their
  // family.
  for (std::string_view bad : {"192.168.1.0/33", "10.0.0.1/", "10.0.0.0/8/8", "10.010.0.1",
                               "fe80::1%eth0", "[::1]", "10.0.0.0/08", "10.0.0.0/+8",
                               "10.0.0.0/8 ", "::/129", "host.example", ""})
    EXPECT_FALSE(valid_address_spec(bad)) << bad;
}

TEST(FirewallRuleInput, ValidationReportsTheFirstFailureVerbatim) {
  struct Case {
    std::string json;
    std::optional<std::string> want;
  };
  // nullopt means the rule is valid. Where both proto and toAddr are bad, the protocol is the one
  // reported, so the order of the checks is part of the contract. Words are case-sensitive: "TCP"
  // and "ANY" fail. The refused interface name has 16 characters, one more than Linux allows. A
  // comment may hold a newline or shell characters but no apostrophe; a profile name may hold
  // neither newline nor apostrophe.
  const Case cases[] = {
      {"{}", std::nullopt},
      {R"({"proto":"TCP"})", "\u201cTCP\u201d is not a protocol."},
      {R"({"proto":""})", "\u201c\u201d is not a protocol."},
      {R"({"proto":"TCP","toAddr":"bad"})", "\u201cTCP\u201d is not a protocol."},
      {R"({"toPorts":""})", "\u201c\u201d is not a valid port, range or list. Ports are 1\u201365535."},
      {R"({"fromPorts":"65536"})",
       "\u201c65536\u201d is not a valid port, range or list. Ports are 1\u201365535."},
      {R"({"toPorts":"ANY"})", "\u201cANY\u201d is not a valid port, range or list. Ports are 1\u201365535."},
      {R"({"toAddr":"192.168.1.0/33"})", "\u201c192.168.1.0/33\u201d is not a valid IP address or CIDR network."},
      {R"({"fromAddr":"fe80::1%eth0"})", "\u201cfe80::1%eth0\u201d is not a valid IP address or CIDR network."},
      {R"({"ifaceIn":"eth0.100","ifaceOut":"wg0"})", std::nullopt},
      {R"({"ifaceOut":"abcdefghijklmnop"})", "\u201cabcdefghijklmnop\u201d is not a valid interface name."},
      {R"({"ifaceIn":"eth 0"})", "\u201ceth 0\u201d is not a valid interface name."},
      {R"({"ifaceIn":null})", std::nullopt},
      {R"({"logging":"LOG"})", "Unknown logging option."},
      {R"({"logging":"log-all"})", std::nullopt},
      {R"({"comment":"it's"})", "ufw does not accept an apostrophe in a comment."},
      {R"({"comment":"a\nb $(x); y"})", std::nullopt},
      {R"({"toApp":"Nginx\nFull"})", "That application profile name is not valid."},
      {R"({"fromApp":"O'SSH"})", "That application profile name is not valid."},
  };
  for (const auto& c : cases) {
    auto rule = rule_from_json(doc(c.json));
    // Every row has to get through the reader, or validate_rule would never be reached. The
    // streamed message is evaluated only on failure, so error() is not called on a rule that was
    // read.
    ASSERT_TRUE(rule.has_value()) << c.json << " " << rule.error();
    EXPECT_EQ(validate_rule(*rule), c.want) << c.json;
  }
}

TEST(FirewallRuleInput, ReaderAcceptsObjectsAndShortArrays) {
  auto empty = rule_from_json(doc("{}"));
  ASSERT_TRUE(empty.has_value());
  EXPECT_EQ(*empty, default_rule());
  // Unknown keys are ignored, null stands for an absent optional, and number goes up to the 32-bit
  // maximum, 4294967295.
  auto full = rule_from_json(doc(
      R"({"unknown":1,"action":"limit","direction":"fwd","proto":"tcp","toAddr":"10.0.0.1",)"
      R"("toPorts":"22","fromAddr":"any","fromPorts":"any","toApp":null,"fromApp":"X",)"
      R"("ifaceIn":"eth0","ifaceOut":null,"logging":"log","comment":"c","family":"v6",)"
      R"("number":4294967295,"displayTo":"t","displayFrom":"f","exact":true})"));
  ASSERT_TRUE(full.has_value()) << full.error();
  EXPECT_EQ(full->action, RuleAction::limit);
  EXPECT_EQ(full->direction, RuleDirection::fwd);
  EXPECT_EQ(full->from_app, "X");
  EXPECT_EQ(full->family, RuleFamily::v6);
  EXPECT_EQ(full->number, 4294967295u);
  EXPECT_TRUE(full->exact);
  // An array fills the fields by position, here action, direction and protocol; the ones it does
  // not reach keep their defaults.
  auto array = rule_from_json(doc(R"(["deny","out","udp"])"));
  ASSERT_TRUE(array.has_value()) << array.error();
  EXPECT_EQ(array->action, RuleAction::deny);
  EXPECT_EQ(array->direction, RuleDirection::out);
  EXPECT_EQ(array->proto, "udp");
  EXPECT_EQ(array->to_addr, "any");
}

TEST(FirewallRuleInput, ReaderRefusals) {
  // Variant names are case-sensitive and types are not converted: "5" and 5.0 are no number here,
  // and 4294967296 is one past 32 bits. The long array has 19 elements for the 18 known fields.
  // The repeated key must survive json::read_document, so that the rule reader can refuse it.
  const char* refused[] = {
      R"({"action":"drop"})",
      R"({"action":"Allow"})",
      R"({"action":{"allow":null}})",
      R"({"family":1})",
      R"({"proto":5})",
      R"({"number":"5"})",
      R"({"number":5.0})",
      R"({"number":-1})",
      R"({"number":4294967296})",
      R"({"comment":"a","comment":"b"})",
      R"(["allow","in","any","any","any","any","any",null,null,null,null,"","","both",null,"","",false,1])",
      R"("allow")",
  };
  for (const char* text : refused) EXPECT_FALSE(rule_from_json(doc(text)).has_value()) << text;
  EXPECT_EQ(rule_from_json(doc(R"({"action":"drop"})")).error(),
            "unknown variant `drop`, expected one of `allow`, `deny`, `reject`, `limit`");
  EXPECT_EQ(rule_from_json(doc(R"({"toPorts":"1","toPorts":"2"})")).error(),
            "duplicate field `toPorts`");
  // One bad element fails the whole list; the good rule before it is not returned.
  auto list = rules_from_json(doc(R"([{}, {"action":"drop"}])"));
  EXPECT_FALSE(list.has_value());
}

TEST(FirewallOp, ReadsEachKindWithItsKeys) {
  struct Case {
    std::string json;
    size_t index;
  };
  // The index is the position of the alternative in the operation variant, so reordering the
  // alternatives breaks these rows. "kind" may come after the other keys, and unknown keys are
  // ignored, inside a nested item too. Port 0 is read without complaint.
  const Case accepted[] = {
      {R"({"kind":"enableUfw","extra":1})", 0},
      {R"({"extra":1,"kind":"resetUfw"})", 3},
      {R"({"kind":"setLogging","level":"medium"})", 4},
      {R"({"kind":"setDefaults","incoming":"disabled","outgoing":"allow","routed":"disabled"})", 5},
      {R"({"kind":"addRules","rules":[],"prepend":false})", 6},
      {R"({"prepend":true,"rules":[{"toPorts":"22"}],"title":null,"kind":"addRules"})", 6},
      {R"({"kind":"allowPort","port":0,"label":"X"})", 8},
      {R"({"kind":"editComment","rule":{"action":"deny"},"comment":""})", 9},
      {R"({"kind":"delete","rules":[{},{}]})", 10},
      {R"({"kind":"firewalldReload"})", 15},
      {R"({"kind":"firewalldAdd","zone":"public","item":{"kind":"port","value":"8080/tcp","x":1}})", 16},
      {R"({"kind":"firewalldRemove","zone":"public","item":{"kind":"service","value":"ssh"}})", 17},
  };
  for (const auto& c : accepted) {
    auto op = op_from_json(doc(c.json));
    ASSERT_TRUE(op.has_value()) << c.json << " " << op.error();
    EXPECT_EQ(op->index(), c.index) << c.json;
  }
  auto add = op_from_json(doc(R"({"kind":"addRules","rules":[{"toPorts":"22"}],"prepend":true})"));
  ASSERT_TRUE(add.has_value());
  // std::get throws if another alternative is held. The reference points into add, which has to
  // outlive it.
  const auto& rules = std::get<op::AddRules>(*add);
  EXPECT_TRUE(rules.prepend);
  EXPECT_FALSE(rules.title.has_value());
  ASSERT_EQ(rules.rules.size(), 1u);
  EXPECT_EQ(rules.rules[0].to_ports, "22");
  // The item's value stays one string, with range and protocol not taken apart.
  auto item = op_from_json(doc(R"({"kind":"firewalldAdd","zone":"z","item":{"kind":"port","value":"8000-8010/udp"}})"));
  ASSERT_TRUE(item.has_value());
  EXPECT_EQ(std::get<op::FirewalldAdd>(*item).item,
            (FirewalldItem{FirewalldItem::Kind::port, "8000-8010/udp"}));
}

TEST(FirewallOp, Refusals) {
  struct Case {
    std::string json, message;
  };
  // An empty message means that only the refusal is checked, not its wording. 65536 is one past
  // the 16-bit range. A bad rule inside "rules" refuses the whole operation, and an array is no
  // operation, although rule_from_json takes arrays.
  const Case refused[] = {
      {R"({"level":"low"})", "missing field `kind`"},
      {R"({"kind":"EnableUfw"})", ""},
      {R"({"kind":"enableUfw","kind":"enableUfw"})", "duplicate field `kind`"},
      {R"({"kind":"addRules","rules":[]})", "missing field `prepend`"},
      {R"({"kind":"setDefaults","incoming":"deny","outgoing":"allow"})", "missing field `routed`"},
      {R"({"kind":"setDefaults","incoming":"drop","outgoing":"allow","routed":"deny"})", ""},
      {R"({"kind":"allowPort","port":65536,"label":"X"})", "invalid value: integer `65536`, expected u16"},
      {R"({"kind":"allowPort","port":-1,"label":"X"})", ""},
      {R"({"kind":"allowPort","port":22.0,"label":"X"})", ""},
      {R"({"kind":"firewalldAdd","zone":"public","item":{"kind":"service"}})", "missing field `value`"},
      {R"({"kind":"firewalldAdd","zone":"public","item":{"kind":"rule","value":"x"}})", ""},
      {R"({"kind":"delete","rules":[{"action":"drop"}]})", ""},
      {R"({"kind":"setLogging","level":1})", "invalid type: integer `1`, expected a string"},
      {R"(["enableUfw"])", ""},
  };
  for (const auto& c : refused) {
    auto op = op_from_json(doc(c.json));
    ASSERT_FALSE(op.has_value()) << c.json;
    if (!c.message.empty()) {
      EXPECT_EQ(op.error(), c.message) << c.json;
    }
  }
}

}  // namespace
}  // namespace quarn::firewall
