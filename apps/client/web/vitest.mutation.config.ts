import { mergeConfig } from "vitest/config";
import base from "./vite.config";

// The tests as Stryker runs them (bench/mutation.sh): a mutation run shares the machine with
// everything else for an hour, so a test gets far longer than its usual 5 s before it counts
// as failed; timing tests are left out, as the instrumented code's costs are not the code's.
export default mergeConfig(base, {
  test: { testTimeout: 60_000, exclude: ["**/node_modules/**", "tests/**/*Time.test.ts"] },
});
