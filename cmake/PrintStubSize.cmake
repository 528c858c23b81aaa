# Prints the size of the stub linked without payload: the boot image's own
# overhead over the compressed kernel.
file(SIZE "${IMAGE}" size)
math(EXPR hex "${size}" OUTPUT_FORMAT HEXADECIMAL)
message(STATUS "Halvo stub (boot image without payload): ${size} bytes (${hex})")
