#!/usr/bin/env bash
# The layer check must pass on the real tree and catch each kind of fault
# in a small made-up one.
set -euo pipefail
check="$1"
source_root="$2"

bash "$check" "$source_root" > /dev/null

tree=$(mktemp -d)
trap 'rm -rf "$tree"' EXIT
mkdir -p "$tree"/src/{base,mesh,spatial,metrics,crossfield,tmesh,methods} "$tree/capi"
put() { printf '%s\n' "${@:2}" > "$tree/$1"; }
put src/base/a.hpp '#include "mesh/b.hpp"'
put src/mesh/b.hpp '#pragma once'
put src/crossfield/c.hpp '#include "tmesh/d.hpp"'
put src/tmesh/d.hpp '#pragma once'
put src/spatial/e.hpp '#include "metrics/f.hpp"'
put src/metrics/f.hpp '#include "spatial/e.hpp"'
put src/methods/triangles.hpp '#include "methods/registry.hpp"'
put src/methods/registry.hpp '#pragma once'
put src/mesh/g.cpp '#include "read.hpp"'
put capi/read.hpp '#pragma once'

if out=$(bash "$check" "$tree"); then
  echo "the check passed a tree with faults"; exit 1
fi
for want in "a layer above it" "may not use stage tmesh" "include circle" \
            "only the registry includes every method" "not a file of src/"; do
  grep -q "$want" <<< "$out" || { echo "missing fault: $want"; echo "$out"; exit 1; }
done
# Two components that reach each other only through their sources: no file
# closes a circle, the components do.
rm -rf "$tree"/src "$tree"/capi
mkdir -p "$tree"/src/mesh "$tree/capi"
put src/mesh/h.hpp '#pragma once'
put src/mesh/h.cpp '#include "mesh/h.hpp"' '#include "mesh/i.hpp"'
put src/mesh/i.hpp '#pragma once'
put src/mesh/i.cpp '#include "mesh/i.hpp"' '#include "mesh/h.hpp"'
if out=$(bash "$check" "$tree"); then
  echo "the check passed a circle between components"; exit 1
fi
grep -q "a circle between components" <<< "$out" || { echo "missing fault: component circle"; echo "$out"; exit 1; }
grep -q "between files" <<< "$out" && { echo "a file circle reported where there is none"; echo "$out"; exit 1; }
rm "$tree"/src/mesh/i.cpp
bash "$check" "$tree" > /dev/null || { echo "the check refused components without a circle"; exit 1; }
echo "the layer check catches every kind of fault"
