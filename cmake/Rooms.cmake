# Rooms: every part of the programmer is a library whose include root, made in the build tree at
# configure time, holds a link to that part's own folder and nothing else. A library sees another
# part only through the root of a library it links to, so an include of a part above it (one it
# does not link to) fails to compile. Includes keep their spellings ("plan/flash_plan.h"); the
# programmer/ folder itself is on no include path.
set(KELVO_ROOMS_DIR ${CMAKE_BINARY_DIR}/rooms)

# kelvo_room(TARGET FOLDER [HEADERS name...])
#   FOLDER is the part's folder under programmer/; the root links it under its own name.
#   HEADERS, for the bottom layers whose headers are included by bare name ("kelvo_loader.h"):
#   the root links each of those files instead of the folder.
function(kelvo_room target folder)
  cmake_parse_arguments(room "" "" "HEADERS" ${ARGN})
  set(root ${KELVO_ROOMS_DIR}/${target})
  set(source ${PROJECT_SOURCE_DIR}/programmer/${folder})
  file(REMOVE_RECURSE ${root})
  file(MAKE_DIRECTORY ${root})
  if(room_HEADERS)
    foreach(header IN LISTS room_HEADERS)
      if(NOT EXISTS ${source}/${header})
        message(FATAL_ERROR "kelvo_room(${target}): no ${folder}/${header}")
      endif()
      file(CREATE_LINK ${source}/${header} ${root}/${header} SYMBOLIC)
    endforeach()
  else()
    file(CREATE_LINK ${source} ${root}/${folder} SYMBOLIC)
  endif()
  get_target_property(type ${target} TYPE)
  if(type STREQUAL "INTERFACE_LIBRARY")
    target_include_directories(${target} INTERFACE ${root})
    # A part of headers only compiles nothing of its own, so each header is compiled alone here,
    # seeing only its room and what the part links to.
    set(probes)
    foreach(header IN LISTS room_HEADERS)
      get_filename_component(stem ${header} NAME_WE)
      set(probe ${KELVO_ROOMS_DIR}/${target}_probes/${stem}.cpp)
      file(WRITE ${probe}.new "#include \"${header}\"\n")
      file(COPY_FILE ${probe}.new ${probe} ONLY_IF_DIFFERENT)
      list(APPEND probes ${probe})
    endforeach()
    add_library(${target}_headers OBJECT ${probes})
    target_link_libraries(${target}_headers PRIVATE ${target})
    kelvo_warnings(${target}_headers)
  else()
    target_include_directories(${target} PUBLIC ${root})
  endif()
endfunction()
