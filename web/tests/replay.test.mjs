// End to end without an instrument: the stand-in native library (no --mock),
// a virtual device made in the page, a Correlation and a Histogram added,
// a sample file of photon pairs replayed, and the correlation peak seen at
// the pairs' delay. A missing file and a file that fails half-way are told
// plainly. Screenshots are kept as test artefacts.
import assert from "node:assert/strict";
import { writeFileSync } from "node:fs";
import { join } from "node:path";
import { after, before, describe, test } from "node:test";
import { artifactsDir, launchBrowser, rpc, startServer } from "./harness.mjs";

const DEVICE = "lab1";
const PAIR_DELAY_PS = 1500;
const shots = artifactsDir();

/** A time-tag file whose third tag is earlier than the second: refused half-way through. */
function outOfOrderFile(path) {
  const times = [1000, 3000, 2000, 4000];
  const buffer = Buffer.alloc(32 + 16 * times.length);
  buffer.write("CNTAGS\r\n", 0, "latin1");
  buffer.writeUInt32LE(1, 8);
  buffer.writeUInt32LE(32, 12);
  buffer.writeBigUInt64LE(BigInt(times.length), 16);
  buffer.writeBigUInt64LE(1n, 24);
  times.forEach((t, i) => {
    buffer.writeInt32LE(1, 32 + 16 * i);
    buffer.writeBigInt64LE(BigInt(t), 32 + 16 * i + 8);
  });
  writeFileSync(path, buffer);
}

describe("replay on a virtual device", () => {
  let server;
  let browser;
  let page;
  const pageErrors = [];
  const shot = (name) => page.screenshot({ path: join(shots, `${name}.png`), fullPage: true });
  const panel = () => page.getByRole("region", { name: "Replay time tags" });
  const state = () => panel().getByRole("status", { name: "Replay state" });

  before(async () => {
    server = await startServer({ mock: false });
    browser = await launchBrowser();
    page = browser.context.pages()[0] ?? (await browser.context.newPage());
    await page.setViewportSize({ width: 1400, height: 1100 });
    page.on("pageerror", (e) => pageErrors.push(e.message));
    await page.goto(server.base + "/");
  });

  after(async () => {
    await browser?.close();
    await server?.stop();
  });

  test("a virtual device made in the page offers the sample files", async () => {
    await page.getByLabel("Virtual device identifier").fill(DEVICE);
    await page.getByRole("button", { name: "Create", exact: true }).click();
    await page.locator(`.device-item.selected[data-device="${DEVICE}"]`).waitFor();
    const samples = await rpc(server.base, `/rpc/${DEVICE}`, "getSampleFiles");
    assert.ok(samples.some((f) => f.name === "photon_pairs.cntags"), "make build writes the samples");
    // The list arrives after the panel shows; read it once its files are in.
    await panel().getByLabel("Sample file").locator("option", { hasText: "photon_pairs.cntags" }).waitFor({ state: "attached" });
    const options = await panel().getByLabel("Sample file").locator("option").allTextContents();
    assert.equal(options.length, samples.length);
    await panel().getByLabel("Sample file").selectOption({ label: options.find((o) => o.startsWith("photon_pairs.cntags")) });
    await panel().getByText("a Correlation of 1 and 2 shows the peak").waitFor();
  });

  test("a Correlation and a Histogram replay the photon pairs; the peak sits at their delay", async () => {
    const add = async (cls, fill) => {
      await page.getByRole("button", { name: "Add measurement" }).click();
      await page.locator(".class-picker label", { hasText: new RegExp(`^${cls}$`) }).click();
      const form = page.getByRole("form", { name: "Add measurement" });
      await fill(form);
      await form.getByRole("button", { name: "Create measurement" }).click();
      await page.locator(`.card[data-class="${cls}"]`).waitFor();
    };
    await add("Correlation", async (form) => {
      await form.getByLabel("Bin width", { exact: true }).fill("100");
      await form.getByLabel("Bin width unit").selectOption("ps");
      await form.getByLabel("Number of bins").fill("200");
    });
    await add("Histogram", async (form) => {
      await form.getByLabel("Click channel").selectOption("2");
      await form.getByLabel("Start channel").selectOption("1");
      await form.getByLabel("Bin width", { exact: true }).fill("100");
      await form.getByLabel("Bin width unit").selectOption("ps");
      await form.getByLabel("Number of bins").fill("100");
    });

    await panel().getByLabel("Replay speed").selectOption("fastest");
    await panel().getByRole("button", { name: "Start replay" }).click();
    await state().filter({ hasText: "finished" }).waitFor({ timeout: 60000 });
    await panel().getByText("100 %").waitFor();

    const correlation = await page.locator('.card[data-class="Correlation"]').getAttribute("data-measurement");
    const [data, index] = await Promise.all([
      rpc(server.base, `/rpc/${DEVICE}/${correlation}`, "getData"),
      rpc(server.base, `/rpc/${DEVICE}/${correlation}`, "getIndex"),
    ]);
    const peak = data.indexOf(Math.max(...data));
    assert.ok(Math.abs(index[peak] - PAIR_DELAY_PS) <= 100, `peak at ${index[peak]} ps`);
    const wings = (data.slice(0, 50).reduce((a, b) => a + b, 0) + 1) / 50;
    assert.ok(data[peak] > 20 * wings, `peak ${data[peak]} over wings ${wings}`);
    // The page draws what the server holds: both plots are live.
    // A rate shows once a plot has drawn twice; wait for it rather than read it once.
    for (const cls of ["Correlation", "Histogram"]) {
      const rate = page.locator(`.card[data-class="${cls}"]`).getByLabel("Refresh rate");
      await rate.filter({ hasText: /[1-9]/ }).waitFor({ timeout: 10000 });
      assert.ok(parseFloat(await rate.textContent()) > 0, `${cls} refresh rate`);
    }
    await page.waitForTimeout(500);
    await shot("20-replay-correlation");
  });

  test("a missing file is refused with the server's message; the input stays", async () => {
    const missing = "/nonexistent/run1.cntags";
    await panel().getByLabel("Path of a time-tag file on the server's machine").fill(missing);
    await panel().getByRole("button", { name: "Start replay" }).click();
    const alert = panel().getByRole("alert");
    await alert.waitFor();
    assert.match(await alert.textContent(), /^The replay did not start: .*\/nonexistent\/run1\.cntags/);
    assert.equal(await panel().getByLabel("Path of a time-tag file on the server's machine").inputValue(), missing);
  });

  test("a file that fails half-way shows the failure plainly", async () => {
    const bad = join(shots, "out-of-order.cntags");
    outOfOrderFile(bad);
    await panel().getByLabel("Path of a time-tag file on the server's machine").fill(bad);
    await panel().getByRole("button", { name: "Start replay" }).click();
    await state().filter({ hasText: "failed" }).waitFor({ timeout: 15000 });
    const alert = panel().getByRole("alert").filter({ hasText: "The replay failed" });
    await alert.waitFor();
    assert.match(await alert.textContent(), /out-of-order\.cntags/);
    await shot("21-replay-failed");
    assert.deepEqual(pageErrors, []);
  });
});
