// Build-time composer of the page scripts: turns the files of the front-end folder's page/
// folder (already configured with the service origins) into the page scripts of the main
// window's initialization script, the style sheets that app-local pages link, and the list
// of the scripts in their order that the application composes them by.
//
// Usage: page_builder OUT_DIR PAGE_DIR --files FILE... --kit FILE --scripts NAME...
//                     --local-sheets FILE... --script-list OUT.cpp
//
// - FILE names are paths relative to PAGE_DIR; --files names every file of the folder, and
//   each must be used: the kit, a part of a script, a sheet that a part inlines or a local
//   sheet. Any other file (a script that no list names, a folder inside a script's folder)
//   stops the build instead of being left out without a word.
// - The kit FILE declares `function pageKit()`; it opens the first script, followed by
//   `const kit = pageKit();`. The scripts are later joined inside one closure, so every
//   script after it sees `kit`.
// - Script NAME is PAGE_DIR/NAME.js, then every .js file of PAGE_DIR/NAME/ by name. They
//   hold function declarations only, one of them `function NAME(kit)`; the script wraps
//   them in a function scope of their own and calls NAME(kit) inside a try: a script that
//   throws as it starts is reported on the console, and the scripts after it still start.
// - Each part (and the kit) follows a line of its own, kPageScriptPartMark and its path
//   (page/...), and keeps its lines, so a line of the built script can be traced to its file.
// - INLINE_CSS("x.css") in a script becomes a string literal holding x.css (relative to
//   the script's file) without its service-only markers.
// - A local sheet x.css (relative to PAGE_DIR) is written as x.local.css without the
//   rules between its service-only markers: app-local pages get no such rules.
// - OUT.cpp defines page_script_names() (pages/page_script.h): "NAME.js" of each script, in
//   the order given.

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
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

// The files of the page folder, by their paths relative to it (with "/"), and whether a
// script or sheet has used each.
class PageFolder {
 public:
  PageFolder(fs::path dir, const std::vector<std::string>& names) : dir_(std::move(dir)) {
    for (const std::string& name : names) used_[name] = false;
  }

  // The path of `name`, now used; `wanted_by` says who asks, for the failure.
  fs::path take(const std::string& name, const std::string& wanted_by) {
    auto file = used_.find(name);
    if (file == used_.end()) throw Failure{wanted_by + " needs " + name + ", which the page folder does not hold"};
    file->second = true;
    return dir_ / name;
  }

  // NAME.js, then the .js files directly inside NAME/, by name.
  std::vector<std::string> parts_of(const std::string& script) const {
    std::vector<std::string> parts;
    const std::string folder = script + "/";
    for (const auto& [name, used] : used_) {
      const bool in_folder = name.starts_with(folder) && name.find('/', folder.size()) == std::string::npos;
      if (name == script + ".js" || (in_folder && name.ends_with(".js"))) parts.push_back(name);
    }
    // The map keeps names in order; NAME.js ("." before "/") comes before the folder's files.
    return parts;
  }

  void check_all_used() const {
    for (const auto& [name, used] : used_) {
      if (used) continue;
      const std::string way = name.ends_with(".css") ? "inline it in a script or list it in PAGE_LOCAL_SHEETS"
                                                     : "name its script in PAGE_SCRIPTS";
      throw Failure{"page/" + name + " is part of no page script: " + way +
                    " (src/pages/CMakeLists.txt), or remove it"};
    }
  }

 private:
  fs::path dir_;
  std::map<std::string, bool> used_;
};

// The script text with every INLINE_CSS("x.css") replaced by the style text of x.css.
std::string inline_sheets(const std::string& script, const std::string& part, PageFolder& folder) {
  std::string out;
  std::size_t at = 0;
  for (std::size_t found = script.find(kInlineCss); found != std::string::npos;
       found = script.find(kInlineCss, at)) {
    const std::size_t name_start = found + kInlineCss.size();
    const std::size_t name_end = script.find("\")", name_start);
    if (name_end == std::string::npos) throw Failure{part + ": unterminated INLINE_CSS"};
    const fs::path sheet_path = fs::path(part).parent_path() / script.substr(name_start, name_end - name_start);
    const std::string sheet_name = sheet_path.lexically_normal().generic_string();
    const fs::path sheet = folder.take(sheet_name, part);
    out.append(script, at, found - at);
    out += corvale::quote_js_string(sheet_text(read_file(sheet), true, sheet));
    at = name_end + 2;
  }
  out.append(script, at, std::string::npos);
  return out;
}

