// The typed client: one function per operation the page calls, by scope,
// with its arguments and its result. Each table is checked against the
// operations the server answers in that scope (generated/signatures.ts): an
// operation the server does not have, or a row with more arguments than the
// operation takes, fails the page's type check, and no call site spells a
// method name.
import type { InitSetting, MeasurementOperation } from "./catalogue";
import { SIGNATURES } from "./generated/signatures";
import type {
  ChannelRecord,
  DeviceStatus,
  EntrySetting,
  JsonSettings,
  NetworkServerRecord,
  ScanRecord,
  SoftwareClockRecord,
} from "./model";
import type { BundleOpened, BundleSaved, LiveSource, RecordingProgress, ReplayProgress, SampleFile } from "./replay";
import type { LoadDiff } from "./events";
import { call, callData, type DataReply, type Json, rpcPath } from "./rpc";

/** An operation as the server answers it: its parameter names, how many have no default, whether it takes more. */
interface Offered {
  readonly name: string;
  readonly params: readonly string[];
  readonly required: number;
  readonly variadic: boolean;
}
type Tuple<N extends number, T extends unknown[] = []> = T["length"] extends N ? T : Tuple<N, [...T, unknown]>;
/** A row that passes fewer arguments than its operation needs, or more than it takes. */
type Misfit<A extends unknown[], O extends Offered> = A extends [...Tuple<O["required"]>, ...unknown[]]
  ? O["variadic"] extends true
    ? false
    : A extends [...Tuple<O["params"]["length"]>, unknown, ...unknown[]]
      ? true
      : false
  : true;
/**
 * A scope's rows as the type check takes them: a row for an operation the
 * scope does not answer, or with fewer arguments than the operation needs or
 * more than it takes, becomes `never`, which the row does not fit.
 */
type Checked<T, Scope extends readonly Offered[]> = {
  [K in keyof T]: T[K] extends (...args: infer A) => Promise<unknown>
    ? [Extract<Scope[number], { name: K }>] extends [never]
      ? never
      : Misfit<A, Extract<Scope[number], { name: K }>> extends true
        ? never
        : T[K]
    : never;
};
const rowsOf =
  <Scope extends readonly Offered[]>() =>
  <T extends object>(rows: T & Checked<T, Scope>): T =>
    rows;

/** A row of a table below: the operation's positional arguments and its result. */
type Operation<A extends unknown[], R> = (...args: A) => Promise<R>;

// A row stands for its type until bind() gives it the call.
const takes =
  <A extends unknown[], R = Json>(): Operation<A, R> =>
  () =>
    Promise.reject(new Error("an operation row that is not bound"));

function bind<T extends object>(path: string, table: T): T {
  return Object.fromEntries(
    Object.keys(table).map((name) => [name, (...args: unknown[]) => call(path, name, args)]),
  ) as T;
}

/** The created measurement's id and record. */
export type CreatedMeasurement = [string, Json];

/** What a measurement-settings change sends. */
export interface MeasurementRecord {
  init_settings: InitSetting[];
  extra_settings: EntrySetting[];
  json_settings: JsonSettings;
}

export interface DeviceSettingsRecord {
  conditionalFilter?: { trigger: number[]; filtered: number[] };
  model?: string;
  name?: string;
  comments?: string;
}

const MODULE = rowsOf<typeof SIGNATURES.module>()({
  scanChronode: takes<[], ScanRecord[] | null>(),
  createChronode: takes<[serial: string, resolution: string], { id: string } | null>(),
  createChronodeVirtual: takes<[id: string]>(),
  createMeasurement: takes<
    [
      deviceId: string,
      pyClassName: string,
      args: unknown[],
      kwargs: Record<string, unknown>,
      initSettings: InitSetting[],
      extraSettings: EntrySetting[],
      readSettings: { name: string },
      jsonSettings: JsonSettings,
    ],
    CreatedMeasurement | null
  >(),
  removeMeasurementById: takes<[id: string]>(),
  save: takes<[], Json>(),
  saveBundle: takes<[path: string], BundleSaved | null>(),
  openBundle: takes<[path: string], BundleOpened | null>(),
  loadDiff: takes<[document: string], LoadDiff>(),
  undoLoad: takes<[], { restored: boolean; dataGone: LoadDiff["dataLost"] }>(),
  getBackEndVersion: takes<[], string>(),
});

