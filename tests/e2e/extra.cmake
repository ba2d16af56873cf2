# The Debian package, built by CPack from this build directory and checked with dpkg-deb and
# lintian.
add_test(NAME PackageDeb
         COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/e2e/package_deb_test.sh ${PROJECT_BINARY_DIR})
set_tests_properties(PackageDeb PROPERTIES TIMEOUT 300)
