// Mutation score from a mutant log of bench/mutation.sh (reports/mutation/<name>.jsonl), whole
// or of a run stopped early: per source file and in all, with the count of each status, and the
// share caught among the mutants whose tests ran. Time-outs count as caught; ignored (static)
// mutants are left out of the score.
//
//   node bench/mutation_score.mjs apps/client/web/reports/mutation/protocol.jsonl [label]
import { readFileSync } from "node:fs";
import { basename } from "node:path";

const [file, label = basename(file, ".jsonl")] = process.argv.slice(2);
const mutants = readFileSync(file, "utf8")
  .split("\n")
  .filter((line) => line.trim() !== "")
  .map((line) => JSON.parse(line));

function tally(list) {
  const count = {};
  for (const { status } of list) count[status] = (count[status] ?? 0) + 1;
  const caught = (count.Killed ?? 0) + (count.Timeout ?? 0);
  const valid = caught + (count.Survived ?? 0) + (count.NoCoverage ?? 0);
  const score = valid === 0 ? "-" : `${((100 * caught) / valid).toFixed(1)} %`;
  return `${score} (${caught} of ${valid} caught; ${JSON.stringify(count)})`;
}

const byFile = new Map();
for (const mutant of mutants) {
  const name = basename(mutant.fileName);
  byFile.set(name, [...(byFile.get(name) ?? []), mutant]);
}
for (const [name, list] of [...byFile].sort())
  console.log(`  ${name}: ${tally(list)}`);
console.log(`${label}: score ${tally(mutants)}`);
// Mutants without coverage and ignored ones are settled before any test runs; in a run stopped
// early, the share caught among the mutants whose tests ran is the figure that compares.
const ran = mutants.filter(
  ({ status }) => !["NoCoverage", "Ignored"].includes(status),
);
const caught = ran.filter(
  ({ status }) => status === "Killed" || status === "Timeout",
).length;
if (ran.length > 0) {
  console.log(
    `${label}: ${caught} of ${ran.length} mutants whose tests ran were caught ` +
      `(${((100 * caught) / ran.length).toFixed(1)} %)`,
  );
}
