# The sample programs read JSON from outside (the services' answers) with the SDK's one bounded
# reader, as the library does. In the SDK's tree that is its own target; built on their own
# against the installed SDK, whose copy inside libzlumo.so is hidden, they build it from the same
# source in this tree (jsoncpp comes with find_package(zlumo)). Each copy is private to its
# binary: the program's and the library's never meet.
if(NOT TARGET zl_bounded_json)
  set(_zl_bounded_json_dir ${CMAKE_CURRENT_LIST_DIR}/../../platform/bounded-json)
  add_library(zl_bounded_json STATIC ${_zl_bounded_json_dir}/bounded_json.cpp)
  target_include_directories(zl_bounded_json PUBLIC ${_zl_bounded_json_dir})
  target_compile_options(zl_bounded_json PRIVATE -Wall -Wextra)
  target_link_libraries(zl_bounded_json PUBLIC PkgConfig::JSONCPP)
endif()
