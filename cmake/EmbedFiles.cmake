# Turns files into a C++ table of (path, media type, bytes), generated at build time.
# Usage: cmake -DOUTPUT=... -DBASE=dir -DFILES="a;b" -P EmbedFiles.cmake
string(REPLACE "|" ";" FILES "${FILES}")
set(body "")
set(rows "")
set(index 0)
foreach(file IN LISTS FILES)
  file(READ "${BASE}/${file}" hex HEX)
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "'\\\\x\\1'," bytes "${hex}")
  file(SIZE "${BASE}/${file}" size)
  string(APPEND body "static const char kAsset${index}[] = {${bytes} 0};\n")
  get_filename_component(ext "${file}" LAST_EXT)
  set(mime "application/octet-stream")
  if(ext STREQUAL ".html")
    set(mime "text/html")
  elseif(ext STREQUAL ".js")
    set(mime "text/javascript")
  elseif(ext STREQUAL ".css")
    set(mime "text/css")
  elseif(ext STREQUAL ".png")
    set(mime "image/png")
  elseif(ext STREQUAL ".json")
    set(mime "application/json")
  endif()
  string(APPEND rows "  {\"/${file}\", \"${mime}\", std::string_view(kAsset${index}, ${size})},\n")
  math(EXPR index "${index} + 1")
endforeach()
file(WRITE "${OUTPUT}.tmp" "// Generated from the front-end folder. Do not edit.
#include \"assets.h\"

namespace corvale {
namespace {
${body}
const EmbeddedAsset kAssets[] = {
${rows}};
}  // namespace

std::span<const EmbeddedAsset> embedded_assets() { return kAssets; }

}  // namespace corvale
")
file(COPY_FILE "${OUTPUT}.tmp" "${OUTPUT}" ONLY_IF_DIFFERENT)
