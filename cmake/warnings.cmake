# The warnings for the project's own code (not for the headers of Qt, Boost
# or GoogleTest): every target of ours links quorlin_warnings. Included by
# the main project and by the fuzz project.
if(NOT TARGET quorlin_warnings)
  add_library(quorlin_warnings INTERFACE)
  target_compile_options(quorlin_warnings INTERFACE -Wall -Wextra -Wpedantic -Wshadow -Wconversion)
endif()
