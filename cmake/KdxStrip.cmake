# Shipped executables carry no debug data or symbols (most of an unstripped static build is the runtime's debug
# data). The symbols stay beside each executable as NAME.exe.debug, linked by a debug link, so a crash dump can
# still be read.
function(kdx_strip_executable target)
  if(NOT CMAKE_OBJCOPY OR NOT CMAKE_STRIP)
    message(FATAL_ERROR "kdx_strip_executable: objcopy and strip are needed")
  endif()
  add_custom_command(TARGET ${target} POST_BUILD
    COMMAND ${CMAKE_OBJCOPY} --only-keep-debug $<TARGET_FILE:${target}> $<TARGET_FILE:${target}>.debug
    COMMAND ${CMAKE_STRIP} --strip-all $<TARGET_FILE:${target}>
    COMMAND ${CMAKE_OBJCOPY} --add-gnu-debuglink=$<TARGET_FILE:${target}>.debug $<TARGET_FILE:${target}>
    WORKING_DIRECTORY $<TARGET_FILE_DIR:${target}>
    COMMENT "Stripping ${target}; its symbols go beside it as .exe.debug"
    VERBATIM)
endfunction()
