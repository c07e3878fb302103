#pragma once
// Saved command snippets: short shell commands with a title, kept in "snippets.json" in the data
// directory. A user without a readable file gets the built-in list.
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "core/json/value.hpp"

namespace quarn::store {

struct Snippet {
  std::string id;
  std::string title;
  std::string command;
};

std::expected<void, std::string> decode(const json::Document& value, Snippet& out);

// The six snippets offered before the user saves a list of their own, each with a new id.
std::vector<Snippet> builtin_snippets();

// The file's snippets in file order; the built-in list when the file is missing, unreadable or
// not wholly a list of snippets. The file is never touched.
std::vector<Snippet> load_snippets(const std::filesystem::path& file);

// Pretty JSON, keys id, title, command; an empty list is "[]".
std::string snippets_to_text(const std::vector<Snippet>& snippets);

// Replaces the file whole through a temporary file, so that a failed write leaves the old list.
// The error is "Could not save snippets: {}".
std::expected<void, std::string> save_snippets(const std::filesystem::path& file,
                                               const std::vector<Snippet>& snippets);

}  // namespace quarn::store
