#include "script_reader.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>

#include "base/utf8.h"
#include "source_literals.h"

namespace corvale::testing {
namespace {

constexpr std::size_t kNone = static_cast<std::size_t>(-1);

enum class Kind { name, string, template_with_substitution, number, regex, punct };

struct Token {
  Kind kind;
  std::string text;  // a name (escapes decoded), a punctuator, or a string's value
  int line = 0;
  std::size_t partner = kNone;    // of a bracket: the index of the one that matches it
  std::size_t enclosing = kNone;  // the innermost bracket open around the token
};

bool is_name_char(char c) {
  const auto byte = static_cast<unsigned char>(c);
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '$' ||
         byte >= 0x80;
}
bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Words after which an expression begins, so that a slash begins a regular expression.
bool is_operator_word(std::string_view word) {
  static constexpr std::array<std::string_view, 14> kWords = {"return", "typeof", "instanceof", "in",     "of",
                                                              "new",    "delete", "void",       "throw",  "case",
                                                              "do",     "else",   "yield",      "await"};
  return std::find(kWords.begin(), kWords.end(), word) != kWords.end();
}

// Words whose parenthesised head is followed by a statement: `if (ok) /x/.test(s)`.
bool is_condition_word(std::string_view word) {
  return word == "if" || word == "while" || word == "for" || word == "with";
}

class Lexer {
 public:
  Lexer(std::string_view source, std::vector<Mention>& problems) : s_(source), problems_(problems) {}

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
      const std::string_view two = s_.substr(at_, 2);
      if (c == '\n') {
        ++line_;
        ++at_;
      } else if (c == ' ' || c == '\t' || c == '\r' || c == '\f' || c == '\v') {
        ++at_;
      } else if (two == "//") {
        at_ = std::min(s_.find('\n', at_), s_.size());
      } else if (two == "/*") {
        block_comment();
      } else if (c == '"' || c == '\'') {
        quoted(c);
      } else if (c == '`') {
        template_literal();
      } else if (c == '/' && !ends_operand(tokens_.size() - 1)) {
        regex();
      } else if (is_digit(c) || (c == '.' && at_ + 1 < s_.size() && is_digit(s_[at_ + 1]))) {
        number();
      } else if (is_name_char(c) || two == "\\u") {
        name();
      } else if (c == '}' && in_substitution && open_.size() == depth) {
        close_bracket();
        return true;
      } else if (c == '(' || c == '[' || c == '{') {
        open_bracket(std::string(1, c));
      } else if (c == ')' || c == ']' || c == '}') {
        close_bracket();
      } else if (two == "=>" || two == "++" || two == "--") {
        push(Kind::punct, std::string(two));
        at_ += 2;
      } else {
        push(Kind::punct, std::string(1, c));
        ++at_;
      }
    }
    return false;
  }

  void problem(int line, std::string what) { problems_.push_back({std::move(what), line}); }
  void push(Kind kind, std::string text, int line = 0) {
    tokens_.push_back({kind, std::move(text), line ? line : line_});
    tokens_.back().enclosing = open_.empty() ? kNone : open_.back();
  }

  // Whether the token at `i` ends an operand, so that a slash after it divides.
  bool ends_operand(std::size_t i) const {
    if (i >= tokens_.size()) return false;
    const Token& token = tokens_[i];
    if (token.kind == Kind::name) return !is_operator_word(token.text);
    if (token.kind != Kind::punct) return true;
    if (token.text == "]") return true;
    if (token.text == ")") return !closes_condition(i);
    if (token.text == "++" || token.text == "--") return is_postfix(i);
    return false;  // an operator, or `}` after which a statement begins
  }

  // The `)` at `i` closes the head of an `if`, `while`, `for` or `with`.
  bool closes_condition(std::size_t i) const {
    const std::size_t open = tokens_[i].partner;
    if (open == kNone || open == 0) return false;
    const Token& word = tokens_[open - 1];
    const bool property = open >= 2 && tokens_[open - 2].kind == Kind::punct && tokens_[open - 2].text == ".";
    return word.kind == Kind::name && is_condition_word(word.text) && !property;
  }

