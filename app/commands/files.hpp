#pragma once
// The remote file commands: listing, the server's file tools, file operations and text files.
#include "app/ipc/command.hpp"

namespace quarn::app {

runtime::Task<ipc::CommandReply> files_list(ipc::Call& call);
runtime::Task<ipc::CommandReply> files_capabilities(ipc::Call& call);
runtime::Task<ipc::CommandReply> files_op(ipc::Call& call);
runtime::Task<ipc::CommandReply> file_read(ipc::Call& call);
runtime::Task<ipc::CommandReply> file_write(ipc::Call& call);
ipc::CommandReply save_text_file(ipc::Call& call);

// Reads an argument that is a list of texts.
std::expected<std::vector<std::string>, std::string> text_list_arg(const ipc::Args& args,
                                                                   std::string_view key);

}  // namespace quarn::app
