# Warnings are errors for everything the project compiles itself.
add_library(omu_warnings INTERFACE)
target_compile_options(omu_warnings INTERFACE
  -Wall -Wextra -Wpedantic -Wshadow -Wnon-virtual-dtor -Wcast-align -Wformat=2
  -Wimplicit-fallthrough -Wconversion -Wsign-conversion -Werror)
