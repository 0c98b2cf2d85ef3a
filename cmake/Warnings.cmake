# Shared warning set for every target of the project.
add_library(corvale_warnings INTERFACE)
target_compile_options(corvale_warnings INTERFACE -Wall -Wextra -Wpedantic -Wshadow
  -Wnon-virtual-dtor -Wold-style-cast -Wcast-align -Wunused -Woverloaded-virtual
  -Wnull-dereference -Wformat=2 -Wimplicit-fallthrough)
if(CORVALE_WERROR)
  target_compile_options(corvale_warnings INTERFACE -Werror)
endif()
