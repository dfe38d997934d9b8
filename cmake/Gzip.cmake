# Compresses FILE into FILE.gz as Debian wants installed documents: at the highest level, with
# no name or time stamp inside, so the same input always gives the same bytes.
find_program(D88CUT_GZIP gzip REQUIRED)
function(d88cut_gzip file)
  execute_process(COMMAND ${D88CUT_GZIP} -9 -n -c INPUT_FILE ${file} OUTPUT_FILE ${file}.gz
                  RESULT_VARIABLE failed)
  if(failed)
    message(FATAL_ERROR "gzip could not compress ${file}")
  endif()
endfunction()
