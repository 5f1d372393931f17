# qmx_library(NAME [INTERFACE] SOURCES...): a library of one folder's units.
#
# Code includes a header by its path from the project root ("files/time/TimeIndex.h"). Each
# library publishes only its own headers: under build/include/NAME/ it links every header it
# lists at that path, and that folder is its include directory. So a unit reaches a header only
# through a library that it (or a library it uses) declares in target_link_libraries; a header of
# an undeclared folder, or a widget header in a library that does not link Qt6::Widgets, is not
# found and the build fails there.
function(qmx_library name)
  cmake_parse_arguments(arg "INTERFACE" "" "" ${ARGN})
  set(sources ${arg_UNPARSED_ARGUMENTS})
  set(root ${CMAKE_BINARY_DIR}/include/${name})
  foreach(source IN LISTS sources)
    if(NOT source MATCHES "\\.h$")
      continue()
    endif()
    get_filename_component(absolute ${source} ABSOLUTE)
    file(RELATIVE_PATH relative ${PROJECT_SOURCE_DIR} ${absolute})
    set(link ${root}/${relative})
    if(NOT IS_SYMLINK ${link})
      get_filename_component(folder ${link} DIRECTORY)
      file(MAKE_DIRECTORY ${folder})
      file(CREATE_LINK ${absolute} ${link} SYMBOLIC)
    endif()
  endforeach()
  if(arg_INTERFACE)
    add_library(${name} INTERFACE ${sources})
    target_include_directories(${name} INTERFACE ${root})
  else()
    add_library(${name} STATIC ${sources})
    target_include_directories(${name} PUBLIC ${root})
  endif()
endfunction()
