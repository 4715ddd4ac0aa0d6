// A temporary folder removed with its contents when the owner goes away.
#pragma once

#include <string>
#include <vector>

namespace testsupport {

class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::string& path() const { return path_; }
  // path() + "/" + name
  std::string file(const std::string& name) const;

 private:
  std::string path_;
};

// Whole contents of a file; empty when it cannot be read.
std::string read_file(const std::string& path);
// Replaces a file's contents. Returns false on failure.
bool write_file(const std::string& path, const std::string& contents);
// Lines of a file without their line ends.
std::vector<std::string> read_lines(const std::string& path);

}  // namespace testsupport
