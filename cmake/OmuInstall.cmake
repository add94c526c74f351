# Device tree layout: every program has one fixed home on the device.
set(OMU_HOME_DIR home/omu)
set(OMU_CGI_DIR var/www/cgi)
set(OMU_AI_PLUGIN_DIR var/www/plug-in/ai)
set(OMU_LIB_DIR var/www/omu_lib)

# omu_program(<target> <install dir> SOURCES ... [LIBS ...]) builds a device program linked with
# the OS layer and its LIBS, and installs it under its device path.
function(omu_program target destination)
  cmake_parse_arguments(P "" "OUTPUT_NAME" "SOURCES;LIBS" ${ARGN})
  add_executable(${target} ${P_SOURCES})
  target_link_libraries(${target} PRIVATE omu_os ${P_LIBS} omu_warnings)
  if(P_OUTPUT_NAME)
    set_target_properties(${target} PROPERTIES OUTPUT_NAME ${P_OUTPUT_NAME})
  endif()
  install(TARGETS ${target} RUNTIME DESTINATION ${destination})
endfunction()
