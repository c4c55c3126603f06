// Everything the page asks of the server, as named actions that update the
// model. Failures become notices with the server's own message.
import {
  classSpec,
  type ChannelContext,
  type ClassSpec,
  type InitSetting,
  initSettingsFor,
  type MeasurementOperation,
} from "./catalogue";
import { csvText, downloadText, stamp } from "./csv";
import { log } from "./log";
import {
  type ChannelRecord,
  type DeviceDetails,
  deviceDetails,
  deviceStatus,
  type EntrySetting,
  type JsonSettings,
  type MeasurementInfo,
  measurements,
  type NetworkServerRecord,
  notices,
  openDevices,
  scan,
  scanLoaded,
  selectedDeviceId,
  type SoftwareClockRecord,
} from "./model";
import { indexMethods, rawData, xValues } from "./plots/render";
import { device, measurement, readData, server } from "./client";
import { type ChangeEvent, lastLoad, type LiveReadings, type LoadDiff } from "./events";
import { type Json, plainMessage, RpcError, ServerUnreachable, uploadDocument } from "./rpc";
import type { TimeUnit } from "./units";

let noticeSeq = 1;

export function notify(level: "info" | "error", title: string, text?: string) {
  const id = noticeSeq++;
  notices.update((list) => [...list.slice(-4), { id, level, title, text }]);
  if (level === "info") setTimeout(() => dismissNotice(id), 4000);
}

export function dismissNotice(id: number) {
  notices.update((list) => list.filter((n) => n.id !== id));
}

/**
 * Shows a failure, the server's own sentence first. An action the user took
 * while the server could not be reached is told too, not dropped; a
 * background read is not (the banner says the server is away).
 */
export function reportError(title: string, err: unknown, background = false) {
  if (err instanceof ServerUnreachable) {
    if (!background)
      notify("error", title, "The server could not be reached: nothing was done. Try again once it is back.");
    return;
  }
  const text = plainMessage(err);
  log.error(title, err instanceof RpcError ? err.message : text);
  notify("error", title, text);
}

async function attempt<T>(title: string, work: () => Promise<T>): Promise<T | undefined> {
  try {
    return await work();
  } catch (err) {
    reportError(title, err);
    return undefined;
  }
}

// ---- Devices ---------------------------------------------------------------

export async function refreshScan(): Promise<void> {
  const records = await server.scanChronode();
  scan.set(Array.isArray(records) ? records : []);
  scanLoaded.set(true);
  const open = openDevices(scan.get());
  const selected = selectedDeviceId.get() ?? rememberedDevice();
  selectedDeviceId.set(open.some((d) => d.id === selected) ? selected : (open[0]?.id ?? null));
  await syncMeasurementList();
}

const SELECTED_KEY = "chronode.selectedDevice";

function rememberedDevice(): string | null {
  try {
    return localStorage.getItem(SELECTED_KEY);
  } catch {
    return null;
  }
}

// The device last looked at is shown again after a reload.
selectedDeviceId.subscribe((id) => {
  try {
    if (id) localStorage.setItem(SELECTED_KEY, id);
  } catch {
    // Storage may be off; the choice then lasts as long as the page.
  }
});

export const RESOLUTIONS = ["Standard", "HighResA", "HighResB", "HighResC"] as const;

export async function openDevice(serial: string, resolution: string) {
  const created = await attempt(`Could not open ${serial}`, () => server.createChronode(serial, resolution));
  if (created === undefined) return;
  await attempt("Scan failed", refreshScan);
  if (created?.id) selectedDeviceId.set(created.id);
  notify("info", `Opened ${created?.id ?? serial}`);
}

export async function createVirtualDevice(id: string) {
  const created = await attempt(`Could not create the virtual device ${id}`, () => server.createChronodeVirtual(id));
  if (created === undefined) return;
  await attempt("Scan failed", refreshScan);
  selectedDeviceId.set(id);
  notify("info", `Created virtual device ${id}`);
}

