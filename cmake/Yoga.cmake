# Yoga, the flex layout engine of the UI layers. Debian does not package it; the npm package of
# react-native 0.77.3 carries its C++ core, so configuration fetches that package with npm into the
# build folder, checks it against a pinned SHA-1 and builds the core as the static library kv_yoga.
# Not a later release: from 0.89 its justify enumeration starts with "auto", which would shift every
# justify value the data file and the scripts hand over.
#
# KV_YOGA_TGZ may name an already fetched react-native-0.77.3.tgz (an offline build); it is checked
# the same way.

set(KV_YOGA_VERSION 0.77.3)
set(KV_YOGA_SHA1 a459f6e80eb4652e7ef70dda177dc9dda1ae86e6)
set(KV_YOGA_TGZ "" CACHE FILEPATH "react-native-${KV_YOGA_VERSION}.tgz to take Yoga from instead of npm")

set(_yoga_dir ${CMAKE_BINARY_DIR}/_deps/yoga)
set(_yoga_tgz ${_yoga_dir}/react-native-${KV_YOGA_VERSION}.tgz)
set(_yoga_src ${_yoga_dir}/package/ReactCommon/yoga)

function(_kv_yoga_sha1_ok file out)
  set(${out} FALSE PARENT_SCOPE)
  if(EXISTS ${file})
    file(SHA1 ${file} _sum)
    if(_sum STREQUAL KV_YOGA_SHA1)
      set(${out} TRUE PARENT_SCOPE)
    endif()
  endif()
endfunction()

if(NOT EXISTS ${_yoga_src}/yoga/Yoga.h)
  file(MAKE_DIRECTORY ${_yoga_dir})
  _kv_yoga_sha1_ok(${_yoga_tgz} _ok)
  if(NOT _ok AND KV_YOGA_TGZ)
    file(COPY_FILE ${KV_YOGA_TGZ} ${_yoga_tgz})
    _kv_yoga_sha1_ok(${_yoga_tgz} _ok)
  endif()
  if(NOT _ok)
    find_program(KV_NPM npm)
    if(NOT KV_NPM)
      message(FATAL_ERROR "Yoga: npm is needed to fetch react-native@${KV_YOGA_VERSION} (scripts/install-deps.sh installs it)")
    endif()
    message(STATUS "Yoga: npm pack react-native@${KV_YOGA_VERSION}")
    execute_process(COMMAND ${KV_NPM} pack --silent react-native@${KV_YOGA_VERSION}
                    WORKING_DIRECTORY ${_yoga_dir} RESULT_VARIABLE _rc OUTPUT_QUIET)
    _kv_yoga_sha1_ok(${_yoga_tgz} _ok)
    if(NOT _rc EQUAL 0 OR NOT _ok)
      file(REMOVE ${_yoga_tgz})
      message(FATAL_ERROR "Yoga: react-native-${KV_YOGA_VERSION}.tgz missing or its SHA-1 is not ${KV_YOGA_SHA1}")
    endif()
  endif()
  file(ARCHIVE_EXTRACT INPUT ${_yoga_tgz} DESTINATION ${_yoga_dir}
       PATTERNS package/ReactCommon/yoga/yoga package/LICENSE)
  if(NOT EXISTS ${_yoga_src}/yoga/Yoga.h)
    message(FATAL_ERROR "Yoga: the package holds no ReactCommon/yoga/yoga")
  endif()
endif()

# Its own CMakeLists forces -Werror; the sources are few enough to list here.
file(GLOB_RECURSE _yoga_cpp ${_yoga_src}/yoga/*.cpp)
add_library(kv_yoga STATIC ${_yoga_cpp})
target_include_directories(kv_yoga SYSTEM PUBLIC ${_yoga_src})
target_compile_features(kv_yoga PUBLIC cxx_std_20)
# Third-party code: its warnings are not ours to mend.
target_compile_options(kv_yoga PRIVATE -w)
