# gst-inspect-1.0 and gst-launch-1.0 on the built plugin: the element with its properties and
# caps, and N frames of the virtual camera into a file whose size is N times the frame size of the
# caps the element negotiated. Run with -DINSPECT=... -DLAUNCH=... -DPLUGIN=... -DWORK_DIR=...
# and, in a cross build, -DEMULATOR=... through which the tools run ("|" between its items).
set(frames 12)
string(REPLACE "|" ";" EMULATOR "${EMULATOR}")
set(INSPECT ${EMULATOR} ${INSPECT})
set(LAUNCH ${EMULATOR} ${LAUNCH})

function(check_contains text what)
  foreach(item ${ARGN})
    string(FIND "${text}" "${item}" at)
    if(at EQUAL -1)
      message(FATAL_ERROR "${what} lacks \"${item}\":\n${text}")
    endif()
  endforeach()
endfunction()

execute_process(COMMAND ${INSPECT} ${PLUGIN} RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "gst-inspect-1.0 ${PLUGIN} failed (${rc}): ${err}")
endif()
check_contains("${out}" "the plugin" "thermalsrc")
execute_process(COMMAND ${INSPECT} thermalsrc RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "gst-inspect-1.0 thermalsrc failed (${rc}): ${err}")
endif()
check_contains("${out}" "the element" serial virtual fov range-min range-max auto-flag real-time output
               palette emissivity spots spot-size areas distortion rotation mirror zoom
               GRAY16_LE RGB "Range: " "Default: " "(0): temperature" "(1): colour" "(1): color"
               "Range: 0 - 4294967295" "Range: 0 - 360")

file(MAKE_DIRECTORY ${WORK_DIR})
foreach(format GRAY16_LE RGB)
  set(file ${WORK_DIR}/frames-${format}.raw)
  file(REMOVE ${file})
  execute_process(COMMAND ${LAUNCH} -v thermalsrc virtual=true num-buffers=${frames} ! video/x-raw,format=${format}
                          ! filesink location=${file}
                  RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err TIMEOUT 60)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "gst-launch-1.0 with ${format} failed (${rc}):\n${out}\n${err}")
  endif()
  # The caps on the element's pad, as gst-launch -v prints them.
  string(REGEX MATCH "thermalsrc0\\.GstPad:src: caps = video/x-raw, format=\\(string\\)([A-Z0-9_]+), width=\\(int\\)([0-9]+), height=\\(int\\)([0-9]+)"
         caps "${out}")
  if(NOT caps)
    message(FATAL_ERROR "no caps of thermalsrc0 in the output of gst-launch-1.0 -v:\n${out}")
  endif()
  set(negotiated ${CMAKE_MATCH_1})
  set(width ${CMAKE_MATCH_2})
  set(height ${CMAKE_MATCH_3})
  if(NOT negotiated STREQUAL format)
    message(FATAL_ERROR "asked for ${format}, negotiated ${negotiated}")
  endif()
  if(format STREQUAL "RGB")
    math(EXPR row "(${width} * 3 + 3) / 4 * 4")
  else()
    math(EXPR row "(${width} * 2 + 3) / 4 * 4")
  endif()
  math(EXPR expected "${frames} * ${row} * ${height}")
  file(SIZE ${file} size)
  if(NOT size EQUAL expected)
    message(FATAL_ERROR "${format}: ${size} bytes for ${frames} frames of ${width} x ${height}, expected ${expected}")
  endif()
  message(STATUS "${format}: ${frames} frames of ${width} x ${height}, ${size} bytes")
endforeach()
