# cmake -DROOT=<brain folder> -DLAYERS=<folders, lowest first> -DSTAMP=<file> -P CheckBrainLayers.cmake
#
# Fails when a source of the brain includes a header of a layer above its own:
# a file may include its own folder's headers and those of the folders listed
# before it. "session" stands for the files directly in the brain folder; the
# tests may include anything. An include is judged by the file it names as the
# compiler finds it: "" first beside the including file, then (like <>) from the
# top of the tree, where ROOT is brain/; ".." steps are followed.
if(NOT ROOT OR NOT LAYERS OR NOT STAMP)
  message(FATAL_ERROR "CheckBrainLayers.cmake needs ROOT, LAYERS and STAMP.")
endif()
string(REPLACE "," ";" layers "${LAYERS}")

# The layer of a path relative to the brain folder, or -1 for a folder in no layer.
function(vesk_layer_of path out)
  if(path MATCHES "^([^/]+)/")
    set(folder ${CMAKE_MATCH_1})
  else()
    set(folder session)
  endif()
  list(FIND layers ${folder} index)
  set(${out} ${index} PARENT_SCOPE)
endfunction()

# The header an include names, as a path relative to ROOT, or "" when it is
# not one of the brain's. `source` is the including file, relative to ROOT.
function(vesk_brain_header_of source line out)
  string(REGEX REPLACE "^[ \t]*#[ \t]*include[ \t]*([<\"])([^>\"]+)[>\"].*" "\\1;\\2" parts "${line}")
  list(GET parts 0 delimiter)
  list(GET parts 1 written)
  set(header "")
  if(delimiter STREQUAL "\"")
    get_filename_component(beside "brain/${source}" DIRECTORY)
    cmake_path(SET found NORMALIZE "${beside}/${written}")
    if(found MATCHES "^brain/(.+)$")
      if(EXISTS "${ROOT}/${CMAKE_MATCH_1}")
        set(header "${CMAKE_MATCH_1}")
      endif()
    endif()
  endif()
  if(header STREQUAL "")
    cmake_path(SET found NORMALIZE "${written}")
    if(found MATCHES "^brain/(.+)$")
      set(header "${CMAKE_MATCH_1}")
    endif()
  endif()
  set(${out} "${header}" PARENT_SCOPE)
endfunction()

file(GLOB_RECURSE sources RELATIVE ${ROOT} ${ROOT}/*.h ${ROOT}/*.cpp)
list(FILTER sources EXCLUDE REGEX "^tests/")
set(wrong "")
foreach(source IN LISTS sources)
  vesk_layer_of(${source} own)
  if(own LESS 0)
    string(APPEND wrong "\n  brain/${source}: its folder is in no layer (add it to the brain's layer list)")
    continue()
  endif()
  # Every include directive as the compiler reads it: continued lines joined,
  # then comments taken out from left to right, a block comment across lines
  # as one space (so an include inside one is gone, and a directive split by
  # one is whole). String and character literals are kept as they are, so a
  # "/*" inside one opens no comment. One whose header is not written out in
  # quotes or angle brackets (made by a macro, say) cannot be judged, so it is
  # refused.
  file(READ ${ROOT}/${source} text)
  string(REPLACE "\\\r\n" "" text "${text}")
  string(REPLACE "\\\n" "" text "${text}")
  string(REPLACE ";" " " text "${text}")
  # (Square brackets would group the list of pieces below; no header name has one.)
  string(REPLACE "[" "(" text "${text}")
  string(REPLACE "]" ")" text "${text}")
  string(REGEX MATCHALL "\"([^\"\\\n]|\\\\.)*\"|'([^'\\\n]|\\\\.)*'|//[^\n]*|/\\*([^*]|\\*+[^*/])*\\*+/"
         pieces "${text}")
  set(rest "${text}")
  set(text "")
  foreach(piece IN LISTS pieces)
    # The first place it appears is where it was found: any earlier would
    # have been found first.
    string(FIND "${rest}" "${piece}" at)
    string(SUBSTRING "${rest}" 0 ${at} before)
    string(LENGTH "${piece}" length)
    math(EXPR after "${at} + ${length}")
    string(SUBSTRING "${rest}" ${after} -1 rest)
    if(piece MATCHES "^[\"']")
      string(APPEND text "${before}${piece}")
    else()
      string(APPEND text "${before} ")
    endif()
  endforeach()
  string(APPEND text "${rest}")
  string(REGEX MATCHALL "\n[ \t]*#[ \t]*include[^\n]*" includes "\n${text}")
  foreach(line IN LISTS includes)
    string(STRIP "${line}" line)
    if(NOT line MATCHES "^#[ \t]*include[ \t]*[<\"][^>\"]+[>\"]")
      string(REGEX REPLACE "//.*$" "" shown "${line}")
      string(STRIP "${shown}" shown)
      string(APPEND wrong "\n  brain/${source} has an include the layer check cannot follow (${shown}): name the header in quotes or angle brackets")
      continue()
    endif()
    vesk_brain_header_of(${source} "${line}" header)
    if(header STREQUAL "")
      continue()
    endif()
    vesk_layer_of(${header} theirs)
    if(theirs LESS 0 OR theirs GREATER own)
      list(GET layers ${own} own_name)
      string(REGEX REPLACE "^[ \t]*#[ \t]*include[ \t]*([<\"]([^>\"]+)[>\"]).*" "\\1;\\2" parts "${line}")
      list(GET parts 0 written)
      list(GET parts 1 inside)
      if(inside STREQUAL "brain/${header}")
        set(named "brain/${header}")
      else()
        set(named "${written} (brain/${header})")
      endif()
      string(APPEND wrong "\n  brain/${source} (layer ${own_name}) includes ${named}, which is not below it")
    endif()
  endforeach()
endforeach()

if(wrong)
  file(REMOVE ${STAMP})
  message(FATAL_ERROR "The brain's layers depend one way (${LAYERS}, lowest first):${wrong}")
endif()
file(TOUCH ${STAMP})
