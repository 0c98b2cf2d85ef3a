// A file's fingerprint: enough to tell whether a file was written since it was read, or
// whether a brief of many files still holds, without keeping their texts.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace corvale {

// "absent" for a file that is not there; else its size and a hash of its bytes.
std::string file_fingerprint(const std::optional<std::string>& text);
std::string text_fingerprint(std::string_view text);

}  // namespace corvale
