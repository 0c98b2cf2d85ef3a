/*
 * Builds, reads and keeps the entry's one-line brief: compose_brief fingerprints the files of our
 * parts, as found or as planned, together with the entry text and the rules count, and store_brief
 * compares against kept_brief_file before it writes or removes the file.
 */
#include "open_with/entry_brief.h"

#include <unistd.h>

#include <variant>

#include "base/atomic_file.h"
#include "open_with/entry_files.h"
#include "open_with/fingerprint.h"

namespace corvale {

std::string compose_brief(const std::string& readers_brief, const FileEdits& files, const OpenWithRecord& record,
                          FilesAs as, std::string_view entry_text) {
  std::string ours;
  for (const OurPart& part : parts_of(record)) {
    std::optional<std::string> text;
    if (auto file = files.find(part.name); file != files.end()) {
      const FileEdit& edit = file->second;
      if (as == FilesAs::found) {
        text = edit.before.text_if_there();
      } else if (!edit.gone_after()) {
        text = edit.after;
      }
    }
    // The NUL ends the name, which no file name can hold, and the newline ends each part, so two
    // different lists of parts cannot compose the same text.
    ours.append(part.name).push_back('\0');
    ours.append(file_fingerprint(text)).push_back('\n');
  }
  return readers_brief + " " + text_fingerprint(ours) + " " + text_fingerprint(entry_text) + " " +
         std::to_string(kPlanningRules);
}

std::optional<std::string> kept_brief_file(const OpenWithPlace& place) {
  if (!place.brief_file) return std::nullopt;
  FileRead read = read_settings_file(*place.brief_file, 256);
  auto* text = std::get_if<std::string>(&read);
  // A refused read, or a line without its closing newline, counts as no brief kept, so the next
  // follow-up plans.
  if (text == nullptr || !text->ends_with('\n')) return std::nullopt;
  text->pop_back();
  return std::move(*text);
}

void store_brief(const OpenWithPlace& place, const std::optional<std::string>& brief) {
  if (!place.brief_file || kept_brief_file(place) == brief) return;
  if (!brief) {
    (void)::unlink(place.brief_file->c_str());
    return;
  }
  (void)atomic_write(*place.brief_file, kOpenWithBriefTempPrefix, *brief + "\n");
}

}  // namespace corvale
