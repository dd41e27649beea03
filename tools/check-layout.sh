#!/usr/bin/env bash
# The two layout rules of modules/, read off the include lines:
#   1. A file in modules/<family>/ includes from core/, ui/, platform/ (the services core builds on),
#      its own family, the standard library and JUCE only: never another family.
#   2. A DSP file there includes nothing from ui/. A file is a panel file, not a DSP file, when its
#      name holds Panel or Display, or when it is not a module and only such files include it (a
#      widget panels are built from, such as DeltaToggle).
# Prints each offending include as file:line: include, and exits 1 if there is one.
#
#   bash tools/check-layout.sh
set -euo pipefail
cd "$(dirname "$0")/.."

include_lines() { grep -rHnE '^[[:space:]]*#[[:space:]]*include' --include='*.h' --include='*.cpp' "$@" || true; }
as_report() { sed -E 's/^([^:]+:[0-9]+):[[:space:]]*/\1: /'; }
is_panel_name() { [[ $(basename "$1") =~ (Panel|Display) ]]; }

# A file is on the panel side by its name, or, when its header declares no module, because every
# file of modules/ that includes that header (other than its own pair) is a panel file by name.
is_panel_file() {
    local file=$1 stem header users user
    is_panel_name "$file" && return 0
    stem=${file%.*}
    header="$stem.h"
    [[ -f $header ]] || return 1
    grep -qE 'class [A-Za-z0-9_]+( final)? *: *public (zt::)?Module\b' "$header" && return 1
    users=$(grep -rlF "#include \"$header\"" --include='*.h' --include='*.cpp' modules | grep -vE "^$stem\.(h|cpp)$" || true)
    [[ -n $users ]] || return 1
    for user in $users; do
        is_panel_name "$user" || return 1
    done
    return 0
}

failed=0

cross=$(for dir in modules/*/; do
            family=$(basename "$dir")
            include_lines "$dir" | grep -vE "^[^:]+:[0-9]+:[[:space:]]*#[[:space:]]*include[[:space:]]*(\"(core|ui|platform|modules/$family)/|<juce_[a-z0-9_]+/|<[a-z_]+>)" || true
        done)
if [[ -n $cross ]]; then
    echo "A family includes what is not core/, ui/, platform/, itself, the standard library or JUCE (a piece two families share belongs in core/ or ui/):"
    as_report <<< "$cross"
    failed=1
fi

dsp=$(include_lines modules | grep -E '^[^:]+:[0-9]+:[[:space:]]*#[[:space:]]*include[[:space:]]*"ui/' \
      | while IFS= read -r line; do
            is_panel_file "${line%%:*}" || printf '%s\n' "$line"
        done)
if [[ -n $dsp ]]; then
    [[ $failed -eq 1 ]] && echo
    echo "A DSP file includes from ui/ (drawing belongs in the module's Panel or Display files):"
    as_report <<< "$dsp"
    failed=1
fi

exit "$failed"
