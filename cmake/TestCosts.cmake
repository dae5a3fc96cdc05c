# Seconds the long tests take, normal build then sanitizer build, as
# measured on 16 cores with ctest -j 16. ctest starts the costliest first;
# on a fresh machine it has no timings of its own and would start them in
# the order they are declared, leaving the longest to finish last.
set(ORLIX_TEST_COSTS
  # name                       normal  sanitizers
  "xps_large_pages_test/2         150   45"
  "xps_large_pages_test/3         130   40"
  "xps_large_pages_test/1          60   70"
  "slow_share_test/4               90   80"
  "slow_share_test/1               60   50"
  "slow_share_test/2               60   50"
  "slow_share_test/3               60   50"
  "xps_stream_memory_test/1        50   90"
  "xps_stream_memory_test/2        40   70"
  "reader_budget_test/1            40  100"
  "reader_budget_test/2            10   70"
  "reader_budget_test/rest         15   30"
  "text_reader_test/1              12   70"
  "text_reader_test/2               1   50"
  "text_reader_test/rest            1   30"
  "djvu_core_test/1                15   60"
  "djvu_core_test/3                12   45"
  "djvu_core_test/rest              8   30"
  "components_test                 60   60"
)

# orlix_test_cost(name var): the cost of the named test in this build, or 0.
function(orlix_test_cost name var)
  set(cost 0)
  foreach(entry IN LISTS ORLIX_TEST_COSTS)
    string(REGEX MATCHALL "[^ ]+" fields "${entry}")
    list(GET fields 0 test)
    if(test STREQUAL name)
      if(ORLIX_SANITIZE)
        list(GET fields 2 cost)
      else()
        list(GET fields 1 cost)
      endif()
    endif()
  endforeach()
  set(${var} ${cost} PARENT_SCOPE)
endfunction()
