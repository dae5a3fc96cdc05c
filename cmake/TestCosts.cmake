# Seconds the long tests take, normal build then sanitizer build, with
# ctest -j 16 on 16 cores (from CI and local runs; the parts of a split
# suite from its tests' own times). ctest starts the costliest first;
# on a fresh machine it has no timings of its own and would start them in
# the order they are declared, leaving the longest to finish last.
set(ORLIX_TEST_COSTS
  # name                       normal  sanitizers
  "xps_large_pages_test/2         150   45"
  "xps_large_pages_test/3         130   40"
  "xps_large_pages_test/1          60   70"
  "slow_share_test/5              280  280"
  "slow_share_test/4               60   60"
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
  "kit_zip_test                    90  150"
  "xps_module_test/1               70  120"
  "xps_module_test/rest            60  100"
  "cache_kill_test                 80  150"
  "djvu_dense_test                 75  120"
  "pdf_core_test                   70  140"
  "xps_package_test                30   60"
  "components_test                 30   30"
  "lists_shell_test                90  150"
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
