#!/bin/sh
# module_libraries_test.sh MODULE: fails when the application module links a library that only
# some paths need. libcurl, libarchive and libcrypto (and what they pull in) are loaded on first
# use; as direct dependencies they would be loaded, at a cost, at every start.
set -eu
module=$1
needed=$(readelf -d "$module" | grep '(NEEDED)') || {
  echo "no dependencies read from $module" >&2
  exit 1
}
# Every module needs libc: without it the listing above was not what we think it is.
echo "$needed" | grep -q 'libc\.so' || {
  echo "unexpected dependency listing of $module:" >&2
  echo "$needed" >&2
  exit 1
}
if lazy=$(echo "$needed" | grep -E '\[lib(curl|archive|crypto)\.so'); then
  echo "$module must load these on first use, not link them:" >&2
  echo "$lazy" >&2
  exit 1
fi
# A direct call left behind would be an undefined symbol nothing provides: the module would
# then fail to load at all.
if direct=$(nm -D --undefined-only "$module" | grep -E ' (curl|archive|EVP|OPENSSL)_'); then
  echo "$module calls these directly instead of through the loaded library:" >&2
  echo "$direct" >&2
  exit 1
fi
echo "no lazily loaded library among the dependencies of $module"
