#!/usr/bin/env bash
# Installs the package of a configured and built tree (components "runtime" and "development":
# no host) into a temporary prefix, then configures, builds and runs examples/minimal-client
# against it, as an engine's build would: scripts/example.sh [BUILD_DIR], build-example by default.
# The example's pictures are left in BUILD_DIR/example-output.
set -euo pipefail
cd "$(dirname "$0")/.."
build_dir=${1:-build-example}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
for component in runtime development; do
  cmake --install "$build_dir" --prefix "$work/prefix" --component "$component" >/dev/null
done
# The example is a project of its own: it sees nothing of this tree but the installed package.
cmake -S examples/minimal-client -B "$work/build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_PREFIX_PATH="$work/prefix" -DCMAKE_COMPILE_WARNING_AS_ERROR=ON >/dev/null
cmake --build "$work/build"
rm -rf "$build_dir/example-output"
env -u VARN_EFFECT_PATH "$work/build/minimal-client" "$build_dir/example-output"
