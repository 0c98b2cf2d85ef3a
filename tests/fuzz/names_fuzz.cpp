// Name cleaning and the save road's header parsing on any bytes.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "files/files.h"
#include "fuzz_check.h"
#include "base/utf8.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);

  // Only inputs longer than 1024 bytes may be refused a name; any shorter input, even an empty one
  // or one that is not UTF-8, must still yield a cleaned name.
  if (auto name = corvale::sanitize_download_name(input)) {
    const std::string& cleaned = name.value();
    FUZZ_CHECK(!cleaned.empty());
    FUZZ_CHECK(corvale::is_valid_utf8(cleaned));
    FUZZ_CHECK(cleaned.find_first_of("/\\<>:\"|?*") == std::string::npos);
    // At most 140 characters kept, plus the reserved-name prefix; no control characters.
    const auto characters = corvale::decode_utf8(cleaned);
    FUZZ_CHECK(characters && characters->size() <= 140 + 8);
    // Rejects C0 controls and DEL through the C1 range (0x7F to 0x9F); 0xA0, for example, passes.
    for (char32_t c : *characters) FUZZ_CHECK(c >= 0x20 && (c < 0x7F || c > 0x9F));
  } else {
    FUZZ_CHECK(size > 1024);
  }

  if (auto offset = corvale::parse_save_offset(input)) {
    FUZZ_CHECK(!input.empty());
    // An accepted offset must read back as itself from its decimal text: 42 written as "42" parses
    // to 42 again.
    FUZZ_CHECK(corvale::parse_save_offset(std::to_string(*offset)) == offset);
  }
  (void)corvale::is_save_header_value(input);
  // Both save headers carry the raw input, so the readers see arbitrary bytes.
  const corvale::Headers headers{{"x-corvale-save-token", std::string(input)},
                                 {"x-corvale-save-offset", std::string(input)}};
  (void)corvale::read_save_token(headers);
  (void)corvale::read_save_offset(headers);
  return 0;
}
