# Installs the engine from a build tree into a fresh prefix, then configures,
# builds and runs the consumer project against it:
#   cmake -DBUILD_DIR=... -DWORK_DIR=... -DSOURCE_DIR=... [-DTOOLCHAIN=...]
#         [-DEMULATOR=...] -P run-consumer.cmake
file(REMOVE_RECURSE "${WORK_DIR}")
set(_prefix "${WORK_DIR}/prefix")

function(run)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE _rc OUTPUT_VARIABLE _out ERROR_VARIABLE _out)
  message("${_out}")
  if(NOT _rc EQUAL 0)
    message(FATAL_ERROR "failed (${_rc}): ${ARGN}")
  endif()
  set(_out "${_out}" PARENT_SCOPE)
endfunction()

run("${CMAKE_COMMAND}" --install "${BUILD_DIR}" --prefix "${_prefix}")

set(_configure -S "${SOURCE_DIR}" -B "${WORK_DIR}/build" -G Ninja -DCMAKE_BUILD_TYPE=Release)
if(TOOLCHAIN)
  # A cross toolchain searches packages under its own root only: name the
  # package's directory instead.
  list(APPEND _configure "-DCMAKE_TOOLCHAIN_FILE=${TOOLCHAIN}" "-DPortico_DIR=${_prefix}/lib/cmake/Portico")
else()
  list(APPEND _configure "-DCMAKE_PREFIX_PATH=${_prefix}")
endif()
run("${CMAKE_COMMAND}" ${_configure})
run("${CMAKE_COMMAND}" --build "${WORK_DIR}/build")

file(GLOB _program "${WORK_DIR}/build/consumer" "${WORK_DIR}/build/consumer.exe")
run(${EMULATOR} ${_program})
if(NOT _out MATCHES "consumer ok 1\\.0\\.0")
  message(FATAL_ERROR "unexpected output: ${_out}")
endif()
