# playform_library(NAME [SUBFOLDERS] [DEPS libs...]): the static library of one
# code folder, built from every .cpp file in that folder; with SUBFOLDERS also
# from every .cpp file in its topic subfolders (graphics/images/, ...).
function(playform_library name)
  cmake_parse_arguments(ARG "SUBFOLDERS" "" "DEPS" ${ARGN})
  if(ARG_SUBFOLDERS)
    file(GLOB_RECURSE sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  else()
    file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  endif()
  add_library(${name} STATIC ${sources})
  target_link_libraries(${name} PUBLIC ${ARG_DEPS})
  if(PLAYFORM_SANITIZE)
    target_precompile_headers(${name} PRIVATE
      "$<$<COMPILE_LANGUAGE:CXX>:${PROJECT_SOURCE_DIR}/base/precompiled_std.h>")
  endif()
  set_property(GLOBAL APPEND PROPERTY PLAYFORM_LIBRARIES ${name})
endfunction()

# Folders depend on each other both ways (the value model calls into script
# objects and back); programs link every folder library as one rescanned group.
function(playform_finish_libraries)
  get_property(libs GLOBAL PROPERTY PLAYFORM_LIBRARIES)
  list(JOIN libs "," joined)
  add_library(playform_libs INTERFACE)
  target_link_libraries(playform_libs INTERFACE "$<LINK_GROUP:RESCAN,${joined}>")
endfunction()
