/*
 * Locates the user's configuration folder from the environment or the account database, reads a
 * settings file through a descriptor opened without following links and checked with fstat, parses
 * the bytes with a recursive-descent JSON parser that keeps literal number text and repeated keys,
 * and saves a replacement by filling a uniquely named temporary file beside the target and
 * renaming it over the target. StrictParser walks a borrowed string_view with one cursor, and the
 * JsonValue accessors convert number text only when asked. FileHandle closes the descriptor on
 * each early return of both the reader and the writer.
 */
#include "settings_file.h"

#include <fcntl.h>
#include <locale.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <random>

#include "utf8.h"

namespace corvale {

namespace fs = std::filesystem;

// ---------------------------------------------------------------------------------------
// Locations

namespace {

// An unset variable and one set to the empty string are treated alike, so callers fall through to
// their next source in both cases.
std::optional<std::string> env_value(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr || *value == '\0') return std::nullopt;
  return std::string(value);
}

// HOME wins when it is set and non-empty; otherwise the entry for the real user id is looked up
// with the reentrant getpwuid_r into a fixed 4096-byte buffer, and any lookup failure, a missing
// entry or an empty home gives nothing.
std::optional<std::string> home_dir() {
  if (auto home = env_value("HOME")) return home;
  std::array<char, 4096> buffer{};
  passwd entry{};
  passwd* found = nullptr;
  if (getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &found) != 0 || found == nullptr ||
      found->pw_dir == nullptr || *found->pw_dir == '\0') {
    return std::nullopt;
  }
  return std::string(found->pw_dir);
}

}  // namespace

std::optional<fs::path> user_config_dir() {
  // A relative XDG_CONFIG_HOME is invalid and ignored, as the base-directory rules ask.
  if (auto config = env_value("XDG_CONFIG_HOME"); config && config->front() == '/') return fs::path(*config);
  // For example, HOME=/home/u gives /home/u/.config.
  if (auto home = home_dir()) return fs::path(*home) / ".config";
  return std::nullopt;
}

std::optional<fs::path> app_data_dir(std::string_view identifier) {
  auto config = user_config_dir();
  // Nothing when no configuration folder can be found; the folder is neither created nor checked
  // here.
  if (!config) return std::nullopt;
  return *config / fs::path(std::string(identifier));
}

// ---------------------------------------------------------------------------------------
// Reading

namespace {

// Owns one descriptor and closes it in the destructor unless close() already ran; copying is
// deleted so that the descriptor is closed only once.
class FileHandle {
 public:
  explicit FileHandle(int fd) : fd_(fd) {}
  FileHandle(const FileHandle&) = delete;
  FileHandle& operator=(const FileHandle&) = delete;
  ~FileHandle() {
    if (fd_ >= 0) ::close(fd_);
  }
  int get() const { return fd_; }
  // Closes now and reports whether the close succeeded (it can report a failed write).
  bool close() {
    int fd = fd_;
    // The descriptor is cleared before closing, so the destructor never closes it again, even when
    // this close fails.
    fd_ = -1;
    return ::close(fd) == 0;
  }

 private:
  int fd_;
};

}  // namespace

