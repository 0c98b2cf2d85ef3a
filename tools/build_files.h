// File reading and writing shared by the build-time tools (the asset packer, the page
// builder).
#pragma once

#include <cstdio>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>

namespace corvale::build_tools {

// The whole file, or nothing when it cannot be read.
inline std::optional<std::string> read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream content;
  content << in.rdbuf();
  if (in.bad()) return std::nullopt;
  return std::move(content).str();
}

// Rewrites the file only when its content changes, so that what is built from it is not
// built again; writes through a temporary beside it. False when it could not be written.
inline bool write_if_changed(const std::string& path, const std::string& content) {
  if (auto existing = read_file(path); existing && *existing == content) return true;
  const std::string temporary = path + ".tmp";
  {
    std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
    out << content;
    if (!out.flush()) return false;
  }
  return std::rename(temporary.c_str(), path.c_str()) == 0;
}

}  // namespace corvale::build_tools
