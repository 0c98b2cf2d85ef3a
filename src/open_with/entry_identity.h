// Who the "Open with" entry is: its file name, the owner marker by which the application
// knows it as its own, the file types it lists, and how a desktop entry's keys are read.
// Everything that reads or writes the files beside the entry builds on these.
#pragma once

#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace corvale {

inline constexpr std::string_view kOpenWithEntryName = "app.corvale.studio.open-with.desktop";
inline constexpr std::string_view kOpenWithOwnerKey = "X-Corvale-Owner";
// Fixed for every release that is to recognise the entry as its own.
inline constexpr std::string_view kOpenWithOwnerMarker = "corvale-studio-open-with-owner";

// The accepted types, as the entry lists them.
std::span<const std::string_view> open_with_types();

// The keys of a desktop entry's [Desktop Entry] group as GLib reads them, their values as
// written; nothing when the text has no such group or is not UTF-8.
std::optional<std::map<std::string, std::string>> read_desktop_entry(std::string_view text);

}  // namespace corvale
