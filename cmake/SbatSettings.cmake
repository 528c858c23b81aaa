# SBAT records of the boot image: build settings, one record per line of the
# .sbat section. Record 1 is the SBAT format's own version record, record 2
# describes this kernel build. Each has six comma-separated fields: component
# name, generation (decimal), vendor name, vendor package name, vendor
# version, vendor URL or contact.
set(HALVO_SBAT_FORMAT_RECORD "sbat,1,SBAT Version,sbat,1,https://github.com/rhboot/shim/blob/main/SBAT.md"
    CACHE STRING "SBAT record 1: the SBAT format's version record")
set(HALVO_SBAT_KERNEL_RECORD "halvo,1,Halvo,halvo-boot,0.1.0,https://halvo.dev/boot"
    CACHE STRING "SBAT record 2: this kernel build")

function(_halvo_check_sbat_record record)
    if(NOT record MATCHES "^[^,\"\\\\\n]+,[0-9]+,[^,\"\\\\\n]+,[^,\"\\\\\n]+,[^,\"\\\\\n]+,[^,\"\\\\\n]+$")
        message(FATAL_ERROR "SBAT record '${record}' needs six non-empty comma-separated fields, "
                            "the second a decimal generation, and no quote or backslash")
    endif()
    string(REGEX MATCH "[^ -~]" bad "${record}")
    if(bad)
        message(FATAL_ERROR "SBAT record '${record}' holds a character outside printable ASCII")
    endif()
endfunction()

# The records' text, as it goes into an assembler string.
function(halvo_sbat_assembly_text out_var)
    _halvo_check_sbat_record("${HALVO_SBAT_FORMAT_RECORD}")
    _halvo_check_sbat_record("${HALVO_SBAT_KERNEL_RECORD}")
    set(${out_var} "${HALVO_SBAT_FORMAT_RECORD}\\n${HALVO_SBAT_KERNEL_RECORD}\\n" PARENT_SCOPE)
endfunction()