export async function freeDevice(id: string) {
  const done = await attempt(`Could not free ${id}`, () => device(id).freeChronode());
  if (done === undefined) return;
  deviceDetails.update((all) => withoutKey(all, id));
  deviceStatus.update((all) => withoutKey(all, id));
  await attempt("Scan failed", refreshScan);
  notify("info", `Freed ${id}`);
}

function withoutKey<T>(record: Record<string, T>, key: string): Record<string, T> {
  const copy = { ...record };
  delete copy[key];
  return copy;
}

function putDetails(id: string, change: (d: DeviceDetails) => DeviceDetails) {
  const current = deviceDetails.get()[id];
  if (current) deviceDetails.set({ ...deviceDetails.get(), [id]: change(current) });
}

/** Reads everything the device views show; cheap calls only (no measurement data). */
export async function loadDeviceDetails(id: string): Promise<void> {
  const d = device(id);
  const isVirtual = await d.getIsVirtual();
  const [cn, channels, rising, falling, unused, range, clock, network, configuration] = await Promise.all([
    d.getCNSettings(),
    d.getChannelSettings(),
    d.getChannelsRisingEdge(),
    d.getChannelsFallingEdge(),
    d.getUnusedChannel(),
    d.getTriggerLevelRange(),
    d.getSoftwareClockState(),
    isVirtual ? Promise.resolve(null) : d.getChronodeNetworkState(),
    isVirtual ? Promise.resolve(null) : d.getBackendConfiguration().catch(() => null),
  ]);
  deviceDetails.set({
    ...deviceDetails.get(),
    [id]: {
      id,
      isVirtual: Boolean(isVirtual),
      name: cn?.name ?? "",
      comments: cn?.comments ?? "",
      model: cn?.model ?? "",
      conditionalFilter: {
        trigger: cn?.conditionalFilter?.trigger ?? [],
        filtered: cn?.conditionalFilter?.filtered ?? [],
      },
      channels: channels ?? [],
      rising: rising ?? [],
      falling: falling ?? [],
      unused: unused ?? -134217728,
      triggerRange: range ?? [-2.5, 2.5],
      softwareClock: clock,
      network,
      configuration,
    },
  });
}

export async function refreshStatus(id: string): Promise<void> {
  const status = await device(id).getStatus();
  if (!status) return;
  deviceStatus.set({ ...deviceStatus.get(), [id]: { ...status, readAt: Date.now() } });
}

export async function clearDeviceErrors(id: string) {
  await attempt("Could not clear the warnings", () => device(id).clearErrors());
  await attempt("Status failed", () => refreshStatus(id));
}

export async function renameDevice(id: string, name: string) {
  if ((await attempt("Could not rename the device", () => device(id).setName(name))) === undefined) return;
  putDetails(id, (d) => ({ ...d, name }));
}

export async function setDeviceComments(id: string, comments: string) {
  if ((await attempt("Could not store the comments", () => device(id).setComments(comments))) === undefined) return;
  putDetails(id, (d) => ({ ...d, comments }));
}

/**
 * Applies one channel value and shows what the device then reports, adjusted
 * or not. Answers why the value was refused ("" when it was taken), for the
 * field to show beside the device's value.
 */
export async function setChannelValue(
  id: string,
  channelNumber: number,
  key: keyof ChannelRecord,
  value: unknown,
): Promise<string> {
  let refused = "";
  try {
    await device(id).setChannelSettings({ channels: [{ channelNumber, [key]: value }] });
  } catch (err) {
    reportError(`Channel ${channelNumber}: ${key} was not applied`, err);
    refused = err instanceof ServerUnreachable ? "Not applied: the server could not be reached" : plainMessage(err);
  }
  const channels = await attempt("Could not read the channels back", () => device(id).getChannelSettings());
  if (channels) putDetails(id, (d) => ({ ...d, channels }));
  return refused;
}

export async function setConditionalFilter(id: string, trigger: number[], filtered: number[]) {
  const applied = await attempt("The conditional filter was not applied", () =>
    device(id).setConditionalFilter(trigger, filtered),
  );
  if (applied === undefined) return;
  const [t, f] = await Promise.all([
    device(id).getConditionalFilterTrigger(),
    device(id).getConditionalFilterFiltered(),
  ]).catch(() => [trigger, filtered]);
  putDetails(id, (d) => ({ ...d, conditionalFilter: { trigger: t ?? [], filtered: f ?? [] } }));
}

