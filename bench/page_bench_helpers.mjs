// What the browser benchmarks share: creating measurements as the page does,
// and the CPU time of the page's processes by thread.
import { readdirSync, readFileSync } from "node:fs";
import { rpc } from "../web/tests/harness.mjs";

/** Creates a measurement on the device as the page would; its id, class and number of bins. */
export async function create(base, device, cls, args) {
  const init = args.map((value, i) => ({ pyVarName: `arg${i}`, value, args: true }));
  const extra = [
    { pyVarName: "name", value: "" },
    { pyVarName: "comments", value: "" },
  ];
  const [id] = await rpc(base, "/rpc/", "createMeasurement", [device, cls, args, {}, init, extra, { name: cls }, { version: 0 }]);
  return { id: String(id), cls, bins: cls === "Histogram" ? args[3] : null };
}

const TICKS_PER_SECOND = 100;

function readProc(path) {
  try {
    return readFileSync(path, "utf8");
  } catch {
    return "";
  }
}

/** The renderer processes of the browser started with this profile folder (chromium joins its arguments into one). */
export function rendererPids(profile) {
  return readdirSync("/proc")
    .filter((name) => /^\d+$/.test(name))
    .filter((pid) => {
      const cmd = readProc(`/proc/${pid}/cmdline`);
      return cmd.includes("--type=renderer") && cmd.includes(`--user-data-dir=${profile}`);
    });
}

/** CPU seconds by thread kind over the renderers: main thread, the feeds' worker, all threads. */
export function rendererCpu(pids) {
  const cpu = { main: 0, worker: 0, all: 0 };
  for (const pid of pids) {
    let tids = [];
    try {
      tids = readdirSync(`/proc/${pid}/task`);
    } catch {
      continue;
    }
    for (const tid of tids) {
      const stat = readProc(`/proc/${pid}/task/${tid}/stat`);
      const name = stat.slice(stat.indexOf("(") + 1, stat.lastIndexOf(")"));
      const fields = stat.slice(stat.lastIndexOf(")") + 2).split(" ");
      const seconds = (Number(fields[11]) + Number(fields[12])) / TICKS_PER_SECOND;
      if (!Number.isFinite(seconds)) continue;
      cpu.all += seconds;
      if (tid === pid) cpu.main += seconds;
      else if (name.startsWith("DedicatedWorker")) cpu.worker += seconds;
    }
  }
  return cpu;
}

export function median(values) {
  if (!values?.length) return NaN;
  const sorted = [...values].sort((a, b) => a - b);
  return sorted[Math.floor(sorted.length / 2)];
}
