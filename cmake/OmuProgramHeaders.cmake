# omu_program_headers(<target> <name>): the headers of a program's folder are included as
# "<name>/<header>.h" by whoever links <target>. The name is the program's, never one of
# include/'s folders, so that a program's daemon.h cannot be taken for another's or for the
# library's. The root is a directory of the build tree holding one link to the folder.
function(omu_program_headers target name)
  set(root ${PROJECT_BINARY_DIR}/program_headers/${name})
  file(MAKE_DIRECTORY ${root})
  file(CREATE_LINK ${CMAKE_CURRENT_SOURCE_DIR} ${root}/${name} SYMBOLIC)
  target_include_directories(${target} PUBLIC ${root})
endfunction()