  // `a++` ends an operand; `++a`, and `++` on a line of its own after one, begin one.
  bool is_postfix(std::size_t i) const {
    return i > 0 && tokens_[i - 1].line == tokens_[i].line && ends_operand(i - 1);
  }

  void block_comment() {
    const std::size_t end = s_.find("*/", at_ + 2);
    const std::size_t stop = end == std::string_view::npos ? s_.size() : end + 2;
    line_ += static_cast<int>(std::count(s_.begin() + static_cast<std::ptrdiff_t>(at_),
                                         s_.begin() + static_cast<std::ptrdiff_t>(stop), '\n'));
    if (end == std::string_view::npos) problem(line_, "a comment is never closed");
    at_ = stop;
  }

  // After `\u` (or `\x` when `fixed` is 2): the character of `HHHH`, `{H...}` or `HH`.
  std::string code_point(std::size_t fixed) {
    std::optional<std::uint32_t> value;
    if (fixed == 4 && at_ < s_.size() && s_[at_] == '{') {
      ++at_;
      value = read_hex(s_, at_, 6);
      if (at_ >= s_.size() || s_[at_] != '}') value.reset();
      ++at_;
    } else {
      const std::size_t start = at_;
      value = read_hex(s_, at_, fixed);
      if (at_ - start != fixed) value.reset();
    }
    std::string out;
    if (value && *value <= 0x10FFFF) {
      append_utf8(out, static_cast<char32_t>(*value));
    } else {
      problem(line_, "a malformed escape");
    }
    return out;
  }

