# Each library sees the headers of its own folder and of the libraries it links, nothing
# more: its include root is a folder of the build tree holding one link per folder it owns,
# so "#include "shell/..."" from a library below the shell finds no such file.
#
#   corvale_include_root(<target> <name>=<folder> ...)
#
# <name> is the path the includes use ("base", "backend/gtk"), <folder> the source folder.
function(corvale_include_root target)
  set(root ${CMAKE_BINARY_DIR}/include-roots/${target})
  foreach(entry IN LISTS ARGN)
    string(REGEX MATCH "^[^=]+" name "${entry}")
    string(REGEX REPLACE "^[^=]+=" "" folder "${entry}")
    get_filename_component(parent ${root}/${name} DIRECTORY)
    file(MAKE_DIRECTORY ${parent})
    file(CREATE_LINK ${folder} ${root}/${name} SYMBOLIC)
  endforeach()
  target_include_directories(${target} PUBLIC ${root})
endfunction()
