#include "script_reader.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <optional>

namespace corvale::testing {
namespace {

constexpr std::size_t kNone = static_cast<std::size_t>(-1);

enum class Kind { name, string, template_with_substitution, number, regex, punct };

struct Token {
  Kind kind;
  std::string text;  // a name, a punctuator, or a string's value
  int line = 0;
  std::size_t partner = kNone;  // of a bracket: the index of the one that matches it
};

bool is_name_char(char c) {
  const auto byte = static_cast<unsigned char>(c);
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '$' ||
         byte >= 0x80;
}
bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Words after which a slash begins a regular expression, not a division.
bool is_operator_word(std::string_view word) {
  static constexpr std::array<std::string_view, 14> kWords = {"return", "typeof", "instanceof", "in",     "of",
                                                              "new",    "delete", "void",       "throw",  "case",
                                                              "do",     "else",   "yield",      "await"};
  return std::find(kWords.begin(), kWords.end(), word) != kWords.end();
}

class Lexer {
 public:
  Lexer(std::string_view source, std::vector<std::string>& problems) : s_(source), problems_(problems) {}

  std::vector<Token> run() {
    lex(false);
    for (std::size_t open : open_) problem(tokens_[open].line, "'" + tokens_[open].text + "' is never closed");
    return std::move(tokens_);
  }

 private:
  // Reads tokens to the end, or, inside a template substitution, to the `}` that closes
  // it (then true).
  bool lex(bool in_substitution) {
    const std::size_t depth = open_.size();
    while (at_ < s_.size()) {
      const char c = s_[at_];
      if (c == '\n') {
        ++line_;
        ++at_;
      } else if (c == ' ' || c == '\t' || c == '\r' || c == '\f' || c == '\v') {
        ++at_;
      } else if (s_.substr(at_, 2) == "//") {
        at_ = std::min(s_.find('\n', at_), s_.size());
      } else if (s_.substr(at_, 2) == "/*") {
        block_comment();
      } else if (c == '"' || c == '\'') {
        quoted(c);
      } else if (c == '`') {
        template_literal();
      } else if (c == '/' && regex_may_start()) {
        regex();
      } else if (is_digit(c) || (c == '.' && at_ + 1 < s_.size() && is_digit(s_[at_ + 1]))) {
        word(Kind::number);
      } else if (is_name_char(c)) {
        word(Kind::name);
      } else if (c == '}' && in_substitution && open_.size() == depth) {
        close_bracket();
        return true;
      } else if (c == '(' || c == '[' || c == '{') {
        open_bracket(std::string(1, c));
      } else if (c == ')' || c == ']' || c == '}') {
        close_bracket();
      } else if (s_.substr(at_, 2) == "=>") {
        push(Kind::punct, "=>");
        at_ += 2;
      } else {
        push(Kind::punct, std::string(1, c));
        ++at_;
      }
    }
    return false;
  }

  void problem(int line, const std::string& what) { problems_.push_back("line " + std::to_string(line) + ": " + what); }
  void push(Kind kind, std::string text, int line = 0) {
    tokens_.push_back({kind, std::move(text), line ? line : line_});
  }

  bool regex_may_start() const {
    if (tokens_.empty()) return true;
    const Token& last = tokens_.back();
    if (last.kind == Kind::name) return is_operator_word(last.text);
    if (last.kind != Kind::punct) return false;
    return last.text != ")" && last.text != "]";  // after `}` a statement begins
  }

  void block_comment() {
    const std::size_t end = s_.find("*/", at_ + 2);
    const std::size_t stop = end == std::string_view::npos ? s_.size() : end + 2;
    line_ += static_cast<int>(std::count(s_.begin() + static_cast<std::ptrdiff_t>(at_),
                                         s_.begin() + static_cast<std::ptrdiff_t>(stop), '\n'));
    if (end == std::string_view::npos) problem(line_, "a comment is never closed");
    at_ = stop;
  }

  // The character an escape stands for, as far as names go; a line continuation is none.
  std::string escape() {
    at_ += 2;
    const char c = s_[at_ - 1];
    switch (c) {
      case 'n': return "\n";
      case 't': return "\t";
      case 'r': return "\r";
      case '\n': ++line_; return "";
      default: return std::string(1, c);
    }
  }

