# Installs the build into a fresh prefix and uses the installed programs alone: kvl-build makes a
# bundle, kelvane-runner prints its options and runs the bundle headless; every library they load
# resolves from the system, none from the build folder.
# -DBUILD=<build folder> -DWORK=<scratch folder>
file(REMOVE_RECURSE ${WORK})
set(prefix ${WORK}/prefix)
execute_process(COMMAND ${CMAKE_COMMAND} --install ${BUILD} --prefix ${prefix}
                RESULT_VARIABLE rc OUTPUT_QUIET ERROR_VARIABLE err)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "cmake --install failed (${rc}): ${err}")
endif()

set(failure "")
foreach(program kelvane-runner kvl-build)
  if(NOT EXISTS ${prefix}/bin/${program})
    string(APPEND failure "${prefix}/bin/${program} is not installed\n")
    continue()
  endif()
  execute_process(COMMAND ldd ${prefix}/bin/${program} OUTPUT_VARIABLE libs ERROR_VARIABLE libs)
  string(FIND "${libs}" "${BUILD}" inBuild)
  if(libs MATCHES "not found" OR NOT inBuild EQUAL -1)
    string(APPEND failure "${program} needs libraries it cannot find from the prefix:\n${libs}\n")
  endif()
endforeach()

if(failure STREQUAL "")
  execute_process(COMMAND ${prefix}/bin/kelvane-runner --help
                  RESULT_VARIABLE rc OUTPUT_VARIABLE help ERROR_VARIABLE e)
  if(NOT rc EQUAL 0 OR NOT help MATCHES "-game FILE" OR NOT help MATCHES "--headless")
    string(APPEND failure "kelvane-runner --help (${rc}):\n${help}${e}\n")
  endif()

  file(WRITE ${WORK}/game.kvs [=[
.header version 17
.header display_name "Installed"
.header room_order 0
.room rm_main 64 48 60
.function show_debug_message
.global init
.code init
    push.s "the installed runner ran"
    conv.s.v
    call.i show_debug_message 1
    popz.v
    exit
.end
]=])
  execute_process(COMMAND ${prefix}/bin/kvl-build bundle ${WORK}/bundle ${WORK}/game.kvs
                  RESULT_VARIABLE rc OUTPUT_VARIABLE o ERROR_VARIABLE e)
  if(NOT rc EQUAL 0 OR NOT EXISTS ${WORK}/bundle/games/game.ios)
    string(APPEND failure "kvl-build bundle (${rc}):\n${o}${e}\n")
  else()
    execute_process(COMMAND ${CMAKE_COMMAND} -E env XDG_DATA_HOME=${WORK}/data SDL_AUDIODRIVER=dummy
                            ${prefix}/bin/kelvane-runner -game ${WORK}/bundle/games/game.ios -noaudio
                            --headless --frames 3
                    WORKING_DIRECTORY ${WORK} TIMEOUT 60 RESULT_VARIABLE rc OUTPUT_VARIABLE o ERROR_VARIABLE e)
    if(NOT rc EQUAL 0 OR NOT "${o}${e}" MATCHES "the installed runner ran")
      string(APPEND failure "the installed runner on the built bundle (${rc}):\n${o}${e}\n")
    endif()
  endif()
endif()

if(NOT failure STREQUAL "")
  message(FATAL_ERROR "${failure}")
endif()
file(REMOVE_RECURSE ${WORK})
