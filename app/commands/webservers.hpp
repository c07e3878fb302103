#pragma once
// The web-server commands and what they share: the server as the web-server operations reach it
// (with the detection each server keeps in the cache) and the engine argument.
#include <expected>
#include <string>
#include <string_view>

#include "app/ipc/command.hpp"
#include "core/modules/webservers/detection.hpp"
#include "core/modules/webservers/on_server.hpp"

namespace quarn::app {

class AppState;

// The server of the library with this id as the web-server operations reach it.
std::expected<webservers::WebHost, std::string> web_host(AppState& state, const std::string& id);

// The argument `key` as a web server's name.
std::expected<webservers::WebEngine, std::string> web_engine_arg(ipc::Call& call, std::string_view key);

runtime::Task<ipc::CommandReply> web_detect(ipc::Call& call);
runtime::Task<ipc::CommandReply> web_sites(ipc::Call& call);
runtime::Task<ipc::CommandReply> web_logs(ipc::Call& call);
runtime::Task<ipc::CommandReply> web_file_read(ipc::Call& call);
runtime::Task<ipc::CommandReply> web_file_save(ipc::Call& call);
runtime::Task<ipc::CommandReply> web_file_restore(ipc::Call& call);
runtime::Task<ipc::CommandReply> web_site_toggle(ipc::Call& call);
runtime::Task<ipc::CommandReply> web_site_delete(ipc::Call& call);
runtime::Task<ipc::CommandReply> web_create_site(ipc::Call& call);
runtime::Task<ipc::CommandReply> web_test(ipc::Call& call);
runtime::Task<ipc::CommandReply> web_service(ipc::Call& call);
runtime::Task<ipc::CommandReply> web_take_over(ipc::Call& call);
runtime::Task<ipc::CommandReply> web_upgrade(ipc::Call& call);
runtime::Task<ipc::CommandReply> web_uninstall(ipc::Call& call);
runtime::Task<ipc::CommandReply> web_install(ipc::Call& call);
runtime::Task<ipc::CommandReply> web_certbot(ipc::Call& call);

}  // namespace quarn::app