// Appends a part of a script: the mark naming its file, then its text on whole lines, so that
// the part's lines follow the mark one for one.
void append_part(std::string& out, const std::string& part, const std::string& text) {
  out.append(corvale::kPageScriptPartMark);
  out.append("page/");
  out.append(part);
  out.push_back('\n');
  out.append(text);
  if (!text.empty() && text.back() != '\n') out.push_back('\n');
}

// The call of a script's main function. A throw as it starts is reported with the script's
// name, and the scripts after it still start.
std::string guarded_start(const std::string& name) {
  std::string out = "try {\n  ";
  out.append(name);
  out.append("(kit);\n} catch (error) {\n  console.error(\"The page script ");
  out.append(name);
  out.append(" did not start:\", error);\n}\n");
  return out;
}

std::string build_script(PageFolder& folder, const std::string& name, const std::optional<std::string>& kit) {
  std::string out = "// The page script \"" + name + "\", built from the front-end folder's page/ files.\n";
  if (kit) {
    append_part(out, *kit, read_file(folder.take(*kit, "the kit")));
    out += "const kit = pageKit();\n";
  }
  out += "(function () {\n";
  bool has_entry = false;
  const std::vector<std::string> parts = folder.parts_of(name);
  if (parts.empty()) throw Failure{"no files for the page script " + name};
  for (const std::string& part : parts) {
    const std::string text = inline_sheets(read_file(folder.take(part, "the page script " + name)), part, folder);
    has_entry = has_entry || text.find("function " + name + "(kit)") != std::string::npos;
    append_part(out, part, text);
  }
  if (!has_entry) throw Failure{"the page script " + name + " declares no function " + name + "(kit)"};
  out += guarded_start(name);
  out += "})();\n";
  return out;
}

// A script's name is its main function's name and its file's: letters, digits and "_".
void check_script_name(const std::string& name) {
  const bool plain = !name.empty() && !(name[0] >= '0' && name[0] <= '9') &&
                     std::all_of(name.begin(), name.end(), [](char c) {
                       return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
                     });
  if (!plain) throw Failure{"the page script name " + name + " is not a plain identifier"};
}

std::string script_list_source(const std::vector<std::string>& scripts) {
  std::string out =
      "// Generated by page_builder from the list of page scripts. Do not edit.\n"
      "#include \"pages/page_script.h\"\n\n"
      "#include <array>\n\n"
      "namespace corvale {\n\n"
      "std::span<const std::string_view> page_script_names() {\n"
      "  static constexpr std::array<std::string_view, " +
      std::to_string(scripts.size()) + "> kNames = {\n";
  for (const std::string& script : scripts) out += "      \"" + script + ".js\",\n";
  out +=
      "  };\n"
      "  return kNames;\n"
      "}\n\n"
      "}  // namespace corvale\n";
  return out;
}

int run(const std::vector<std::string>& args) {
  if (args.size() < 2) {
    throw Failure{"usage: page_builder OUT_DIR PAGE_DIR --files FILE... --kit FILE --scripts NAME... "
                  "--local-sheets FILE... --script-list OUT.cpp"};
  }
  const fs::path out_dir = args[0];
  const fs::path page_dir = args[1];
  std::optional<std::string> kit;
  std::optional<fs::path> script_list;
  std::vector<std::string> files;
  std::vector<std::string> scripts;
  std::vector<std::string> sheets;
  std::vector<std::string>* list = nullptr;
  for (std::size_t i = 2; i < args.size(); ++i) {
    if (args[i] == "--kit" && i + 1 < args.size()) {
      kit = args[++i];
    } else if (args[i] == "--script-list" && i + 1 < args.size()) {
      script_list = args[++i];
    } else if (args[i] == "--files") {
      list = &files;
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
  if (!kit || !script_list || scripts.empty()) throw Failure{"a kit, a script list and at least one script are needed"};
  PageFolder folder(page_dir, files);
  for (std::size_t i = 0; i < scripts.size(); ++i) {
    check_script_name(scripts[i]);
    write_if_changed(out_dir / (scripts[i] + ".js"), build_script(folder, scripts[i], i == 0 ? kit : std::nullopt));
  }
  for (const std::string& sheet : sheets) {
    const fs::path source = folder.take(sheet, "the local sheets");
    write_if_changed(out_dir / (source.stem().string() + ".local.css"), sheet_text(read_file(source), false, source));
  }
  folder.check_all_used();
  write_if_changed(*script_list, script_list_source(scripts));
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
