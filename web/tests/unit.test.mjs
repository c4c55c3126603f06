// Unit tests of the page's pure helpers: the lenient JSON reader, the binary
// data reply, decimation, the scope join, the log-bin axis and the CSV
// header. The TypeScript modules are bundled in memory with esbuild.
import assert from "node:assert/strict";
import { fileURLToPath } from "node:url";
import { describe, test } from "node:test";
import { build } from "esbuild";

// One module, or several bundled together so they share their state.
async function load(path, ...others) {
  const src = fileURLToPath(new URL("../src/", import.meta.url));
  const entry =
    others.length === 0
      ? { entryPoints: [`${src}${path}`] }
      : {
          stdin: {
            contents: [path, ...others].map((p) => `export * from "./${p}";`).join("\n"),
            resolveDir: src,
            loader: "ts",
          },
        };
  const result = await build({
    ...entry,
    bundle: true,
    format: "esm",
    platform: "node",
    write: false,
    jsx: "automatic",
    jsxImportSource: "preact",
    loader: { ".css": "empty" },
  });
  return import(`data:text/javascript;base64,${Buffer.from(result.outputFiles[0].text).toString("base64")}`);
}

const { parseServerJson } = await load("json.ts");
const { decodeBinaryData, numericFromJson } = await load("binary.ts");
const { decimate, frameForView } = await load("plots/decimate.ts");
const { counterFrame, scopeFrame, logHistogramFrame, histogramFrame, startStopFrame } = await load("plots/frames.ts");
const { rateTrace, viewRows } = await load("plots/render.ts");
const { colourHeat } = await load("plots/heat_colours.ts");
const { xScale, yScale, yExtent } = await load("plots/plot_scales.ts");
const { PlotPainter } = await load("plots/plot_painter.ts");
const { tickLabels } = await load("units.ts");
const { ago, changeLine, settingLabel } = await load("change_text.ts");
const { csvText } = await load("csv.ts");
const { binnedRange, classSpec, CLASSES } = await load("catalogue.ts");
const { histogramStats, cursorStats, rebinFrame, readoutAt } = await load("plots/analysis.ts");
const { fitHistogram } = await load("plots/fits.ts");
// rpc.ts logs through env.ts, which asks the browser's platform.
globalThis.navigator ??= { platform: "" };
const { plainMessage, RpcError } = await load("rpc.ts");
const { pythonLine } = await load("components/RpcConsole.tsx");
// The poll asks the document whether the tab shows.
globalThis.document ??= { hidden: false, documentElement: { dataset: {} } };
const { Poll, online } = await load("poll.ts", "rpc.ts");

function block(type, shape, values) {
  const header = 8 + 8 * shape.length;
  const buffer = new ArrayBuffer(header + 8 * values.length);
  const bytes = new Uint8Array(buffer);
  bytes.set([67, 78, 68, 65, type, shape.length, 0, 0]);
  const view = new DataView(buffer);
  shape.forEach((n, k) => view.setBigUint64(8 + 8 * k, BigInt(n), true));
  values.forEach((v, i) =>
    type === 1 ? view.setBigInt64(header + 8 * i, BigInt(v), true) : view.setFloat64(header + 8 * i, v, true),
  );
  return buffer;
}

describe("server JSON", () => {
  test("bare non-finite tokens become numbers; the same words inside strings stay text", () => {
    assert.deepEqual(parseServerJson('[1, NaN, -Infinity, "NaN and Infinity", Infinity]'), [
      1,
      NaN,
      -Infinity,
      "NaN and Infinity",
      Infinity,
    ]);
    assert.deepEqual(parseServerJson('{"a": "x\\"NaN"}'), { a: 'x"NaN' });
  });
  test("text that is no JSON still fails", () => {
    assert.throws(() => parseServerJson("<html>Internal error</html>"));
  });
});

describe("binary data reply", () => {
  test("int64 rows and a flat float64 array decode with their shape", () => {
    const rows = decodeBinaryData(block(1, [2, 3], [1, 2, 3, -4, 5, 6]));
    assert.deepEqual([rows.rows, rows.columns, rows.nested, [...rows.data]], [2, 3, true, [1, 2, 3, -4, 5, 6]]);
    const flat = decodeBinaryData(block(2, [3], [0.5, NaN, 1e300]));
    assert.deepEqual([flat.rows, flat.columns, flat.nested, [...flat.data]], [1, 3, false, [0.5, NaN, 1e300]]);
  });
  test("int64 values across the 32-bit halves keep their sign and size", () => {
    const values = [-1, 4294967295, 4294967296, -4294967301, 2 ** 53 - 1, -(2 ** 53 - 1), 2 ** 31, -(2 ** 31) - 1];
    assert.deepEqual([...decodeBinaryData(block(1, [values.length], values)).data], values);
  });
  test("a wrong magic, an unknown type or a cut-short body is refused", () => {
    const bad = block(2, [1], [1]);
    new Uint8Array(bad)[0] = 88;
    assert.throws(() => decodeBinaryData(bad), /not a numeric array/);
    assert.throws(() => decodeBinaryData(block(3, [1], [1])), /Unknown numeric array layout/);
    assert.throws(() => decodeBinaryData(block(2, [4], [1, 2, 3, 4]).slice(0, 30)), /cut short/);
  });
  test("JSON lists take the same form; ragged rows do not", () => {
    assert.deepEqual(
      [
        ...numericFromJson([
          [1, 2],
          [3, 4],
        ]).data,
      ],
      [1, 2, 3, 4],
    );
    assert.equal(numericFromJson([[1, 2], [3]]), null);
    assert.equal(numericFromJson({ a: 1 }), null);
  });
});

