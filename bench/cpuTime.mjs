// Where a benchmark's CPU time goes: the processes this one started (browsers, native cores,
// relay), grouped by kind, and the pages' own JavaScript by function (CDP CPU profiles).
import { readFileSync, readdirSync } from "node:fs";
import { mkdir, writeFile } from "node:fs/promises";
import path from "node:path";

const TICKS_PER_SECOND = 100;

/** The kind of a process for the tally: its program, and a Chromium process's type. */
function kindOf(pid) {
  // Chromium rewrites its command line into one space-separated text.
  const line = readFileSync(`/proc/${pid}/cmdline`, "utf8").replaceAll(
    "\0",
    " ",
  );
  const program = readFileSync(`/proc/${pid}/comm`, "utf8").trim();
  if (!/chrom/i.test(program)) return program;
  const service = /--utility-sub-type=(\S+)/.exec(line)?.[1]?.split(".").at(-1);
  const type = /--type=(\S+)/.exec(line)?.[1];
  return `chromium ${service ?? type ?? "browser"}`;
}

/** Fields of a /proc stat line after the command name (in parentheses, may hold spaces). */
function statFields(file) {
  const stat = readFileSync(file, "utf8");
  return stat.slice(stat.lastIndexOf(")") + 2).split(" ");
}

/** CPU ticks (user + system) of a thread or process from its stat fields. */
const ticksOf = (fields) => Number(fields[11]) + Number(fields[12]);

/**
 * CPU ticks of every thread of every living descendant of this process, keyed "pid/tid", with
 * the thread's name ("pid/tid" → {pid, thread, ticks}).
 */
function descendantTicks() {
  const parents = new Map();
  for (const entry of readdirSync("/proc")) {
    if (!/^\d+$/.test(entry)) continue;
    try {
      parents.set(Number(entry), Number(statFields(`/proc/${entry}/stat`)[1]));
    } catch {
      // the process ended while the table was read
    }
  }
  const threads = new Map();
  for (const pid of parents.keys()) {
    let mine = false;
    for (
      let up = parents.get(pid);
      up !== undefined && up > 1;
      up = parents.get(up)
    ) {
      if (up === process.pid) mine = true;
      if (mine) break;
    }
    if (!mine) continue;
    try {
      for (const tid of readdirSync(`/proc/${pid}/task`)) {
        const dir = `/proc/${pid}/task/${tid}`;
        const thread = readFileSync(`${dir}/comm`, "utf8")
          .trim()
          .replace(/\d+$/, "");
        threads.set(`${pid}/${tid}`, {
          pid,
          thread,
          ticks: ticksOf(statFields(`${dir}/stat`)),
        });
      }
    } catch {
      // the process ended while it was read
    }
  }
  return threads;
}

/**
 * Starts a tally of the CPU time of this process's descendants; the returned function answers
 * the seconds each kind of process used since, largest first, each with its busiest threads.
 * Threads that ended in between are not counted.
 */
export function cpuTally() {
  const before = descendantTicks();
  const driverBefore = process.cpuUsage();
  return () => {
    const byKind = new Map();
    // The benchmark's own process (Playwright's client: every CDP event it is sent lands here).
    const driver = process.cpuUsage(driverBefore);
    const driverSeconds = (driver.user + driver.system) / 1e6;
    byKind.set("node (this driver)", {
      seconds: driverSeconds,
      threads: new Map([["node", driverSeconds]]),
    });
    for (const [key, { pid, thread, ticks }] of descendantTicks()) {
      let kind;
      try {
        kind = kindOf(pid);
      } catch {
        continue;
      }
      const used = (ticks - (before.get(key)?.ticks ?? 0)) / TICKS_PER_SECOND;
      const entry = byKind.get(kind) ?? { seconds: 0, threads: new Map() };
      entry.seconds += used;
      entry.threads.set(thread, (entry.threads.get(thread) ?? 0) + used);
      byKind.set(kind, entry);
    }
    return [...byKind]
      .filter(([, { seconds }]) => seconds >= 0.05)
      .sort((a, b) => b[1].seconds - a[1].seconds)
      .map(([kind, { seconds, threads }]) => ({
        kind,
        seconds,
        threads: [...threads]
          .filter(([, s]) => s >= 0.05)
          .sort((a, b) => b[1] - a[1]),
      }));
  };
}

/** Starts a CPU profile of `page`; the returned function stops it and answers the profile. */
export async function startPageProfile(page) {
  const cdp = await page.context().newCDPSession(page);
  await cdp.send("Profiler.enable");
  await cdp.send("Profiler.setSamplingInterval", { interval: 200 });
  await cdp.send("Profiler.start");
  return async () => {
    const { profile } = await cdp.send("Profiler.stop");
    await cdp.detach();
    return profile;
  };
}

/** Self time by function (name, file and line) of a CDP CPU profile, in ms, largest first. */
export function selfTimes(profile) {
  const ids = new Map(profile.nodes.map((node) => [node.id, node]));
  const counts = new Map();
  for (const id of profile.samples) counts.set(id, (counts.get(id) ?? 0) + 1);
  const total = (profile.endTime - profile.startTime) / 1000;
  const perSample = total / Math.max(1, profile.samples.length);
  const byFunction = new Map();
  for (const [id, count] of counts) {
    const { functionName, url, lineNumber } = ids.get(id).callFrame;
    const key = `${functionName || "(anonymous)"} ${path.basename(url)}:${lineNumber + 1}`;
    byFunction.set(key, (byFunction.get(key) ?? 0) + count * perSample);
  }
  return { totalMs: total, rows: [...byFunction].sort((a, b) => b[1] - a[1]) };
}

/** Writes the profile where Chromium's DevTools can open it and answers the file's path. */
export async function saveProfile(dir, name, profile) {
  const file = path.join(dir, `${name}.cpuprofile`);
  await writeFile(file, JSON.stringify(profile));
  return file;
}

/** Prints the CPU seconds of a phase by kind of process (everyone together) and busiest threads. */
export function printCpu(phase, cpu) {
  console.log(`  CPU seconds, ${phase}:`);
  for (const { kind, seconds, threads } of cpu) {
    const busiest = threads
      .slice(0, 4)
      .map(([thread, s]) => `${thread} ${s.toFixed(1)}`)
      .join(", ");
    console.log(`    ${seconds.toFixed(1).padStart(5)}  ${kind} (${busiest})`);
  }
}

/** Saves each page profile under its name in `dir` and prints the functions that took the most time. */
export async function reportProfiles(names, profiles, dir) {
  await mkdir(dir, { recursive: true });
  for (const [i, name] of names.entries()) {
    const file = await saveProfile(dir, name, profiles[i]);
    const { totalMs, rows } = selfTimes(profiles[i]);
    console.log(
      `  ${name}: page profile ${file} (${(totalMs / 1000).toFixed(1)} s):`,
    );
    for (const [fn, ms] of rows.slice(0, 15)) {
      console.log(
        `    ${((100 * ms) / totalMs).toFixed(1).padStart(5)}%  ${fn}`,
      );
    }
  }
}
