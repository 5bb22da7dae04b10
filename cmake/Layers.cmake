# The project's libraries stand in layers: each may use only layers below
# its own, so dependencies run one way and never in a circle. Two checks run
# at configure time and stop the build when they fail:
#   - every link between project libraries goes to a lower layer;
#   - every #include "folder/..." of a library's sources names its own folder
#     or a folder of a lower layer (a header-only use is still a dependency);
#   - every forward declaration ("class TName;") of a library's sources names
#     a type of its own folder or of a lower layer: naming a higher layer's
#     type, even without its header, is a dependency going up.
#
# kelvane_layer(LEVEL FOLDER TARGET): FOLDER's library TARGET stands at LEVEL.
# Libraries of one level are peers and may not use each other. The service
# (server/) stands beside the engine: it may use the shared layers below it,
# and no library may use it.

set_property(GLOBAL PROPERTY KELVANE_LAYER_TARGETS "")

function(kelvane_layer level folder target)
  set_property(GLOBAL APPEND PROPERTY KELVANE_LAYER_TARGETS ${target})
  set_property(GLOBAL PROPERTY KELVANE_LAYER_LEVEL_${target} ${level})
  set_property(GLOBAL PROPERTY KELVANE_LAYER_FOLDER_${target} ${folder})
  set_property(GLOBAL PROPERTY KELVANE_FOLDER_LEVEL_${folder} ${level})
endfunction()

# Where each class or struct of the layered libraries is defined: sets
# KELVANE_TYPE_FOLDER_<name> for every "class TName {" or "class TName :"
# (struct alike) in a header of a layered folder.
function(kelvane_index_types targets)
  foreach(target ${targets})
    if(NOT TARGET ${target})
      continue()
    endif()
    get_property(folder GLOBAL PROPERTY KELVANE_LAYER_FOLDER_${target})
    get_target_property(source_dir ${target} SOURCE_DIR)
    file(GLOB headers ${source_dir}/*.h)
    foreach(header ${headers})
      file(STRINGS ${header} lines REGEX "^(class|struct) T[A-Za-z0-9_]+( final)? *[:{]")
      foreach(line ${lines})
        string(REGEX REPLACE "^(class|struct) (T[A-Za-z0-9_]+).*" "\\2" type "${line}")
        set_property(GLOBAL PROPERTY KELVANE_TYPE_FOLDER_${type} ${folder})
      endforeach()
    endforeach()
  endforeach()
endfunction()

function(kelvane_check_layers)
  get_property(targets GLOBAL PROPERTY KELVANE_LAYER_TARGETS)
  kelvane_index_types("${targets}")
  set(errors "")
  set(links 0)
  set(includes 0)
  set(declarations 0)
  foreach(target ${targets})
    if(NOT TARGET ${target})
      continue()
    endif()
    get_property(level GLOBAL PROPERTY KELVANE_LAYER_LEVEL_${target})
    get_property(folder GLOBAL PROPERTY KELVANE_LAYER_FOLDER_${target})

    get_target_property(direct ${target} LINK_LIBRARIES)
    get_target_property(interface ${target} INTERFACE_LINK_LIBRARIES)
    set(dependencies "")
    foreach(dependency ${direct} ${interface})
      if(dependency AND dependency IN_LIST targets)
        list(APPEND dependencies ${dependency})
      endif()
    endforeach()
    list(REMOVE_DUPLICATES dependencies)
    foreach(dependency ${dependencies})
      get_property(below GLOBAL PROPERTY KELVANE_LAYER_LEVEL_${dependency})
      math(EXPR links "${links} + 1")
      if(dependency STREQUAL "kelvane_server" OR NOT below LESS level)
        string(APPEND errors "  link ${target} (${level}) -> ${dependency} (${below})\n")
      endif()
    endforeach()

    get_target_property(sources ${target} SOURCES)
    get_target_property(source_dir ${target} SOURCE_DIR)
    file(GLOB headers ${source_dir}/*.h)
    foreach(source ${sources} ${headers})
      if(NOT IS_ABSOLUTE ${source})
        set(source ${source_dir}/${source})
      endif()
      if(NOT EXISTS ${source} OR source MATCHES "/generated/")
        continue()
      endif()
      file(STRINGS ${source} declared REGEX "^(class|struct) T[A-Za-z0-9_]+;")
      foreach(line ${declared})
        string(REGEX REPLACE "^(class|struct) (T[A-Za-z0-9_]+);.*" "\\2" type "${line}")
        get_property(type_folder GLOBAL PROPERTY KELVANE_TYPE_FOLDER_${type})
        if("${type_folder}" STREQUAL "" OR type_folder STREQUAL folder)
          continue()
        endif()
        math(EXPR declarations "${declarations} + 1")
        get_property(type_level GLOBAL PROPERTY KELVANE_FOLDER_LEVEL_${type_folder})
        if(type_folder STREQUAL "server" OR NOT type_level LESS level)
          file(RELATIVE_PATH shown ${CMAKE_SOURCE_DIR} ${source})
          string(APPEND errors "  declaration ${shown} (${level}) -> ${type} of ${type_folder}/ (${type_level})\n")
        endif()
      endforeach()
      file(STRINGS ${source} lines REGEX "^#include \"[a-z_]+/")
      foreach(line ${lines})
        string(REGEX REPLACE "^#include \"([a-z_]+)/.*" "\\1" used ${line})
        math(EXPR includes "${includes} + 1")
        if(used STREQUAL folder)
          continue()
        endif()
        get_property(used_level GLOBAL PROPERTY KELVANE_FOLDER_LEVEL_${used})
        if(used STREQUAL "server" OR "${used_level}" STREQUAL "" OR NOT used_level LESS level)
          file(RELATIVE_PATH shown ${CMAKE_SOURCE_DIR} ${source})
          string(APPEND errors "  include ${shown} (${level}) -> ${used}/ (${used_level})\n")
        endif()
      endforeach()
    endforeach()
  endforeach()
  if(errors)
    message(FATAL_ERROR "Dependencies that go up or sideways between layers:\n${errors}")
  endif()
  list(LENGTH targets count)
  message(STATUS "Layers: ${count} libraries, ${links} links, ${includes} includes and ${declarations} forward "
                 "declarations checked, all going down")
endfunction()
