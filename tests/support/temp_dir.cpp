#include "tests/support/temp_dir.h"

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <system_error>

#include <gtest/gtest.h>

namespace lumelui::testing {

TempDir::TempDir(std::string_view prefix) {
  std::error_code ec;
  std::filesystem::path base = std::filesystem::temp_directory_path(ec);
  if (ec) base = "/tmp";
  std::string templ = (base / (std::string(prefix) + "-XXXXXX")).string();
  if (mkdtemp(templ.data()) == nullptr) {
    ADD_FAILURE() << "mkdtemp " << templ << ": " << std::strerror(errno);
    return;
  }
  path_ = std::move(templ);
}

TempDir::~TempDir() {
  if (path_.empty()) return;
  std::error_code ec;
  std::filesystem::remove_all(path_, ec);
}

std::string TempDir::Write(std::string_view name, std::string_view text) const {
  const std::string p = File(name);
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out << text;
  if (!out) ADD_FAILURE() << "write " << p;
  return p;
}

std::string TempDir::WriteExecutable(std::string_view name, std::string_view text) const {
  const std::string p = Write(name, text);
  std::error_code ec;
  std::filesystem::permissions(p, std::filesystem::perms::owner_all, ec);
  if (ec) ADD_FAILURE() << "chmod " << p << ": " << ec.message();
  return p;
}

}  // namespace lumelui::testing
