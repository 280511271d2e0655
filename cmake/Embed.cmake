# Builds files into a target as named byte tables (see Juce/Embedded.h):
#   strelo_embed(target SYMBOL file...)
# The table is regenerated whenever one of the files changes.
function(strelo_embed target symbol)
  if(NOT TARGET strelo-embed)
    add_executable(strelo-embed ${PROJECT_SOURCE_DIR}/tools/embed/embed.cpp)
    strelo_warnings(strelo-embed)
  endif()
  set(out ${CMAKE_BINARY_DIR}/generated/embedded_${symbol}.cpp)
  add_custom_command(OUTPUT ${out}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/generated
    COMMAND strelo-embed ${out} ${symbol} ${ARGN}
    DEPENDS strelo-embed ${ARGN}
    COMMENT "Embedding ${symbol}"
    VERBATIM)
  target_sources(${target} PRIVATE ${out})
endfunction()
