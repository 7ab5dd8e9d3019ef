# Plays each script on the board's host objects and on its MIPS objects:
# standard output, standard error and status must be the same bytes.
#   cmake -DBOARD=... -DSCRIPTS="a.board;b.board" -P same_on_both_flavours.cmake
foreach(script ${SCRIPTS})
  foreach(flavour host mips)
    set(flag)
    if(flavour STREQUAL mips)
      set(flag --mips)
    endif()
    execute_process(COMMAND ${BOARD} ${flag} --script ${script} INPUT_FILE /dev/null
      OUTPUT_VARIABLE out_${flavour} ERROR_VARIABLE err_${flavour} RESULT_VARIABLE status_${flavour})
  endforeach()
  foreach(what out err status)
    if(NOT "${${what}_host}" STREQUAL "${${what}_mips}")
      message(SEND_ERROR "${script}: ${what} differs\n--- host:\n${${what}_host}\n--- mips:\n${${what}_mips}")
    endif()
  endforeach()
  message(STATUS "${script}: status ${status_host} on both flavours")
endforeach()
