# Run by CTest after the tests: the Windows tests that skipped, and why,
# each once (its run with the helpers on from the first name skips alike).
if(EXISTS "${LOG}")
  file(STRINGS "${LOG}" lines)
  list(REMOVE_DUPLICATES lines)
  list(SORT lines)
  list(LENGTH lines count)
  message("${count} Windows tests skipped, and why:")
  foreach(line IN LISTS lines)
    message("  ${line}")
  endforeach()
endif()
