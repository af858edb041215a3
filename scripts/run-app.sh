#!/usr/bin/env bash
set -euo pipefail
dir=$1
app="$dir/Velmoro/Velmoro"
if [ -x "$app" ]; then
  exec "$app"
fi
echo "The middleware is built in $dir; the desktop application comes later."
