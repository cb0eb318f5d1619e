import { relative } from "node:path";
import { mergeConfig } from "vitest/config";
import { BaseSequencer, type TestSpecification } from "vitest/node";
import base from "./vite.config";

/**
 * Runs the test files of a mutant quickest first (a file that failed last time before all), where
 * Vitest's own order is the slowest first. Stryker stops at the first failing test, so a mutant
 * the unit tests catch is decided before the files that start real native cores run at all; a
 * mutant that survives still runs every file that covers it.
 */
class QuickestFirstSequencer extends BaseSequencer {
  override sort(files: TestSpecification[]): Promise<TestSpecification[]> {
    const rank = (spec: TestSpecification): [number, number] => {
      const key = `${spec.project.name}:${relative(this.ctx.config.root, spec.moduleId)}`;
      const last = this.ctx.cache.getFileTestResults(key);
      return [last?.failed ? 0 : 1, last?.duration ?? Number.POSITIVE_INFINITY];
    };
    const ranked = files.map((spec) => ({ spec, rank: rank(spec) }));
    ranked.sort((a, b) => a.rank[0] - b.rank[0] || a.rank[1] - b.rank[1]);
    return Promise.resolve(ranked.map(({ spec }) => spec));
  }
}

// The tests as Stryker runs them (bench/mutation.sh): a mutation run shares the machine with
// everything else for an hour, so a test gets far longer than its usual 5 s before it counts
// as failed; timing tests are left out, as the instrumented code's costs are not the code's.
export default mergeConfig(base, {
  test: {
    testTimeout: 60_000,
    exclude: ["**/node_modules/**", "tests/**/*Time.test.ts"],
    sequence: { sequencer: QuickestFirstSequencer },
  },
});
