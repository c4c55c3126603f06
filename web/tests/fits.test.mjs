// Known answers of the page's fits on the sample files: each sample is
// replayed on a virtual device of the stand-in native library (no --mock),
// the histogram it gives is read whole, and the fit the page runs in its
// worker (src/plots/fits.ts) must find what the sample was made with.
import assert from "node:assert/strict";
import { fileURLToPath } from "node:url";
import { after, before, describe, test } from "node:test";
import { build } from "esbuild";
import { rpc, startServer } from "./harness.mjs";

async function load(path) {
  const result = await build({
    entryPoints: [fileURLToPath(new URL(`../src/${path}`, import.meta.url))],
    bundle: true,
    format: "esm",
    platform: "node",
    write: false,
  });
  return import(`data:text/javascript;base64,${Buffer.from(result.outputFiles[0].text).toString("base64")}`);
}
const { fitHistogram } = await load("plots/fits.ts");

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

describe("fits on replayed sample files", () => {
  let server;
  let samples;
  before(async () => {
    server = await startServer({ mock: false });
    await rpc(server.base, "/rpc/", "createChronodeVirtual", ["samples"]);
    samples = await rpc(server.base, "/rpc/samples", "getSampleFiles");
  });
  after(async () => server?.stop());

  /** Replays the sample on a fresh virtual device into one measurement; its whole data and x values. */
  async function histogramOf(sample, pyClassName, args) {
    const device = `fit${pyClassName}${args.join("x").replace(/-/g, "m")}`;
    await rpc(server.base, "/rpc/", "createChronodeVirtual", [device]);
    const [id] = await rpc(server.base, "/rpc/", "createMeasurement", [
      device,
      pyClassName,
      args,
      {},
      [],
      [],
      { name: pyClassName },
      { version: 0 },
    ]);
    const file = samples.find((s) => s.name === sample);
    assert.ok(file, `make build writes ${sample}`);
    await rpc(server.base, `/rpc/${device}`, "setReplaySpeed", [0]);
    await rpc(server.base, `/rpc/${device}`, "replay", [file.path]);
    for (let i = 0; i < 600; i++) {
      const progress = await rpc(server.base, `/rpc/${device}`, "getReplayProgress");
      if (progress.state === "finished") break;
      assert.notEqual(progress.state, "failed", progress.error);
      await sleep(100);
    }
    const [y, x] = await Promise.all([
      rpc(server.base, `/rpc/${device}/${id}`, "getData"),
      rpc(server.base, `/rpc/${device}/${id}`, "getIndex"),
    ]);
    return { x, y };
  }

  const value = (fit, name) => fit.parameters.find((p) => p.name === name);

  test("fluorescence lifetime: the decay after the laser pulse fits 2.5 ns within 2 %", async () => {
    // Clicks on the detector (2) after the laser sync (1), 100 ps bins over 100 ns.
    const { x, y } = await histogramOf("fluorescence_lifetime.cntags", "Histogram", [2, 1, 100, 1000]);
    const peak = y.indexOf(Math.max(...y));
    const fit = fitHistogram("exponential", { x, y, range: [x[peak], x[x.length - 1]] });
    assert.equal(typeof fit, "object", fit);
    const lifetime = value(fit, "lifetime");
    assert.ok(Math.abs(lifetime.value - 2500) < 0.02 * 2500, `lifetime ${lifetime.value} ± ${lifetime.error} ps`);
    assert.ok(lifetime.error > 0 && lifetime.error < 100, `its standard error ${lifetime.error} ps`);
    // Weighting by the observed counts would bias it low; the model-weighted fit is consistent with its error.
    assert.ok(
      Math.abs(lifetime.value - 2500) < 4 * lifetime.error + 10,
      `lifetime ${lifetime.value} ± ${lifetime.error} ps`,
    );
    // Through the instrument's response, over the whole histogram (the rise included): the same lifetime.
    const withResponse = fitHistogram("exponentialIrf", { x, y, range: null });
    assert.equal(typeof withResponse, "object", withResponse);
    const seen = value(withResponse, "lifetime");
    assert.ok(
      Math.abs(seen.value - 2500) < 0.02 * 2500,
      `lifetime through the response ${seen.value} ± ${seen.error} ps`,
    );
  });

  test("photon pairs: the correlation peak's delay fits 1500 ps within 5 ps", async () => {
    const { x, y } = await histogramOf("photon_pairs.cntags", "Correlation", [1, 2, 10, 1000]);
    const fit = fitHistogram("gaussian", { x, y, range: null });
    assert.equal(typeof fit, "object", fit);
    const delay = value(fit, "delay");
    assert.ok(Math.abs(delay.value - 1500) < 5, `delay ${delay.value} ± ${delay.error} ps`);
    // 50 ps of jitter on each channel: a width of 50·√2 ps.
    const sigma = value(fit, "sigma");
    assert.ok(Math.abs(sigma.value - 70.7) < 7, `sigma ${sigma.value} ps`);
  });

  test("antibunching: g(2)(0) fits below 0.1", async () => {
    const { x, y } = await histogramOf("antibunching.cntags", "Correlation", [1, 2, 100, 400]);
    const fit = fitHistogram("antibunching", { x, y, range: null });
    assert.equal(typeof fit, "object", fit);
    const g0 = value(fit, "g2(0)");
    assert.ok(g0.value < 0.1, `g2(0) ${g0.value} ± ${g0.error}`);
    assert.ok(g0.error > 0 && g0.error < 0.1, `its standard error ${g0.error}`);
  });
});
