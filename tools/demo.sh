#!/usr/bin/env bash
# Installs the built bundles into ~/.vst3 and plays a generated signal through each with the test host.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
mkdir -p "$HOME/.vst3"
mapfile -t bundles < <(find "$build/products" -type d -name '*.vst3' -path '*/VST3/*' | sort)
if [ ${#bundles[@]} -eq 0 ]; then
    mapfile -t bundles < <(find "$build/tests" -type d -name '*.vst3' -path '*/VST3/*' | sort)
fi
installed=()
for b in "${bundles[@]}"; do
    rm -rf "$HOME/.vst3/$(basename "$b")"
    cp -r "$b" "$HOME/.vst3/"
    installed+=("$HOME/.vst3/$(basename "$b")")
done
echo "installed ${#installed[@]} bundles into $HOME/.vst3"
"$build/tools/zthost" demo "${installed[@]}" --out-dir "$build/demo"