describe("decimation", () => {
  test("a long series keeps its extremes, at most two points per column", () => {
    const n = 100_000;
    const x = Float64Array.from({ length: n }, (_, i) => i);
    const y = new Float64Array(n);
    y[54_321] = 99;
    y[77_777] = -5;
    const d = decimate(x, [y], 500);
    assert.ok(d.x.length <= 1000);
    assert.ok(d.ys[0].includes(99) && d.ys[0].includes(-5));
    for (let i = 1; i < d.x.length; i++) assert.ok(d.x[i] > d.x[i - 1], "x stays increasing");
  });
  test("a short series is drawn as it is", () => {
    assert.equal(decimate([1, 2, 3], [[1, 2, 3]], 500), null);
  });
  test("a zoomed view keeps full detail in its range, one point beyond each end, in arrays of its own", () => {
    const n = 1_000_000;
    const x = Float64Array.from({ length: n }, (_, i) => i * 10);
    const y = Float64Array.from({ length: n }, (_, i) => i % 7);
    const frame = { x, ys: [y], labels: ["counts"], xAxis: "time", yLabel: "counts", errors: y };
    // 301 bins in range: fewer than 4 per column, so every one of them is there.
    const zoomed = frameForView(frame, { columns: 500, range: [5_000_000, 5_003_000] });
    assert.deepEqual([zoomed.x[0], zoomed.x[zoomed.x.length - 1], zoomed.x.length], [4_999_990, 5_003_010, 303]);
    assert.equal(zoomed.ys[0][1], 500_000 % 7);
    assert.equal(zoomed.errors.length, 303);
    // Arrays handed over to the page must not be the frame's own.
    for (const a of [zoomed.x, zoomed.ys[0], zoomed.errors]) assert.ok(a.buffer !== x.buffer && a.buffer !== y.buffer);
    // The whole range: reduced to the columns, peaks kept, error bars dropped.
    y[123_456] = 1000;
    const whole = frameForView(frame, { columns: 500, range: null });
    assert.ok(whole.x.length <= 1000 && whole.ys[0].includes(1000));
    assert.equal(whole.errors, undefined);
    // x not in order (a start-stop histogram): the range cannot be cut, all is shown.
    const unordered = { ...frame, x: Float64Array.from([3, 1, 2]), ys: [[1, 2, 3]], errors: undefined };
    assert.deepEqual(Array.from(frameForView(unordered, { columns: 500, range: [1.5, 2.5] }).x), [3, 1, 2]);
  });
});

describe("reduced data reply", () => {
  test("the first row is x, the rest the data, flat for one row and rows for more", () => {
    const one = viewRows({ kind: "binary", value: decodeBinaryData(block(2, [2, 3], [0, 10, 20, 5, 6, 7])) });
    assert.deepEqual(
      [[...one.x], one.data.rows, one.data.columns, one.data.nested, [...one.data.data]],
      [[0, 10, 20], 1, 3, false, [5, 6, 7]],
    );
    const pair = viewRows({
      kind: "json",
      value: [
        [0, 10],
        [0.5, 2],
        [0.1, 0.2],
      ],
    });
    assert.deepEqual(
      [[...pair.x], pair.data.rows, pair.data.nested, [...pair.data.data]],
      [[0, 10], 2, true, [0.5, 2, 0.1, 0.2]],
    );
    const empty = viewRows({ kind: "json", value: [[], []] });
    assert.deepEqual([empty.x.length, empty.data.rows, empty.data.columns], [0, 1, 0]);
  });
  test("a reply without an x row is refused", () => {
    assert.equal(viewRows({ kind: "json", value: [1, 2, 3] }), null);
    assert.equal(viewRows({ kind: "json", value: null }), null);
  });
});

