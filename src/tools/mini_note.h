// The mini tools window's saved note: one UTF-8 text file in the application-data folder,
// read guarded and replaced whole.
#pragma once

#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>

#include "base/result.h"

namespace corvale {

inline constexpr std::string_view kMiniNoteFileName = "mini-tools-note.txt";
inline constexpr std::string_view kMiniNoteTempPrefix = ".mini-note-";
inline constexpr std::size_t kMiniNoteMaxBytes = 64000;
// The answer to a note that may not be saved.
inline constexpr std::string_view kMiniNoteTooLong = "Shorten this note before saving it.";

// The note saved at `path`; the empty text when nothing is there. The entry itself must
// be a regular file (never a link, folder or FIFO) of at most 64,000 bytes of valid UTF-8.
// Fails with the sentence to show; the file is never changed.
Result<std::string> read_mini_note(const std::filesystem::path& path);

// Whether a note may be saved: at most 64,000 bytes, and no NUL anywhere.
bool mini_note_fits(std::string_view note);

// Replaces the note at `path` whole with `note`, through a temporary file beside it, so
// that after a failure the previous note is still there and no temporary file is left.
// A note that does not fit is refused first.
Status save_mini_note(const std::filesystem::path& path, std::string_view note);

}  // namespace corvale
