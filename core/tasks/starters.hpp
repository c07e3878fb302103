#pragma once
// How a feature's operation starts a run that outlives the request on its server, without knowing
// the desktop's registries: the desktop hands it one of these, bound to the server.
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "core/runtime/runtime.hpp"
#include "core/tasks/item_stream.hpp"

namespace quarn::tasks {

// Starts `script` as a tracked task of this title and kind; the task id once the remote command
// has started, or the failure text (nothing created).
using StartTask = std::function<runtime::Task<std::expected<std::string, std::string>>(
    std::string title, std::string kind, std::string script, bool sudo)>;

// Starts `script` with its output streamed to the page's channel; the stream id once the remote
// command has started, or the failure text (nothing created).
using StartStream = std::function<runtime::Task<std::expected<std::string, std::string>>(
    std::string script, bool sudo)>;

// The same with each output line that `parse` reads sent as a record, in batches that `writer`
// writes.
template <class Item>
using StartItemStream = std::function<runtime::Task<std::expected<std::string, std::string>>(
    std::string script, bool sudo, std::function<std::optional<Item>(std::string_view)> parse,
    ItemWriter<Item> writer)>;

}  // namespace quarn::tasks