describe("plot scales", () => {
  const frame = (x, ys, xAxis = "time") => ({
    x: Float64Array.from(x),
    ys: ys.map((y) => Float64Array.from(y)),
    labels: ys.map((_, i) => `s${i}`),
    xAxis,
    yLabel: "counts",
  });
  test("y: kept while the data fill enough of it, grown with room, shrunk when they fill too little", () => {
    const first = yScale(null, [0, 100], false);
    assert.ok(first[0] <= 0 && first[1] >= 100 && first[1] <= 120, `first fit ${first}`);
    const cases = [
      // [current, data extent, expected: "same" | check]
      [[0, 110], [5, 104], "same"],
      [[0, 110], [70, 104], (r) => r[0] > 0 && r[1] >= 104 && r[1] < 110],
      [[0, 110], [0, 130], (r) => r[0] === 0 && r[1] >= 130 + 0.25 * 130],
      [[0, 110], [0, 3], (r) => r[1] < 10],
      [[-10, 10], [-30, 5], (r) => r[0] <= -30 - 0.25 * 35 && r[1] >= 5],
    ];
    for (const [current, data, expected] of cases) {
      const next = yScale(current, data, false);
      if (expected === "same") assert.equal(next, current, `${data} in ${current}`);
      else assert.ok(expected(next), `${data} in ${current} gave ${next}`);
    }
    // No data: the range stays, or a default one.
    assert.deepEqual(yScale([2, 4], null, false), [2, 4]);
    assert.deepEqual(yScale(null, null, true), [1, 10]);
    // A log axis ends at the next decade, and is kept while the data stay inside and fill enough of its decades.
    assert.deepEqual(yScale(null, [3, 700], true), [3, 1000]);
    assert.deepEqual(yScale([3, 1000], [4, 900], true), [3, 1000]);
    assert.deepEqual(yScale([3, 1000], [2, 3000], true), [2, 10000]);
  });
  test("y extent: over the points within the x range, positive only on a log axis, none without numbers", () => {
    const f = frame(
      [0, 1, 2, 3],
      [
        [5, -1, 7, 100],
        [NaN, 0, 2, 3],
      ],
    );
    assert.deepEqual(yExtent(f, [0, 2], false), [-1, 7]);
    assert.deepEqual(yExtent(f, [0, 2], true), [2, 7]);
    assert.equal(yExtent(frame([0, 1], [[NaN, NaN]]), [0, 1], false), null);
  });
  test("x: the data's extent, steady against the columns' jitter; the zoom; decades; a rolling trace's span", () => {
    const f = frame([10, 500, 1000], [[1, 2, 3]]);
    assert.deepEqual(xScale(f, null, false), [10, 1000]);
    assert.deepEqual(xScale(f, null, false, [5, 1005]), [5, 1005]);
    assert.deepEqual(xScale(f, null, false, [100, 1000]), [10, 1000]);
    assert.deepEqual(xScale(f, [200, 300], false, [0, 1005]), [200, 300]);
    assert.deepEqual(xScale(f, null, true), [10, 1000]);
    assert.deepEqual(xScale(frame([20, 500], [[1, 2]]), null, true), [20, 1000]);
    assert.deepEqual(xScale(frame([-4.2, -1, 0], [[1, 2, 3]], "ago"), null, false), [-5, 0]);
    assert.deepEqual(xScale(frame([-61, 0], [[1, 2]], "ago"), null, false), [-120, 0]);
    const one = xScale(frame([7], [[1]]), null, false);
    assert.ok(one[0] < 7 && one[1] > 7, `one point gave ${one}`);
    assert.equal(xScale(frame([], []), null, false), null);
  });
  test("tick labels tell neighbouring ticks apart, with no digits beyond that", () => {
    for (const [splits, labels] of [
      [
        [119000, 119500, 120000, 120500, 121000],
        ["119000", "119500", "120000", "120500", "121000"],
      ],
      [
        [0, 20000, 40000, 60000],
        ["0", "20000", "40000", "60000"],
      ],
      [
        [0, 0.25, 0.5, 0.75, 1],
        ["0", "0.25", "0.5", "0.75", "1"],
      ],
      [
        [1.2e6, 1.2005e6, 1.201e6],
        ["1.2e+6", "1.2005e+6", "1.201e+6"],
      ],
    ])
      assert.deepEqual(tickLabels(splits), labels);
  });
});

describe("plot painter", () => {
  /** A canvas whose context notes the path it is given, one stroke at a time. */
  function fakeCanvas() {
    const strokes = [];
    let path = [];
    const ctx = {
      clearRect() {},
      beginPath: () => (path = []),
      moveTo: (x, y) => path.push(["M", Math.round(x), Math.round(y)]),
      lineTo: (x, y) => path.push(["L", Math.round(x), Math.round(y)]),
      stroke: () => strokes.push(path),
      arc() {},
      fill() {},
    };
    const canvas = { width: 0, height: 0, getContext: () => ctx };
    ctx.canvas = canvas;
    return { canvas, strokes };
  }
  const frame = (ys, extra = {}) => ({
    x: [0, 1, 2, 3],
    ys: [ys],
    labels: ["counts"],
    xAxis: "time",
    yLabel: "counts",
    ...extra,
  });
  test("lines break at a missing value, steps carry their level, a log axis leaves out what is not positive", () => {
    const cases = [
      [
        frame([0, NaN, 10, 10]),
        false,
        [
          ["M", 0, 100],
          ["M", 200, 0],
          ["L", 300, 0],
        ],
      ],
      [
        frame([0, null, 10, 0], { step: true }),
        false,
        [
          ["M", 0, 100],
          ["L", 200, 100],
          ["L", 200, 0],
          ["L", 300, 0],
          ["L", 300, 100],
        ],
      ],
      [
        frame([1, 0, 10, 100]),
        true,
        [
          ["M", 0, 100],
          ["M", 200, 50],
          ["L", 300, 0],
        ],
      ],
    ];
    for (const [f, logY, expected] of cases) {
      const { canvas, strokes } = fakeCanvas();
      const painter = new PlotPainter();
      painter.attach(canvas);
      painter.setGeometry({ width: 300, height: 100, ratio: 1 });
      const layout = painter.show(f, null, logY);
      // Drawn on exact scales, to check the pixels: the layout is what the page's axes show.
      Object.assign(layout, { x: [0, 3], y: logY ? [1, 100] : [0, 10] });
      const drawn = painter.paint();
      assert.deepEqual(drawn, { points: 4, first: 0, last: 3 });
      assert.deepEqual([canvas.width, canvas.height], [300, 100]);
      assert.deepEqual(strokes[0], expected, JSON.stringify(f.ys[0]));
    }
  });
  test("a new layout only when something the axes show changed; nothing drawn before the page gave the plot area", () => {
    const painter = new PlotPainter();
    const f = frame([1, 2, 3, 4]);
    assert.ok(painter.show(f, null, false));
    assert.equal(painter.show(frame([1, 2, 3, 3.5]), null, false), null);
    assert.equal(painter.show(f, null, true).logY, true);
    assert.deepEqual(painter.show(f, [1, 2], true).x, [1, 2]);
    assert.equal(painter.paint(), null);
  });
});

