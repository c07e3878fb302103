#pragma once
// The live file transfers, by transfer id: the handle through which each one is cancelled.
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "core/modules/files/transfer_engine.hpp"

namespace quarn::app {

struct Transfers {
  std::mutex mutex;
  std::map<std::string, std::shared_ptr<files::TransferHandle>> handles;
};

}  // namespace quarn::app
