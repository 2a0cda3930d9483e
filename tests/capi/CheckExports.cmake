# Fails unless the dynamic symbol table of LIBRARY defines exactly the functions of the C
# interface: no C++ symbol and nothing else of the library's code may be reachable.
cmake_policy(VERSION 3.18)
set(expected
    CreateImagers ReleaseImagers DllMain
    ConfigImageProcessingEx ConfigImageProcessing ConfigHID InitImageProcessing SetHIDLog
    NewFrame RepeatFrame GetConfig GetCurrentBuffer
    GetCaliOpticsCount GetCaliOpticsIndex GetCaliOpticsFOV GetCaliTempRangeCount GetCaliTempRangeIndex
    GetCaliTempRangeMin GetCaliTempRangeMax SetOpticsAndTemprange GetMissingCaliFilename
    SetFlag StartFlag SetPifOut ConfigPIF
    GetVideoConfig GetResolutionIR GetFramerateIR GetTempFlag GetTempBox GetTempChip GetPifIn GetPifInDig
    GetFrameCounter SetCallback_OnPIFIn SetCallback_OnPIFInDig GetFlag ResetFlag SetCallback_OnFlagState
    SetCallback_OnError
    SetFreezeImage GetReduceMode SetReduceMode GetFramerate SetFramerate GetTimeWeSkip GetFrameCount
    GetFrameIntervalAvgExt SetFrameIntervalAvgExt
    SetHIDCalls GetDLLVersion)
# Symbols the linker defines in every shared object.
set(housekeeping _init _fini _edata _end __bss_start)

execute_process(COMMAND ${NM} -D --defined-only ${LIBRARY} OUTPUT_VARIABLE table RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "${NM} failed on ${LIBRARY}")
endif()

set(exported)
string(REPLACE "\n" ";" lines "${table}")
foreach(line IN LISTS lines)
  if(line MATCHES "^[0-9a-fA-F]* *[A-Za-z] (.+)$")
    set(symbol "${CMAKE_MATCH_1}")
    if(NOT symbol IN_LIST housekeeping)
      list(APPEND exported "${symbol}")
    endif()
  endif()
endforeach()

set(unexpected ${exported})
list(REMOVE_ITEM unexpected ${expected})
set(missing ${expected})
list(REMOVE_ITEM missing ${exported})
if(unexpected OR missing)
  message(FATAL_ERROR "exports of ${LIBRARY}:\n  not part of the interface: ${unexpected}\n  missing: ${missing}")
endif()
list(LENGTH exported count)
message(STATUS "${count} functions exported, nothing else")