describe("heat map colours", () => {
  const pixel = (image, x, y) => [...image.rgba.subarray(4 * (y * image.width + x), 4 * (y * image.width + x) + 4)];
  test("row r is image column r, the bins of a row drawn upwards; the largest count is brightest", () => {
    // Two rows (x) of three columns (y).
    const frame = { rows: 2, columns: 3, data: Float64Array.from([0, 5, 10, NaN, -3, 2.5]), x: [0, 1], y: [0, 1, 2] };
    const image = colourHeat(frame, false);
    assert.deepEqual([image.width, image.height, image.max, image.rgba.length], [2, 3, 10, 24]);
    const dark = [68, 1, 84, 255];
    assert.deepEqual(pixel(image, 0, 2), dark, "row 0, column 0: bottom left, zero counts");
    assert.deepEqual(pixel(image, 0, 0), [253, 231, 37, 255], "row 0, column 2: top left, the maximum");
    assert.deepEqual(pixel(image, 1, 2), dark, "NaN takes the bottom of the scale");
    assert.deepEqual(pixel(image, 1, 1), dark, "a negative count too");
  });
  test("the log scale lifts small counts; an empty histogram is all dark", () => {
    const frame = { rows: 1, columns: 2, data: Float64Array.from([1, 1000]), x: [0], y: [0, 1] };
    assert.ok(pixel(colourHeat(frame, true), 0, 1)[1] > pixel(colourHeat(frame, false), 0, 1)[1]);
    const zeros = colourHeat({ ...frame, data: new Float64Array(2) }, true);
    assert.deepEqual([pixel(zeros, 0, 0), zeros.max], [[68, 1, 84, 255], 0]);
  });
});

describe("frames", () => {
  const ctx = (extra = {}) => ({
    spec: { pyClassName: "Scope" },
    values: { channels: [1, 2] },
    index: null,
    index2: null,
    normalized: undefined,
    stacking: false,
    ...extra,
  });
  test("scope step pairs join on one time axis, each trace carrying its level", () => {
    const traces = [
      [
        [100, 250, 250, 400, 400, 1000],
        [1, 1, 0, 0, 1, 1],
      ],
      [
        [300, 1000],
        [0.5, 0.5],
      ],
    ];
    const f = scopeFrame(ctx(), traces);
    assert.deepEqual([...f.x], [100, 250, 300, 400, 1000]);
    assert.deepEqual(f.ys[0], [1, 0, 0, 1, 1]);
    assert.deepEqual(f.ys[1], [null, null, 0.5, 0.5, 0.5]);
    // Stacked: a lane per channel, labelled with the name the user gave it; the readout gives the level itself.
    const stacked = scopeFrame(ctx({ stacking: true, channelNames: { 2: "detector B" } }), traces);
    assert.deepEqual(stacked.ys[1], [null, null, 2, 2, 2]);
    assert.deepEqual(stacked.labels, ["ch 1", "detector B (ch 2)"]);
    assert.deepEqual(readoutAt(stacked, 300).values, [0, 0.5]);
  });
  test("a counter rolls as the count rates do: its newest bin at 0, the older ones before it", () => {
    const data = { rows: 1, columns: 3, nested: false, data: Float64Array.from([4, 5, 6]) };
    const f = counterFrame(
      ctx({ values: { channels: [1], binwidth: 1e9, n_values: 3 }, index: Float64Array.from([0, 1e9, 2e9]) }),
      data,
    );
    assert.deepEqual([...f.x], [-2e9, -1e9, 0]);
  });
  test("count rates: seconds before now, broken where the reads were far apart", () => {
    const history = [0, 0.5, 1, 6, 6.5].map((t) => ({ t: 100 + t, rates: [t * 10] }));
    const { x, ys } = rateTrace(history, 106.5, 1);
    assert.deepEqual([...x], [-6.5, -6, -5.5, -3, -0.5, 0]);
    assert.deepEqual([...ys[0]], [0, 5, 10, NaN, 60, 65]);
  });
  test("log bins: edges in seconds or in picoseconds give geometric centres in picoseconds", () => {
    const data = { rows: 1, columns: 2, nested: false, data: Float64Array.from([3, 4]) };
    const values = { exp_start: -12, exp_stop: -10 };
    for (const unit of [1, 1e12]) {
      const edges = Float64Array.from([1e-12, 1e-11, 1e-10], (e) => e * unit);
      const f = logHistogramFrame(ctx({ values, index: edges }), data);
      assert.equal(f.xAxis, "logtime");
      assert.ok(Math.abs(f.x[0] - Math.sqrt(1e-12 * 1e-11) * 1e12) < 1e-9, `edges times ${unit}: ${f.x[0]}`);
    }
  });
});

