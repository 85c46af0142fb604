# The fuzz targets' committed corpora, replayed as ordinary tests in every build: each fuzz source
# is compiled with the build's own compiler and the replay driver's main() in place of libFuzzer's,
# and corpus_<target> feeds it every file of fuzz/corpus/<target>/. Named regression cases for
# the findings live in tests/fuzz/.
include(${PROJECT_SOURCE_DIR}/fuzz/FuzzTargets.cmake)

korvane_fuzz_sources(korvane_fuzz_replay_sources)
foreach(source ${korvane_fuzz_replay_sources})
  get_filename_component(name ${source} NAME_WE)
  add_executable(replay_${name} ${PROJECT_SOURCE_DIR}/fuzz/ReplayCorpus.cpp)
  korvane_add_fuzz_source(replay_${name} ${source})
  korvane_fuzz_corpus(corpus ${name})
  add_test(NAME corpus_${name} COMMAND replay_${name} ${corpus})
endforeach()

korvane_add_corpus_generator()
