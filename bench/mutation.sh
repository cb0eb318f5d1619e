#!/usr/bin/env bash
# Mutation testing of the client layer with Stryker: how many small deliberate faults in the
# peer protocol, the stores and the message formatter the client's tests catch. Not part of
# scripts/test: one folder takes from several minutes to an hour on two cores.
#
#   bench/mutation.sh [protocol|stores|formatter]...   (default: all three, one run each)
#
# Each run prints Stryker's table (score per file, survivors listed) and writes its JSON report
# to apps/client/web/reports/mutation/<name>.json; the last lines of each run are its score per
# file and in all. Each mutant's result is also appended to <name>.jsonl as soon as it is known,
# so a run stopped early still gives its figures: `node bench/mutation_score.mjs FILE.jsonl`.
# Needs the native build (build/bin/hushlane-serve and the change-tracking extension in
# build/lib/hushlane/extensions/), as the client tests do.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root/apps/client/web"
# Stryker runs the tests from a copy of this folder, where the native test double's path
# relative to the tests no longer leads to the build.
export HUSHLANE_SERVE_BIN=${HUSHLANE_SERVE_BIN:-$root/build/bin/hushlane-serve}

declare -A GLOBS=(
  [protocol]="src/protocol/**/*.ts"
  [stores]="src/stores/**/*.ts"
  [formatter]="src/ui/message/formatBody.ts"
)
targets=("$@")
[ ${#targets[@]} -eq 0 ] && targets=(protocol stores formatter)

for name in "${targets[@]}"; do
  glob=${GLOBS[$name]:-}
  if [ -z "$glob" ]; then
    echo "unknown target: $name (protocol, stores or formatter)" >&2
    exit 2
  fi
  report="reports/mutation/$name.json"
  # Each target writes its own report (each run has its own sandbox in .stryker-tmp), so that
  # two targets may run at once: `bench/mutation.sh protocol & bench/mutation.sh stores`.
  config="reports/mutation/$name.config.json"
  mkdir -p reports/mutation
  node -e '
    const fs = require("fs");
    const [base, out, report, mutantLog] = process.argv.slice(1);
    const config = JSON.parse(fs.readFileSync(base, "utf8"));
    delete config.$schema;
    config.jsonReporter = { fileName: report };
    config.plugins.push(mutantLog);
    config.reporters.push("mutant-log");
    fs.writeFileSync(out, JSON.stringify(config, null, 2));
  ' stryker.config.json "$config" "$report" "$root/bench/stryker-mutant-log.mjs"
  npx stryker run "$config" --mutate "$glob" --concurrency "${STRYKER_CONCURRENCY:-1}"
  node "$root/bench/mutation_score.mjs" "${report%.json}.jsonl" "$name"
done
