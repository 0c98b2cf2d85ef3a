// Build-time composer of the page scripts: turns the files of the front-end folder's page/
// folder (already configured with the service origins) into the eight page scripts of the
// main window's initialization script, and the style sheets that app-local pages link.
//
// Usage: page_builder OUT_DIR PAGE_DIR --kit FILE --scripts NAME... --local-sheets FILE...
//
// - The kit FILE declares `function pageKit()`; it opens the first script, followed by
//   `const kit = pageKit();`. The scripts are later joined inside one closure, so every
//   script after it sees `kit`.
// - Script NAME is PAGE_DIR/NAME.js, then every .js file of PAGE_DIR/NAME/ by name. They
//   hold function declarations only, one of them `function NAME(kit)`; the script wraps
//   them in a function scope of their own and calls NAME(kit).
// - INLINE_CSS("x.css") in a script becomes a string literal holding x.css (relative to
//   the script's file) without its service-only markers.
// - A local sheet x.css (relative to PAGE_DIR) is written as x.local.css without the
//   rules between its service-only markers: app-local pages get no such rules.

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "build_files.h"
#include "pages/page_script.h"

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kInlineCss = "INLINE_CSS(\"";
constexpr std::string_view kServiceOnlyBegin = "/* service-only { */";
constexpr std::string_view kServiceOnlyEnd = "/* } service-only */";

struct Failure {
  std::string message;
};

std::string read_file(const fs::path& path) {
  auto content = corvale::build_tools::read_file(path.string());
  if (!content) throw Failure{"cannot read " + path.string()};
  return std::move(*content);
}

void write_if_changed(const fs::path& path, const std::string& content) {
  if (!corvale::build_tools::write_if_changed(path.string(), content)) throw Failure{"cannot write " + path.string()};
}

// The style text of a sheet: its lines, without the service-only markers, and without the
// lines between them unless `service` is set.
std::string sheet_text(const std::string& css, bool service, const fs::path& path) {
  std::string out;
  bool inside = false;
  std::size_t start = 0;
  while (start < css.size()) {
    std::size_t end = css.find('\n', start);
    end = end == std::string::npos ? css.size() : end + 1;
    const std::string_view line(css.data() + start, end - start);
    std::string_view trimmed = line;
    while (!trimmed.empty() && (trimmed.back() == '\n' || trimmed.back() == ' ')) trimmed.remove_suffix(1);
    if (trimmed == kServiceOnlyBegin) {
      if (inside) throw Failure{path.string() + ": service-only block opened twice"};
      inside = true;
    } else if (trimmed == kServiceOnlyEnd) {
      if (!inside) throw Failure{path.string() + ": service-only block closed without opening"};
      inside = false;
    } else if (service || !inside) {
      out.append(line);
    }
    start = end;
  }
  if (inside) throw Failure{path.string() + ": service-only block left open"};
  return out;
}

// The script text with every INLINE_CSS("x.css") replaced by the style text of x.css.
std::string inline_sheets(const std::string& script, const fs::path& script_path) {
  std::string out;
  std::size_t at = 0;
  for (std::size_t found = script.find(kInlineCss); found != std::string::npos;
       found = script.find(kInlineCss, at)) {
    const std::size_t name_start = found + kInlineCss.size();
    const std::size_t name_end = script.find("\")", name_start);
    if (name_end == std::string::npos) throw Failure{script_path.string() + ": unterminated INLINE_CSS"};
    const fs::path sheet = script_path.parent_path() / script.substr(name_start, name_end - name_start);
    out.append(script, at, found - at);
    out += corvale::quote_js_string(sheet_text(read_file(sheet), true, sheet));
    at = name_end + 2;
  }
  out.append(script, at, std::string::npos);
  return out;
}

std::vector<fs::path> parts_of(const fs::path& page_dir, const std::string& name) {
  std::vector<fs::path> parts;
  if (fs::is_regular_file(page_dir / (name + ".js"))) parts.push_back(page_dir / (name + ".js"));
  if (fs::is_directory(page_dir / name)) {
    std::vector<fs::path> folder;
    for (const auto& entry : fs::directory_iterator(page_dir / name)) {
      if (entry.is_regular_file() && entry.path().extension() == ".js") folder.push_back(entry.path());
    }
    std::sort(folder.begin(), folder.end());
    parts.insert(parts.end(), folder.begin(), folder.end());
  }
  if (parts.empty()) throw Failure{"no files for the page script " + name};
  return parts;
}

std::string build_script(const fs::path& page_dir, const std::string& name, const std::optional<fs::path>& kit) {
  std::string out = "// The page script \"" + name + "\", built from the front-end folder's page/ files.\n";
  if (kit) {
    out += read_file(*kit);
    out += "const kit = pageKit();\n";
  }
  out += "(function () {\n";
  bool has_entry = false;
  for (const fs::path& part : parts_of(page_dir, name)) {
    const std::string text = inline_sheets(read_file(part), part);
    has_entry = has_entry || text.find("function " + name + "(kit)") != std::string::npos;
    out += text;
    if (!text.empty() && text.back() != '\n') out += '\n';
  }
  if (!has_entry) throw Failure{"the page script " + name + " declares no function " + name + "(kit)"};
  out += name + "(kit);\n})();\n";
  return out;
}

int run(const std::vector<std::string>& args) {
  if (args.size() < 2) throw Failure{"usage: page_builder OUT_DIR PAGE_DIR --kit FILE --scripts NAME... "
                                     "--local-sheets FILE..."};
  const fs::path out_dir = args[0];
  const fs::path page_dir = args[1];
  std::optional<fs::path> kit;
  std::vector<std::string> scripts;
  std::vector<std::string> sheets;
  std::vector<std::string>* list = nullptr;
  for (std::size_t i = 2; i < args.size(); ++i) {
    if (args[i] == "--kit" && i + 1 < args.size()) {
      kit = page_dir / args[++i];
    } else if (args[i] == "--scripts") {
      list = &scripts;
    } else if (args[i] == "--local-sheets") {
      list = &sheets;
    } else if (list != nullptr) {
      list->push_back(args[i]);
    } else {
      throw Failure{"unexpected argument " + args[i]};
    }
  }
  if (!kit || scripts.empty()) throw Failure{"a kit and at least one script are needed"};
  for (std::size_t i = 0; i < scripts.size(); ++i) {
    write_if_changed(out_dir / (scripts[i] + ".js"), build_script(page_dir, scripts[i], i == 0 ? kit : std::nullopt));
  }
  for (const std::string& sheet : sheets) {
    const fs::path source = page_dir / sheet;
    write_if_changed(out_dir / (source.stem().string() + ".local.css"), sheet_text(read_file(source), false, source));
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  try {
    return run(std::vector<std::string>(argv + 1, argv + argc));
  } catch (const Failure& failure) {
    std::cerr << "page_builder: " << failure.message << "\n";
  } catch (const std::exception& error) {
    std::cerr << "page_builder: " << error.what() << "\n";
  }
  return 1;
}
