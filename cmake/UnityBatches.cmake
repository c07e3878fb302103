# Compiling a target's sources in batches of a few files each (one compiler run per batch) takes
# about a third of the time of one run per file: the batch parses the shared headers and
# generates the shared templates' code once. Sources are listed by folder, so neighbours share a
# namespace and often a helper's name in their anonymous namespaces; the batches are therefore
# dealt out like cards, source i into batch i mod N, so that a batch holds files from folders far
# apart in the list. A file that must be compiled alone (a clash no dealing avoids) gets the
# source property SKIP_UNITY_BUILD_INCLUSION.
set(QUARN_UNITY_BATCH_SIZE 8 CACHE STRING "Sources per compiler run in the batched build")

function(quarn_unity_batches target)
  if(NOT QUARN_UNITY_BUILD)
    return()
  endif()
  get_target_property(sources ${target} SOURCES)
  list(FILTER sources INCLUDE REGEX "\\.cpp$")
  list(SORT sources)
  list(LENGTH sources count)
  if(count LESS 2)
    return()
  endif()
  math(EXPR batches "(${count} + ${QUARN_UNITY_BATCH_SIZE} - 1) / ${QUARN_UNITY_BATCH_SIZE}")
  set(index 0)
  foreach(source IN LISTS sources)
    math(EXPR batch "${index} % ${batches}")
    set_property(SOURCE ${source} TARGET_DIRECTORY ${target} PROPERTY UNITY_GROUP "${target}_${batch}")
    math(EXPR index "${index} + 1")
  endforeach()
  set_target_properties(${target} PROPERTIES UNITY_BUILD ON UNITY_BUILD_MODE GROUP)
endfunction()