FileRead read_settings_file(const fs::path& path, std::size_t cap) {
  // O_NOFOLLOW refuses a link as the last component; O_NONBLOCK makes opening a FIFO
  // return at once, and fstat then tells it apart from a regular file.
  int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    // ENOENT also comes from a missing parent folder, so both count as missing.
    if (errno == ENOENT) return ReadRefusal::missing;
    // With O_NOFOLLOW, a link as the last component fails with ELOOP and maps to not_regular; any
    // other errno, such as EACCES, is unreadable.
    return errno == ELOOP ? ReadRefusal::not_regular : ReadRefusal::unreadable;
  }
  FileHandle file(fd);
  struct stat info {};
  if (::fstat(file.get(), &info) != 0) return ReadRefusal::unreadable;
  if (!S_ISREG(info.st_mode)) return ReadRefusal::not_regular;
  // The size at open is checked first: with cap 1024, a 2000-byte file is refused without reading.
  if (static_cast<std::uint64_t>(info.st_size) > cap) return ReadRefusal::too_large;

  // The file may grow after fstat: read at most one byte past the cap to notice.
  std::string bytes(cap + 1, '\0');
  std::size_t filled = 0;
  // read may return fewer bytes than asked, so the loop runs until end of file or until cap + 1
  // bytes are in; a read cut off by a signal is retried.
  while (filled < bytes.size()) {
    ssize_t got = ::read(file.get(), bytes.data() + filled, bytes.size() - filled);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return ReadRefusal::unreadable;
    if (got == 0) break;
    filled += static_cast<std::size_t>(got);
  }
  // With cap 4 the buffer has 5 bytes: a file that grew to 9 fills all 5, and 5 > 4 refuses it; a
  // 3-byte file leaves filled at 3 and is trimmed to 3.
  if (filled > cap) return ReadRefusal::too_large;
  bytes.resize(filled);
  return bytes;
}

// ---------------------------------------------------------------------------------------
// Strict JSON

