#pragma once
// The background tasks: empty until tasks are built; shared by handle with the task runners.
namespace quarn::app {

struct Tasks {};

}  // namespace quarn::app
