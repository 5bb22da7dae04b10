# Run by cpack after it made the packages (CPACK_POST_BUILD_SCRIPTS): mends
# the debug-symbol packages (<package>-dbgsym_*.ddeb) of CPack 3.25 to be as
# Debian's own. CPack lists the .debug files in md5sums under the build's
# temporary paths, leaves them executable, and gives the package no
# documentation folder; Debian's -dbgsym packages link theirs to the folder
# of the package whose symbols they hold (its copyright and changelog).
foreach(package IN LISTS CPACK_PACKAGE_FILES)
  if(NOT package MATCHES "/([^/_]+)-dbgsym_[^/]*\\.ddeb$")
    continue()
  endif()
  set(name ${CMAKE_MATCH_1})
  set(root ${package}.tree)
  file(REMOVE_RECURSE ${root})
  execute_process(COMMAND dpkg-deb --raw-extract ${package} ${root} COMMAND_ERROR_IS_FATAL ANY)
  file(GLOB_RECURSE symbols ${root}/usr/lib/debug/*.debug)
  if(symbols)
    file(CHMOD ${symbols} FILE_PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
  endif()
  file(MAKE_DIRECTORY ${root}/usr/share/doc)
  file(CREATE_LINK ${name} ${root}/usr/share/doc/${name}-dbgsym SYMBOLIC)
  execute_process(COMMAND sh -c "find usr -type f -print0 | sort -z | xargs -0 md5sum > DEBIAN/md5sums"
                  WORKING_DIRECTORY ${root} COMMAND_ERROR_IS_FATAL ANY)
  execute_process(COMMAND dpkg-deb --root-owner-group --build ${root} ${package}
                  OUTPUT_QUIET COMMAND_ERROR_IS_FATAL ANY)
  file(REMOVE_RECURSE ${root})
endforeach()
