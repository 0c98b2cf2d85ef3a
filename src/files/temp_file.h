// The temporary file of a save, in the chosen target's folder.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "base/result.h"

namespace corvale {

inline constexpr std::string_view kTempSavePrefix = ".corvale-save-";

// The open temporary file of a save, in the target's folder. Move-only. Destroying it
// closes the file and deletes it, so a save that goes away without being completed never
// leaves its temporary file behind; only move_onto() keeps the bytes.
class TempSaveFile {
 public:
  // A new file named ".corvale-save-" + six random letters or digits, created exclusively
  // (a taken name is drawn again) with mode 0666 less the umask.
  static std::optional<TempSaveFile> create_in(const std::string& folder);

  TempSaveFile(TempSaveFile&& other) noexcept;
  TempSaveFile& operator=(TempSaveFile&& other) noexcept;
  TempSaveFile(const TempSaveFile&) = delete;
  TempSaveFile& operator=(const TempSaveFile&) = delete;
  ~TempSaveFile();

  const std::string& path() const { return path_; }

  // Writes all of `bytes` at `offset`.
  bool write_at(std::uint64_t offset, std::span<const std::uint8_t> bytes);
  // Flushes the written bytes to the disk.
  bool flush();
  // Renames the file over `target` (replacing a file there). Consumes the file either
  // way: on failure it is deleted.
  Status move_onto(const std::string& target) &&;
  // The same, but only to a name that nothing holds: a file that appeared there meanwhile
  // is never replaced, and the move fails.
  Status move_to_free_name(const std::string& target) &&;
  // Flushes the file now at this path (a writer that replaced it wrote a new file there):
  // its size in bytes, or nothing when it is not a regular file or cannot be flushed.
  std::optional<std::uint64_t> flush_by_path() const;

 private:
  TempSaveFile(int fd, std::string path);
  void discard();
  // After a move (or its failure): the file is the target's now, or it is discarded.
  Status settle_move(bool moved, const std::string& target);

  int fd_ = -1;
  std::string path_;
};


// Deletes every temporary save file still on disk, whoever holds it: for an exit that can
// no longer reach the state that owns them.
void delete_every_live_temp_file();

}  // namespace corvale
