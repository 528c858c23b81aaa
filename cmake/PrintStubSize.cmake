# Prints the size of the stub linked without payload: the boot image's own
# overhead over the compressed kernel, then the stub's code and read-only
# data per subsystem, read from the link map (image/stub_size.py), and from
# the map of the same link without link-time optimisation when there is one.
file(SIZE "${IMAGE}" size)
math(EXPR hex "${size}" OUTPUT_FORMAT HEXADECIMAL)
message(STATUS "Halvo stub (boot image without payload): ${size} bytes (${hex})")
set(archive_args)
foreach(archive IN LISTS ARCHIVES)
    list(APPEND archive_args --archive ${archive})
endforeach()
if(SEPARATE_MAP)
    list(APPEND archive_args --separate ${SEPARATE_MAP})
endif()
execute_process(
    COMMAND ${PYTHON} ${SOURCE_DIR}/image/stub_size.py --source-dir ${SOURCE_DIR} --readelf ${READELF}
            ${archive_args} ${MAP}
    OUTPUT_VARIABLE table
    RESULT_VARIABLE result)
if(NOT result EQUAL 0)
    message(FATAL_ERROR "could not read the stub's sizes from ${MAP}")
endif()
message(STATUS "${table}")