export async function applySoftwareClock(id: string, record: SoftwareClockRecord) {
  const state = await attempt("The software clock was not applied", () => device(id).handleSoftwareClock(record));
  if (state) putDetails(id, (d) => ({ ...d, softwareClock: state }));
}

export async function applyNetworkServer(id: string, record: NetworkServerRecord) {
  const state = await attempt("The network server settings were not applied", () =>
    device(id).handleChronodeNetwork(record),
  );
  if (state) putDetails(id, (d) => ({ ...d, network: state }));
}

// ---- Measurements ----------------------------------------------------------

async function readMeasurement(deviceId: string, id: string, pyClassName: string): Promise<MeasurementInfo | null> {
  const m = measurement(deviceId, id);
  const [initSettings, entrySettings, jsonSettings, running] = await Promise.all([
    m.getInitSettings(),
    m.getEntrySettings(),
    m.getJsonSettings(),
    m.isRunning(),
  ]);
  if (initSettings === null && entrySettings === null) return null;
  return {
    id,
    deviceId,
    pyClassName,
    initSettings: Array.isArray(initSettings) ? initSettings : [],
    entrySettings: Array.isArray(entrySettings) ? entrySettings : [],
    jsonSettings: jsonSettings && typeof jsonSettings === "object" ? jsonSettings : { version: 0 },
    running: Boolean(running),
  };
}

/** Brings the measurement list in line with the scan: new ones read, gone ones dropped, known ones refreshed. */
export async function syncMeasurementList(): Promise<void> {
  const wanted = openDevices(scan.get()).flatMap((d) => d.measurements.map((m) => ({ ...m, deviceId: d.id })));
  const read = await Promise.all(
    wanted.map((w) => readMeasurement(w.deviceId, String(w.id), w.pyClassName).catch(() => null)),
  );
  const known = new Map(measurements.get().map((m) => [m.id, m]));
  const next: MeasurementInfo[] = [];
  read.forEach((m, i) => {
    if (m) next.push(m);
    else {
      const old = known.get(String(wanted[i].id));
      if (old) next.push(old);
    }
  });
  // A measurement removed elsewhere stays on its open device, marked, until the user dismisses it.
  const openIds = new Set(openDevices(scan.get()).map((d) => d.id));
  const listed = new Set(next.map((m) => m.id));
  for (const m of measurements.get()) {
    if (!listed.has(m.id) && openIds.has(m.deviceId)) next.push({ ...m, gone: true, running: false });
  }
  measurements.set(next);
}

function putMeasurement(id: string, change: (m: MeasurementInfo) => MeasurementInfo) {
  measurements.set(measurements.get().map((m) => (m.id === id ? change(m) : m)));
}

export async function refreshMeasurement(m: MeasurementInfo): Promise<void> {
  const fresh = await readMeasurement(m.deviceId, m.id, m.pyClassName);
  if (fresh) putMeasurement(m.id, () => fresh);
  else putMeasurement(m.id, (old) => ({ ...old, gone: true, running: false }));
}

/**
 * Display flags the server keeps only when the new record names them: the
 * log-bin histogram's normalisation (off, g(2) or per ps) and the scope's
 * stacked traces. Without them the card could not offer either, nor would
 * the saved document carry them.
 */
function displayRecords(spec: ClassSpec): EntrySetting[] {
  if (spec.plot === "logHistogram") return [{ pyVarName: "ifDataNormalized", value: "off" }];
  if (spec.plot === "scope") return [{ pyVarName: "toggleStacking", value: false }];
  return [];
}

