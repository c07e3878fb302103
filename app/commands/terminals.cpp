#include "app/commands/terminals.hpp"

#include <thread>

#include "app/commands/library_state.hpp"
#include "app/state/terminals_and_tunnels.hpp"
#include "core/modules/terminals/output_pump.hpp"
#include "core/modules/terminals/remote_terminal.hpp"
#include "core/ssh/connect.hpp"
#include "core/store/data_dir.hpp"
#include "core/text/id_text.hpp"

namespace quarn::app {

namespace {

Terminals& registry(AppContext& app) {
  return app.services.terminals;
}

// The terminal is returned as a shared pointer, so it stays alive for a caller that is still
// awaiting a write or a resize when terminal_close erases the map entry. An id that is not in the
// map gets the same error whether its terminal was closed or never existed.
std::expected<std::shared_ptr<Terminal>, std::string> lookup_terminal(AppContext& app,
                                                                      const std::string& id) {
  Terminals& terminals = registry(app);
  std::lock_guard guard(terminals.mutex);
  auto found = terminals.open.find(id);
  if (found == terminals.open.end())
    return std::unexpected(std::string("This terminal has closed."));
  return found->second;
}

void register_terminal(AppContext& app, const std::string& id, std::shared_ptr<Terminal> terminal) {
  Terminals& terminals = registry(app);
  std::lock_guard guard(terminals.mutex);
  terminals.open[id] = std::move(terminal);
}

// The channel is captured by copy because the pump can call this function after the command that
// opened the terminal has returned.
terminals::SendBytes output_sender(ipc::ChannelSender channel) {
  return [channel](std::span<const std::uint8_t> bytes) { return channel.send_bytes(bytes); };
}

void send_terminal_exit(const ipc::ChannelSender& on_exit, const std::string& id,
                        std::optional<int> code) {
  ipc::Json message = ipc::Json::object();
  message["id"] = id;
  // The test is on the optional, not on its value: exit code 0 is sent as the number 0, and null
  // means that no code is known.
  message["code"] = code ? ipc::Json(*code) : ipc::Json(nullptr);
  (void)on_exit.send(message);
}

// Takes the terminal by value so that this coroutine's frame keeps it alive through both awaits,
// even though the map has already let go of it. The end-of-file goes out before the close because
// nothing can be sent on a closed SSH channel. A local shell is only hung up here; its reader
// thread still waits for it and reports the exit.
runtime::Task<void> close_terminal(std::shared_ptr<Terminal> terminal) {
  if (auto* remote = std::get_if<RemoteTerminal>(terminal.get())) {
    co_await remote->channel.send_eof();
    co_await remote->channel.close();
  } else {
    std::get<LocalTerminal>(*terminal).pty->hang_up();
  }
}

// The local reader: a thread blocked in the pseudo-terminal's read, which ends when the shell
// and everything it started have let go of the terminal; then it reaps the shell.
void run_local_reader(std::shared_ptr<platform::LocalPty> pty,
                      std::shared_ptr<terminals::TerminalOutput> output) {
  std::string buffer(16384, '\0');
  while (true) {
    const long n = pty->read(buffer.data(), buffer.size());
    if (n <= 0) break;
    output->push(buffer.substr(0, static_cast<std::size_t>(n)));
  }
  output->end(pty->wait_exit());
}

// The exit notice, sent by the output's pump after the output's last batch.
terminals::SendEnd exit_sender(ipc::ChannelSender on_exit, std::string id) {
  return [on_exit, id](std::optional<int> code) { send_terminal_exit(on_exit, id, code); };
}

}  // namespace

runtime::Task<ipc::CommandReply> terminal_open(ipc::Call& call) {
  auto args = call.args();
  auto server_id = args.text("serverId");
  if (!server_id) co_return std::unexpected(server_id.error());
  auto cols = args.u32("cols");
  if (!cols) co_return std::unexpected(cols.error());
  auto rows = args.u32("rows");
  if (!rows) co_return std::unexpected(rows.error());
  auto command = args.optional_text("command");
  if (!command) co_return std::unexpected(command.error());
  auto on_output = args.channel("onOutput");
  if (!on_output) co_return std::unexpected(on_output.error());
  auto on_exit = args.channel("onExit");
  if (!on_exit) co_return std::unexpected(on_exit.error());

  auto connecting = connect_server_by_id(call, *server_id);
  auto connected = co_await std::move(connecting);
  if (!connected) co_return std::unexpected(connected.error());

  const std::string id = text::new_id_text();
  auto opening = terminals::open_remote_terminal(*connected->session, *cols, *rows, *command);
  auto channel = co_await std::move(opening);
  if (!channel) co_return std::unexpected(channel.error());

  auto output = terminals::spawn_output_pump(output_sender(*on_output), exit_sender(*on_exit, id));
  asio::co_spawn(runtime::io(), terminals::run_channel_reader(*channel, output), asio::detached);
  register_terminal(call.app, id,
                    std::make_shared<Terminal>(RemoteTerminal{*server_id, std::move(*channel)}));
  co_return ipc::Json(id);
}

ipc::CommandReply terminal_open_local(ipc::Call& call) {
  auto args = call.args();
  auto cols = args.u16("cols");
  if (!cols) return std::unexpected(cols.error());
  auto rows = args.u16("rows");
  if (!rows) return std::unexpected(rows.error());
  auto on_output = args.channel("onOutput");
  if (!on_output) return std::unexpected(on_output.error());
  auto on_exit = args.channel("onExit");
  if (!on_exit) return std::unexpected(on_exit.error());

  std::optional<std::string> home;
  if (auto ssh_dir = store::ssh_dir()) home = ssh_dir->parent_path().string();
  auto spawned = platform::LocalPty::spawn(*cols, *rows, home);
  if (!spawned) return std::unexpected(spawned.error());
  std::shared_ptr<platform::LocalPty> pty = std::move(*spawned);

  const std::string id = text::new_id_text();
  auto output = terminals::spawn_output_pump(output_sender(*on_output), exit_sender(*on_exit, id));
  try {
    std::thread(run_local_reader, pty, output).detach();
  } catch (const std::system_error& error) {
    pty->hang_up();
    return std::unexpected(std::string("Could not start the terminal's reader: ") + error.what());
  }
  register_terminal(call.app, id, std::make_shared<Terminal>(LocalTerminal{pty}));
  return ipc::Json(id);
}

runtime::Task<ipc::CommandReply> terminal_write(ipc::Call& call) {
  auto args = call.args();
  auto id = args.text("id");
  if (!id) co_return std::unexpected(id.error());
  auto data = args.text("data");
  if (!data) co_return std::unexpected(data.error());
  auto terminal = lookup_terminal(call.app, *id);
  if (!terminal) co_return std::unexpected(terminal.error());
  // A terminal is either remote or local: get_if gives null for a local one, so the std::get in
  // the other branch cannot throw.
  if (auto* remote = std::get_if<RemoteTerminal>(terminal->get())) {
    auto writing = remote->channel.write(std::move(*data));
    if (auto written = co_await std::move(writing); !written)
      co_return std::unexpected(written.error());
  } else if (auto written = std::get<LocalTerminal>(**terminal).pty->write(*data); !written) {
    co_return std::unexpected(written.error());
  }
  co_return nullptr;
}

runtime::Task<ipc::CommandReply> terminal_resize(ipc::Call& call) {
  auto args = call.args();
  auto id = args.text("id");
  if (!id) co_return std::unexpected(id.error());
  auto cols = args.u32("cols");
  if (!cols) co_return std::unexpected(cols.error());
  auto rows = args.u32("rows");
  if (!rows) co_return std::unexpected(rows.error());
  auto terminal = lookup_terminal(call.app, *id);
  if (!terminal) co_return std::unexpected(terminal.error());
  if (auto* remote = std::get_if<RemoteTerminal>(terminal->get())) {
    // The page sends unsigned 32-bit sizes but the channel takes int. The clamp keeps a large
    // value from turning negative: 3000000000 becomes 2147483647, while 120 passes unchanged.
    auto changing = remote->channel.window_change(
        static_cast<int>(std::min<std::uint32_t>(*cols, 0x7FFFFFFF)),
        static_cast<int>(std::min<std::uint32_t>(*rows, 0x7FFFFFFF)), 0, 0);
    co_await std::move(changing);
  } else {
    const auto low16 = [](std::uint32_t n) { return static_cast<std::uint16_t>(n == 0 ? 1 : n); };
    if (auto resized = std::get<LocalTerminal>(**terminal).pty->resize(low16(*cols), low16(*rows));
        !resized)
      co_return std::unexpected(resized.error());
  }
  co_return nullptr;
}

runtime::Task<ipc::CommandReply> terminal_close(ipc::Call& call) {
  auto id = call.args().text("id");
  if (!id) co_return std::unexpected(id.error());
  // The entry is moved out and erased under the lock, then closed after the lock is released,
  // because closing suspends and a std::mutex must not be held across a co_await. Of two
  // simultaneous closes only one finds the entry; the other answers null, as does a close with an
  // unknown id.
  std::shared_ptr<Terminal> removed;
  {
    Terminals& terminals = registry(call.app);
    std::lock_guard guard(terminals.mutex);
    if (auto found = terminals.open.find(*id); found != terminals.open.end()) {
      removed = std::move(found->second);
      terminals.open.erase(found);
    }
  }
  if (removed) {
    auto closing = close_terminal(std::move(removed));
    co_await std::move(closing);
  }
  co_return nullptr;
}

runtime::Task<ipc::CommandReply> terminal_cwd(ipc::Call& call) {
  auto id = call.args().text("id");
  if (!id) co_return std::unexpected(id.error());
  // The shell's current folder is not tracked: a known terminal answers null.
  if (auto terminal = lookup_terminal(call.app, *id); !terminal)
    co_return std::unexpected(terminal.error());
  co_return nullptr;
}

// Closes every remote terminal of one server and leaves local ones open, since they belong to no
// server. Matching entries first leave the map in a single pass under the lock, so lookups stop
// finding them before the first close begins. They are then closed one after another.
runtime::Task<void> close_server_terminals(AppContext& app, std::string server_id) {
  std::vector<std::shared_ptr<Terminal>> removed;
  {
    Terminals& terminals = registry(app);
    std::lock_guard guard(terminals.mutex);
    for (auto it = terminals.open.begin(); it != terminals.open.end();) {
      auto* remote = std::get_if<RemoteTerminal>(it->second.get());
      if (remote && remote->server_id == server_id) {
        removed.push_back(std::move(it->second));
        // erase returns the iterator after the removed entry, so the loop advances by hand in the
        // other branch only; advancing in both would skip entries.
        it = terminals.open.erase(it);
      } else {
        ++it;
      }
    }
  }
  for (auto& terminal : removed) {
    auto closing = close_terminal(std::move(terminal));
    co_await std::move(closing);
  }
}

}  // namespace quarn::app
