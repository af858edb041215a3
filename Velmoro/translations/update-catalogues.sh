#!/usr/bin/env bash
# Brings both catalogues in line with the texts of the application's sources.
# Run it (or the build target velmoro_lupdate) after adding or changing a text,
# then translate every new Croatian entry and mark it finished.
#   update-catalogues.sh <lupdate> <application source folder> <folder of the .ts files>
# The English catalogue holds no messages: English shows the source texts.
set -euo pipefail
lupdate=$1
sources=$2
catalogues=$3
common=(-silent -extensions cpp,h,ui -locations none -no-obsolete)
"$lupdate" "${common[@]}" -target-language hr_HR "$sources" -ts "$catalogues/velmoro_hr.ts"
"$lupdate" "${common[@]}" -target-language en -pluralonly "$sources" -ts "$catalogues/velmoro_en.ts"
