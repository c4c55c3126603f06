// End to end: the browser application against a live simulated server, used
// as a physicist would: open a device, set a trigger level, add a counter,
// change it, stop it, export, save, free, load, and be told of a refusal;
// then what goes wrong: a failing data read, a measurement removed from
// another tab, a stopped server. Screenshots of the main views are kept as
// test artefacts.
import assert from "node:assert/strict";
import { readFileSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { after, before, describe, test } from "node:test";
import { artifactsDir, launchBrowser, rpc, startServer } from "./harness.mjs";

const DEVICE = "1000c1";

/** True when the server creates measurements (tried on a throw-away virtual device). */
async function canMeasure(base) {
  await rpc(base, "/rpc/", "createChronodeVirtual", ["probe"]);
  try {
    const created = await rpc(base, "/rpc/", "createMeasurement", [
      "probe",
      "Countrate",
      [[1]],
      {},
      [],
      [],
      { name: "Countrate" },
      { version: 0 },
    ]);
    return Array.isArray(created);
  } catch {
    return false;
  } finally {
    await rpc(base, "/rpc/probe", "freeChronode");
  }
}
const shots = artifactsDir();

/** A request that reads measurement id's data by the method named: on its own, or with other measurements' reads. */
function readsOf(request, id, method) {
  const body = request.postData() ?? "";
  if (request.url().endsWith(`/${id}`)) return body.includes(`"${method}`);
  return (
    request.url().endsWith("/rpc/") &&
    body.includes('"runMeasurementFunctions"') &&
    body.includes(`["${id}","${method}`)
  );
}

describe("browser application", () => {
  let server;
  let browser;
  let page;
  const pageErrors = [];
  let measurementsOffered = false;
  let documentsOffered = false;
  let counterId = null;
  let savedFile = null;

  const shot = (name) => page.screenshot({ path: join(shots, `${name}.png`) });

  before(async () => {
    server = await startServer();
    browser = await launchBrowser();
    page = browser.context.pages()[0] ?? (await browser.context.newPage());
    page.on("pageerror", (e) => pageErrors.push(e.message));
    page.on("dialog", (d) => d.accept());
    // What the server build offers: measurements and documents arrive in their own steps.
    measurementsOffered = await canMeasure(server.base);
    documentsOffered = (await rpc(server.base, "/rpc/", "save")) !== null;
    await page.goto(server.base + "/");
  });

  after(async () => {
    await browser?.close();
    await server?.stop();
  });

  test("the page shows the scan and opens a device", async () => {
    await page.getByRole("button", { name: `Open device ${DEVICE}` }).waitFor();
    await shot("01-devices");
    await page.getByRole("button", { name: `Open device ${DEVICE}` }).click();
    await page.locator(`.device-item.selected[data-device="${DEVICE}"]`).waitFor();
    await page.getByText("Overflows").waitFor();
    const scan = await rpc(server.base, "/rpc/", "scanChronode", [true]);
    assert.deepEqual(
      scan.map((d) => d.id),
      [DEVICE],
    );
  });

  test("a trigger level is applied and read back; an out-of-range one is refused on the page", async () => {
    await page.getByRole("tab", { name: "Channels" }).click();
    const level = page.getByLabel("Trigger level of channel 1", { exact: true });
    await level.fill("0.3");
    await level.press("Enter");
    await assert.doesNotReject(async () => {
      for (let i = 0; i < 50; i++) {
        const channels = await rpc(server.base, `/rpc/${DEVICE}`, "getChannelSettings");
        if (channels.find((c) => c.channelNumber === 1).triggerLevel === 0.3) return;
        await page.waitForTimeout(100);
      }
      throw new Error("trigger level not applied");
    });
    assert.equal(await level.inputValue(), "0.3");
    // Outside the device's range (Alpha: 0 to 2.5 V): marked, not sent.
    await level.fill("7");
    await level.press("Enter");
    await page.locator(".trigger-input.invalid").first().waitFor();
    const channels = await rpc(server.base, `/rpc/${DEVICE}`, "getChannelSettings");
    assert.equal(channels.find((c) => c.channelNumber === 1).triggerLevel, 0.3);
    // Escape gives a draft up: the field shows the device's value again and nothing is sent.
    await level.fill("0.9");
    await level.press("Escape");
    assert.equal(await level.inputValue(), "0.3");
    await page.waitForTimeout(300);
    const after = await rpc(server.base, `/rpc/${DEVICE}`, "getChannelSettings");
    assert.equal(after.find((c) => c.channelNumber === 1).triggerLevel, 0.3);
    // A refused value shows its reason under the field, and the field the device's value again.
    await level.fill("1e20");
    await level.press("Enter");
    const row = page.locator('tr[data-channel="1"]');
    await row.locator(".field-problem", { hasText: "At most" }).waitFor();
    assert.equal(await level.inputValue(), "0.3");
    await shot("02-channels");
    await page.getByRole("tab", { name: "Filter, clock & server" }).click();
    await page.getByText("Conditional filter").first().waitFor();
    await shot("03-services");
  });

  test("a counter is added and its plot changes", async (t) => {
    if (!measurementsOffered) return t.skip("this server build offers no measurements yet");
    await page.getByRole("tab", { name: "Measurements" }).click();
    // The shortcut acts once the tab shows its panel.
    await page.getByRole("button", { name: "Add measurement" }).waitFor();
    await page.keyboard.press("n");
    await page.locator(".class-picker label", { hasText: /^Counter$/ }).click();
    assert.ok(await page.getByRole("radio", { name: "Counter", exact: true }).isChecked());
    await shot("04-add-measurement");
    await page.getByRole("button", { name: "Create measurement" }).click();
    const card = page.locator('.card[data-class="Counter"]');
    await card.waitFor();
    counterId = await card.getAttribute("data-measurement");
    const canvas = card.locator(".plot canvas.plot-data");
    await canvas.waitFor();
    await page.waitForTimeout(1500);
    const first = await canvas.screenshot();
    await page.waitForTimeout(1500);
    const second = await canvas.screenshot();
    assert.notDeepEqual(first, second, "the plot did not change");
    const rate = await card.getByLabel("Refresh rate").textContent();
    assert.ok(parseFloat(rate) > 0, `refresh rate ${rate}`);
    await shot("05-counter");
  });

  test("a comment being edited is given up with Escape", async (t) => {
    if (!counterId) return t.skip("no counter");
    const card = page.locator(`.card[data-measurement="${counterId}"]`);
    await card.getByText("Comments and settings").click();
    const comments = card.getByLabel("Measurement comments");
    await comments.fill("first run");
    await comments.blur();
    const stored = async () =>
      (await rpc(server.base, `/rpc/${DEVICE}/${counterId}`, "getEntrySettings")).find(
        (s) => s.pyVarName === "comments",
      ).value;
    for (let i = 0; i < 50 && (await stored()) !== "first run"; i++) await page.waitForTimeout(100);
    assert.equal(await stored(), "first run");
    await comments.fill("first run, then a typo");
    await comments.press("Escape");
    assert.equal(await comments.inputValue(), "first run");
    await page.waitForTimeout(300);
    assert.equal(await stored(), "first run");
    await card.getByText("Comments and settings").click();
  });

  test("the add-measurement form: focus moves in, a refused bin width keeps Create disabled, the new card takes focus", async (t) => {
    if (!measurementsOffered) return t.skip("this server build offers no measurements yet");
    await page.getByRole("button", { name: "Add measurement" }).click();
    const form = page.getByRole("form", { name: "Add measurement" });
    await form.waitFor();
    assert.ok(
      await form.evaluate((f) => f.contains(document.activeElement)),
      "focus stays outside the form that opened",
    );
    await form.locator(".class-picker label", { hasText: /^Histogram$/ }).click();
    const create = form.getByRole("button", { name: "Create measurement" });
    await form.getByLabel("Bin width", { exact: true }).fill("-5");
    await form.getByText("At least 1 ps").waitFor();
    assert.ok(await create.isDisabled(), "Create is offered with a refused bin width");
    await form.getByLabel("Bin width unit").selectOption("ns");
    await form.getByLabel("Bin width", { exact: true }).fill("0.1");
    await form.getByLabel("Number of bins").fill("1000");
    assert.ok(await create.isEnabled());
    assert.match(await form.getByLabel("Range of the bins").textContent(), /1,000 bins × 100 ps = 100 ns/);
    await create.click();
    const card = page.locator('.card[data-class="Histogram"]');
    await card.waitFor();
    await page.waitForFunction(() => document.activeElement?.matches('.card[data-class="Histogram"]'));
    const id = await card.getAttribute("data-measurement");
    const init = await rpc(server.base, `/rpc/${DEVICE}/${id}`, "getInitSettings");
    assert.equal(init.find((r) => r.pyVarName === "binwidth").value, 100);
    await card.getByRole("button", { name: "Remove" }).click();
    await card.waitFor({ state: "detached" });
  });

  test("a changed bin width re-creates the counter under the same id", async (t) => {
    if (!counterId) return t.skip("no counter");
    const card = page.locator(`.card[data-measurement="${counterId}"]`);
    await card.getByRole("button", { name: "Settings" }).click();
    await card.getByLabel("Bin width", { exact: true }).fill("50");
    await card.getByLabel("Bin width unit").selectOption("ms");
    await card.getByRole("button", { name: /Apply/ }).click();
    await card.locator(".measurement-form").waitFor({ state: "detached" });
    const init = await rpc(server.base, `/rpc/${DEVICE}/${counterId}`, "getInitSettings");
    assert.equal(init.find((r) => r.pyVarName === "binwidth").value, 50e9);
    assert.equal(await card.getAttribute("data-measurement"), counterId);
  });

  test("the counter stops", async (t) => {
    if (!counterId) return t.skip("no counter");
    const card = page.locator(`.card[data-measurement="${counterId}"]`);
    await card.getByRole("button", { name: "Stop" }).click();
    await card.getByLabel("stopped").waitFor();
    assert.equal(await rpc(server.base, `/rpc/${DEVICE}/${counterId}`, "isRunning"), false);
    // The simulated counter's data go on: the card says so, and what else does not act.
    assert.equal(await card.getByLabel("stopped").textContent(), "stopped, data go on");
    await card.getByText("simulated data", { exact: true }).waitFor();
    await card
      .getByText("Stop does not pause them; Clear does not empty them; Start for… does not time a run")
      .waitFor();
  });

  test("the counter's data export as CSV with a describing header", async (t) => {
    if (!counterId) return t.skip("no counter");
    const card = page.locator(`.card[data-measurement="${counterId}"]`);
    const [download] = await Promise.all([
      page.waitForEvent("download"),
      card.getByRole("button", { name: "CSV" }).click(),
    ]);
    const text = readFileSync(await download.path(), "utf8");
    writeFileSync(join(shots, "counter.csv"), text);
    for (const line of [
      `# device serial: ${DEVICE}`,
      "# device model: Chronode Alpha",
      "# class: Counter",
      "# init binwidth: 50000000000 ps",
      "# exported: ",
    ]) {
      assert.ok(text.includes(line), `missing ${line} in\n${text.slice(0, 800)}`);
    }
    assert.match(text, /\nindex_ps,ch\d+_counts,ch\d+_counts\n0,/);
  });

  test("a 100,000-bin histogram is drawn reduced to the plot's width; a zoom draws every bin of its range", async (t) => {
    if (!measurementsOffered) return t.skip("this server build offers no measurements yet");
    await page.getByRole("button", { name: "Add measurement" }).click();
    await page.locator(".class-picker label", { hasText: /^Histogram$/ }).click();
    await page.getByLabel("Bin width unit").selectOption("ns");
    await page.getByLabel("Bin width", { exact: true }).fill("1");
    await page.getByLabel("Number of bins", { exact: true }).fill("100000");
    await page.getByRole("button", { name: "Create measurement" }).click();
    const card = page.locator('.card[data-class="Histogram"]');
    await card.waitFor();
    const id = await card.getAttribute("data-measurement");
    // The data arrive reduced by the server: tens of kB a read instead of 800 kB.
    const replies = [];
    const noteReply = (response) =>
      readsOf(response.request(), id, "getDataForView") &&
      response.body().then(
        (body) => replies.push(body.length),
        () => undefined,
      );
    page.on("response", noteReply);
    // What the plot drew last: number of points and x extent (bins are 1000 ps apart, 0 to 99,999,000 ps).
    const FULL = 99_999_000;
    // everyBin: wait for the frame drawn from a read of the zoomed range itself;
    // the frames before it redraw the coarser data of the whole range.
    const drawnSpanning = (from, to, everyBin = false) =>
      page
        .waitForFunction(
          ([id, from, to, everyBin]) => {
            const d = window.chronodeStats.drawn[id];
            const fits = d && d.last - d.first >= from && d.last - d.first <= to;
            return fits && (!everyBin || d.points === Math.round((d.last - d.first) / 1000) + 1) ? d : null;
          },
          [id, from, to, everyBin],
        )
        .then((handle) => handle.jsonValue());
    const whole = await drawnSpanning(0.9 * FULL, FULL);
    assert.ok(whole.points < 5000, `${whole.points} points drawn for the whole range`);
    const over = card.locator(".u-over");
    const box = await over.boundingBox();
    await page.mouse.move(box.x + 0.4 * box.width, box.y + box.height / 2);
    await page.mouse.down();
    await page.mouse.move(box.x + 0.41 * box.width, box.y + box.height / 2, { steps: 4 });
    await page.mouse.up();
    const zoomed = await drawnSpanning(1, 0.05 * FULL, true);
    const bins = Math.round((zoomed.last - zoomed.first) / 1000) + 1;
    assert.ok(
      zoomed.points > 100 && zoomed.points === bins,
      `${zoomed.points} points for the ${bins} bins of the zoomed range`,
    );
    await shot("12-histogram-zoomed");
    await over.dblclick();
    await drawnSpanning(0.9 * FULL, FULL);
    page.off("response", noteReply);
    assert.ok(replies.length > 0 && Math.max(...replies) < 100_000, `data replies of ${Math.max(...replies)} bytes`);
    await card.getByRole("button", { name: "Remove" }).click();
    await card.waitFor({ state: "detached" });
  });

  test("a 2-D histogram is drawn as a heat map coloured in the feeds' worker", async (t) => {
    if (!measurementsOffered) return t.skip("this server build offers no measurements yet");
    await page.getByRole("button", { name: "Add measurement" }).click();
    await page.locator(".class-picker label", { hasText: /^2-D histogram$/ }).click();
    await page.getByRole("button", { name: "Create measurement" }).click();
    const card = page.locator('.card[data-class="Histogram2D"]');
    await card.getByText(/max [1-9][\d.,]* counts/).waitFor();
    // One pixel per bin (100 × 100 by default), and not all of them the colour of zero.
    const image = await card.locator("canvas").evaluate((canvas) => {
      const { data } = canvas.getContext("2d").getImageData(0, 0, canvas.width, canvas.height);
      const colours = new Set();
      for (let p = 0; p < data.length; p += 4) colours.add(`${data[p]},${data[p + 1]},${data[p + 2]},${data[p + 3]}`);
      return { width: canvas.width, height: canvas.height, colours: colours.size, opaque: data[3] };
    });
    assert.deepEqual([image.width, image.height, image.opaque], [100, 100, 255]);
    assert.ok(image.colours > 1, `${image.colours} colour(s) in the heat map`);
    await shot("13-heat-map");
    await card.getByRole("button", { name: "Remove" }).click();
    await card.waitFor({ state: "detached" });
  });

  test("the log-bin histogram's normalisation and the scope's stacking reach the server; a card enlarges to the whole width", async (t) => {
    if (!measurementsOffered) return t.skip("this server build offers no measurements yet");
    const add = async (cls) => {
      await page.getByRole("button", { name: "Add measurement" }).click();
      const form = page.getByRole("form", { name: "Add measurement" });
      await form.locator(`.class-picker label:has(input[value="${cls}"])`).click();
      await form.getByRole("button", { name: "Create measurement" }).click();
      const card = page.locator(`.card[data-class="${cls}"]`);
      await card.waitFor();
      return { card, id: await card.getAttribute("data-measurement") };
    };
    const flag = async (id, name) =>
      (await rpc(server.base, `/rpc/${DEVICE}/${id}`, "getEntrySettings")).find((s) => s.pyVarName === name)?.value;
    const waitFlag = async (id, name, value) => {
      for (let i = 0; i < 50 && (await flag(id, name)) !== value; i++) await page.waitForTimeout(100);
      assert.equal(await flag(id, name), value, name);
    };

    const logBins = await add("HistogramLogBins");
    assert.equal(await flag(logBins.id, "ifDataNormalized"), "off");
    await logBins.card.getByLabel("Normalisation").selectOption("g2");
    await waitFlag(logBins.id, "ifDataNormalized", "g2");
    const scope = await add("Scope");
    assert.equal(await flag(scope.id, "toggleStacking"), false);
    await scope.card.getByLabel("stacked").check();
    await waitFlag(scope.id, "toggleStacking", true);

    // Enlarged: the card spans the cards' grid and its plot grows; f gives it its own size back.
    const grid = await page.locator(".cards").first().boundingBox();
    const plotHeight = async () => (await scope.card.locator(".plot").boundingBox()).height;
    const before = await plotHeight();
    await scope.card.getByRole("button", { name: "Enlarge" }).click();
    await page.waitForFunction(
      (id) => document.querySelector(`.card[data-measurement="${id}"] .plot`).getBoundingClientRect().height > 300,
      scope.id,
    );
    assert.ok(Math.abs((await scope.card.boundingBox()).width - grid.width) < 2, "the enlarged card spans the grid");
    await shot("13-enlarged-scope");
    await scope.card.focus();
    await page.keyboard.press("f");
    await page.waitForFunction(
      ([id, h]) =>
        document.querySelector(`.card[data-measurement="${id}"] .plot`).getBoundingClientRect().height <= h + 1,
      [scope.id, before],
    );
    for (const { card } of [logBins, scope]) {
      await card.getByRole("button", { name: "Remove" }).click();
      await card.waitFor({ state: "detached" });
    }
  });

  test("save, free, load: the arrangement comes back", async (t) => {
    if (!documentsOffered) return t.skip("this server build cannot save documents yet");
    const [download] = await Promise.all([
      page.waitForEvent("download"),
      page.getByRole("button", { name: "Save", exact: true }).click(),
    ]);
    savedFile = join(shots, "saved-arrangement.json");
    writeFileSync(savedFile, readFileSync(await download.path()));
    const saved = JSON.parse(readFileSync(savedFile, "utf8"));
    assert.equal(saved.chronodes[0].id, DEVICE);

    await page.getByRole("button", { name: `Free device ${DEVICE}` }).click();
    await page.getByRole("button", { name: `Open device ${DEVICE}` }).waitFor();
    assert.deepEqual(await rpc(server.base, "/rpc/", "scanChronode", [true]), []);

    await page.locator("#load-file").setInputFiles(savedFile);
    // What the document would change is shown first; it is applied on confirmation.
    await page.locator("#load-diff #diff-devices li", { hasText: `${DEVICE}: opened` }).waitFor();
    await page.locator("#confirm-load").click();
    await page.locator(`.device-item.selected[data-device="${DEVICE}"]`).waitFor();
    const open = await rpc(server.base, "/rpc/", "scanChronode", [true]);
    assert.equal(open.length, 1);
    assert.equal(open[0].measurements.length, saved.chronodes[0].measurements.length);
    if (counterId) await page.locator('.card[data-class="Counter"]').waitFor();
    const channels = await rpc(server.base, `/rpc/${DEVICE}`, "getChannelSettings");
    assert.equal(channels.find((c) => c.channelNumber === 1).triggerLevel, 0.3);
  });

  test("a refused document shows the server's message", async () => {
    const bad = join(shots, "refused.json");
    writeFileSync(bad, '{"chronodes": [5]}');
    await page.locator("#load-file").setInputFiles(bad);
    const notice = page.locator(".notice.error").last();
    await notice.waitFor();
    const text = await notice.textContent();
    const reply = await fetch(server.base + "/upload?method=load_configuration", {
      method: "POST",
      body: (() => {
        const form = new FormData();
        form.append("file", new Blob(['{"chronodes": [5]}']), "refused.json");
        return form;
      })(),
    });
    const body = await reply.text();
    assert.notEqual(reply.status, 200);
    // The page shows the server's own words (markup removed), its sentence first: no status line, no exception class.
    assert.ok(!/\d{3}: |Error:/.test(text), `notice "${text}" starts with the status line or the exception's class`);
    const sentence = body
      .replace(/<[^>]*>/g, " ")
      .replace(/^\s*\d{3}: [^\n]*\n+/, "")
      .replace(/^\s*\w+Error: /, "");
    const words = sentence
      .split(/\s+/)
      .filter((w) => w.length > 3)
      .slice(0, 4);
    for (const w of words) assert.ok(text.includes(w), `notice "${text}" lacks "${w}" of the server's reply`);
    await shot("06-refused");
  });

  test("the RPC console lists the calls, the shortcut list opens on ?", async () => {
    await page.keyboard.press("Escape");
    await page.locator("body").click({ position: { x: 5, y: 300 } });
    await page.keyboard.press("`");
    const consolePanel = page.getByRole("complementary", { name: "RPC console" });
    await consolePanel.waitFor();
    await consolePanel.getByText("setChannelSettings").first().waitFor();
    // The page's own repeated reads are hidden until asked for.
    await consolePanel.getByRole("checkbox", { name: "page's polls" }).uncheck();
    await page.waitForTimeout(600);
    assert.equal(await consolePanel.locator("td", { hasText: /^isRunning$/ }).count(), 0);
    // A typed call is sent, its reply shown, and it is listed.
    await consolePanel.getByLabel("Call path").fill(`/rpc/${DEVICE}`);
    await consolePanel.getByLabel("Call method").fill("getChannelSettings");
    await consolePanel.getByRole("button", { name: "Call", exact: true }).click();
    await consolePanel.getByLabel("Call reply").filter({ hasText: "triggerLevel" }).waitFor();
    await consolePanel
      .locator("td", { hasText: /^getChannelSettings$/ })
      .first()
      .waitFor();
    await consolePanel.getByLabel("Call method").fill("noSuchMethod");
    await consolePanel.getByRole("button", { name: "Call", exact: true }).click();
    const refused = await consolePanel.getByLabel("Call reply").filter({ hasNotText: "triggerLevel" }).textContent();
    assert.ok(
      !/^\d{3}:|Error:/.test(refused),
      `the refusal starts with the status or the exception's class: ${refused}`,
    );
    await shot("07-rpc-console");
    await page.keyboard.press("`");
    await page.keyboard.press("?");
    await page.getByRole("dialog", { name: "Keyboard shortcuts" }).waitFor();
    await shot("08-shortcuts");
    await page.keyboard.press("Escape");
    await page.getByRole("dialog").waitFor({ state: "detached" });
  });

  test("a failing data read is reported, retried slowly, and clears when reads succeed again", async (t) => {
    const card = page.locator('.card[data-class="Counter"]');
    if (!(await card.count())) return t.skip("no counter");
    const id = await card.getAttribute("data-measurement");
    const path = (url) => url.pathname.startsWith("/rpc/");
    let reads = 0;
    const countReads = (request) => readsOf(request, id, "getData") && reads++;
    page.on("request", countReads);
    await page.route(path, async (route) => {
      const request = route.request();
      if (!readsOf(request, id, "getData")) return route.continue();
      if (!request.url().endsWith("/rpc/")) {
        return route.fulfill({
          status: 500,
          contentType: "text/plain",
          body: "500: Internal Server Error\n\nRuntimeError: the instrument stopped answering",
        });
      }
      // Read with other measurements: only this one's answer is an error.
      const calls = JSON.parse(request.postData()).params.args[0];
      const response = await route.fetch();
      const results = await response.json();
      calls.forEach(
        ([mId], i) => mId === id && (results[i] = { error: "RuntimeError: the instrument stopped answering" }),
      );
      return route.fulfill({ response, json: results });
    });
    // The useful sentence first: no status line nor the exception's class on screen.
    await card.getByText("Reading the data failed: the instrument stopped answering").waitFor();
    assert.ok(!(await card.textContent()).includes("RuntimeError"));
    reads = 0;
    await page.waitForTimeout(4000);
    assert.ok(reads <= 3, `${reads} failing reads in 4 s`);
    await shot("10-read-failing");
    await page.unroute(path);
    await card.locator(".card-problem").waitFor({ state: "detached", timeout: 5000 });
    page.off("request", countReads);
  });

  test("a measurement removed from another tab is marked, no longer asked, and dismissed", async (t) => {
    const card = page.locator('.card[data-class="Counter"]');
    if (!(await card.count())) return t.skip("no counter");
    const id = await card.getAttribute("data-measurement");
    await rpc(server.base, "/rpc/", "removeMeasurementById", [id]);
    await card.getByText("no longer exists on the server").first().waitFor();
    let asked = 0;
    const countAsks = (request) =>
      (request.url().endsWith(`/${id}`) || request.postData()?.includes(`"${id}"`)) && asked++;
    page.on("request", countAsks);
    await page.waitForTimeout(3000);
    page.off("request", countAsks);
    assert.equal(asked, 0, "the page still asks about a removed measurement");
    await card.getByRole("button", { name: "Dismiss" }).click();
    await card.waitFor({ state: "detached" });
  });

  test("a stopped server is reported and the page recovers when it is back", async () => {
    const port = server.port;
    // The page keeps the arrangement a few seconds after the last change; wait for it before the stop.
    if (documentsOffered)
      await page.waitForFunction(() => localStorage.getItem("chronode.arrangement") !== null, null, { timeout: 15000 });
    await server.stop();
    server = null;
    await page.getByText("The server does not answer").waitFor();
    await shot("09-server-down");
    // An action taken meanwhile is refused visibly, not dropped.
    await page.locator("#scan-button").click();
    await page.locator(".notice.error", { hasText: "could not be reached: nothing was done" }).waitFor();
    // While the server is away only the probe asks, every 2 s: no stack of failing requests.
    let failed = 0;
    const countFailed = () => failed++;
    page.on("requestfailed", countFailed);
    await page.waitForTimeout(4000);
    page.off("requestfailed", countFailed);
    assert.ok(failed <= 3, `${failed} failed requests in 4 s while the server was down`);
    server = await startServer({ port });
    await page.getByText("The server does not answer").waitFor({ state: "detached", timeout: 15000 });
    await page.getByRole("button", { name: `Open device ${DEVICE}` }).waitFor();
    if (documentsOffered) {
      // The arrangement kept in the browser is offered back to the new server.
      await page.getByText("A previous arrangement is kept in this browser").waitFor();
      await shot("11-restore-offer");
    }
    assert.deepEqual(pageErrors, []);
  });
});
