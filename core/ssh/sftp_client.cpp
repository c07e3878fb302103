/*
 * Speaks SFTP version 3 over one SSH channel, with many requests in flight at once. A request gets
 * an id and a waiter in a shared table, then its packet is written; a single reader coroutine cuts
 * incoming bytes into packets and hands each answer to the waiter with its id. Callers either
 * await the answer at once or keep the pending waiter and collect it later, which lets reads and
 * writes overlap. When the channel fails, every waiter gets the same reason and later requests
 * fail without being sent. Requests have no time limit of their own: falls_silent detects a
 * stalled server and abandon gives up on it.
 */
#include "core/ssh/sftp_client.hpp"

#include "core/runtime/channel_send.hpp"
#include "core/ssh/sftp_packets.hpp"

#include <algorithm>
#include <asio/experimental/as_tuple.hpp>
#include <asio/experimental/concurrent_channel.hpp>
#include <mutex>
#include <string_view>
#include <unordered_map>

namespace quarn::ssh {

namespace {

// Packet types as they stand on the wire, so the values are fixed by the protocol. Those from 101
// to 105 and 201 are answers, the rest requests.
enum : uint8_t {
  kInit = 1,
  kVersion = 2,
  kOpen = 3,
  kClose = 4,
  kRead = 5,
  kWrite = 6,
  kOpendir = 11,
  kReaddir = 12,
  kMkdir = 14,
  kRealpath = 16,
  kStat = 17,
  kStatus = 101,
  kHandle = 102,
  kData = 103,
  kName = 104,
  kAttrs = 105,
  kExtended = 200,
  kExtendedReply = 201,
};

constexpr uint32_t kStatusOk = 0;
// Ends a file or a directory listing; readdir and read_answer turn it into an empty result,
// elsewhere it is a failure.
constexpr uint32_t kStatusEof = 1;

// The client's own ceiling on a whole packet, lowered to the server's when that is smaller.
constexpr size_t kPacketCeiling = 262144;
using sftp::kVersionId;

// Big-endian, as SFTP requires: 258 becomes the bytes 0, 0, 1, 2.
void put_u32(std::string& out, uint32_t v) {
  const char bytes[4] = {static_cast<char>(v >> 24), static_cast<char>(v >> 16),
                         static_cast<char>(v >> 8), static_cast<char>(v)};
  out.append(bytes, 4);
}
void put_u64(std::string& out, uint64_t v) {
  put_u32(out, static_cast<uint32_t>(v >> 32));
  put_u32(out, static_cast<uint32_t>(v));
}
// An SFTP string is its length and then its bytes, without a terminator: "abc" takes 7 bytes.
// Handles and file data use the same form as paths.
void put_string(std::string& out, std::string_view s) {
  put_u32(out, static_cast<uint32_t>(s.size()));
  out.append(s);
}

constexpr std::string_view kMalformed = "Malformed SFTP packet";

}  // namespace

struct SftpReply {
  uint8_t type = 0;
  std::string body;   // after the request id; of a well-formed DATA answer, its data alone
  std::string error;  // set when the request could not be answered
  // Set by dispatch when it has cut the data out of a DATA answer. A DATA reply without it was
  // malformed.
  bool data_only = false;
};

// The place where one request's answer arrives. The channel has room for one reply, so the reader
// can leave it there before anyone waits, or when nobody ever will.
struct SftpWaiter {
  asio::experimental::concurrent_channel<void(asio::error_code, SftpReply)> answer{runtime::io(),
                                                                                   1};
  // A READ's data is copied into this string's room, which the caller may have brought from an
  // earlier answer: a 255 KiB block allocated anew for every answer is mapped and unmapped each
  // time, a page fault for every 4 KiB.
  std::string data_room;
};

// State shared by the client, the reader and requests under way; each holds a shared pointer, so
// it outlives the FileClient while any of them runs. The mutex guards next_id, waiting and broken.
struct SftpCore {
  Channel channel;
  std::mutex mutex;
  uint32_t next_id = 1;
  std::unordered_map<uint32_t, SftpPending> waiting;
  std::optional<std::string> broken;  // why no more answers come

  // Set while starting, read-only afterwards.
  SftpLimits limits;
  size_t packet_ceiling = kPacketCeiling;
  std::vector<std::string> extensions;