describe("CSV export", () => {
  test("the header names device, class, every setting with its unit and the time; then the data", () => {
    const spec = classSpec("Histogram");
    const m = {
      id: "42",
      deviceId: "1000c1",
      pyClassName: "Histogram",
      initSettings: [],
      entrySettings: [
        { pyVarName: "hasLogYAxis", value: false },
        { pyVarName: "name", value: "lifetime, run 2" },
        { pyVarName: "comments", value: "" },
      ],
      jsonSettings: { version: 0 },
      running: true,
    };
    const device = {
      id: "1000c1",
      model: "Chronode Alpha",
      name: "bench",
      isVirtual: false,
      configuration: { "firmware version": "1.2.3" },
    };
    const values = { click_channel: 1, start_channel: 2, binwidth: 1000, n_bins: 3 };
    const raw = { numeric: { rows: 1, columns: 3, nested: false, data: Float64Array.from([5, 0, 7]) }, json: null };
    const text = csvText(
      m,
      device,
      spec,
      values,
      raw,
      Float64Array.from([0, 1000, 2000]),
      null,
      new Date("2026-12-15T07:00:00Z"),
    );
    const expected = [
      "# device serial: 1000c1",
      "# device model: Chronode Alpha",
      "# firmware: 1.2.3",
      "# device name: bench",
      "# measurement: lifetime, run 2",
      "# class: Histogram",
      "# measurement id: 42",
      "# init click_channel: 1",
      "# init start_channel: 2",
      "# init binwidth: 1000 ps",
      "# init n_bins: 3",
      "# extra hasLogYAxis: false",
      "# extra name: lifetime, run 2",
      "# extra comments: ",
      "# exported: 2026-12-15T07:00:00.000Z",
      "# columns: index_ps in ps; counts (counts per bin)",
      "index_ps,counts",
      "0,5",
      "1000,0",
      "2000,7",
      "",
    ];
    assert.equal(text, expected.join("\n"));
  });
});

describe("CSV columns", () => {
  const m = {
    id: "7",
    deviceId: "lab",
    pyClassName: "",
    initSettings: [],
    entrySettings: [],
    jsonSettings: { version: 0 },
    running: false,
  };
  const device = {
    id: "lab",
    model: "",
    name: "",
    isVirtual: true,
    channels: [{ channelNumber: 2, name: "detector B" }],
  };
  const body = (text) => text.split("\n").filter((l) => l && !l.startsWith("#"));

  test("one named column per channel, with the name the user gave it", () => {
    const raw = { numeric: { rows: 2, columns: 2, nested: true, data: Float64Array.from([1, 2, 3, 4]) }, json: null };
    const text = csvText(
      { ...m, pyClassName: "Counter" },
      device,
      classSpec("Counter"),
      { channels: [1, 2] },
      raw,
      Float64Array.from([0, 10]),
      null,
    );
    assert.deepEqual(body(text), ["index_ps,ch1_counts,ch2_detector_B_counts", "0,1,3", "10,2,4"]);
  });

  test("a log-bin histogram's column is named by the normalisation its data came in", () => {
    const raw = { numeric: { rows: 1, columns: 1, nested: false, data: Float64Array.from([0.5]) }, json: null };
    for (const [mode, column] of [
      ["off", "counts"],
      ["g2", "g2"],
      ["ps", "counts_per_ps"],
    ]) {
      const shown = {
        ...m,
        pyClassName: "HistogramLogBins",
        entrySettings: [{ pyVarName: "ifDataNormalized", value: mode }],
      };
      const text = csvText(shown, device, classSpec("HistogramLogBins"), {}, raw, Float64Array.from([10, 100]), null);
      assert.deepEqual(body(text), [`bin_lower_edge,${column}`, "10,0.5"]);
    }
  });

  test("a scope exports one (trace, channel, time_ps, level) row per step", () => {
    const json = [
      [
        [0, 250],
        [1, 0],
      ],
      [[0], [0]],
    ];
    const text = csvText(
      { ...m, pyClassName: "Scope" },
      device,
      classSpec("Scope"),
      { channels: [1, -2] },
      { numeric: null, json },
      null,
      null,
    );
    assert.deepEqual(body(text), ["trace,channel,time_ps,level", "1,1,0,1", "1,1,250,0", "2,-2,0,0"]);
  });
});

