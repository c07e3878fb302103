// What an SFTP server answers, fed to the client's reading layer as the channel would hand it
// over (cut into pieces of a size that the input's length chooses): every packet is read as each
// kind of answer. Nothing may read past a packet or allocate ahead of the bytes that are there.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "core/ssh/sftp_packets.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace quarn::ssh::sftp;
  const std::string_view stream(reinterpret_cast<const char*>(data), size);
  const std::size_t piece = 1 + size % 4099;
  std::size_t ceiling = 262144;
  PacketReader reader;
  for (std::size_t at = 0; at < stream.size() && !reader.oversized(); at += piece) {
    reader.append(stream.substr(at, piece));
    while (auto packet = reader.next(ceiling)) {
      auto answer = split_answer(*packet);
      if (!answer) continue;
      if (auto version = read_version(answer->body)) (void)version->extensions.size();
      // A server's limits lower the ceiling, as the client applies them.
      if (auto limits = read_limits(answer->body); limits && limits->packet_length)
        ceiling = std::min<std::size_t>(ceiling, limits->packet_length);
      (void)read_handle(answer->body);
      (void)data_of(answer->body);
      (void)read_attrs(answer->body);
      if (auto names = read_names(answer->body))
        for (const auto& name : *names) (void)name.attrs.is_dir();
      (void)read_first_name(answer->body);
      (void)read_status(answer->body);
    }
  }
  return 0;
}
