# Read by cpack before it builds a package. Gives the packaged files the
# time of the last commit (SOURCE_DATE_EPOCH, which cpack's archives honour)
# unless it is set already or the sources are no git clone.
if(NOT DEFINED ENV{SOURCE_DATE_EPOCH})
  find_program(pcdconv_git git)
  if(pcdconv_git AND EXISTS "${CPACK_PCDCONV_SOURCE_DIR}/.git")
    execute_process(COMMAND "${pcdconv_git}" -C "${CPACK_PCDCONV_SOURCE_DIR}" log -1 --format=%ct
      OUTPUT_VARIABLE pcdconv_commit_time OUTPUT_STRIP_TRAILING_WHITESPACE RESULT_VARIABLE pcdconv_git_status)
    if(pcdconv_git_status EQUAL 0 AND pcdconv_commit_time MATCHES "^[0-9]+$")
      set(ENV{SOURCE_DATE_EPOCH} "${pcdconv_commit_time}")
    endif()
  endif()
endif()
