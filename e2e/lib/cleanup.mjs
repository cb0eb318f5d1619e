/**
 * Everything a test starts is registered here and torn down in reverse order, whether the test
 * passes, fails or the runner is interrupted.
 */
const stack = [];

export function onCleanup(action) {
  stack.push(action);
  return action;
}

export async function cleanupAll() {
  while (stack.length > 0) {
    const action = stack.pop();
    try {
      await action();
    } catch (error) {
      console.error("cleanup failed:", error);
    }
  }
}

/** Child processes still alive when the runner exits are killed synchronously. */
const children = new Set();

export function trackChild(child) {
  children.add(child);
  child.once("exit", () => children.delete(child));
}

function killChildren() {
  for (const child of children) {
    try {
      child.kill("SIGKILL");
    } catch {
      // already gone
    }
  }
}

process.once("exit", killChildren);
for (const signal of ["SIGINT", "SIGTERM"]) {
  process.once(signal, () => {
    killChildren();
    process.exit(130);
  });
}
