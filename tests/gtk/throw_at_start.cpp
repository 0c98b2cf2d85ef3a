// Preloaded into the application by tests/e2e/test_script_start.py (LD_PRELOAD): the main
// window's initialization script reaches WebKit with the page's console errors kept where the
// page can read them (window.__consoleErrors, each call's arguments as one text), and, when
// CORVALE_THROW_AT_START names a page script, with that script's main function throwing first
// thing. The application itself is the one shipped.
//
// It takes itself out of LD_PRELOAD as it loads, so the processes the application starts (the
// web engine's) run without it. It links nothing: the application loads WebKit.
#include <dlfcn.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

using UserScriptNew = WebKitUserScript* (*)(const gchar*, WebKitUserContentInjectedFrames,
                                            WebKitUserScriptInjectionTime, const gchar* const*,
                                            const gchar* const*);

constexpr char kConsoleRecorder[] = R"JS((function () {
  const errors = [];
  const error = console.error;
  Object.defineProperty(window, "__consoleErrors", {value: errors});
  console.error = function (...args) {
    errors.push(args.map(String).join(" "));
    return error.apply(this, args);
  };
})();
)JS";

// The script with the named page script's main function throwing as it starts.
std::string with_throw(std::string source) {
  const char* name = std::getenv("CORVALE_THROW_AT_START");
  if (name == nullptr || *name == '\0') return source;
  std::string head = "function ";
  head.append(name);
  head.append("(kit) {");
  const std::size_t at = source.find(head);
  if (at == std::string::npos) {
    std::fprintf(stderr, "throw_at_start: the script holds no %s\n", head.c_str());
    return source;
  }
  source.insert(at + head.size(), " throw new Error(\"thrown at start\");");
  return source;
}

__attribute__((constructor)) void leave_child_processes_alone() { unsetenv("LD_PRELOAD"); }

}  // namespace

extern "C" __attribute__((visibility("default"))) WebKitUserScript* webkit_user_script_new(
    const gchar* source, WebKitUserContentInjectedFrames frames, WebKitUserScriptInjectionTime time,
    const gchar* const* allow_list, const gchar* const* block_list) {
  static const auto real = reinterpret_cast<UserScriptNew>(dlsym(RTLD_NEXT, "webkit_user_script_new"));
  std::string script = kConsoleRecorder;
  script.append(with_throw(source));
  return real(script.c_str(), frames, time, allow_list, block_list);
}
