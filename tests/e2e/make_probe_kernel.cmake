# Runs make_probe_image when the probe's code part or the tool is newer than
# the probe kernel image. Called at every build (the code part comes out of
# the AArch64 build, whose outputs this build cannot see); an image that is
# up to date is left untouched, so nothing downstream is redone.
#   -DTOOL= -DCODE= -DOUT= -DCODE_BYTES= -DFILLER_BYTES= -DZERO_BYTES= -DSIZES=
foreach(input ${CODE} ${TOOL} ${SIZES})
    if(NOT EXISTS ${OUT} OR ${input} IS_NEWER_THAN ${OUT})
        execute_process(
            COMMAND ${TOOL} ${CODE} ${CODE_BYTES} ${FILLER_BYTES} ${ZERO_BYTES} ${OUT}
            RESULT_VARIABLE result)
        if(NOT result EQUAL 0)
            file(REMOVE ${OUT})
            message(FATAL_ERROR "make_probe_image failed")
        endif()
        message(STATUS "Probe kernel image: ${OUT}")
        break()
    endif()
endforeach()
