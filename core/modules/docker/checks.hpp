#pragma once
// Checks of the free text that the Docker commands take from the user, made before anything is
// sent to the server.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quarn::docker {

// The words a POSIX shell makes of one command line, without expansion; none when a quote is
// left open or the text ends in a lone backslash.
std::optional<std::vector<std::string>> split_command_words(std::string_view text);

// An ASCII letter or digit, then letters, digits, "_", "." and "-".
bool is_valid_object_name(std::string_view text);

// 1 to 65535 from ASCII digits only (leading zeros allowed).
std::optional<std::uint16_t> parse_port_number(std::string_view text);

// Four dot-separated groups of one to three ASCII digits (values are not compared with 255).
bool is_ipv4_form(std::string_view text);

enum class ImageCheck { ok, empty, invalid };
struct ImageReference {
  ImageCheck outcome = ImageCheck::ok;
  std::string reference;  // the trimmed text when ok
};
ImageReference check_image_reference(std::string_view text);

// "docker pull 'reference'".
std::string pull_command_line(std::string_view reference);

}  // namespace quarn::docker
