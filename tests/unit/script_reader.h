// Reads what a page script asks of the native side and of the other scripts: the commands it
// invokes, the "corvale:" events it listens for and those it raises. A small tokenizer, not a
// parser: it knows comments, strings in either quote, template literals, regular expression
// literals (told from a division as the language does), escapes and brackets, which is enough
// to tell a call's first argument from text that only looks like one.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace corvale::testing {

// What a script says, and the line (of the text read) where it says it.
struct Mention {
  std::string text;
  int line = 0;

  bool operator==(const Mention&) const = default;
};

struct ScriptReading {
  // The command of each `invoke(...)` call that names one as a string literal.
  std::vector<Mention> commands;
  // The event name of each `addEventListener(...)` call whose literal name begins with
  // "corvale:".
  std::vector<Mention> listened_events;
  // The "corvale:" events the script makes (`new Event("corvale:...")`, `new CustomEvent(...)`,
  // any constructor whose name ends in "Event"): a page script makes an event to raise it.
  std::vector<Mention> raised_events;
  // What the reader refuses:
  // - an occurrence of the name `invoke` that is not a call with a literal command, the
  //   declaration or inner call of a forwarder (a function named invoke handing its own first
  //   parameter on), a destructuring that keeps the name (`const {invoke} = kit`), a `typeof`
  //   operand, or a shorthand property of the kit's own object (inside `function pageKit`);
  //   a string literal "invoke" (a computed member);
  // - an event made with a name that is not a string literal;
  // - an unterminated comment or literal, brackets that do not match.
  std::vector<Mention> problems;
};

ScriptReading read_script(std::string_view source);

// The script's tokens joined with nothing between them: names and the values of strings with
// their escapes decoded, numbers, regular expressions and punctuators; no comments.
std::string code_text(std::string_view source);

}  // namespace corvale::testing
