#!/usr/bin/env bash
# Starts the program built in <dir>: with the demo card in a virtual reader,
# a not-activated card to activate online in the other and the simulated REST
# service (demo 1, the default), with a locked Fenn corporate card in place of
# that one and a pending unlock at the simulated card-management service
# (demo fenn), with a freshly installed corporate card and a job file to
# personalise it from in place of that one (demo perso), or alone on the
# system's pcscd and readers (demo 0).
#   run-app.sh <dir> [demo]
set -euo pipefail
dir=$1; demo=${2:-1}
app="$dir/Velmoro/Velmoro"
demoCards="$(dirname "$0")/../simulators/demo"
if [ "$demo" = 0 ]; then
  exec "$app"
fi
extra=(--new-card "$demoCards/demo-card-new.txt")
if [ "$demo" = fenn ]; then
  extra=(--fenn-card "$demoCards/demo-fenn-card.txt")
elif [ "$demo" = perso ]; then
  extra=(--fresh-card "$dir/demo/demo-job.xml")
fi
exec "$dir/simulators/demo/velmoro_demo" --program "$app" \
  --card "$demoCards/demo-card.txt" --dir "$dir/demo" "${extra[@]}"
