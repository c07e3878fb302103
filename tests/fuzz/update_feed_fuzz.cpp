// The update feed's manifest and the signature and key texts that come with it, on any text.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

#include "app/update/minisign.hpp"
#include "app/update/updater.hpp"
#include "tests/fuzz/scratch.hpp"

namespace {

const std::filesystem::path& package_file() {
  static const std::filesystem::path path = [] {
    auto file = quarn::fuzz::scratch_folder("package") / "package";
    std::ofstream(file, std::ios::binary) << "the fuzz target's package";
    return file;
  }();
  return path;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace quarn::update;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto offer = read_manifest(text, "0.8.3");
  // An offer is always of a later version than the running one.
  if (offer && *offer && !is_newer_version((*offer)->version, "0.8.3")) std::abort();
  (void)is_newer_version(text, "0.8.3");

  auto key = parse_public_key(text);
  PublicKey fixed{};
  // A random text is never a valid signature of the package.
  if (verify_file(key ? *key : fixed, package_file(), text)) std::abort();
  return 0;
}
