// The persisted shell record of desktop-state.json.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace corvale {

enum class DownloadStatus { saving, complete, cancelled, interrupted, failed };

struct Placement {
  std::int32_t x = 0;
  std::int32_t y = 0;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  double scale = 1.0;
  bool maximized = false;
};

struct SavedDownload {
  std::string id;
  std::string name;
  std::uint64_t bytes = 0;
  std::uint64_t written = 0;
  DownloadStatus status = DownloadStatus::saving;
  std::uint64_t created = 0;  // Unix seconds
  std::optional<std::string> path;
  std::optional<std::string> tool;
};

struct ShellStore {
  std::optional<Placement> placement;
  std::optional<std::string> last_tool;
  std::optional<std::string> last_save_dir;
  std::vector<SavedDownload> downloads;  // newest first, at most 40
  std::optional<std::filesystem::path> file;  // where the record is kept, once known
};

}  // namespace corvale
