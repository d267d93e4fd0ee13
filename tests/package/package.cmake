# Checks of the Debian package that scripts/package writes into this build
# folder; scripts/test runs them after it (ctest -L package).
foreach(check lintian contents library slideshow manpage screensavers)
  add_test(NAME package_${check}
    COMMAND bash ${CMAKE_CURRENT_LIST_DIR}/check.sh ${PROJECT_BINARY_DIR} ${PROJECT_VERSION} ${PROJECT_SOURCE_DIR} ${check})
  set_tests_properties(package_${check} PROPERTIES LABELS package TIMEOUT 300)
endforeach()
