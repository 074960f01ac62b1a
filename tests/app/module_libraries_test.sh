#!/bin/sh
# module_libraries_test.sh MODULE: fails when the application module links a library that only
# some paths need, sets up the standard streams at load, or exports more than its entry point.
# libcurl, libarchive and libcrypto (and what they pull in) are loaded on first use; as direct
# dependencies they would be loaded, at a cost, at every start.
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
# <iostream> in any source file sets up the standard stream objects and their locale at every
# load of the module.
if streams=$(nm -D --undefined-only "$module" | grep 'ios_base4Init'); then
  echo "$module sets up the standard streams at load (a source file includes <iostream>):" >&2
  echo "$streams" >&2
  exit 1
fi
# The host needs the entry point and nothing else: every other exported name is one more symbol
# the loader binds by name at each start.
exported=$(nm -D --defined-only "$module" | awk '$2 ~ /^[TWDBRVui]$/ {print $3}')
if [ "$exported" != "engine_module_main" ]; then
  echo "$module exports more than its entry point:" >&2
  echo "$exported" | head -20 >&2
  exit 1
fi
echo "no lazily loaded library among the dependencies of $module, no stream set-up; only its entry point exported"