describe("numbers read off a plot", () => {
  // A triangle peak of height 10 at 500 ps on a level of 2, bins 100 ps apart.
  const x = Array.from({ length: 11 }, (_, i) => i * 100);
  const y = [2, 2, 2, 4, 8, 12, 8, 4, 2, 2, 2];

  test("statistics: total, rate over the capture duration, the largest peak's position, FWHM and area above the level", () => {
    const s = histogramStats(x, y, 2e12);
    assert.equal(s.total, 48);
    assert.equal(s.rate, 24);
    assert.equal(s.peak.x, 500);
    // Half maximum 7: crossed at 375 and 625 ps.
    assert.equal(s.peak.fwhm, 250);
    // Within ±FWHM of the peak (300…700 ps): 2 + 6 + 10 + 6 + 2 above the level.
    assert.equal(s.peak.area, 26);
    assert.equal(histogramStats(x, y, null).rate, null);
    assert.equal(
      histogramStats(
        x,
        y.map(() => 0),
        1e12,
      ).peak,
      null,
    );
  });

  test("cursors: Δx, the sum and mean of the bins between them, in either order", () => {
    const c = cursorStats(x, y, 650, 350);
    assert.deepEqual(
      { dx: c.dx, bins: c.bins, sum: c.sum, mean: c.mean },
      { dx: -300, bins: 3, sum: 28, mean: 28 / 3 },
    );
    assert.equal(cursorStats(x, y, 1200, 1300).mean, null);
  });

  test("rebinning for display sums counts (averages normalised values) and leaves the data as they were", () => {
    const frame = { x, ys: [y], labels: ["counts"], xAxis: "time", yLabel: "counts" };
    const twice = rebinFrame(frame, 2, false);
    assert.deepEqual(Array.from(twice.x), [0, 200, 400, 600, 800]);
    assert.deepEqual(Array.from(twice.ys[0]), [4, 6, 20, 12, 4]);
    assert.deepEqual(Array.from(rebinFrame(frame, 2, true).ys[0]), [2, 3, 10, 6, 2]);
    assert.equal(rebinFrame(frame, 1, false), frame);
    assert.deepEqual(y, [2, 2, 2, 4, 8, 12, 8, 4, 2, 2, 2]);
  });

  test("the readout takes the point nearest the mouse", () => {
    const frame = {
      x,
      ys: [y, y.map((v) => (v > 10 ? null : v))],
      labels: ["a", "b"],
      xAxis: "time",
      yLabel: "counts",
    };
    assert.deepEqual(readoutAt(frame, 520), { x: 500, values: [12, null] });
  });
});

describe("fits", () => {
  // Poisson draws from a fixed seed: the same histogram every run.
  let seed = 7;
  const uniform = () => (seed = (seed * 16807) % 2147483647) / 2147483647;
  const poisson = (mean) => {
    let k = 0;
    let p = Math.exp(-mean);
    let s = p;
    const u = uniform();
    while (u > s && k < 10000) {
      k++;
      p *= mean / k;
      s += p;
    }
    return k;
  };

  test("a decay of few counts per bin: the model-weighted fit finds the lifetime that weighting by the counts misses", () => {
    const x = Array.from({ length: 400 }, (_, i) => i * 100);
    const y = x.map((t) => poisson(0.2 + 30 * Math.exp(-t / 2500)));
    const fit = fitHistogram("exponential", { x, y, range: null });
    const tau = fit.parameters.find((p) => p.name === "lifetime");
    assert.ok(Math.abs(tau.value - 2500) < 3 * tau.error, `lifetime ${tau.value} ± ${tau.error}`);
    assert.ok(fit.reducedChi2 > 0.7 && fit.reducedChi2 < 1.3, `χ²/dof ${fit.reducedChi2}`);
  });

  test("a live fit restarted from its last optimum on data with twenty times the counts finds the same lifetime", () => {
    const x = Array.from({ length: 200 }, (_, i) => i * 100);
    const draw = (scale) => x.map((t) => poisson(scale * (0.2 + 30 * Math.exp(-t / 2500))));
    for (const model of ["exponential", "exponentialIrf"]) {
      const first = fitHistogram(model, { x, y: draw(1), range: null });
      const next = fitHistogram(model, { x, y: draw(20), range: null, start: first.optimum });
      assert.equal(typeof next, "object", `${model}: ${next}`);
      const tau = next.parameters.find((p) => p.name === "lifetime");
      assert.ok(Math.abs(tau.value - 2500) < 4 * tau.error, `${model}: lifetime ${tau.value} ± ${tau.error}`);
    }
  });

  test("a decay seen through the instrument's response: lifetime, offset and response width, the rise fitted too", () => {
    // 2.5 ns after an offset of 5 ns, through a Gaussian response of σ = 150 ps, on 1 count per bin; 50 ps bins.
    const model = (t) => {
      const [tau, t0, sigma] = [2500, 5000, 150];
      let s = 0;
      for (let u = -5 * sigma; u <= 5 * sigma; u += 5) {
        const d = t - u - t0;
        if (d >= 0) s += Math.exp(-d / tau) * Math.exp(-(u * u) / (2 * sigma * sigma)) * 5;
      }
      return 1 + (400 * s) / (Math.sqrt(2 * Math.PI) * sigma);
    };
    const x = Array.from({ length: 600 }, (_, i) => i * 50);
    const y = x.map((t) => poisson(model(t)));
    const fit = fitHistogram("exponentialIrf", { x, y, range: null });
    const value = (name) => fit.parameters.find((p) => p.name === name);
    for (const [name, expected] of [
      ["lifetime", 2500],
      ["offset", 5000],
      ["response FWHM", 150 * 2.3548],
    ]) {
      const p = value(name);
      assert.ok(Math.abs(p.value - expected) < 4 * p.error + 1, `${name} ${p.value} ± ${p.error}, not ${expected}`);
    }
    assert.ok(fit.reducedChi2 > 0.7 && fit.reducedChi2 < 1.3, `χ²/dof ${fit.reducedChi2}`);
  });

  test("the fit keeps to the range between the cursors, and says why it cannot fit", () => {
    const x = Array.from({ length: 200 }, (_, i) => i * 10);
    const y = x.map((t) =>
      poisson(
        1 + 200 * Math.exp(-((t - 700) ** 2) / (2 * 40 * 40)) + 200 * Math.exp(-((t - 1500) ** 2) / (2 * 40 * 40)),
      ),
    );
    const right = fitHistogram("gaussian", { x, y, range: [1200, 1990] });
    assert.ok(Math.abs(right.parameters.find((p) => p.name === "delay").value - 1500) < 10);
    assert.deepEqual(right.range, [1200, 1990]);
    assert.match(fitHistogram("gaussian", { x, y, range: [100, 120] }), /Too few bins/);
    assert.match(fitHistogram("gaussian", { x, y: y.map(() => 0), range: null }), /No counts/);
    // Flat counts hold no decay: its amplitude or lifetime runs to zero, and the fit says so instead of answering a lifetime.
    for (const flat of [x.map(() => 50), x.map((_, i) => 50 + (i % 2))]) {
      assert.match(fitHistogram("exponential", { x, y: flat, range: null }), /No decay found in the fit range/);
    }
  });
});

