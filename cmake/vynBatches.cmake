# Compiles sources in batches: one translation unit for a few files of a folder, so that the
# headers they share (the library's, the test framework's) are parsed once per batch instead
# of once per file, which is most of a file's compile time (two thirds of it in the library
# and the tests). The files of a folder may therefore not define the same file-local name
# twice: a helper more than one of them needs is declared once in a header. Each batch includes its
# files by their path relative to BASE, so that the batch's text, and with it the compiler
# cache's entry, is the same in a clone in any other folder. A change to one file compiles
# its batch again.
#   vyn_add_batched_sources(<target> <base folder> <source>...)
set(VYN_BATCH_SIZE 8 CACHE STRING "Most source files compiled together in one batch")

function(vyn_add_batched_sources target base)
  set(sources ${ARGN})
  list(SORT sources)
  set(folders)
  foreach(source IN LISTS sources)
    file(RELATIVE_PATH relative ${base} ${source})
    get_filename_component(folder ${relative} DIRECTORY)
    string(MAKE_C_IDENTIFIER "${folder}" key)
    list(APPEND folders ${key})
    list(APPEND "in_${key}" ${relative})
  endforeach()
  list(REMOVE_DUPLICATES folders)

  set(batch_files)
  foreach(key IN LISTS folders)
    # The folder's files spread evenly over as few batches as the size allows.
    list(LENGTH in_${key} count)
    math(EXPR batches "(${count} + ${VYN_BATCH_SIZE} - 1) / ${VYN_BATCH_SIZE}")
    set(index 0)
    foreach(relative IN LISTS in_${key})
      math(EXPR batch "${index} * ${batches} / ${count}")
      string(APPEND text_${key}_${batch} "#include \"${relative}\"\n")
      math(EXPR index "${index} + 1")
    endforeach()
    math(EXPR last "${batches} - 1")
    foreach(batch RANGE ${last})
      set(file ${CMAKE_CURRENT_BINARY_DIR}/batches/${target}/${key}_${batch}.cpp)
      file(CONFIGURE OUTPUT ${file} CONTENT "${text_${key}_${batch}}")
      list(APPEND batch_files ${file})
    endforeach()
  endforeach()

  # The files themselves stay in the target for editors, compiled only through their batch.
  set_source_files_properties(${sources} PROPERTIES HEADER_FILE_ONLY ON)
  target_sources(${target} PRIVATE ${sources} ${batch_files})
  target_include_directories(${target} PRIVATE ${base})
endfunction()
