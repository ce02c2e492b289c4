# cmake -DCONTENTS=<build>/dist/contents.cmake -P windows/dist.cmake
# Makes the folder that the Windows zip holds: the two programs and the Qt
# DLLs stripped, the plugins in the folders Qt looks in beside the program,
# the README, the licence and the version history (Version History opens it
# beside the program). Made afresh: nothing stale stays in it.
include(${CONTENTS})
file(REMOVE_RECURSE ${OUT})
file(MAKE_DIRECTORY ${OUT}/platforms ${OUT}/styles)
file(COPY ${PROGRAMS} ${BESIDE} DESTINATION ${OUT})
file(COPY ${PLATFORMS} DESTINATION ${OUT}/platforms)
file(COPY ${STYLES} DESTINATION ${OUT}/styles)
file(GLOB_RECURSE binaries ${OUT}/*.exe ${OUT}/*.dll)
foreach(binary IN LISTS binaries)
  execute_process(COMMAND ${STRIP} --strip-unneeded ${binary} RESULT_VARIABLE failed)
  if(failed)
    message(FATAL_ERROR "${STRIP} failed on ${binary}")
  endif()
endforeach()
