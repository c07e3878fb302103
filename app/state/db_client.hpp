#pragma once
// The database client's state: nothing is held until its console sessions exist.
namespace quarn::app {

struct DbClient {};

}  // namespace quarn::app
