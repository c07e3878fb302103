#pragma once
// Files dragged from the desktop arrive as a text/uri-list (RFC 2483): one URI a line, "#" lines
// are comments. Only local files can be uploaded, so only file: URIs of this machine are kept.
#include <string>
#include <string_view>
#include <vector>

namespace quarn::platform {

// The local paths named by the list, percent-decoded, in order. URIs of other schemes or hosts,
// and ones that decode to a NUL byte or a relative path, are left out.
std::vector<std::string> local_paths_from_uri_list(std::string_view uri_list);

}  // namespace quarn::platform
