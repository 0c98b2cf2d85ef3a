# The staging of the front-end folder on a small folder that holds editor and VCS leftovers
# beside its files, in the folder itself and in page/: only the files are staged, each under
# its configured name.
#   cmake -DSOURCE_DIR=<checkout> -DWORK=<scratch folder> -P front_end_files_check.cmake
cmake_minimum_required(VERSION 3.25)
include(${SOURCE_DIR}/cmake/FrontEndFiles.cmake)

set(dir ${WORK}/app-shell)
set(stage ${WORK}/stage)
file(REMOVE_RECURSE ${WORK})
set(files index.html startup.js.in page/menu.js page/desktop/panels.js)
set(leftovers index.html~ "#index.html#" index.html.orig index.html.rej .index.html.swp startup.js.in~
    startup.js.in.orig page/menu.js~ "page/#menu.js#" page/menu.js.orig page/desktop/panels.js.rej
    page/desktop/.panels.js.swp)
foreach(name IN LISTS files leftovers)
  file(WRITE ${dir}/${name} "@CONFIGURED@\n")
endforeach()
# An editor's lock: a link to nowhere.
file(CREATE_LINK "user@host.1234:1700000000" "${dir}/page/.#menu.js" SYMBOLIC)

set(CONFIGURED "configured")
file(GLOB_RECURSE sources LIST_DIRECTORIES false RELATIVE ${dir} ${dir}/*)
list(SORT sources)
stage_front_end_files(${dir} ${stage} "${sources}" names staged)

set(expected index.html page/desktop/panels.js page/menu.js startup.js)
if(NOT names STREQUAL expected)
  message(FATAL_ERROR "staged names: ${names}\nexpected: ${expected}")
endif()
file(GLOB_RECURSE in_stage LIST_DIRECTORIES false RELATIVE ${stage} ${stage}/*)
list(SORT in_stage)
if(NOT in_stage STREQUAL expected)
  message(FATAL_ERROR "the stage holds: ${in_stage}\nexpected: ${expected}")
endif()
file(READ ${stage}/startup.js configured)
if(NOT configured STREQUAL "configured\n")
  message(FATAL_ERROR "startup.js was not configured: ${configured}")
endif()
file(REMOVE_RECURSE ${WORK})
message(STATUS "only the front-end files are staged, without their leftovers")
