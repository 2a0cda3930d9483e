# Manual pages of the kit's programs, made by help2man from each program's --help and --version
# when the program is built, so that they always say what the program says.
find_program(IMGPROC_HELP2MAN help2man)
find_program(IMGPROC_GZIP gzip REQUIRED)
if(NOT IMGPROC_HELP2MAN)
  message(STATUS "help2man not found: the programs' manual pages are not made")
endif()

# imgproc_man_page(PROGRAM COMPONENT SUMMARY): PROGRAM.1.gz into the manual's section 1 with the
# program's component; SUMMARY is the line that apropos shows.
function(imgproc_man_page program component summary)
  if(NOT IMGPROC_HELP2MAN)
    return()
  endif()
  set(page ${PROJECT_BINARY_DIR}/man/${program}.1)
  set(run $<TARGET_FILE:${program}>)
  # A cross build's programs run through the emulator: help2man starts them by a script.
  if(CMAKE_CROSSCOMPILING_EMULATOR)
    string(JOIN " " emulator ${CMAKE_CROSSCOMPILING_EMULATOR})
    set(run ${PROJECT_BINARY_DIR}/man/run-${program})
    file(GENERATE OUTPUT ${run} CONTENT "#!/bin/sh\nexec ${emulator} $<TARGET_FILE:${program}> \"$@\"\n"
         FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
  endif()
  add_custom_command(OUTPUT ${page}.gz
                     COMMAND ${IMGPROC_HELP2MAN} --no-info --section=1 "--name=${summary}" --output=${page} ${run}
                     COMMAND ${IMGPROC_GZIP} -9nf ${page}
                     DEPENDS ${program} VERBATIM COMMENT "Manual page of ${program}")
  add_custom_target(${program}_man ALL DEPENDS ${page}.gz)
  install(FILES ${page}.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT ${component})
endfunction()
