// Settings files on disk: the guarded reader and the whole-file replacement.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <filesystem>
#include <optional>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <variant>

#include "base/result.h"

namespace corvale {

enum class ReadRefusal {
  missing,      // no entry at the path
  not_regular,  // a link, folder, FIFO, device or socket: never followed or read
  too_large,    // more than the cap
  unreadable,   // any other failure
};

using FileRead = std::variant<std::string, ReadRefusal>;

// Reads a whole settings file of at most `cap` bytes. The path's own entry must be a
// regular file: it is opened without following a link and without blocking (a FIFO
// neither hangs nor is read). At most cap + 1 bytes are read; cap + 1 counts as too large.
FileRead read_settings_file(const std::filesystem::path& path, std::size_t cap);

// ---------------------------------------------------------------------------------------
// Writing

// How many random letters or digits follow the prefix in the name of a temporary file.
inline constexpr std::size_t kRandomNameChars = 6;

// Whether `name` is `prefix` followed by exactly six ASCII letters or digits: the name of a
// temporary file that create_exclusive_file() made with that prefix.
bool is_temporary_name(std::string_view name, std::string_view prefix);

// Creates a new file named `prefix` + six random letters or digits in `folder`,
// exclusively (a taken name is drawn again, up to kExclusiveNameDraws names), opened for
// reading and writing with mode 0666 less the umask. The descriptor, or -1 (at once when
// the failure is anything but a taken name); `created` names the file.
inline constexpr int kExclusiveNameDraws = 65'536;
int create_exclusive_file(const std::filesystem::path& folder, std::string_view prefix,
                          std::filesystem::path& created);
// The same with the six characters drawn by `draw` (tests draw taken names on purpose).
int create_exclusive_file(const std::filesystem::path& folder, std::string_view prefix,
                          std::filesystem::path& created, const std::function<std::string()>& draw);

// Makes a rename in `folder` durable; a failure leaves the renamed file in place anyway.
void sync_folder(const std::filesystem::path& folder);

// Deletes what replacements cut short (a kill, a power cut) left in `folder`: the regular
// files whose names are one of `prefixes` followed by six letters or digits. Links, folders
// and every other name stay; nothing is followed through a link. Only for the one process
// that writes there, before it writes: another writer's file in progress would go too.
// Returns how many files were deleted.
std::size_t remove_stale_temporaries(const std::filesystem::path& folder,
                                     std::span<const std::string_view> prefixes);

// How far a whole-file replacement got.
enum class WriteOutcome {
  written,      // the target holds the new content
  not_written,  // no folder, no temporary file, or the write or flush failed
  not_moved,    // the new content was written but could not replace the target
};

// Replaces `target` whole: creates its folder and missing parents, writes `bytes` to a
// new file in that folder named `prefix` + six random letters or digits (created
// exclusively, drawn again when taken, mode 0666 less the umask), flushes it to disk and
// renames it over the target. On failure the temporary file is removed and the target
// keeps its previous content. With a `mode`, the new file gets those permissions instead
// (to keep those of a file that someone else owns).
WriteOutcome replace_file(const std::filesystem::path& target, std::string_view prefix, std::string_view bytes,
                          std::optional<mode_t> mode = std::nullopt);

// The same, for writers that need not tell the steps apart.
Status atomic_write(const std::filesystem::path& target, std::string_view prefix, std::string_view bytes);

// The same replacement in two steps, for a caller that does something between writing
// and moving: prepare() creates the folder and writes and flushes the temporary file;
// commit() renames it over the target. Until committed, the temporary file is removed
// when the object goes, and a failed commit removes it at once.
class PendingReplacement {
 public:
  static std::optional<PendingReplacement> prepare(const std::filesystem::path& target, std::string_view prefix,
                                                   std::string_view bytes, std::optional<mode_t> mode = std::nullopt);
  PendingReplacement(PendingReplacement&& other) noexcept;
  PendingReplacement& operator=(PendingReplacement&&) = delete;
  PendingReplacement(const PendingReplacement&) = delete;
  PendingReplacement& operator=(const PendingReplacement&) = delete;
  ~PendingReplacement();

  // True once the target holds the new content.
  bool commit();

 private:
  PendingReplacement(std::filesystem::path target, std::filesystem::path temp)
      : target_(std::move(target)), temp_(std::move(temp)) {}
  std::filesystem::path target_;
  std::filesystem::path temp_;  // empty once committed or removed
};

}  // namespace corvale