  void quoted(char quote) {
    const int line = line_;
    std::string value;
    ++at_;
    while (at_ < s_.size() && s_[at_] != quote && s_[at_] != '\n') {
      if (s_[at_] == '\\' && at_ + 1 < s_.size()) {
        value += escape();
      } else {
        value += s_[at_++];
      }
    }
    if (at_ >= s_.size() || s_[at_] != quote) return problem(line, "a string is never closed");
    ++at_;
    push(Kind::string, std::move(value), line);
  }

  // A template literal becomes one token after the tokens of its substitutions, so a call
  // whose argument holds one starts with "${" and is not read as a literal.
  void template_literal() {
    const int line = line_;
    bool substituted = false;
    std::string value;
    ++at_;
    while (at_ < s_.size() && s_[at_] != '`') {
      if (s_[at_] == '\\' && at_ + 1 < s_.size()) {
        value += escape();
      } else if (s_.substr(at_, 2) == "${") {
        substituted = true;
        open_bracket("${");
        if (!lex(true)) return;  // the substitution's own bracket reports it
      } else {
        if (s_[at_] == '\n') ++line_;
        value += s_[at_++];
      }
    }
    if (at_ >= s_.size()) return problem(line, "a template literal is never closed");
    ++at_;
    push(substituted ? Kind::template_with_substitution : Kind::string, std::move(value), line);
  }

  void regex() {
    const int line = line_;
    bool in_class = false;
    std::size_t i = at_ + 1;
    for (; i < s_.size() && s_[i] != '\n'; ++i) {
      if (s_[i] == '\\') {
        ++i;
      } else if (s_[i] == '[') {
        in_class = true;
      } else if (s_[i] == ']') {
        in_class = false;
      } else if (s_[i] == '/' && !in_class) {
        break;
      }
    }
    if (i >= s_.size() || s_[i] != '/') {
      problem(line, "a regular expression is never closed");
      at_ = i;
      return;
    }
    ++i;
    while (i < s_.size() && is_name_char(s_[i])) ++i;  // flags
    push(Kind::regex, std::string(s_.substr(at_, i - at_)), line);
    at_ = i;
  }

  void word(Kind kind) {
    const std::size_t start = at_;
    while (at_ < s_.size() && (is_name_char(s_[at_]) || (kind == Kind::number && s_[at_] == '.'))) ++at_;
    push(kind, std::string(s_.substr(start, at_ - start)));
  }

  void open_bracket(std::string text) {
    open_.push_back(tokens_.size());
    push(Kind::punct, std::move(text));
    at_ += tokens_.back().text.size();
  }

  void close_bracket() {
    const std::string text(1, s_[at_++]);
    push(Kind::punct, text);
    if (open_.empty()) return problem(line_, "'" + text + "' closes nothing");
    const std::size_t opened = open_.back();
    open_.pop_back();
    Token& opening = tokens_[opened];
    const char expected = opening.text == "(" ? ')' : opening.text == "[" ? ']' : '}';
    if (text[0] != expected) {
      problem(line_,
              "'" + text + "' does not close the '" + opening.text + "' of line " + std::to_string(opening.line));
    }
    opening.partner = tokens_.size() - 1;
    tokens_.back().partner = opened;
  }

