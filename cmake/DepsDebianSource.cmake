# Sources of the stub's dependencies, from Debian's source packages.
#
# The AArch64 build compiles zlib and libfdt itself, with the stub's own
# flags (Debian's prebuilt arm64 libraries use the stack protector through
# the GOT). apt fetches the source packages from Debian's archive and checks
# them against the archive's signed indexes. It runs with a private
# configuration: a deb-src entry for bookworm and its own lists and cache
# under HALVO_DEPS_CACHE, leaving the system's sources alone. The unpacked
# sources stay in that cache, so later builds do not fetch again.

set(HALVO_DEPS_CACHE "${CMAKE_BINARY_DIR}/deps" CACHE PATH "Where Debian source packages are fetched and unpacked")
set(HALVO_DEBIAN_MIRROR "http://deb.debian.org/debian" CACHE STRING "Debian archive for the source packages")
set(HALVO_DEBIAN_SUITE "bookworm" CACHE STRING "Debian suite of the source packages")

function(_halvo_apt_run log)
    set(apt "${HALVO_DEPS_CACHE}/apt")
    execute_process(
        COMMAND apt-get -q
            -o "Dir::Etc::sourcelist=${apt}/sources.list"
            -o "Dir::Etc::sourceparts=${apt}/sources.list.d"
            -o "Dir::State::Lists=${apt}/lists"
            -o "Dir::Cache=${apt}/cache"
            -o "APT::Sandbox::User=root"
            ${ARGN}
        WORKING_DIRECTORY "${HALVO_DEPS_CACHE}/download"
        RESULT_VARIABLE result
        OUTPUT_VARIABLE out
        ERROR_VARIABLE out)
    file(APPEND "${log}" "$ apt-get ${ARGN}\n${out}\n")
    if(NOT result EQUAL 0)
        message(FATAL_ERROR "apt-get ${ARGN} failed (see ${log}):\n${out}")
    endif()
endfunction()

function(_halvo_apt_prepare log)
    set(apt "${HALVO_DEPS_CACHE}/apt")
    file(MAKE_DIRECTORY "${apt}/sources.list.d" "${apt}/lists/partial" "${apt}/cache/archives/partial"
         "${HALVO_DEPS_CACHE}/download")
    file(WRITE "${apt}/sources.list" "")
    file(WRITE "${apt}/sources.list.d/halvo-deps.sources"
        "Types: deb-src\n"
        "URIs: ${HALVO_DEBIAN_MIRROR}\n"
        "Suites: ${HALVO_DEBIAN_SUITE}\n"
        "Components: main\n"
        "Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg\n")
    _halvo_apt_run("${log}" update)
endfunction()

# halvo_debian_source(<package> <subdir> <out_var>)
# Sets <out_var> to the directory <subdir> of <package>'s unpacked source.
# With subdir ".", the whole package is unpacked with Debian's patches
# applied; otherwise only that directory is taken from the upstream tarball.
function(halvo_debian_source package subdir out_var)
    set(stamp "${HALVO_DEPS_CACHE}/${package}.path")
    if(NOT EXISTS "${stamp}")
        file(MAKE_DIRECTORY "${HALVO_DEPS_CACHE}")
        file(LOCK "${HALVO_DEPS_CACHE}/fetch.lock" GUARD FUNCTION TIMEOUT 900)
    endif()
    if(NOT EXISTS "${stamp}")
        set(log "${HALVO_DEPS_CACHE}/${package}.log")
        set(target "${HALVO_DEPS_CACHE}/${package}")
        file(REMOVE_RECURSE "${target}")
        file(MAKE_DIRECTORY "${target}")
        message(STATUS "Fetching Debian source package ${package} into ${target}")
        _halvo_apt_prepare("${log}")
        if(subdir STREQUAL ".")
            _halvo_apt_run("${log}" source ${package})
            file(GLOB unpacked LIST_DIRECTORIES true "${HALVO_DEPS_CACHE}/download/${package}-*")
            list(FILTER unpacked EXCLUDE REGEX "\\.(dsc|tar\\..*)$")
            if(NOT unpacked)
                message(FATAL_ERROR "apt-get source ${package} left no source tree")
            endif()
            file(RENAME "${unpacked}" "${target}/source")
            set(result "${target}/source")
        else()
            # Only the named directory is taken out of the upstream tarball;
            # the rest of the package is never unpacked.
            _halvo_apt_run("${log}" source --download-only ${package})
            file(GLOB tarball "${HALVO_DEPS_CACHE}/download/${package}_*.orig.tar.*")
            if(NOT tarball)
                message(FATAL_ERROR "apt-get source ${package} fetched no upstream tarball")
            endif()
            execute_process(
                COMMAND tar -xf "${tarball}" --wildcards --strip-components=1 "*/${subdir}/*"
                WORKING_DIRECTORY "${target}"
                RESULT_VARIABLE tar_result)
            if(NOT tar_result EQUAL 0)
                message(FATAL_ERROR "${subdir} is missing from ${tarball}")
            endif()
            set(result "${target}/${subdir}")
        endif()
        # The downloads are no longer needed once unpacked.
        file(REMOVE_RECURSE "${HALVO_DEPS_CACHE}/download")
        file(WRITE "${stamp}" "${result}")
    endif()
    file(READ "${stamp}" result)
    set(${out_var} "${result}" PARENT_SCOPE)
endfunction()

# The libfdt routines the stub calls (overlays and the like left out), as
# sources of the unpacked libfdt directory.
function(halvo_libfdt_sources source_dir out_var)
    set(names fdt fdt_ro fdt_rw fdt_wip fdt_sw fdt_empty_tree fdt_strerror fdt_addresses)
    list(TRANSFORM names PREPEND "${source_dir}/")
    list(TRANSFORM names APPEND ".c")
    set(${out_var} ${names} PARENT_SCOPE)
endfunction()