describe("page texts", () => {
  test("a failure shows the server's sentence, without the status line or the exception's class", () => {
    const cases = [
      [
        new RpcError(500, "500: Internal Server Error\n\nRuntimeError: the instrument stopped answering"),
        "the instrument stopped answering",
      ],
      [new RpcError(400, "ValueError: binwidth must be positive"), "binwidth must be positive"],
      ["FunctionNotFound: no such method", "no such method"],
      [new Error("plain words"), "plain words"],
    ];
    for (const [err, text] of cases) assert.equal(plainMessage(err), text);
  });

  test("the form shows the range the bins cover", () => {
    assert.equal(binnedRange({ binwidth: 100, n_bins: 1000 }), "1,000 bins × 100 ps = 100 ns");
    assert.equal(binnedRange({ binwidth: 1000 }), "");
  });
});

describe("what is drawn where nothing was counted", () => {
  const ctx = (pyClassName, extra = {}) => ({
    spec: classSpec(pyClassName),
    values: { binwidth: 100 },
    index: null,
    index2: null,
    normalized: undefined,
    stacking: false,
    ...extra,
  });

  test("a normalised correlation leaves bins without counts empty, not at g(2) = 0", () => {
    const data = { rows: 2, columns: 3, nested: true, data: Float64Array.from([0, 0.5, 1.2, 0, 0.1, 0.2]) };
    const frame = histogramFrame(ctx("Correlation", { normalized: true }), data);
    assert.deepEqual(Array.from(frame.ys[0]), [null, 0.5, 1.2]);
  });

  test("a plot says it has nothing yet: counts all 0, or a g(2) with no bin counted; a scope's low levels are data", () => {
    const x = [0, 100, 200];
    const cases = [
      [{ x, ys: [[0, 0, 0]], labels: ["counts"], xAxis: "time", yLabel: "counts" }, true],
      [{ x, ys: [[null, null, null]], labels: ["g(2)"], xAxis: "time", yLabel: "normalised" }, true],
      [{ x, ys: [[null, 0.5, 1.2]], labels: ["g(2)"], xAxis: "time", yLabel: "normalised" }, false],
      [{ x, ys: [[0, 0, 0]], labels: ["ch 1"], xAxis: "time", yLabel: "level", step: true }, false],
    ];
    for (const [frame, empty] of cases)
      assert.equal(new PlotPainter().show(frame, null, false).empty, empty, JSON.stringify(frame.ys));
  });

  test("sparse start-stop rows are bars of the bin width", () => {
    const data = { rows: 2, columns: 2, nested: true, data: Float64Array.from([1000, 3, 5000, 7]) };
    const frame = startStopFrame(ctx("StartStop"), data);
    assert.equal(frame.bars, 100);
    assert.deepEqual(
      [Array.from(frame.x), Array.from(frame.ys[0])],
      [
        [1000, 5000],
        [3, 7],
      ],
    );
  });
});

describe("RPC console", () => {
  const call = (path, method, args, kwargs = {}) => ({
    seq: 1,
    path,
    method,
    args,
    kwargs,
    startedAt: 0,
    duration: 1,
    status: 200,
  });
  test("a call copied as Python names its scope and gives each value as a Python literal", () => {
    assert.equal(pythonLine(call("/rpc/", "scanChronode", [])), "client.scanChronode()");
    assert.equal(
      pythonLine(call("/rpc/1000c1", "setTriggerLevel", [1, 0.2])),
      'client.device("1000c1").setTriggerLevel(1, 0.2)',
    );
    assert.equal(
      pythonLine(call("/rpc/v1/42", "startFor", [1e12], { clear: false, "odd-name": null })),
      'client.device("v1").measurement("42").startFor(1000000000000, clear=False, **{"odd-name": None})',
    );
    assert.equal(
      pythonLine(
        call("/rpc/", "createMeasurement", [
          "v1",
          "Histogram",
          [1, true],
          {},
          [{ pyVarName: "name", value: 'a "b"\n' }],
        ]),
      ),
      'client.createMeasurement("v1", "Histogram", [1, True], {}, [{"pyVarName": "name", "value": "a \\"b\\"\\n"}])',
    );
    assert.equal(
      pythonLine(call("/upload?method=load_configuration", "load_configuration", ["setup.yaml"])),
      'client.load(open("setup.yaml").read())',
    );
  });
});

