/*
 * Checks the password of the account running the program through PAM. verify() finds the login
 * name, has the shell ask for the password and gives both to check_account_password. During
 * pam_authenticate, PAM calls back into converse, which reaches the password through the
 * conversation's data pointer. A cancelled prompt returns before PAM is started.
 */
#include "platform/pam_verifier.hpp"

#include <pwd.h>
#include <security/pam_appl.h>
#include <sodium.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <vector>

namespace quarn::platform {

namespace {

// PAM asks through a conversation; the only answer we have is the password, given to every
// prompt that hides its input. PAM frees the answers itself.
int converse(int count, const pam_message** messages, pam_response** responses, void* data) {
  if (count <= 0) return PAM_CONV_ERR;
  // PAM releases the replies with free, hence calloc. Zeroing also leaves a null answer for
  // messages that are not hidden prompts.
  auto* replies = static_cast<pam_response*>(std::calloc(count, sizeof(pam_response)));
  if (!replies) return PAM_BUF_ERR;
  const auto* password = static_cast<const std::string*>(data);
  for (int i = 0; i < count; ++i) {
    if (messages[i]->msg_style == PAM_PROMPT_ECHO_OFF) {
      replies[i].resp = strndup(password->data(), password->size());
      if (!replies[i].resp) {
        for (int j = 0; j < i; ++j) std::free(replies[j].resp);
        std::free(replies);
        return PAM_BUF_ERR;
      }
    }
  }
  *responses = replies;
  return PAM_SUCCESS;
}

}  // namespace

Verdict check_account_password(std::string_view user, std::string_view password,
                               std::string_view service) {
  if (user.empty()) return Verdict::failed;
  std::string secret(password);
  std::string user_text(user);
  std::string service_text(service);
  // PAM holds this pointer to secret until pam_end, so secret must outlive the handle and is
  // overwritten only afterwards.
  pam_conv conversation{&converse, &secret};
  pam_handle_t* handle = nullptr;
  Verdict verdict = Verdict::failed;
  if (pam_start(service_text.c_str(), user_text.c_str(), &conversation, &handle) == PAM_SUCCESS) {
    // Only a rejected password or unknown user counts as wrong credentials; other errors, such as
    // an expired account, leave the verdict at failed.
    int status = pam_authenticate(handle, PAM_SILENT);
    if (status == PAM_SUCCESS)
      verdict = Verdict::verified;
    else if (status == PAM_AUTH_ERR || status == PAM_USER_UNKNOWN)
      verdict = Verdict::wrong_credentials;
    pam_end(handle, status);
  }
  sodium_memzero(secret.data(), secret.size());
  return verdict;
}

std::string current_user_name() {
  long size = sysconf(_SC_GETPW_R_SIZE_MAX);
  // sysconf gives -1 when it has no fixed limit, so a size is chosen here.
  std::vector<char> buffer(size > 0 ? static_cast<std::size_t>(size) : 16384);
  passwd entry{};
  passwd* found = nullptr;
  // A missing entry is not an error to getpwuid_r: it returns 0 and leaves found null.
  if (getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &found) != 0 || !found) return {};
  return found->pw_name;
}

Verdict PamVerifier::verify(std::string_view title, std::string_view message) {
  const std::string account = current_user_name();
  std::optional<std::string> password = shell_.ask_account_password(title, message, account);
  if (!password) return Verdict::cancelled;
  Verdict verdict = check_account_password(account, *password);
  sodium_memzero(password->data(), password->size());
  return verdict;
}

}  // namespace quarn::platform
