// Size of a large configuration document against the upload limit: every
// simulated device opened plus virtual devices up to DEVICES, each with
// MEASUREMENTS measurements of the eleven classes (constructor settings
// shaped as the page writes them, a comment of COMMENT characters), saved
// by the module-scope `save`. Prints the bytes of the saved document, per
// part, and the size scaled to CHANNELS channels per device.
//
//   CHRONODE_APP=build/ChronodeApp node bench/document_size.mjs
import { rpc, startServer } from "../web/tests/harness.mjs";

const DEVICES = Number(process.env.DEVICES ?? 8);
const MEASUREMENTS = Number(process.env.MEASUREMENTS ?? 20);
const CHANNELS = Number(process.env.CHANNELS ?? 18);
const COMMENT = Number(process.env.COMMENT ?? 200);
const LIMIT = 16 * 1024 * 1024;

// Class and constructor values, as the page's forms send them.
const CLASSES = [
  ["Countrate", { channels: [1, 2] }],
  ["Counter", { channels: [1, 2], binwidth: 1e11, n_values: 100 }],
  ["Correlation", { channel_1: 1, channel_2: 2, binwidth: 1000, n_bins: 1000 }],
  ["Histogram", { click_channel: 1, start_channel: 2, binwidth: 1000, n_bins: 1000 }],
  ["StartStop", { click_channel: 1, start_channel: 2, binwidth: 1000 }],
  ["TimeDifferences", { click_channel: 1, start_channel: 2, next_channel: 3, sync_channel: 4, binwidth: 1000, n_bins: 1000, n_histograms: 1 }],
  ["Flim", { click_channel: 1, start_channel: 2, next_channel: 3, binwidth: 1000, n_bins: 100, n_histograms: 100 }],
  ["CountBetweenMarkers", { click_channel: 1, begin_channel: 2, end_channel: 3, n_values: 100 }],
  ["Scope", { channels: [1, 2], trigger: 1, window_size: 1e9, n_traces: 1, n_max_events: 1000 }],
  ["HistogramLogBins", { click_channel: 1, start_channel: 2, exp_start: -9, exp_stop: -6, n_bins_per_decade: 100 }],
  ["Histogram2D", { start_channel: 1, stop_channel_1: 2, stop_channel_2: 3, binwidth_1: 1000, binwidth_2: 1000, n_bins_1: 100, n_bins_2: 100 }],
];

async function addMeasurement(base, device, index) {
  const [cls, values] = CLASSES[index % CLASSES.length];
  const init = Object.entries(values).map(([pyVarName, value]) => ({ pyVarName, value, args: true }));
  const extra = [
    { pyVarName: "name", value: `${cls} ${index + 1}` },
    { pyVarName: "comments", value: "c".repeat(COMMENT) },
  ];
  const json = { version: 0, runStartForInfo: { startForType: "start", duration: 1, durationUnit: "s" } };
  await rpc(base, "/rpc/", "createMeasurement", [device, cls, Object.values(values), {}, init, extra, { name: cls }, json]);
}

const bytes = (v) => Buffer.byteLength(JSON.stringify(v));
const server = await startServer();
try {
  const attached = (await rpc(server.base, "/rpc/", "scanChronode", [false])).map((d) => d.id);
  const devices = [];
  for (const id of attached.slice(0, DEVICES)) {
    await rpc(server.base, "/rpc/", "createChronode", [id]);
    devices.push(id);
  }
  while (devices.length < DEVICES) {
    const id = `virtual${devices.length + 1}`;
    await rpc(server.base, "/rpc/", "createChronodeVirtual", [id]);
    devices.push(id);
  }
  for (const id of devices) for (let i = 0; i < MEASUREMENTS; i++) await addMeasurement(server.base, id, i);

  const document = await rpc(server.base, "/rpc/", "save");
  const records = document.chronodes;
  const channelRecords = records.flatMap((d) => d.channels);
  const measurementRecords = records.flatMap((d) => d.measurements);
  const perChannel = bytes(channelRecords) / channelRecords.length;
  const total = bytes(document);
  const scaled = total + (CHANNELS * records.length - channelRecords.length) * perChannel;
  const pretty = Buffer.byteLength(JSON.stringify(document, null, 2));
  console.log(`devices ${records.length}, channel records ${channelRecords.length}, measurements ${measurementRecords.length}`);
  console.log(`per channel record ${perChannel.toFixed(0)} B, per measurement record ${(bytes(measurementRecords) / measurementRecords.length).toFixed(0)} B`);
  console.log(`saved document ${total} B (${pretty} B indented as the page stores it)`);
  console.log(`scaled to ${CHANNELS} channels per device: ${scaled.toFixed(0)} B, ${((100 * scaled) / LIMIT).toFixed(2)} % of the 16 MiB upload limit`);
} finally {
  await server.stop();
}
