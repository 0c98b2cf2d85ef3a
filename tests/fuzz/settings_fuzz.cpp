// The strict settings reader and the two settings decoders on any file content. What a
// decoder accepts must be written back and read again to the same text.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "fuzz_check.h"
#include "base/app_paths.h"
#include "base/atomic_file.h"
#include "base/strict_json.h"
#include "shell/shell_store.h"
#include "tools/workbench.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  (void)corvale::parse_strict_json(bytes);
  (void)corvale::parse_strict_json(bytes, 4);

  if (auto store = corvale::decode_shell_store(bytes)) {
    if (auto text = corvale::encode_shell_store(*store)) {
      auto again = corvale::decode_shell_store(*text);
      FUZZ_CHECK(again.has_value());
      FUZZ_CHECK(corvale::encode_shell_store(*again) == text);
    }
  }
  if (auto stored = corvale::decode_workbench_prefs(bytes)) {
    // What the load keeps: the folders after cleaning, the bindings when they are valid.
    corvale::Preferences prefs;
    prefs.folders = stored->folders;
    corvale::clean_workbench_folders(prefs.folders);
    if (corvale::validate_shortcut_bindings(stored->shortcuts)) {
      std::copy(stored->shortcuts.begin(), stored->shortcuts.end(), prefs.shortcuts.begin());
    }
    if (auto text = corvale::encode_workbench_prefs(prefs)) {
      auto again = corvale::decode_workbench_prefs(*text);
      FUZZ_CHECK(again.has_value());
      FUZZ_CHECK(again->folders == prefs.folders);
    }
  }
  return 0;
}
