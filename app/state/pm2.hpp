#pragma once
// The PM2 feature's state: nothing is held until that feature exists.
namespace quarn::app {

struct Pm2 {};

}  // namespace quarn::app