const DEVICE = rowsOf<typeof SIGNATURES.device>()({
  freeChronode: takes<[]>(),
  getIsVirtual: takes<[], boolean>(),
  getCNSettings: takes<[], DeviceSettingsRecord | null>(),
  getChannelSettings: takes<[], ChannelRecord[] | null>(),
  setChannelSettings: takes<[change: { channels: Partial<ChannelRecord>[] }]>(),
  getChannelsRisingEdge: takes<[], number[] | null>(),
  getChannelsFallingEdge: takes<[], number[] | null>(),
  getUnusedChannel: takes<[], number | null>(),
  getTriggerLevelRange: takes<[], [number, number] | null>(),
  getSoftwareClockState: takes<[], SoftwareClockRecord>(),
  handleSoftwareClock: takes<[record: SoftwareClockRecord], SoftwareClockRecord | null>(),
  getChronodeNetworkState: takes<[], NetworkServerRecord>(),
  handleChronodeNetwork: takes<[record: NetworkServerRecord], NetworkServerRecord | null>(),
  getBackendConfiguration: takes<[], { [key: string]: Json }>(),
  getStatus: takes<[], Omit<DeviceStatus, "readAt"> | null>(),
  clearErrors: takes<[]>(),
  setName: takes<[name: string]>(),
  setComments: takes<[comments: string]>(),
  setConditionalFilter: takes<[trigger: number[], filtered: number[]]>(),
  getConditionalFilterTrigger: takes<[], number[] | null>(),
  getConditionalFilterFiltered: takes<[], number[] | null>(),
  getSampleFiles: takes<[], SampleFile[] | null>(),
  getReplayProgress: takes<[], ReplayProgress | null>(),
  setReplaySpeed: takes<[speed: number]>(),
  stopReplay: takes<[]>(),
  replay: takes<[file: string, beginPs: number, durationPs: number, loop: boolean], ReplayProgress | null>(),
  startLive: takes<[sources: LiveSource[]], ReplayProgress | null>(),
  setLiveSources: takes<[sources: LiveSource[]]>(),
  startRecording: takes<[file: string], RecordingProgress | null>(),
  stopRecording: takes<[], RecordingProgress | null>(),
  getRecordingProgress: takes<[], RecordingProgress | null>(),
});

const MEASUREMENT = rowsOf<typeof SIGNATURES.measurement>()({
  getInitSettings: takes<[], InitSetting[] | null>(),
  getEntrySettings: takes<[], EntrySetting[] | null>(),
  getJsonSettings: takes<[], JsonSettings | null>(),
  isRunning: takes<[], boolean | null>(),
  setSettings: takes<[record: MeasurementRecord]>(),
  start: takes<[]>(),
  stop: takes<[]>(),
  clear: takes<[]>(),
  startFor: takes<[durationPs: number, clear: boolean]>(),
});

/** The module scope: the registry and the library. */
export const server = bind(rpcPath(), MODULE);

/** One open device. */
export const device = (deviceId: string) => bind(rpcPath(deviceId), DEVICE);

/** One measurement of a device. */
export const measurement = (deviceId: string, measurementId: string) =>
  bind(rpcPath(deviceId, measurementId), MEASUREMENT);

/** Whether the server answers (a cheap call: the page's probe while the server is away). */
export const probe = (): Promise<boolean> =>
  server.getBackEndVersion().then(
    () => true,
    () => false,
  );

/** A measurement's numbers (its data, or an index), in the binary form when the server offers it. */
export function readData(
  deviceId: string,
  measurementId: string,
  operation: MeasurementOperation = "getData",
): Promise<DataReply> {
  return callData(rpcPath(deviceId, measurementId), operation);
}
