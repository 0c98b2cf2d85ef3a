# Staging of the front-end folder (app-shell/) for the packer and the page builder.

# Editor and VCS leftovers beside the front-end files: hidden files (".#x" lock links,
# ".x.swp"), backups ("x~", "#x#") and what a patch leaves behind ("x.orig", "x.rej").
# They are neither staged nor packed nor built into a page script.
set(FRONT_END_LEFTOVER "^\\.|~$|^#.*#$|\\.orig$|\\.rej$")

# Configures (".in") or copies each of `sources`, paths relative to `dir`, into `stage`;
# sets `names_var` to the staged names and `staged_var` to their paths. Leftovers are
# passed over.
function(stage_front_end_files dir stage sources names_var staged_var)
  set(names "")
  set(staged "")
  foreach(source IN LISTS sources)
    get_filename_component(leaf "${source}" NAME)
    if(leaf MATCHES "${FRONT_END_LEFTOVER}")
      continue()
    endif()
    if(source MATCHES "\\.in$")
      string(REGEX REPLACE "\\.in$" "" name "${source}")
      configure_file(${dir}/${source} ${stage}/${name} @ONLY)
    else()
      set(name "${source}")
      configure_file(${dir}/${source} ${stage}/${name} COPYONLY)
    endif()
    if(name IN_LIST names)
      message(FATAL_ERROR "${dir} holds both ${name} and ${name}.in")
    endif()
    list(APPEND names ${name})
    list(APPEND staged ${stage}/${name})
  endforeach()
  set(${names_var} ${names} PARENT_SCOPE)
  set(${staged_var} ${staged} PARENT_SCOPE)
endfunction()
