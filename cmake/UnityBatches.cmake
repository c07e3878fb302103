# Compiling a target's sources in batches of a few files each (one compiler run per batch) takes
# about a third of the time of one run per file: the batch parses the shared headers and
# generates the shared templates' code once. Files of one folder share a namespace and often a
# helper's name in their anonymous namespaces, so they are dealt out like cards: the k-th file of a
# folder goes into batch (s + k) mod N, where N is the number of batches and s a start that
# follows from the folder's name. Files of one folder meet in a batch only when the folder has
# more than N files (app/commands has), and then N files apart; a file added or removed moves only
# the later files of its own folder, so the other batches keep their compiled objects. So helpers
# in anonymous namespaces still want names of their own where two files of a folder may meet (the
# compiler says so: a second definition, or an ambiguous call); a file that must be compiled alone
# gets the source property SKIP_UNITY_BUILD_INCLUSION.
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
  set(folder "")
  foreach(source IN LISTS sources)
    get_filename_component(dir ${source} DIRECTORY)
    if(NOT dir STREQUAL folder)
      set(folder ${dir})
      # The folder as named in the tree, so that every checkout makes the same batches.
      file(RELATIVE_PATH name ${PROJECT_SOURCE_DIR} ${dir})
      string(MD5 digest "${name}")
      string(SUBSTRING ${digest} 0 6 digest)
      math(EXPR start "0x${digest}")
      set(index 0)
    endif()
    math(EXPR batch "(${start} + ${index}) % ${batches}")
    set_property(SOURCE ${source} TARGET_DIRECTORY ${target} PROPERTY UNITY_GROUP "${target}_${batch}")
    math(EXPR index "${index} + 1")
  endforeach()
  set_target_properties(${target} PROPERTIES UNITY_BUILD ON UNITY_BUILD_MODE GROUP)
  # In a batch each file is an included one, and g++ 12 then takes the frame of a coroutine that
  # holds a value of an anonymous namespace's type for a type of a header with such a member: every
  # such warning named a coroutine's frame, none a type of ours.
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND CMAKE_CXX_COMPILER_VERSION VERSION_LESS 13)
    target_compile_options(${target} PRIVATE -Wno-subobject-linkage)
  endif()
endfunction()
