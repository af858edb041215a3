#!/usr/bin/env bash
# Starts the program built in <dir>: with the demo card in a virtual reader
# (demo 1, the default), or alone on the system's pcscd and readers (demo 0).
#   run-app.sh <dir> [demo]
set -euo pipefail
dir=$1; demo=${2:-1}
app="$dir/Velmoro/Velmoro"
if [ "$demo" = 0 ]; then
  exec "$app"
fi
exec "$dir/simulators/demo/velmoro_demo" --program "$app" \
  --card "$(dirname "$0")/../simulators/demo/demo-card.txt" --dir "$dir/demo"
