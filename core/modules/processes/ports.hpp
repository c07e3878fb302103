#pragma once
// Listening sockets: the ss line reader, the systemd unit of a process from its cgroup file, and
// the listing script with its reader.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json/value.hpp"

namespace quarn::processes {

struct PortOwner {
  std::string name;
  std::int64_t pid = 0;
  bool operator==(const PortOwner&) const = default;
};

struct ListeningPort {
  std::string id;
  std::string proto;
  bool ipv6 = false;
  std::string address;
  std::string interface;
  std::uint32_t port = 0;
  std::vector<PortOwner> owners;
  std::string unit;
  std::string exposure;
};

struct PortsReply {
  bool no_ss = false;
  std::vector<ListeningPort> ports;
  bool limited = false;
};

json::Document to_json(const ListeningPort& port);
json::Document to_json(const PortsReply& reply);

// One line of "ss -H -ltnu" (no owners: they come from the kernel tables); none for anything but a TCP or UDP socket it can read.
std::optional<ListeningPort> parse_ss_line(std::string_view line);

// The unit of a process from its /proc/PID/cgroup text (entries by line feed or blank): the last
// ".service" component of the first entry that has one, else the innermost scope other than
// init.scope, else empty.
std::string unit_from_cgroup(std::string_view text);

// Shell lines that print, for the processes whose /proc folders `proc_dirs` names (a glob or one
// folder), the kernel's listening sockets and which of those processes hold them open, as records
// read by read_listening_sockets. Needs the record functions (text::kRecordShell) before it.
std::string socket_records_script(std::string_view proc_dirs);
// The listening sockets of a reply holding "ss -H -ltnu" lines as SOCK records and the records of
// socket_records_script, each with its owners and their unit, in the order ss gave; none when a
// record of those kinds does not read.
std::optional<std::vector<ListeningPort>> read_listening_sockets(std::string_view output);

std::string ports_listing_script();
// Fails with no message when the output is neither a listing nor the missing-ss marker (the
// caller then reports the run's failure text).
std::optional<PortsReply> parse_ports_listing(std::string_view output, bool limited);

std::string_view install_ss_script();

}  // namespace quarn::processes
