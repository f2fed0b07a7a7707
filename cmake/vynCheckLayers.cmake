# Checks that every folder of the library includes only its own headers and those of
# the folders below it, so that the layers depend one way.
#   cmake -DSOURCE_DIR=<dir> "-DLAYERS=rtl;platform;..." -P vynCheckLayers.cmake
# LAYERS runs from the bottom up. A quoted include that names a header of a higher
# folder fails the check with the file, the line and both folders.
if(NOT SOURCE_DIR OR NOT LAYERS)
  message(FATAL_ERROR "usage: cmake -DSOURCE_DIR=<dir> -DLAYERS=<bottom;...;top> -P vynCheckLayers.cmake")
endif()
get_filename_component(SOURCE_DIR ${SOURCE_DIR} ABSOLUTE)

# Which folder each header lives in, and each folder's rank from the bottom.
set(rank 0)
foreach(layer IN LISTS LAYERS)
  if(NOT IS_DIRECTORY ${SOURCE_DIR}/${layer})
    message(FATAL_ERROR "layer folder ${SOURCE_DIR}/${layer} does not exist")
  endif()
  set(rank_${layer} ${rank})
  math(EXPR rank "${rank} + 1")
  file(GLOB headers RELATIVE ${SOURCE_DIR}/${layer} ${SOURCE_DIR}/${layer}/*.h)
  foreach(header IN LISTS headers)
    if(DEFINED home_${header})
      message(FATAL_ERROR "${header} is in both ${home_${header}} and ${layer}: includes by name would be ambiguous")
    endif()
    set(home_${header} ${layer})
  endforeach()
endforeach()

set(violations 0)
foreach(layer IN LISTS LAYERS)
  file(GLOB files ${SOURCE_DIR}/${layer}/*.h ${SOURCE_DIR}/${layer}/*.cpp)
  foreach(file IN LISTS files)
    file(STRINGS ${file} lines REGEX "^[ \t]*#[ \t]*include[ \t]*\"")
    foreach(line IN LISTS lines)
      string(REGEX REPLACE "^[ \t]*#[ \t]*include[ \t]*\"([^\"]*)\".*" "\\1" included "${line}")
      get_filename_component(name "${included}" NAME)
      if(NOT DEFINED home_${name})
        continue()  # a header outside the library's folders
      endif()
      set(target ${home_${name}})
      if(rank_${target} GREATER rank_${layer})
        file(RELATIVE_PATH shown ${SOURCE_DIR} ${file})
        message(SEND_ERROR "${shown}: includes ${name} of ${target}/, which is above ${layer}/")
        math(EXPR violations "${violations} + 1")
      endif()
    endforeach()
  endforeach()
endforeach()

if(violations GREATER 0)
  message(FATAL_ERROR "${violations} include(s) against the layer order ${LAYERS}")
endif()
