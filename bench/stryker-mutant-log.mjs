// A Stryker reporter for bench/mutation.sh: appends each mutant's result to a JSON-lines file as
// soon as it is known, so that a run stopped before its end still shows what it tested (Stryker's
// own JSON report is only written at the end). The file is the JSON report's name with `.jsonl`.
import { appendFileSync, writeFileSync } from "node:fs";

class MutantLogReporter {
  static inject = ["options"];

  constructor(options) {
    this.file = options.jsonReporter.fileName.replace(/\.json$/, "") + ".jsonl";
    writeFileSync(this.file, "");
  }

  onMutantTested(result) {
    const fields = ["id", "fileName", "mutatorName", "replacement", "location", "status"];
    const line = Object.fromEntries(fields.map((field) => [field, result[field]]));
    line.statusReason = result.statusReason;
    line.static = result.static;
    line.killedBy = result.killedBy;
    line.coveredBy = result.coveredBy?.length;
    appendFileSync(this.file, JSON.stringify(line) + "\n");
  }
}

export const strykerPlugins = [
  { kind: "Reporter", name: "mutant-log", injectableClass: MutantLogReporter },
];