  std::string_view s_;
  std::vector<std::string>& problems_;
  std::size_t at_ = 0;
  int line_ = 1;
  std::vector<Token> tokens_;
  std::vector<std::size_t> open_;
};

bool is(const std::vector<Token>& tokens, std::size_t i, Kind kind, std::string_view text = {}) {
  return i < tokens.size() && tokens[i].kind == kind && (text.empty() || tokens[i].text == text);
}
bool is_punct(const std::vector<Token>& tokens, std::size_t i, std::string_view text) {
  return is(tokens, i, Kind::punct, text);
}

// A function named invoke that hands its own first parameter on to the bridge: the tokens
// of its body and that parameter's name.
struct Forwarder {
  std::size_t begin = 0;
  std::size_t end = 0;
  std::string parameter;
};

// The end of the body that starts at `at`: a block, or an arrow's expression, which ends at
// a `;`, a `,` or a bracket closing around it.
std::size_t body_end(const std::vector<Token>& tokens, std::size_t at) {
  if (is_punct(tokens, at, "{")) return tokens[at].partner;
  while (at < tokens.size()) {
    const Token& token = tokens[at];
    if (token.kind == Kind::punct &&
        (token.text == "(" || token.text == "[" || token.text == "{" || token.text == "${")) {
      if (token.partner == kNone) return tokens.size();
      at = token.partner + 1;
    } else if (token.kind == Kind::punct && (token.text == ";" || token.text == "," || token.text == ")" ||
                                             token.text == "]" || token.text == "}")) {
      return at;
    } else {
      ++at;
    }
  }
  return at;
}

// `function invoke(p, ...) {...}`, `invoke = (p, ...) => ...`, `invoke = async p => ...`.
std::optional<Forwarder> forwarder_at(const std::vector<Token>& tokens, std::size_t i) {
  std::size_t params = kNone;
  std::size_t body = kNone;
  if (i > 0 && is(tokens, i - 1, Kind::name, "function") && is_punct(tokens, i + 1, "(")) {
    params = i + 1;
    if (tokens[params].partner != kNone) body = tokens[params].partner + 1;
  } else if (is_punct(tokens, i + 1, "=") && !is_punct(tokens, i + 2, "=")) {
    std::size_t at = i + 2;
    if (is(tokens, at, Kind::name, "async")) ++at;
    if (is_punct(tokens, at, "(") && tokens[at].partner != kNone && is_punct(tokens, tokens[at].partner + 1, "=>")) {
      params = at;
      body = tokens[at].partner + 2;
    } else if (is(tokens, at, Kind::name) && is_punct(tokens, at + 1, "=>")) {
      return Forwarder{at + 2, body_end(tokens, at + 2), tokens[at].text};
    }
  }
  if (params == kNone || body == kNone || !is(tokens, params + 1, Kind::name)) return std::nullopt;
  return Forwarder{body, body_end(tokens, body), tokens[params + 1].text};
}

bool forwards(const std::vector<Forwarder>& forwarders, std::size_t at, const std::string& name) {
  return std::any_of(forwarders.begin(), forwarders.end(), [&](const Forwarder& forwarder) {
    return forwarder.begin <= at && at < forwarder.end && forwarder.parameter == name;
  });
}

// The string literal that is a call's whole first argument, when it is one.
const Token* literal_first_argument(const std::vector<Token>& tokens, std::size_t open) {
  if (!is(tokens, open + 1, Kind::string)) return nullptr;
  if (!is_punct(tokens, open + 2, ",") && !is_punct(tokens, open + 2, ")")) return nullptr;
  return &tokens[open + 1];
}

}  // namespace

ScriptReading read_script(std::string_view source) {
  ScriptReading reading;
  const std::vector<Token> tokens = Lexer(source, reading.problems).run();
  std::vector<Forwarder> forwarders;
  for (std::size_t i = 0; i < tokens.size(); ++i) {
    if (is(tokens, i, Kind::name, "invoke")) {
      if (auto forwarder = forwarder_at(tokens, i)) forwarders.push_back(std::move(*forwarder));
    }
  }
  for (std::size_t i = 0; i + 1 < tokens.size(); ++i) {
    if (tokens[i].kind != Kind::name || !is_punct(tokens, i + 1, "(")) continue;
    if (i > 0 && is(tokens, i - 1, Kind::name, "function")) continue;  // a declaration
    const Token* first = literal_first_argument(tokens, i + 1);
    if (tokens[i].text == "invoke") {
      if (first != nullptr) {
        reading.commands.insert(first->text);
      } else if (!(is(tokens, i + 2, Kind::name) && forwards(forwarders, i, tokens[i + 2].text))) {
        reading.problems.push_back("line " + std::to_string(tokens[i].line) +
                                   ": invoke's command is not a string literal");
      }
    } else if (tokens[i].text == "addEventListener" && first != nullptr && first->text.starts_with("corvale:")) {
      reading.listened_events.insert(first->text);
    }
  }
  return reading;
}

}  // namespace corvale::testing
