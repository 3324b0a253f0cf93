// A fresh private folder for the files one test writes, so that two test runs on one machine never
// share a path. Made with mkdtemp (mode 0700) under the system's temporary directory and removed,
// with everything in it, when the object goes.
#pragma once

#include <string>
#include <string_view>

namespace lumelui::testing {

class TempDir {
 public:
  // A failure to make the folder fails the running test and leaves Path() empty.
  explicit TempDir(std::string_view prefix = "lumelui-test");
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::string& Path() const { return path_; }
  // The path of name inside the folder.
  std::string File(std::string_view name) const { return path_ + "/" + std::string(name); }
  // Writes text to the file name inside the folder (replacing it) and returns its path.
  std::string Write(std::string_view name, std::string_view text) const;
  // The same, made executable by its owner: a script a test runs (a shell for the terminal).
  std::string WriteExecutable(std::string_view name, std::string_view text) const;

 private:
  std::string path_;
};

}  // namespace lumelui::testing
