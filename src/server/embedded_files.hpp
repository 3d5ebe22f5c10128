// The browser application's files, compiled into the program, and the lookup
// the static-files route uses. Nothing is read from disk at run time.
#pragma once

#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace telvo::server {

struct EmbeddedFile {
  std::string_view path;  // "static/index.html"
  std::string_view data;
};

// Every embedded file; generated at build time from the web build's output.
std::vector<EmbeddedFile> EmbeddedFileList();

// The content type for a file name, by its extension.
std::string_view ContentType(std::string_view path);

// A read-only tree over a list of files; folders are the paths' prefixes.
class FileSet {
 public:
  explicit FileSet(const std::vector<EmbeddedFile>& files);

  enum class Kind { Missing, File, Folder };
  struct Entry {
    Kind kind = Kind::Missing;
    std::string_view data;
  };
  // `path` without a leading "/", e.g. "static/assets".
  Entry Open(std::string_view path) const;

 private:
  std::map<std::string, std::string_view, std::less<>> files_;
  std::map<std::string, bool, std::less<>> folders_;
};

}  // namespace telvo::server