  // Counts handles that are open and openings still under way, for the check against the server's
  // limit.
  std::atomic<uint64_t> open_handles{0};
  // Data events from the server, whole answers or parts of one: on a slow link one answer of a
  // large READ takes seconds to arrive whole, and the server is still answering meanwhile.
  std::atomic<uint64_t> heard{0};
};

namespace {

void deliver(const SftpPending& waiter, SftpReply reply) {
  waiter->answer.try_send(asio::error_code(), std::move(reply));
}

// Ends the connection for all requests. The first reason given stays, so a later call cannot
// replace it, and it is set under the same lock that empties the table: a request either is in the
// table and fails here, or finds `broken` set in send.
void fail_all(SftpCore& core, const std::string& why) {
  std::unordered_map<uint32_t, SftpPending> waiting;
  {
    std::lock_guard guard(core.mutex);
    if (!core.broken) core.broken = why;
    // Taken out whole, so the answers are delivered without the mutex and no waiter is answered
    // twice.
    waiting.swap(core.waiting);
  }
  for (auto& [id, waiter] : waiting) deliver(waiter, SftpReply{0, {}, *core.broken});
}

// Hands one complete packet to the request that waits for it.
void dispatch(SftpCore& core, std::string_view packet) {
  auto answer = sftp::split_answer(packet);
  if (!answer) return;
  SftpPending waiter;
  {
    std::lock_guard guard(core.mutex);
    auto found = core.waiting.find(answer->id);
    // An answer that nobody waits for is dropped, such as one that arrives after fail_all emptied
    // the table.
    if (found == core.waiting.end()) return;
    waiter = std::move(found->second);
    core.waiting.erase(found);
  }
  // A DATA answer's data is cut out here, so that its bytes are copied once on their way to the
  // reader rather than into the reply and then again out of it.
  if (answer->type == kData)
    if (auto data = sftp::data_of(answer->body)) {
      // The waiter has left the table, so its room belongs to this call alone. Assigning into it
      // reuses the block when it is large enough.
      std::string bytes = std::move(waiter->data_room);
      bytes.assign(*data);
      return deliver(waiter, SftpReply{answer->type, std::move(bytes), {}, true});
    }
  deliver(waiter, SftpReply{answer->type, std::string(answer->body), {}});
}

// The only reader of the channel, running from start until the channel closes or a packet exceeds
// the ceiling. One data event may hold several packets or part of one, hence the inner loop.
// However it ends, it fails what still waits before it closes the channel.
Task<void> read_loop(std::shared_ptr<SftpCore> core) {
  sftp::PacketReader reader;
  std::string why = "I/O: the SFTP channel closed";
  while (true) {
    auto next = core->channel.next();
    auto ev = co_await std::move(next);
    if (!ev || ev->kind == ChannelEvent::Kind::close) break;
    if (ev->kind != ChannelEvent::Kind::data) continue;
    ++core->heard;
    reader.append(ev->bytes);
    while (auto packet = reader.next(core->packet_ceiling)) dispatch(*core, *packet);
    if (reader.oversized()) {
      why = "Bad message: an SFTP packet larger than the limit";
      break;
    }
  }
  fail_all(*core, why);
  co_await core->channel.close();
}

// Registers a waiter and writes the packet. It returns once the packet is written, not once it is
// answered, and a failure also comes back through the waiter, so callers have one place to look
// for errors.
Task<SftpPending> send(std::shared_ptr<SftpCore> core, uint8_t type, std::string payload,
                       bool has_id = true, std::string data_room = {}) {
  auto waiter = std::make_shared<SftpWaiter>();
  waiter->data_room = std::move(data_room);
  // INIT carries a version number instead of an id, so its waiter is filed under kVersionId, which
  // the counter below skips.
  uint32_t id = kVersionId;
  {
    std::lock_guard guard(core->mutex);
    if (core->broken) {
      deliver(waiter, SftpReply{0, {}, *core->broken});
      co_return waiter;
    }
    if (has_id) {
      id = core->next_id++;
      if (core->next_id == kVersionId) core->next_id = 1;
    }
    // Registered before the write, since the answer can arrive before the write returns.
    core->waiting[id] = waiter;
  }
  std::string packet;
  packet.reserve(payload.size() + 9);
  // The length counts what follows it: type, id and payload. A 20-byte payload gives 25 and a
  // packet of 29 bytes; INIT's 4 bytes give 5 and a packet of 9.
  put_u32(packet, static_cast<uint32_t>(payload.size() + (has_id ? 5 : 1)));
  packet.push_back(static_cast<char>(type));
  if (has_id) put_u32(packet, id);
  packet.append(payload);
  auto writing = core->channel.write(std::move(packet));
  auto written = co_await std::move(writing);
  // This waiter is in the table too, so it receives the error along with the others.
  if (!written) fail_all(*core, "I/O: " + written.error());
  co_return waiter;
}

Task<SftpReply> await_reply(SftpPending pending) {
  auto receiving = runtime::receive_from_channel<SftpReply>(pending->answer);
  auto [ec, reply] = co_await std::move(receiving);
  if (ec) reply.error = "I/O: " + ec.message();
  co_return std::move(reply);
}

// The failure that a status answer, a lost request or an unexpected answer stands for; none for
// a status "Ok".
std::optional<std::string> failure_of(const SftpReply& reply) {
  if (!reply.error.empty()) return reply.error;
  if (reply.type != kStatus) return std::string("Unexpected packet");
  const auto status = sftp::read_status(reply.body);
  if (status.malformed) return std::string(kMalformed);
  if (status.code == kStatusOk) return std::nullopt;
  // OpenSSH's server words most failures as the status's own name ("Permission denied"): said once.
  std::string name = sftp_status_name(status.code);
  // Code 3 with the message "Permission denied" gives just that; code 4 with "disk full" gives
  // "Failure: disk full".
  if (status.message.empty() || status.message == name) return name;
  return name + ": " + status.message;
}

// Sends and waits for an answer of the wanted type. Anything else is an error, even a status "Ok",
// for which failure_of has no text and "Unexpected packet" is used.
Task<SftpResult<SftpReply>> request(std::shared_ptr<SftpCore> core, uint8_t type,
                                    std::string payload, uint8_t wanted) {
  auto sending = send(core, type, std::move(payload));
  SftpPending pending = co_await std::move(sending);
  auto waiting = await_reply(std::move(pending));
  SftpReply reply = co_await std::move(waiting);
  if (reply.error.empty() && reply.type == wanted) co_return reply;
  auto failure = failure_of(reply);
  co_return std::unexpected(failure.value_or(std::string("Unexpected packet")));
}

// Kept alive by the caller: limit_text.
Task<SftpResult<std::string>> open_handle(std::shared_ptr<SftpCore> core, uint8_t type,
                                          std::string payload, std::string_view limit_text) {
  // The slot is reserved before OPEN is sent, so that openings in flight together cannot pass
  // the server's limit, and given back when no handle comes of it.
  uint64_t held = core->open_handles.load();
  // With a limit of 100 and 99 held, two openings may both read 99. One raises it to 100; the
  // other's exchange fails and reloads 100 into `held`, and the check refuses it. A limit of 0
  // means the server named none.
  do {
    if (core->limits.open_handles && held >= core->limits.open_handles)
      co_return std::unexpected("Limit exceeded: " + std::string(limit_text));
  } while (!core->open_handles.compare_exchange_weak(held, held + 1));
  auto asking = request(core, type, std::move(payload), kHandle);
  auto reply = co_await std::move(asking);
  if (!reply) {
    --core->open_handles;
    co_return std::unexpected(reply.error());
  }
  auto handle = sftp::read_handle(reply->body);
  if (!handle) {
    --core->open_handles;
    co_return std::unexpected(std::string(kMalformed));
  }
  co_return std::move(*handle);
}

std::string path_payload(std::string_view path) {
  std::string p;
  put_string(p, path);
  return p;
}

}  // namespace

std::string sftp_status_name(uint32_t code) {
  static constexpr std::string_view names[] = {
      "Ok",          "Eof",           "No such file",    "Permission denied",    "Failure",
      "Bad message", "No connection", "Connection lost", "Operation unsupported"};
  if (code < std::size(names)) return std::string(names[code]);
  return "Unknown status " + std::to_string(code);
}

FileClient::FileClient(std::shared_ptr<SftpCore> core) : core_(std::move(core)) {}

// A destructor cannot wait, so the close runs as a coroutine of its own that holds the core.
FileClient::~FileClient() {
  // The reader ends when the channel closes, failing whatever still waits.
  asio::co_spawn(
      runtime::io(), [core = core_]() -> Task<void> { co_await core->channel.close(); },
      asio::detached);
}

Task<SftpResult<std::shared_ptr<FileClient>>> FileClient::start(Channel channel) {
  auto core = std::make_shared<SftpCore>();
  core->channel = std::move(channel);
  asio::co_spawn(runtime::io(), read_loop(core), asio::detached);
  // Made before the handshake, so that each early return below destroys it, which closes the
  // channel and ends the reader.
  auto client = std::make_shared<FileClient>(core);

  std::string version;
  put_u32(version, 3);
  auto sending = send(core, kInit, std::move(version), false);
  SftpPending pending = co_await std::move(sending);
  auto waiting = await_reply(std::move(pending));
  SftpReply reply = co_await std::move(waiting);
  if (!reply.error.empty()) co_return std::unexpected(reply.error);
  if (reply.type != kVersion) co_return std::unexpected(std::string("Unexpected packet"));

  auto answered_version = sftp::read_version(reply.body);
  if (!answered_version) co_return std::unexpected(std::string(kMalformed));
  core->extensions = std::move(answered_version->extensions);

  // Asked only of servers that announce the extension; the others keep zero limits, which the code
  // here takes as no limit. A failed or malformed answer fails the whole start.
  if (answered_version->limits_v1) {
    auto asking = request(core, kExtended, path_payload("limits@openssh.com"), kExtendedReply);
    auto answered = co_await std::move(asking);
    if (!answered) co_return std::unexpected(answered.error());
    auto limits = sftp::read_limits(answered->body);
    if (!limits) co_return std::unexpected(std::string(kMalformed));
    core->limits = *limits;
    if (core->limits.packet_length && core->limits.packet_length < kPacketCeiling)
      core->packet_ceiling = core->limits.packet_length;
  }
  co_return client;
}

const SftpLimits& FileClient::limits() const {
  return core_->limits;
}
const std::vector<std::string>& FileClient::extensions() const {
  return core_->extensions;
}

// The most data to ask for in one READ. A ceiling of 262144 leaves 262131, which a read limit of
// 261120 lowers to 261120.
size_t FileClient::read_piece() const {
  // A DATA answer carries length, type, id and the data's own length ahead of the data.
  size_t piece = core_->packet_ceiling > 13 ? core_->packet_ceiling - 13 : 0;
  if (core_->limits.read_length) piece = std::min<uint64_t>(piece, core_->limits.read_length);
  return piece;
}

size_t FileClient::write_piece(size_t handle_length) const {
  // Length, type, id, handle length, handle, offset and data length. A 4-byte handle makes 29, so
  // a ceiling of 262144 leaves 262115 for data.
  const size_t overhead = 4 + 1 + 4 + 4 + handle_length + 8 + 4;
  size_t piece = core_->packet_ceiling > overhead ? core_->packet_ceiling - overhead : 0;
  if (core_->limits.write_length) piece = std::min<uint64_t>(piece, core_->limits.write_length);
  return piece;
}

Task<SftpResult<std::string>> FileClient::realpath(std::string path) {
  auto asking = request(core_, kRealpath, path_payload(path), kName);
  auto reply = co_await std::move(asking);
  if (!reply) co_return std::unexpected(reply.error());
  auto name = sftp::read_first_name(reply->body);
  if (!name) co_return std::unexpected(std::string("No such file: no entry"));
  co_return std::move(*name);
}

Task<SftpResult<SftpAttrs>> FileClient::stat(std::string path) {
  auto asking = request(core_, kStat, path_payload(path), kAttrs);
  auto reply = co_await std::move(asking);
  if (!reply) co_return std::unexpected(reply.error());
  auto attrs = sftp::read_attrs(reply->body);
  if (!attrs) co_return std::unexpected(std::string(kMalformed));
  co_return *attrs;
}

Task<SftpResult<void>> FileClient::mkdir(std::string path) {
  std::string payload = path_payload(path);
  // Attribute flags of 0: no attributes follow, and the server picks the permissions. The second
  // number in open does the same.
  put_u32(payload, 0);
  auto sending = send(core_, kMkdir, std::move(payload));
  SftpPending pending = co_await std::move(sending);
  auto waiting = status_answer(std::move(pending));
  co_return co_await std::move(waiting);
}

Task<SftpResult<std::string>> FileClient::open(std::string path, uint32_t flags) {
  std::string payload = path_payload(path);
  put_u32(payload, flags);
  put_u32(payload, 0);
  auto opening = open_handle(core_, kOpen, std::move(payload), "handle limit reached");
  co_return co_await std::move(opening);
}

Task<SftpResult<std::string>> FileClient::opendir(std::string path) {
  auto opening = open_handle(core_, kOpendir, path_payload(path), "Handle limit reached");
  co_return co_await std::move(opening);
}

// One answer may hold only part of a directory, so it is called again until it returns an empty
// list, which marks the end.
Task<SftpResult<std::vector<SftpName>>> FileClient::readdir(std::string handle) {
  auto sending = send(core_, kReaddir, path_payload(handle));
  SftpPending pending = co_await std::move(sending);
  auto waiting = await_reply(std::move(pending));
  SftpReply reply = co_await std::move(waiting);
  if (reply.error.empty() && reply.type == kStatus &&
      sftp::read_status(reply.body).code == kStatusEof)
    co_return std::vector<SftpName>();
  if (!reply.error.empty() || reply.type != kName)
    co_return std::unexpected(failure_of(reply).value_or(std::string("Unexpected packet")));
  auto names = sftp::read_names(reply.body);
  if (!names) co_return std::unexpected(std::string(kMalformed));
  co_return std::move(*names);
}

// The slot is given back at once, whatever the server answers. Pass each handle to either close or
// release, and only once: the count is unsigned, so a decrement too many at 0 would wrap to its
// largest value and make every later opening hit the limit.
Task<SftpResult<void>> FileClient::close(std::string handle) {
  --core_->open_handles;
  auto sending = send(core_, kClose, path_payload(handle));
  SftpPending pending = co_await std::move(sending);
  auto waiting = status_answer(std::move(pending));
  co_return co_await std::move(waiting);
}

// Closes without waiting, for callers that cannot or need not await. The answer lands in a waiter
// that nobody reads and goes away with it.
void FileClient::release(std::string handle) {
  --core_->open_handles;
  asio::co_spawn(
      runtime::io(),
      [core = core_, payload = path_payload(handle)]() mutable -> Task<void> {
        auto sending = send(core, kClose, std::move(payload));
        co_await std::move(sending);
      },
      asio::detached);
}

// Kept alive by the caller: handle.
Task<SftpPending> FileClient::send_read(const std::string& handle, uint64_t offset,
                                        uint32_t length, std::string room) {
  std::string payload = path_payload(handle);
  put_u64(payload, offset);
  put_u32(payload, length);
  // Clearing keeps the allocated block. It travels through the waiter into the reply and out of
  // read_answer, so a caller can pass that string in again for its next read.
  room.clear();
  auto sending = send(core_, kRead, std::move(payload), true, std::move(room));
  co_return co_await std::move(sending);
}

// Kept alive by the caller: handle, data.
Task<SftpPending> FileClient::send_write(const std::string& handle, uint64_t offset,
                                         std::string_view data) {
  std::string payload;
  // The 16 bytes are the handle's length (4), the offset (8) and the data's length (4).
  payload.reserve(handle.size() + data.size() + 16);
  put_string(payload, handle);
  put_u64(payload, offset);
  put_string(payload, data);
  auto sending = send(core_, kWrite, std::move(payload));
  co_return co_await std::move(sending);
}

// Collects what send_read started. An empty string means the end of the file; a shorter piece than
// asked for is returned as it came.
Task<SftpResult<std::string>> FileClient::read_answer(SftpPending pending) {
  auto waiting = await_reply(std::move(pending));
  SftpReply reply = co_await std::move(waiting);
  if (reply.error.empty() && reply.type == kData) {
    // The reader cut the data out of every well-formed DATA answer (see dispatch).
    if (!reply.data_only) co_return std::unexpected(std::string(kMalformed));
    co_return std::move(reply.body);
  }
  if (reply.error.empty() && reply.type == kStatus &&
      sftp::read_status(reply.body).code == kStatusEof)
    co_return std::string();
  co_return std::unexpected(failure_of(reply).value_or(std::string("Unexpected packet")));
}

// For requests answered by a bare status, such as those from send_write.
Task<SftpResult<void>> FileClient::status_answer(SftpPending pending) {
  auto waiting = await_reply(std::move(pending));
  SftpReply reply = co_await std::move(waiting);
  if (auto failure = failure_of(reply)) co_return std::unexpected(*failure);
  co_return SftpResult<void>{};
}

// Answers true once a whole `quiet` period has brought no data while a request waits. If `heard`
// was 7 and is still 7, the server is silent; at 8, or with nothing waiting, another period
// starts. `done` is looked at only when a period ends, so false can come up to one period late;
// without it the loop runs until silence or a timer error. The client must stay alive throughout.
Task<bool> FileClient::falls_silent(std::chrono::steady_clock::duration quiet,
                                     std::shared_ptr<const std::atomic<bool>> done) {
  asio::steady_timer timer(co_await asio::this_coro::executor);
  while (true) {
    const uint64_t seen = core_->heard.load();
    timer.expires_after(quiet);
    auto waiting = timer.async_wait(asio::experimental::as_tuple(asio::use_awaitable));
    auto [ec] = co_await std::move(waiting);
    if (ec || (done && done->load())) co_return false;
    bool waits = false;
    {
      std::lock_guard guard(core_->mutex);
      waits = !core_->waiting.empty();
    }
    if (waits && core_->heard.load() == seen) co_return true;
  }
}

void FileClient::abandon(std::string why) {
  // Before the close, so that waiting requests get `why` and not the reader's own message about a
  // closed channel.
  fail_all(*core_, why);
  core_->channel.close_now();
}

}  // namespace quarn::ssh
