# Run by CPack after it made the .debs (CPACK_PACKAGE_FILES): adds "Multi-Arch: same" to each
# package's control file and rebuilds the package with dpkg-deb, reproducibly: every file's time
# is the changelog's date and the archive takes it too, so that the packages of two architectures
# hold the same bytes for the files they share. Installed-Size is counted as dpkg-gencontrol does
# (a file its size in KiB, rounded up; a link or a folder one), not a link as a copy of its target.
set(ENV{SOURCE_DATE_EPOCH} 1797465600)  # 2026-12-17, the changelog's date
foreach(deb IN LISTS CPACK_PACKAGE_FILES)
  if(NOT deb MATCHES "\\.deb$")
    continue()
  endif()
  set(tree ${deb}.tree)
  file(REMOVE_RECURSE ${tree})
  execute_process(COMMAND dpkg-deb -R ${deb} ${tree} COMMAND_ERROR_IS_FATAL ANY)
  file(READ ${tree}/DEBIAN/control control)
  string(STRIP "${control}" control)
  if(NOT control MATCHES "\nMulti-Arch:")
    string(APPEND control "\nMulti-Arch: same")
  endif()
  # A library package runs ldconfig through dpkg's trigger, not through scripts of its own.
  if(EXISTS ${tree}/DEBIAN/shlibs)
    foreach(script postinst postrm)
      if(EXISTS ${tree}/DEBIAN/${script})
        file(READ ${tree}/DEBIAN/${script} body)
        string(REGEX REPLACE "#![^\n]*|set -e|if \[ \"\$1\" = \"[a-z]+\" \]; then|ldconfig|fi|[ \t\n]" "" rest "${body}")
        if(NOT rest STREQUAL "")
          message(FATAL_ERROR "${deb}: DEBIAN/${script} does more than run ldconfig")
        endif()
        file(REMOVE ${tree}/DEBIAN/${script})
      endif()
    endforeach()
    file(WRITE ${tree}/DEBIAN/triggers "activate-noawait ldconfig\n")
  endif()
  execute_process(
    COMMAND bash -c "find . -path ./DEBIAN -prune -o -mindepth 1 \\( -type f -printf '%s\\n' -o -printf '1\\n' \\) |
                     awk '{ kib += ($1 == 1 ? 1 : int(($1 + 1023) / 1024)) } END { print kib + 0 }'"
    WORKING_DIRECTORY ${tree} OUTPUT_VARIABLE kib OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
  string(REGEX REPLACE "\nInstalled-Size: [0-9]+" "\nInstalled-Size: ${kib}" control "${control}")
  file(WRITE ${tree}/DEBIAN/control "${control}\n")
  execute_process(COMMAND find ${tree} -exec touch -h -d @$ENV{SOURCE_DATE_EPOCH} {} +
    COMMAND_ERROR_IS_FATAL ANY)
  execute_process(COMMAND dpkg-deb --root-owner-group -Zxz -b ${tree} ${deb}
    OUTPUT_QUIET COMMAND_ERROR_IS_FATAL ANY)
  file(REMOVE_RECURSE ${tree})
endforeach()
