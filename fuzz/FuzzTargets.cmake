# How the fuzz targets are put together, shared by the libFuzzer build (fuzz/CMakeLists.txt) and the
# corpus replay of the ordinary suite (tests/CMakeLists.fuzz.cmake), so both build the same sources
# the same way.
include_guard(GLOBAL)

# Every fuzz/fuzz_*.cpp is a target; the file's name without .cpp is the target's. A new source is
# picked up at the next build.
function(korvane_fuzz_sources out)
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_FUNCTION_LIST_DIR}/fuzz_*.cpp)
  set(${out} ${sources} PARENT_SCOPE)
endfunction()

# The committed corpus of a target, or "" when it has none yet. The glob makes the next build
# configure again when files are added to it or it appears.
function(korvane_fuzz_corpus out name)
  set(corpus ${CMAKE_CURRENT_FUNCTION_LIST_DIR}/corpus/${name})
  file(GLOB files CONFIGURE_DEPENDS ${corpus}/*)
  if(files)
    set(${out} ${corpus} PARENT_SCOPE)
  else()
    set(${out} "" PARENT_SCOPE)
  endif()
endfunction()

# fuzz_unpack compares Decompress with the reference unpacker once tests/reference/ holds it.
function(korvane_fuzz_use_reference_unpacker target)
  set(reference ${PROJECT_SOURCE_DIR}/tests/reference)
  file(GLOB header CONFIGURE_DEPENDS ${reference}/ReferenceUnpacker.h)
  if(NOT header OR NOT EXISTS ${reference}/CMakeLists.txt)
    return()
  endif()
  if(NOT TARGET korvane_reference_unpacker)
    add_subdirectory(${reference} ${CMAKE_BINARY_DIR}/tests/reference)
  endif()
  target_link_libraries(${target} PRIVATE korvane_reference_unpacker)
  target_compile_definitions(${target} PRIVATE KORVANE_FUZZ_REFERENCE_UNPACKER)
endfunction()

# Adds the fuzz source to the executable target with everything the fuzz targets link.
function(korvane_add_fuzz_source target source)
  get_filename_component(name ${source} NAME_WE)
  target_sources(${target} PRIVATE ${source})
  target_include_directories(${target} PRIVATE ${PROJECT_SOURCE_DIR})
  # The inspector's and the filter's targets link the codec's readers alone, which shows they need
  # no packer.
  if(name STREQUAL "fuzz_inspect" OR name STREQUAL "fuzz_filter")
    target_link_libraries(${target} PRIVATE lzss_reader korvane_warnings)
  elseif(name MATCHES "^fuzz_(manifest|rebuild|pointers)$")
    # The manifest reader, the planner and the pointer finder live in the command layer.
    target_link_libraries(${target} PRIVATE commands korvane_warnings)
  else()
    target_link_libraries(${target} PRIVATE lzss platform korvane_warnings)
  endif()
  if(name STREQUAL "fuzz_unpack")
    korvane_fuzz_use_reference_unpacker(${target})
  endif()
endfunction()

# make_corpus, and the target fuzz_corpus that rewrites the committed seeds with it:
#   cmake --build <build directory> --target fuzz_corpus
function(korvane_add_corpus_generator)
  if(TARGET make_corpus)
    return()
  endif()
  add_executable(make_corpus ${CMAKE_CURRENT_FUNCTION_LIST_DIR}/make_corpus.cpp)
  target_include_directories(make_corpus PRIVATE ${PROJECT_SOURCE_DIR})
  target_link_libraries(make_corpus PRIVATE lzss korvane_warnings)
  add_custom_target(fuzz_corpus
    COMMAND make_corpus ${CMAKE_CURRENT_FUNCTION_LIST_DIR}/corpus
    COMMENT "Writing the seed corpus to fuzz/corpus/"
    VERBATIM)
endfunction()
