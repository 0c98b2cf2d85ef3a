// Small JSON settings files in the application-data folder: a guarded reader, a strict
// JSON parser, the compact writer's pieces and the whole-file replacement.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "result.h"
#include "utf8.h"  // is_valid_utf8 and utf8_lossy, which callers pair with the writers

namespace corvale {

// ---------------------------------------------------------------------------------------
// Locations

// The user's configuration folder: $XDG_CONFIG_HOME when it is an absolute path, else
// $HOME/.config (the account's home folder when HOME is unset). Nothing when neither
// can be found.
std::optional<std::filesystem::path> user_config_dir();

// The application-data folder: the configuration folder joined with the identifier.
std::optional<std::filesystem::path> app_data_dir(std::string_view identifier);

// ---------------------------------------------------------------------------------------
// Reading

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
// Strict JSON

// Deeper documents are refused, so a hostile file cannot exhaust the stack.
inline constexpr int kMaxJsonDepth = 128;

struct JsonMember;

// A parsed JSON value. Objects keep every member in file order, repeated keys included,
// so that a decoder can refuse a repeated field; numbers keep their literal text so that
// integers and fractions stay apart and ranges are checked by the decoder.
struct JsonValue {
  enum class Type { null, boolean, number, string, array, object };

  Type type = Type::null;
  bool boolean = false;
  std::string text;              // a string's content (UTF-8), or a number's literal
  bool integer_literal = false;  // a number without fraction or exponent
  std::vector<JsonValue> items;
  std::vector<JsonMember> members;

  bool is_null() const { return type == Type::null; }
  bool is_string() const { return type == Type::string; }

  // An integer literal within the range; nothing for fractions, exponents and overflow.
  std::optional<std::uint64_t> as_u64() const;
  std::optional<std::int64_t> as_i64() const;
  // Any number within the range of a double (a tiny one rounds towards zero).
  std::optional<double> as_double() const;
};

struct JsonMember {
  std::string key;
  JsonValue value;
};

// Parses one JSON text: UTF-8 without a byte order mark, only JSON whitespace around the
// value, no control characters or lone surrogates in strings, nesting at most `max_depth`.
std::optional<JsonValue> parse_strict_json(std::string_view text, int max_depth = kMaxJsonDepth);

// The values of a record's fields, by name from an object or by position from an array;
// nullptr where a field is absent. Keys that name no field are skipped whatever their
// values; a field named twice, an array longer than the field list, or any other type
// refuses.
std::optional<std::vector<const JsonValue*>> take_fields(const JsonValue& value,
                                                         std::span<const std::string_view> names);

// ---------------------------------------------------------------------------------------
// Writing

// Appends `text` as a JSON string: quote and backslash escaped, \b \t \n \f \r, other
// controls as \u00xx, everything else unchanged. False (nothing appended) when the
// text is not valid UTF-8.
bool append_json_string(std::string& out, std::string_view text);

// Appends the shortest decimal that reads back as `value`, with ".0" on whole values.
// False (nothing appended) for infinities and NaN, which JSON cannot hold.
bool append_json_double(std::string& out, double value);

// Creates a new file named `prefix` + six random letters or digits in `folder`,
// exclusively (a taken name is drawn again), opened for reading and writing with mode 0666
// less the umask. The descriptor, or -1; `created` names the file.
int create_exclusive_file(const std::filesystem::path& folder, std::string_view prefix,
                          std::filesystem::path& created);

// Makes a rename in `folder` durable; a failure leaves the renamed file in place anyway.
void sync_folder(const std::filesystem::path& folder);

// Replaces `target` whole: creates its folder and missing parents, writes `bytes` to a
// new file in that folder named `prefix` + six random letters or digits (created
// exclusively, drawn again when taken, mode 0666 less the umask), flushes it to disk and
// renames it over the target. On failure the temporary file is removed and the target
// keeps its previous content.
Status atomic_write(const std::filesystem::path& target, std::string_view prefix, std::string_view bytes);

}  // namespace corvale
