# Runs one fuzz target for ctest (see CMakeLists.txt):
#   MODE=Replay   every committed input (corpus/<NAME>, regressions/<NAME>)
#                 once; the inputs of mended faults must not fail again
#   MODE=Explore  fuzzing for SECONDS from a scratch copy of the corpus; new
#                 inputs stay in the scratch directory, a failing input is
#                 written next to it (crash-*, leak-*, timeout-*, oom-*)
# FUZZER, SOURCE_DIR (fuzz/), NAME, WORK_DIR, SECONDS are given by the test.
set(_corpus "${SOURCE_DIR}/corpus/${NAME}")
set(_regressions "${SOURCE_DIR}/regressions/${NAME}")
set(_dir "${WORK_DIR}/${MODE}")
file(REMOVE_RECURSE "${_dir}")
file(MAKE_DIRECTORY "${_dir}")

# One input longer than a few seconds is a hang; the memory limit keeps a
# runaway allocation from disturbing the machine.
set(_options -timeout=10 -rss_limit_mb=1024 -max_len=4096 "-artifact_prefix=${_dir}/")
if(EXISTS "${SOURCE_DIR}/${NAME}.dict")
  list(APPEND _options "-dict=${SOURCE_DIR}/${NAME}.dict")
endif()

if(MODE STREQUAL "Replay")
  file(GLOB _inputs LIST_DIRECTORIES false "${_corpus}/*" "${_regressions}/*")
  list(LENGTH _inputs _count)
  if(_count EQUAL 0)
    message(FATAL_ERROR "no committed inputs for ${NAME}")
  endif()
  execute_process(COMMAND "${FUZZER}" ${_options} ${_inputs} RESULT_VARIABLE _rc)
elseif(MODE STREQUAL "Explore")
  file(COPY "${_corpus}/" DESTINATION "${_dir}/corpus")
  execute_process(COMMAND "${FUZZER}" ${_options} -max_total_time=${SECONDS} -print_final_stats=1
                          "${_dir}/corpus" RESULT_VARIABLE _rc)
else()
  message(FATAL_ERROR "unknown MODE '${MODE}'")
endif()

if(NOT _rc EQUAL 0)
  message(FATAL_ERROR "fuzz_${NAME} (${MODE}) failed with ${_rc}; the failing input is in ${_dir}")
endif()
