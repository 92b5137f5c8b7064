# Read by cmake/macos-check.cmake (VORKA_MACOS_DEFAULT_VISIBILITY) after CMake's rules for the
# compiler: without visibility options the project's preset adds no flag, and symbols keep the
# compiler's default visibility, as in a build that sets no preset (tests/native).
unset(CMAKE_CXX_COMPILE_OPTIONS_VISIBILITY)
unset(CMAKE_CXX_COMPILE_OPTIONS_VISIBILITY_INLINES_HIDDEN)
