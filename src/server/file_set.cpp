/*
 * Looks up content types by file extension and provides a read-only lookup over the embedded
 * files. The constructor stores each file path with its data and records every directory prefix of
 * that path as a folder. Open answers in this order: file, then folder, then missing. The maps
 * keep string_views of the file data, so that data must outlive the FileSet.
 */
#include "server/embedded_files.hpp"

#include <algorithm>
#include <cctype>

namespace telvo::server {

std::string_view ContentType(std::string_view path) {
  struct Type {
    std::string_view ext;
    std::string_view type;
  };
  static constexpr Type types[] = {
      {".html", "text/html; charset=utf-8"},
      {".js", "text/javascript; charset=utf-8"},
      {".mjs", "text/javascript; charset=utf-8"},
      {".css", "text/css; charset=utf-8"},
      {".json", "application/json"},
      {".svg", "image/svg+xml"},
      {".png", "image/png"},
      {".jpg", "image/jpeg"},
      {".jpeg", "image/jpeg"},
      {".gif", "image/gif"},
      {".webp", "image/webp"},
      {".ico", "image/x-icon"},
      {".woff", "font/woff"},
      {".woff2", "font/woff2"},
      {".ttf", "font/ttf"},
      {".txt", "text/plain; charset=utf-8"},
      {".map", "application/json"},
      {".wasm", "application/wasm"},
      {".xml", "application/xml"},
      {".webmanifest", "application/manifest+json"},
  };
  auto slash = path.rfind('/');
  auto dot = path.rfind('.');
  // No dot at all, or a last dot that sits in a folder name before the last slash (as in "a.b/c"),
  // gives the generic type.
  if (dot == std::string_view::npos || (slash != std::string_view::npos && dot < slash)) {
    return "application/octet-stream";
  }
  // The extension keeps its dot and only the input is lower-cased, so "app.min.JS" yields ".JS"
  // and matches the ".js" entry.
  std::string_view ext = path.substr(dot);
  for (const auto& t : types) {
    if (ext.size() == t.ext.size() &&
        std::equal(ext.begin(), ext.end(), t.ext.begin(),
                   [](char a, char b) { return std::tolower(static_cast<unsigned char>(a)) == b; })) {
      return t.type;
    }
  }
  return "application/octet-stream";
}

FileSet::FileSet(const std::vector<EmbeddedFile>& files) {
  for (const auto& f : files) {
    files_.emplace(std::string(f.path), f.data);
    // Every prefix ending before a "/" is a folder.
    for (auto pos = f.path.find('/'); pos != std::string_view::npos; pos = f.path.find('/', pos + 1)) {
      // "static/assets/a.js" adds "static" and "static/assets"; emplace ignores prefixes that are
      // already present.
      folders_.emplace(std::string(f.path.substr(0, pos)), true);
    }
  }
}

FileSet::Entry FileSet::Open(std::string_view path) const {
  // Files are checked first, so a path that is both a file and a folder opens as the file.
  if (auto it = files_.find(path); it != files_.end()) return {Kind::File, it->second};
  if (folders_.contains(path)) return {Kind::Folder, {}};
  // A default Entry is Missing with empty data; a path with a trailing "/" lands here.
  return {};
}

}  // namespace telvo::server
