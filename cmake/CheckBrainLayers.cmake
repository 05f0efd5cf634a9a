# cmake -DROOT=<brain folder> -DLAYERS=<folders, lowest first> -DSTAMP=<file> -P CheckBrainLayers.cmake
#
# Fails when a source of the brain includes a header of a layer above its own:
# a file may include its own folder's headers and those of the folders listed
# before it. "session" stands for the files directly in the brain folder; the
# tests may include anything.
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

file(GLOB_RECURSE sources RELATIVE ${ROOT} ${ROOT}/*.h ${ROOT}/*.cpp)
list(FILTER sources EXCLUDE REGEX "^tests/")
set(wrong "")
foreach(source IN LISTS sources)
  vesk_layer_of(${source} own)
  if(own LESS 0)
    string(APPEND wrong "\n  brain/${source}: its folder is in no layer (add it to the brain's layer list)")
    continue()
  endif()
  file(STRINGS ${ROOT}/${source} includes REGEX "^[ \t]*#[ \t]*include[ \t]*\"brain/")
  foreach(line IN LISTS includes)
    string(REGEX REPLACE "^[ \t]*#[ \t]*include[ \t]*\"brain/([^\"]+)\".*" "\\1" header "${line}")
    vesk_layer_of(${header} theirs)
    if(theirs LESS 0 OR theirs GREATER own)
      list(GET layers ${own} own_name)
      string(APPEND wrong "\n  brain/${source} (layer ${own_name}) includes brain/${header}, which is not below it")
    endif()
  endforeach()
endforeach()

if(wrong)
  file(REMOVE ${STAMP})
  message(FATAL_ERROR "The brain's layers depend one way (${LAYERS}, lowest first):${wrong}")
endif()
file(TOUCH ${STAMP})
