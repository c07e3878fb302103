/*
 * Keeps the assistant's conversations in a map by id, guarded by the state's mutex, and carries
 * questions to the model service. ai_start builds the system prompt from what is known about a
 * server, ai_ask sends the history with a new question, and ai_end removes the conversation. The
 * network wait happens on a copy with no lock held, so other commands can use the map meanwhile.
 */
#include "app/commands/ai.hpp"

#include "app/blocking.hpp"
#include "app/commands/ai_key.hpp"
#include "app/commands/library_state.hpp"
#include "app/net/https_client.hpp"
#include "core/modules/assistant/answer.hpp"
#include "core/modules/assistant/model_request.hpp"
#include "core/modules/assistant/server_context.hpp"
#include "core/modules/assistant/service_url.hpp"
#include "core/modules/assistant/session_privilege.hpp"

#include <cstdlib>

namespace quarn::app {

namespace {

// The build's address of the service; QUARN_AI_URL replaces it (tests run a local stand-in).
std::string service_base() {
  // A variable that is set but empty counts as not set.
  if (const char* url = std::getenv("QUARN_AI_URL"); url && *url) return url;
  return QUARN_AI_URL_DEFAULT;
}

using PostResult = std::expected<net::Response, net::PostFailure>;

}  // namespace

runtime::Task<ipc::CommandReply> ai_start(ipc::Call& call) {
  auto conversation_id = call.args().text("conversationId");
  if (!conversation_id) co_return std::unexpected(conversation_id.error());
  auto server_id = call.args().text("serverId");
  if (!server_id) co_return std::unexpected(server_id.error());

  assistant::ServerContext context;
  // An unknown server is no error: the context keeps its defaults and the conversation starts
  // without these facts.
  if (auto server = app_state_server_by_id(app_state(call), *server_id)) {
    auto probe = assistant::open_session_privilege(session_pool(call), *server);
    // Awaited before the fleet mutex is taken, so that no lock is held across a suspension. The
    // server is moved into the context only afterwards, because the probe was made from it.
    context.privilege = co_await std::move(probe);
    context.server = std::move(*server);
    Fleet& fleet = call.app.services.fleet;
    // One lock covers the snapshot and the alerts, so both describe the same moment.
    std::lock_guard guard(fleet.mutex);
    if (auto found = fleet.history.snapshots.find(*server_id);
        found != fleet.history.snapshots.end())
      context.snapshot = found->second;
    context.firing_messages = assistant::firing_messages_of(fleet.alerts.firing, *server_id);
  }
  assistant::Conversation conversation{assistant::system_prompt(assistant::facts_block(context)),
                                       {}};
  {
    Assistant& state = call.app.services.assistant;
    std::lock_guard guard(state.mutex);
    // Starting again under an id in use replaces that conversation and its messages.
    state.conversations.insert_or_assign(*conversation_id, std::move(conversation));
  }
  co_return nullptr;
}

runtime::Task<ipc::CommandReply> ai_ask(ipc::Call& call) {
  auto conversation_id = call.args().text("conversationId");
  if (!conversation_id) co_return std::unexpected(conversation_id.error());
  auto text = call.args().text("text");
  if (!text) co_return std::unexpected(text.error());

  auto key = secrets::secret_get_kind(credentials(call), secrets::SecretKind::password,
                                      ai_key_owner);
  // No stored key and an empty one get the same text, before the conversation is even looked up.
  if (!key || key->empty()) co_return std::unexpected(std::string(assistant::missing_key_text));

  Assistant& state = call.app.services.assistant;
  assistant::Conversation copy;
  {
    std::lock_guard guard(state.mutex);
    auto found = state.conversations.find(*conversation_id);
    if (found == state.conversations.end())
      co_return std::unexpected(std::string(assistant::conversation_ended_text));
    copy = found->second;
  }
  // The question goes into the copy only. When any later step fails, the stored conversation stays
  // as it was and the question can be asked again without appearing twice.
  copy.messages.push_back(assistant::user_message(*text));

  auto endpoint = assistant::messages_url(service_base());
  if (!endpoint) co_return std::unexpected(endpoint.error());
  // The key travels in a request header, so one that cannot stand there ends the question before
  // anything is sent.
  if (!assistant::is_valid_header_value(*key))
    co_return std::unexpected(std::string(assistant::invalid_key_text));

  net::HandleOptions options{.protocols = endpoint->plain_http ? "http" : "https",
                             .ca_file_variable = "QUARN_AI_CA_FILE"};
  // Everything the request needs is captured by value, since the work runs on a thread of its own.
  // The last argument is the result when that thread cannot be started.
  auto send = run_blocking(
      [url = endpoint->url, options, headers = assistant::request_headers(*key),
       body = assistant::request_body_text(copy.system, copy.messages),
       limit = state.request_time_limit]() -> PostResult {
        return net::post(url, options, headers, body, limit);
      },
      PostResult(std::unexpected(net::PostFailure{true, "The HTTPS client could not be created."})));
  PostResult response = co_await std::move(send);
  if (!response) {
    // With no_client set the description stands alone, as in "The HTTPS client could not be
    // created."; other failures get the unreachable prefix in front.
    std::string message = response.error().no_client
                              ? response.error().description
                              : std::string(assistant::unreachable_prefix) + response.error().description;
    co_return std::unexpected(message);
  }

  // A body cut short is not parsed; read_reply then gets the status with a null value.
  json::Value body = response->body_complete ? assistant::read_body(response->body) : json::Value();
  // A key the service rejects is removed from the store, so that the next question reports a
  // missing key. A failed removal is ignored, because the reply below tells the page what went
  // wrong.
  if (assistant::key_rejected(response->status))
    (void)secrets::secret_set_kind(credentials(call), secrets::SecretKind::password, ai_key_owner,
                                   std::nullopt);
  auto answered = assistant::read_reply(response->status, body);
  if (!answered) co_return std::unexpected(answered.error());

  copy.messages.push_back(assistant::assistant_message(std::move(answered->content)));
  {
    // The map is searched again because the earlier iterator may have become invalid while the
    // mutex was free.
    std::lock_guard guard(state.mutex);
    // Ended while the service answered: the page still gets the answer, nothing is kept.
    if (auto found = state.conversations.find(*conversation_id);
        found != state.conversations.end())
      found->second.messages = std::move(copy.messages);
  }
  ipc::Json reply = assistant::answer_json(answered->answer);
  co_return reply;
}

ipc::CommandReply ai_end(ipc::Call& call) {
  auto id = call.args().text("conversationId");
  if (!id) return std::unexpected(id.error());
  assistant::Conversation ended;
  {
    Assistant& state = call.app.services.assistant;
    std::lock_guard guard(state.mutex);
    auto found = state.conversations.find(*id);
    if (found != state.conversations.end()) {
      // Moved out under the lock, so that the messages are freed only after the mutex is released.
      // An unknown id is no error, so ending twice is harmless.
      ended = std::move(found->second);
      state.conversations.erase(found);
    }
  }
  return nullptr;
}

ipc::CommandReply ai_model(ipc::Call&) {
  return std::string(assistant::model_id);
}

}  // namespace quarn::app