  // The text an escape stands for (`at_` on its backslash, a character after it): `\xHH`,
  // `\uHHHH` and `\u{H...}` as UTF-8, the one-letter escapes, a line continuation as
  // nothing, any other character as itself.
  std::string escape() {
    const char c = s_[at_ + 1];
    at_ += 2;
    switch (c) {
      case 'n': return "\n";
      case 't': return "\t";
      case 'r': return "\r";
      case 'b': return "\b";
      case 'f': return "\f";
      case 'v': return "\v";
      case 'x': return code_point(2);
      case 'u': return code_point(4);
      case '\r':
        if (at_ < s_.size() && s_[at_] == '\n') ++at_;
        ++line_;
        return "";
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

  void number() {
    const std::size_t start = at_;
    while (at_ < s_.size() && (is_name_char(s_[at_]) || s_[at_] == '.')) ++at_;
    push(Kind::number, std::string(s_.substr(start, at_ - start)));
  }

  // A name, its `\uHHHH` and `\u{H...}` escapes decoded: `inv\u006fke` is `invoke`.
  void name() {
    std::string text;
    while (at_ < s_.size()) {
      if (s_.substr(at_, 2) == "\\u") {
        at_ += 2;
        text += code_point(4);
      } else if (is_name_char(s_[at_])) {
        text += s_[at_++];
      } else {
        break;
      }
    }
    push(Kind::name, std::move(text));
  }

  void open_bracket(std::string text) {
    at_ += text.size();
    push(Kind::punct, std::move(text));
    open_.push_back(tokens_.size() - 1);
  }

  void close_bracket() {
    const std::string text(1, s_[at_++]);
    if (open_.empty()) {
      push(Kind::punct, text);
      return problem(line_, "'" + text + "' closes nothing");
    }
    const std::size_t opened = open_.back();
    open_.pop_back();
    push(Kind::punct, text);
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
  std::vector<Mention>& problems_;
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
bool is_any_punct(const std::vector<Token>& tokens, std::size_t i, std::initializer_list<std::string_view> texts) {
  return std::any_of(texts.begin(), texts.end(), [&](std::string_view text) { return is_punct(tokens, i, text); });
}
bool after_word(const std::vector<Token>& tokens, std::size_t i, std::string_view word) {
  return i > 0 && is(tokens, i - 1, Kind::name, word);
}

// The first token of the member chain that ends at `i`: of `a.b.c`, `a`.
std::size_t chain_start(const std::vector<Token>& tokens, std::size_t i) {
  while (i >= 2 && is_punct(tokens, i - 1, ".") && is(tokens, i - 2, Kind::name)) i -= 2;
  return i;
}

// Tokens from `begin` up to, not including, `end`.
struct Span {
  std::size_t begin = 0;
  std::size_t end = 0;

  bool holds(std::size_t i) const { return begin <= i && i < end; }
};

// A function named invoke: its body, and the name of its first parameter, which it may hand
// on to the bridge.
struct Forwarder {
  Span body;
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
  if (after_word(tokens, i, "function") && is_punct(tokens, i + 1, "(")) {
    params = i + 1;
    if (tokens[params].partner != kNone) body = tokens[params].partner + 1;
  } else if (is_punct(tokens, i + 1, "=") && !is_punct(tokens, i + 2, "=")) {
    std::size_t at = i + 2;
    if (is(tokens, at, Kind::name, "async")) ++at;
    if (is_punct(tokens, at, "(") && tokens[at].partner != kNone && is_punct(tokens, tokens[at].partner + 1, "=>")) {
      params = at;
      body = tokens[at].partner + 2;
    } else if (is(tokens, at, Kind::name) && is_punct(tokens, at + 1, "=>")) {
      return Forwarder{{at + 2, body_end(tokens, at + 2)}, tokens[at].text};
    }
  }
  if (params == kNone || body == kNone || !is(tokens, params + 1, Kind::name)) return std::nullopt;
  return Forwarder{{body, body_end(tokens, body)}, tokens[params + 1].text};
}

// The body of `function pageKit() {...}`, the kit's own definition.
std::optional<Span> kit_body_at(const std::vector<Token>& tokens, std::size_t i) {
  if (!is(tokens, i, Kind::name, "pageKit") || !after_word(tokens, i, "function") || !is_punct(tokens, i + 1, "(")) {
    return std::nullopt;
  }
  const std::size_t close = tokens[i + 1].partner;
  if (close == kNone || !is_punct(tokens, close + 1, "{") || tokens[close + 1].partner == kNone) return std::nullopt;
  return Span{close + 1, tokens[close + 1].partner};
}

// The string literal that is a call's whole first argument, when it is one.
const Token* literal_first_argument(const std::vector<Token>& tokens, std::size_t open) {
  if (!is_punct(tokens, open, "(") || !is(tokens, open + 1, Kind::string)) return nullptr;
  if (!is_punct(tokens, open + 2, ",") && !is_punct(tokens, open + 2, ")")) return nullptr;
  return &tokens[open + 1];
}

// Where the name invoke may stand other than in a call with a literal command.
class InvokeUses {
 public:
  explicit InvokeUses(const std::vector<Token>& tokens) : tokens_(tokens) {
    for (std::size_t i = 0; i < tokens.size(); ++i) {
      if (is(tokens, i, Kind::name, "invoke")) {
        if (auto forwarder = forwarder_at(tokens, i)) forwarders_.push_back(std::move(*forwarder));
      }
      if (auto kit = kit_body_at(tokens, i)) kit_bodies_.push_back(*kit);
    }
  }

  bool allowed(std::size_t i) const {
    return forwarder_at(tokens_, i).has_value() || hands_on_parameter(i) || kept_in_destructuring(i) ||
           typeof_operand(i) || kit_property(i);
  }

 private:
  // `invoke(p, ...)` inside a forwarder whose first parameter is `p`.
  bool hands_on_parameter(std::size_t i) const {
    if (!is_punct(tokens_, i + 1, "(") || !is(tokens_, i + 2, Kind::name)) return false;
    if (!is_any_punct(tokens_, i + 3, {",", ")"})) return false;
    return std::any_of(forwarders_.begin(), forwarders_.end(), [&](const Forwarder& forwarder) {
      return forwarder.body.holds(i) && forwarder.parameter == tokens_[i + 2].text;
    });
  }

  // A shorthand member of the object braces around it: `{invoke}`, `{a, invoke, b}`.
  bool shorthand(std::size_t i) const {
    const std::size_t open = tokens_[i].enclosing;
    return open != kNone && is_punct(tokens_, open, "{") && is_any_punct(tokens_, i - 1, {"{", ","}) &&
           is_any_punct(tokens_, i + 1, {",", "}"});
  }

  // `const {invoke} = kit`: calls keep the name, so each is read.
  bool kept_in_destructuring(std::size_t i) const {
    if (!shorthand(i)) return false;
    const std::size_t open = tokens_[i].enclosing;
    const std::size_t close = tokens_[open].partner;
    const bool declared = after_word(tokens_, open, "const") || after_word(tokens_, open, "let") ||
                          after_word(tokens_, open, "var");
    return declared && close != kNone && is_punct(tokens_, close + 1, "=") && !is_punct(tokens_, close + 2, "=");
  }

  // `typeof bridge.invoke`, the whole operand.
  bool typeof_operand(std::size_t i) const {
    return after_word(tokens_, chain_start(tokens_, i), "typeof") &&
           !is_any_punct(tokens_, i + 1, {".", "(", "[", "?"});
  }

  // The kit's object names its member: `Object.freeze({..., invoke, ...})` inside pageKit.
  bool kit_property(std::size_t i) const {
    return shorthand(i) &&
           std::any_of(kit_bodies_.begin(), kit_bodies_.end(), [i](const Span& body) { return body.holds(i); });
  }

  const std::vector<Token>& tokens_;
  std::vector<Forwarder> forwarders_;
  std::vector<Span> kit_bodies_;
};

// `new Event(...)`, `new CustomEvent(...)`, `new window.MessageEvent(...)`: a made event.
bool makes_event(const std::vector<Token>& tokens, std::size_t i) {
  return tokens[i].text.ends_with("Event") && is_punct(tokens, i + 1, "(") &&
         after_word(tokens, chain_start(tokens, i), "new");
}

}  // namespace

ScriptReading read_script(std::string_view source) {
  ScriptReading reading;
  const std::vector<Token> tokens = Lexer(source, reading.problems).run();
  const InvokeUses invoke_uses(tokens);
  const auto problem = [&reading](const Token& token, std::string what) {
    reading.problems.push_back({std::move(what), token.line});
  };
  for (std::size_t i = 0; i < tokens.size(); ++i) {
    const Token& token = tokens[i];
    if (token.kind == Kind::string && token.text == "invoke") {
      problem(token, "\"invoke\" as a string reaches the bridge's call by a computed name");
    }
    if (token.kind != Kind::name) continue;
    const Token* first = literal_first_argument(tokens, i + 1);
    if (token.text == "invoke") {
      if (first != nullptr) {
        reading.commands.push_back({first->text, token.line});
      } else if (!invoke_uses.allowed(i)) {
        problem(token, is_punct(tokens, i + 1, "(") ? "invoke's command is not a string literal"
                                                    : "invoke is taken other than to call it with a literal command");
      }
    } else if (token.text == "addEventListener") {
      if (first != nullptr && first->text.starts_with("corvale:")) {
        reading.listened_events.push_back({first->text, token.line});
      }
    } else if (makes_event(tokens, i)) {
      if (first == nullptr) {
        problem(token, "an event is made with a name that is not a string literal");
      } else if (first->text.starts_with("corvale:")) {
        reading.raised_events.push_back({first->text, token.line});
      }
    }
  }
  return reading;
}

std::string code_text(std::string_view source) {
  std::vector<Mention> problems;
  std::string text;
  for (const Token& token : Lexer(source, problems).run()) text += token.text;
  return text;
}

}  // namespace corvale::testing