describe("measurement catalogue", () => {
  test("every declared class has the page's row, its parameters in constructor order", () => {
    for (const c of CLASSES) assert.ok(c.label && c.params.every((p) => p.label), c.pyClassName);
    const histogram = classSpec("Histogram");
    assert.deepEqual(
      histogram.params.map((p) => [p.name, p.kind, p.default, p.optional ?? false]),
      [
        ["click_channel", "channel", 1, false],
        // The library leaves the start unused; the form opens with the sync channel.
        ["start_channel", "channel", 0, true],
        ["binwidth", "time", 100, false],
        // The form opens with the library's default.
        ["n_bins", "count", 1000, false],
      ],
    );
    assert.equal(classSpec("HistogramLogBins").params[2].kind, "exponent");
    assert.equal(classSpec("TimeDifferences").params[2].default, "unused");
  });

  test("the x values are read with the operations the class declares", () => {
    const cases = [
      ["Countrate", []],
      ["Histogram", ["getIndex"]],
      ["HistogramLogBins", ["getBinEdges"]],
      ["Histogram2D", ["getIndex_1", "getIndex_2"]],
      ["StartStop", []],
    ];
    for (const [name, reads] of cases) assert.deepEqual(classSpec(name).xReads, reads, name);
  });
});

describe("poll", () => {
  const settle = () => new Promise((resolve) => setImmediate(resolve));

  test("reads one at a time, waits the delay a read answers, and not while the tab is hidden or the server away", async (t) => {
    t.mock.timers.enable({ apis: ["setTimeout"] });
    let reads = 0;
    let release;
    const poll = new Poll(() => {
      reads++;
      return new Promise((resolve) => (release = resolve));
    }, 1000);
    poll.start(true);
    poll.now();
    assert.equal(reads, 1, "a second read waits for the first");
    release(5000);
    await settle();
    t.mock.timers.tick(1000);
    assert.equal(reads, 1, "the read asked for 5 s");
    t.mock.timers.tick(4000);
    assert.equal(reads, 2);
    release();
    await settle();
    document.hidden = true;
    t.mock.timers.tick(1000);
    online.set(false);
    document.hidden = false;
    t.mock.timers.tick(1000);
    assert.equal(reads, 2, "hidden, then offline: nothing read");
    online.set(true);
    t.mock.timers.tick(1000);
    assert.equal(reads, 3);
    poll.stop();
    release();
    await settle();
    t.mock.timers.tick(10_000);
    assert.equal(reads, 3, "stopped");
  });

  test("a probe reads only while the server is away", async (t) => {
    t.mock.timers.enable({ apis: ["setTimeout"] });
    let reads = 0;
    const probe = new Poll(() => void reads++, 1000, true);
    probe.start(false);
    t.mock.timers.tick(1000);
    await settle();
    online.set(false);
    t.mock.timers.tick(1000);
    await settle();
    online.set(true);
    probe.stop();
    assert.equal(reads, 1);
  });
});

describe("change lines", () => {
  test("a setting change reads with its unit, who made it and when", () => {
    const event = {
      type: "change",
      seq: 3,
      time: 1_000,
      scope: "device",
      operation: "setDeadtime",
      device: "v1",
      by: { address: "192.0.2.7", kind: "browser", id: "p2" },
      changes: [{ path: "channels.2.deadtime", before: 6000, after: 12000 }],
    };
    assert.equal(changeLine(event, "p1", 11_000), "channel 2 dead time 6 ns → 12 ns by 192.0.2.7, 10 s ago");
    assert.equal(
      changeLine({ ...event, by: { ...event.by, id: "p1" } }, "p1", 1_500),
      "channel 2 dead time 6 ns → 12 ns by you, just now",
    );
    const script = {
      ...event,
      changes: [],
      scope: "measurement",
      measurement: "4",
      operation: "start",
      by: { address: "127.0.0.1", kind: "CLI/script" },
    };
    assert.equal(changeLine(script, "p1", 181_000), "measurement 4 started by 127.0.0.1 (CLI/script), 3 min ago");
  });

  test("setting paths name what a user sees", () => {
    const cases = [
      ["channels.-1.triggerLevel", "channel -1 trigger level"],
      ["settings.name", "name"],
      ["software_clock.enabled.value", "software clock enabled"],
      ["settings.conditionalFilter.trigger", "conditional filter trigger"],
    ];
    for (const [path, label] of cases) assert.equal(settingLabel(path), label, path);
    assert.equal(ago(0, 7_300_000), "2 h ago");
  });
});
