# Debian's pocketsphinx in keyword-spotting mode as the peer of a recognition benchmark
# (pocketsphinx_peer.h). A benchmark-only peer, never linked into the product. Without the
# library or its English model the program builds without the peer.
find_package(PkgConfig REQUIRED)
pkg_check_modules(ZL_KWS_PEER QUIET pocketsphinx)
set(ZL_POCKETSPHINX_MODEL /usr/share/pocketsphinx/model/en-us CACHE PATH "pocketsphinx model folder of the benchmark peers")

function(zl_bench_pocketsphinx_peer target)
  target_include_directories(${target} PRIVATE ${PROJECT_SOURCE_DIR}/bench/common)
  if(NOT ZL_KWS_PEER_FOUND OR NOT EXISTS ${ZL_POCKETSPHINX_MODEL}/en-us)
    return()
  endif()
  # Debian's .pc file names include folders that are not installed: keep those that exist.
  foreach(dir ${ZL_KWS_PEER_INCLUDE_DIRS})
    if(EXISTS ${dir})
      target_include_directories(${target} SYSTEM PRIVATE ${dir})
    endif()
  endforeach()
  target_link_libraries(${target} PRIVATE ${ZL_KWS_PEER_LINK_LIBRARIES})
  target_compile_definitions(${target} PRIVATE ZL_BENCH_POCKETSPHINX=1 ZL_POCKETSPHINX_MODEL="${ZL_POCKETSPHINX_MODEL}")
endfunction()
