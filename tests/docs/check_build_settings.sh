#!/usr/bin/env bash
# What the build settings put into the program and the package: `qz --help`
# ends with the report address the build was configured with, and the
# changelog shipped with the package starts with the version of VERSION.
#
#   check_build_settings.sh QZ_BINARY BUG_REPORT_ADDRESS SOURCE_DIR
set -uo pipefail
qz=$1 address=$2 source=$3
status=0
last=$("$qz" --help | tail -n 1)
[ "$last" = "Report bugs to <$address>." ] ||
  { printf 'help text, last line\n  expected: %s\n  actual:   %s\n' "Report bugs to <$address>." "$last"; status=1; }
version=$(head -n 1 "$source/VERSION")
top=$(head -n 1 "$source/packaging/changelog")
[ "$top" = "qz ($version) unstable; urgency=medium" ] ||
  { printf 'packaging/changelog does not start with version %s: %s\n' "$version" "$top"; status=1; }
exit $status
