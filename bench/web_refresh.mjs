// Browser refresh benchmark: headless chromium against `ChronodeApp --mock`.
// Case A: 4 histograms of 100,000 bins plus 4 small measurements; case B:
// one histogram of 1,000,000 bins plus the same 4 small ones. For each case,
// over DURATION seconds: the real refresh rate of every plot (draws per
// second) and the share of time the page's main thread was busy.
//
//   CHRONODE_APP=build/ChronodeApp DURATION=20 node bench/web_refresh.mjs
import { launchBrowser, rpc, startServer } from "../web/tests/harness.mjs";

const DURATION = Number(process.env.DURATION ?? 20);
const DEVICE = "1000c1";

const SMALL = [
  ["Countrate", [[1, 2]]],
  ["Counter", [[1, 2], 1e11, 100]],
  ["Correlation", [1, 2, 1000, 1000]],
  ["Scope", [[1, 2], 1, 1e9, 1, 1000]],
];

async function create(base, cls, args) {
  const init = args.map((value, i) => ({ pyVarName: `arg${i}`, value, args: true }));
  const extra = [
    { pyVarName: "name", value: "" },
    { pyVarName: "comments", value: "" },
  ];
  const [id] = await rpc(base, "/rpc/", "createMeasurement", [DEVICE, cls, args, {}, init, extra, { name: cls }, { version: 0 }]);
  return { id: String(id), cls, bins: cls === "Histogram" ? args[3] : null };
}

async function runCase(label, large) {
  const server = await startServer();
  const browser = await launchBrowser();
  try {
    await rpc(server.base, "/rpc/", "createChronode", [DEVICE, "Standard"]);
    const made = [];
    for (const bins of large) made.push(await create(server.base, "Histogram", [1, 2, 10, bins]));
    for (const [cls, args] of SMALL) made.push(await create(server.base, cls, args));

    const page = browser.context.pages()[0] ?? (await browser.context.newPage());
    await page.setViewportSize({ width: 1920, height: 4000 });
    await page.goto(server.base + "/");
    await page.locator(".card").nth(made.length - 1).waitFor();
    await page.waitForTimeout(3000);
    const cdp = await browser.context.newCDPSession(page);
    await cdp.send("Performance.enable");
    const busy = async () => (await cdp.send("Performance.getMetrics")).metrics.find((m) => m.name === "TaskDuration").value;
    const draws = () => page.evaluate(() => ({ ...window.chronodeStats.draws }));

    const busy0 = await busy();
    const draws0 = await draws();
    const t0 = Date.now();
    await page.waitForTimeout(DURATION * 1000);
    const seconds = (Date.now() - t0) / 1000;
    const busy1 = await busy();
    const draws1 = await draws();

    console.log(`\n${label}  (${seconds.toFixed(1)} s)`);
    console.log(`${"measurement".padEnd(28)} ${"draws/s".padStart(8)}`);
    for (const m of made) {
      const rate = ((draws1[m.id] ?? 0) - (draws0[m.id] ?? 0)) / seconds;
      console.log(`${`${m.cls}${m.bins ? ` ${m.bins.toLocaleString("en")} bins` : ""}`.padEnd(28)} ${rate.toFixed(1).padStart(8)}`);
    }
    console.log(`main thread busy: ${((100 * (busy1 - busy0)) / seconds).toFixed(1)} %`);
  } finally {
    await browser.close();
    await server.stop();
  }
}

await runCase("A: 4 histograms of 100,000 bins + 4 small", [100_000, 100_000, 100_000, 100_000]);
await runCase("B: 1 histogram of 1,000,000 bins + 4 small", [1_000_000]);