export async function createMeasurement(
  deviceId: string,
  spec: ClassSpec,
  values: Record<string, unknown>,
  units: Record<string, TimeUnit>,
  ctx: ChannelContext,
  name: string,
): Promise<string | null> {
  const initSettings = initSettingsFor(spec, values, units, ctx);
  const extra: EntrySetting[] = [
    { pyVarName: "name", value: name },
    { pyVarName: "comments", value: "" },
    ...displayRecords(spec),
  ];
  const jsonSettings: JsonSettings = { version: 0 };
  const created = await attempt(`Could not create the ${spec.label} measurement`, () =>
    server.createMeasurement(
      deviceId,
      spec.pyClassName,
      initSettings.filter((r) => r.args).map((r) => r.value),
      {},
      initSettings,
      extra,
      { name: spec.pyClassName },
      jsonSettings,
    ),
  );
  if (created === undefined) return null;
  if (!Array.isArray(created)) {
    notify(
      "error",
      `Could not create the ${spec.label} measurement`,
      "The server answered without a measurement (it may not offer measurements).",
    );
    return null;
  }
  const id = String(created[0]);
  const info = await attempt("Could not read the new measurement", () =>
    readMeasurement(deviceId, id, spec.pyClassName),
  );
  if (info) measurements.set([...measurements.get().filter((m) => m.id !== id), info]);
  await attempt("Scan failed", refreshScan);
  return id;
}

/** Sends a changed record; a change of the constructor settings makes the server re-create the measurement. */
export async function updateMeasurement(
  m: MeasurementInfo,
  change: { initSettings?: InitSetting[]; entry?: Record<string, Json>; jsonSettings?: JsonSettings },
): Promise<boolean> {
  const entrySettings = m.entrySettings.map((s) =>
    change.entry && s.pyVarName in change.entry ? { pyVarName: s.pyVarName, value: change.entry[s.pyVarName] } : s,
  );
  // Display flags and names show at once; the record read back afterwards is what counts.
  if (change.entry) putMeasurement(m.id, (old) => ({ ...old, entrySettings }));
  const record = {
    init_settings: change.initSettings ?? m.initSettings,
    extra_settings: entrySettings,
    json_settings: change.jsonSettings ?? m.jsonSettings,
  };
  const ok = await attempt("The measurement settings were not applied", () =>
    measurement(m.deviceId, m.id).setSettings(record),
  );
  await attempt("Could not read the measurement back", () => refreshMeasurement(m));
  return ok !== undefined;
}

export async function runMeasurementAction(m: MeasurementInfo, method: "start" | "stop" | "clear", label: string) {
  const scope = measurement(m.deviceId, m.id);
  await attempt(`${label} failed`, () => scope[method]());
  const running = await scope.isRunning().catch(() => null);
  if (running !== null) putMeasurement(m.id, (old) => ({ ...old, running: Boolean(running) }));
}

export async function startFor(
  m: MeasurementInfo,
  durationPs: number,
  type: "startFor" | "startForClear" | "startForClearCyclic",
  unit: TimeUnit,
) {
  const clear = type !== "startFor";
  const ok = await attempt("Start for a duration failed", () =>
    measurement(m.deviceId, m.id).startFor(durationPs, clear),
  );
  if (ok === undefined) return;
  const counter = (m.jsonSettings.runStartForInfo?.counter ?? 0) + 1;
  await updateMeasurement(m, {
    jsonSettings: {
      ...m.jsonSettings,
      runStartForInfo: { startForType: type, duration: durationPs, durationUnit: unit, counter },
    },
  });
}

export async function removeMeasurement(m: MeasurementInfo) {
  const done = await attempt("Could not remove the measurement", () => server.removeMeasurementById(m.id));
  if (done === undefined) return;
  measurements.set(measurements.get().filter((x) => x.id !== m.id));
  await attempt("Scan failed", refreshScan);
}

/** Reads the measurement's whole data and its x values now (the plots hold only what they show), and downloads them as CSV. */
export async function exportMeasurementCsv(
  m: MeasurementInfo,
  device: DeviceDetails,
  spec: ClassSpec,
  values: Record<string, unknown>,
) {
  await attempt("CSV export", async () => {
    const readX = (operation: MeasurementOperation | undefined) =>
      operation ? readData(m.deviceId, m.id, operation).then(xValues, () => null) : Promise.resolve(null);
    const [first, second] = indexMethods(spec);
    const [reply, index, index2] = await Promise.all([readData(m.deviceId, m.id), readX(first), readX(second)]);
    downloadText(
      csvText(m, device, spec, values, rawData(reply), index, index2),
      `${spec.pyClassName}-${m.id}-${stamp()}.csv`,
      "text/csv",
    );
  });
}

