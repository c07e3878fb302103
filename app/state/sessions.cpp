#include "app/state/app_state.hpp"
#include "app/state/services.hpp"

namespace quarn::app {

void close_all_sessions(AppServices& services) {
  if (!services.app_state->sessions) return;
}

}  // namespace quarn::app
