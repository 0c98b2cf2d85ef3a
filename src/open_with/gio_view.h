// GIO's view of the user's data folder as it would be without the "Open with" entry: a
// folder made for one question to GIO, which reads it as $XDG_DATA_HOME. Everything in
// the user's data folder is seen through a link of the same name, but for the
// applications folder, which is a folder of links to what is in the user's one: the
// entry itself is left out, and the files that carry our lines hold their text without
// them. GIO then answers what it would answer were the entry never turned on, while it is.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "open_with/list_names.h"

namespace corvale {

class GioView {
 public:
  // Makes the view in `scratch` of the data folder `data_home`: of its applications folder,
  // `stand_ins` names the files to hold these texts instead (nothing: to be left out).
  // Views that a process of ours left behind when it ended before taking them away go
  // first: only folders of this user named exactly as a view is, of a process that is
  // gone. Nothing when the view cannot be made.
  static std::optional<GioView> make(const std::filesystem::path& scratch, const std::filesystem::path& data_home,
                                     const StandInTexts& stand_ins);

  GioView(GioView&& other) noexcept;
  GioView& operator=(GioView&&) = delete;
  GioView(const GioView&) = delete;
  GioView& operator=(const GioView&) = delete;
  // Takes the view away.
  ~GioView();

  // The folder to read as the data folder.
  const std::filesystem::path& data_home() const { return folder_; }

 private:
  explicit GioView(std::filesystem::path folder) : folder_(std::move(folder)) {}
  std::filesystem::path folder_;
};

// The name of a view made in a scratch folder: this, the process id, '-', then six letters
// or digits.
inline constexpr std::string_view kGioViewPrefix = "corvale-open-with-view-";

}  // namespace corvale