export function specOf(m: MeasurementInfo): ClassSpec | undefined {
  return classSpec(m.pyClassName);
}

// ---- What the event stream tells ---------------------------------------------

// Changes that come in a burst (a script's loop) are read back once.
const REFRESH_AFTER_MS = 30;
const pendingRefresh = new Set<string>();
let refreshTimer: ReturnType<typeof setTimeout> | undefined;

function refreshSoon(what: string) {
  pendingRefresh.add(what);
  if (refreshTimer === undefined) refreshTimer = setTimeout(runRefreshes, REFRESH_AFTER_MS);
}

async function runRefreshes() {
  refreshTimer = undefined;
  const due = [...pendingRefresh];
  pendingRefresh.clear();
  if (due.includes("scan")) {
    await attempt("Scan failed", refreshScan);
    const selected = selectedDeviceId.get();
    if (selected) await loadDeviceDetails(selected).catch(() => undefined);
    return;
  }
  for (const what of due) {
    const [kind, id] = what.split(":");
    if (kind === "device" && id === selectedDeviceId.get()) await loadDeviceDetails(id).catch(() => undefined);
    if (kind === "measurement") {
      const m = measurements.get().find((x) => x.id === id);
      if (m) await refreshMeasurement(m).catch(() => undefined);
    }
  }
}

/** Another client changed the arrangement: the views read back what it touched. */
export function applyRemoteChange(event: ChangeEvent, myId: string | undefined) {
  // This page's own changes are read back by the action that made them.
  if (event.by.id !== undefined && event.by.id === myId) return;
  if (event.document) {
    // The device views stay as they are until read again (no flicker); the
    // measurements are all new.
    measurements.set([]);
    return refreshSoon("scan");
  }
  if (event.scope === "measurement" && event.measurement) return refreshSoon(`measurement:${event.measurement}`);
  if (event.scope === "device" && event.device) return refreshSoon(`device:${event.device}`);
  refreshSoon("scan");
}

/** The live readings of a device, as the stream sends them. */
export function applyReadings(id: string, readings: LiveReadings) {
  if (readings.status) deviceStatus.set({ ...deviceStatus.get(), [id]: { ...readings.status, readAt: Date.now() } });
}

// ---- Documents -------------------------------------------------------------

/**
 * What loading the document would change, before anything is applied;
 * nothing when the server cannot read it (the upload then says why).
 */
export async function documentDiff(text: string): Promise<LoadDiff | undefined> {
  try {
    return await server.loadDiff(text);
  } catch (err) {
    log.debug("no diff of the document", err);
    return undefined;
  }
}

export async function undoLastLoad(): Promise<boolean> {
  const undone = await attempt("Undo load failed", () => server.undoLoad());
  if (!undone) return false;
  lastLoad.set(null);
  measurements.set([]);
  deviceDetails.set({});
  deviceStatus.set({});
  await attempt("Scan failed", refreshScan);
  const selected = selectedDeviceId.get();
  if (selected) await loadDeviceDetails(selected).catch(() => undefined);
  const gone = undone.dataGone ?? [];
  notify(
    "info",
    "The arrangement before the last load is back",
    gone.length
      ? `Counted data the load discarded are gone: ${gone.map((m) => `${m.name || m.class} on ${m.device}`).join(", ")}`
      : undefined,
  );
  return true;
}

export async function saveDocument(): Promise<Json | undefined> {
  return attempt("Saving failed", () => server.save());
}

export async function loadDocument(file: Blob, fileName: string): Promise<boolean> {
  try {
    await uploadDocument(file, fileName);
  } catch (err) {
    reportError(`The server refused ${fileName}`, err);
    return false;
  }
  measurements.set([]);
  deviceDetails.set({});
  deviceStatus.set({});
  await attempt("Scan failed", refreshScan);
  notify("info", `Loaded ${fileName}`);
  return true;
}
