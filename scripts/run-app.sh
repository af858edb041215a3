#!/usr/bin/env bash
# Starts the program built in <dir>: with the demo card in the first virtual
# reader and, in the second, a card the demo row asks for:
#   1 (the default)  a not-activated card to activate online, with the
#                    simulated REST service
#   fenn             a locked Fenn corporate card with a pending unlock at the
#                    simulated card-management service
#   perso            a freshly installed corporate card and a job file to
#                    personalise it from
#   health           a health card to import a certificate into, a PKCS#12
#                    file and the card-management service of the import
#   blank            a blank chip to initialise, its applet packages and keys,
#                    and a job file to personalise it from afterwards
#   0                no demo: the program alone on the system's pcscd and readers
#   run-app.sh <dir> [demo]
set -euo pipefail
dir=$1; demo=${2:-1}
app="$dir/Velmoro/Velmoro"
demoCards="$(dirname "$0")/../simulators/demo"
case "$demo" in
  0) exec "$app" ;;
  1) extra=(--new-card "$demoCards/demo-card-new.txt") ;;
  fenn) extra=(--fenn-card "$demoCards/demo-fenn-card.txt") ;;
  perso) extra=(--fresh-card "$dir/demo/demo-job.xml") ;;
  health) extra=(--health-card "$demoCards/demo-health-card.txt") ;;
  blank) extra=(--blank-chip "$dir/demo/demo-job.xml") ;;
  *) echo "DEMO=$demo: no such demo; DEMO is 1, fenn, perso, health, blank or 0" >&2; exit 2 ;;
esac
exec "$dir/simulators/demo/velmoro_demo" --program "$app" \
  --card "$demoCards/demo-card.txt" --dir "$dir/demo" "${extra[@]}"
