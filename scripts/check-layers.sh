#!/usr/bin/env bash
# Keeps the folder tree the architecture: reads every #include "..." line of
# src/ and capi/ and fails on an include that runs up a layer, that joins two
# stages out of pipeline order, or that closes a circle between folders,
# files or components (a header with its source: x.hpp and x.cpp are one).
# Usage: check-layers.sh [source root]; prints each fault.
set -euo pipefail
root=${1:-"$(dirname "$0")/.."}
cd "$root"

# Layers, lowest first: base, the mesh model, the stages, then what a run
# carries, the methods, the entries and the C boundary.
declare -A rank=(
  [base]=0
  [mesh]=1 [spatial]=1 [linalg]=1 [metrics]=1
  [preprocess]=2 [sizing]=2 [vertex_field]=2 [crossfield]=2 [singularity]=2
  [parametrization]=2 [tmesh]=2 [quantization]=2 [extract]=2 [meshing]=2
  [relax]=2 [ngons]=2 [uv]=2 [tools]=2
  [run]=3 [methods]=4 [driver]=5 [capi]=6
)
stage_rank=2

# Between stages, "a:b" lets a include b; includes further up the pipeline
# follow from these.
pipeline=(
  sizing:preprocess vertex_field:preprocess crossfield:preprocess
  crossfield:vertex_field
  singularity:crossfield
  parametrization:crossfield parametrization:singularity
  tmesh:parametrization quantization:tmesh
  meshing:tmesh meshing:quantization
  extract:parametrization extract:vertex_field
  relax:extract relax:meshing
  ngons:meshing uv:meshing
  tools:relax
)
declare -A allowed=()
for pair in "${pipeline[@]}"; do allowed[$pair]=1; done
changed=1
while [ $changed -eq 1 ]; do
  changed=0
  for ab in "${!allowed[@]}"; do
    for bc in "${!allowed[@]}"; do
      [ "${ab#*:}" = "${bc%%:*}" ] || continue
      ac="${ab%%:*}:${bc#*:}"
      if [ -z "${allowed[$ac]:-}" ]; then allowed[$ac]=1; changed=1; fi
    done
  done
done

faults=0
fault() { echo "layers: $*"; faults=$((faults + 1)); }

folder_edges=$(mktemp)
file_edges=$(mktemp)
component_edges=$(mktemp)
trap 'rm -f "$folder_edges" "$file_edges" "$component_edges"' EXIT

while IFS= read -r -d '' file; do
  case "$file" in
    capi/*) from=capi ;;
    src/*/*) from=${file#src/}; from=${from%%/*} ;;
    *) fault "$file lies loose at the top of src/; every file belongs to a layer's folder"; continue ;;
  esac
  if [ -z "${rank[$from]:-}" ]; then
    fault "$file is in folder '$from', which no layer has"
    continue
  fi
  while IFS= read -r include; do
    if [ "$from" = capi ] && [ -f "capi/$include" ]; then
      target="capi/$include"; to=capi
    elif [ -f "src/$include" ] && [[ "$include" == */* ]]; then
      target="src/$include"; to=${include%%/*}
    elif [ "$from" = capi ] && [ "$include" = quorvel.h ]; then
      continue
    else
      fault "$file includes \"$include\", which is not a file of src/ named from its root"
      continue
    fi
    echo "$file $target" >> "$file_edges"
    # A component is its path without the extension.
    [ "${file%.*}" = "${target%.*}" ] || echo "${file%.*} ${target%.*}" >> "$component_edges"
    if [ "$from" = methods ] && [ "$include" = methods/registry.hpp ]; then
      case "$file" in
        src/methods/registry.*) ;;
        *) fault "$file includes the registry; only the registry includes every method" ;;
      esac
    fi
    [ "$from" = "$to" ] && continue
    echo "$from $to" >> "$folder_edges"
    if [ -z "${rank[$to]:-}" ]; then
      fault "$file includes \"$include\" from folder '$to', which no layer has"
    elif [ "${rank[$to]}" -gt "${rank[$from]}" ]; then
      fault "$file ($from) includes \"$include\" ($to), a layer above it"
    elif [ "${rank[$from]}" -eq $stage_rank ] && [ "${rank[$to]}" -eq $stage_rank ] \
         && [ -z "${allowed[$from:$to]:-}" ]; then
      fault "$file ($from) includes \"$include\" ($to): stage $from may not use stage $to"
    fi
  done < <(sed -n 's/^[[:space:]]*#[[:space:]]*include[[:space:]]*"\([^"]*\)".*/\1/p' "$file")
done < <(find src capi -type f \( -name '*.hpp' -o -name '*.cpp' -o -name '*.h' \) -print0 | sort -z)

# tsort names the members of any circle on standard error.
circle() {
  local edges=$1 what=$2
  if [ -s "$edges" ] && ! tsort "$edges" > /dev/null 2> "$edges.loop"; then
    fault "$what: $(grep -v 'input contains a loop' "$edges.loop" | sed 's/^tsort: //' | tr '\n' ' ')"
  fi
  rm -f "$edges.loop"
}
circle "$folder_edges" "an include circle between folders"
circle "$file_edges" "an include circle between files"
circle "$component_edges" "a circle between components (a header with its source)"

if [ $faults -gt 0 ]; then
  echo "layers: $faults fault(s)"
  exit 1
fi
echo "layers: every include keeps to its layer"
