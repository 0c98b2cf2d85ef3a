/*
 * Holds the sixteen MIME types the entry offers, and reads a desktop entry's keys by handing its
 * text to read_key_file_group for the "Desktop Entry" group.
 */
#include "open_with/entry_identity.h"

#include <array>

#include "open_with/key_file.h"

namespace corvale {

namespace {

constexpr std::array<std::string_view, 16> kMimeTypes = {
    "image/png", "image/jpeg", "image/webp",  "image/gif",  "image/bmp",  "image/avif",
    "application/pdf", "audio/mpeg", "audio/x-wav", "audio/mp4", "audio/ogg", "video/ogg",
    "audio/flac", "video/mp4", "video/webm", "video/quicktime"};

}  // namespace

// The span points into the static array, so it stays valid for the whole run.
std::span<const std::string_view> open_with_types() { return kMimeTypes; }

std::optional<std::map<std::string, std::string>> read_desktop_entry(std::string_view text) {
  return read_key_file_group(text, "Desktop Entry");
}

}  // namespace corvale
