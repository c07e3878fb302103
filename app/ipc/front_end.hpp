#pragma once
// The page as the IPC layer sees it: the interface the window implements lives in the platform
// layer, which must not depend on this one.
#include "core/json/value.hpp"
#include "platform/front_end.hpp"

namespace quarn::ipc {

// Everything that goes back to the page (members kept in the order written).
using Json = json::Document;

using FrontEnd = platform::FrontEnd;

}  // namespace quarn::ipc
