# Settings for whoever distributes qz, read by the program, its package and
# the fuzz build.  The project has no public address of its own, so the
# default report address is a placeholder that reaches nobody (configure
# says so); a distributor names the place that reads the reports.
set(QZ_BUG_REPORT_ADDRESS "bug-qz@example.org" CACHE STRING
    "Address for bug reports, printed by --help and the fault report and put in the package")
set(QZ_MAINTAINER "the qz developers <${QZ_BUG_REPORT_ADDRESS}>" CACHE STRING
    "Maintainer field of the package: NAME <ADDRESS>")
set(QZ_HOMEPAGE "" CACHE STRING "Homepage field of the package (none when empty)")
if(QZ_BUG_REPORT_ADDRESS MATCHES "example\\.org")
  message(STATUS "Bug reports go to the placeholder <${QZ_BUG_REPORT_ADDRESS}>, which reaches "
                 "nobody: set QZ_BUG_REPORT_ADDRESS (and QZ_MAINTAINER, QZ_HOMEPAGE) when you "
                 "distribute qz.")
endif()
add_compile_definitions(QZ_BUG_REPORT_ADDRESS="${QZ_BUG_REPORT_ADDRESS}")
