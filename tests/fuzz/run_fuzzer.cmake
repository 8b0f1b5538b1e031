# Runs the fuzzer for a fixed count from a fixed seed on a fresh copy of the
# seed corpus. Any finding (crash, sanitizer report, leak, memory limit) makes
# libFuzzer exit non-zero and leaves the input under ${WORK}/artifacts.
# ASan's quarantine of freed memory (256 MiB by default) would count against
# the RSS limit, which is there to catch memory held by the code under test.
if(DEFINED ENV{ASAN_OPTIONS})
  set(ENV{ASAN_OPTIONS} "$ENV{ASAN_OPTIONS}:quarantine_size_mb=32")
else()
  set(ENV{ASAN_OPTIONS} "quarantine_size_mb=32")
endif()
file(REMOVE_RECURSE ${WORK})
file(MAKE_DIRECTORY ${WORK}/artifacts)
file(COPY ${SEEDS}/ DESTINATION ${WORK}/corpus)
execute_process(
  COMMAND ${FUZZER} -runs=${RUNS} -seed=1 -malloc_limit_mb=64 -rss_limit_mb=256
          -max_len=4096 -print_final_stats=1 -artifact_prefix=${WORK}/artifacts/
          ${WORK}/corpus
  RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "the fuzzer found a problem (exit ${status}); see ${WORK}/artifacts")
endif()
