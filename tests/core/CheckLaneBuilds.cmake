# The builds of the vector loops in the library: several, chosen when the program loads, only in a
# GCC build for x86-64 that is not held to one level (EXPECT=dispatch); otherwise one build of
# each loop and nothing of x86 (its clones and their resolvers, EXPECT=single). On aarch64 the
# loops are vectorised for the baseline, NEON. Run with -DNM=... -DOBJDUMP=... -DLIBRARY=...
# -DEXPECT=dispatch|single -DPROCESSOR=...
execute_process(COMMAND ${NM} ${LIBRARY} RESULT_VARIABLE rc OUTPUT_VARIABLE symbols ERROR_QUIET)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "${NM} ${LIBRARY} failed (${rc})")
endif()
string(REGEX MATCHALL "[^\n]*\\.(avx2|arch_x86_64_v4|resolver)(\\.[a-z0-9]+)?\n" clones "${symbols}")
list(LENGTH clones count)
if(EXPECT STREQUAL "dispatch" AND count EQUAL 0)
  message(FATAL_ERROR "no loop of ${LIBRARY} is built for AVX2 and chosen at run time")
elseif(EXPECT STREQUAL "single" AND NOT count EQUAL 0)
  list(SUBLIST clones 0 5 some)
  message(FATAL_ERROR "${count} symbols of x86 builds of loops in a build for ${PROCESSOR}:\n${some}")
endif()
message(STATUS "${count} symbols of loops built for x86 levels and chosen at run time")

if(PROCESSOR STREQUAL "aarch64")
  execute_process(COMMAND ${OBJDUMP} -d --no-show-raw-insn ${LIBRARY} RESULT_VARIABLE rc OUTPUT_VARIABLE code ERROR_QUIET)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "${OBJDUMP} -d ${LIBRARY} failed (${rc})")
  endif()
  # Arithmetic on NEON lanes of 32-bit and 16-bit values, as the vectorised loops do it.
  string(REGEX MATCHALL "\t(add|sub|mul|smull|umull|sshr|ushr|smax|smin|umax|umin)[ \t]+v[0-9]+\\.(4s|8h)" lanes "${code}")
  list(LENGTH lanes count)
  if(count EQUAL 0)
    message(FATAL_ERROR "no loop of ${LIBRARY} is vectorised for NEON")
  endif()
  message(STATUS "${count} NEON lane instructions")
endif()
