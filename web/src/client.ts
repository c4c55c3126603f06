// The typed client: one function per operation the page calls, by scope,
// with its arguments and its result. Each table is checked against the
// names the server answers in that scope (generated/signatures.ts), so an
// operation the server does not have fails the page's type check, and no
// call site spells a method name.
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
import type { ReplayProgress, SampleFile } from "./replay";
import { call, callData, type DataReply, type Json, rpcPath } from "./rpc";

type ModuleOperation = (typeof SIGNATURES.module)[number];
type DeviceOperation = (typeof SIGNATURES.device)[number];

/** A row of a table below: the operation's positional arguments and its result. */
type Operation<A extends unknown[], R> = (...args: A) => Promise<R>;
type Table<Names extends string> = Partial<Record<Names, (...args: never) => Promise<unknown>>>;

// A row stands for its type until bind() gives it the call.
const takes =
  <A extends unknown[] = [], R = Json>(): Operation<NoInfer<A>, NoInfer<R>> =>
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

const MODULE = {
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
  getBackEndVersion: takes<[], string>(),
} satisfies Table<ModuleOperation>;

const DEVICE = {
  freeChronode: takes(),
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
  clearErrors: takes(),
  setName: takes<[name: string]>(),
  setComments: takes<[comments: string]>(),
  setConditionalFilter: takes<[trigger: number[], filtered: number[]]>(),
  getConditionalFilterTrigger: takes<[], number[] | null>(),
  getConditionalFilterFiltered: takes<[], number[] | null>(),
  getSampleFiles: takes<[], SampleFile[] | null>(),
  getReplayProgress: takes<[], ReplayProgress | null>(),
  setReplaySpeed: takes<[speed: number]>(),
  stopReplay: takes(),
  replay: takes<[file: string, beginPs: number, durationPs: number, loop: boolean], ReplayProgress | null>(),
} satisfies Table<DeviceOperation>;

const MEASUREMENT = {
  getInitSettings: takes<[], InitSetting[] | null>(),
  getEntrySettings: takes<[], EntrySetting[] | null>(),
  getJsonSettings: takes<[], JsonSettings | null>(),
  isRunning: takes<[], boolean | null>(),
  setSettings: takes<[record: MeasurementRecord]>(),
  start: takes(),
  stop: takes(),
  clear: takes(),
  startFor: takes<[durationPs: number, clear: boolean]>(),
} satisfies Table<MeasurementOperation>;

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
