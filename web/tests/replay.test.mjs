// End to end without an instrument: the stand-in native library (no --mock),
// a virtual device made in the page, a Correlation and a Histogram added,
// a sample file of photon pairs replayed, and the correlation peak seen at
// the pairs' delay. A missing file and a file that fails half-way are told
// plainly. Screenshots are kept as test artefacts.
import assert from "node:assert/strict";
import { readFileSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { after, before, describe, test } from "node:test";
import { artifactsDir, launchBrowser, rpc, startServer } from "./harness.mjs";

const DEVICE = "lab1";
const PAIR_DELAY_PS = 1500;
const shots = artifactsDir();

/** A time-tag file of tags on channel 1 at these times (ps). */
function tagFile(path, times) {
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

/** A time-tag file whose third tag is earlier than the second: refused half-way through. */
const outOfOrderFile = (path) => tagFile(path, [1000, 3000, 2000, 4000]);

describe("replay on a virtual device", () => {
  let server;
  let browser;
  let page;
  const pageErrors = [];
  const shot = (name) => page.screenshot({ path: join(shots, `${name}.png`), fullPage: true });
  const panel = () => page.getByRole("region", { name: "Replay time tags" });
  let lifetimeId = null;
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
    assert.ok(
      samples.some((f) => f.name === "photon_pairs.cntags"),
      "make build writes the samples",
    );
    // The list arrives after the panel shows; read it once its files are in.
    await panel()
      .getByLabel("Sample file")
      .locator("option", { hasText: "photon_pairs.cntags" })
      .waitFor({ state: "attached" });
    const options = await panel().getByLabel("Sample file").locator("option").allTextContents();
    assert.equal(options.length, samples.length);
    await panel()
      .getByLabel("Sample file")
      .selectOption({ label: options.find((o) => o.startsWith("photon_pairs.cntags")) });
    await panel().getByText("A narrow peak at +1.5 ns").waitFor();
    await panel().getByRole("button", { name: "Add Correlation of 1 and 2, 10 ps bins × 400" }).waitFor();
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

  test("the pair delay is read off the page: a Gaussian fit of the correlation with its standard error", async () => {
    const card = page.locator('.card[data-class="Correlation"]');
    await card.getByLabel("Fit model").selectOption("gaussian");
    const delay = card.locator('[data-parameter="delay"] b');
    await delay.waitFor({ timeout: 15000 });
    const [value, error] = (await delay.textContent()).match(/[\d.]+/g).map(Number);
    assert.match(await delay.textContent(), /^[\d.]+ ± [\d.]+ (ps|ns)$/);
    const unit = (await delay.textContent()).trim().split(" ").pop();
    const ps = unit === "ns" ? 1000 : 1;
    assert.ok(Math.abs(value * ps - PAIR_DELAY_PS) < 5, `delay ${await delay.textContent()}`);
    assert.ok(error > 0 && error * ps < 5, `standard error ${error} ${unit}`);
    // The statistics of the same card: the total is the sum of the counts the server holds.
    const id = await card.getAttribute("data-measurement");
    const data = await rpc(server.base, `/rpc/${DEVICE}/${id}`, "getData");
    const total = data.reduce((a, b) => a + b, 0);
    await card
      .getByLabel("Statistics")
      .filter({ hasText: `total ${total.toLocaleString("en-US", { useGrouping: false })}` })
      .waitFor();
    await card
      .getByLabel("Statistics")
      .filter({ hasText: /integration [\d.]+ ms/ })
      .waitFor();
    await shot("22-fit-pair-delay");
  });

  test("a lifetime from a replayed sample: readout, cursors, a fit between them, display rebinning that leaves the counts", async () => {
    await page.getByRole("button", { name: "Add measurement" }).click();
    const form = page.getByRole("form", { name: "Add measurement" });
    await form.locator(".class-picker label", { hasText: /^Histogram$/ }).click();
    // The defaults suit the sample: clicks on the detector (2) after the laser sync (1), 100 ps bins over 100 ns.
    assert.equal(await form.getByLabel("Start channel").inputValue(), "1");
    assert.equal(await form.getByLabel("Click channel").inputValue(), "2");
    await form.getByLabel("Measurement name").fill("lifetime");
    await form.getByRole("button", { name: "Create measurement" }).click();
    // The new card takes focus.
    await page.waitForFunction(() => document.activeElement?.matches('.card[data-class="Histogram"]'));
    const id = await page.evaluate(() => document.activeElement.dataset.measurement);
    lifetimeId = id;
    const card = page.locator(`.card[data-measurement="${id}"]`);
    const samples = await rpc(server.base, `/rpc/${DEVICE}`, "getSampleFiles");
    await rpc(server.base, `/rpc/${DEVICE}`, "replay", [
      samples.find((f) => f.name === "fluorescence_lifetime.cntags").path,
    ]);
    await state().filter({ hasText: "finished" }).waitFor({ timeout: 60000 });
    await card.scrollIntoViewIfNeeded();

    // Hovering shows x in auto-prefixed time and the counts there.
    const over = card.locator(".u-over");
    const box = await over.boundingBox();
    await page.mouse.move(box.x + 0.1 * box.width, box.y + box.height / 2);
    await card
      .getByLabel("Values under the mouse")
      .filter({ hasText: /x [\d.]+ ns\s*[\d.]+ counts/ })
      .waitFor();

    // Two cursors: placed by clicks (A then B), moved by the keyboard.
    await card.getByRole("button", { name: "Cursors" }).click();
    await page.mouse.click(box.x + 0.045 * box.width, box.y + box.height / 2);
    await page.mouse.click(box.x + 0.9 * box.width, box.y + box.height / 2);
    await card.getByRole("radio", { name: /^A / }).click();
    const a = async () => Number((await card.getByRole("radio", { name: /^A / }).textContent()).match(/[\d.]+/)[0]);
    const before = await a();
    await card.locator(".plot-focus").focus();
    await page.keyboard.press("Shift+ArrowRight");
    await page.waitForFunction(
      ([id, was]) => {
        const text = document.querySelector(`.card[data-measurement="${id}"] .cursor-A`)?.textContent ?? "";
        return Number(text.match(/[\d.]+/)?.[0]) > was;
      },
      [id, before],
    );
    const between = card.getByLabel("Between the cursors");
    await between.filter({ hasText: /Δx [\d.]+ ns · sum [\d.e+]+ counts · mean/ }).waitFor();

    // The fit runs between the cursors: the lifetime of the sample, 2.5 ns.
    await card.getByLabel("Fit model").selectOption("exponential");
    const lifetime = card.locator('[data-parameter="lifetime"] b');
    await lifetime.waitFor({ timeout: 15000 });
    const [tau, err] = (await lifetime.textContent()).match(/[\d.]+/g).map(Number);
    assert.ok(Math.abs(tau - 2.5) < 0.05, `lifetime ${await lifetime.textContent()}`);
    assert.ok(err > 0 && err < 0.1, `standard error ${err} ns`);
    await card.getByLabel("Fit result").filter({ hasText: "between the cursors" }).waitFor();
    await shot("23-fit-lifetime");

    // Display rebinning by 4: a quarter of the points drawn; the measurement's counts stay as they were.
    const counts = await rpc(server.base, `/rpc/${DEVICE}/${id}`, "getData");
    await card.getByLabel("Display rebinning").selectOption("4");
    await page.waitForFunction((id) => window.chronodeStats.drawn[id]?.points === 250, id);
    assert.deepEqual(await rpc(server.base, `/rpc/${DEVICE}/${id}`, "getData"), counts);
    // An x range typed in shows that part only.
    await card.getByText("x range and new bins").click();
    await card.getByLabel("Display x from").fill("0");
    await card.getByLabel("Display x to").fill("20");
    await card.getByRole("button", { name: "Show range" }).click();
    await page.waitForFunction((id) => {
      const d = window.chronodeStats.drawn[id];
      // Bins of 400 ps from 0 to 20 ns, and one beyond the end so that the line reaches the edge.
      return d && d.first === 0 && d.last >= 20000 && d.last <= 20400 && d.points <= 52;
    }, id);
    await shot("24-rebinned-range");
    await card.getByLabel("Display rebinning").selectOption("1");
    await card.getByRole("button", { name: "Whole range" }).click();
    // New bins are offered apart, saying the counts start over.
    await card.getByRole("button", { name: "Re-create with new bins…" }).click();
    await card.getByRole("button", { name: "Apply (re-creates the measurement: its counts start over)" }).waitFor();
    await card.getByRole("button", { name: "Cancel" }).click();
  });

  test("reference traces: the data frozen as a named overlay, kept with the measurement, toggled and removed", async () => {
    const id = lifetimeId;
    const card = page.locator(`.card[data-measurement="${id}"]`);
    const counts = await rpc(server.base, `/rpc/${DEVICE}/${id}`, "getData");
    await card.getByText("Reference traces").click();
    await card.getByLabel("Reference name").fill("first replay");
    await card.getByRole("button", { name: "Freeze as reference" }).click();
    const shown = card.getByLabel("Show reference first replay");
    await shown.waitFor();
    assert.ok(await shown.isChecked());
    // Kept in the measurement's browser state, which the saved document carries.
    const kept = (await rpc(server.base, `/rpc/${DEVICE}/${id}`, "getJsonSettings")).references;
    assert.equal(kept.length, 1);
    assert.equal(kept[0].name, "first replay");
    assert.deepEqual(kept[0].y, counts);
    await shot("25-reference-trace");
    // The plot as an image: title, axes, legend and the data layer with its overlays.
    const [download] = await Promise.all([
      page.waitForEvent("download"),
      card.getByRole("button", { name: "PNG", exact: true }).click(),
    ]);
    const png = readFileSync(await download.path());
    assert.deepEqual([...png.subarray(0, 4)], [0x89, 0x50, 0x4e, 0x47]);
    writeFileSync(join(shots, "26-plot-export.png"), png);
    await shown.uncheck();
    for (
      let i = 0;
      i < 50 && (await rpc(server.base, `/rpc/${DEVICE}/${id}`, "getJsonSettings")).references[0].shown;
      i++
    )
      await page.waitForTimeout(100);
    assert.equal((await rpc(server.base, `/rpc/${DEVICE}/${id}`, "getJsonSettings")).references[0].shown, false);
    await card.getByRole("button", { name: "Remove reference first replay" }).click();
    await shown.waitFor({ state: "detached" });
    assert.deepEqual((await rpc(server.base, `/rpc/${DEVICE}/${id}`, "getJsonSettings")).references, []);
  });

  test("a replay started elsewhere shows in the panel: its sample chosen, or an own file by its path, not while the user edits", async () => {
    const sample = panel().getByLabel("Sample file");
    const own = panel().getByLabel("Path of a time-tag file on the server's machine");
    const samples = await rpc(server.base, `/rpc/${DEVICE}`, "getSampleFiles");
    const shown = await sample.inputValue();
    const next = samples.find((f) => f.path !== shown);
    await rpc(server.base, `/rpc/${DEVICE}`, "replaySample", [next.name]);
    await page.waitForFunction(
      (path) => document.querySelector('[aria-label="Sample file"]')?.value === path,
      next.path,
    );
    assert.ok(await panel().getByRole("radio", { name: "Sample", exact: true }).isChecked());
    await panel().screenshot({ path: join(shots, "27-replay-followed.png") });

    const mine = join(shots, "own-replay.cntags");
    tagFile(mine, [1000, 2000, 3000]);
    await rpc(server.base, `/rpc/${DEVICE}`, "replay", [mine]);
    await page.waitForFunction((path) => document.querySelector(".replay-path")?.value === path, mine);
    assert.ok(await panel().getByRole("radio", { name: "Own file" }).isChecked());

    // What the user is typing stays while a replay starts elsewhere; the choice follows once they leave it.
    const first = samples.find((f) => f.path === shown);
    await own.fill("/data/typing");
    await rpc(server.base, `/rpc/${DEVICE}`, "replaySample", [first.name]);
    await page.waitForTimeout(2500);
    assert.equal(await own.inputValue(), "/data/typing");
    assert.equal(await sample.inputValue(), next.path);
    await page.getByRole("button", { name: "Add measurement" }).focus();
    await page.waitForFunction(
      (path) => document.querySelector('[aria-label="Sample file"]')?.value === path,
      first.path,
    );
    assert.ok(await panel().getByRole("radio", { name: "Sample", exact: true }).isChecked());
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

  test("a live source feeds the device, a recording of it is kept and the arrangement saved as a bundle", async () => {
    const correlation = await page.locator('.card[data-class="Correlation"]').getAttribute("data-measurement");
    await panel().getByLabel("Live source preset").selectOption({ label: "photon pairs on 1 and 2 (1.5 ns apart)" });
    await panel().getByRole("button", { name: "Start live" }).click();
    await state().filter({ hasText: "running" }).waitFor({ timeout: 15000 });
    await panel().getByText("live source", { exact: true }).waitFor();
    const recording = join(shots, "live-recording.cntags");
    await panel().getByText("Recording and bundles", { exact: true }).click();
    await panel().getByLabel("Path of the recording on the server's machine").fill(recording);
    await panel().getByRole("button", { name: "Record", exact: true }).click();
    const recordingState = panel().getByRole("status", { name: "Recording state" });
    await recordingState.filter({ hasText: "recording" }).waitFor({ timeout: 15000 });
    await page.waitForTimeout(300);
    await panel().getByRole("button", { name: "Stop recording" }).click();
    await recordingState.filter({ hasText: "finished" }).waitFor({ timeout: 15000 });
    const total = (await rpc(server.base, `/rpc/${DEVICE}/${correlation}`, "getData")).reduce((a, b) => a + b, 0);
    assert.ok(total > 0, "the live pairs are counted");

    const bundle = join(shots, "live.cnbundle");
    await panel().getByLabel("Path of a bundle on the server's machine").fill(bundle);
    await panel().getByRole("button", { name: "Save bundle" }).click();
    await panel().getByText(`Saved ${bundle} with the data of ${DEVICE}.`).waitFor();
    await shot("22-live-recording-bundle");
    await panel().getByRole("button", { name: "Stop", exact: true }).click();
    await state().filter({ hasText: "stopped" }).waitFor({ timeout: 15000 });

    // The same bundle through the browser: downloaded, then opened from this computer.
    const [download] = await Promise.all([
      page.waitForEvent("download"),
      panel().getByRole("button", { name: "Download bundle" }).click(),
    ]);
    assert.equal(download.suggestedFilename(), "arrangement.cnbundle");
    const downloaded = join(shots, "downloaded.cnbundle");
    await download.saveAs(downloaded);
    assert.equal(readFileSync(downloaded).subarray(0, 8).toString("latin1"), "CNBUNDLE");
    await panel().getByLabel("Bundle file to open").setInputFiles(downloaded);
    await panel().getByText("Opened downloaded.cnbundle.").waitFor({ timeout: 15000 });
    const reopened = await rpc(server.base, `/rpc/${DEVICE}`, "getReplayProgress");
    assert.match(reopened.file, /device-1\.cntags$/);
    assert.deepEqual(pageErrors, []);
  });
});
