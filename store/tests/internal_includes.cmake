# Fails when a source outside store/ includes a header of the store's machinery
# (store/internal/): everything outside the store goes through its face, store/store.h.
# Run as: cmake -DROOT=<source tree> -P internal_includes.cmake
file(GLOB children RELATIVE ${ROOT} ${ROOT}/*)
set(offenders "")
foreach(child ${children})
  # The store itself, hidden folders, and build trees made inside the source tree.
  if(child STREQUAL "store" OR child MATCHES "^\\." OR NOT IS_DIRECTORY ${ROOT}/${child}
     OR EXISTS ${ROOT}/${child}/CMakeCache.txt)
    continue()
  endif()
  file(GLOB_RECURSE sources ${ROOT}/${child}/*.h ${ROOT}/${child}/*.cpp)
  foreach(source ${sources})
    file(STRINGS ${source} hits REGEX "#[ \t]*include[ \t]*[\"<]store/internal/")
    if(hits)
      list(APPEND offenders ${source})
    endif()
  endforeach()
endforeach()
if(offenders)
  list(JOIN offenders "\n  " listed)
  message(FATAL_ERROR "store/internal/ included outside store/:\n  ${listed}")
endif()
