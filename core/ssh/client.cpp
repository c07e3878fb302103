#include "core/ssh/client.hpp"
#include "core/ssh/unique_function.hpp"

#include "core/ssh/channel_core.hpp"
#include "core/ssh/engine.hpp"
#include "core/ssh/no_answer.hpp"

namespace quarn::ssh {
namespace {

constexpr const char* kGone = "The connection is closed.";
// How long a global request may wait for its turn and its answer. It used to be the time limit
// of a blocking exchange, which stopped every channel of the connection meanwhile.
constexpr auto kGlobalAnswerLimit = std::chrono::seconds(30);
using OpenResult = std::expected<Channel, ChannelError>;

using ExecResult = std::expected<Channel, ExecStartError>;

// What the caller of an open gets when the channel could not be opened.
template <class R>
R failed(ChannelError error);

template <>
OpenResult failed<OpenResult>(ChannelError error) {
  return std::unexpected(std::move(error));
}

template <>
ExecResult failed<ExecResult>(ChannelError error) {
  return std::unexpected(ExecStartError{true, std::move(error)});
}

// Opens a channel on the engine thread: `open` is called until it stops answering SSH_AGAIN. The
// open channel goes to `opened`, which completes the caller (at once, or after a request of its
// own on the engine thread).
template <class R>
Task<R> open_channel(std::shared_ptr<Engine> engine, UniqueFunction<int(ssh_channel)> open,
                     UniqueFunction<void(std::shared_ptr<ChannelCore>, Completion<R>)> opened,
                     bool session_channel) {
  auto op = engine->await_op<R>(
      [engine, open = std::move(open), opened = std::move(opened),
       session_channel](Completion<R> done) mutable {
        if (engine->ended()) return done(failed<R>(ChannelError{false, kGone}));
        ssh_channel ch = ssh_channel_new(engine->session());
        if (!ch) return done(failed<R>(ChannelError{false, engine->error_text()}));
        auto attempt = [engine, ch, open = std::move(open), opened = std::move(opened),
                        done = std::move(done), session_channel](bool ending) mutable {
          int rc = ending ? SSH_ERROR : open(ch);
          if (rc == SSH_AGAIN) return false;
          if (rc == SSH_OK) {
            auto core = std::make_shared<ChannelCore>(engine, ch);
            core->counted = session_channel;
            if (session_channel) ++engine->session_channels;
            core->attach();
            opened(std::move(core), std::move(done));
          } else {
            ChannelError err{!ending && ssh_get_error_code(engine->session()) == SSH_REQUEST_DENIED,
                             ending ? kGone : channel_error_text(engine->session())};
            if (!ending) ssh_channel_free(ch);
            done(failed<R>(std::move(err)));
          }
          return true;
        };
        if (!attempt(false)) engine->add_poller(std::move(attempt));
      },
      failed<R>(ChannelError{false, kGone}));
  co_return co_await std::move(op);
}

void hand_over(std::shared_ptr<ChannelCore> core, Completion<OpenResult> done) {
  done(Channel(std::move(core)));
}

Task<OpenResult> open_plain(std::shared_ptr<Engine> engine, UniqueFunction<int(ssh_channel)> open,
                            bool session_channel) {
  return open_channel<OpenResult>(std::move(engine), std::move(open), hand_over, session_channel);
}

}  // namespace

Client::Client(std::shared_ptr<Engine> engine) : engine_(std::move(engine)) {}

// The disconnect is sent before the handle is gone, so that nothing of the connection outlives
// its last holder (a process that exits right after does not cut it short).
Client::~Client() {
  engine_->request_disconnect();
  engine_->join();
}

bool Client::ended() const {
  return engine_->ended();
}

int Client::session_channels() const {
  return engine_->session_channels.load();
}

bool Client::full() const {
  return session_channels() >= refused_at_.load();
}

void Client::note_refusal() {
  refused_at_ = session_channels();
}

Task<OpenResult> Client::open_session() {
  return open_plain(
      engine_, [](ssh_channel ch) { return ssh_channel_open_session(ch); }, true);
}

// The exec request is queued on the engine thread the moment the open is confirmed, and the
// input right behind it: a server takes a channel's requests and data in the order they came, so
// the command finds its input as it starts, where waiting for the start first cost a round trip
// (the launch's script is that input), and a round trip through the caller's thread cost more
// than the wire's own.
Task<ExecResult> Client::open_session_exec(std::string command,
                                           std::shared_ptr<std::string> input) {
  return open_channel<ExecResult>(
      engine_, [](ssh_channel ch) { return ssh_channel_open_session(ch); },
      [command = std::move(command), input = std::move(input)](
          std::shared_ptr<ChannelCore> core, Completion<ExecResult> done) mutable {
        auto* raw = core.get();
        raw->add_request(
            [raw, command = std::move(command)] {
              return ssh_channel_request_exec(raw->channel, command.c_str());
            },
            Completion<ChannelCore::RequestResult>(
                [core, done = std::move(done)](ChannelCore::RequestResult started) mutable {
                  // A refused command's channel is dropped like any other: its handle frees it.
                  Channel channel(std::move(core));
                  if (started)
                    done(std::move(channel));
                  else
                    done(std::unexpected(ExecStartError{false, std::move(started.error())}));
                },
                std::unexpected(ChannelError{false, kGone})));
        raw->end_input(std::move(*input), Completion<bool>(nullptr, false));
      },
      true);
}

Task<OpenResult> Client::open_direct_tcpip(std::string host, uint16_t port, std::string originator,
                                           uint16_t originator_port) {
  return open_plain(engine_, [host = std::move(host), port, originator = std::move(originator),
                                originator_port](ssh_channel ch) {
    return ssh_channel_open_forward(ch, host.c_str(), port, originator.c_str(), originator_port);
  }, false);
}

// The other channels go on while the answer is awaited. Without an answer within the limit (a
// frozen link) it fails with kNoAnswerText, and an acceptance that comes later is cancelled.
Task<std::expected<uint16_t, std::string>> Client::listen_forward(std::string address,
                                                                  uint16_t port) {
  using Result = std::expected<uint16_t, std::string>;
  auto engine = engine_;
  auto op = engine->await_op<Result>(
      [engine, address = std::move(address), port](Completion<Result> done) mutable {
        auto bound = std::make_shared<int>(port);
        const char* bind = nullptr;
        auto where = std::make_shared<std::string>(std::move(address));
        if (!where->empty()) bind = where->c_str();
        engine->global_request(
            [engine, where, bind, port, bound] {
              if (port != 0)
                return ssh_channel_listen_forward(engine->session(), bind, port, nullptr);
              // libssh reads the chosen port from the last packet it has read, which is the reply
              // only when nothing came after it: that case is one blocking exchange.
              ssh_set_blocking(engine->session(), 1);
              int rc = ssh_channel_listen_forward(engine->session(), bind, 0, bound.get());
              ssh_set_blocking(engine->session(), 0);
              return rc;
            },
            [engine, bound, port, done = std::move(done)](int rc) mutable {
              if (rc == SSH_OK)
                done(static_cast<uint16_t>(port != 0 ? port : *bound));
              else if (rc == Engine::kNoAnswer)
                done(std::unexpected(std::string(kNoAnswerText)));
              else if (engine->ended())
                done(std::unexpected(std::string("Disconnected")));
              else if (ssh_get_error_code(engine->session()) == SSH_REQUEST_DENIED)
                done(std::unexpected(std::string("The request was rejected by the other party")));
              else
                done(std::unexpected(std::string("Channel send error")));
            },
            std::chrono::steady_clock::now() + kGlobalAnswerLimit,
            // Accepted after the caller gave up: nobody serves that port, so it is given back.
            [engine, where, port, bound](int rc) {
              if (rc != SSH_OK || engine->ended()) return;
              const int listening = port != 0 ? port : *bound;
              engine->global_request(
                  [engine, where, listening] {
                    return ssh_channel_cancel_forward(engine->session(), where->c_str(),
                                                      listening);
                  },
                  [](int) {}, std::chrono::steady_clock::now() + kGlobalAnswerLimit);
            });
      },
      std::unexpected(std::string("Disconnected")));
  co_return co_await std::move(op);
}

Task<std::expected<void, std::string>> Client::cancel_forward(std::string address, uint16_t port) {
  using Result = std::expected<void, std::string>;
  auto engine = engine_;
  auto op = engine->await_op<Result>(
      [engine, address = std::move(address), port](Completion<Result> done) mutable {
        engine->global_request(
            [engine, address, port] {
              return ssh_channel_cancel_forward(engine->session(), address.c_str(), port);
            },
            [engine, done = std::move(done)](int rc) mutable {
              if (rc == SSH_OK)
                done({});
              else if (rc == Engine::kNoAnswer)
                done(std::unexpected(std::string(kNoAnswerText)));
              else if (engine->ended())
                done(std::unexpected(std::string("Disconnected")));
              else
                done(std::unexpected(std::string("The request was rejected by the other party")));
            },
            std::chrono::steady_clock::now() + kGlobalAnswerLimit);
      },
      std::unexpected(std::string("Disconnected")));
  co_return co_await std::move(op);
}

Task<void> Client::disconnect() {
  auto engine = engine_;
  if (engine->ended()) co_return;
  auto op = engine->await_op<bool>(
      [engine](Completion<bool> done) mutable {
        engine->on_end([d = std::make_shared<Completion<bool>>(std::move(done))] { (*d)(true); });
        engine->request_disconnect();
      },
      true);
  co_await std::move(op);
}

}  // namespace quarn::ssh
