# The layer check: every quoted include of a product source must resolve to a
# file of its own layer or of a layer below it. The compiler already refuses
# most upward includes (each layer target sees only the headers below it);
# this catches the rest: a sub-folder of a lower layer's folder (the
# interface's "mock/...") and includes through "../".
#
#   cmake -DSOURCE_DIR=<repo> -DSTAMP=<file> -P check_layers.cmake
cmake_minimum_required(VERSION 3.22)

# Folders, most specific first, and the layer each holds.
set(LAYER_FOLDERS
  "base/=base"
  "instrument/native/=native"
  "instrument/mock/=mock"
  "instrument/=instrument"
  "registry/=registry"
  "src/webapp/=http"
  "src/app/=app")
# The layers each layer may include from (itself included).
set(MAY_USE_base base)
set(MAY_USE_instrument base instrument)
set(MAY_USE_native base instrument native)
set(MAY_USE_mock base instrument mock)
set(MAY_USE_registry base instrument registry)
set(MAY_USE_http base instrument mock registry http)
set(MAY_USE_app base instrument registry http app)
# Where quoted includes are looked for, after the including file's own folder.
set(INCLUDE_ROOTS base instrument registry src/webapp src/app)

function(layer_of relative out)
  foreach(entry IN LISTS LAYER_FOLDERS)
    string(REPLACE "=" ";" pair "${entry}")
    list(GET pair 0 folder)
    list(GET pair 1 layer)
    string(FIND "${relative}" "${folder}" at)
    if(at EQUAL 0)
      set(${out} ${layer} PARENT_SCOPE)
      return()
    endif()
  endforeach()
  set(${out} "" PARENT_SCOPE)
endfunction()

file(GLOB_RECURSE sources RELATIVE ${SOURCE_DIR}
  ${SOURCE_DIR}/base/*.h ${SOURCE_DIR}/base/*.cpp
  ${SOURCE_DIR}/instrument/*.h ${SOURCE_DIR}/instrument/*.cpp
  ${SOURCE_DIR}/registry/*.h ${SOURCE_DIR}/registry/*.cpp
  ${SOURCE_DIR}/src/*.h ${SOURCE_DIR}/src/*.cpp)
set(violations "")
foreach(source IN LISTS sources)
  layer_of(${source} layer)
  if(NOT layer)
    continue()
  endif()
  file(STRINGS ${SOURCE_DIR}/${source} includes REGEX "^[ \t]*#[ \t]*include[ \t]*\"")
  get_filename_component(own_folder ${SOURCE_DIR}/${source} DIRECTORY)
  foreach(line IN LISTS includes)
    string(REGEX REPLACE "^[ \t]*#[ \t]*include[ \t]*\"([^\"]+)\".*" "\\1" name "${line}")
    set(candidates ${own_folder}/${name})
    foreach(root IN LISTS INCLUDE_ROOTS)
      list(APPEND candidates ${SOURCE_DIR}/${root}/${name})
    endforeach()
    foreach(candidate IN LISTS candidates)
      if(EXISTS ${candidate})
        file(REAL_PATH ${candidate} found)
        file(RELATIVE_PATH found_relative ${SOURCE_DIR} ${found})
        layer_of(${found_relative} found_layer)
        if(found_layer AND NOT found_layer IN_LIST MAY_USE_${layer})
          string(APPEND violations
            "  ${source} (layer ${layer}) includes ${found_relative} (layer ${found_layer})\n")
        endif()
        break()
      endif()
    endforeach()
  endforeach()
endforeach()
if(violations)
  message(FATAL_ERROR "Includes against the layering:\n${violations}"
    "A layer may include only from itself and the layers below it (MAY_USE_* in cmake/check_layers.cmake).")
endif()
file(TOUCH ${STAMP})
