// What the app's own scripts and the native side agree on: every command a script invokes
// is a dispatcher row, every page event the native side raises for the app's scripts has a
// listener among them, every event they listen for is raised, and only the page-event list
// writes a raise. Read from the scripts as shipped (the embedded asset table); a failure
// names the source file and line.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <set>
#include <sstream>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "app_fixture.h"
#include "pages/assets.h"
#include "pages/page_script.h"
#include "script_reader.h"
#include "shell/page_events.h"
#include "source_literals.h"
#include "temp_folder.h"

namespace corvale {
namespace {

namespace fs = std::filesystem;
using testing::Mention;
using testing::read_script;
using testing::ScriptReading;

// A script, and the file its lines go by until a part mark names another.
struct Script {
  std::string path;
  std::string text;
};

// The file of app-shell/ that `name` (a path inside it) is copied or configured from.
std::string source_of(std::string_view name) {
  const fs::path folder = CORVALE_APP_SHELL_DIR;
  std::string source(name);
  if (!fs::exists(folder / source) && fs::exists(folder / (source + ".in"))) source += ".in";
  return "app-shell/" + source;
}

// "file:line" of line `line` of the script: in the part whose mark comes last before it, or
// in the script's own file.
std::string place(const Script& script, int line) {
  std::string file = script.path;
  int first = 1;  // the script's line that is line 1 of `file`
  std::size_t start = 0;
  for (int at = 1; at < line && start < script.text.size(); ++at) {
    std::size_t end = script.text.find('\n', start);
    if (end == std::string::npos) end = script.text.size();
    const std::string_view current(script.text.data() + start, end - start);
    if (current.starts_with(kPageScriptPartMark)) {
      file = source_of(current.substr(kPageScriptPartMark.size()));
      first = at + 1;
    }
    start = end + 1;
  }
  return file + ":" + std::to_string(line - first + 1);
}

std::string at(const Script& script, const Mention& mention, std::string_view what) {
  return place(script, mention.line) + ": " + std::string(what);
}

std::set<std::string> texts(const std::vector<Mention>& mentions) {
  std::set<std::string> out;
  for (const Mention& mention : mentions) out.insert(mention.text);
  return out;
}

// The calls of `scripts` whose command is no row of `rows`, and what the reader refused.
std::set<std::string> unknown_commands(const std::vector<Script>& scripts, const std::set<std::string>& rows) {
  std::set<std::string> unknown;
  for (const auto& script : scripts) {
    const ScriptReading reading = read_script(script.text);
    for (const Mention& problem : reading.problems) unknown.insert(at(script, problem, problem.text));
    for (const Mention& command : reading.commands) {
      if (!rows.contains(command.text)) unknown.insert(at(script, command, command.text + " is no command"));
    }
  }
  return unknown;
}

std::set<std::string> listened_events(const std::vector<Script>& scripts) {
  std::set<std::string> heard;
  for (const auto& script : scripts) heard.merge(texts(read_script(script.text).listened_events));
  return heard;
}

// The events meant for the app's scripts that none of `scripts` listens for, and the events
// marked for the hosted page that one of them does listen for (so the mark is wrong).
std::set<std::string> misplaced_events(const std::vector<Script>& scripts, std::span<const PageEvent> events) {
  const std::set<std::string> heard = listened_events(scripts);
  std::set<std::string> misplaced;
  for (const PageEvent& event : events) {
    const bool listened = heard.contains(std::string(event.name));
    if (listened != (event.listener == PageEventListener::app_shell)) misplaced.insert(std::string(event.name));
  }
  return misplaced;
}

// The listeners of `scripts` for an event that neither the native side (`native`), nor a
// script, nor the hosted page (`hosted`) raises.
std::set<std::string> unraised_events(const std::vector<Script>& scripts, std::span<const PageEvent> native,
                                      std::span<const std::string_view> hosted) {
  std::set<std::string> raised(hosted.begin(), hosted.end());
  for (const PageEvent& event : native) raised.insert(std::string(event.name));
  for (const auto& script : scripts) raised.merge(texts(read_script(script.text).raised_events));
  std::set<std::string> unraised;
  for (const auto& script : scripts) {
    for (const Mention& listener : read_script(script.text).listened_events) {
      if (raised.contains(listener.text)) continue;
      unraised.insert(at(script, listener, listener.text + " is raised by nobody"));
    }
  }
  return unraised;
}

// Every script file the app ships, as the page sees it, under its source file's name; a
// built page script under its own name, its parts under theirs.
std::vector<Script> shipped_scripts() {
  const auto built = page_script_names();
  std::vector<Script> scripts;
  for (const auto& asset : embedded_asset_table().assets()) {
    if (!asset.path.ends_with(".js")) continue;
    const std::string_view name = asset.path.substr(1);
    const bool is_built = std::find(built.begin(), built.end(), name) != built.end();
    scripts.push_back({is_built ? std::string(name) : source_of(name), decompress_asset(asset).value()});
  }
  return scripts;
}

// Whether a native source writes `dispatchEvent` in any spelling a script would read as it:
// split over literals, escaped for C++ or for the script, as a computed name.
bool writes_a_raise(const fs::path& path, std::string_view text) {
  const std::string kind = path.extension().string();
  std::string spelled;
  if (kind == ".h" || kind == ".cpp") {
    spelled = testing::cpp_literal_text(text);
  } else if (kind == ".js") {
    spelled = testing::code_text(text);
  } else {
    spelled = std::string(text);
  }
  return testing::spelled_out(spelled).find("dispatchEvent") != std::string::npos;
}

// --- The reader ------------------------------------------------------------------------

TEST(ScriptReader, TakesCallsInEitherQuoteAndSkipsWhatOnlyLooksLikeOne) {
  const ScriptReading reading = read_script(R"JS(
    // invoke("in_a_line_comment")
    /* kit.invoke("in_a_block_comment", {}); */
    const quoted = "kit.invoke(\"in_a_string\")" + 'kit.invoke("in_another")';
    const shown = `kit.invoke("in_a_template") ${count}`;
    const slash = /["'\/]invoke\("in_a_regex"\)[/]/g, half = total / 2 / 1;
    kit.invoke("double_quoted", {});
    invoke('single_quoted');
    window.__CORVALE_BRIDGE__.invoke(`template_plain`, bytes, {headers});
    const line = `${await invoke("inside_a_substitution")}
      done`;
    window.addEventListener("corvale:double", open);
    window.addEventListener('corvale:single', () => {});
    addEventListener(`corvale:template`, close, {once: true});
    addEventListener("pagehide", pause);
    kit.natives.dispatchOnWindow(new CustomEvent("corvale:made", {detail: {id}}));
    window.dispatchEvent(new window.Event('corvale:made-too'));
    const plain = new Event("change"), text = "new Event('corvale:in-a-string')";
  )JS");
  EXPECT_EQ(reading.problems, std::vector<Mention>{});
  EXPECT_EQ(reading.commands, (std::vector<Mention>{{"double_quoted", 7},
                                                    {"single_quoted", 8},
                                                    {"template_plain", 9},
                                                    {"inside_a_substitution", 10}}));
  EXPECT_EQ(reading.listened_events,
            (std::vector<Mention>{{"corvale:double", 12}, {"corvale:single", 13}, {"corvale:template", 14}}));
  EXPECT_EQ(reading.raised_events, (std::vector<Mention>{{"corvale:made", 16}, {"corvale:made-too", 17}}));
}

// Every occurrence of the name invoke is a call with a literal command, a forwarder (a
// function named invoke handing its own first parameter on), a destructuring that keeps the
// name, a typeof operand, or the kit's own object; anything else hides what is called.
TEST(ScriptReader, RefusesEveryUseOfInvokeThatHidesTheCommand) {
  struct Case {
    std::string_view script;
    std::vector<int> problem_lines;
  };
  const Case cases[] = {
      // Sound uses.
      {"const invoke = async (command, payload) => window.__CORVALE_BRIDGE__.invoke(command, payload);", {}},
      {"const invoke = command => bridge.invoke(command);", {}},
      {"function invoke(command, payload) { const b = bridge(); return b.invoke(command, payload); }", {}},
      {"function invoke(command) {\n  if (typeof bridge.invoke !== 'function') return null;\n"
       "  return bridge.invoke(command);\n}",
       {}},
      {"const {invoke} = kit;\ninvoke('desktop_state');", {}},
      {"const {onService, invoke, el} = kit;", {}},
      {"const ready = typeof window.__CORVALE_BRIDGE__.invoke === 'function';", {}},
      {"function pageKit() {\n  const invoke = async (command) => window.__CORVALE_BRIDGE__.invoke(command);\n"
       "  return Object.freeze({guard, invoke, el});\n}",
       {}},
      // A command that is no literal.
      {"kit.invoke(command, {});", {1}},
      {"invoke(\"desktop_\" + kind, {});", {1}},
      {"invoke(`desktop_${kind}`);", {1}},
      {"invoke();", {1}},
      {"function invoke(command) { return bridge.invoke(other); }", {1}},
      {"function invoke(command) { return bridge.invoke(command + '_all'); }", {1}},
      {"const invoke = (command) => bridge.invoke(command);\ninvoke(command);", {2}},
      // The bridge's call taken away from its name.
      {"const call = kit.invoke;\ncall('desktop_stat');", {1}},
      {"const {invoke: send} = kit;\nsend('desktop_stat');", {1}},
      {"kit[\"invoke\"]('desktop_stat');", {1}},
      {"kit.invoke.call(kit, 'desktop_stat');", {1}},
      {"kit.invoke?.('desktop_stat');", {1}},
      {"['desktop_stat'].forEach(kit.invoke);", {1}},
      {"const bridge = window.__CORVALE_BRIDGE__;\nconst send = bridge.invoke.bind(bridge);\nsend('desktop_stat');",
       {2}},
      {"helper({invoke});", {1}},
      {"kit.inv\\u006fke.call(kit, 'desktop_stat');", {1}},
  };
  for (const Case& c : cases) {
    std::vector<int> lines;
    for (const Mention& problem : read_script(c.script).problems) lines.push_back(problem.line);
    EXPECT_EQ(lines, c.problem_lines) << c.script;
  }
}

// A slash divides after an operand (a name, `)` of a call, a postfix `++` or `--`) and begins
// a regular expression where an expression begins (after the `)` of a condition, a prefix
// `++`). Read the other way, the call after it is swallowed or a literal is never closed.
TEST(ScriptReader, TellsADivisionFromARegularExpressionAsTheLanguageDoes) {
  struct Case {
    std::string_view script;
    std::string_view command;
  };
  const Case cases[] = {
      {"const share = done++ / 2; kit.invoke(\"after_increment\", {}); // a step", "after_increment"},
      {"const rest = left-- / 2; kit.invoke(\"after_decrement\", {}); // a step", "after_decrement"},
      {"const half = size(items) / 2; kit.invoke(\"after_call\", {}); // a step", "after_call"},
      {"if (ok) /[\"']/.test(s) && kit.invoke(\"after_if\");", "after_if"},
      {"while (more()) /,/g.exec(s) || kit.invoke(\"after_while\");", "after_while"},
      {"for (const part of parts) /x/.test(part) && kit.invoke(\"after_for\");", "after_for"},
      {"total = base\n++/a/g.lastIndex; kit.invoke(\"after_prefix\"); // a / b", "after_prefix"},
  };
  for (const Case& c : cases) {
    const ScriptReading reading = read_script(c.script);
    EXPECT_EQ(reading.problems, std::vector<Mention>{}) << c.script;
    EXPECT_EQ(texts(reading.commands), std::set<std::string>{std::string(c.command)}) << c.script;
  }
}

TEST(ScriptReader, ReadsNamesAndStringsWithTheirEscapesDecoded) {
  const ScriptReading reading = read_script(
      "kit.inv\\u006fke(\"desktop_st\\u0061te\");\n"
      "kit.invoke('desktop_\\x6fpen_mini');\n"
      "window.addEventListener(\"corvale:open-\\u{61}bout\", open);\n"
      "kit.invoke(\"a\\\n_b\");\n"
      "kit.invoke(\"\\u12\");");
  EXPECT_EQ(reading.commands, (std::vector<Mention>{{"desktop_state", 1},
                                                    {"desktop_open_mini", 2},
                                                    {"a_b", 4},
                                                    {"", 6}}));
  EXPECT_EQ(texts(reading.listened_events), std::set<std::string>{"corvale:open-about"});
  EXPECT_EQ(reading.problems, (std::vector<Mention>{{"a malformed escape", 6}}));
}

TEST(ScriptReader, RefusesAnEventMadeWithANameThatIsNoLiteral) {
  const ScriptReading reading = read_script(
      "window.dispatchEvent(new Event(row.event));\n"
      "dispatchOnWindow(new CustomEvent(`corvale:${kind}`, {detail}));\n"
      "window.dispatchEvent(new Event(\"corvale:literal\"));");
  EXPECT_EQ(reading.problems.size(), 2u);
  EXPECT_EQ(reading.raised_events, (std::vector<Mention>{{"corvale:literal", 3}}));
}

TEST(ScriptReader, RefusesWhatItCannotReadToTheEnd) {
  for (std::string_view script : {"invoke(\"desktop_state);", "invoke('desktop_state", "const a = `open ${b};",
                                  "const r = /open[/;", "/* open", "if (a) { invoke(\"desktop_state\");",
                                  "invoke(\"desktop_state\"]);"}) {
    EXPECT_FALSE(read_script(script).problems.empty()) << script;
  }
}

// --- The contract ----------------------------------------------------------------------

TEST(PageContract, AMisspeltCommandInEitherQuoteAndAnEventWithoutItsListenerAreFound) {
  const std::vector<Script> scripts = {
      {"a.js", R"(const state = await kit.invoke("desktop_state", {});
         invoke("desktop_stat", {});
         kit.invoke('desktop_debug_ecko', {});
         window.addEventListener("corvale:open-about", openAbout);
         window.addEventListener('corvale:open-cookie-preferences', () => {});)"},
      {"b.js", R"(window.__CORVALE_BRIDGE__.invoke('desktop_open_mini');)"}};
  EXPECT_EQ(unknown_commands(scripts, {"desktop_state", "desktop_open_mini"}),
            (std::set<std::string>{"a.js:2: desktop_stat is no command", "a.js:3: desktop_debug_ecko is no command"}));
  const PageEvent events[] = {page_events::kOpenAbout.event(), page_events::kOpenUpdates.event(),
                              page_events::kOpenCookiePreferences.event(), page_events::kQuickDrop.event()};
  EXPECT_EQ(misplaced_events(scripts, events),
            (std::set<std::string>{"corvale:open-updates", "corvale:open-cookie-preferences"}));
}

// A listener is heard when the native list, a script (any script, through any dispatch) or
// the hosted page raises its event; an event named only in a comment or a string is raised
// by nobody.
TEST(PageContract, AListenerOfAnEventNobodyRaisesIsFound) {
  const std::vector<Script> scripts = {
      {"listens.js", R"(window.addEventListener("corvale:open-about", openAbout);
         window.addEventListener("corvale:file-saved", refresh);
         window.addEventListener("corvale:task-update", update);
         window.addEventListener("corvale:open-aboot", openAbout);
         window.addEventListener("corvale:in-a-comment", never);
         window.addEventListener("corvale:in-a-string", never);)"},
      {"raises.js", R"JS(kit.natives.dispatchOnWindow(new CustomEvent("corvale:file-saved", {detail}));
         // window.dispatchEvent(new Event("corvale:in-a-comment"));
         const text = "window.dispatchEvent(new Event('corvale:in-a-string'))";)JS"}};
  const PageEvent native[] = {page_events::kOpenAbout.event()};
  const std::string_view hosted[] = {"corvale:task-update"};
  EXPECT_EQ(unraised_events(scripts, native, hosted),
            (std::set<std::string>{"listens.js:4: corvale:open-aboot is raised by nobody",
                                   "listens.js:5: corvale:in-a-comment is raised by nobody",
                                   "listens.js:6: corvale:in-a-string is raised by nobody"}));
}

// A built page script's lines go by the files of its parts: each part follows its mark.
TEST(PageContract, AFailureNamesThePartsFileAndLine) {
  std::string built = "// The page script \"one\".\n(function () {\n";
  built += std::string(kPageScriptPartMark) + "page/one.js\n";
  built += "function one(kit) {\n  part();\n  kit.invoke(\"desktop_stat\");\n}\n";
  built += std::string(kPageScriptPartMark) + "page/one/part.js\n";
  built += "function part() {\n  const call = kit.invoke;\n}\n";
  built += "try {\n  one(kit);\n} catch (error) {}\n})();\n";
  EXPECT_EQ(unknown_commands({{"one.js", built}}, {}),
            (std::set<std::string>{"app-shell/page/one.js:3: desktop_stat is no command",
                                   "app-shell/page/one/part.js:2: invoke is taken other than to call it with a "
                                   "literal command"}));
  // Outside the parts, and in a script without marks, lines go by the script itself.
  EXPECT_EQ(place({"one.js", built}, 2), "one.js:2");
  EXPECT_EQ(place({"app-shell/startup.js.in", "a\nb\nc\n"}, 3), "app-shell/startup.js.in:3");
}

class PageContractTest : public testing::AppFixture {};

TEST_F(PageContractTest, EveryCommandTheScriptsInvokeIsADispatcherRow) {
  std::set<std::string> rows;
  for (const auto& row : app_.dispatcher().rows()) rows.insert(std::string(row.name));
  const auto scripts = shipped_scripts();
  std::set<std::string> invoked;
  for (const auto& script : scripts) invoked.merge(texts(read_script(script.text).commands));
  EXPECT_TRUE(invoked.contains("desktop_state")) << "the reader sees the calls at all";
  EXPECT_EQ(unknown_commands(scripts, rows), std::set<std::string>{});
}

TEST(PageContract, EveryNativePageEventHasAnAppShellListenerOrIsForTheHostedPage) {
  EXPECT_EQ(misplaced_events(shipped_scripts(), kNativePageEvents), std::set<std::string>{});
}

TEST(PageContract, EveryEventTheScriptsListenForIsRaisedAndEveryHostedRaiseIsHeard) {
  const auto scripts = shipped_scripts();
  EXPECT_EQ(unraised_events(scripts, kNativePageEvents, kHostedPageRaises), std::set<std::string>{});
  const std::set<std::string> heard = listened_events(scripts);
  for (std::string_view event : kHostedPageRaises) EXPECT_TRUE(heard.contains(std::string(event))) << event;
}

// Each line of a part in a built page script is the line of its source file that the place
// names; only a sheet inlined into a line, or a configured value, changes the line's text.
TEST(PageContract, TheBuiltScriptsLinesGoByTheirSourceFilesLines) {
  const fs::path top = fs::path(CORVALE_APP_SHELL_DIR).parent_path();
  std::size_t compared = 0;
  for (std::string_view name : page_script_names()) {
    const Script script{std::string(name), std::string(asset_text(name).value())};
    std::vector<std::string> lines;
    std::istringstream in(script.text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    for (std::size_t i = 0; i < lines.size(); ++i) {
      const std::string where = place(script, static_cast<int>(i + 1));
      const std::size_t colon = where.rfind(':');
      const fs::path file = top / where.substr(0, colon);
      if (where.substr(0, colon) == script.path) continue;  // the builder's own lines
      ASSERT_TRUE(fs::is_regular_file(file)) << where;
      std::vector<std::string> source;
      std::istringstream source_in(testing::read_file(file));
      for (std::string line; std::getline(source_in, line);) source.push_back(line);
      const std::size_t n = std::stoul(where.substr(colon + 1));
      if (n > source.size()) continue;  // the builder's lines after the last part
      const std::string& expected = source[n - 1];
      if (expected.find("INLINE_CSS(") != std::string::npos || expected.find('@') != std::string::npos) continue;
      EXPECT_EQ(lines[i], expected) << where;
      ++compared;
    }
  }
  EXPECT_GT(compared, 1000u);
}

// The native side raises a page event only through page_event_script, which takes an event
// of the list: no other native source, of the application or of its web extension, writes a
// raise in any spelling.
TEST(PageContract, OnlyThePageEventListWritesARaise) {
  std::set<std::string> raisers;
  std::size_t read = 0;
  for (const char* folder : {"src", "webext"}) {
    const fs::path sources = fs::path(CORVALE_SOURCE_DIR) / folder;
    ASSERT_TRUE(fs::is_directory(sources)) << sources;
    for (const auto& entry : fs::recursive_directory_iterator(sources)) {
      if (!entry.is_regular_file()) continue;
      ++read;
      if (writes_a_raise(entry.path(), testing::read_file(entry.path()))) {
        raisers.insert(fs::relative(entry.path(), CORVALE_SOURCE_DIR).string());
      }
    }
  }
  EXPECT_GT(read, 100u);
  EXPECT_EQ(raisers, std::set<std::string>{"src/shell/page_events.h"});
}

TEST(PageContract, ARaiseIsFoundInEverySpellingOfANativeSource) {
  struct Case {
    std::string_view path;
    std::string_view text;
    bool raises;
  };
  const Case cases[] = {
      {"a.cpp", R"c(run("window.dispatchEvent(new Event('corvale:x'))");)c", true},
      {"a.cpp", R"c(run("window.dispatch" "Event(new Event('corvale:x'))");)c", true},
      {"a.cpp", R"c(run(std::string("window.dispatch") + "Event(x)");)c", true},
      {"a.cpp", R"c(run("window['dispatch' + 'Event'](x)");)c", true},
      {"a.cpp", R"c(run("window.dispatch\x45vent(x)");)c", true},
      {"a.cpp", R"c(run("window.dispatch\105vent(x)");)c", true},
      {"a.cpp", R"c(run("window.dispatch\\u0045vent(x)");)c", true},
      {"a.cpp", R"c(run("window.dispatch\\u{45}vent(x)");)c", true},
      {"a.h", R"x(run(R"js(window.dispatchEvent(x))js");)x", true},
      {"a.cpp", R"c(const char name[] = {'d', 'i', 's', 'p', 'a', 't', 'c', 'h', 'E', 'v', 'e', 'n', 't', 0};)c", true},
      {"a.js", "window.dispatch\\u0045vent(new Event('corvale:x'));", true},
      {"a.js", "window['dispatch' + \"Event\"](x);", true},
      {"CMakeLists.txt", "file(WRITE x.js \"window.dispatchEvent(x)\")", true},
      {"a.cpp", "// dispatchEvent is written by page_events.h only\nint dispatchEvent = 1'000;", false},
      {"a.js", "// The dispatch of an event ends here.\n/* dispatchEvent */ listen(x);", false},
  };
  for (const Case& c : cases) EXPECT_EQ(writes_a_raise(c.path, c.text), c.raises) << c.path << ": " << c.text;
}

}  // namespace
}  // namespace corvale
