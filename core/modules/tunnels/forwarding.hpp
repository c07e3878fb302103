#pragma once
// The running forwards of tunnels over a server's SSH session: a loopback listener whose
// connections go out through "direct-tcpip" channels (Local), the server listening for us through
// "tcpip-forward" (Remote), and a SOCKS5 proxy on loopback (SOCKS).
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>

#include "core/runtime/runtime.hpp"
#include "core/ssh/session.hpp"

namespace quarn::tunnels {

struct Listener;

// What a running tunnel must undo when it stops: its local listener (Local, SOCKS) or the
// server's listening port (Remote). It keeps the session it was started on.
struct ForwardHandle {
  std::shared_ptr<Listener> listener;
  struct Remote {
    std::shared_ptr<ssh::Session> session;
    std::string bind_address;
    std::uint32_t port = 0;
  };
  std::optional<Remote> remote;
};

using ForwardStart = std::expected<ForwardHandle, std::string>;

// Listens on 127.0.0.1:`listen_port`; each connection reaches target_host:target_port as the
// server resolves it. Failure: "Could not listen on 127.0.0.1:{port}: {system text}".
runtime::Task<ForwardStart> start_local_forward(std::shared_ptr<ssh::Session> session,
                                                std::uint16_t listen_port, std::string target_host,
                                                std::uint16_t target_port);

// Asks the server to listen on bind_address:port; its connections reach target_host:target_port
// as this computer resolves it. Failure: "The server refused to listen on {}:{} ({})", or "The
// server did not answer the request to listen on {}:{}." after 30 s without an answer.
runtime::Task<ForwardStart> start_remote_forward(std::shared_ptr<ssh::Session> session,
                                                 std::string bind_address, std::uint16_t port,
                                                 std::string target_host,
                                                 std::uint16_t target_port);

// A SOCKS5 proxy (no authentication, CONNECT only) on 127.0.0.1:`listen_port`.
runtime::Task<ForwardStart> start_socks_proxy(std::shared_ptr<ssh::Session> session,
                                              std::uint16_t listen_port);

// Closes the listener (its port is free when this returns) or cancels the server's listening
// port. Connections already made run on until they end. Never fails.
runtime::Task<void> stop_forward(ForwardHandle handle);

}  // namespace quarn::tunnels
