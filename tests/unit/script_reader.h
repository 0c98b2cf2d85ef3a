// Reads what a page script asks of the native side: the commands it invokes and the
// "corvale:" events it listens for. A small tokenizer, not a parser: it knows comments,
// strings in either quote, template literals, regular expression literals and brackets,
// which is enough to tell a call's first argument from text that only looks like one.
#pragma once

#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace corvale::testing {

struct ScriptReading {
  // The command names of `invoke(...)` calls (a string literal as first argument).
  std::set<std::string> commands;
  // The event names of `addEventListener(...)` calls that begin with "corvale:".
  std::set<std::string> listened_events;
  // What the reader refuses, one line each: an `invoke` whose command is not a literal
  // (outside a function named invoke that passes its own parameter on to the bridge), an
  // unterminated comment or literal, brackets that do not match.
  std::vector<std::string> problems;
};

ScriptReading read_script(std::string_view source);

}  // namespace corvale::testing
