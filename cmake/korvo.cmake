# Compile options shared by the project's own targets, and the one function that makes a plug-in.

option(KORVO_UBSAN "Build with the trapping undefined-behaviour sanitizer" OFF)

# The language of every target built here, GoogleTest's included. The headers a plug-in includes
# also compile as C++17 (tests/plugin_headers_cxx17.cpp).
set(CMAKE_CXX_STANDARD 20)
set(CMAKE_CXX_STANDARD_REQUIRED ON)

add_library(korvo_options INTERFACE)
target_compile_options(korvo_options INTERFACE
  $<$<COMPILE_LANGUAGE:CXX>:-Wall -Wextra -Werror>)
target_compile_definitions(korvo_options INTERFACE WIN32_LEAN_AND_MEAN NOMINMAX)
# The host loads each module on its own: no compiler-runtime DLLs beside it.
target_link_options(korvo_options INTERFACE -static -static-libgcc -static-libstdc++)

if(KORVO_UBSAN)
  set(korvo_ubsan_flags -fsanitize=undefined,float-cast-overflow -fsanitize-undefined-trap-on-error)
  target_compile_options(korvo_options INTERFACE ${korvo_ubsan_flags})
  target_link_options(korvo_options INTERFACE ${korvo_ubsan_flags})
endif()

# add_filter_plugin(<target> OUTPUT <file name without .flt> SOURCES ...)
function(add_filter_plugin target)
  cmake_parse_arguments(PLUGIN "" "OUTPUT" "SOURCES" ${ARGN})
  add_library(${target} SHARED ${PLUGIN_SOURCES} ${PROJECT_SOURCE_DIR}/frame/plugin.def)
  target_link_libraries(${target} PRIVATE korvo_frame korvo_options flt bmm core user32 comdlg32 gdi32)
  target_include_directories(${target} PRIVATE ${CMAKE_CURRENT_SOURCE_DIR})
  set_target_properties(${target} PROPERTIES
    PREFIX "" OUTPUT_NAME ${PLUGIN_OUTPUT} SUFFIX ".flt")
endfunction()