std::optional<std::uint64_t> JsonValue::as_u64() const {
  // Only literals without a fraction or an exponent go on to from_chars; any negative literal,
  // "-0" included, gives nothing.
  if (type != Type::number || !integer_literal || text.front() == '-') return std::nullopt;
  std::uint64_t value = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // The whole literal must be consumed; 18446744073709551616 is out of range and gives nothing.
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

std::optional<std::int64_t> JsonValue::as_i64() const {
  if (type != Type::number || !integer_literal) return std::nullopt;
  std::int64_t value = 0;
  // from_chars takes the leading minus here, so -9223372036854775808 converts and
  // -9223372036854775809 is out of range.
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

std::optional<double> JsonValue::as_double() const {
  if (type != Type::number) return std::nullopt;
  // strtod_l with the C locale: the process locale may use a decimal comma. Unlike
  // from_chars it tells overflow (infinite) from underflow (rounded towards zero).
  static locale_t c_locale = newlocale(LC_ALL_MASK, "C", locale_t{});
  if (c_locale == locale_t{}) return std::nullopt;
  char* end = nullptr;
  double value = strtod_l(text.c_str(), &end, c_locale);
  // An overflowing literal such as 1e400 becomes infinite and is refused, while 1e-400 rounds to
  // zero and is returned.
  if (end != text.c_str() + text.size() || std::isinf(value)) return std::nullopt;
  return value;
}

namespace {

bool is_json_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Borrows the text, so the caller's buffer must outlive the parser; at_ is the single cursor that
// every helper reads and advances.
class StrictParser {
 public:
  StrictParser(std::string_view text, int max_depth) : text_(text), max_depth_(max_depth) {}

  // The text must be exactly one value with only JSON whitespace around it: "{} x" refuses, and a
  // leading byte order mark falls to parse_number and fails there.
  std::optional<JsonValue> document() {
    JsonValue value;
    skip_space();
    if (!parse_value(value, 0)) return std::nullopt;
    skip_space();
    if (at_ != text_.size()) return std::nullopt;
    return value;
  }

 private:
  // The first byte picks the branch, and anything unrecognised goes to parse_number, which refuses
  // whatever is neither a digit nor a minus; depth rises only on entering an object or an array.
  bool parse_value(JsonValue& out, int depth) {
    if (at_ >= text_.size()) return false;
    switch (text_[at_]) {
      case '{': return parse_object(out, depth + 1);
      case '[': return parse_array(out, depth + 1);
      case '"': out.type = JsonValue::Type::string; return parse_string(out.text);
      case 't': return take_boolean(out, "true", true);
      case 'f': return take_boolean(out, "false", false);
      case 'n': out.type = JsonValue::Type::null; return take_word("null");
      default: return parse_number(out);
    }
  }

  bool parse_object(JsonValue& out, int depth) {
    // With max_depth 1, "[1]" passes at depth 1 and "[[1]]" refuses at depth 2; this bounds the
    // recursion, one stack frame per level.
    if (depth > max_depth_) return false;
    out.type = JsonValue::Type::object;
    ++at_;
    skip_space();
    // After a comma no '}' is looked for, so {"a":1,} refuses at the key check.
    if (take('}')) return true;
    while (true) {
      JsonMember member;
      // Keys go through the same escape and UTF-8 checks as any string value.
      if (at_ >= text_.size() || text_[at_] != '"' || !parse_string(member.key)) return false;
      skip_space();
      if (!take(':')) return false;
      skip_space();
      if (!parse_value(member.value, depth)) return false;
      out.members.push_back(std::move(member));
      skip_space();
      if (take('}')) return true;
      if (!take(',')) return false;
      skip_space();
    }
  }

  bool parse_array(JsonValue& out, int depth) {
    if (depth > max_depth_) return false;
    out.type = JsonValue::Type::array;
    ++at_;
    skip_space();
    // After a comma parse_value expects a value, so a trailing comma such as [1,] refuses.
    if (take(']')) return true;
    while (true) {
      JsonValue item;
      if (!parse_value(item, depth)) return false;
      out.items.push_back(std::move(item));
      skip_space();
      if (take(']')) return true;
      if (!take(',')) return false;
      skip_space();
    }
  }

  // At the opening quote.
  bool parse_string(std::string& out) {
    ++at_;
    while (at_ < text_.size()) {
      char c = text_[at_];
      if (c == '"') {
        ++at_;
        return true;
      }
      if (c == '\\') {
        if (!parse_escape(out)) return false;
        continue;
      }
      // Raw bytes below 0x20, tab and newline included, must be escaped in JSON, so they refuse.
      if (static_cast<unsigned char>(c) < 0x20) return false;
      // Each character is validated as one whole UTF-8 sequence and copied byte for byte; a bad or
      // truncated sequence yields no code point and refuses.
      const Utf8Step step = decode_utf8_at(text_, at_);
      if (!step.code_point) return false;
      out.append(text_.substr(at_, step.length));
      at_ += step.length;
    }
    // Reaching the end without a closing quote refuses.
    return false;
  }

  // At the backslash.
  bool parse_escape(std::string& out) {
    ++at_;
    if (at_ >= text_.size()) return false;
    char c = text_[at_++];
    switch (c) {
      case '"': out.push_back('"'); return true;
      case '\\': out.push_back('\\'); return true;
      case '/': out.push_back('/'); return true;
      case 'b': out.push_back('\b'); return true;
      case 'f': out.push_back('\f'); return true;
      case 'n': out.push_back('\n'); return true;
      case 'r': out.push_back('\r'); return true;
      case 't': out.push_back('\t'); return true;
      case 'u': return parse_unicode_escape(out);
      // Any other escape letter, such as \x or \', refuses.
      default: return false;
    }
  }

  // After "\u". A surrogate must come as a high-low pair.
  bool parse_unicode_escape(std::string& out) {
    auto first = take_hex4();
    if (!first) return false;
    std::uint32_t code_point = *first;
    // A low surrogate without a high one before it refuses.
    if (code_point >= 0xDC00 && code_point <= 0xDFFF) return false;
    if (code_point >= 0xD800 && code_point <= 0xDBFF) {
      if (!take('\\') || !take('u')) return false;
      auto second = take_hex4();
      if (!second || *second < 0xDC00 || *second > 0xDFFF) return false;
      code_point = 0x10000 + ((code_point - 0xD800) << 10) + (*second - 0xDC00);
    }
    append_utf8(out, code_point);
    return true;
  }

  std::optional<std::uint32_t> take_hex4() {
    // With fewer than four bytes left the call refuses, so from_chars never reads past the text.
    if (text_.size() - at_ < 4) return std::nullopt;
    std::uint32_t value = 0;
    auto [end, error] = std::from_chars(text_.data() + at_, text_.data() + at_ + 4, value, 16);
    // Exactly four digits (from_chars takes no sign for an unsigned type).
    if (error != std::errc() || end != text_.data() + at_ + 4) return std::nullopt;
    at_ += 4;
    return value;
  }

  // -?(0|[1-9][0-9]*)(\.[0-9]+)?([eE][+-]?[0-9]+)?
  bool parse_number(JsonValue& out) {
    std::size_t start = at_;
    take('-');
    // After a lone 0 no more digits are taken, so in "01" the leftover 1 refuses wherever a comma,
    // bracket or end is expected; "+1" and ".5" refuse at the else branch.
    if (take('0')) {
      // A leading zero stands alone.
    } else if (at_ < text_.size() && is_digit(text_[at_])) {
      skip_digits();
    } else {
      return false;
    }
    // Only a literal with neither fraction nor exponent counts as an integer: "10" does, while
    // "1.0" and "1e2" do not, though their values are whole.
    bool integer = true;
    if (take('.')) {
      integer = false;
      if (skip_digits() == 0) return false;
    }
    if (take('e') || take('E')) {
      integer = false;
      if (!take('+')) take('-');
      if (skip_digits() == 0) return false;
    }
    out.type = JsonValue::Type::number;
    out.integer_literal = integer;
    // Only the text is kept; conversion and range checks wait for the as_ accessors.
    out.text = std::string(text_.substr(start, at_ - start));
    return true;
  }

  std::size_t skip_digits() {
    std::size_t start = at_;
    while (at_ < text_.size() && is_digit(text_[at_])) ++at_;
    return at_ - start;
  }

  // The type and value are set before the word is checked; on a mismatch the whole parse fails and
  // the value is dropped with it.
  bool take_boolean(JsonValue& out, std::string_view word, bool value) {
    out.type = JsonValue::Type::boolean;
    out.boolean = value;
    return take_word(word);
  }

  bool take_word(std::string_view word) {
    // substr clips at the end, so a truncated "tru" compares unequal and refuses.
    if (text_.substr(at_, word.size()) != word) return false;
    at_ += word.size();
    return true;
  }

  bool take(char c) {
    if (at_ < text_.size() && text_[at_] == c) {
      ++at_;
      return true;
    }
    return false;
  }

  void skip_space() {
    while (at_ < text_.size() && is_json_space(text_[at_])) ++at_;
  }

  std::string_view text_;
  std::size_t at_ = 0;
  int max_depth_;
};

}  // namespace

std::optional<JsonValue> parse_strict_json(std::string_view text, int max_depth) {
  return StrictParser(text, max_depth).document();
}

// Returned pointers point into value, which must outlive them. With names a, b, c: [1,2] gives
// item 0, item 1, nullptr, and [1,2,3,4] refuses; {"b":1,"x":2} gives nullptr, the 1, nullptr, and
// {"a":1,"a":2} refuses.
std::optional<std::vector<const JsonValue*>> take_fields(const JsonValue& value,
                                                         std::span<const std::string_view> names) {
  std::vector<const JsonValue*> fields(names.size(), nullptr);
  if (value.type == JsonValue::Type::array) {
    if (value.items.size() > names.size()) return std::nullopt;
    for (std::size_t i = 0; i < value.items.size(); ++i) fields[i] = &value.items[i];
    return fields;
  }
  if (value.type != JsonValue::Type::object) return std::nullopt;
  for (const JsonMember& member : value.members) {
    for (std::size_t i = 0; i < names.size(); ++i) {
      if (member.key != names[i]) continue;
      if (fields[i] != nullptr) return std::nullopt;
      fields[i] = &member.value;
      // Each member fills at most one slot, the first name it matches exactly.
      break;
    }
  }
  return fields;
}

// ---------------------------------------------------------------------------------------
// Writing

bool append_json_string(std::string& out, std::string_view text) {
  // Validation comes first, so a refusal leaves out untouched; after this point nothing returns
  // false.
  if (!is_valid_utf8(text)) return false;
  static constexpr char kHex[] = "0123456789abcdef";
  out.push_back('"');
  // Bytes are handled, not code points: each byte of a multi-byte sequence is at least 0x80 as
  // unsigned and is copied as it is.
  for (char c : text) {
    switch (c) {
      case '"': out.append("\\\""); break;
      case '\\': out.append("\\\\"); break;
      case '\b': out.append("\\b"); break;
      case '\t': out.append("\\t"); break;
      case '\n': out.append("\\n"); break;
      case '\f': out.append("\\f"); break;
      case '\r': out.append("\\r"); break;
      default:
        if (static_cast<unsigned char>(c) < 0x20) {
          out.append("\\u00");
          out.push_back(kHex[static_cast<unsigned char>(c) >> 4]);
          out.push_back(kHex[static_cast<unsigned char>(c) & 0xF]);
        } else {
          out.push_back(c);
        }
    }
  }
  out.push_back('"');
  return true;
}

bool append_json_double(std::string& out, double value) {
  if (!std::isfinite(value)) return false;
  std::array<char, 64> buffer{};
  // to_chars with no format gives the shortest text that reads back as the same double.
  auto [end, error] = std::to_chars(buffer.data(), buffer.data() + buffer.size(), value);
  if (error != std::errc()) return false;
  std::string_view digits(buffer.data(), static_cast<std::size_t>(end - buffer.data()));
  out.append(digits);
  // A whole value keeps a fractional part so that it reads as a fraction, not an integer.
  if (digits.find_first_of(".e") == std::string_view::npos) out.append(".0");
  return true;
}

namespace {

std::string random_name(std::string_view prefix) {
  static constexpr std::string_view kAlphabet =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  // Seeded once per thread; six draws from 62 characters give 62^6 names for each prefix.
  thread_local std::mt19937 generator{std::random_device{}()};
  std::uniform_int_distribution<std::size_t> pick(0, kAlphabet.size() - 1);
  std::string name(prefix);
  for (int i = 0; i < 6; ++i) name.push_back(kAlphabet[pick(generator)]);
  return name;
}

bool write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t done = ::write(fd, bytes.data(), bytes.size());
    if (done < 0 && errno == EINTR) continue;
    // A short write leaves the rest for the next pass; a zero-byte write counts as failure, so the
    // loop cannot spin.
    if (done <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(done));
  }
  return true;
}

}  // namespace

