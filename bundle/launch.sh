#!/bin/sh
cd "$(dirname "$0")"
exec "./kicklet" "$@"