int create_exclusive_file(const fs::path& folder, std::string_view prefix, fs::path& created) {
  constexpr int kAttempts = 100;
  for (int attempt = 0; attempt < kAttempts; ++attempt) {
    created = folder / random_name(prefix);
    // 0666: the umask decides, as for any file the user's programs create.
    int fd = ::open(created.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd >= 0) return fd;
    if (errno != EEXIST) return -1;
  }
  return -1;
}

void sync_folder(const fs::path& folder) {
  int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  ::fsync(fd);
  ::close(fd);
}

// The order is write, fsync, close, rename, then sync the folder: the data is on disk before the
// target name points at it, so a crash leaves the old content or the new under that name.
Status atomic_write(const fs::path& target, std::string_view prefix, std::string_view bytes) {
  const Failure failure = fail("Could not save the settings.");
  fs::path folder = target.parent_path();
  // A bare file name has an empty parent and refuses, rather than writing into the working folder.
  if (folder.empty() || !target.has_filename()) return failure;
  std::error_code error;
  fs::create_directories(folder, error);
  if (error) return failure;

  fs::path temp;
  int fd = create_exclusive_file(folder, prefix, temp);
  if (fd < 0) return failure;
  FileHandle file(fd);
  // fsync runs only after the whole write succeeded.
  bool written = write_all(file.get(), bytes) && ::fsync(file.get()) == 0;
  // close runs even after a failed write, so the descriptor is gone before unlink; a failing close
  // also fails the save.
  written = file.close() && written;
  // The temporary file sits in the target's folder, so rename replaces the target within one
  // filesystem in a single step.
  if (!written || ::rename(temp.c_str(), target.c_str()) != 0) {
    ::unlink(temp.c_str());
    return failure;
  }
  // A failed folder sync does not change the result, since the rename has already happened.
  sync_folder(folder);
  return {};
}

}  // namespace corvale
